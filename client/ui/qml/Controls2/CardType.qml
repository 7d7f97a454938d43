import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "TextTypes"
import "focuskeys.js" as FocusKeys

// A selectable card with header, body and footer texts.
RadioButton {
    id: root

    property string headerText
    property string bodyText
    property string footerText

    property string hoveredColor: VelmorinStyle.color.translucentWhite
    property string defaultColor: VelmorinStyle.color.onyxBlack
    property string checkedBorderColor: VelmorinStyle.color.goldenApricot
    property string defaultBorderColor: VelmorinStyle.color.slateGray

    property bool isFocusable: true

    hoverEnabled: true
    padding: 16
    implicitHeight: content.implicitHeight + 32

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () {
            root.checked = true
            root.clicked()
        })
    }

    // The whole card is the indicator: its frame shows the choice.
    indicator: null

    background: Rectangle {
        radius: 16
        color: root.hovered ? root.hoveredColor : root.defaultColor
        border.color: root.activeFocus ? VelmorinStyle.color.paleGray
                                       : (root.checked ? root.checkedBorderColor : root.defaultBorderColor)
        border.width: 1

        Behavior on color {
            PropertyAnimation { duration: 200 }
        }
        Behavior on border.color {
            PropertyAnimation { duration: 200 }
        }
    }

    contentItem: ColumnLayout {
        id: content

        spacing: 8

        Header2TextType {
            Layout.fillWidth: true
            text: root.headerText
            visible: text !== ""
        }

        ParagraphTextType {
            Layout.fillWidth: true
            text: root.bodyText
            visible: text !== ""
        }

        LabelTextType {
            Layout.fillWidth: true
            text: root.footerText
            visible: text !== ""
        }
    }
}
