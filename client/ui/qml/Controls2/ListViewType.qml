import QtQuick
import QtQuick.Controls

// A list whose inside the keyboard walk enters; delegates are reused while scrolling.
ListView {
    id: root

    property bool isFocusable: true

    // The first item below the list's items with that object name, or null.
    function findChildWithObjectName(items, name) {
        for (var i = 0; i < items.length; ++i) {
            if (items[i].objectName === name)
                return items[i]
            var found = findChildWithObjectName(items[i].children, name)
            if (found)
                return found
        }
        return null
    }

    // Set once the user has moved the list.
    property bool movedByUser: false

    clip: true
    reuseItems: true
    boundsBehavior: Flickable.StopAtBounds

    onMovementStarted: movedByUser = true

    // A header grows after the list has placed it (its texts wrap once it has its width):
    // the list keeps its place by the first row, so a list that showed its beginning
    // would show it scrolled by the growth. Until it is moved it keeps showing it.
    Connections {
        target: root.headerItem
        ignoreUnknownSignals: true

        function onHeightChanged() {
            if (!root.movedByUser)
                root.positionViewAtBeginning()
        }
    }

    ScrollBar.vertical: ScrollBarType {}
}
