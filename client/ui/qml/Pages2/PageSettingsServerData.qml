import QtQuick
import QtQuick.Layouts

import Style 1.0

import "../Controls2"

// The actions on the processed server, shown inside its card: removal, and for servers
// of the Telegram API kind the reset of their API configuration. Neither runs while the
// server carries the connection.
ColumnLayout {
    id: root

    readonly property bool isTelegramApiServer: ServersModel.processedIndex >= 0
                                                && ServersModel.getProcessedServerData("isServerFromTelegramApi") === true

    function connectedToProcessed() {
        return ServersModel.isDefaultServerCurrentlyProcessed() && ConnectionController.isConnected
    }

    function removeServer() {
        if (connectedToProcessed()) {
            PageController.showNotificationMessage(qsTr("Cannot remove server during active connection"))
            return
        }
        PageController.busyOn()
        InstallController.removeProcessedServer()
        PageController.busyOff()
    }

    function resetApiConfig() {
        if (connectedToProcessed()) {
            PageController.showNotificationMessage(qsTr("Cannot reset API config during active connection"))
            return
        }
        PageController.busyOn()
        InstallController.removeApiConfig(ServersModel.processedIndex)
        PageController.busyOff()
    }

    spacing: 0

    LabelWithButtonType {
        objectName: "removeServerButton"
        Layout.fillWidth: true
        text: qsTr("Remove server from application")
        textColor: VelmorinStyle.color.vibrantRed
        clickedFunction: function () {
            showQuestionDrawer(qsTr("Do you want to remove the server from application?"),
                               qsTr("All installed Velmorin services will still remain on the server."),
                               qsTr("Continue"), qsTr("Cancel"),
                               function () { root.removeServer() }, function () {})
        }
    }

    DividerType {}

    LabelWithButtonType {
        objectName: "resetApiConfigButton"
        Layout.fillWidth: true
        visible: root.isTelegramApiServer
        text: qsTr("Reset API config")
        textColor: VelmorinStyle.color.vibrantRed
        clickedFunction: function () {
            showQuestionDrawer(qsTr("Do you want to reset API config?"), "",
                               qsTr("Continue"), qsTr("Cancel"),
                               function () { root.resetApiConfig() }, function () {})
        }
    }

    DividerType {
        visible: root.isTelegramApiServer
    }
}
