import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import SortFilterProxyModel 0.2
import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"

// The provider's services: one card each, premium first; or a subscription the user
// already has, by its id.
PageType {
    id: root

    property bool subscriptionIdShown: false

    function continueWithSubscriptionId(text) {
        var inputText = text.trim()
        if (inputText !== "")
            ImportController.extractConfigFromData(inputText)
    }

    function chooseService(proxyRow) {
        ApiServicesModel.setServiceIndex(services.mapToSource(proxyRow))
        ApiConfigsController.setSelectedServerCountryCode("")
        ApiConfigsController.setImportAllCountries(false)
        PageController.goToPage(PageEnum.PageSetupWizardApiServiceInfo)
    }

    Connections {
        target: ImportController

        function onUnknownFormatDetected(rawInput) {
            PageController.showErrorMessage(qsTr("Unrecognized input — paste an activation key, qelv:// link, subscription UUID, vless:// configuration, or a WireGuard config"))
        }
    }

    SortFilterProxyModel {
        id: services

        sourceModel: ApiServicesModel
        sorters: [
            RoleSorter {
                roleName: "order"
                sortOrder: Qt.AscendingOrder
            }
        ]
    }

    ListViewType {
        id: listView

        objectName: "servicesList"
        anchors.fill: parent
        clip: true
        spacing: 8
        model: services

        header: ColumnLayout {
            width: listView.width
            spacing: 16

            BackButtonType {
                objectName: "backButton"
                Layout.topMargin: 16
                Layout.leftMargin: 8
                image: "qrc:/images/controls/arrow-left.svg"
            }

            BaseHeaderType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                headerText: qsTr("VPN by QELV")
                descriptionText: qsTr("Choose a VPN service that suits your needs.")
            }

            LabelWithButtonType {
                objectName: "haveSubscriptionIdRow"
                Layout.fillWidth: true
                visible: !root.subscriptionIdShown
                text: qsTr("I have a subscription ID")
                leftImageSource: "qrc:/images/controls/key.svg"
                clickedFunction: function () {
                    root.subscriptionIdShown = true
                    subscriptionIdField.forceActiveFocus()
                }
            }

            TextFieldWithHeaderType {
                id: subscriptionIdField

                objectName: "subscriptionIdField"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.subscriptionIdShown
                headerText: qsTr("Subscription ID")
                textFieldPlaceholderText: qsTr("Enter UUID")
                rightButtonClickedOnEnter: true
                clickedFunc: function () { root.continueWithSubscriptionId(subscriptionIdField.textFieldText) }

                Connections {
                    target: subscriptionIdField.textField

                    function onTextChanged() {
                        ApiConfigsController.setSubscriptionId(subscriptionIdField.textFieldText)
                    }
                }
            }

            BasicButtonType {
                objectName: "subscriptionContinueButton"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.subscriptionIdShown
                text: qsTr("Continue")
                clickedFunc: function () { root.continueWithSubscriptionId(subscriptionIdField.textFieldText) }
            }

            SmallTextType {
                objectName: "subscriptionLine"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 8
                color: VelmorinStyle.color.mutedGray
                text: ApiConfigsController.subscriptionId === ""
                      ? qsTr("No subscription selected")
                      : qsTr("Subscription: %1").arg(ApiConfigsController.subscriptionId)
            }
        }

        delegate: Item {
            width: listView.width
            implicitHeight: card.implicitHeight

            CardWithIconsType {
                id: card

                objectName: "serviceCard"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                enabled: isServiceAvailable
                headerText: name
                bodyText: cardDescription
                footerText: price === qsTr("Free") ? "" : price
                clickedFunc: function () { root.chooseService(index) }
            }
        }

        footer: Item {
            width: listView.width
            height: 16
        }
    }
}
