import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"

// The devices linked to the account of the processed service server.
PageType {
    id: root

    // The answer runs in the page's scope: the list may be rebuilt while the question shows.
    function askUnlink(supportTag, countryCode, isCurrentDevice) {
        showQuestionDrawer(qsTr("Are you sure you want to unlink this device?"), "", qsTr("Continue"), qsTr("Cancel"),
                           function () { root.unlink(supportTag, countryCode, isCurrentDevice) }, function () {})
    }

    function unlink(supportTag, countryCode, isCurrentDevice) {
        if (isCurrentDevice && ConnectionController.isConnected) {
            PageController.showNotificationMessage(qsTr("Cannot unlink device during active connection"))
            return
        }
        PageController.busyOn()
        if (ApiConfigsController.deactivateExternalDevice(supportTag, countryCode))
            ApiSettingsController.getAccountInfo(true)
        PageController.busyOff()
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

            Header1TextType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: qsTr("Active Devices")
            }

            Repeater {
                model: ApiDevicesModel

                delegate: RowLayout {
                    objectName: "deviceRow"
                    Layout.fillWidth: true
                    Layout.rightMargin: 8
                    spacing: 0

                    ServiceInfoRow {
                        Layout.fillWidth: true
                        text: osVersion + (isCurrentDevice ? qsTr(" (current device)") : "")
                        valueText: qsTr("Support tag: ") + supportTag + "\n" + qsTr("Last updated: ") + lastUpdate
                    }

                    ImageButtonType {
                        objectName: "unlinkDeviceButton"
                        image: "qrc:/images/controls/trash.svg"
                        imageColor: VelmorinStyle.color.vibrantRed
                        onClicked: root.askUnlink(supportTag, countryCode, isCurrentDevice)
                    }
                }
            }
        }
    }
}
