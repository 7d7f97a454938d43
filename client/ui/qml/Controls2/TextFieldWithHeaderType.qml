import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "TextTypes"
import "focuskeys.js" as FocusKeys

// A one-line (or multi-line) input with a header above and an error text below.
Item {
    id: root

    property string headerText
    property string headerTextDisabledColor: VelmorinStyle.color.charcoalGray
    property string headerTextColor: VelmorinStyle.color.mutedGray

    property alias errorText: errorField.text
    property bool checkEmptyText: false
    property bool rightButtonClickedOnEnter: false

    property string buttonText
    property string buttonImageSource
    property var clickedFunc

    property alias textField: textField
    property alias textFieldText: textField.text
    property string textFieldTextColor: VelmorinStyle.color.paleGray
    property string textFieldTextDisabledColor: VelmorinStyle.color.mutedGray
    property string textFieldPlaceholderText
    property bool textFieldEditable: true

    property string borderColor: VelmorinStyle.color.slateGray
    property string borderFocusedColor: VelmorinStyle.color.paleGray
    property string backgroundColor: VelmorinStyle.color.onyxBlack
    property string backgroundDisabledColor: VelmorinStyle.color.transparent
    property string bgColor: VelmorinStyle.color.slateGray

    property bool isFocusable: true

    readonly property string emptyFieldText: qsTr("The field can't be empty")

    implicitWidth: content.implicitWidth
    implicitHeight: content.implicitHeight

    // Pastes through the editor: an empty clipboard leaves the text as it is.
    function insertFromClipboard() {
        if (textField.canPaste)
            textField.paste()
    }

    onActiveFocusChanged: {
        if (activeFocus)
            textField.forceActiveFocus()
    }

    ColumnLayout {
        id: content

        anchors.fill: parent
        spacing: 0

        Rectangle {
            id: backgroundRect

            Layout.fillWidth: true
            Layout.preferredHeight: input.implicitHeight
            color: root.enabled ? root.backgroundColor : root.backgroundDisabledColor
            radius: 16
            border.color: textField.activeFocus ? root.borderFocusedColor
                                                : (root.errorText !== "" ? VelmorinStyle.color.vibrantRed : root.borderColor)
            border.width: 1

            Behavior on border.color {
                PropertyAnimation { duration: 200 }
            }

            RowLayout {
                id: input

                anchors.fill: parent

                ColumnLayout {
                    Layout.margins: 16
                    Layout.fillWidth: true
                    spacing: 0

                    LabelTextType {
                        text: root.headerText
                        color: root.enabled ? root.headerTextColor : root.headerTextDisabledColor
                        visible: text !== ""
                        Layout.fillWidth: true
                    }

                    TextField {
                        id: textField

                        objectName: "textField"

                        Layout.fillWidth: true
                        enabled: root.textFieldEditable
                        color: root.enabled ? root.textFieldTextColor : root.textFieldTextDisabledColor
                        placeholderText: root.textFieldPlaceholderText
                        placeholderTextColor: VelmorinStyle.color.charcoalGray
                        selectionColor: VelmorinStyle.color.richBrown
                        selectedTextColor: VelmorinStyle.color.paleGray
                        font.pixelSize: 16
                        font.weight: 400
                        font.family: "IBM Plex Mono"
                        height: 24
                        topPadding: 0
                        rightPadding: 0
                        leftPadding: 0
                        bottomPadding: 0
                        background: Rectangle {
                            color: VelmorinStyle.color.transparent
                        }

                        onTextChanged: {
                            root.errorText = ""
                            if (root.checkEmptyText && text === "")
                                root.errorText = root.emptyFieldText
                        }

                        Keys.onPressed: function (event) {
                            if (FocusKeys.isActivation(event)) {
                                if (root.rightButtonClickedOnEnter && typeof root.clickedFunc === "function") {
                                    root.clickedFunc()
                                    event.accepted = true
                                }
                            } else if (event.key !== Qt.Key_Left && event.key !== Qt.Key_Right
                                       && FocusKeys.handle(event)) {
                                // Left and Right move the cursor inside the text.
                                event.accepted = true
                            }
                        }

                        MouseArea {
                            anchors.fill: parent
                            acceptedButtons: Qt.RightButton
                            onClicked: contextMenu.popup()
                        }

                        ContextMenuType {
                            id: contextMenu
                            textObj: textField
                        }
                    }
                }

                BasicButtonType {
                    objectName: "rightButton"
                    visible: root.buttonText !== "" || root.buttonImageSource !== ""
                    Layout.rightMargin: 8
                    implicitHeight: 40
                    text: root.buttonText
                    leftImageSource: root.buttonImageSource
                    isFocusable: false
                    clickedFunc: root.clickedFunc
                }
            }
        }

        SmallTextType {
            id: errorField

            Layout.fillWidth: true
            Layout.topMargin: 4
            color: VelmorinStyle.color.vibrantRed
            visible: text !== ""
        }
    }
}
