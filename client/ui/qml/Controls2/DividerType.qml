import QtQuick
import QtQuick.Layouts

import Style 1.0

Rectangle {
    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16
    implicitHeight: 1
    height: 1
    color: VelmorinStyle.color.slateGray
}
