import QtQuick
import QtQuick.Layouts

import Style 1.0

// A page header with an action button, which may carry a badge.
BaseHeaderType {
    id: root

    property string actionButtonImage
    property var actionButtonFunction
    property bool showBadge: false
    property alias actionButton: headerActionButton

    ImageButtonType {
        id: headerActionButton

        parent: root.headerRow
        visible: root.actionButtonImage !== ""
        image: root.actionButtonImage
        onClicked: {
            if (typeof root.actionButtonFunction === "function")
                root.actionButtonFunction()
        }

        Rectangle {
            visible: root.showBadge
            anchors.top: parent.top
            anchors.right: parent.right
            anchors.margins: 6
            width: 8
            height: 8
            radius: 4
            color: VelmorinStyle.color.vibrantRed
        }
    }
}
