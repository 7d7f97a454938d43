import QtQuick
import QtQuick.Layouts

// A page header with a switch beside the header text.
BaseHeaderType {
    id: root

    property alias switcher: headerSwitcher
    property bool showSwitcher: true
    property var switcherFunction

    SwitcherType {
        id: headerSwitcher

        parent: root.headerRow
        visible: root.showSwitcher
        Layout.alignment: Qt.AlignVCenter
        onToggled: {
            if (typeof root.switcherFunction === "function")
                root.switcherFunction(checked)
        }
    }
}
