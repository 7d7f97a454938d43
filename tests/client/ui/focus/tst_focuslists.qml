import QtQuick
import QtTest

// The walk through the inside of list views: header, each delegate, footer, and out again.
Item {
    id: root
    width: 400
    height: 600

    Item {
        objectName: "defaultFocusItem"
    }

    Item {
        id: stage
        anchors.fill: parent
    }

    component Row50: Item {
        width: 300
        height: 50
    }

    // A header, three delegates and no footer between two page controls.
    Component {
        id: listWithHeader
        Item {
            property alias list: list
            property alias headerButton: list.headerButton
            anchors.fill: parent
            FocusButton { objectName: "above"; y: 10 }
            ListView {
                id: list
                property bool isFocusable: true
                property Item headerButton: headerItem ? headerItem.button : null
                y: 60
                width: 300
                height: 400
                model: 3
                header: Row50 {
                    property alias button: headerButton
                    FocusButton { id: headerButton; objectName: "header" }
                }
                delegate: Row50 {
                    FocusButton { objectName: "delegate" + index }
                }
            }
            FocusButton { objectName: "below"; y: 500 }
        }
    }

    // Delegates with two controls each, one delegate without any, and a footer.
    Component {
        id: listWithFooter
        Item {
            anchors.fill: parent
            ListView {
                property bool isFocusable: true
                width: 300
                height: 400
                model: 3
                delegate: Row50 {
                    FocusButton { objectName: "delegate" + index + "a"; visible: index !== 1 }
                    FocusButton { objectName: "delegate" + index + "b"; x: 150; visible: index !== 1 }
                }
                footer: Row50 {
                    FocusButton { objectName: "footer" }
                }
            }
            FocusButton { objectName: "below"; y: 500 }
        }
    }

    // A list reaching below the window is still walked into.
    Component {
        id: listBelowTheWindow
        Item {
            anchors.fill: parent
            FocusButton { objectName: "above"; y: 10 }
            ListView {
                property bool isFocusable: true
                y: 560
                width: 300
                height: 400
                model: 1
                delegate: Row50 {
                    FocusButton { objectName: "delegate" + index }
                }
            }
        }
    }

    TestCase {
        name: "FocusLists"
        when: windowShown

        function init() {
            FocusTesting.useRoot(root)
            FocusController.resetRootObject()
            FocusController.setFocusOnDefaultItem()
        }

        function page(component) {
            const item = createTemporaryObject(component, stage)
            verify(item)
            return item
        }

        function focused() {
            const item = root.Window.activeFocusItem
            return item ? item.objectName : ""
        }

        function walk(count, move) {
            const visits = []
            for (let i = 0; i < count; ++i) {
                move()
                visits.push(focused())
            }
            return visits
        }

        function test_headerAndDelegatesThenOut() {
            page(listWithHeader)
            compare(walk(7, FocusController.nextKeyTabItem),
                    ["above", "header", "delegate0", "delegate1", "delegate2", "below", "above"])
        }

        function test_backwardsFromTheEndThenOut() {
            page(listWithHeader)
            compare(walk(7, FocusController.previousKeyTabItem),
                    ["below", "delegate2", "delegate1", "delegate0", "header", "above", "below"])
        }

        function test_turningInsideTheList() {
            page(listWithHeader)
            compare(walk(3, FocusController.nextKeyTabItem), ["above", "header", "delegate0"])
            compare(walk(3, FocusController.previousKeyTabItem), ["header", "above", "below"])
        }

        function test_walkStartsInTheHeaderWhenAsked() {
            const p = page(listWithHeader)
            FocusController.focusListViewHeaderItem(p.list, p.headerButton)
            compare(focused(), "header")
            compare(walk(2, FocusController.nextKeyTabItem), ["delegate0", "delegate1"])
        }

        function test_delegatesWithSeveralControlsAndAFooter() {
            page(listWithFooter)
            compare(walk(7, FocusController.nextKeyTabItem),
                    ["delegate0a", "delegate0b", "delegate2a", "delegate2b", "footer", "below", "delegate0a"])
            compare(walk(5, FocusController.previousKeyTabItem),
                    ["below", "footer", "delegate2b", "delegate2a", "delegate0b"])
        }

        function test_listReachingBelowTheWindowIsEntered() {
            page(listBelowTheWindow)
            compare(walk(3, FocusController.nextKeyTabItem), ["above", "delegate0", "above"])
        }
    }
}
