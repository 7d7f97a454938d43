import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "TextTypes"
import "focuskeys.js" as FocusKeys

// The filled button of the pages.
Button {
    id: root

    property string hoveredColor: VelmorinStyle.color.burntOrange
    property string defaultColor: VelmorinStyle.color.goldenApricot
    property string disabledColor: VelmorinStyle.color.charcoalGray
    property string pressedColor: VelmorinStyle.color.mutedBrown

    property string textColor: VelmorinStyle.color.paleGray
    property string borderColor: VelmorinStyle.color.transparent
    property string borderFocusedColor: VelmorinStyle.color.paleGray
    property int borderWidth: 0
    property int borderFocusedWidth: 1

    property string leftImageSource
    property string rightImageSource
    property string leftImageColor: textColor
    property bool changeLeftImageSize: true

    property bool squareLeftSide: false

    property var clickedFunc

    property bool isFocusable: true

    implicitHeight: 56
    hoverEnabled: true

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () { root.clicked() })
    }

    background: Rectangle {
        id: backgroundRect

        anchors.fill: parent
        radius: 16
        color: !root.enabled ? root.disabledColor
                             : root.pressed ? root.pressedColor
                                            : root.hovered ? root.hoveredColor : root.defaultColor
        border.color: root.activeFocus ? root.borderFocusedColor : root.borderColor
        border.width: root.activeFocus ? root.borderFocusedWidth : root.borderWidth

        Behavior on color {
            PropertyAnimation { duration: 200 }
        }

        // Squares the left corners for a button that joins another on its left.
        Rectangle {
            visible: root.squareLeftSide
            z: -1
            width: parent.radius
            height: parent.height
            color: parent.color
        }
    }

    contentItem: Item {
        implicitWidth: content.implicitWidth
        implicitHeight: content.implicitHeight

        RowLayout {
            id: content

            anchors.centerIn: parent

            TintedImage {
                id: leftImage
                Layout.preferredHeight: root.changeLeftImageSize ? 20 : implicitHeight
                Layout.preferredWidth: root.changeLeftImageSize ? 20 : implicitWidth
                source: root.leftImageSource
                visible: root.leftImageSource !== ""
                tint: root.leftImageColor
            }

            ButtonTextType {
                color: root.textColor
                text: root.text
                visible: root.text !== ""
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
            }

            TintedImage {
                Layout.preferredHeight: 20
                Layout.preferredWidth: 20
                source: root.rightImageSource
                visible: root.rightImageSource !== ""
                tint: root.textColor
            }
        }
    }

    onClicked: FocusKeys.call(root.clickedFunc)
}
