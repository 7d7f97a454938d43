import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import SortFilterProxyModel 0.2
import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"

// The applications of the current mode. Edits wait until no connection is up: the list is
// applied when a connection is built.
PageType {
    id: root

    readonly property bool isWindows: SettingsController.appPlatform === "Windows"
    // Only where installed applications can be listed may the mode be chosen.
    readonly property bool canChooseMode: SettingsController.appPlatform === "Android"
    readonly property int onlyListedMode: 1
    readonly property int allButListedMode: 2

    // The typed name is matched as written, not as a pattern.
    function literalPattern(text) {
        return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")
    }

    function askRemove(row, app) {
        showQuestionDrawer(qsTr("Remove ") + app + "?", "", qsTr("Continue"), qsTr("Cancel"), function () {
            AppSplitTunnelingController.removeApp(row)
        }, function () {})
    }

    function addApp() {
        if (!root.isWindows) {
            installedAppsDrawer.item.openTriggered()
            return
        }
        var fileName = SystemController.getFileName(qsTr("Select the application's .exe file"),
                                                    qsTr("Programs (*.exe)"))
        if (fileName === "")
            return
        PageController.busyOn()
        AppSplitTunnelingController.addApp(fileName)
        PageController.busyOff()
    }

    Component.onCompleted: {
        if (ConnectionController.isConnected)
            PageController.showNotificationMessage(qsTr("Cannot change split tunneling settings during active connection"))
    }

    Connections {
        target: AppSplitTunnelingController

        function onFinished(message) {
            PageController.showNotificationMessage(message)
        }

        function onErrorOccurred(errorMessage) {
            PageController.showErrorMessage(errorMessage)
        }
    }

    SortFilterProxyModel {
        id: shownApps

        sourceModel: AppSplitTunnelingModel
        filters: RegExpFilter {
            roleName: "appPath"
            pattern: ".*" + root.literalPattern(appField.textFieldText) + ".*"
            caseSensitivity: Qt.CaseInsensitive
        }
        sorters: RoleSorter {
            roleName: "appPath"
        }
    }

    BackButtonType {
        id: backButton

        objectName: "backButton"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 12
        anchors.leftMargin: 8
    }

    Item {
        id: body

        objectName: "appPageBody"
        anchors.top: backButton.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 8
        enabled: !ConnectionController.isConnected

        FlickableType {
            // Below the back button, not over it.
            anchors.fill: undefined
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            anchors.bottom: appField.top
            anchors.bottomMargin: 8
            contentHeight: content.implicitHeight + 16

            ColumnLayout {
                id: content

                width: parent.width
                spacing: 0

                HeaderTypeWithSwitcher {
                    id: appsHeader

                    Layout.fillWidth: true
                    Layout.leftMargin: GC.defaultMargin
                    Layout.rightMargin: GC.defaultMargin
                    Layout.bottomMargin: 16
                    headerText: qsTr("App split tunneling")
                    switcher.objectName: "appsSwitch"
                    switcher.checked: AppSplitTunnelingModel.isTunnelingEnabled
                    switcherFunction: function (checked) {
                        if (checked !== AppSplitTunnelingModel.isTunnelingEnabled)
                            AppSplitTunnelingModel.toggleSplitTunneling(checked)
                        appsHeader.switcher.checked = Qt.binding(function () { return AppSplitTunnelingModel.isTunnelingEnabled })
                    }
                }

                ListItemTitleType {
                    Layout.fillWidth: true
                    Layout.leftMargin: GC.defaultMargin
                    text: qsTr("Mode")
                    font.weight: Font.DemiBold
                }

                WarningType {
                    objectName: "appModeNote"
                    Layout.fillWidth: true
                    Layout.leftMargin: GC.defaultMargin
                    Layout.rightMargin: GC.defaultMargin
                    Layout.topMargin: 8
                    visible: !root.canChooseMode
                    textString: qsTr("Only \"Apps from the list should not have access via VPN\" mode is available on Windows")
                }

                ButtonGroup {
                    id: modeGroup
                }

                VerticalRadioButton {
                    objectName: "appsOnlyListedMode"
                    Layout.fillWidth: true
                    Layout.leftMargin: GC.defaultMargin
                    Layout.rightMargin: GC.defaultMargin
                    visible: root.canChooseMode
                    ButtonGroup.group: modeGroup
                    text: qsTr("Only the apps from the list should have access via VPN")
                    checked: AppSplitTunnelingModel.routeMode === root.onlyListedMode
                    onClicked: AppSplitTunnelingModel.routeMode = root.onlyListedMode
                }

                VerticalRadioButton {
                    objectName: "appsAllButListedMode"
                    Layout.fillWidth: true
                    Layout.leftMargin: GC.defaultMargin
                    Layout.rightMargin: GC.defaultMargin
                    visible: root.canChooseMode
                    ButtonGroup.group: modeGroup
                    text: qsTr("Apps from the list should not have access via VPN")
                    checked: AppSplitTunnelingModel.routeMode === root.allButListedMode
                    onClicked: AppSplitTunnelingModel.routeMode = root.allButListedMode
                }

                ListViewType {
                    id: appsList

                    objectName: "appsList"
                    Layout.fillWidth: true
                    Layout.topMargin: 8
                    Layout.preferredHeight: contentHeight
                    interactive: false
                    model: shownApps

                    delegate: LabelWithButtonType {
                        required property int index
                        required property string appPath

                        objectName: "app_" + appPath
                        width: appsList.width
                        text: appPath
                        rightImageSource: "qrc:/images/controls/trash.svg"
                        rightImageColor: VelmorinStyle.color.mutedGray
                        clickedFunction: function () {
                            root.askRemove(shownApps.mapToSource(index), appPath)
                        }
                    }
                }
            }
        }

        TextFieldWithHeaderType {
            id: appField

            objectName: "appField"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: GC.defaultMargin
            textFieldPlaceholderText: qsTr("application name")
            buttonImageSource: "qrc:/images/controls/plus.svg"
            clickedFunc: function () {
                root.addApp()
            }
        }
    }

    Loader {
        id: installedAppsDrawer

        anchors.fill: parent
        active: !root.isWindows
        sourceComponent: InstalledAppsDrawer {
            objectName: "installedAppsDrawer"
        }
    }
}
