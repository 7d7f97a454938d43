import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"

// The local subnets that always bypass the VPN, also while the kill switch is on.
PageType {
    id: root

    function askRemove(row, subnet) {
        showQuestionDrawer(qsTr("Delete ") + subnet + "?", "", qsTr("Continue"), qsTr("Cancel"), function () {
            LocalSubnetExclusionsController.removeSubnet(row)
        }, function () {})
    }

    Connections {
        target: LocalSubnetExclusionsController

        function onFinished(message) {
            PageController.showNotificationMessage(message)
        }

        function onErrorOccurred(errorMessage) {
            PageController.showErrorMessage(errorMessage)
        }
    }

    BackButtonType {
        id: backButton

        objectName: "backButton"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 12
        anchors.leftMargin: 8
    }

    ImageButtonType {
        objectName: "moreOptionsButton"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 12
        anchors.rightMargin: 12
        image: "qrc:/images/controls/more-vertical.svg"
        hoverText: qsTr("Additional options")
        clickedFunc: function () {
            optionsDrawer.openTriggered()
        }
    }

    FlickableType {
        // Below the back button, not over it.
        anchors.fill: undefined
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: backButton.bottom
        anchors.bottom: addPanel.top
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        contentHeight: content.implicitHeight + 16

        ColumnLayout {
            id: content

            width: parent.width
            spacing: 0

            BaseHeaderType {
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                Layout.bottomMargin: 16
                headerText: qsTr("Local subnets")
                descriptionText: qsTr("Subnets listed here always bypass the VPN — they stay reachable even when the kill switch is on. The change is applied on the next connection.")
            }

            ListViewType {
                id: subnetsList

                objectName: "subnetsList"
                Layout.fillWidth: true
                Layout.preferredHeight: contentHeight
                interactive: false
                model: LocalSubnetExclusionsModel

                delegate: LabelWithButtonType {
                    required property int index
                    required property string subnet

                    objectName: "subnet_" + subnet
                    width: subnetsList.width
                    text: subnet
                    rightImageSource: "qrc:/images/controls/trash.svg"
                    rightImageColor: VelmorinStyle.color.mutedGray
                    clickedFunction: function () {
                        root.askRemove(index, subnet)
                    }
                }
            }
        }
    }

    AddSitePanel {
        id: addPanel

        objectName: "addSubnetPanel"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: GC.defaultMargin
        placeholderText: qsTr("192.168.0.0/16 or 10.0.0.1")
        onAddRequested: function (text) {
            PageController.busyOn()
            LocalSubnetExclusionsController.addSubnet(text)
            PageController.busyOff()
            addPanel.clear()
        }
    }

    DrawerType2 {
        id: optionsDrawer

        objectName: "moreOptionsDrawer"
        anchors.fill: parent
        expandedHeight: expandedContentItem ? expandedContentItem.implicitHeight + 32 : root.height * 0.3

        expandedStateContent: ColumnLayout {
            spacing: 0

            Header2TextType {
                Layout.fillWidth: true
                Layout.margins: 16
                text: qsTr("Additional options")
            }

            LabelWithButtonType {
                objectName: "clearSubnetsRow"
                Layout.fillWidth: true
                text: qsTr("Clear the list")
                textColor: VelmorinStyle.color.vibrantRed
                clickedFunction: function () {
                    optionsDrawer.closeTriggered()
                    LocalSubnetExclusionsController.removeSubnets()
                }
            }
        }
    }
}
