import QtQuick

import Style 1.0

import "../../Config"

Text {
    lineHeight: 16 + GC.lineHeightAppend
    lineHeightMode: Text.FixedHeight

    color: VelmorinStyle.color.mutedGray
    font.pixelSize: 13
    font.weight: Font.Normal
    font.family: "IBM Plex Mono"
    font.letterSpacing: 0.02

    wrapMode: Text.WordWrap
}
