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

    clip: true
    reuseItems: true
    boundsBehavior: Flickable.StopAtBounds

    ScrollBar.vertical: ScrollBarType {}
}
