import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"

// Every subscription this installation is linked to, as the service describes it now.
PageType {
    id: root

    // The empty text shows only once a refresh has said so, not while it runs.
    property bool refreshed: false

    function text(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function copy(value) {
        SubscriptionsInfoController.copyToClipboard(value)
        PageController.showNotificationMessage(qsTr("Copied"))
    }

    function validUntil(subscription) {
        var until = text(subscription.expiresText)
        return subscription.expired === true && until !== "" ? until + " · " + qsTr("expired") : until
    }

    function traffic(subscription) {
        if (subscription.hasTraffic !== true)
            return ""
        var limit = text(subscription.limitText)
        return text(subscription.usedText) + " / " + (limit !== "" ? limit : qsTr("unlimited"))
    }

    Component.onCompleted: {
        SubscriptionsInfoController.refresh()
        if (SubscriptionsInfoController.busy)
            PageController.busyOn()
        else
            root.refreshed = true
    }

    Connections {
        target: SubscriptionsInfoController

        function onBusyChanged() {
            if (SubscriptionsInfoController.busy)
                return
            PageController.busyOff()
            root.refreshed = true
        }
    }

    FlickableType {
        id: flickable

        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: flickable.width
            spacing: 8

            BackButtonType {
                objectName: "backButton"
                Layout.topMargin: 20
                Layout.leftMargin: 8
            }

            BaseHeaderType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                headerText: qsTr("Subscription")
                descriptionText: qsTr("Every subscription this device is linked to")
            }

            SmallTextType {
                objectName: "noSubscriptionsText"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.refreshed && !SubscriptionsInfoController.busy
                         && SubscriptionsInfoController.subscriptions.length === 0
                color: VelmorinStyle.color.mutedGray
                text: qsTr("No subscriptions found on this device")
            }

            Repeater {
                model: SubscriptionsInfoController.subscriptions

                delegate: ColumnLayout {
                    readonly property var subscription: modelData

                    objectName: "subscriptionEntry"
                    Layout.fillWidth: true
                    spacing: 0

                    ServiceInfoRow {
                        objectName: "subscriptionIdRow"
                        text: qsTr("Subscription ID")
                        valueText: root.text(subscription.id)
                        visible: valueText !== ""
                        clickedFunction: function () { root.copy(valueText) }
                    }

                    ServiceInfoRow {
                        objectName: "shortCodeRow"
                        text: qsTr("Short code")
                        valueText: root.text(subscription.code)
                        visible: valueText !== ""
                        clickedFunction: function () { root.copy(valueText) }
                    }

                    ServiceInfoRow {
                        objectName: "planRow"
                        text: qsTr("Plan")
                        valueText: root.text(subscription.planTitle)
                        visible: valueText !== ""
                        clickedFunction: function () { root.copy(valueText) }
                    }

                    ServiceInfoRow {
                        objectName: "validUntilRow"
                        text: qsTr("Valid until")
                        valueText: root.validUntil(subscription)
                        valueColor: subscription.expired === true ? VelmorinStyle.color.vibrantRed
                                                                  : VelmorinStyle.color.mutedGray
                        visible: valueText !== ""
                        clickedFunction: function () { root.copy(valueText) }
                    }

                    ServiceInfoRow {
                        objectName: "trafficRow"
                        text: qsTr("Traffic")
                        valueText: root.traffic(subscription)
                        visible: valueText !== ""
                        clickedFunction: function () { root.copy(valueText) }
                    }

                    DividerType {}
                }
            }

            BasicButtonType {
                objectName: "addSubscriptionButton"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                text: qsTr("Add subscription")
                clickedFunc: function () {
                    PageController.goToPage(PageEnum.PageSetupWizardConfigSource)
                }
            }
        }
    }
}
