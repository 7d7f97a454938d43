import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "TextTypes"
import "focuskeys.js" as FocusKeys

// A radio row with a description, an optional leading image and an inner-circle image.
RadioButton {
    id: root

    property string descriptionText
    property string imageSource
    property bool showImage: imageSource !== ""
    property string innerCircleImage: "qrc:/images/controls/radio-inner.svg"

    property string hoveredColor: VelmorinStyle.color.translucentWhite
    property string defaultColor: VelmorinStyle.color.transparent
    property string checkedColor: VelmorinStyle.color.goldenApricot
    property string borderColor: VelmorinStyle.color.mutedGray
    property string textColor: VelmorinStyle.color.paleGray

    property bool isFocusable: true

    hoverEnabled: true
    implicitHeight: Math.max(56, content.implicitHeight + 16)

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () {
            root.checked = true
            root.clicked()
        })
    }

    indicator: Rectangle {
        id: indicator

        x: 16
        anchors.verticalCenter: parent.verticalCenter
        implicitWidth: 24
        implicitHeight: 24
        radius: 12
        color: VelmorinStyle.color.transparent
        border.color: root.activeFocus ? VelmorinStyle.color.paleGray
                                       : (root.checked ? root.checkedColor : root.borderColor)
        border.width: 1

        TintedImage {
            anchors.centerIn: parent
            source: root.showImage ? root.imageSource : root.innerCircleImage
            visible: root.checked || root.showImage
            sourceSize: Qt.size(root.showImage ? 24 : 12, root.showImage ? 24 : 12)
            tint: root.checkedColor
            tinted: !root.showImage
        }
    }

    background: Rectangle {
        radius: 12
        color: root.hovered ? root.hoveredColor : root.defaultColor

        Behavior on color {
            PropertyAnimation { duration: 200 }
        }
    }

    contentItem: ColumnLayout {
        id: content

        spacing: 2

        ListItemTitleType {
            Layout.fillWidth: true
            leftPadding: indicator.x + indicator.width + 8
            text: root.text
            color: root.textColor
        }

        SmallTextType {
            Layout.fillWidth: true
            leftPadding: indicator.x + indicator.width + 8
            text: root.descriptionText
            color: VelmorinStyle.color.mutedGray
            visible: text !== ""
        }
    }
}
