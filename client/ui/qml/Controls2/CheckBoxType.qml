import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "TextTypes"
import "focuskeys.js" as FocusKeys

// A check box row with a title and a description.
CheckBox {
    id: root

    property string descriptionText
    property string textColor: VelmorinStyle.color.paleGray
    property string descriptionTextColor: VelmorinStyle.color.mutedGray
    property string checkedBorderColor: VelmorinStyle.color.goldenApricot
    property string defaultBorderColor: VelmorinStyle.color.paleGray
    property string borderFocusedColor: VelmorinStyle.color.paleGray
    property string imageSource: "qrc:/images/controls/check.svg"

    property bool isFocusable: true

    hoverEnabled: true
    leftPadding: 0

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () {
            if (!event.isAutoRepeat) {
                root.toggle()
                root.toggled()
            }
        })
    }

    indicator: Rectangle {
        implicitWidth: 24
        implicitHeight: 24
        x: root.leftPadding
        anchors.verticalCenter: parent.verticalCenter
        radius: 4
        color: root.checked ? root.checkedBorderColor : VelmorinStyle.color.transparent
        border.color: root.activeFocus ? root.borderFocusedColor
                                       : (root.checked ? root.checkedBorderColor : root.defaultBorderColor)
        border.width: 1

        Behavior on color {
            PropertyAnimation { duration: 200 }
        }

        TintedImage {
            anchors.centerIn: parent
            source: root.imageSource
            sourceSize: Qt.size(16, 16)
            visible: root.checked
            tint: VelmorinStyle.color.paleGray
        }
    }

    contentItem: ColumnLayout {
        spacing: 4

        ListItemTitleType {
            Layout.fillWidth: true
            leftPadding: root.indicator.width + 16
            text: root.text
            color: root.textColor
        }

        SmallTextType {
            Layout.fillWidth: true
            leftPadding: root.indicator.width + 16
            text: root.descriptionText
            color: root.descriptionTextColor
            visible: text !== ""
        }
    }
}
