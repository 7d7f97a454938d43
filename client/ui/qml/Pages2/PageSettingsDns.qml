import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"

// The DNS pair used where the server gives none of its own. A server of the service
// brings its DNS with it, so the page is closed while such a server is the default.
PageType {
    id: root

    readonly property string defaultPrimaryDns: "1.1.1.1"
    readonly property string defaultSecondaryDns: "1.0.0.1"
    readonly property bool isEditable: !ServersModel.isDefaultServerFromApi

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
                headerText: qsTr("DNS servers")
                descriptionText: qsTr("If VelmorinDNS is not used or installed")
            }

            WarningType {
                objectName: "customDnsWarning"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                visible: !root.isEditable
                textString: qsTr("Default server does not support custom DNS")
            }

            ColumnLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 16
                enabled: root.isEditable

                TextFieldWithHeaderType {
                    id: primaryField

                    objectName: "primaryDnsField"
                    Layout.fillWidth: true
                    headerText: qsTr("Primary DNS")
                    textFieldText: SettingsController.primaryDns
                    textField.validator: RegularExpressionValidator {
                        regularExpression: InstallController.ipAddressRegExp()
                    }
                }

                TextFieldWithHeaderType {
                    id: secondaryField

                    objectName: "secondaryDnsField"
                    Layout.fillWidth: true
                    headerText: qsTr("Secondary DNS")
                    textFieldText: SettingsController.secondaryDns
                    textField.validator: RegularExpressionValidator {
                        regularExpression: InstallController.ipAddressRegExp()
                    }
                }

                BasicButtonType {
                    objectName: "restoreDefaultDnsButton"
                    Layout.fillWidth: true
                    defaultColor: VelmorinStyle.color.transparent
                    hoveredColor: VelmorinStyle.color.translucentWhite
                    pressedColor: VelmorinStyle.color.sheerWhite
                    borderColor: VelmorinStyle.color.paleGray
                    borderWidth: 1
                    text: qsTr("Restore default")
                    clickedFunc: function () {
                        showQuestionDrawer(qsTr("Restore default DNS settings?"), "", qsTr("Continue"), qsTr("Cancel"),
                                           function () {
                                               SettingsController.primaryDns = root.defaultPrimaryDns
                                               SettingsController.secondaryDns = root.defaultSecondaryDns
                                               primaryField.textFieldText = root.defaultPrimaryDns
                                               secondaryField.textFieldText = root.defaultSecondaryDns
                                               PageController.showNotificationMessage(qsTr("Settings have been reset"))
                                           },
                                           function () {})
                    }
                }

                BasicButtonType {
                    objectName: "saveDnsButton"
                    Layout.fillWidth: true
                    text: qsTr("Save")
                    clickedFunc: function () {
                        if (primaryField.textFieldText !== SettingsController.primaryDns)
                            SettingsController.primaryDns = primaryField.textFieldText
                        if (secondaryField.textFieldText !== SettingsController.secondaryDns)
                            SettingsController.secondaryDns = secondaryField.textFieldText
                        PageController.showNotificationMessage(qsTr("Settings saved"))
                    }
                }
            }
        }
    }
}
