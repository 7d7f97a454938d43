import QtQuick
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"
import "../Controls2/focuskeys.js" as FocusKeys

// The default server's promotional line: its header (rich text, bold), its description
// and a chevron; activating it opens the server's link in the browser.
Item {
    id: root

    property string headerText
    property string descriptionText
    property string endpoint

    property bool isFocusable: true

    signal activated

    implicitHeight: content.implicitHeight + 24
    activeFocusOnTab: true

    // The link comes from the service: only web addresses are handed to the browser.
    readonly property bool isWebLink: /^https?:\/\/[^\s]+$/i.test(endpoint)

    function activate() {
        root.activated()
        if (root.isWebLink)
            Qt.openUrlExternally(root.endpoint)
    }

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () { root.activate() })
    }

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: mouseArea.containsMouse ? VelmorinStyle.color.translucentWhite : VelmorinStyle.color.barelyTranslucentWhite
        border.width: 1
        border.color: root.activeFocus ? VelmorinStyle.color.paleGray : VelmorinStyle.color.sheerWhite

        Behavior on color {
            PropertyAnimation { duration: 200 }
        }
    }

    RowLayout {
        id: content

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 12
        spacing: 8

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            SmallTextType {
                objectName: "adHeaderText"
                Layout.fillWidth: true
                text: "<b>" + root.headerText + "</b>"
                textFormat: Text.RichText
                visible: root.headerText !== ""
            }

            LabelTextType {
                objectName: "adDescriptionText"
                Layout.fillWidth: true
                text: root.descriptionText
                visible: text !== ""
            }
        }

        TintedImage {
            source: "qrc:/images/controls/chevron-right.svg"
            sourceSize: Qt.size(20, 20)
            tint: VelmorinStyle.color.mutedGray
        }
    }

    MouseArea {
        id: mouseArea

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.activate()
    }
}
