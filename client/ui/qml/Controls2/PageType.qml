import QtQuick
import QtQuick.Controls

// The base of every page: once it shows, the focus walk starts over on it.
Item {
    id: root

    property StackView stackView: StackView.view
    property bool enableTimer: true

    onVisibleChanged: {
        if (visible && enableTimer)
            focusTimer.restart()
    }

    Component.onCompleted: {
        if (visible && enableTimer)
            focusTimer.restart()
    }

    // Gives the page's items time to take their places before the walk looks at them.
    Timer {
        id: focusTimer

        objectName: "pageFocusTimer"
        interval: 200
        onTriggered: {
            FocusController.resetRootObject()
            FocusController.setFocusOnDefaultItem()
        }
    }
}
