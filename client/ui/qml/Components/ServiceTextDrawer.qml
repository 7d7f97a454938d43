import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"

// A text of the service pages (a link, a configuration, a key) with "Copy" and "Close".
// The text is shown as it is, never as markup.
DrawerType2 {
    id: root

    property string headerText
    property string bodyText

    expandedHeight: height * 0.8

    function show(header, body) {
        root.headerText = header
        root.bodyText = body
        root.openTriggered()
    }

    expandedStateContent: ColumnLayout {
        spacing: 16

        Header2TextType {
            objectName: "textDrawerHeader"
            Layout.fillWidth: true
            Layout.topMargin: 24
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: root.headerText
            textFormat: Text.PlainText
        }

        ScrollView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: root.expandedHeight - 240
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            clip: true

            TextArea {
                objectName: "textDrawerBody"
                text: root.bodyText
                textFormat: TextEdit.PlainText
                readOnly: true
                selectByMouse: true
                wrapMode: TextEdit.WrapAnywhere
                color: VelmorinStyle.color.paleGray
                font.pixelSize: 13
                font.family: "IBM Plex Mono"
                background: Item {}
            }
        }

        BasicButtonType {
            objectName: "textDrawerCopy"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: qsTr("Copy")
            clickedFunc: function () {
                GC.copyToClipBoard(root.bodyText)
                PageController.showNotificationMessage(qsTr("Copied"))
            }
        }

        BasicButtonType {
            objectName: "textDrawerClose"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.bottomMargin: 24
            defaultColor: VelmorinStyle.color.transparent
            borderWidth: 1
            borderColor: VelmorinStyle.color.paleGray
            text: qsTr("Close")
            clickedFunc: function () {
                root.closeTriggered()
            }
        }
    }
}
