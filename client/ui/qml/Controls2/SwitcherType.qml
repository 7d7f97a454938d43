import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "TextTypes"
import "focuskeys.js" as FocusKeys

// A switch row: title, optional description and the 52 x 32 indicator.
Switch {
    id: root

    property alias descriptionText: description.text
    property string textColor: VelmorinStyle.color.paleGray
    property string descriptionTextColor: VelmorinStyle.color.mutedGray
    property string descriptionTextDisabledColor: VelmorinStyle.color.charcoalGray
    property bool showIndicator: true

    property string checkedIndicatorColor: VelmorinStyle.color.richBrown
    property string defaultIndicatorColor: VelmorinStyle.color.transparent
    property string checkedDisabledIndicatorColor: VelmorinStyle.color.mutedBrown
    property string borderFocusedColor: VelmorinStyle.color.paleGray

    property string checkedInnerCircleColor: VelmorinStyle.color.paleGray
    property string defaultInnerCircleColor: VelmorinStyle.color.paleGray
    property string checkedDisabledInnerCircleColor: VelmorinStyle.color.charcoalGray
    property string defaultDisabledInnerCircleColor: VelmorinStyle.color.slateGray

    property string hoveredIndicatorBackgroundColor: VelmorinStyle.color.translucentWhite
    property string defaultIndicatorBackgroundColor: VelmorinStyle.color.transparent

    property bool isFocusable: true

    hoverEnabled: enabled
    leftPadding: 0
    rightPadding: showIndicator ? indicator.width + 8 : 0
    topPadding: 8
    bottomPadding: 8

    // Space is handled here as well, so that a held key, whose presses repeat, toggles
    // only once, and the control's own Space handling never toggles a second time.
    Keys.onPressed: function (event) {
        if (FocusKeys.isActivation(event) || event.key === Qt.Key_Space) {
            if (!event.isAutoRepeat) {
                root.toggle()
                root.toggled()
            }
            event.accepted = true
        } else if (FocusKeys.handle(event)) {
            event.accepted = true
        }
    }
    Keys.onReleased: function (event) {
        if (event.key === Qt.Key_Space)
            event.accepted = true
    }

    indicator: Rectangle {
        id: indicator

        implicitWidth: 52
        implicitHeight: 32
        x: root.width - width
        anchors.verticalCenter: parent.verticalCenter
        visible: root.showIndicator

        radius: 16
        color: root.checked ? (root.enabled ? root.checkedIndicatorColor : root.checkedDisabledIndicatorColor)
                            : root.defaultIndicatorColor
        border.color: root.activeFocus ? root.borderFocusedColor
                                       : (root.checked ? root.checkedIndicatorColor : VelmorinStyle.color.charcoalGray)
        border.width: 1

        Behavior on color {
            PropertyAnimation { duration: 200 }
        }

        Rectangle {
            id: innerCircle

            anchors.verticalCenter: parent.verticalCenter
            x: root.checked ? parent.width - width - 4 : 8
            width: root.checked ? 24 : 16
            height: width
            radius: width / 2
            color: root.checked ? (root.enabled ? root.checkedInnerCircleColor : root.checkedDisabledInnerCircleColor)
                                : (root.enabled ? root.defaultInnerCircleColor : root.defaultDisabledInnerCircleColor)

            Behavior on x {
                PropertyAnimation { duration: 200 }
            }
            Behavior on color {
                PropertyAnimation { duration: 200 }
            }
        }
    }

    contentItem: ColumnLayout {
        id: content

        spacing: 4

        ListItemTitleType {
            Layout.fillWidth: true
            text: root.text
            color: root.enabled ? root.textColor : root.descriptionTextDisabledColor
        }

        ParagraphTextType {
            id: description

            Layout.fillWidth: true
            color: root.enabled ? root.descriptionTextColor : root.descriptionTextDisabledColor
            textFormat: text.indexOf("<") >= 0 ? Text.RichText : Text.PlainText
            visible: text !== ""
        }
    }
}
