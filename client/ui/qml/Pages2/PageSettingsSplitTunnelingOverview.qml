import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Config"
import "../Controls2"
import "../Components"

// What goes through the tunnel: the site and application switches with their direction,
// the ways to their lists, and the service list while experimental features are on.
PageType {
    id: root

    readonly property bool isWindows: SettingsController.appPlatform === "Windows"

    BackButtonType {
        id: backButton

        objectName: "backButton"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 12
        anchors.leftMargin: 8
    }

    FlickableType {
        // Below the back button, not over it.
        anchors.fill: undefined
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: backButton.bottom
        anchors.bottom: parent.bottom
        anchors.topMargin: 8
        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: parent.width
            spacing: 0

            BaseHeaderType {
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                Layout.bottomMargin: 16
                headerText: qsTr("Split tunneling")
                descriptionText: qsTr("Allows you to connect to some sites or applications through a VPN connection and bypass others")
            }

            LabelWithButtonType {
                objectName: "serverSplitRow"
                Layout.fillWidth: true
                visible: ServersModel.isDefaultServerDefaultContainerHasSplitTunneling
                text: qsTr("Split tunneling on the server")
                descriptionText: qsTr("Enabled \nCan't be disabled for current server")
                rightImageSource: "qrc:/images/controls/chevron-right.svg"
                clickedFunction: function () {
                    PageController.goToPage(PageEnum.PageSettingsSplitTunneling)
                }
            }

            SwitcherType {
                objectName: "sitesSwitch"
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                text: qsTr("Site and service split tunneling")
                checked: SitesModel.isTunnelingEnabled
                onToggled: {
                    if (checked !== SitesModel.isTunnelingEnabled)
                        SitesModel.toggleSplitTunneling(checked)
                    // Other pages switch it too (a preset turned on): follow the model again.
                    checked = Qt.binding(function () { return SitesModel.isTunnelingEnabled })
                }
            }

            SplitDirectionChoice {
                objectName: "sitesDirection"
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                visible: SitesModel.isTunnelingEnabled
                namePrefix: "sites"
                mode: SitesModel.routeMode
                onChosen: function (mode) {
                    if (SitesModel.routeMode !== mode)
                        SitesModel.routeMode = mode
                }
            }

            LabelWithButtonType {
                objectName: "manageSitesRow"
                Layout.fillWidth: true
                visible: SitesModel.isTunnelingEnabled
                text: qsTr("Manage the site list")
                rightImageSource: "qrc:/images/controls/chevron-right.svg"
                clickedFunction: function () {
                    PageController.goToPage(PageEnum.PageSettingsSplitTunneling)
                }
            }

            LabelWithButtonType {
                objectName: "manageServicesRow"
                Layout.fillWidth: true
                visible: SettingsController.isExperimentalFeaturesEnabled
                text: qsTr("Manage the service list")
                descriptionText: SplitPresetsModel.enabledCount > 0 ? qsTr("Enabled") : qsTr("Disabled")
                rightImageSource: "qrc:/images/controls/chevron-right.svg"
                clickedFunction: function () {
                    PageController.goToPage(PageEnum.PageSettingsSplitPresets)
                }
            }

            DividerType {
                visible: root.isWindows
            }

            SwitcherType {
                objectName: "appsSwitch"
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                Layout.topMargin: 8
                visible: root.isWindows
                text: qsTr("App-based split tunneling")
                checked: AppSplitTunnelingModel.isTunnelingEnabled
                onToggled: {
                    if (checked !== AppSplitTunnelingModel.isTunnelingEnabled)
                        AppSplitTunnelingModel.toggleSplitTunneling(checked)
                    checked = Qt.binding(function () { return AppSplitTunnelingModel.isTunnelingEnabled })
                }
            }

            SplitDirectionChoice {
                objectName: "appsDirection"
                Layout.fillWidth: true
                Layout.leftMargin: GC.defaultMargin
                Layout.rightMargin: GC.defaultMargin
                visible: root.isWindows && AppSplitTunnelingModel.isTunnelingEnabled
                namePrefix: "apps"
                mode: AppSplitTunnelingModel.routeMode
                onChosen: function (mode) {
                    if (AppSplitTunnelingModel.routeMode !== mode)
                        AppSplitTunnelingModel.routeMode = mode
                }
            }

            LabelWithButtonType {
                objectName: "manageAppsRow"
                Layout.fillWidth: true
                visible: root.isWindows && AppSplitTunnelingModel.isTunnelingEnabled
                text: qsTr("Manage the app list")
                rightImageSource: "qrc:/images/controls/chevron-right.svg"
                clickedFunction: function () {
                    PageController.goToPage(PageEnum.PageSettingsAppSplitTunneling)
                }
            }
        }
    }
}
