import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"
import "../Components/ServiceLinks.js" as ServiceLinks

// Support contacts as the service names them, and feedback with an optional connection
// report.
PageType {
    id: root

    property int accountRevision: 0
    property bool hadReport: ConnectionReportController.hasReport

    readonly property string telegramHandle: {
        accountRevision
        return ServiceLinks.supportHandle(ApiAccountInfoModel.getTelegramBotLink())
    }
    readonly property string email: {
        accountRevision
        return ApiAccountInfoModel.getEmailLink().trim()
    }
    readonly property string billingEmail: {
        accountRevision
        return ApiAccountInfoModel.getBillingEmailLink().trim()
    }
    readonly property string siteName: {
        accountRevision
        return ApiAccountInfoModel.getSiteLink().trim()
    }
    readonly property string siteLink: {
        accountRevision
        return ApiAccountInfoModel.getFullSiteLink().trim()
    }

    function openLink(link) {
        if (!ServiceLinks.open(link))
            PageController.showErrorMessage(qsTr("This link can't be opened"))
    }

    Component.onCompleted: console.log("[SUPPORT] page ready")

    Connections {
        target: ApiAccountInfoModel

        function onModelReset() { root.accountRevision++ }
    }

    Connections {
        target: ConnectionReportController

        function onReportChanged() {
            var hasReport = ConnectionReportController.hasReport
            if (hasReport && !root.hadReport && !ConnectionReportController.scanning) {
                GC.copyToClipBoard(ConnectionReportController.reportText)
                PageController.showNotificationMessage(qsTr("Report copied — paste it into the support chat"))
            }
            root.hadReport = hasReport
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
                headerText: qsTr("Support")
                descriptionText: qsTr("Our technical support specialists are available to assist you at any time")
            }

            ServiceInfoRow {
                objectName: "telegramRow"
                visible: root.telegramHandle !== ""
                leftImageSource: "qrc:/images/controls/send.svg"
                text: qsTr("Telegram")
                valueText: "@" + root.telegramHandle
                clickedFunction: function () {
                    root.openLink(ServiceLinks.telegramLink(root.telegramHandle))
                }
            }

            ServiceInfoRow {
                objectName: "emailRow"
                visible: root.email !== ""
                leftImageSource: "qrc:/images/controls/mail.svg"
                text: qsTr("Email")
                valueText: root.email
                clickedFunction: function () {
                    root.openLink(ServiceLinks.mailLink(root.email))
                }
            }

            ServiceInfoRow {
                objectName: "billingEmailRow"
                visible: root.billingEmail !== ""
                leftImageSource: "qrc:/images/controls/mail.svg"
                text: qsTr("Email Billing & Orders")
                valueText: root.billingEmail
                clickedFunction: function () {
                    root.openLink(ServiceLinks.mailLink(root.billingEmail))
                }
            }

            ServiceInfoRow {
                objectName: "websiteRow"
                visible: root.siteLink !== ""
                leftImageSource: "qrc:/images/controls/globe.svg"
                text: qsTr("Website")
                valueText: root.siteName !== "" ? root.siteName : root.siteLink
                clickedFunction: function () {
                    root.openLink(root.siteLink)
                }
            }

            DividerType {}

            Header2TextType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                text: qsTr("Write to us")
            }

            TextAreaType {
                id: feedbackText

                objectName: "feedbackText"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                placeholderText: qsTr("What went wrong?")
            }

            CheckBoxType {
                id: attachReport

                objectName: "attachReportCheckBox"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                checked: true
                text: qsTr("Attach connection report")
                descriptionText: qsTr("Adds diagnostics: your addresses, handshake results, MTU and config. No browsing history, no traffic contents.")
            }

            ServiceInfoRow {
                objectName: "supportTagRow"
                text: qsTr("Support tag")
                valueText: SettingsController.getInstallationUuid()
                clickedFunction: function () {
                    GC.copyToClipBoard(SettingsController.getInstallationUuid())
                    PageController.showNotificationMessage(qsTr("Copied"))
                }
            }

            SmallTextType {
                objectName: "feedbackStatus"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                textFormat: Text.PlainText
                text: ConnectionReportController.feedbackMessage
                color: ConnectionReportController.feedbackState === "error" ? VelmorinStyle.color.vibrantRed
                                                                             : VelmorinStyle.color.mutedGray
                visible: text !== ""
            }

            BasicButtonType {
                objectName: "sendFeedbackButton"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                enabled: ConnectionReportController.feedbackState !== "sending"
                text: ConnectionReportController.feedbackState === "sending" ? qsTr("Sending…") : qsTr("Send feedback")
                clickedFunc: function () {
                    ConnectionReportController.sendFeedback(feedbackText.textAreaText, attachReport.checked)
                }
            }
        }
    }
}
