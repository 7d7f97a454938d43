import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"

// Why bank and marketplace apps may refuse to work over the VPN, and what helps.
PageType {
    id: root

    BackButtonType {
        id: backButton

        objectName: "backButton"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 12
        anchors.leftMargin: 8
    }

    FlickableType {
        // Below the back button, not over it.
        anchors.fill: undefined
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: backButton.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 8
        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: parent.width
            spacing: 16

            BaseHeaderType {
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                headerText: qsTr("Bank and marketplace apps")
                descriptionText: qsTr("Ozon, Wildberries, banks and Gosuslugi detect VPN and may restrict access")
            }

            ParagraphTextType {
                objectName: "presetsAdvice"
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                visible: GC.isDesktop()
                text: qsTr("Enable the «Online Banking» and/or «RU services» presets in site split tunneling — their traffic will go directly, bypassing the VPN.")
            }

            ParagraphTextType {
                objectName: "pauseAdvice"
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                text: qsTr("If an app still refuses to work, the only remaining option is to pause the VPN while using it — some apps detect the VPN interface itself, which cannot be hidden on this platform.")
            }
        }
    }
}
