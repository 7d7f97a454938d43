import QtQuick
import QtQuick.Controls

// The scrolling body of a page.
Flickable {
    id: root

    // Room kept above or below an item scrolled into view.
    readonly property int visibleMargin: 40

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

    anchors.fill: parent
    clip: true
    boundsBehavior: Flickable.StopAtBounds
    contentWidth: width

    Keys.onUpPressed: scrollBy(-visibleMargin)
    Keys.onDownPressed: scrollBy(visibleMargin)

    ScrollBar.vertical: ScrollBarType {}
}
