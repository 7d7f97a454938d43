import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"
import "../Controls2/focuskeys.js" as FocusKeys
import "../Components"

// The page shown whenever there are servers: the connect button, the default server's
// card with its ping and speeds, the shortcuts around it and the server's promotional line.
// The mascot flies onto the button when a connection comes up.
PageType {
    id: root

    // The card and its shortcuts are drawn this much above their place in the layout, so
    // they move together and never push the connect button.
    readonly property int serverCardLift: 94
    // The connection as last seen by the handler below (a binding would change first).
    property bool wasConnected: false

    readonly property bool isConnected: ConnectionController.isConnected
    readonly property bool isAutoSelect: SettingsController.autoServerSelection && !isConnected
    readonly property var titleParts: ServersModel.defaultServerTitleParts
    readonly property string titleKind: titleParts && titleParts.kind ? titleParts.kind : ""
    readonly property bool showsPings: isConnected && SettingsController.isServerPingTextVisible
    readonly property bool pingKnown: ConnectionController.ping !== ""

    // Ping dot colours: good below 120 ms, fair below 300 ms, poor from there on.
    readonly property color pingGoodColor: "#34d399"
    readonly property color pingFairColor: "#FF9F0A"
    readonly property color pingPoorColor: "#FF453A"
    readonly property color pingTextColor: "#4d8cff"

    function pingColor(ping) {
        var value = parseInt(ping, 10)
        if (isNaN(value) || value < 120)
            return pingGoodColor
        return value < 300 ? pingFairColor : pingPoorColor
    }

    // The information button: the account of a service row is fetched first, and the
    // card stays closed when that fails.
    function openDefaultServerCard() {
        ServersModel.processedIndex = ServersModel.defaultIndex
        if (ServersModel.getProcessedServerData("isServerFromGatewayApi")) {
            PageController.busyOn()
            var fetched = ApiSettingsController.getAccountInfo(false)
            PageController.busyOff()
            if (!fetched)
                return
            PageController.goToPage(PageEnum.PageSettingsApiServerInfo)
            return
        }
        PageController.goToPage(PageEnum.PageSettingsServerInfo)
    }

    function startArrival() {
        if (mascot.isFlying)
            return
        mascot.startArrival(width / 2, height * 0.55, connectButton.mapToItem(root, connectButton.width / 2,
                                                                               connectButton.height / 2))
    }

    function startSideTrip() {
        if (!ConnectionController.isConnected || mascot.isFlying)
            return
        mascot.startSideTrip(connectButton.mapToItem(root, connectButton.width / 2, connectButton.height / 2),
                             Math.random() < 0.5 ? -1 : 1)
    }

    Component.onCompleted: wasConnected = ConnectionController.isConnected

    Connections {
        target: ConnectionController

        function onConnectionStateChanged() {
            var connected = ConnectionController.isConnected
            if (connected && !ConnectionController.isConnectionInProgress && !connectButton.birdPerched
                    && !mascot.isFlying) {
                root.startArrival()
            } else if (!connected && root.wasConnected) {
                connectButton.birdPerched = false
                mascot.stop()
            }
            root.wasConnected = connected
        }

        function onPreparingConfig() {
            PageController.showNotificationMessage(qsTr("Unable to disconnect during configuration preparation"))
        }
    }

    Connections {
        target: PageController

        function onShakeDetected() {
            root.startSideTrip()
        }
    }

    ImageButtonType {
        id: settingsButton

        objectName: "settingsButton"
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.topMargin: 12
        anchors.rightMargin: 12
        image: "qrc:/images/controls/settings.svg"
        imageColor: VelmorinStyle.color.paleGray
        clickedFunc: function () {
            PageController.goToPage(PageEnum.PageSettings)
        }
    }

    CaptionTextType {
        id: slogan

        objectName: "sloganText"
        anchors.top: settingsButton.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        text: "PRIVACY IS OUR RELIGION"
        color: VelmorinStyle.color.mutedGray
        opacity: 0.5
    }

    // The status buttons sit above the connect button without moving it.
    Column {
        id: statusButtons

        anchors.top: slogan.bottom
        anchors.topMargin: 8
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6

        BasicButtonType {
            objectName: "diagnosticModeButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: SettingsController.isLoggingEnabled
            implicitHeight: 32
            leftPadding: 14
            rightPadding: 14
            defaultColor: VelmorinStyle.color.transparent
            hoveredColor: VelmorinStyle.color.translucentWhite
            pressedColor: VelmorinStyle.color.sheerWhite
            borderColor: VelmorinStyle.color.charcoalGray
            borderWidth: 1
            textColor: VelmorinStyle.color.mutedGray
            text: qsTr("Diagnostic Mode Enabled")
            clickedFunc: function () {
                PageController.goToPage(PageEnum.PageSettingsLogging)
            }
        }

        BasicButtonType {
            objectName: "devGatewayButton"
            anchors.horizontalCenter: parent.horizontalCenter
            visible: SettingsController.isDevModeEnabled && SettingsController.isDevGatewayEnv
            implicitHeight: 32
            leftPadding: 14
            rightPadding: 14
            defaultColor: VelmorinStyle.color.transparent
            hoveredColor: VelmorinStyle.color.translucentWhite
            pressedColor: VelmorinStyle.color.sheerWhite
            borderColor: VelmorinStyle.color.vibrantRed
            borderWidth: 1
            textColor: VelmorinStyle.color.mutedGray
            text: qsTr("Dev gateway enabled")
            clickedFunc: function () {
                PageController.goToPage(PageEnum.PageDevMenu)
            }
        }
    }

    ConnectButton {
        id: connectButton

        objectName: "connectButton"
        anchors.horizontalCenter: parent.horizontalCenter
        y: 120
        width: 190
        height: 190
        onMascotRequested: {
            if (ConnectionController.isConnected)
                root.startSideTrip()
            else
                root.startArrival()
        }
    }

    ColumnLayout {
        id: bottomBlock

        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: GC.defaultMargin
        anchors.rightMargin: GC.defaultMargin
        anchors.bottomMargin: GC.defaultMargin
        spacing: 8

        ColumnLayout {
            id: cardBlock

            objectName: "serverCardBlock"
            Layout.fillWidth: true
            spacing: 4
            transform: Translate { y: -root.serverCardLift }

            Row {
                Layout.alignment: Qt.AlignRight
                spacing: 4

                ImageButtonType {
                    objectName: "serverTestButton"
                    image: "qrc:/images/controls/gauge.svg"
                    hoverText: qsTr("Server test")
                    clickedFunc: function () {
                        PageController.goToPage(PageEnum.PageServerTest)
                    }
                }

                ImageButtonType {
                    objectName: "splitTunnelingButton"
                    image: "qrc:/images/controls/split-tunneling.svg"
                    hoverText: qsTr("Split tunneling")
                    clickedFunc: function () {
                        PageController.goToPage(PageEnum.PageSettingsSplitTunnelingOverview)
                    }
                }

                ImageButtonType {
                    objectName: "serverInfoButton"
                    image: "qrc:/images/controls/info.svg"
                    hoverText: qsTr("Server information")
                    clickedFunc: function () {
                        root.openDefaultServerCard()
                    }
                }
            }

            Item {
                id: serverCard

                objectName: "serverCard"
                property bool isFocusable: true

                Layout.fillWidth: true
                Layout.preferredHeight: root.isConnected ? 124 : 96
                activeFocusOnTab: true

                function activate() {
                    PageController.goToPage(PageEnum.PageSettingsServersList)
                }

                Keys.onPressed: function (event) {
                    FocusKeys.press(event, function () { serverCard.activate() })
                }

                // The glass: a faint fill, a thin light border and a soft glow.
                Rectangle {
                    objectName: "serverCardGlass"
                    anchors.fill: parent
                    radius: 20
                    color: cardMouse.containsMouse ? Qt.rgba(1, 1, 1, 0.07) : Qt.rgba(1, 1, 1, 0.04)
                    border.width: 1
                    border.color: serverCard.activeFocus ? VelmorinStyle.color.paleGray : VelmorinStyle.color.sheerWhite

                    Behavior on color {
                        PropertyAnimation { duration: 200 }
                    }
                }

                Image {
                    anchors.fill: parent
                    anchors.margins: 1
                    source: "qrc:/images/controls/card-glow.svg"
                    sourceSize: Qt.size(Math.max(1, width), Math.max(1, height))
                    fillMode: Image.Stretch
                    opacity: 0.25
                }

                MouseArea {
                    id: cardMouse

                    anchors.fill: parent
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: serverCard.activate()
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 20
                    anchors.rightMargin: 20
                    spacing: 12

                    ColumnLayout {
                        Layout.fillWidth: true
                        Layout.alignment: Qt.AlignVCenter
                        spacing: 4

                        // Plain positioning: the row's layout kept the title at the width it
                        // had before the name came, which cut the name at start. The title
                        // takes its own width, and less only where the row has no room.
                        Item {
                            id: titleRow

                            readonly property int gap: 8
                            readonly property real othersWidth: (autoSelectFlag.visible ? autoSelectFlag.width + gap : 0)
                                                                + (kindPill.visible ? kindPill.width + gap : 0)
                                                                + (pingDot.visible ? pingDot.width + gap : 0)

                            Layout.fillWidth: true
                            implicitHeight: Math.max(serverTitle.implicitHeight, kindPill.height)

                            Row {
                                anchors.verticalCenter: parent.verticalCenter
                                spacing: titleRow.gap

                                TintedImage {
                                    id: autoSelectFlag

                                    objectName: "autoSelectFlag"
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: root.isAutoSelect
                                    source: "qrc:/images/controls/auto-select.svg"
                                    sourceSize: Qt.size(20, 20)
                                    tint: VelmorinStyle.color.goldenApricot
                                }

                                ListItemTitleType {
                                    id: serverTitle

                                    objectName: "serverTitleText"
                                    anchors.verticalCenter: parent.verticalCenter
                                    width: Math.max(0, Math.min(Math.ceil(serverTitleMetrics.advanceWidth) + 1,
                                                                titleRow.width - titleRow.othersWidth,
                                                                serverCard.width - 80))
                                    text: root.isAutoSelect ? qsTr("Auto-select")
                                                            : (root.titleParts && root.titleParts.name ? root.titleParts.name : "")
                                    font.weight: Font.DemiBold
                                    elide: Text.ElideRight
                                    maximumLineCount: 1
                                    wrapMode: Text.NoWrap

                                    TextMetrics {
                                        id: serverTitleMetrics

                                        font: serverTitle.font
                                        text: serverTitle.text
                                    }
                                }

                                Rectangle {
                                    id: kindPill

                                    objectName: "serverKindPill"
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: !root.isConnected && !root.isAutoSelect && root.titleKind !== ""
                                    width: kindText.implicitWidth + 14
                                    height: 20
                                    radius: 10
                                    color: "transparent"
                                    border.width: 1
                                    border.color: VelmorinStyle.color.charcoalGray

                                    CaptionTextType {
                                        id: kindText

                                        objectName: "serverKindText"
                                        anchors.centerIn: parent
                                        text: root.titleKind
                                        color: VelmorinStyle.color.mutedGray
                                    }
                                }

                                Rectangle {
                                    id: pingDot

                                    objectName: "pingDot"
                                    anchors.verticalCenter: parent.verticalCenter
                                    visible: root.isConnected
                                    width: 10
                                    height: 10
                                    radius: 5
                                    color: root.pingColor(ConnectionController.ping)
                                }
                            }
                        }

                        SmallTextType {
                            objectName: "serverProtocolText"
                            Layout.fillWidth: true
                            visible: text !== ""
                            text: ServersModel.defaultServerProtocolName
                            color: VelmorinStyle.color.mutedGray
                            elide: Text.ElideRight
                            maximumLineCount: 1
                        }

                        Row {
                            objectName: "speedsLine"
                            visible: root.showsPings && ConnectionController.downloadSpeed !== ""
                            spacing: 4

                            TintedImage {
                                anchors.verticalCenter: parent.verticalCenter
                                source: "qrc:/images/controls/arrow-down.svg"
                                sourceSize: Qt.size(14, 14)
                                tint: VelmorinStyle.color.mutedGray
                            }

                            SmallTextType {
                                objectName: "downloadSpeedText"
                                text: ConnectionController.downloadSpeed + "   "
                                color: VelmorinStyle.color.lightGray
                                wrapMode: Text.NoWrap
                            }

                            TintedImage {
                                anchors.verticalCenter: parent.verticalCenter
                                source: "qrc:/images/controls/arrow-up.svg"
                                sourceSize: Qt.size(14, 14)
                                tint: VelmorinStyle.color.mutedGray
                            }

                            SmallTextType {
                                objectName: "uploadSpeedText"
                                text: ConnectionController.uploadSpeed
                                color: VelmorinStyle.color.lightGray
                                wrapMode: Text.NoWrap
                            }
                        }
                    }

                    ColumnLayout {
                        objectName: "pingReadout"
                        Layout.alignment: Qt.AlignVCenter | Qt.AlignRight
                        visible: root.showsPings && root.pingKnown
                        spacing: 0

                        Text {
                            objectName: "pingText"
                            Layout.alignment: Qt.AlignRight
                            text: ConnectionController.ping
                            color: root.pingTextColor
                            font.family: "IBM Plex Mono"
                            font.pixelSize: 32
                            font.weight: Font.DemiBold
                        }

                        CaptionTextType {
                            Layout.alignment: Qt.AlignRight
                            text: qsTr("ms")
                            color: root.pingTextColor
                        }
                    }
                }
            }
        }

        AdLabel {
            objectName: "adLabel"
            Layout.fillWidth: true
            visible: ServersModel.isAdVisible
            headerText: ServersModel.adHeader
            descriptionText: ServersModel.adDescription
            endpoint: visible && ServersModel.defaultIndex >= 0
                      ? String(ServersModel.getDefaultServerData("adEndpoint") || "") : ""
        }
    }

    HomeMascot {
        id: mascot

        objectName: "homeMascot"
        onArrived: {
            if (ConnectionController.isConnected)
                connectButton.birdPerched = true
        }
        onTripStarted: connectButton.birdHidden = true
        onTripEnded: connectButton.birdHidden = false
    }
}
