import QtQuick

import Style 1.0

import "../../Config"

Text {
    lineHeight: 20 + GC.lineHeightAppend
    lineHeightMode: Text.FixedHeight

    color: VelmorinStyle.color.paleGray
    font.pixelSize: 14
    font.weight: Font.Normal
    font.family: "IBM Plex Mono"

    wrapMode: Text.WordWrap
}
