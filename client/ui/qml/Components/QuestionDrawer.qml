import QtQuick
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"

// The window's one question: a header, a paragraph, a filled "yes" and an outlined "no"
// button (hidden without a text). The drawer is as high as its content, above the
// system's bottom inset.
DrawerType2 {
    id: root

    property string headerText
    property string descriptionText
    property string yesButtonText
    property string noButtonText

    property var yesButtonFunction
    property var noButtonFunction

    expandedHeight: expandedContentItem
                    ? expandedContentItem.implicitHeight + 32 + SettingsController.safeAreaBottomMargin
                    : height * 0.5

    expandedStateContent: ColumnLayout {
        spacing: 8

        Header2TextType {
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: root.headerText
        }

        ParagraphTextType {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: root.descriptionText
            color: VelmorinStyle.color.mutedGray
            visible: text !== ""
        }

        BasicButtonType {
            objectName: "yesButton"
            Layout.fillWidth: true
            Layout.topMargin: 16
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            text: root.yesButtonText
            clickedFunc: root.yesButtonFunction
        }

        BasicButtonType {
            objectName: "noButton"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            visible: root.noButtonText !== ""
            defaultColor: VelmorinStyle.color.transparent
            hoveredColor: VelmorinStyle.color.translucentWhite
            pressedColor: VelmorinStyle.color.sheerWhite
            borderColor: VelmorinStyle.color.paleGray
            borderWidth: 1
            text: root.noButtonText
            clickedFunc: root.noButtonFunction
        }
    }
}
