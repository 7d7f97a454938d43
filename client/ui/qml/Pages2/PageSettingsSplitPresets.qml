import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"

// The service presets: each one routes its services opposite to the default connection.
// Switching one on switches site split tunnelling on, which carries the presets.
PageType {
    id: root

    function setPresetEnabled(row, enabled) {
        SplitPresetsModel.setPresetEnabled(row, enabled)
        if (enabled && !SitesModel.isTunnelingEnabled)
            SitesModel.toggleSplitTunneling(true)
    }

    Component.onCompleted: SplitPresetsModel.fetchPresets()

    BackButtonType {
        id: backButton

        objectName: "backButton"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 12
        anchors.leftMargin: 8
    }

    FlickableType {
        // Below the back button, not over it.
        anchors.fill: undefined
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: backButton.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 8
        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: parent.width
            spacing: 8

            BaseHeaderType {
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                Layout.bottomMargin: 8
                headerText: qsTr("Service-based split tunneling")
                descriptionText: qsTr("Selected services are routed opposite to the default connection: bypass VPN when everything goes through it, or via VPN when the default is direct. Changes apply on the next connection.")
                                 + "\n\n" + qsTr("Experimental feature — may work poorly on some networks.")
            }

            WarningType {
                objectName: "connectedNote"
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                visible: ConnectionController.isConnected
                textString: qsTr("VPN is connected — changes will apply on the next connection")
            }

            SmallTextType {
                objectName: "directionText"
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                color: VelmorinStyle.color.mutedGray
                text: SitesModel.routeMode === 2
                      ? qsTr("Current direction: everything goes through VPN, selected services bypass it")
                      : qsTr("Current direction: only selected sites and services go through VPN")
            }

            ParagraphTextType {
                objectName: "noPresetsText"
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                visible: SplitPresetsModel.count === 0
                color: VelmorinStyle.color.mutedGray
                text: qsTr("No services available yet. They will appear after the subscription sync.")
            }

            Repeater {
                model: SplitPresetsModel

                // The row's own "enabled" role would shadow the switch's property of that name,
                // so the roles are read through the model object.
                delegate: SwitcherType {
                    objectName: "preset_" + model.presetId
                    Layout.fillWidth: true
                    Layout.leftMargin: GC.defaultMargin
                    Layout.rightMargin: GC.defaultMargin
                    text: model.name
                    descriptionText: model.description
                    checked: model.enabled
                    onToggled: {
                        root.setPresetEnabled(index, checked)
                        checked = Qt.binding(function () { return model.enabled })
                    }
                }
            }
        }
    }
}
