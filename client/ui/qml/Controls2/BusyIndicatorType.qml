import QtQuick
import QtQuick.Controls

import Style 1.0

// The busy overlay: a modal popup with an arc turning once every 1250 ms.
Popup {
    id: root

    anchors.centerIn: Overlay.overlay
    modal: true
    closePolicy: Popup.NoAutoClose
    padding: 0

    Overlay.modal: Rectangle {
        color: VelmorinStyle.color.translucentMidnightBlack
    }

    background: Item {}

    contentItem: Item {
        implicitWidth: 46
        implicitHeight: 46

        // Drawn on a canvas: a Shape under the software renderer crashes when the popup
        // closes and opens again before the next frame.
        Canvas {
            id: spinner

            readonly property color strokeColor: VelmorinStyle.color.charcoalGray

            anchors.fill: parent
            antialiasing: true

            onStrokeColorChanged: requestPaint()

            onPaint: {
                var context = getContext("2d")
                context.reset()
                context.strokeStyle = strokeColor
                context.lineWidth = 3
                context.lineCap = "round"
                context.beginPath()
                // From 225 degrees, 90 degrees back (angles grow clockwise on screen).
                context.arc(23, 23, 18, 225 * Math.PI / 180, 135 * Math.PI / 180, true)
                context.stroke()
            }

            // An animation of the item's own rotation, not an animator of the render
            // thread: it turns with every render loop, also in a grabbed or offscreen window.
            RotationAnimation on rotation {
                running: root.visible
                from: 0
                to: 360
                duration: 1250
                loops: Animation.Infinite
            }
        }
    }
}
