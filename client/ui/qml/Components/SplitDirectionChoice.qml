import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import "../Controls2"

// The direction of a split-tunnelling list: only the listed ones go through the VPN
// (mode 1), or everything but them does (mode 2).
RowLayout {
    id: root

    readonly property int viaVpnMode: 1
    readonly property int bypassVpnMode: 2

    property int mode: viaVpnMode
    // Names the two buttons for the keyboard walk and for tests: <prefix>ViaVpn, <prefix>BypassVpn.
    property string namePrefix

    signal chosen(int mode)

    spacing: 8

    ButtonGroup {
        id: group
    }

    HorizontalRadioButton {
        objectName: root.namePrefix + "ViaVpn"
        Layout.fillWidth: true
        ButtonGroup.group: group
        text: qsTr("via VPN")
        checked: root.mode !== root.bypassVpnMode
        onClicked: root.chosen(root.viaVpnMode)
    }

    HorizontalRadioButton {
        objectName: root.namePrefix + "BypassVpn"
        Layout.fillWidth: true
        ButtonGroup.group: group
        text: qsTr("bypass VPN")
        checked: root.mode === root.bypassVpnMode
        onClicked: root.chosen(root.bypassVpnMode)
    }
}
