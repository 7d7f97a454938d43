import QtQuick
import QtTest

import "qrc:/ui/qml/Controls2"

// The bottom drawer over a scrolling page: what it blocks, the order of its steps, and
// how it closes.
Item {
    id: root

    width: 380
    height: 680

    property var steps: []

    FlickableType {
        id: page

        contentHeight: 3000

        Column {
            width: page.width

            Repeater {
                model: 30
                Rectangle {
                    width: page.width
                    height: 100
                    color: index % 2 ? "#202020" : "#404040"
                }
            }
        }
    }

    ListViewType {
        id: list

        anchors.bottom: parent.bottom
        width: parent.width
        height: 100
        model: 50
        delegate: Text { text: index; height: 20 }
    }

    DrawerType2 {
        id: drawer

        collapsedHeight: 60
        expandedHeight: 400

        expandedStateContent: Item {
            objectName: "expandedContent"
        }

        onAboutToShow: root.steps.push("aboutToShow:" + page.interactive)
        onOpened: root.steps.push("opened:" + page.interactive + "," + list.interactive)
        onAboutToHide: root.steps.push("aboutToHide:" + page.interactive)
        onClosed: root.steps.push("closed:" + page.interactive + "," + list.interactive)
    }

    DrawerType2 {
        id: upperDrawer

        expandedHeight: 300
    }

    TestCase {
        name: "Drawer"
        when: windowShown

        function init() {
            ControlsTesting.useRoot(root)
            root.steps = []
            page.contentY = 0
        }

        function cleanup() {
            upperDrawer.closeTriggered()
            drawer.closeTriggered()
            tryCompare(panel(), "y", root.height - drawer.collapsedHeight)
            ControlsTesting.resetDrawerDepth()
        }

        function panel() {
            return findChild(drawer, "drawerPanel")
        }

        function test_openAndCloseSteps() {
            drawer.openTriggered()
            compare(root.steps, ["aboutToShow:true", "opened:false,false"])
            compare(drawer.state, "expanded")
            compare(drawer.depthIndex, 1)
            compare(PageController.getDrawerDepth(), 1)
            tryCompare(panel(), "y", root.height - drawer.expandedHeight)

            root.steps = []
            drawer.openTriggered()
            compare(root.steps, [], "an open drawer ignores another opening")
            compare(PageController.getDrawerDepth(), 1)

            root.steps = []
            drawer.closeTriggered()
            compare(root.steps, ["aboutToHide:false", "closed:true,true"])
            compare(drawer.state, "collapsed")
            compare(drawer.depthIndex, 0)
            compare(PageController.getDrawerDepth(), 0)
            tryCompare(panel(), "y", root.height - drawer.collapsedHeight)

            root.steps = []
            drawer.closeTriggered()
            compare(root.steps, [], "a collapsed drawer ignores another closing")
            compare(PageController.getDrawerDepth(), 0)
        }

        function test_openDrawerBlocksThePage() {
            mouseDrag(page, 190, 400, 0, -300)
            tryVerify(function () { return page.contentY > 0 }, 2000, "the page scrolls before")
            page.contentY = 0

            drawer.openTriggered()
            tryCompare(panel(), "y", root.height - drawer.expandedHeight)
            // Above the panel, the page is under the drawer's shade.
            mouseDrag(root, 190, 250, 0, -200)
            compare(page.contentY, 0)
            page.flick(0, -2000)
            compare(page.contentY, 0, "a blocked page does not even flick by itself")

            drawer.closeTriggered()
            tryCompare(panel(), "y", root.height - drawer.collapsedHeight)
            mouseDrag(page, 190, 400, 0, -300)
            tryVerify(function () { return page.contentY > 0 }, 2000, "the page scrolls again once closed")
        }

        function test_clickOutsideCloses() {
            drawer.openTriggered()
            tryCompare(panel(), "y", root.height - drawer.expandedHeight)
            mouseClick(root, 190, 100)
            compare(drawer.state, "collapsed")
            compare(PageController.getDrawerDepth(), 0)
        }

        function test_clickOnCollapsedPanelOpens() {
            mouseClick(root, 190, root.height - drawer.collapsedHeight / 2)
            compare(drawer.state, "expanded")
        }

        function test_dragBetweenEnds_data() {
            return [
                { tag: "a collapsed panel pulled part way up opens", open: false, dy: -120, expected: "expanded" },
                { tag: "an open panel pulled part way down closes", open: true, dy: 120, expected: "collapsed" },
            ]
        }

        function test_dragBetweenEnds(data) {
            if (data.open) {
                drawer.openTriggered()
                tryCompare(panel(), "y", root.height - drawer.expandedHeight)
            }
            var startY = panel().y + 20
            mousePress(root, 190, startY)
            for (var step = 1; step <= 6; ++step)
                mouseMove(root, 190, startY + data.dy * step / 6)
            mouseRelease(root, 190, startY + data.dy)
            compare(drawer.state, data.expected)
            tryCompare(panel(), "y", data.expected === "expanded" ? root.height - drawer.expandedHeight
                                                                  : root.height - drawer.collapsedHeight)
        }

        // Leaving the application mid-drag lets go of the panel and closes the drawer.
        function test_inactiveApplicationClosesTheDrawer() {
            drawer.openTriggered()
            tryCompare(panel(), "y", root.height - drawer.expandedHeight)
            var startY = panel().y + 20
            mousePress(root, 190, startY)
            for (var step = 1; step <= 4; ++step)
                mouseMove(root, 190, startY + 15 * step)
            verify(findChild(drawer, "drawerDragArea").drag.active, "the panel is being dragged")

            ControlsTesting.setApplicationActive(false)
            ControlsTesting.setApplicationActive(true)
            verify(!findChild(drawer, "drawerDragArea").drag.active)
            compare(drawer.state, "collapsed")
            compare(PageController.getDrawerDepth(), 0)
            mouseRelease(root, 190, startY + 60)
            compare(drawer.state, "collapsed", "the released mouse does not reopen it")
            tryCompare(panel(), "y", root.height - drawer.collapsedHeight)
        }

        function test_escapeClosesTheTopDrawerOnly() {
            drawer.openTriggered()
            upperDrawer.openTriggered()
            compare(upperDrawer.depthIndex, 2)

            ControlsTesting.pressEscape()
            compare(upperDrawer.state, "collapsed")
            compare(drawer.state, "expanded")
            compare(PageController.getDrawerDepth(), 1)
            compare(page.interactive, false, "the page stays blocked while the lower drawer is open")

            root.steps = []
            ControlsTesting.pressEscape()
            compare(root.steps, ["aboutToHide:false", "closed:true,true"],
                    "closed by Escape the page scrolls again")
            compare(drawer.state, "collapsed")
            compare(PageController.getDrawerDepth(), 0)
        }

        function test_contentLoadsAsynchronously() {
            drawer.openTriggered()
            tryVerify(function () { return findChild(drawer, "expandedContent") !== null }, 2000)
        }
    }
}
