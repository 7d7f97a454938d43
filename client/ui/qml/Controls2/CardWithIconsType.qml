import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "TextTypes"
import "focuskeys.js" as FocusKeys

// A clickable card with images on the left and on the right.
Button {
    id: root

    property string headerText
    property string bodyText
    property string footerText
    property string leftImageSource
    property string rightImageSource: "qrc:/images/controls/chevron-right.svg"

    property string hoveredColor: VelmorinStyle.color.translucentWhite
    property string defaultColor: VelmorinStyle.color.onyxBlack

    property var clickedFunc

    property bool isFocusable: true

    hoverEnabled: true
    implicitHeight: content.implicitHeight + 32

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () { root.clicked() })
    }

    background: Rectangle {
        radius: 16
        color: root.hovered ? root.hoveredColor : root.defaultColor
        border.color: root.activeFocus ? VelmorinStyle.color.paleGray : VelmorinStyle.color.slateGray
        border.width: 1

        Behavior on color {
            PropertyAnimation { duration: 200 }
        }
    }

    contentItem: RowLayout {
        id: content

        spacing: 16

        TintedImage {
            objectName: "leftImage"
            tint: VelmorinStyle.color.paleGray
            source: root.leftImageSource
            visible: root.leftImageSource !== ""
            sourceSize: Qt.size(24, 24)
            Layout.alignment: Qt.AlignTop
            Layout.leftMargin: 16
            Layout.topMargin: 16
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            spacing: 4

            ListItemTitleType {
                Layout.fillWidth: true
                text: root.headerText
                visible: text !== ""
            }

            SmallTextType {
                Layout.fillWidth: true
                text: root.bodyText
                color: VelmorinStyle.color.mutedGray
                visible: text !== ""
            }

            LabelTextType {
                Layout.fillWidth: true
                text: root.footerText
                visible: text !== ""
            }
        }

        TintedImage {
            source: root.rightImageSource
            visible: root.rightImageSource !== ""
            sourceSize: Qt.size(24, 24)
            Layout.rightMargin: 16
            tint: VelmorinStyle.color.paleGray
        }
    }

    onClicked: FocusKeys.call(root.clickedFunc)
}
