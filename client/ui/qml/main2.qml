import QtQuick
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
}
