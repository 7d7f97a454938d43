import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"

// What the server test's numbers mean and why it runs with the VPN off.
PageType {
    id: root

    BackButtonType {
        id: backButton

        objectName: "backButton"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 12
        anchors.leftMargin: 16
    }

    FlickableType {
        id: flickable

        anchors.fill: undefined
        anchors.top: backButton.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: flickable.width - 32
            x: 16
            spacing: 20

            BaseHeaderType {
                objectName: "header"
                Layout.fillWidth: true
                Layout.topMargin: 8
                headerText: qsTr("How the measurement works")
                descriptionText: qsTr("Two numbers per node: the handshake time and the download speed from the node itself")
            }

            Repeater {
                model: [
                    { title: qsTr("Handshake, ms"),
                      text: qsTr("A real connection attempt with the app's protocol, three tries averaged.") },
                    { title: qsTr("Speed, Mbps"),
                      text: qsTr("A download from the node itself in three rounds, averaged: the node's uplink, not the provider's or the tunnel's speed.") },
                    { title: qsTr("What the labels mean"),
                      text: qsTr("4K needs about 50 Mbps per stream, HD about 10-25 Mbps; below that, web and messengers. A handshake under 60 ms is also marked as good for gaming.") },
                    { title: qsTr("Jitter, ms"),
                      text: qsTr("The spread between the fastest and the slowest of the three tries.") },
                    { title: qsTr("Loss"),
                      text: qsTr("Tries that got no answer.") },
                    { title: qsTr("Why the VPN has to be off"),
                      text: qsTr("The test runs from your device to the node directly. Through a tunnel both numbers would describe the exit server, not the path to the node you are choosing.") }
                ]

                delegate: ColumnLayout {
                    required property var modelData
                    required property int index

                    objectName: "infoSection_" + index
                    Layout.fillWidth: true
                    spacing: 6

                    ListItemTitleType {
                        objectName: "infoTitle"
                        Layout.fillWidth: true
                        text: modelData.title
                    }

                    ParagraphTextType {
                        Layout.fillWidth: true
                        text: modelData.text
                        color: VelmorinStyle.color.mutedGray
                    }
                }
            }
        }
    }
}
