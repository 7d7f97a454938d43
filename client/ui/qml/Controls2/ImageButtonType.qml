import QtQuick
import QtQuick.Controls

import Style 1.0

import "focuskeys.js" as FocusKeys

// An icon button; the icon is tinted with imageColor.
Button {
    id: root

    property string hoverText
    property string defaultColor: VelmorinStyle.color.transparent
    property string hoveredColor: VelmorinStyle.color.slateGray
    property string pressedColor: VelmorinStyle.color.charcoalGray
    property string disableColor: VelmorinStyle.color.transparent
    property string imageColor: VelmorinStyle.color.paleGray
    property string disableImageColor: VelmorinStyle.color.charcoalGray
    property string borderFocusedColor: VelmorinStyle.color.paleGray
    property int borderFocusedWidth: 1
    property alias backgroundRadius: background.radius
    property int imageSize: 24

    property var clickedFunc

    property bool isFocusable: true

    implicitWidth: 40
    implicitHeight: 40
    hoverEnabled: true

    property string image

    ToolTip.text: hoverText
    ToolTip.visible: hoverText !== "" && hovered

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () { root.clicked() })
    }

    background: Rectangle {
        id: background

        anchors.fill: parent
        radius: 12
        color: !root.enabled ? root.disableColor
                             : root.pressed ? root.pressedColor
                                            : root.hovered ? root.hoveredColor : root.defaultColor
        border.color: root.activeFocus ? root.borderFocusedColor : VelmorinStyle.color.transparent
        border.width: root.activeFocus ? root.borderFocusedWidth : 0

        Behavior on color {
            PropertyAnimation { duration: 200 }
        }
    }

    contentItem: TintedImage {
        source: root.image
        sourceSize.width: root.imageSize
        sourceSize.height: root.imageSize
        fillMode: Image.Pad
        horizontalAlignment: Image.AlignHCenter
        verticalAlignment: Image.AlignVCenter
        tint: root.enabled ? root.imageColor : root.disableImageColor
    }

    onClicked: FocusKeys.call(root.clickedFunc)
}
