import QtQuick
import QtQuick.Controls
import QtQuick.Shapes

import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/focuskeys.js" as FocusKeys

// The home page's connect button: the state text inside a ring whose colour tells the
// state, a half arc turning while a connection is being made or the server switched, and
// the mascot perched on it once it has flown in.
Item {
    id: root

    readonly property color connectedTextColor: "#00AEEF"
    readonly property int ringRadius: 93
    readonly property int ringStroke: 3
    readonly property int focusRingRadius: 94
    readonly property int spinPeriodMs: 1000

    readonly property bool isConnected: ConnectionController.isConnected
    readonly property bool isInProgress: ConnectionController.isConnectionInProgress
    readonly property bool isSpinning: isInProgress || ConnectionController.isSwitching
    readonly property color ringColor: isInProgress ? VelmorinStyle.color.darkCharcoal
                                                    : (isConnected ? VelmorinStyle.color.goldenApricot
                                                                   : VelmorinStyle.color.slateGray)
    readonly property string stateText: ConnectionController.connectionStateText

    property bool birdPerched: false
    // While the mascot is out on a side trip its perch is empty.
    property bool birdHidden: false
    property bool isFocusable: true

    // A right click asks for the mascot.
    signal mascotRequested

    implicitWidth: 190
    implicitHeight: 190
    activeFocusOnTab: true

    function activate() {
        ServersModel.setProcessedServerIndex(ServersModel.defaultIndex)
        ConnectionController.connectButtonClicked()
    }

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () { root.activate() })
    }

    // The stroke's middle lies on ringRadius.
    Rectangle {
        id: ring

        objectName: "connectRing"
        anchors.centerIn: parent
        width: 2 * root.ringRadius + root.ringStroke
        height: width
        radius: width / 2
        color: "transparent"
        border.width: root.ringStroke
        border.color: root.ringColor
    }

    Rectangle {
        objectName: "connectFocusRing"
        anchors.centerIn: parent
        width: 2 * root.focusRingRadius + 1
        height: width
        radius: width / 2
        color: "transparent"
        border.width: 1
        border.color: VelmorinStyle.color.paleGray
        visible: root.activeFocus
    }

    Shape {
        id: spinner

        objectName: "connectSpinner"
        anchors.fill: parent
        visible: root.isSpinning
        layer.enabled: true
        layer.samples: 4

        ShapePath {
            fillColor: "transparent"
            strokeColor: VelmorinStyle.color.richBrown
            strokeWidth: root.ringStroke
            capStyle: ShapePath.RoundCap

            PathAngleArc {
                centerX: root.width / 2
                centerY: root.height / 2
                radiusX: root.ringRadius
                radiusY: root.ringRadius
                startAngle: 245
                sweepAngle: -180
            }
        }

        // The item's own rotation, so that it also turns in a grabbed window.
        RotationAnimation on rotation {
            running: spinner.visible
            from: 0
            to: 360
            duration: root.spinPeriodMs
            loops: Animation.Infinite
        }
    }

    Image {
        id: perchedBird

        objectName: "perchedMascot"
        anchors.centerIn: parent
        width: 96
        height: 96
        source: "qrc:/images/pterodactyl.png"
        sourceSize: Qt.size(192, 192)
        fillMode: Image.PreserveAspectFit
        opacity: root.birdPerched && !root.birdHidden ? 0.22 : 0
        visible: opacity > 0

        Behavior on opacity {
            NumberAnimation { duration: 400 }
        }
    }

    // The state in large type on one line where it fits; a longer state, or one with a line
    // break, in smaller type over up to three lines; a single word too long even for that
    // is made smaller still, so that no state is ever cut.
    Text {
        id: label

        objectName: "connectButtonText"
        readonly property bool isOneLine: text.indexOf("\n") < 0 && oneLineMetrics.advanceWidth <= width

        anchors.centerIn: parent
        // The box stays inside the ring with a few pixels to spare at its corners.
        width: 2 * (root.ringRadius - 11)
        height: 72
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        text: root.stateText
        color: root.isConnected ? root.connectedTextColor : VelmorinStyle.color.paleGray
        font.family: "IBM Plex Mono"
        font.pixelSize: isOneLine ? 20 : 16
        font.weight: isOneLine ? Font.Bold : Font.Normal
        wrapMode: isOneLine ? Text.NoWrap : Text.WordWrap
        maximumLineCount: 3
        fontSizeMode: Text.Fit
        minimumPixelSize: 10

        TextMetrics {
            id: oneLineMetrics

            font.family: "IBM Plex Mono"
            font.pixelSize: 20
            font.weight: Font.Bold
            text: label.text
        }
    }

    // Only the round face takes clicks.
    MouseArea {
        id: mouseArea

        anchors.fill: parent
        acceptedButtons: Qt.LeftButton | Qt.RightButton
        cursorShape: Qt.PointingHandCursor
        containmentMask: QtObject {
            function contains(point: point): bool {
                var dx = point.x - root.width / 2
                var dy = point.y - root.height / 2
                return dx * dx + dy * dy <= (root.focusRingRadius + 1) * (root.focusRingRadius + 1)
            }
        }
        onClicked: function (mouse) {
            if (mouse.button === Qt.RightButton) {
                if (GC.isDesktop())
                    root.mascotRequested()
                return
            }
            root.activate()
        }
    }
}
