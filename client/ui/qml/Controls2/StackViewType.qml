import QtQuick
import QtQuick.Controls

// The page stack: every change is a 200 ms fade.
StackView {
    id: root

    pushEnter: Transition {
        PropertyAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
    }
    pushExit: Transition {
        PropertyAnimation { property: "opacity"; from: 1; to: 0; duration: 200 }
    }
    popEnter: Transition {
        PropertyAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
    }
    popExit: Transition {
        PropertyAnimation { property: "opacity"; from: 1; to: 0; duration: 200 }
    }
    replaceEnter: Transition {
        PropertyAnimation { property: "opacity"; from: 0; to: 1; duration: 200 }
    }
    replaceExit: Transition {
        PropertyAnimation { property: "opacity"; from: 1; to: 0; duration: 200 }
    }
}
