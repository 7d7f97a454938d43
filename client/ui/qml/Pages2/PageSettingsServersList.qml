import QtQuick
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"

// Every stored server: choosing one makes it the default and connects.
PageType {
    id: root

    // Covers the page below: one pushed without a transition stays visible under it.
    Rectangle {
        anchors.fill: parent
        color: VelmorinStyle.color.midnightBlack
    }

    RowLayout {
        id: header

        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 16 + SettingsController.safeAreaTopMargin
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        spacing: 0

        BackButtonType {
            objectName: "backButton"
        }

        Header2TextType {
            objectName: "serversListHeader"
            Layout.fillWidth: true
            Layout.leftMargin: 8
            text: qsTr("Servers")
            elide: Text.ElideRight
            maximumLineCount: 1
        }

        ImageButtonType {
            objectName: "howItWorksButton"
            image: "qrc:/images/controls/info.svg"
            hoverText: qsTr("How it works")
            onClicked: PageController.goToPage(PageEnum.PageHowItWorks)
        }

        ImageButtonType {
            objectName: "measurePingButton"
            visible: !ConnectionController.isConnected
            image: "qrc:/images/controls/gauge.svg"
            hoverText: qsTr("Measure ping")
            onClicked: HealthCheckController.startProbe(true)
        }

        ImageButtonType {
            objectName: "reloadServersButton"
            image: "qrc:/images/controls/refresh.svg"
            hoverText: qsTr("Reload servers")
            onClicked: serversList.reload()
        }

        ImageButtonType {
            objectName: "addServerButton"
            image: "qrc:/images/controls/plus.svg"
            hoverText: qsTr("Add server")
            onClicked: PageController.goToPage(PageEnum.PageSetupWizardConfigSource)
        }
    }

    ServersListView {
        id: serversList

        objectName: "serversListView"
        anchors.top: header.bottom
        anchors.topMargin: 8
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: SettingsController.safeAreaBottomMargin

        onServerSelected: PageController.goToPageHome()
    }
}
