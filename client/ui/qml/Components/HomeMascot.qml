import QtQuick

// The home page's mascot, purely decorative: it flies into the connect button when a
// connection comes up, and makes a loop around it on request. Takes neither input nor focus.
Item {
    id: root

    readonly property int size: 96
    readonly property int arrivalMs: 1300
    readonly property int sideTripMs: 1600
    // How far a side trip swings out and up from the button's centre.
    readonly property int tripReach: 120
    readonly property int tripRise: 70

    readonly property bool isFlying: arrival.running || sideTrip.running

    property real startX: 0
    property real startY: 0
    property real endX: 0
    property real endY: 0
    property int tripSide: 1

    signal arrived
    signal tripStarted
    signal tripEnded

    // Centres, in the parent's coordinates.
    function startArrival(fromX, fromY, to) {
        sideTrip.stop()
        startX = fromX - size / 2
        startY = fromY - size / 2
        endX = to.x - size / 2
        endY = to.y - size / 2
        arrival.restart()
    }

    function startSideTrip(centre, side) {
        arrival.stop()
        startX = centre.x - size / 2
        startY = centre.y - size / 2
        tripSide = side
        tripStarted()
        sideTrip.restart()
    }

    function stop() {
        var wasOnTrip = sideTrip.running
        arrival.stop()
        sideTrip.stop()
        bird.visible = false
        if (wasOnTrip)
            tripEnded()
    }

    anchors.fill: parent
    enabled: false
    activeFocusOnTab: false
    z: 50

    Image {
        id: bird

        objectName: "flyingMascot"
        width: root.size
        height: root.size
        visible: false
        opacity: 0
        source: "qrc:/images/pterodactyl.png"
        sourceSize: Qt.size(192, 192)
        fillMode: Image.PreserveAspectFit
    }

    ParallelAnimation {
        id: arrival

        onStarted: {
            bird.x = root.startX
            bird.y = root.startY
            bird.scale = 1.3
            bird.rotation = -8
            bird.opacity = 0
            bird.visible = true
        }
        onFinished: {
            bird.visible = false
            root.arrived()
        }

        NumberAnimation { target: bird; property: "x"; from: root.startX; to: root.endX; duration: root.arrivalMs; easing.type: Easing.InOutQuad }
        NumberAnimation { target: bird; property: "y"; from: root.startY; to: root.endY; duration: root.arrivalMs; easing.type: Easing.InOutQuad }
        NumberAnimation { target: bird; property: "scale"; from: 1.3; to: 1.0; duration: root.arrivalMs }

        SequentialAnimation {
            NumberAnimation { target: bird; property: "opacity"; from: 0; to: 1; duration: 200 }
            PauseAnimation { duration: 900 }
            NumberAnimation { target: bird; property: "opacity"; to: 0.22; duration: 200 }
        }

        SequentialAnimation {
            NumberAnimation { target: bird; property: "rotation"; from: -8; to: 10; duration: 350 }
            NumberAnimation { target: bird; property: "rotation"; to: -6; duration: 350 }
            NumberAnimation { target: bird; property: "rotation"; to: 0; duration: 300 }
        }
    }

    // Out to one side and up, then back down onto the button.
    ParallelAnimation {
        id: sideTrip

        onStarted: {
            bird.x = root.startX
            bird.y = root.startY
            bird.scale = 1.0
            bird.rotation = 0
            bird.opacity = 0.22
            bird.visible = true
        }
        onFinished: {
            bird.visible = false
            root.tripEnded()
        }

        SequentialAnimation {
            NumberAnimation { target: bird; property: "x"; to: root.startX + root.tripSide * root.tripReach; duration: root.sideTripMs / 2; easing.type: Easing.OutSine }
            NumberAnimation { target: bird; property: "x"; to: root.startX; duration: root.sideTripMs / 2; easing.type: Easing.InSine }
        }

        SequentialAnimation {
            NumberAnimation { target: bird; property: "y"; to: root.startY - root.tripRise; duration: root.sideTripMs / 2; easing.type: Easing.InOutSine }
            NumberAnimation { target: bird; property: "y"; to: root.startY; duration: root.sideTripMs / 2; easing.type: Easing.InOutSine }
        }

        SequentialAnimation {
            NumberAnimation { target: bird; property: "opacity"; to: 1; duration: 200 }
            PauseAnimation { duration: 1200 }
            NumberAnimation { target: bird; property: "opacity"; to: 0.22; duration: 200 }
        }

        SequentialAnimation {
            NumberAnimation { target: bird; property: "rotation"; to: 18; duration: 550 }
            NumberAnimation { target: bird; property: "rotation"; to: -10; duration: 550 }
            NumberAnimation { target: bird; property: "rotation"; to: 0; duration: 500 }
        }
    }
}
