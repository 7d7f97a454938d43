import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"

// Servers, protocols and the service's routing rules, told to the user.
PageType {
    id: root

    BackButtonType {
        id: backButton

        objectName: "backButton"
        anchors.top: parent.top
        anchors.left: parent.left
        anchors.topMargin: 12
        anchors.leftMargin: 16
    }

    FlickableType {
        id: flickable

        anchors.fill: undefined
        anchors.top: backButton.bottom
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: flickable.width - 32
            x: 16
            spacing: 16

            BaseHeaderType {
                objectName: "header"
                Layout.fillWidth: true
                Layout.topMargin: 8
                headerText: qsTr("Servers, protocols, routes")
                descriptionText: qsTr("You pick where to connect and with which protocol. Where the traffic actually goes is decided by the service — the rules are further down.")
            }

            Header2TextType {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: qsTr("The server list")
            }

            Repeater {
                model: [
                    qsTr("These are entry points: the server your app connects to. A tap on a row connects, another tap moves the tunnel."),
                    qsTr("The ping next to a name shows how fast that server answers. “Auto-select” takes the best one for you."),
                    qsTr("The buttons above reload the list, filter it by subscription and add a server by hand.")
                ]

                delegate: RowLayout {
                    required property string modelData

                    Layout.fillWidth: true
                    spacing: 10

                    ParagraphTextType {
                        Layout.alignment: Qt.AlignTop
                        text: "•"
                        color: VelmorinStyle.color.goldenApricot
                    }

                    ParagraphTextType {
                        Layout.fillWidth: true
                        text: modelData
                    }
                }
            }

            Header2TextType {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: qsTr("Protocols")
            }

            Repeater {
                model: [
                    { name: "OstreloWG",
                      text: qsTr("WireGuard with obfuscation: the packets do not look like a VPN, so DPI does not cut the tunnel. The default choice.") },
                    { name: "WireGuard",
                      text: qsTr("Plain WireGuard: the fastest of all, but easy to detect — your provider may throttle it.") },
                    { name: "VLESS",
                      text: qsTr("Xray over HTTPS: the session looks like ordinary web traffic. Use it where WireGuard is blocked.") },
                    { name: GC.cdnPoolBrandName + " · VLESS CDN",
                      text: qsTr("VLESS through a CDN: the traffic rides along as regular requests to a popular site. Hardest to detect, but the slowest of the set.") },
                    { name: "Hysteria2",
                      text: qsTr("QUIC over UDP: keeps its speed on lossy links and high ping. Needs UDP not to be filtered.") }
                ]

                delegate: Rectangle {
                    required property var modelData
                    required property int index

                    objectName: "protocolCard_" + index
                    Layout.fillWidth: true
                    implicitHeight: card.implicitHeight + 24
                    radius: 16
                    color: VelmorinStyle.color.onyxBlack
                    border.width: 1
                    border.color: VelmorinStyle.color.slateGray

                    ColumnLayout {
                        id: card

                        anchors.fill: parent
                        anchors.margins: 12
                        spacing: 4

                        ListItemTitleType {
                            objectName: "protocolName"
                            Layout.fillWidth: true
                            text: modelData.name
                        }

                        SmallTextType {
                            Layout.fillWidth: true
                            text: modelData.text
                            color: VelmorinStyle.color.mutedGray
                        }
                    }
                }
            }

            ParagraphTextType {
                Layout.fillWidth: true
                text: qsTr("Switch the protocol with the pill in the server row — several pills mean the server speaks more than one. The choice applies at once and the tunnel re-dials.")
            }

            Header2TextType {
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: qsTr("Where the traffic goes")
            }

            RowLayout {
                objectName: "routeDiagram"
                Layout.fillWidth: true
                spacing: 4

                Repeater {
                    model: [
                        { title: qsTr("Your device"), lines: [qsTr("Velmorin app")] },
                        { title: qsTr("Entry"), lines: [qsTr("the server that works best for you"), qsTr("you choose it")] },
                        { title: qsTr("Routing"), lines: [qsTr("we find the best exit")] }
                    ]

                    delegate: RowLayout {
                        required property var modelData
                        required property int index

                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                        spacing: 4

                        ParagraphTextType {
                            visible: index > 0
                            text: "→"
                            color: VelmorinStyle.color.goldenApricot
                        }

                        Rectangle {
                            Layout.fillWidth: true
                            implicitHeight: stop.implicitHeight + 16
                            radius: 12
                            color: VelmorinStyle.color.onyxBlack
                            border.width: 1
                            border.color: VelmorinStyle.color.slateGray

                            ColumnLayout {
                                id: stop

                                anchors.fill: parent
                                anchors.margins: 8
                                spacing: 2

                                SmallTextType {
                                    Layout.fillWidth: true
                                    text: modelData.title
                                    font.weight: Font.DemiBold
                                }

                                Repeater {
                                    model: modelData.lines

                                    delegate: LabelTextType {
                                        required property string modelData

                                        Layout.fillWidth: true
                                        text: modelData
                                    }
                                }
                            }
                        }
                    }
                }
            }

            Repeater {
                model: [
                    { title: qsTr("Sites and services of your country, exchanges"), route: qsTr("via the RU exit") },
                    { title: qsTr("State services, post, the capital's city portal, tax office"),
                      route: qsTr("via a separate exit — they reject our regular addresses") },
                    { title: qsTr("AI services (Claude, ChatGPT, Gemini)"), route: qsTr("via the US") },
                    { title: qsTr("Chinese AI (DeepSeek, Qwen, Kimi)"), route: qsTr("straight from the server, faster and more stable") },
                    { title: qsTr("Everything else"), route: qsTr("straight from the server, no extra hops") }
                ]

                delegate: ColumnLayout {
                    required property var modelData
                    required property int index

                    objectName: "routingRule_" + index
                    Layout.fillWidth: true
                    spacing: 2

                    SmallTextType {
                        Layout.fillWidth: true
                        text: modelData.title
                    }

                    LabelTextType {
                        Layout.fillWidth: true
                        text: "→ " + modelData.route
                        color: VelmorinStyle.color.goldenApricot
                    }
                }
            }

            ParagraphTextType {
                Layout.fillWidth: true
                text: qsTr("If an exit is down, the service will not open — we never silently switch you to another country, so you don't get banned.")
                color: VelmorinStyle.color.mutedGray
            }

            BasicButtonType {
                objectName: "gotItButton"
                Layout.fillWidth: true
                Layout.topMargin: 8
                text: qsTr("Got it")
                clickedFunc: function () { PageController.closePage() }
            }

            BasicButtonType {
                objectName: "chooseServerButton"
                Layout.fillWidth: true
                text: qsTr("Choose a server")
                defaultColor: VelmorinStyle.color.transparent
                hoveredColor: VelmorinStyle.color.translucentWhite
                pressedColor: VelmorinStyle.color.sheerWhite
                borderWidth: 1
                borderColor: VelmorinStyle.color.paleGray
                clickedFunc: function () { PageController.goToPage(PageEnum.PageSettingsServersList) }
            }
        }
    }
}
