import QtQuick

import Style 1.0

// A bottom drawer over its parent: a rounded panel that rests at collapsedHeight and
// rises to expandedHeight. While it is open the page under it does not scroll, it is the
// focus controller's root, and Escape (PageController.closeTopDrawer) closes the top one.
Item {
    id: root

    readonly property string drawerExpanded: "expanded"
    readonly property string drawerCollapsed: "collapsed"

    readonly property bool isDrawerType2: true
    readonly property bool isOpened: isExpanded || (isCollapsed && dragArea.drag.active)
    readonly property bool isExpanded: state === drawerExpanded
    readonly property bool isCollapsed: state === drawerCollapsed

    property Component collapsedStateContent
    property Component expandedStateContent
    readonly property alias collapsedContentItem: collapsedLoader.item
    readonly property alias expandedContentItem: expandedLoader.item

    property real collapsedHeight: 0
    property real expandedHeight: height * 0.9

    property string backgroundColor: VelmorinStyle.color.midnightBlack
    property string borderColor: VelmorinStyle.color.slateGray

    property int depthIndex: 0

    // The page's scrolling views that this drawer made still while it is open; a view
    // that another open drawer blocks already stays that drawer's to give back.
    property var blockedViews: []

    readonly property real navigationBarColor: 0xFF1C1D21

    signal openTriggered
    signal closeTriggered
    signal aboutToShow
    signal aboutToHide
    signal opened
    signal closed

    function open() {
        openTriggered()
    }

    function close() {
        closeTriggered()
    }

    // The first Flickable and the first ListView below the parent, leaving out other
    // drawers (their lists are theirs to block).
    function findParentViews() {
        var flickable = null
        var listView = null
        var pending = root.parent ? [root.parent] : []
        while (pending.length > 0 && (flickable === null || listView === null)) {
            var item = pending.shift()
            var children = item.children
            for (var i = 0; i < children.length; ++i) {
                var child = children[i]
                if (child === root || child.isDrawerType2 === true)
                    continue
                if (child instanceof ListView) {
                    if (listView === null)
                        listView = child
                } else if (child instanceof Flickable) {
                    if (flickable === null)
                        flickable = child
                }
                pending.push(child)
            }
        }
        return [flickable, listView].filter(function (view) { return view !== null })
    }

    function setParentViewsInteractive(interactive) {
        if (!interactive) {
            blockedViews = findParentViews().filter(function (view) { return view.interactive })
        }
        for (var i = 0; i < blockedViews.length; ++i)
            blockedViews[i].interactive = interactive
        if (interactive)
            blockedViews = []
    }

    function updateNavigationBar(opening) {
        var initial = PageController.getInitialPageNavigationBarColor()
        if (initial !== navigationBarColor)
            PageController.updateNavigationBarColor(opening ? navigationBarColor : initial)
    }

    anchors.fill: parent
    state: drawerCollapsed
    visible: true

    onOpenTriggered: {
        if (isExpanded)
            return
        aboutToShow()
        setParentViewsInteractive(false)
        updateNavigationBar(true)
        opened()
    }

    onOpened: {
        state = drawerExpanded
        depthIndex = PageController.incrementDrawerDepth()
        FocusController.pushRootObject(root)
    }

    onCloseTriggered: {
        if (isCollapsed)
            return
        aboutToHide()
        setParentViewsInteractive(true)
        updateNavigationBar(false)
        closed()
    }

    onClosed: {
        state = drawerCollapsed
        depthIndex = 0
        PageController.decrementDrawerDepth()
        FocusController.dropRootObject(root)
    }

    Connections {
        target: PageController

        function onCloseTopDrawer() {
            if (root.depthIndex !== PageController.getDrawerDepth() || root.isCollapsed)
                return
            root.aboutToHide()
            // Closed by Escape the page must scroll again, as when closed any other way.
            root.setParentViewsInteractive(true)
            root.updateNavigationBar(false)
            root.state = root.drawerCollapsed
            root.depthIndex = 0
            root.closed()
        }
    }

    Connections {
        target: Qt.application

        function onStateChanged() {
            if (Qt.application.state === Qt.ApplicationActive)
                return
            if (dragArea.drag.active) {
                // Taking the mouse area's grab away ends the drag where it is.
                dragArea.enabled = false
                dragArea.enabled = true
                panel.y = root.isExpanded ? root.height - root.expandedHeight : root.height - root.collapsedHeight
            }
            root.closeTriggered()
        }
    }

    Rectangle {
        id: background

        anchors.fill: parent
        color: root.isExpanded ? Qt.rgba(0, 0, 0, 0.8) : "transparent"

        Behavior on color {
            PropertyAnimation { duration: 200 }
        }
    }

    MouseArea {
        id: outsideArea

        anchors.fill: parent
        enabled: root.isExpanded
        onClicked: root.closeTriggered()
    }

    Rectangle {
        id: panel

        objectName: "drawerPanel"
        width: root.width
        height: root.expandedHeight
        y: root.height - root.collapsedHeight
        radius: 16
        color: root.backgroundColor
        border.color: root.borderColor
        border.width: 1

        // The rounding shows at the top only.
        Rectangle {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.leftMargin: parent.border.width
            anchors.rightMargin: parent.border.width
            height: parent.radius
            color: parent.color
        }

        MouseArea {
            id: dragArea

            objectName: "drawerDragArea"
            anchors.fill: parent
            drag.target: panel
            drag.axis: Drag.YAxis
            drag.minimumY: root.height - root.expandedHeight
            drag.maximumY: root.height - root.collapsedHeight
            drag.filterChildren: true

            onReleased: {
                var atTop = panel.y <= drag.minimumY
                var atBottom = panel.y >= drag.maximumY
                if (root.isCollapsed && !atBottom)
                    root.openTriggered()
                else if (root.isExpanded && !atTop)
                    root.closeTriggered()
            }

            onClicked: {
                if (root.isCollapsed)
                    root.openTriggered()
            }
        }

        Loader {
            id: collapsedLoader

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.top: parent.top
            asynchronous: true
            visible: root.isCollapsed
            sourceComponent: root.collapsedStateContent
        }

        Loader {
            id: expandedLoader

            anchors.fill: parent
            asynchronous: true
            visible: root.isExpanded
            sourceComponent: root.expandedStateContent
        }
    }

    states: [
        State {
            name: root.drawerCollapsed
            PropertyChanges {
                target: panel
                y: root.height - root.collapsedHeight
            }
        },
        State {
            name: root.drawerExpanded
            PropertyChanges {
                target: panel
                y: root.height - root.expandedHeight
            }
        }
    ]

    transitions: Transition {
        NumberAnimation {
            target: panel
            property: "y"
            duration: 200
            easing.type: Easing.InOutQuad
        }
    }
}
