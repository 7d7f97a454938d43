import QtQuick

// An icon drawn in one colour, whatever colours its file has. The colour is laid on as the
// icon is read (the "tinted" image provider), so it shows under every renderer alike, the
// software one included.
Item {
    id: root

    property url source
    property size sourceSize
    property color tint: "white"
    property bool tinted: true
    property alias fillMode: image.fillMode
    property alias horizontalAlignment: image.horizontalAlignment
    property alias verticalAlignment: image.verticalAlignment
    readonly property alias status: image.status
    readonly property alias paintedWidth: image.paintedWidth
    readonly property alias paintedHeight: image.paintedHeight

    // Eight hex digits, alpha first, as the provider reads them.
    function colourKey(colour) {
        function hex(part) {
            var text = Math.round(part * 255).toString(16)
            return text.length < 2 ? "0" + text : text
        }
        return hex(colour.a) + hex(colour.r) + hex(colour.g) + hex(colour.b)
    }

    implicitWidth: image.implicitWidth
    implicitHeight: image.implicitHeight

    Image {
        id: image

        anchors.fill: parent
        // An unset size reads the icon at its own.
        sourceSize: root.sourceSize.width > 0 || root.sourceSize.height > 0 ? root.sourceSize : undefined
        source: {
            var text = root.source.toString()
            if (text === "" || !root.tinted || text.indexOf("qrc:") !== 0)
                return root.source
            return "image://tinted/" + root.colourKey(root.tint) + "/" + encodeURIComponent(text)
        }
    }
}
