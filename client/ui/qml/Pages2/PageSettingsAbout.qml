import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"

// Where to reach the maker, the version (many clicks on it open developer mode), the
// update page and the privacy policy.
PageType {
    id: root

    // Clicks on the version beyond this many switch developer mode on.
    readonly property int devModeClicks: 10
    property int versionClicks: 0

    function openSite(path) {
        Qt.openUrlExternally(LanguageModel.getCurrentSiteUrl(path))
    }

    FlickableType {
        id: flickable

        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: flickable.width
            spacing: 0

            BackButtonType {
                objectName: "backButton"
                Layout.topMargin: 20
                Layout.leftMargin: 8
            }

            BaseHeaderType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                headerText: qsTr("About QELV Velmorin")
            }

            Repeater {
                model: [
                    { name: "supportRow", text: qsTr("Support"), description: qsTr("Questions and problems"),
                      icon: "help-circle", path: "support" },
                    { name: "contactRow", text: qsTr("Contact us"), description: qsTr("Write to the team"),
                      icon: "mail", path: "contacts" }
                ]

                delegate: ColumnLayout {
                    required property var modelData

                    Layout.fillWidth: true
                    spacing: 0

                    LabelWithButtonType {
                        objectName: modelData.name
                        Layout.fillWidth: true
                        text: modelData.text
                        descriptionText: modelData.description
                        leftImageSource: "qrc:/images/controls/" + modelData.icon + ".svg"
                        clickedFunction: function () {
                            root.openSite(modelData.path)
                        }
                    }

                    DividerType {}
                }
            }

            CaptionTextType {
                objectName: "softwareVersionText"
                Layout.fillWidth: true
                Layout.topMargin: 24
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                horizontalAlignment: Text.AlignHCenter
                color: VelmorinStyle.color.mutedGray
                text: qsTr("Software version: %1").arg(SettingsController.getAppVersion())

                MouseArea {
                    anchors.fill: parent
                    onClicked: {
                        root.versionClicks += 1
                        if (root.versionClicks > root.devModeClicks)
                            SettingsController.enableDevMode()
                    }
                }
            }

            BasicButtonType {
                objectName: "checkUpdatesButton"
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                defaultColor: VelmorinStyle.color.transparent
                hoveredColor: VelmorinStyle.color.translucentWhite
                pressedColor: VelmorinStyle.color.sheerWhite
                borderColor: VelmorinStyle.color.paleGray
                borderWidth: 1
                text: qsTr("Check for updates")
                clickedFunc: function () {
                    root.openSite("download")
                }
            }

            BasicButtonType {
                objectName: "privacyPolicyButton"
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                defaultColor: VelmorinStyle.color.transparent
                hoveredColor: VelmorinStyle.color.translucentWhite
                pressedColor: VelmorinStyle.color.sheerWhite
                borderColor: VelmorinStyle.color.paleGray
                borderWidth: 1
                text: qsTr("Privacy Policy")
                clickedFunc: function () {
                    root.openSite("privacy-policy")
                }
            }
        }
    }
}
