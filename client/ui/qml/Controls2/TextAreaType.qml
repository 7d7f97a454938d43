import QtQuick
import QtQuick.Controls

import Style 1.0

import "focuskeys.js" as FocusKeys

// A multi-line input with a placeholder and the edit menu.
Rectangle {
    id: root

    property alias textArea: textArea
    property alias textAreaText: textArea.text
    property string placeholderText
    property int areaHeight: 96

    property bool isFocusable: true

    implicitHeight: areaHeight
    radius: 16
    color: VelmorinStyle.color.onyxBlack
    border.color: textArea.activeFocus ? VelmorinStyle.color.paleGray : VelmorinStyle.color.slateGray
    border.width: 1

    Behavior on border.color {
        PropertyAnimation { duration: 200 }
    }

    function insertFromClipboard() {
        if (textArea.canPaste)
            textArea.paste()
    }

    onActiveFocusChanged: {
        if (activeFocus)
            textArea.forceActiveFocus()
    }

    Flickable {
        id: flickable

        anchors.fill: parent
        anchors.margins: 16
        clip: true
        contentHeight: textArea.implicitHeight
        boundsBehavior: Flickable.StopAtBounds

        TextArea.flickable: TextArea {
            id: textArea

            color: VelmorinStyle.color.paleGray
            placeholderText: root.placeholderText
            placeholderTextColor: VelmorinStyle.color.charcoalGray
            selectionColor: VelmorinStyle.color.richBrown
            selectedTextColor: VelmorinStyle.color.paleGray
            font.pixelSize: 16
            font.family: "IBM Plex Mono"
            wrapMode: Text.Wrap
            padding: 0
            background: Item {}

            Keys.onPressed: function (event) {
                // Tab leaves the area; arrows move inside the text.
                if ((event.key === Qt.Key_Tab || event.key === Qt.Key_Backtab) && FocusKeys.handle(event))
                    event.accepted = true
            }

            MouseArea {
                anchors.fill: parent
                acceptedButtons: Qt.RightButton
                onClicked: contextMenu.popup()
            }

            ContextMenuType {
                id: contextMenu
                textObj: textArea
            }
        }
    }
}
