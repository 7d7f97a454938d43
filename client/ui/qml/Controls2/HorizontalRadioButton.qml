import QtQuick
import QtQuick.Controls

import Style 1.0

import "TextTypes"
import "focuskeys.js" as FocusKeys

// A tab-like radio button: the text over a bar that lights when it is chosen.
RadioButton {
    id: root

    property string hoveredColor: VelmorinStyle.color.translucentWhite
    property string defaultColor: VelmorinStyle.color.transparent
    property string checkedColor: VelmorinStyle.color.goldenApricot
    property string textColor: VelmorinStyle.color.paleGray

    property bool isFocusable: true

    hoverEnabled: true
    implicitHeight: 48

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () {
            root.checked = true
            root.clicked()
        })
    }

    // The frame shows the choice.
    indicator: null

    background: Rectangle {
        radius: 12
        color: root.hovered ? root.hoveredColor : root.defaultColor
        border.color: root.activeFocus ? VelmorinStyle.color.paleGray : VelmorinStyle.color.transparent
        border.width: 1

        Rectangle {
            anchors.bottom: parent.bottom
            anchors.left: parent.left
            anchors.right: parent.right
            height: 2
            color: root.checked ? root.checkedColor : VelmorinStyle.color.slateGray

            Behavior on color {
                PropertyAnimation { duration: 200 }
            }
        }
    }

    contentItem: ButtonTextType {
        text: root.text
        color: root.textColor
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
    }
}
