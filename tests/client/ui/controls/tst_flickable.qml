import QtQuick
import QtTest

import "qrc:/ui/qml/Controls2"

// A page body scrolls an item into view with 40 px to spare, and no further than its ends.
Item {
    id: root

    width: 380
    height: 680

    FlickableType {
        id: body

        contentHeight: 3000

        Rectangle { id: nearTop; y: 100; width: 10; height: 50 }
        Rectangle { id: middle; y: 1000; width: 10; height: 50 }
        Rectangle { id: atEnd; y: 2950; width: 10; height: 50 }
    }

    TestCase {
        name: "Flickable"
        when: windowShown

        function test_ensureVisible_data() {
            return [
                { tag: "below the view: its bottom 40 px above the view's", from: 0, item: "middle", expected: 410 },
                { tag: "above the view: its top 40 px below the view's", from: 500, item: "nearTop", expected: 60 },
                { tag: "already in view: no scrolling", from: 500, item: "middle", expected: 500 },
                { tag: "at the end: no further than the content", from: 0, item: "atEnd", expected: 2320 },
            ]
        }

        function test_ensureVisible(data) {
            var items = { nearTop: nearTop, middle: middle, atEnd: atEnd }
            body.contentY = data.from
            body.ensureVisible(items[data.item])
            compare(body.contentY, data.expected)
        }

        function test_arrowKeysScroll() {
            body.contentY = 0
            body.forceActiveFocus()
            keyClick(Qt.Key_Down)
            compare(body.contentY, 40)
            keyClick(Qt.Key_Up)
            keyClick(Qt.Key_Up)
            compare(body.contentY, 0, "no scrolling above the top")
        }
    }
}
