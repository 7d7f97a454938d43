import QtQuick
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Controls2"

// The first page of a client without servers: the mascot and the way into the wizard.
PageType {
    id: root

    readonly property int mascotSize: 220

    // The walk starts over on this page with the button focused.
    enableTimer: false

    function getStarted() {
        if (ServersModel.getServersCount() > 0)
            PageController.goToPageHome()
        else
            PageController.goToPage(PageEnum.PageSetupWizardConfigSource)
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 32

        Item {
            Layout.fillHeight: true
        }

        // The mascot cut out of a white disc with a faint rim.
        Rectangle {
            objectName: "mascotDisc"

            Layout.alignment: Qt.AlignHCenter
            Layout.preferredWidth: root.mascotSize
            Layout.preferredHeight: root.mascotSize
            radius: width / 2
            color: "white"
            border.color: VelmorinStyle.color.sheerWhite
            border.width: 1
            clip: true

            Image {
                anchors.fill: parent
                anchors.margins: 34
                source: "qrc:/images/pterodactyl.png"
                fillMode: Image.PreserveAspectFit
                smooth: true
            }
        }

        Item {
            Layout.fillHeight: true
        }

        BasicButtonType {
            id: startButton

            objectName: "getStartedButton"
            Layout.fillWidth: true
            Layout.bottomMargin: 16
            text: qsTr("Let's get started")
            clickedFunc: root.getStarted
        }
    }

    onVisibleChanged: {
        if (visible)
            focusTimer.restart()
    }

    Component.onCompleted: focusTimer.restart()

    Timer {
        id: focusTimer

        interval: 200
        onTriggered: {
            FocusController.resetRootObject()
            FocusController.setFocusItem(startButton)
        }
    }
}
