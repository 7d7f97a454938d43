import QtQuick

// The back arrow of a page or a drawer: backButtonFunction when set, else the page closes.
ImageButtonType {
    id: root

    property var backButtonFunction

    image: "qrc:/images/controls/arrow-left.svg"

    onClicked: {
        if (typeof root.backButtonFunction === "function")
            root.backButtonFunction()
        else
            PageController.closePage()
    }
}
