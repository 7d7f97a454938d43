import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"

// The kill switch and its mode. The firewall rules are set when a connection starts, so
// none of this may change while one is up.
PageType {
    id: root

    readonly property bool isConnected: ConnectionController.isConnected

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

            HeaderTypeWithSwitcher {
                id: header

                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                headerText: qsTr("KillSwitch")
                descriptionText: qsTr("Enable to ensure network traffic goes through a secure VPN tunnel, preventing accidental exposure of your IP and DNS queries if the connection drops")

                switcher.objectName: "killSwitchSwitch"
                switcher.enabled: !root.isConnected
                switcher.checked: SettingsController.isKillSwitchEnabled
                switcherFunction: function (checked) {
                    if (root.isConnected) {
                        PageController.showNotificationMessage(
                                    qsTr("KillSwitch settings cannot be changed during an active connection"))
                    } else if (checked !== SettingsController.isKillSwitchEnabled) {
                        SettingsController.isKillSwitchEnabled = checked
                    }
                    header.switcher.checked = Qt.binding(function () { return SettingsController.isKillSwitchEnabled })
                }
            }

            VerticalRadioButton {
                objectName: "softKillSwitchButton"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: qsTr("Soft KillSwitch")
                descriptionText: qsTr("Internet access is blocked if the VPN disconnects unexpectedly")
                enabled: SettingsController.isKillSwitchEnabled && !root.isConnected
                checked: !SettingsController.strictKillSwitchEnabled
                onClicked: {
                    if (SettingsController.strictKillSwitchEnabled)
                        SettingsController.strictKillSwitchEnabled = false
                    checked = Qt.binding(function () { return !SettingsController.strictKillSwitchEnabled })
                }
            }

            // Not offered for now: a strict kill switch blocks the network even while no
            // connection was asked for.
            VerticalRadioButton {
                id: strictButton

                objectName: "strictKillSwitchButton"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: false
                text: qsTr("Strict KillSwitch")
                descriptionText: qsTr("Internet connection is blocked even when VPN is turned off manually or hasn't started")
                enabled: SettingsController.isKillSwitchEnabled && !root.isConnected
                checked: SettingsController.strictKillSwitchEnabled
                onClicked: {
                    strictButton.checked = Qt.binding(function () { return SettingsController.strictKillSwitchEnabled })
                    if (SettingsController.strictKillSwitchEnabled)
                        return
                    showQuestionDrawer(qsTr("Just a little heads-up"),
                                       qsTr("If the VPN disconnects or drops while Strict KillSwitch is enabled, internet access will be blocked. To restore access, reconnect VPN or disable/change the KillSwitch."),
                                       qsTr("Continue"),
                                       qsTr("Cancel"),
                                       function () {
                                           SettingsController.strictKillSwitchEnabled = true
                                       },
                                       function () {})
                }
            }

            DividerType {
                visible: false
            }

            LabelWithButtonType {
                objectName: "dnsExceptionsRow"
                Layout.fillWidth: true
                visible: false
                text: qsTr("DNS Exceptions")
                descriptionText: qsTr("DNS servers listed here will remain accessible when KillSwitch is active")
                rightImageSource: "qrc:/images/controls/chevron-right.svg"
                clickedFunction: function () {
                    PageController.goToPage(PageEnum.PageSettingsKillSwitchExceptions)
                }
            }
        }
    }
}
