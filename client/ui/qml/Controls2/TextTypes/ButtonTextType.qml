import QtQuick

import Style 1.0

Text {
    lineHeight: 24
    lineHeightMode: Text.FixedHeight

    color: VelmorinStyle.color.paleGray
    font.pixelSize: 16
    font.weight: Font.DemiBold
    font.family: "IBM Plex Mono"

    wrapMode: Text.WordWrap
}
