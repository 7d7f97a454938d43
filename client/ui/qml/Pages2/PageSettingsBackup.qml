import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"

// Backing the settings up into a file and restoring them from one. A restore replaces
// every setting and the server list, so it waits for the user's yes and for no
// connection to be up.
PageType {
    id: root

    readonly property string backupFilter: qsTr("Backup files (*.backup)")

    function makeBackup() {
        var proposed = String(StandardPaths.writableLocation(StandardPaths.DocumentsLocation)) + "/Velmorin"
        var fileName = SystemController.getFileName(qsTr("Save backup file"), root.backupFilter, proposed, true,
                                                    ".backup")
        if (fileName === "")
            return
        if (SettingsController.backupAppConfig(fileName))
            PageController.showNotificationMessage(qsTr("Backup file saved"))
    }

    function askToRestore(fileName) {
        showQuestionDrawer(qsTr("Import settings from a backup file?"),
                           qsTr("All current settings will be reset"),
                           qsTr("Continue"),
                           qsTr("Cancel"),
                           function () {
                               root.restore(fileName)
                           },
                           function () {})
    }

    function restore(fileName) {
        if (ConnectionController.isConnected) {
            PageController.showNotificationMessage(qsTr("Cannot restore backup settings during active connection"))
            return
        }
        PageController.busyOn()
        SettingsController.restoreAppConfig(fileName)
        PageController.busyOff()
    }

    // The start page tells the finished restore and goes home; the errors are told here.
    Connections {
        target: SettingsController
        enabled: root.StackView.status === StackView.Active

        function onChangeSettingsErrorOccurred(errorMessage) {
            PageController.showErrorMessage(errorMessage)
        }

        function onImportBackupFromOutside(filePath) {
            root.askToRestore(filePath)
        }
    }

    FlickableType {
        id: flickable

        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: flickable.width
            spacing: 0

            BackButtonType {
                objectName: "backButton"
                Layout.topMargin: 20
                Layout.leftMargin: 8
            }

            BaseHeaderType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                headerText: qsTr("Back up your configuration")
                descriptionText: qsTr("You can save your settings to a backup file to restore them the next time you install the application.")
            }

            WarningType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                textString: qsTr("The backup will contain your passwords and private keys for all servers added to Velmorin. Keep this information in a secure place.")
            }

            BasicButtonType {
                objectName: "makeBackupButton"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: qsTr("Make a backup")
                clickedFunc: function () {
                    root.makeBackup()
                }
            }

            BasicButtonType {
                objectName: "restoreBackupButton"
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                defaultColor: VelmorinStyle.color.transparent
                hoveredColor: VelmorinStyle.color.translucentWhite
                pressedColor: VelmorinStyle.color.sheerWhite
                borderColor: VelmorinStyle.color.paleGray
                borderWidth: 1
                text: qsTr("Restore from backup")
                clickedFunc: function () {
                    var fileName = SystemController.getFileName(qsTr("Open backup file"), root.backupFilter)
                    if (fileName !== "")
                        root.askToRestore(fileName)
                }
            }
        }
    }
}
