import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "TextTypes"

// A banner at the bottom of the window: rich text (links open in the browser) and an
// optional close button. Modal only while the close button shows.
Popup {
    id: root

    property string text
    property bool closeButtonVisible: true

    leftMargin: 25
    rightMargin: 25
    bottomMargin: 70
    width: parent ? parent.width - leftMargin - rightMargin : 0
    x: leftMargin
    y: parent ? parent.height - height - bottomMargin : 0

    modal: closeButtonVisible
    closePolicy: Popup.CloseOnEscape

    Overlay.modal: Rectangle {
        color: VelmorinStyle.color.translucentMidnightBlack
    }

    onOpened: focusTimer.start()
    // A banner closed before its focus turn must not become the root afterwards.
    onClosed: {
        focusTimer.stop()
        FocusController.dropRootObject(root)
    }

    // Gives the banner time to appear before the walk is turned onto it.
    Timer {
        id: focusTimer

        interval: 200
        onTriggered: {
            FocusController.pushRootObject(root)
            if (root.closeButtonVisible)
                closeButton.forceActiveFocus()
        }
    }

    background: Rectangle {
        color: VelmorinStyle.color.onyxBlack
        radius: 8
        border.color: VelmorinStyle.color.slateGray
        border.width: 1
    }

    contentItem: RowLayout {
        spacing: 16

        CaptionTextType {
            Layout.fillWidth: true
            Layout.leftMargin: 8
            text: root.text
            color: VelmorinStyle.color.paleGray
            textFormat: Text.RichText
            onLinkActivated: function (link) {
                Qt.openUrlExternally(LanguageModel.getCurrentDocsUrl(link))
            }
        }

        BasicButtonType {
            id: closeButton

            objectName: "closeButton"
            visible: root.closeButtonVisible
            implicitHeight: 32
            defaultColor: VelmorinStyle.color.transparent
            hoveredColor: VelmorinStyle.color.translucentWhite
            pressedColor: VelmorinStyle.color.sheerWhite
            text: qsTr("Close")
            clickedFunc: function () {
                root.close()
            }
        }
    }
}
