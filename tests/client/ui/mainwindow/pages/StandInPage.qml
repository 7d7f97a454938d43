import QtQuick

import "qrc:/ui/qml/Controls2"

// Any page the start page stacks: its path (the object name the start page gives it) is
// what the tests look at.
PageType {
    Rectangle {
        anchors.fill: parent
        color: "#202020"
    }
}
