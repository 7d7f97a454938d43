import QtQuick
import QtQuick.Layouts

import Style 1.0

import "TextTypes"

// An image with a text on the left and one on the right.
RowLayout {
    id: root

    property string imageSource
    property string leftText
    property string rightText
    property bool isRightTextUndefined: rightText === ""

    spacing: 8

    TintedImage {
        tint: VelmorinStyle.color.paleGray
        source: root.imageSource
        visible: root.imageSource !== ""
        sourceSize: Qt.size(24, 24)
    }

    ParagraphTextType {
        Layout.fillWidth: true
        text: root.leftText
    }

    ParagraphTextType {
        text: root.isRightTextUndefined ? "-" : root.rightText
        color: VelmorinStyle.color.mutedGray
        horizontalAlignment: Text.AlignRight
    }
}
