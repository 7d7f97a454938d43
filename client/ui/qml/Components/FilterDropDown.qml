import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"
import "../Controls2/focuskeys.js" as FocusKeys

// A compact chooser over a page's list: a pill with the current choice that opens a list
// of the entries under it. Entries are {name, value} maps; an entry with deletable true
// also offers a delete button, which only asks (deleteRequested): the page decides.
// An open list counts as a drawer: it is the focus walk's root, and Escape closes it before
// it leaves the page.
Item {
    id: root

    property var entries: []
    property string currentValue
    // The pill's text when no entry has the current value.
    property string placeholderText

    readonly property string currentName: nameOf(currentValue)
    readonly property bool isOpened: list.opened
    // The list's items live on the window's overlay, outside this item's children.
    readonly property Item listContent: list.contentItem

    property bool isFocusable: true
    // The list's place among the open drawers; 0 while it is closed.
    property int depthIndex: 0

    signal chosen(string value)
    signal deleteRequested(string value, string name)

    implicitWidth: pill.implicitWidth
    implicitHeight: 36

    function nameOf(value) {
        for (var i = 0; i < entries.length; ++i) {
            if (String(entries[i].value) === String(value))
                return entries[i].name
        }
        return placeholderText
    }

    function open() {
        list.open()
    }

    // Gives the list the Escape and focus standing of a drawer, and takes it back.
    function takeDrawerPlace() {
        if (root.depthIndex > 0)
            return
        root.depthIndex = PageController.incrementDrawerDepth()
        FocusController.pushRootObject(listColumn)
        var current = entryRepeater.count > 0 ? entryRepeater.itemAt(Math.max(0, root.currentIndex())) : null
        if (current)
            FocusController.setFocusItem(current)
    }

    function giveDrawerPlaceBack(refocus) {
        if (root.depthIndex === 0)
            return
        root.depthIndex = 0
        PageController.decrementDrawerDepth()
        FocusController.dropRootObject(listColumn)
        if (refocus && root.visible)
            FocusController.setFocusItem(root)
    }

    function requestDelete(value, name) {
        list.close()
        root.deleteRequested(value, name)
    }

    function currentIndex() {
        for (var i = 0; i < entries.length; ++i) {
            if (String(entries[i].value) === String(currentValue))
                return i
        }
        return -1
    }

    Connections {
        target: PageController

        function onCloseTopDrawer() {
            if (list.opened && root.depthIndex === PageController.getDrawerDepth())
                list.close()
        }
    }

    // A page that goes away with its list open must not leave Escape to a drawer that is gone.
    Component.onDestruction: giveDrawerPlaceBack(false)

    function close() {
        list.close()
    }

    function choose(value) {
        list.close()
        if (String(value) !== String(root.currentValue))
            root.chosen(value)
    }

    Keys.onPressed: function (event) {
        FocusKeys.press(event, function () { root.open() })
    }

    Rectangle {
        id: pill

        objectName: "filterPill"

        anchors.fill: parent
        implicitWidth: pillRow.implicitWidth + 28
        radius: height / 2
        color: pillMouse.containsMouse ? VelmorinStyle.color.translucentWhite : VelmorinStyle.color.transparent
        border.width: 1
        border.color: root.activeFocus ? VelmorinStyle.color.paleGray : VelmorinStyle.color.charcoalGray

        RowLayout {
            id: pillRow

            anchors.centerIn: parent
            spacing: 6

            CaptionTextType {
                objectName: "filterCurrentText"
                text: root.currentName
                color: VelmorinStyle.color.paleGray
                elide: Text.ElideRight
                Layout.maximumWidth: root.width > 0 ? Math.max(0, root.width - 52) : 240
            }

            TintedImage {
                source: list.opened ? "qrc:/images/controls/chevron-up.svg" : "qrc:/images/controls/chevron-down.svg"
                sourceSize: Qt.size(16, 16)
                tint: VelmorinStyle.color.mutedGray
            }
        }

        MouseArea {
            id: pillMouse

            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: list.opened ? list.close() : list.open()
        }
    }

    Popup {
        id: list

        objectName: "filterList"

        y: root.height + 4
        width: Math.max(root.width, 220)
        padding: 6
        // Escape reaches the list as it reaches a drawer (PageController.closeTopDrawer), so
        // one press closes only the list.
        closePolicy: Popup.CloseOnPressOutside

        onOpened: root.takeDrawerPlace()
        onAboutToHide: root.giveDrawerPlaceBack(true)

        background: Rectangle {
            radius: 12
            color: VelmorinStyle.color.onyxBlack
            border.width: 1
            border.color: VelmorinStyle.color.slateGray
        }

        contentItem: ColumnLayout {
            id: listColumn

            objectName: "filterListColumn"
            spacing: 0

            // The list lies on the window's overlay, outside the page: the keys its entries
            // leave (Escape, and moves where no entry takes them) go where the window's go.
            Keys.onPressed: function (event) {
                FocusKeys.windowKey(event)
            }

            Repeater {
                id: entryRepeater

                model: root.entries

                delegate: Item {
                    id: entry

                    required property var modelData
                    property bool isFocusable: true

                    objectName: "filterEntry_" + modelData.value
                    Layout.fillWidth: true
                    implicitHeight: 40

                    Keys.onPressed: function (event) {
                        if (event.key === Qt.Key_Delete && entry.modelData.deletable === true) {
                            event.accepted = true
                            root.requestDelete(entry.modelData.value, entry.modelData.name)
                            return
                        }
                        FocusKeys.press(event, function () { root.choose(entry.modelData.value) })
                    }

                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: entryMouse.containsMouse ? VelmorinStyle.color.translucentWhite
                                                         : VelmorinStyle.color.transparent
                        border.width: 1
                        border.color: entry.activeFocus ? VelmorinStyle.color.paleGray : VelmorinStyle.color.transparent
                    }

                    MouseArea {
                        id: entryMouse

                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: root.choose(entry.modelData.value)
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 4
                        spacing: 8

                        TintedImage {
                            source: "qrc:/images/controls/check.svg"
                            sourceSize: Qt.size(16, 16)
                            tint: VelmorinStyle.color.goldenApricot
                            opacity: String(entry.modelData.value) === String(root.currentValue) ? 1 : 0
                        }

                        ParagraphTextType {
                            Layout.fillWidth: true
                            text: entry.modelData.name
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }

                        ImageButtonType {
                            objectName: "filterDelete_" + entry.modelData.value
                            visible: entry.modelData.deletable === true
                            implicitWidth: 32
                            implicitHeight: 32
                            imageSize: 16
                            image: "qrc:/images/controls/trash.svg"
                            imageColor: VelmorinStyle.color.mutedGray
                            onClicked: root.requestDelete(entry.modelData.value, entry.modelData.name)
                        }
                    }
                }
            }
        }
    }
}
