import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"

// The DNS servers the kill switch leaves reachable: the list, the add row, and the
// address files.
PageType {
    id: root

    readonly property string addressFilter: qsTr("Address files (*.json)")

    function exportAddresses() {
        var fileName = SystemController.getFileName(qsTr("Save addresses"), root.addressFilter, "", true, ".json")
        if (fileName !== "")
            AllowedDnsController.exportDns(fileName)
    }

    function importAddresses(replace) {
        var fileName = SystemController.getFileName(qsTr("Open address file"), root.addressFilter)
        if (fileName !== "")
            AllowedDnsController.importDns(fileName, replace)
    }

    Connections {
        target: AllowedDnsController
        enabled: root.StackView.status === StackView.Active

        function onFinished(message) {
            PageController.showNotificationMessage(message)
        }

        function onErrorOccurred(errorMessage) {
            PageController.showErrorMessage(errorMessage)
        }
    }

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
                headerText: qsTr("DNS Exceptions")
                descriptionText: qsTr("DNS servers listed here will remain accessible when KillSwitch is active")
            }

            Repeater {
                objectName: "dnsList"
                model: AllowedDnsModel

                delegate: ColumnLayout {
                    id: row

                    required property int index
                    required property string ip

                    Layout.fillWidth: true
                    spacing: 0

                    LabelWithButtonType {
                        objectName: "dnsRow"
                        Layout.fillWidth: true
                        text: row.ip
                        rightImageSource: "qrc:/images/controls/trash.svg"
                        clickedFunction: function () {
                            var removedRow = row.index
                            showQuestionDrawer(qsTr("Delete ") + row.ip + "?", "", qsTr("Continue"), qsTr("Cancel"),
                                               function () {
                                                   AllowedDnsController.removeDns(removedRow)
                                               },
                                               function () {})
                        }
                    }

                    DividerType {}
                }
            }

            AddSitePanel {
                id: addPanel

                objectName: "addDnsPanel"
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                placeholderText: qsTr("IPv4 address")
                onAddRequested: function (text) {
                    var before = AllowedDnsModel.rowCount()
                    PageController.busyOn()
                    AllowedDnsController.addDns(text)
                    PageController.busyOff()
                    if (AllowedDnsModel.rowCount() > before)
                        addPanel.clear()
                }
            }

            Header2Type {
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 8
                headerText: qsTr("Import / Export addresses")
            }

            LabelWithButtonType {
                objectName: "exportDnsRow"
                Layout.fillWidth: true
                text: qsTr("Save address list")
                leftImageSource: "qrc:/images/controls/download.svg"
                clickedFunction: function () {
                    root.exportAddresses()
                }
            }

            DividerType {}

            LabelWithButtonType {
                objectName: "replaceDnsRow"
                Layout.fillWidth: true
                text: qsTr("Replace address list")
                leftImageSource: "qrc:/images/controls/file.svg"
                clickedFunction: function () {
                    root.importAddresses(true)
                }
            }

            DividerType {}

            LabelWithButtonType {
                objectName: "addImportedDnsRow"
                Layout.fillWidth: true
                text: qsTr("Add imported addresses to existing ones")
                leftImageSource: "qrc:/images/controls/plus.svg"
                clickedFunction: function () {
                    root.importAddresses(false)
                }
            }
        }
    }
}
