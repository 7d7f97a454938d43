import QtQuick
import QtQuick.Controls

import Style 1.0

ScrollBar {
    id: root

    policy: parent && parent.height >= parent.contentHeight ? ScrollBar.AlwaysOff : ScrollBar.AsNeeded

    contentItem: Rectangle {
        implicitWidth: 4
        radius: width / 2
        color: root.pressed ? VelmorinStyle.color.paleGray : VelmorinStyle.color.charcoalGray
        opacity: root.active ? 1 : 0

        Behavior on opacity {
            NumberAnimation { duration: 200 }
        }
    }
}
