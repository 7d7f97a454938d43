import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "TextTypes"
import "focuskeys.js" as FocusKeys

// A row that shows the current choice and opens a bottom drawer listing the choices.
// A rootButtonClickedFunction, when set, runs in place of the opening.
Item {
    id: root

    property string text
    property string descriptionText
    property string headerText
    property string drawerHeaderText: headerText
    property string textColor: VelmorinStyle.color.paleGray
    property string descriptionColor: VelmorinStyle.color.mutedGray
    property string rootButtonImage: "qrc:/images/controls/chevron-down.svg"
    property string borderColor: VelmorinStyle.color.slateGray

    property var rootButtonClickedFunction
    property Component listView

    // The item the drawer fills: by default the window's content, once the row is shown
    // in a window (until then the drawer waits on the row itself, never in a layout).
    property Item drawerParent: root.Window.window ? root.Window.window.contentItem : null
    property real drawerHeight: 0.9

    property alias drawer: menu
    readonly property bool isOpened: menu.isOpened

    property bool isFocusable: true

    implicitHeight: content.implicitHeight + 32

    function openTriggered() {
        if (typeof root.rootButtonClickedFunction === "function") {
            root.rootButtonClickedFunction()
            return
        }
        menu.openTriggered()
    }

    function closeTriggered() {
        menu.closeTriggered()
    }

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () { root.openTriggered() })
    }

    Rectangle {
        anchors.fill: parent
        radius: 16
        color: mouseArea.containsMouse ? VelmorinStyle.color.barelyTranslucentWhite : VelmorinStyle.color.transparent
        border.color: root.activeFocus ? VelmorinStyle.color.paleGray : root.borderColor
        border.width: 1

        Behavior on color {
            PropertyAnimation { duration: 200 }
        }
    }

    MouseArea {
        id: mouseArea

        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: root.openTriggered()
    }

    RowLayout {
        id: content

        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 2

            LabelTextType {
                Layout.fillWidth: true
                text: root.descriptionText
                visible: text !== ""
            }

            ParagraphTextType {
                Layout.fillWidth: true
                text: root.text
                color: root.textColor
                elide: Text.ElideRight
                maximumLineCount: 1
            }
        }

        TintedImage {
            source: root.rootButtonImage
            sourceSize: Qt.size(24, 24)
            tint: VelmorinStyle.color.paleGray
        }
    }

    DrawerType2 {
        id: menu

        parent: root.drawerParent !== null ? root.drawerParent : root
        anchors.fill: parent
        expandedHeight: parent ? parent.height * root.drawerHeight : 0

        expandedStateContent: ColumnLayout {
            spacing: 8

            BackButtonType {
                Layout.topMargin: 16
                Layout.leftMargin: 8
                backButtonFunction: function () {
                    menu.closeTriggered()
                }
            }

            Header2Type {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                headerText: root.drawerHeaderText
            }

            Loader {
                Layout.fillWidth: true
                Layout.fillHeight: true
                sourceComponent: root.listView
            }
        }
    }
}
