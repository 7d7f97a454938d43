import QtQuick

import Style 1.0

import "../../Config"

Text {
    lineHeight: 30 + GC.lineHeightAppend
    lineHeightMode: Text.FixedHeight

    color: VelmorinStyle.color.paleGray
    font.pixelSize: 25
    font.weight: Font.Bold
    font.family: "IBM Plex Mono"

    wrapMode: Text.WordWrap
}
