import QtQuick
import QtQuick.Layouts

import Style 1.0

import "TextTypes"

// A rounded note with an icon and a text.
Rectangle {
    id: root

    property string textString
    property string iconPath: "qrc:/images/controls/alert-circle.svg"
    property string textColor: VelmorinStyle.color.mutedGray
    property string imageColor: VelmorinStyle.color.mutedGray

    implicitHeight: content.implicitHeight + 32
    radius: 16
    color: VelmorinStyle.color.onyxBlack
    border.color: VelmorinStyle.color.slateGray
    border.width: 1

    RowLayout {
        id: content

        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        TintedImage {
            Layout.alignment: Qt.AlignTop
            source: root.iconPath
            sourceSize: Qt.size(24, 24)
            tint: root.imageColor
        }

        SmallTextType {
            Layout.fillWidth: true
            text: root.textString
            color: root.textColor
        }
    }
}
