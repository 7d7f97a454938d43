import QtQuick
import Qt5Compat.GraphicalEffects

// An icon drawn in one colour, whatever colours its file has. The software renderer runs
// no shader effects: there the icon shows as drawn rather than not at all.
Image {
    id: root

    property color tint: "white"
    property bool tinted: true

    layer.enabled: tinted && GraphicsInfo.api !== GraphicsInfo.Software
    layer.effect: ColorOverlay {
        color: root.tint
    }
}
