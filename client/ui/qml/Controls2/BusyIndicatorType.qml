import QtQuick
import QtQuick.Controls
import QtQuick.Shapes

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

        Shape {
            id: spinner

            anchors.fill: parent
            layer.enabled: true
            layer.samples: 4

            ShapePath {
                fillColor: "transparent"
                strokeColor: VelmorinStyle.color.charcoalGray
                strokeWidth: 3
                capStyle: ShapePath.RoundCap

                PathAngleArc {
                    centerX: 23
                    centerY: 23
                    radiusX: 18
                    radiusY: 18
                    startAngle: 225
                    sweepAngle: -90
                }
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
