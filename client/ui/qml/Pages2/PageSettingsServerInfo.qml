import QtQuick
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"

// The card of one server of the user's own (not of the service): its name, which the user
// may change, what it is, and the actions on it.
PageType {
    id: root

    // Bumped whenever the processed server or its data changed, so the texts read again.
    property int revision: 0

    readonly property string serverName: revision >= 0 ? String(ServersModel.getProcessedServerData("name") || "") : ""
    readonly property string serverDescription: revision >= 0 ? descriptionOfProcessed() : ""

    function processed(role) {
        var value = ServersModel.getProcessedServerData(role)
        return value === undefined || value === null ? "" : value
    }

    function descriptionOfProcessed() {
        if (processed("isServerFromTelegramApi") === true)
            return String(processed("serverDescription"))
        if (processed("hasWriteAccess") === true)
            return String(processed("credentialsLogin")) + " · " + String(processed("hostName"))
        return String(processed("hostName"))
    }

    Connections {
        target: ServersModel

        function onProcessedServerIndexChanged() {
            root.revision++
        }

        function onProcessedServerChanged() {
            root.revision++
        }

        function onDataChanged() {
            root.revision++
        }

        function onModelReset() {
            root.revision++
        }
    }

    // Covers the page below: one pushed without a transition stays visible under it.
    Rectangle {
        anchors.fill: parent
        color: VelmorinStyle.color.midnightBlack
    }

    FlickableType {
        id: flickable

        anchors.topMargin: SettingsController.safeAreaTopMargin
        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: flickable.width
            spacing: 8

            BackButtonType {
                objectName: "backButton"
                Layout.topMargin: 16
                Layout.leftMargin: 8
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 8

                Header2TextType {
                    objectName: "serverNameHeader"
                    Layout.fillWidth: true
                    text: root.serverName
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }

                ImageButtonType {
                    objectName: "renameServerButton"
                    image: "qrc:/images/controls/edit.svg"
                    hoverText: qsTr("Rename")
                    onClicked: {
                        renameDrawer.serverNameText = root.serverName
                        renameDrawer.openTriggered()
                    }
                }
            }

            ParagraphTextType {
                objectName: "serverCardDescription"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: root.serverDescription
                color: VelmorinStyle.color.mutedGray
                visible: text !== ""
            }

            PageSettingsServerData {
                objectName: "serverDataActions"
                Layout.fillWidth: true
                Layout.topMargin: 16
            }
        }
    }

    RenameServerDrawer {
        id: renameDrawer

        anchors.fill: parent
    }
}
