import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"

// The site list of the current route mode: add, remove, import, export and clear. A server
// that splits by itself leaves nothing to choose here.
PageType {
    id: root

    readonly property bool serverSplits: ServersModel.isDefaultServerDefaultContainerHasSplitTunneling
    readonly property string sitesFileFilter: qsTr("Sites files (*.json)")

    function askRemove(row, site) {
        showQuestionDrawer(qsTr("Remove ") + site + "?", "", qsTr("Continue"), qsTr("Cancel"), function () {
            SitesController.removeSite(row)
        }, function () {})
    }

    function importSites(replace) {
        importDrawer.closeTriggered()
        var fileName = SystemController.getFileName(qsTr("Open sites file"), root.sitesFileFilter)
        if (fileName === "")
            return
        PageController.busyOn()
        SitesController.importSites(fileName, replace)
        PageController.busyOff()
    }

    function exportSites() {
        optionsDrawer.closeTriggered()
        var fileName = SystemController.getFileName(qsTr("Save sites"), root.sitesFileFilter, "sites.json", true,
                                                    ".json")
        if (fileName !== "")
            SitesController.exportSites(fileName)
    }

    function clearSites() {
        optionsDrawer.closeTriggered()
        showQuestionDrawer(qsTr("Clear site list?"), qsTr("All sites will be removed from list."), qsTr("Continue"),
                           qsTr("Cancel"), function () {
                               SitesController.removeSites()
                           }, function () {})
    }

    Component.onCompleted: {
        if (root.serverSplits)
            PageController.showNotificationMessage(qsTr("Default server does not support split tunneling function"))
    }

    Connections {
        target: SitesController

        function onFinished(message) {
            PageController.showNotificationMessage(message)
        }

        function onErrorOccurred(errorMessage) {
            PageController.showErrorMessage(errorMessage)
        }
    }

    BackButtonType {
        id: backButton

        objectName: "backButton"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 12
        anchors.leftMargin: 8
    }

    ImageButtonType {
        objectName: "moreOptionsButton"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 12
        anchors.rightMargin: 12
        enabled: !root.serverSplits
        image: "qrc:/images/controls/more-vertical.svg"
        hoverText: qsTr("Additional options")
        clickedFunc: function () {
            optionsDrawer.openTriggered()
        }
    }

    FlickableType {
        // Below the back button, not over it.
        anchors.fill: undefined
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: backButton.bottom
        anchors.bottom: addPanel.top
        anchors.topMargin: 8
        anchors.bottomMargin: 8
        contentHeight: content.implicitHeight + 16

        ColumnLayout {
            id: content

            width: parent.width
            spacing: 0

            BaseHeaderType {
                objectName: "pageHeader"
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                Layout.bottomMargin: 16
                headerText: qsTr("Site-based split tunneling")
                descriptionText: SitesModel.routeMode === 2
                                 ? qsTr("Addresses from the list should not be accessed via VPN")
                                 : qsTr("Only the sites listed here will be accessed through the VPN")
            }

            WarningType {
                objectName: "serverSplitNote"
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                Layout.bottomMargin: 8
                visible: root.serverSplits
                textString: qsTr("Default server does not support split tunneling function")
            }

            WarningType {
                objectName: "connectedNote"
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                Layout.bottomMargin: 8
                visible: ConnectionController.isConnected
                textString: qsTr("VPN is connected — changes will apply on the next connection")
            }

            ColumnLayout {
                objectName: "siteListArea"
                Layout.fillWidth: true
                enabled: !root.serverSplits
                spacing: 0

                LabelWithButtonType {
                    objectName: "localSubnetsRow"
                    Layout.fillWidth: true
                    text: qsTr("Local subnets always bypassing the VPN")
                    rightImageSource: "qrc:/images/controls/chevron-right.svg"
                    clickedFunction: function () {
                        PageController.goToPage(PageEnum.PageSettingsLocalSubnets)
                    }
                }

                LabelWithButtonType {
                    objectName: "ruAppsRow"
                    Layout.fillWidth: true
                    text: qsTr("Bank and marketplace apps don't work?")
                    rightImageSource: "qrc:/images/controls/chevron-right.svg"
                    clickedFunction: function () {
                        PageController.goToPage(PageEnum.PageSettingsRuAppsHelp)
                    }
                }

                ListItemTitleType {
                    Layout.fillWidth: true
                    Layout.leftMargin: GC.defaultMargin
                    Layout.topMargin: 16
                    text: qsTr("Sites")
                    font.weight: Font.DemiBold
                }

                ListViewType {
                    id: sitesList

                    objectName: "sitesList"
                    Layout.fillWidth: true
                    Layout.preferredHeight: contentHeight
                    interactive: false
                    model: SitesModel

                    delegate: LabelWithButtonType {
                        required property int index
                        required property string url
                        required property string ip

                        objectName: "site_" + url
                        width: sitesList.width
                        text: url
                        descriptionText: ip
                        rightImageSource: "qrc:/images/controls/trash.svg"
                        rightImageColor: VelmorinStyle.color.mutedGray
                        clickedFunction: function () {
                            root.askRemove(index, url)
                        }
                    }
                }
            }
        }
    }

    AddSitePanel {
        id: addPanel

        objectName: "addSitePanel"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: GC.defaultMargin
        enabled: !root.serverSplits
        placeholderText: qsTr("website or IP")
        onAddRequested: function (text) {
            PageController.busyOn()
            SitesController.addSite(text)
            PageController.busyOff()
            addPanel.clear()
        }
    }

    DrawerType2 {
        id: optionsDrawer

        objectName: "moreOptionsDrawer"
        anchors.fill: parent
        expandedHeight: expandedContentItem ? expandedContentItem.implicitHeight + 32 : root.height * 0.4

        expandedStateContent: ColumnLayout {
            spacing: 0

            Header2TextType {
                Layout.fillWidth: true
                Layout.margins: 16
                text: qsTr("Additional options")
            }

            LabelWithButtonType {
                objectName: "importSitesRow"
                Layout.fillWidth: true
                text: qsTr("Import")
                clickedFunction: function () {
                    optionsDrawer.closeTriggered()
                    importDrawer.openTriggered()
                }
            }

            LabelWithButtonType {
                objectName: "exportSitesRow"
                Layout.fillWidth: true
                text: qsTr("Save site list")
                clickedFunction: function () {
                    root.exportSites()
                }
            }

            LabelWithButtonType {
                objectName: "clearSitesRow"
                Layout.fillWidth: true
                text: qsTr("Clear site list")
                textColor: VelmorinStyle.color.vibrantRed
                clickedFunction: function () {
                    root.clearSites()
                }
            }
        }
    }

    DrawerType2 {
        id: importDrawer

        objectName: "importSitesDrawer"
        anchors.fill: parent
        expandedHeight: expandedContentItem ? expandedContentItem.implicitHeight + 32 : root.height * 0.4

        expandedStateContent: ColumnLayout {
            spacing: 0

            Header2TextType {
                Layout.fillWidth: true
                Layout.margins: 16
                text: qsTr("Import a list of sites")
            }

            LabelWithButtonType {
                objectName: "replaceSitesRow"
                Layout.fillWidth: true
                text: qsTr("Replace site list")
                clickedFunction: function () {
                    root.importSites(true)
                }
            }

            LabelWithButtonType {
                objectName: "appendSitesRow"
                Layout.fillWidth: true
                text: qsTr("Add imported sites to existing ones")
                clickedFunction: function () {
                    root.importSites(false)
                }
            }
        }
    }
}
