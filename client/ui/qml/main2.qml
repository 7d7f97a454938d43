import QtQuick
import QtQuick.Dialogs
import QtQuick.Window

// The main window: shown, raised and activated on request, hidden when asked; closing it
// only hides it (the application turns the close into a hide).
Window {
    id: root

    objectName: "mainWindow"
    width: 380
    height: 680
    minimumWidth: 360
    minimumHeight: 640
    maximumWidth: 600
    maximumHeight: 800
    color: "#0E0E11"
    title: "Velmorin by QELV"

    Connections {
        target: PageController

        function onRaiseMainWindow() {
            root.show()
            root.raise()
            root.requestActivate()
        }

        function onHideMainWindow() {
            root.hide()
        }
    }

    Text {
        anchors.centerIn: parent
        color: "#D7D8DB"
        font.family: "IBM Plex Mono"
        font.pixelSize: 22
        font.weight: Font.DemiBold
        text: "Velmorin"
    }

    // The one file dialog of the program: SystemController sets it up, opens it and waits
    // for the answer.
    FileDialog {
        objectName: "mainFileDialog"

        property bool isSaveMode: false

        fileMode: isSaveMode ? FileDialog.SaveFile : FileDialog.OpenFile

        onAccepted: SystemController.fileDialogClosed(true)
        onRejected: SystemController.fileDialogClosed(false)
    }
}
