import QtQuick
import QtQuick.Layouts

import Style 1.0

import "TextTypes"

// A page header: the header text (two lines at most) and a description under it.
ColumnLayout {
    id: root

    property string headerText
    property string descriptionText
    property alias headerRow: headerRow

    spacing: 16

    RowLayout {
        id: headerRow

        Layout.fillWidth: true

        Header1TextType {
            Layout.fillWidth: true
            text: root.headerText
            maximumLineCount: 2
            elide: Text.ElideRight
        }
    }

    ParagraphTextType {
        Layout.fillWidth: true
        text: root.descriptionText
        color: VelmorinStyle.color.mutedGray
        visible: text !== ""
    }
}
