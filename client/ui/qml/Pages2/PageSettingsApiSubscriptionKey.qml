import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"

// The processed subscription as a key: copied, saved as a file, shown as text or as the
// first QR code of its series, and its short code.
PageType {
    id: root

    Component.onCompleted: {
        ApiConfigsController.prepareVpnKeyExport()
        ApiConfigsController.fetchShortCode()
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

            ServiceInfoRow {
                objectName: "copyKeyRow"
                leftImageSource: "qrc:/images/controls/copy.svg"
                text: qsTr("Copy key")
                clickedFunction: function () {
                    ApiConfigsController.copyVpnKeyToClipboard()
                    PageController.showNotificationMessage(qsTr("Copied"))
                }
            }

            ServiceInfoRow {
                objectName: "copyShortCodeRow"
                visible: ApiConfigsController.shortCode !== ""
                leftImageSource: "qrc:/images/controls/copy.svg"
                text: qsTr("Copy short code: %1").arg(ApiConfigsController.shortCode)
                clickedFunction: function () {
                    ApiConfigsController.copyShortCodeToClipboard()
                    PageController.showNotificationMessage(qsTr("Copied"))
                }
            }

            ServiceInfoRow {
                objectName: "saveKeyRow"
                leftImageSource: "qrc:/images/controls/download.svg"
                text: qsTr("Save key as a file")
                clickedFunction: function () {
                    var fileName = SystemController.getFileName(qsTr("Save Velmorin config"),
                                                                qsTr("Config files (*.vpn)"), "velmorin.vpn", true,
                                                                ".vpn")
                    if (fileName !== "")
                        ApiConfigsController.exportVpnKey(fileName)
                }
            }

            ServiceInfoRow {
                objectName: "showKeyRow"
                leftImageSource: "qrc:/images/controls/eye.svg"
                text: qsTr("Show key text")
                clickedFunction: function () {
                    keyDrawer.show(qsTr("Show key text"), ApiConfigsController.vpnKey)
                }
            }

            Image {
                objectName: "keyQrCode"
                Layout.alignment: Qt.AlignHCenter
                Layout.topMargin: 16
                Layout.preferredWidth: Math.min(flickable.width - 32, 320)
                Layout.preferredHeight: Layout.preferredWidth
                visible: ApiConfigsController.qrCodesCount > 0
                fillMode: Image.PreserveAspectFit
                smooth: false
                source: ApiConfigsController.qrCodesCount > 0 ? ApiConfigsController.qrCodes[0] : ""
            }

            SmallTextType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                horizontalAlignment: Text.AlignHCenter
                visible: ApiConfigsController.qrCodesCount > 0
                color: VelmorinStyle.color.mutedGray
                text: qsTr("To read the QR code in the Velmorin app, tap + in the main menu → 'QR code'")
            }
        }
    }

    ServiceTextDrawer {
        id: keyDrawer

        objectName: "keyDrawer"
    }
}
