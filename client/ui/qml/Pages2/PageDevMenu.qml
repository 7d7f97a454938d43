import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"

// The developer's menu: the gateway this run talks to, and the development gateway.
PageType {
    id: root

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
                headerText: qsTr("Dev menu")
            }

            TextFieldWithHeaderType {
                id: endpointField

                objectName: "gatewayEndpointField"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                headerText: qsTr("Gateway endpoint")
                textFieldText: SettingsController.gatewayEndpoint
                buttonImageSource: "qrc:/images/controls/refresh.svg"
                clickedFunc: function () {
                    SettingsController.resetGatewayEndpoint()
                    endpointField.textFieldText = Qt.binding(function () { return SettingsController.gatewayEndpoint })
                }

                Connections {
                    target: endpointField.textField

                    function onEditingFinished() {
                        if (endpointField.textFieldText !== SettingsController.gatewayEndpoint)
                            SettingsController.gatewayEndpoint = endpointField.textFieldText
                    }
                }
            }

            SettingsSwitcherType {
                objectName: "devGatewaySwitch"
                Layout.topMargin: 16
                setting: "isDevGatewayEnv"
                text: qsTr("Dev gateway environment")
            }
        }
    }
}
