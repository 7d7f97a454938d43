import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"

// The connection's own settings: the DNS and MTU overrides, LAN routing and the way to the
// kill switch. Each takes effect at the next connection.
PageType {
    id: root

    // Switching the override on with nothing chosen uses this value.
    readonly property int fallbackMtu: 1300
    // The value the list shows as chosen; Save MTU stores it.
    property int chosenMtu: SettingsController.mtuOverride
    // What the server itself asks for, for the "Auto" entry; read once per visit.
    readonly property string serverMtu: ApiConfigsController.getCurrentServerMtu()

    function notifySaved() {
        PageController.showNotificationMessage(qsTr("Saved — applies after you reconnect the VPN"))
    }

    function mtuText(mtu) {
        if (mtu > 0)
            return String(mtu)
        var text = qsTr("Auto (from server)")
        return root.serverMtu !== "" ? text + " · " + root.serverMtu : text
    }

    function mtuChoiceIndex(mtu) {
        for (var i = 0; i < mtuChoices.count; ++i) {
            if (mtuChoices.get(i).mtu === mtu)
                return i
        }
        return -1
    }

    ListModel {
        id: mtuChoices

        ListElement { name: qsTr("Auto (from server)"); mtu: 0 }
        ListElement { name: "1280"; mtu: 1280 }
        ListElement { name: "1300"; mtu: 1300 }
        ListElement { name: "1360"; mtu: 1360 }
        ListElement { name: "1380"; mtu: 1380 }
        ListElement { name: "1420"; mtu: 1420 }
        ListElement { name: "1450"; mtu: 1450 }
        ListElement { name: "1500"; mtu: 1500 }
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
                headerText: qsTr("Connection")
            }

            SettingsSwitcherType {
                id: dnsSwitch

                objectName: "dnsOverrideSwitch"
                setting: "dnsOverrideEnabled"
                text: qsTr("Change DNS")
                descriptionText: qsTr("Overrides server DNS for every connection. Applies after reconnect.")
                onStored: root.notifySaved()
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                spacing: 8
                visible: dnsSwitch.checked

                TextFieldWithHeaderType {
                    id: primaryDnsField

                    objectName: "primaryDnsField"
                    Layout.fillWidth: true
                    headerText: qsTr("Primary DNS")
                    textFieldText: SettingsController.primaryDns
                    textField.validator: RegularExpressionValidator {
                        regularExpression: InstallController.ipAddressRegExp()
                    }
                }

                TextFieldWithHeaderType {
                    id: secondaryDnsField

                    objectName: "secondaryDnsField"
                    Layout.fillWidth: true
                    headerText: qsTr("Secondary DNS")
                    textFieldText: SettingsController.secondaryDns
                    textField.validator: RegularExpressionValidator {
                        regularExpression: InstallController.ipAddressRegExp()
                    }
                }

                BasicButtonType {
                    objectName: "saveDnsButton"
                    Layout.fillWidth: true
                    enabled: primaryDnsField.textFieldText !== ""
                    text: qsTr("Save DNS")
                    clickedFunc: function () {
                        SettingsController.primaryDns = primaryDnsField.textFieldText
                        SettingsController.secondaryDns = secondaryDnsField.textFieldText
                        root.notifySaved()
                    }
                }
            }

            DividerType {
                Layout.topMargin: 8
            }

            SwitcherType {
                id: mtuSwitch

                objectName: "mtuOverrideSwitch"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: qsTr("Change MTU")
                descriptionText: qsTr("Overrides server MTU for WireGuard/OstreloWG. Applies after reconnect.")
                checked: SettingsController.mtuOverride > 0
                onToggled: {
                    var stored = SettingsController.mtuOverride
                    if (checked && stored <= 0) {
                        SettingsController.mtuOverride = root.chosenMtu > 0 ? root.chosenMtu : root.fallbackMtu
                        root.chosenMtu = SettingsController.mtuOverride
                        root.notifySaved()
                    } else if (!checked && stored > 0) {
                        SettingsController.mtuOverride = 0
                        root.notifySaved()
                    }
                    checked = Qt.binding(function () { return SettingsController.mtuOverride > 0 })
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                spacing: 8
                visible: mtuSwitch.checked

                DropDownType {
                    id: mtuDropDown

                    objectName: "mtuDropDown"
                    Layout.fillWidth: true
                    descriptionText: qsTr("MTU value")
                    headerText: qsTr("MTU value")
                    text: root.mtuText(root.chosenMtu)

                    listView: ListViewWithRadioButtonType {
                        id: mtuList

                        objectName: "mtuList"
                        model: mtuChoices
                        selectedIndex: root.mtuChoiceIndex(root.chosenMtu)
                        clickedFunction: function () {
                            root.chosenMtu = mtuChoices.get(mtuList.selectedIndex).mtu
                            mtuDropDown.closeTriggered()
                        }
                    }
                }

                BasicButtonType {
                    objectName: "saveMtuButton"
                    Layout.fillWidth: true
                    enabled: root.chosenMtu !== SettingsController.mtuOverride
                    text: qsTr("Save MTU")
                    clickedFunc: function () {
                        SettingsController.mtuOverride = root.chosenMtu
                        root.chosenMtu = SettingsController.mtuOverride
                        root.notifySaved()
                    }
                }
            }

            DividerType {
                Layout.topMargin: 8
            }

            SettingsSwitcherType {
                objectName: "routeLanSwitch"
                visible: GC.isDesktop()
                setting: "isRouteLanThroughVpn"
                text: qsTr("Route local network through VPN")
                descriptionText: qsTr("When off, devices in your local network (SSH, printers, shared folders) stay reachable while the VPN is on. Applies on the next connection.")
            }

            DividerType {
                visible: GC.isDesktop()
            }

            LabelWithButtonType {
                objectName: "killSwitchRow"
                Layout.fillWidth: true
                visible: GC.isDesktop()
                text: qsTr("KillSwitch")
                descriptionText: qsTr("Blocks network connections without VPN")
                rightImageSource: "qrc:/images/controls/chevron-right.svg"
                clickedFunction: function () {
                    PageController.goToPage(PageEnum.PageSettingsKillSwitch)
                }
            }

            // Kept for servers that run VelmorinDNS; not offered for now.
            SettingsSwitcherType {
                objectName: "ostreloDnsSwitch"
                visible: false
                text: qsTr("Use VelmorinDNS")
                descriptionText: qsTr("If VelmorinDNS is installed on the server")
                read: function () { return SettingsController.isOstreloDnsEnabled() }
                write: function (value) { SettingsController.toggleOstreloDns(value) }
            }
        }
    }
}
