import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"

// How the application behaves: its switches, the language, the look, and the two ways to
// start over (servers reloaded from the subscription, or everything reset).
PageType {
    id: root

    // Only a reload asked for here answers on this page; the background ones stay quiet.
    property bool reloadStartedHere: false

    function reloadServers() {
        if (ConnectionController.isConnected) {
            PageController.showNotificationMessage(qsTr("Cannot reload configuration during active connection"))
            return
        }
        root.reloadStartedHere = true
        PageController.busyOn()
        ApiConfigsController.reloadSubscriptionConfigs()
    }

    function resetSettings() {
        if (ServersModel.isDefaultServerCurrentlyProcessed() && ConnectionController.isConnected) {
            PageController.showNotificationMessage(qsTr("Cannot reset settings during active connection"))
            return
        }
        SettingsController.clearSettings()
        PageController.goToPageHome()
    }

    Connections {
        target: ApiConfigsController

        function onReloadSubscriptionConfigsFinished(success) {
            if (!root.reloadStartedHere)
                return
            root.reloadStartedHere = false
            PageController.busyOff()
            if (success) {
                PageController.showNotificationMessage(qsTr("Servers reloaded"))
                PageController.goToPageHome()
            } else {
                PageController.showErrorMessage(qsTr("Failed to reload servers"))
            }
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
                headerText: qsTr("Application")
            }

            LabelWithButtonType {
                objectName: "subscriptionIdRow"
                Layout.fillWidth: true
                text: qsTr("Subscription ID")
                descriptionText: ApiConfigsController.subscriptionId !== "" ? ApiConfigsController.subscriptionId
                                                                             : qsTr("not set")
                rightImageSource: ApiConfigsController.subscriptionId !== "" ? "qrc:/images/controls/copy.svg" : ""
                clickedFunction: function () {
                    // Without an id there is nothing to copy, so nothing is said to be copied.
                    if (ApiConfigsController.subscriptionId === "")
                        return
                    ApiConfigsController.copySubscriptionIdToClipboard()
                    PageController.showNotificationMessage(qsTr("Subscription ID copied"))
                }
            }

            DividerType {}

            SettingsSwitcherType {
                objectName: "autoServerListUpdateSwitch"
                setting: "autoServerListUpdateEnabled"
                text: qsTr("Auto-update server list")
                descriptionText: qsTr("Periodically checks the server catalog version and refreshes the list only when it changed on the server.")
            }

            SettingsSwitcherType {
                objectName: "experimentalFeaturesSwitch"
                setting: "isExperimentalFeaturesEnabled"
                text: qsTr("Experimental features")
                descriptionText: qsTr("Experimental features list. Currently one item: service-based split tunneling. May work poorly — enable at your own risk.")
            }

            SettingsSwitcherType {
                objectName: "endpointTogglesSwitch"
                setting: "isEndpointTogglesAllowed"
                text: qsTr("Allow switch off endpoints")
                descriptionText: qsTr("Adds a per-address switch to the server card, so an address your operator blocks can be turned off. On by default.")
            }

            SettingsSwitcherType {
                objectName: "postConnectCheckSwitch"
                setting: "isPostConnectCheckEnabled"
                text: qsTr("Check the tunnel after connecting")
                descriptionText: qsTr("Right after a connection is up, resolves a name through the tunnel. Catches the case where the handshake succeeded but data does not flow. On by default.")
            }

            SettingsSwitcherType {
                objectName: "keepReconnectingSwitch"
                setting: "isReconnectUntilCancelled"
                text: qsTr("Keep reconnecting")
                descriptionText: qsTr("If the connection fails or the internet disappears, keep retrying with a growing delay until you press Cancel — the app reconnects by itself when the network is back. On by default; when disabled, a failed attempt stops with an error.")
            }

            // The start-with-login entry and the auto-connect flag have no change signal:
            // the switch reads them again after each write.
            SettingsSwitcherType {
                id: autoStartSwitch

                objectName: "autoStartSwitch"
                text: qsTr("Auto start")
                descriptionText: qsTr("Launch the application every time the device is starts")
                read: function () { return SettingsController.isAutoStartEnabled() }
                write: function (value) { SettingsController.toggleAutoStart(value) }
            }

            SettingsSwitcherType {
                objectName: "autoConnectSwitch"
                text: qsTr("Auto connect")
                descriptionText: qsTr("Connect to VPN on app start")
                read: function () { return SettingsController.isAutoConnectEnabled() }
                write: function (value) { SettingsController.toggleAutoConnect(value) }
            }

            SettingsSwitcherType {
                objectName: "startMinimizedSwitch"
                enabled: autoStartSwitch.checked
                text: qsTr("Start minimized")
                descriptionText: qsTr("Launch application minimized (works with autostart option turned on)")
                read: function () { return SettingsController.startMinimized }
                write: function (value) { SettingsController.toggleStartMinimized(value) }
            }

            DividerType {
                Layout.topMargin: 8
            }

            LabelWithButtonType {
                objectName: "languageRow"
                Layout.fillWidth: true
                text: qsTr("Language")
                descriptionText: LanguageModel.currentLanguageName
                rightImageSource: "qrc:/images/controls/chevron-right.svg"
                clickedFunction: function () {
                    languageDrawer.openTriggered()
                }
            }

            DividerType {}

            SettingsSwitcherType {
                objectName: "darkModeSwitch"
                text: qsTr("Dark mode")
                descriptionText: qsTr("Use dark mode")
                read: function () { return SettingsController.qelvDarkMode() }
                write: function (value) {
                    SettingsController.toggleQelvDarkMode(value)
                    // The look changes at once; the stored flag picks it at the next start.
                    VelmorinStyle.useDarkMode(value)
                }
            }

            DividerType {
                Layout.topMargin: 8
            }

            LabelWithButtonType {
                objectName: "reloadServersRow"
                Layout.fillWidth: true
                text: qsTr("Reload all servers from subscription")
                leftImageSource: "qrc:/images/controls/refresh.svg"
                clickedFunction: function () {
                    showQuestionDrawer(qsTr("Reload all servers from subscription?"),
                                       qsTr("All servers from the current subscription will be removed and downloaded again. Use this if servers stopped working after an update."),
                                       qsTr("Reload"),
                                       qsTr("Cancel"),
                                       function () {
                                           root.reloadServers()
                                       },
                                       function () {})
                }
            }

            DividerType {}

            LabelWithButtonType {
                objectName: "resetSettingsRow"
                Layout.fillWidth: true
                text: qsTr("Reset settings and remove all data from the application")
                textColor: VelmorinStyle.color.vibrantRed
                leftImageSource: "qrc:/images/controls/trash.svg"
                clickedFunction: function () {
                    showQuestionDrawer(qsTr("Reset settings and remove all data from the application"),
                                       qsTr("All settings will be reset to default. All installed Velmorin services will still remain on the server."),
                                       qsTr("Continue"),
                                       qsTr("Cancel"),
                                       function () {
                                           root.resetSettings()
                                       },
                                       function () {})
                }
            }
        }
    }

    SelectLanguageDrawer {
        id: languageDrawer

        objectName: "languageDrawer"
        anchors.fill: parent
    }
}
