import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"

// The preview of one configuration the import logic holds, and the button that adds it.
PageType {
    id: root

    readonly property string fileName: ImportController.getConfigFileName()
    readonly property string configText: ImportController.getConfig()
    readonly property string maliciousWarning: ImportController.getMaliciousWarningText()
    readonly property bool isNativeWireGuard: ImportController.isNativeWireGuardConfig()
    property bool contentShown: false

    function connect() {
        if (root.isNativeWireGuard && obfuscationBox.checked)
            ImportController.processNativeWireGuardConfig()
        PageController.busyOn()
        ImportController.importConfig()
    }

    Connections {
        target: ImportController

        function onImportErrorOccurred(error, goToPageHome) {
            PageController.busyOff()
            if (goToPageHome)
                PageController.goToStartPage()
            else
                PageController.closePage()
        }

        function onImportFinished() {
            PageController.busyOff()
            if (!ConnectionController.isConnected) {
                ServersModel.setDefaultServerIndex(ServersModel.getServersCount() - 1)
                ServersModel.processedIndex = ServersModel.defaultIndex
            }
            PageController.goToPageHome()
        }
    }

    FlickableType {
        id: flickable

        objectName: "viewConfigFlickable"
        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: flickable.width
            spacing: 16

            BackButtonType {
                objectName: "backButton"
                Layout.topMargin: 16
                Layout.leftMargin: 8
                image: "qrc:/images/controls/arrow-left.svg"
            }

            BaseHeaderType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                headerText: qsTr("New connection")
            }

            LabelWithImageType {
                objectName: "fileNameRow"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.fileName !== ""
                imageSource: "qrc:/images/controls/file.svg"
                leftText: qsTr("File name")
                rightText: root.fileName
            }

            BasicButtonType {
                objectName: "showContentButton"
                Layout.leftMargin: 16
                defaultColor: VelmorinStyle.color.transparent
                hoveredColor: VelmorinStyle.color.translucentWhite
                pressedColor: VelmorinStyle.color.sheerWhite
                textColor: VelmorinStyle.color.goldenApricot
                text: root.contentShown ? qsTr("Collapse content") : qsTr("Show content")
                clickedFunc: function () { root.contentShown = !root.contentShown }
            }

            TextArea {
                objectName: "configContent"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.contentShown
                readOnly: true
                wrapMode: Text.Wrap
                text: root.configText
                color: VelmorinStyle.color.paleGray
                font.pixelSize: 14
                font.family: "IBM Plex Mono"
                background: Rectangle {
                    radius: 16
                    color: VelmorinStyle.color.onyxBlack
                    border.color: VelmorinStyle.color.slateGray
                    border.width: 1
                }
                padding: 16
            }

            WarningType {
                objectName: "maliciousWarning"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.maliciousWarning !== ""
                textString: root.maliciousWarning
                textColor: VelmorinStyle.color.vibrantRed
                imageColor: VelmorinStyle.color.vibrantRed
            }

            WarningType {
                objectName: "trustWarning"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                textString: qsTr("Use connection codes only from sources you trust. Codes from public sources may have been created to intercept your data.")
            }

            CheckBoxType {
                id: obfuscationBox

                objectName: "obfuscationCheckBox"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.isNativeWireGuard
                text: qsTr("Enable WireGuard obfuscation. It may be useful if WireGuard is blocked on your provider.")
            }

            BasicButtonType {
                objectName: "connectButton"
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: qsTr("Connect")
                clickedFunc: root.connect
            }
        }
    }
}
