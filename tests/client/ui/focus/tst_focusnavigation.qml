import QtQuick
import QtTest

// Pages and drawers the keyboard walk goes over. The walk's main window is `root`; each
// case builds its page on `stage`.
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

    Component {
        id: stackedButtons
        Column {
            y: 20
            spacing: 10
            FocusButton { objectName: "top" }
            FocusButton { objectName: "middle" }
            FocusButton { objectName: "bottom" }
        }
    }

    Component {
        id: oneRow
        Row {
            y: 20
            spacing: 10
            FocusButton { objectName: "left" }
            FocusButton { objectName: "right" }
        }
    }

    // Reading order comes from where the items show, not from where they are declared.
    Component {
        id: declaredOutOfOrder
        Item {
            anchors.fill: parent
            FocusButton { objectName: "lowerRight"; x: 200; y: 300 }
            FocusButton { objectName: "upper"; x: 200; y: 20 }
            FocusButton { objectName: "lowerLeft"; x: 20; y: 300 }
        }
    }

    // Between "first" and "last" one control that the walk must pass over.
    Component {
        id: partlyBelowTheWindow
        Item {
            anchors.fill: parent
            FocusButton { objectName: "first"; y: 20 }
            FocusButton { objectName: "last"; y: 80 }
            FocusButton { objectName: "skipped"; y: 580 }
        }
    }
    Component {
        id: hiddenControl
        Column {
            FocusButton { objectName: "first" }
            FocusButton { objectName: "skipped"; visible: false }
            FocusButton { objectName: "last" }
        }
    }
    Component {
        id: disabledControl
        Column {
            FocusButton { objectName: "first" }
            FocusButton { objectName: "skipped"; enabled: false }
            FocusButton { objectName: "last" }
        }
    }
    Component {
        id: controlNotFocusable
        Column {
            FocusButton { objectName: "first" }
            FocusButton { objectName: "skipped"; isFocusable: false }
            FocusButton { objectName: "last" }
        }
    }
    // Controls that a Repeater makes have no object parent; the walk still finds them.
    Component {
        id: repeatedControls
        Column {
            FocusButton { objectName: "first" }
            Repeater {
                model: 1
                FocusButton { objectName: "last" }
            }
        }
    }

    Component {
        id: pageWithDrawers
        Item {
            property alias drawer: drawer
            property alias otherDrawer: otherDrawer
            anchors.fill: parent
            Column {
                FocusButton { objectName: "pageFirst" }
                FocusButton { objectName: "pageSecond" }
            }
            Item {
                id: drawer
                objectName: "drawerPanel"
                y: 300
                width: 400
                height: 300
                Column {
                    FocusButton { objectName: "drawerFirst" }
                    FocusButton { objectName: "drawerSecond" }
                }
            }
            Item {
                id: otherDrawer
                objectName: "otherPanel"
                visible: false
            }
        }
    }

    TestCase {
        name: "FocusNavigation"
        when: windowShown

        function init() {
            FocusTesting.useRoot(root)
            FocusController.resetRootObject()
            FocusController.setFocusOnDefaultItem()
            FocusTesting.takeLog()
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

        // The focused control after each move.
        function walk(moves) {
            const visits = []
            for (const move of moves) {
                move()
                visits.push(focused())
            }
            return visits
        }

        function times(count, move) {
            return Array(count).fill(move)
        }

        function test_defaultItemHoldsTheFocusAtFirst() {
            page(stackedButtons)
            compare(focused(), "defaultFocusItem")
        }

        function test_tabGoesDownAndWrapsUpGoesBack() {
            page(stackedButtons)
            compare(walk(times(4, FocusController.nextKeyTabItem)), ["top", "middle", "bottom", "top"])
            compare(walk(times(3, FocusController.nextKeyUpItem)), ["bottom", "middle", "top"])
            compare(walk(times(2, FocusController.nextKeyDownItem)), ["middle", "bottom"])
            compare(walk(times(2, FocusController.previousKeyTabItem)), ["middle", "top"])
        }

        function test_oneRowGoesLeftToRight() {
            page(oneRow)
            compare(walk(times(3, FocusController.nextKeyTabItem)), ["left", "right", "left"])
            compare(walk(times(2, FocusController.previousKeyTabItem)), ["right", "left"])
            compare(walk([FocusController.nextKeyRightItem, FocusController.nextKeyLeftItem]), ["right", "left"])
        }

        function test_readingOrderIsWhereTheControlsShow() {
            page(declaredOutOfOrder)
            compare(walk(times(3, FocusController.nextKeyTabItem)), ["upper", "lowerLeft", "lowerRight"])
            compare(walk(times(3, FocusController.previousKeyTabItem)), ["lowerLeft", "upper", "lowerRight"])
        }

        function test_skipped_data() {
            return [
                { tag: "a control reaching below the window", component: partlyBelowTheWindow },
                { tag: "a hidden control", component: hiddenControl },
                { tag: "a disabled control", component: disabledControl },
                { tag: "a control whose isFocusable is false", component: controlNotFocusable },
            ]
        }

        function test_skipped(data) {
            page(data.component)
            compare(walk(times(3, FocusController.nextKeyTabItem)), ["first", "last", "first"])
            compare(walk(times(2, FocusController.previousKeyTabItem)), ["last", "first"])
        }

        function test_repeatedControlsAreVisited() {
            page(repeatedControls)
            compare(walk(times(3, FocusController.nextKeyTabItem)), ["first", "last", "first"])
        }

        function test_drawerKeepsTheFocusUntilDropped() {
            const p = page(pageWithDrawers)
            FocusController.pushRootObject(p.drawer)
            compare(walk(times(3, FocusController.nextKeyTabItem)), ["drawerFirst", "drawerSecond", "drawerFirst"])
            compare(walk(times(2, FocusController.nextKeyUpItem)), ["drawerSecond", "drawerFirst"])

            p.drawer.visible = false
            FocusController.dropRootObject(p.drawer)
            compare(focused(), "defaultFocusItem")
            compare(walk(times(2, FocusController.nextKeyTabItem)), ["pageFirst", "pageSecond"])
            compare(FocusTesting.takeLog().indexOf("TRY TO DROP WRONG ROOT OBJECT"), -1)
        }

        function test_droppingTheWrongRootLogsAndKeepsTheStack() {
            const p = page(pageWithDrawers)
            FocusController.pushRootObject(p.drawer)
            FocusController.nextKeyTabItem()

            FocusController.dropRootObject(p.otherDrawer)
            const log = FocusTesting.takeLog()
            verify(/TRY TO DROP WRONG ROOT OBJECT: \S*\(0x[0-9a-f]+, name = "drawerPanel"\) SHOULD BE: \S*\(0x[0-9a-f]+, name = "otherPanel"\)/.test(log), log)
            compare(focused(), "drawerFirst")
            compare(walk(times(2, FocusController.nextKeyTabItem)), ["drawerSecond", "drawerFirst"])
        }

        function test_droppingWithNoRootPushedDoesNothing() {
            const p = page(pageWithDrawers)
            FocusController.nextKeyTabItem()
            FocusController.dropRootObject(p.drawer)
            compare(focused(), "pageFirst")
            compare(FocusTesting.takeLog().indexOf("TRY TO DROP WRONG ROOT OBJECT"), -1)
        }

        function test_resetRootReturnsTheWalkToTheWindow() {
            const p = page(pageWithDrawers)
            FocusController.pushRootObject(p.drawer)
            FocusController.resetRootObject()
            compare(walk(times(1, FocusController.nextKeyTabItem)), ["pageFirst"])
        }

        function test_pageWithoutControlsFallsBackToTheDefaultItem() {
            FocusController.nextKeyTabItem()
            compare(focused(), "defaultFocusItem")
            const log = FocusTesting.takeLog()
            verify(log.indexOf("Focus chain is empty!") >= 0, log)
            verify(log.indexOf("There are no items to navigate") >= 0, log)
        }
    }
}
