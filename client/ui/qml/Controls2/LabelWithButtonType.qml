import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "TextTypes"
import "focuskeys.js" as FocusKeys

// A list row: title, description, optional left image, optional eye button (the
// description shows as asterisks until it is pressed) and optional right image.
Item {
    id: root

    property string text
    property string descriptionText
    property string leftImageSource
    property string rightImageSource
    property bool descriptionOnTop: false
    property bool hideDescription: true
    property bool showEyeButton: false
    property string textColor: VelmorinStyle.color.paleGray
    property string descriptionColor: VelmorinStyle.color.mutedGray
    property string rightImageColor: VelmorinStyle.color.paleGray
    // The left icon takes the title's colour (a warning row's red included).
    property string leftImageColor: textColor

    property var clickedFunction

    // A row with buttons of its own lets the walk stop at the buttons instead.
    property bool isFocusable: !(eyeButton.visible || rightImage.visible)

    implicitWidth: content.implicitWidth
    implicitHeight: content.implicitHeight + 32

    readonly property string shownDescription: showEyeButton && hideDescription
                                               ? descriptionText.replace(/./g, "*") : descriptionText

    function activate() {
        if (typeof root.clickedFunction === "function")
            root.clickedFunction()
    }

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () { root.activate() })
    }

    Rectangle {
        anchors.fill: parent
        radius: 12
        color: mouseArea.containsMouse ? VelmorinStyle.color.barelyTranslucentWhite : VelmorinStyle.color.transparent
        border.color: root.activeFocus ? VelmorinStyle.color.paleGray : VelmorinStyle.color.transparent
        border.width: 1

        Behavior on color {
            PropertyAnimation { duration: 200 }
        }
    }

    MouseArea {
        id: mouseArea

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: typeof root.clickedFunction === "function" ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: root.activate()
    }

    RowLayout {
        id: content

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 16

        TintedImage {
            objectName: "leftImage"
            source: root.leftImageSource
            visible: root.leftImageSource !== ""
            sourceSize: Qt.size(24, 24)
            tint: root.leftImageColor
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 4

            LabelTextType {
                Layout.fillWidth: true
                text: root.shownDescription
                visible: root.descriptionOnTop && text !== ""
            }

            // Room for a long title in any language; only an extreme one is cut.
            ListItemTitleType {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: root.text
                color: root.textColor
                elide: Text.ElideRight
                maximumLineCount: 4
            }

            SmallTextType {
                Layout.fillWidth: true
                text: root.shownDescription
                color: root.descriptionColor
                visible: !root.descriptionOnTop && text !== ""
            }
        }

        ImageButtonType {
            id: eyeButton

            objectName: "eyeButton"

            visible: root.showEyeButton
            image: root.hideDescription ? "qrc:/images/controls/eye.svg" : "qrc:/images/controls/eye-off.svg"
            onClicked: root.hideDescription = !root.hideDescription
        }

        ImageButtonType {
            id: rightImage

            visible: root.rightImageSource !== ""
            image: root.rightImageSource
            imageColor: root.rightImageColor
            onClicked: root.activate()
        }
    }
}
