import QtQuick
import QtQuick.Controls

// The edit menu of a text field or area.
Menu {
    id: root

    property var textObj

    MenuItem {
        text: qsTr("C&ut")
        enabled: root.textObj && root.textObj.selectedText && !root.textObj.readOnly
        onTriggered: root.textObj.cut()
    }

    MenuItem {
        text: qsTr("&Copy")
        enabled: root.textObj && root.textObj.selectedText
        onTriggered: root.textObj.copy()
    }

    MenuItem {
        text: qsTr("&Paste")
        // An empty clipboard would otherwise still delete the selected text.
        enabled: root.textObj && root.textObj.canPaste
        onTriggered: root.textObj.paste()
    }

    MenuItem {
        text: qsTr("&SelectAll")
        enabled: root.textObj && root.textObj.length > 0
        onTriggered: root.textObj.selectAll()
    }
}
