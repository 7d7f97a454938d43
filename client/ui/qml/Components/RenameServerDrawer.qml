import QtQuick
import QtQuick.Layouts

import "../Controls2"

// Renames the processed server: an empty name is ignored, a changed one is written.
DrawerType2 {
    id: root

    property string serverNameText

    objectName: "renameServerDrawer"
    expandedHeight: height * 0.35

    function save(name) {
        if (name === "")
            return
        if (name !== root.serverNameText)
            ServersModel.setProcessedServerData("name", name)
        root.closeTriggered()
    }

    onAboutToShow: {
        if (expandedContentItem)
            expandedContentItem.nameField.textFieldText = root.serverNameText
    }

    expandedStateContent: ColumnLayout {
        property alias nameField: serverName

        spacing: 16

        TextFieldWithHeaderType {
            id: serverName

            objectName: "serverNameField"
            Layout.fillWidth: true
            Layout.topMargin: 32
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            headerText: qsTr("Server name")
            textFieldText: root.serverNameText
        }

        BasicButtonType {
            objectName: "saveServerNameButton"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: qsTr("Save")
            clickedFunc: function () {
                root.save(serverName.textFieldText)
            }
        }
    }
}
