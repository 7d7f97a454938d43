import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Dialogs
import QtQuick.Layouts
import Qt.labs.folderlistmodel

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"
import "../Controls2/focuskeys.js" as FocusKeys

// The client's own file chooser, for desktops that offer none: the whole window, in the
// client's type and colours, one entry per line with its size and date under the name, and
// Cancel beside the accept button. Folders are read off the GUI thread (FolderListModel).
// While it is open it is the focus walk's root and Escape cancels it; once it closes the
// focus goes back to where it was, so the page takes Escape again at once.
Item {
    id: root

    // The caller's words for what the file is for: the title here.
    property string acceptLabel
    property var nameFilters: []
    // Without its dot, as Qt's own file dialogs keep it.
    property string defaultSuffix
    property bool isSaveMode: false
    property url selectedFile

    readonly property bool isOpen: visible
    readonly property url homeFolder: StandardPaths.writableLocation(StandardPaths.HomeLocation)
    // The file the chosen name would be written to, while that file is already there.
    readonly property bool replacesFile: isSaveMode && folderModel.indexOf(fileForName()) >= 0

    // The desktop's own chooser (a FileDialog), used in place of this one when set.
    property var desktopChooser: null
    readonly property bool isDesktopChooserOpen: desktopChooserOpen

    property Item focusBeforeOpening: null
    property bool replaceConfirmed: false
    property bool desktopChooserOpen: false

    signal accepted
    signal rejected

    // "Config files (*.conf *.json)" gives the patterns in the brackets; no brackets, or
    // nothing in them, shows every file.
    function patternsOf(filters) {
        var patterns = []
        for (var i = 0; i < filters.length; ++i) {
            var match = /\(([^)]*)\)/.exec(String(filters[i]))
            var words = (match ? match[1] : String(filters[i])).split(/[\s;]+/)
            for (var j = 0; j < words.length; ++j) {
                if (words[j] !== "")
                    patterns.push(words[j])
            }
        }
        return patterns.length > 0 ? patterns : ["*"]
    }

    function folderOf(url) {
        var text = String(url)
        var slash = text.lastIndexOf("/")
        return slash > "file://".length ? text.substring(0, slash) : String(homeFolder)
    }

    function nameOf(url) {
        var text = String(url)
        return decodeURIComponent(text.substring(text.lastIndexOf("/") + 1))
    }

    function withSuffix(name) {
        var suffix = root.defaultSuffix.replace(/^\./, "")
        return suffix !== "" && name.indexOf(".") < 0 ? name + "." + suffix : name
    }

    function fileForName() {
        var name = nameField.textFieldText.trim()
        if (name === "")
            return ""
        if (name.indexOf("/") === 0)
            return "file://" + encodeURI(withSuffix(name))
        return String(folderModel.folder) + "/" + encodeURIComponent(withSuffix(name))
    }

    function sizeText(bytes) {
        if (bytes < 1024)
            return qsTr("%1 B").arg(bytes)
        if (bytes < 1024 * 1024)
            return qsTr("%1 KB").arg((bytes / 1024).toFixed(1))
        return qsTr("%1 MB").arg((bytes / (1024 * 1024)).toFixed(1))
    }

    function openDesktopChooser(proposed, startsInFolder) {
        var chooser = root.desktopChooser
        chooser.title = root.acceptLabel
        chooser.nameFilters = root.nameFilters
        chooser.defaultSuffix = root.defaultSuffix.replace(/^\./, "")
        chooser.fileMode = root.isSaveMode ? FileDialog.SaveFile : FileDialog.OpenFile
        chooser.currentFolder = SystemController.nearestExistingFolder(startsInFolder ? folderOf(proposed)
                                                                                      : root.homeFolder)
        if (proposed !== "")
            chooser.selectedFile = startsInFolder ? proposed : String(root.homeFolder) + "/" + encodeURIComponent(nameOf(proposed))
        root.desktopChooserOpen = true
        chooser.open()
    }

    // The desktop's chooser closed: its choice becomes this one's.
    function desktopChooserClosed(isAccepted) {
        if (!root.desktopChooserOpen)
            return
        if (isAccepted)
            root.selectedFile = root.desktopChooser.selectedFile
        isAccepted ? accept() : reject()
    }

    function open() {
        var proposed = String(root.selectedFile)
        var startsInFolder = proposed.indexOf("file:///") === 0
        root.replaceConfirmed = false
        root.focusBeforeOpening = root.Window.activeFocusItem
        if (root.desktopChooser) {
            openDesktopChooser(proposed, startsInFolder)
            return
        }
        // A proposed folder that is not there (no documents folder yet) gives its nearest parent.
        folderModel.folder = SystemController.nearestExistingFolder(startsInFolder ? folderOf(proposed) : root.homeFolder)
        nameField.textFieldText = proposed === "" ? "" : nameOf(proposed)
        root.visible = true
        fileList.currentIndex = -1
        FocusController.pushRootObject(root)
        FocusController.setFocusItem(root.isSaveMode ? nameField : upButton)
    }

    function close() {
        if (root.desktopChooserOpen) {
            root.desktopChooserOpen = false
        } else if (root.visible) {
            root.visible = false
            FocusController.dropRootObject(root)
        } else {
            return
        }
        // Back to the control that opened the chooser; the window's own item when it went.
        var previous = root.focusBeforeOpening
        root.focusBeforeOpening = null
        if (previous && previous.visible)
            FocusController.setFocusItem(previous)
        else
            FocusController.setFocusOnDefaultItem()
    }

    // Takes selectedFile as it stands.
    function accept() {
        close()
        root.accepted()
    }

    function reject() {
        close()
        root.rejected()
    }

    // The accept button and Enter: in save mode the typed name (a file that is there is
    // replaced only on a second press), otherwise the chosen file.
    function acceptChoice() {
        if (root.isSaveMode) {
            var file = fileForName()
            if (file === "")
                return
            if (root.replacesFile && !root.replaceConfirmed) {
                root.replaceConfirmed = true
                return
            }
            root.selectedFile = file
            accept()
            return
        }
        if (fileList.currentIndex < 0 || folderModel.isFolder(fileList.currentIndex))
            return
        root.selectedFile = folderModel.get(fileList.currentIndex, "fileUrl")
        accept()
    }

    function enter(index) {
        if (folderModel.isFolder(index)) {
            folderModel.folder = folderModel.get(index, "fileUrl")
            fileList.currentIndex = -1
            return
        }
        fileList.currentIndex = index
        if (root.isSaveMode)
            nameField.textFieldText = folderModel.get(index, "fileName")
        else
            acceptChoice()
    }

    function goUp() {
        if (String(folderModel.parentFolder) !== "") {
            folderModel.folder = folderModel.parentFolder
            fileList.currentIndex = -1
        }
    }

    anchors.fill: parent
    visible: false
    z: 100

    onDefaultSuffixChanged: {
        if (defaultSuffix.indexOf(".") === 0)
            defaultSuffix = defaultSuffix.substring(1)
    }

    Keys.onPressed: function (event) {
        if (FocusKeys.handle(event))
            event.accepted = true
    }

    // Escape cancels wherever the focus went meanwhile (a banner that opened over the
    // chooser takes it for a moment).
    Shortcut {
        sequences: [StandardKey.Cancel, "Back"]
        enabled: root.visible
        onActivated: root.reject()
    }

    FolderListModel {
        id: folderModel

        showDirsFirst: true
        showDotAndDotDot: false
        showHidden: false
        caseSensitive: false
        nameFilters: root.patternsOf(root.nameFilters)
    }

    // Takes every click, so nothing under the chooser is reached while it is open.
    MouseArea {
        anchors.fill: parent
        acceptedButtons: Qt.AllButtons
        hoverEnabled: true
        onWheel: function (wheel) { wheel.accepted = true }
    }

    Rectangle {
        anchors.fill: parent
        color: VelmorinStyle.color.midnightBlack
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 8

        Header2TextType {
            objectName: "fileChooserTitle"
            Layout.fillWidth: true
            text: root.acceptLabel
            maximumLineCount: 2
            elide: Text.ElideRight
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            ImageButtonType {
                id: upButton

                objectName: "fileChooserUp"
                image: "qrc:/images/controls/arrow-up.svg"
                hoverText: qsTr("Up")
                // Always enabled: it holds the focus as the chooser opens, while the folder's
                // parent is still being worked out (goUp stops at the top).
                onClicked: root.goUp()
            }

            CaptionTextType {
                objectName: "fileChooserFolder"
                Layout.fillWidth: true
                color: VelmorinStyle.color.mutedGray
                text: decodeURIComponent(String(folderModel.folder).replace(/^file:\/\//, ""))
                elide: Text.ElideLeft
                wrapMode: Text.NoWrap
                maximumLineCount: 1
            }
        }

        LabelTextType {
            Layout.fillWidth: true
            text: root.nameFilters.length > 0 ? String(root.nameFilters[0]) : ""
            visible: text !== ""
            elide: Text.ElideRight
            wrapMode: Text.NoWrap
            maximumLineCount: 1
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.fillHeight: true
            radius: 12
            color: VelmorinStyle.color.onyxBlack
            border.width: 1
            border.color: VelmorinStyle.color.slateGray

            ListView {
                id: fileList

                objectName: "fileChooserList"
                property bool isFocusable: true

                anchors.fill: parent
                anchors.margins: 4
                clip: true
                model: folderModel
                currentIndex: -1
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBarType {}

                delegate: Item {
                    id: entry

                    required property int index
                    required property string fileName
                    required property bool fileIsDir
                    required property var fileSize
                    required property var fileModified

                    property bool isFocusable: true

                    objectName: "fileChooserEntry_" + fileName
                    width: fileList.width
                    implicitHeight: 52

                    Keys.onPressed: function (event) {
                        FocusKeys.press(event, function () { root.enter(entry.index) })
                    }

                    Rectangle {
                        anchors.fill: parent
                        radius: 8
                        color: fileList.currentIndex === entry.index ? VelmorinStyle.color.translucentWhite
                                                                      : (entryMouse.containsMouse ? VelmorinStyle.color.barelyTranslucentWhite
                                                                                                  : VelmorinStyle.color.transparent)
                        border.width: 1
                        border.color: entry.activeFocus ? VelmorinStyle.color.paleGray : VelmorinStyle.color.transparent
                    }

                    MouseArea {
                        id: entryMouse

                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            if (entry.fileIsDir) {
                                root.enter(entry.index)
                            } else {
                                fileList.currentIndex = entry.index
                                if (root.isSaveMode)
                                    nameField.textFieldText = entry.fileName
                            }
                        }
                        onDoubleClicked: root.enter(entry.index)
                    }

                    RowLayout {
                        anchors.fill: parent
                        anchors.leftMargin: 10
                        anchors.rightMargin: 10
                        spacing: 10

                        TintedImage {
                            source: entry.fileIsDir ? "qrc:/images/controls/folder.svg" : "qrc:/images/controls/file.svg"
                            sourceSize: Qt.size(20, 20)
                            tint: entry.fileIsDir ? VelmorinStyle.color.goldenApricot : VelmorinStyle.color.mutedGray
                        }

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 0

                            SmallTextType {
                                Layout.fillWidth: true
                                text: entry.fileName
                                elide: Text.ElideMiddle
                                maximumLineCount: 1
                                wrapMode: Text.NoWrap
                            }

                            LabelTextType {
                                Layout.fillWidth: true
                                text: entry.fileIsDir ? Qt.formatDateTime(entry.fileModified, "d MMM yyyy")
                                                      : root.sizeText(entry.fileSize) + " · "
                                                        + Qt.formatDateTime(entry.fileModified, "d MMM yyyy")
                                elide: Text.ElideRight
                                wrapMode: Text.NoWrap
                                maximumLineCount: 1
                            }
                        }
                    }
                }

                SmallTextType {
                    anchors.centerIn: parent
                    visible: fileList.count === 0 && folderModel.status === FolderListModel.Ready
                    color: VelmorinStyle.color.mutedGray
                    text: qsTr("No matching files here")
                }
            }
        }

        TextFieldWithHeaderType {
            id: nameField

            objectName: "fileChooserName"
            Layout.fillWidth: true
            visible: root.isSaveMode
            isFocusable: root.isSaveMode
            headerText: qsTr("File name")
            errorText: root.replacesFile && root.replaceConfirmed
                       ? qsTr("This file is already there: press again to replace it") : ""
        }

        Connections {
            target: nameField.textField

            function onTextChanged() {
                root.replaceConfirmed = false
            }

            function onAccepted() {
                root.acceptChoice()
            }
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            BasicButtonType {
                objectName: "fileChooserCancel"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                defaultColor: VelmorinStyle.color.transparent
                hoveredColor: VelmorinStyle.color.translucentWhite
                pressedColor: VelmorinStyle.color.sheerWhite
                borderColor: VelmorinStyle.color.slateGray
                borderWidth: 1
                text: qsTr("Cancel")
                clickedFunc: function () { root.reject() }
            }

            BasicButtonType {
                objectName: "fileChooserAccept"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                enabled: root.isSaveMode ? nameField.textFieldText.trim() !== ""
                                         : fileList.currentIndex >= 0 && !folderModel.isFolder(fileList.currentIndex)
                text: root.isSaveMode ? (root.replaceConfirmed ? qsTr("Replace") : qsTr("Save")) : qsTr("Open")
                clickedFunc: function () { root.acceptChoice() }
            }
        }
    }
}
