import QtQuick

import Style 1.0

import "../../Config"

Text {
    lineHeight: 38 + GC.lineHeightAppend
    lineHeightMode: Text.FixedHeight

    color: VelmorinStyle.color.paleGray
    font.pixelSize: 32
    font.weight: Font.Bold
    font.family: "IBM Plex Mono"
    font.letterSpacing: -1

    wrapMode: Text.WordWrap
}
