import QtQuick

import Style 1.0

import "../Config"

// The mascot flies up once when servers were loaded. Purely decorative: it takes neither
// input nor focus, and a burst of reports gives one flight.
Item {
    id: root

    // The last reported count; kept, not shown.
    property int count: 0
    readonly property bool flying: flight.running

    readonly property int flightDurationMs: 1870
    // Reports this soon after a landing belong to the burst that caused the flight.
    readonly property int landingGuardMs: 900

    readonly property int startBottom: Math.round(height * 0.54)
    readonly property int riseDistance: Math.round(Math.max(130, Math.min(200, height * 0.18)))
    readonly property int topLimit: 8

    property real lift: 0
    property real sway: 0

    signal landed

    function show(count) {
        if (flight.running || landingGuard.running)
            return
        root.count = count
        flight.restart()
    }

    anchors.fill: parent
    z: 150
    enabled: false
    activeFocusOnTab: false

    Item {
        id: flyer

        objectName: "serversAddedFlyer"
        width: content.width
        height: content.height
        x: (root.width - width) / 2 + root.sway
        y: Math.max(root.topLimit, root.startBottom - height - root.lift)
        opacity: 0
        scale: 0.9
        visible: opacity > 0

        Column {
            id: content

            spacing: 0

            Image {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 88
                height: 88
                rotation: -6
                source: "qrc:/images/pterodactyl.png"
                sourceSize: Qt.size(176, 176)
                fillMode: Image.PreserveAspectFit
            }

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: 2
                height: 12
                color: VelmorinStyle.color.onyxBlack
            }

            Rectangle {
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.max(120, Math.min(root.width - 32, label.implicitWidth + 32))
                height: label.implicitHeight + 16
                radius: 8
                color: VelmorinStyle.color.onyxBlack

                Text {
                    id: label

                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    anchors.topMargin: 8
                    anchors.bottomMargin: 8
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    wrapMode: Text.WordWrap
                    color: VelmorinStyle.color.paleGray
                    font.family: "IBM Plex Mono"
                    font.pixelSize: 20
                    font.weight: 500
                    lineHeightMode: Text.FixedHeight
                    lineHeight: 24 + GC.lineHeightAppend
                    text: qsTr("Servers loaded ^_^")
                }
            }
        }
    }

    ParallelAnimation {
        id: flight

        onStarted: {
            root.lift = 0
            root.sway = 0
        }
        onFinished: {
            flyer.opacity = 0
            landingGuard.restart()
            root.landed()
        }

        SequentialAnimation {
            NumberAnimation { target: flyer; property: "opacity"; from: 0; to: 1; duration: 200; easing.type: Easing.OutQuad }
            PauseAnimation { duration: 1350 }
            NumberAnimation { target: flyer; property: "opacity"; to: 0; duration: 320; easing.type: Easing.InQuad }
        }
        NumberAnimation {
            target: root
            property: "lift"
            from: 0
            to: root.riseDistance
            duration: root.flightDurationMs
            easing.type: Easing.OutCubic
        }
        NumberAnimation {
            target: flyer
            property: "scale"
            from: 0.9
            to: 1.05
            duration: root.flightDurationMs
            easing.type: Easing.OutQuad
        }
        SequentialAnimation {
            NumberAnimation { target: root; property: "sway"; from: 0; to: 9; duration: 480; easing.type: Easing.InOutSine }
            NumberAnimation { target: root; property: "sway"; to: -8; duration: 520; easing.type: Easing.InOutSine }
            NumberAnimation { target: root; property: "sway"; to: 5; duration: 470; easing.type: Easing.InOutSine }
            NumberAnimation { target: root; property: "sway"; to: 0; duration: 400; easing.type: Easing.InOutSine }
        }
    }

    Timer {
        id: landingGuard

        interval: root.landingGuardMs
    }
}
