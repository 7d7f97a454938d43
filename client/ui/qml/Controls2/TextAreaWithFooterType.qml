import QtQuick
import QtQuick.Layouts

import Style 1.0

import "TextTypes"

// A multi-line input with a header and two image buttons under it.
ColumnLayout {
    id: root

    property string headerText
    property alias textArea: area.textArea
    property alias textAreaText: area.textAreaText
    property alias placeholderText: area.placeholderText

    property string firstButtonImage
    property string secondButtonImage
    property var firstButtonClickedFunc
    property var secondButtonClickedFunc

    spacing: 8

    LabelTextType {
        Layout.fillWidth: true
        text: root.headerText
        visible: text !== ""
    }

    TextAreaType {
        id: area

        Layout.fillWidth: true
    }

    RowLayout {
        Layout.fillWidth: true

        ImageButtonType {
            visible: root.firstButtonImage !== ""
            image: root.firstButtonImage
            clickedFunc: root.firstButtonClickedFunc
        }

        ImageButtonType {
            visible: root.secondButtonImage !== ""
            image: root.secondButtonImage
            clickedFunc: root.secondButtonClickedFunc
        }

        Item {
            Layout.fillWidth: true
        }
    }
}
