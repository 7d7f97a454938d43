import QtQuick
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"
import "../Controls2/focuskeys.js" as FocusKeys

// A row of the service pages: a title with its value under it. Values mostly come from the
// service, so they show as plain text; only the client's own texts may ask for rich text.
Item {
    id: root

    property string text
    property string valueText
    property bool valueIsRichText: false
    property string valueColor: VelmorinStyle.color.mutedGray
    property string textColor: VelmorinStyle.color.paleGray
    property string leftImageSource
    property var clickedFunction

    property bool isFocusable: typeof clickedFunction === "function"

    implicitHeight: content.implicitHeight + 24
    Layout.fillWidth: true

    function activate() {
        if (typeof root.clickedFunction === "function")
            root.clickedFunction()
    }

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () { root.activate() })
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: mouseArea.containsMouse && root.isFocusable ? VelmorinStyle.color.barelyTranslucentWhite
                                                          : VelmorinStyle.color.transparent
        border.color: root.activeFocus ? VelmorinStyle.color.paleGray : VelmorinStyle.color.transparent
        border.width: 1
    }

    MouseArea {
        id: mouseArea

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: root.isFocusable ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.activate()
    }

    // Plain positioning: wrapped texts inside layouts keep re-measuring each other.
    TintedImage {
        id: leftImage

        tint: VelmorinStyle.color.paleGray
        anchors.left: parent.left
        anchors.leftMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        source: root.leftImageSource
        visible: root.leftImageSource !== ""
        sourceSize: Qt.size(24, 24)
    }

    Column {
        id: content

        anchors.left: leftImage.visible ? leftImage.right : parent.left
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 4

        ListItemTitleType {
            objectName: "rowTitle"
            width: content.width
            text: root.text
            color: root.textColor
            textFormat: Text.PlainText
            visible: text !== ""
        }

        SmallTextType {
            objectName: "rowValue"
            width: content.width
            text: root.valueText
            color: root.valueColor
            textFormat: root.valueIsRichText ? Text.RichText : Text.PlainText
            wrapMode: Text.WrapAtWordBoundaryOrAnywhere
            visible: text !== ""
        }
    }
}
