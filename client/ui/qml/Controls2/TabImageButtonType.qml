import QtQuick
import QtQuick.Controls

import Style 1.0

import "focuskeys.js" as FocusKeys

// An image tab of the tab bar; the selected one is drawn in the main text colour.
TabButton {
    id: root

    property string image
    property bool isSelected: false
    property string selectedColor: VelmorinStyle.color.paleGray
    property string defaultColor: VelmorinStyle.color.charcoalGray
    property var clickedFunc

    property bool isFocusable: true

    hoverEnabled: true
    implicitHeight: 48

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () { root.clicked() })
    }

    background: Rectangle {
        radius: 10
        color: VelmorinStyle.color.transparent
        border.color: root.activeFocus ? VelmorinStyle.color.paleGray : VelmorinStyle.color.transparent
        border.width: 1
    }

    contentItem: TintedImage {
        source: root.image
        sourceSize: Qt.size(24, 24)
        fillMode: Image.Pad
        tint: root.isSelected ? root.selectedColor : root.defaultColor
    }

    onClicked: FocusKeys.call(root.clickedFunc)
}
