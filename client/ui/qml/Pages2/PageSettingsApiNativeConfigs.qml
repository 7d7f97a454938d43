import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"

// Native configuration files per country, for routers and other clients: issued into a
// file the user picks, or revoked.
PageType {
    id: root

    readonly property string warningText: qsTr("Your previous configuration file will no longer work, and it will not be possible to connect using it")

    // The answers run in the page's scope: the list is rebuilt when the account is read again.
    function askIssue(countryCode, countryName) {
        showQuestionDrawer(qsTr("Generate a new %1 configuration file?").arg(countryName), root.warningText,
                           qsTr("Continue"), qsTr("Cancel"), function () { root.issue(countryCode) }, function () {})
    }

    function askRevoke(countryCode, countryName) {
        showQuestionDrawer(qsTr("Revoke the current %1 configuration file?").arg(countryName), root.warningText,
                           qsTr("Continue"), qsTr("Cancel"), function () { root.revoke(countryCode) }, function () {})
    }

    function issue(countryCode) {
        var fileName = SystemController.getFileName(qsTr("Save Velmorin config"), qsTr("Config files (*.conf)"),
                                                    "velmorin_" + countryCode + ".conf", true, ".conf")
        if (fileName === "")
            return
        PageController.busyOn()
        var saved = ApiConfigsController.exportNativeConfig(countryCode, fileName)
        if (saved)
            ApiSettingsController.getAccountInfo(true, true)
        PageController.busyOff()
        if (saved)
            PageController.showNotificationMessage(qsTr("Config file saved"))
    }

    function revoke(countryCode) {
        PageController.busyOn()
        var revoked = ApiConfigsController.revokeNativeConfig(countryCode)
        if (revoked)
            ApiSettingsController.getAccountInfo(true, true)
        PageController.busyOff()
        if (revoked)
            PageController.showNotificationMessage(qsTr("The config has been revoked"))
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
                headerText: qsTr("Configuration Files")
                descriptionText: qsTr("For router setup or the Velmorin app")
            }

            Repeater {
                model: ApiCountryModel

                delegate: RowLayout {
                    objectName: "countryRow"
                    Layout.fillWidth: true
                    Layout.rightMargin: 8
                    spacing: 0

                    ServiceInfoRow {
                        Layout.fillWidth: true
                        text: countryName
                        valueText: isWorkerExpired ? qsTr("The configuration needs to be reissued") : ""
                        valueColor: VelmorinStyle.color.vibrantRed
                        clickedFunction: function () {
                            root.askIssue(countryCode, countryName)
                        }
                    }

                    ImageButtonType {
                        objectName: "revokeConfigButton"
                        visible: isIssued
                        image: "qrc:/images/controls/trash.svg"
                        imageColor: VelmorinStyle.color.vibrantRed
                        onClicked: root.askRevoke(countryCode, countryName)
                    }
                }
            }
        }
    }
}
