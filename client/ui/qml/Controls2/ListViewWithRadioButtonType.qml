import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "TextTypes"
import "focuskeys.js" as FocusKeys

// A single-choice list: the chosen row carries a check image. The model's rows name
// their text by the role textRole ("name" unless told otherwise).
ListViewType {
    id: root

    property int selectedIndex: 0
    property string textRole: "name"
    property string imageSource: "qrc:/images/controls/check.svg"
    property var clickedFunction

    // Chooses the row the keyboard is on, as a click on it would.
    function triggerCurrentItem() {
        if (currentItem)
            currentItem.choose()
    }

    implicitHeight: contentHeight
    currentIndex: selectedIndex

    delegate: Item {
        id: row

        required property int index
        required property var model

        width: root.width
        implicitHeight: 56

        property bool isFocusable: true

        function choose() {
            root.currentIndex = row.index
            root.selectedIndex = row.index
            if (typeof root.clickedFunction === "function")
                root.clickedFunction()
        }

        Keys.onPressed: function (event) {
            FocusKeys.press(event, function () { row.choose() })
        }

        Rectangle {
            anchors.fill: parent
            radius: 12
            color: mouseArea.containsMouse ? VelmorinStyle.color.barelyTranslucentWhite : VelmorinStyle.color.transparent
            border.color: row.activeFocus ? VelmorinStyle.color.paleGray : VelmorinStyle.color.transparent
            border.width: 1
        }

        MouseArea {
            id: mouseArea

            anchors.fill: parent
            hoverEnabled: true
            onClicked: row.choose()
        }

        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16

            ParagraphTextType {
                Layout.fillWidth: true
                text: row.model[root.textRole] !== undefined ? row.model[root.textRole] : ""
                elide: Text.ElideRight
                maximumLineCount: 1
            }

            TintedImage {
                source: root.imageSource
                visible: row.index === root.selectedIndex
                sourceSize: Qt.size(24, 24)
                tint: VelmorinStyle.color.goldenApricot
            }
        }
    }
}
