import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"

// The settings menu: one row per settings area, the developer console while developer
// mode is on, closing the program and the version.
PageType {
    id: root

    // The product's page on the maker's site.
    readonly property string productPagePath: "velmorin"

    FlickableType {
        id: flickable

        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: flickable.width
            spacing: 0

            BaseHeaderType {
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                headerText: qsTr("Settings")
            }

            Repeater {
                model: [
                    { name: "subscriptionRow", text: qsTr("Subscription"), icon: "key", page: PageEnum.PageSettingsSubscriptions },
                    { name: "applicationRow", text: qsTr("Application"), icon: "settings", page: PageEnum.PageSettingsApplication },
                    { name: "connectionRow", text: qsTr("Connection"), icon: "globe", page: PageEnum.PageSettingsConnection },
                    { name: "howItWorksRow", text: qsTr("How it works"), icon: "help-circle", page: PageEnum.PageHowItWorks },
                    { name: "splitTunnelingRow", text: qsTr("Split tunneling"), icon: "split-tunneling",
                      page: PageEnum.PageSettingsSplitTunnelingOverview },
                    { name: "diagnosticsRow", text: qsTr("Diagnostics"), icon: "gauge", page: PageEnum.PageSettingsLogging },
                    { name: "supportRow", text: qsTr("Support"), icon: "mail", page: PageEnum.PageSettingsApiSupport }
                ]

                delegate: ColumnLayout {
                    required property var modelData

                    Layout.fillWidth: true
                    spacing: 0

                    LabelWithButtonType {
                        objectName: modelData.name
                        Layout.fillWidth: true
                        text: modelData.text
                        leftImageSource: "qrc:/images/controls/" + modelData.icon + ".svg"
                        rightImageSource: "qrc:/images/controls/chevron-right.svg"
                        clickedFunction: function () {
                            PageController.goToPage(modelData.page)
                        }
                    }

                    DividerType {}
                }
            }

            LabelWithButtonType {
                objectName: "aboutRow"
                Layout.fillWidth: true
                text: qsTr("About QELV Velmorin")
                leftImageSource: "qrc:/images/controls/info.svg"
                rightImageSource: "qrc:/images/controls/external-link.svg"
                clickedFunction: function () {
                    Qt.openUrlExternally(LanguageModel.getCurrentSiteUrl(root.productPagePath))
                }
            }

            DividerType {}

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 0
                visible: SettingsController.isDevModeEnabled

                LabelWithButtonType {
                    objectName: "devConsoleRow"
                    Layout.fillWidth: true
                    text: qsTr("Dev console")
                    leftImageSource: "qrc:/images/controls/edit.svg"
                    rightImageSource: "qrc:/images/controls/chevron-right.svg"
                    clickedFunction: function () {
                        PageController.goToPage(PageEnum.PageDevMenu)
                    }
                }

                DividerType {}
            }

            BasicButtonType {
                objectName: "closeApplicationButton"
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: GC.isDesktop()
                defaultColor: VelmorinStyle.color.transparent
                hoveredColor: VelmorinStyle.color.translucentWhite
                pressedColor: VelmorinStyle.color.sheerWhite
                borderColor: VelmorinStyle.color.slateGray
                borderWidth: 1
                text: qsTr("Close application")
                clickedFunc: function () {
                    PageController.closeApplication()
                }
            }

            CaptionTextType {
                objectName: "versionText"
                Layout.fillWidth: true
                Layout.topMargin: 16
                horizontalAlignment: Text.AlignHCenter
                color: VelmorinStyle.color.mutedGray
                text: "v" + SettingsController.getAppVersion().split(" ")[0]
            }
        }
    }
}
