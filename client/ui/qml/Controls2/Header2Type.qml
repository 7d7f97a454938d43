import QtQuick
import QtQuick.Layouts

import Style 1.0

import "TextTypes"

// A smaller header for drawers and sections.
ColumnLayout {
    id: root

    property string headerText
    property string descriptionText

    spacing: 8

    Header2TextType {
        Layout.fillWidth: true
        text: root.headerText
        maximumLineCount: 2
        elide: Text.ElideRight
    }

    ParagraphTextType {
        Layout.fillWidth: true
        text: root.descriptionText
        color: VelmorinStyle.color.mutedGray
        visible: text !== ""
    }
}
