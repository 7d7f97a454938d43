import QtQuick
import QtQuick.Layouts

import Style 1.0

import "../Controls2"

// The add row under a page's list (sites, addresses, subnets): a field and its button;
// Enter presses the button. The page adds the text (addRequested); a trimmed empty text
// is not offered, and the field empties once the page says the text was taken.
Item {
    id: root

    property string placeholderText
    property string buttonImage: "qrc:/images/controls/plus.svg"
    property alias text: field.textFieldText

    signal addRequested(string text)

    implicitHeight: field.implicitHeight

    function submit() {
        var text = field.textFieldText.trim()
        if (text === "")
            return
        root.addRequested(text)
    }

    function clear() {
        field.textFieldText = ""
    }

    TextFieldWithHeaderType {
        id: field

        objectName: "addField"
        anchors.left: parent.left
        anchors.right: parent.right
        textFieldPlaceholderText: root.placeholderText
        buttonImageSource: root.buttonImage
        rightButtonClickedOnEnter: true
        clickedFunc: function () {
            root.submit()
        }
    }
}
