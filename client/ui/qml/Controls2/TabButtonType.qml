import QtQuick
import QtQuick.Controls

import Style 1.0

import "TextTypes"
import "focuskeys.js" as FocusKeys

// A text tab; the selected one is underlined in the accent colour.
TabButton {
    id: root

    property string hoveredColor: VelmorinStyle.color.translucentWhite
    property string defaultColor: VelmorinStyle.color.transparent
    property string selectedColor: VelmorinStyle.color.goldenApricot
    property string textColor: VelmorinStyle.color.paleGray
    property bool isSelected: false

    property bool isFocusable: true

    hoverEnabled: true
    implicitHeight: 48

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () { root.clicked() })
    }

    background: Rectangle {
        color: root.hovered ? root.hoveredColor : root.defaultColor
        border.color: root.activeFocus ? VelmorinStyle.color.paleGray : VelmorinStyle.color.transparent
        border.width: 1

        Rectangle {
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: 1
            color: root.isSelected ? root.selectedColor : VelmorinStyle.color.slateGray

            Behavior on color {
                PropertyAnimation { duration: 200 }
            }
        }
    }

    contentItem: ButtonTextType {
        text: root.text
        color: root.isSelected ? root.textColor : VelmorinStyle.color.mutedGray
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
