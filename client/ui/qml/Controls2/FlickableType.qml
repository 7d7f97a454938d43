import QtQuick
import QtQuick.Controls
import QtQuick.Window

// The scrolling body of a page. Whatever in it takes the keyboard focus is scrolled into
// view, so the focus walk reaches the items below the fold (and back above it).
Flickable {
    id: root

    // Room kept above or below an item scrolled into view.
    readonly property int visibleMargin: 40
    // What one Up or Down scrolls where no item is to be walked to.
    readonly property int keyScrollStep: visibleMargin

    function ensureVisible(item) {
        if (!item)
            return
        var top = item.mapToItem(root.contentItem, 0, 0).y
        var bottom = top + item.height
        if (top - visibleMargin < contentY) {
            contentY = Math.max(0, top - visibleMargin)
        } else if (bottom + visibleMargin > contentY + height) {
            contentY = Math.min(Math.max(0, contentHeight - height), bottom + visibleMargin - height)
        }
    }

    function scrollBy(delta) {
        contentY = Math.max(0, Math.min(Math.max(0, contentHeight - height), contentY + delta))
    }

    // The focus controller's Up and Down where the next item does not show yet.
    function scrollStep(forward) {
        scrollBy(forward ? keyScrollStep : -keyScrollStep)
    }

    function holds(item) {
        for (var parentItem = item; parentItem; parentItem = parentItem.parent) {
            if (parentItem === root.contentItem)
                return true
        }
        return false
    }

    anchors.fill: parent
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    contentWidth: width

    Keys.onUpPressed: scrollStep(false)
    Keys.onDownPressed: scrollStep(true)

    Connections {
        target: root.Window.window

        function onActiveFocusItemChanged() {
            var item = root.Window.activeFocusItem
            if (item && item !== root && root.visible && root.holds(item))
                root.ensureVisible(item)
        }
    }

    ScrollBar.vertical: ScrollBarType {}
}
