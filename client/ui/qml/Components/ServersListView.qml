import QtQuick
import QtQuick.Layouts

import PageEnum 1.0
import ServersListModel 1.0
import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"
import "../Controls2/focuskeys.js" as FocusKeys
import "serverslist.js" as ServersList

// Every stored server, grouped by location or pool: the subscription filter, the
// automatic choice, a row per shown variant, and the reload from the service.
Item {
    id: root

    // The default server's row.
    property int selectedIndex: ServersModel.defaultIndex
    // Empty for all, a subscription id, or ServersList.otherFilter.
    property string subscriptionFilter
    // The grouped lines the list shows, computed off the GUI thread.
    readonly property alias listModel: lines
    readonly property var knownSubscriptions: lines.knownSubscriptions
    // The filter's entries, each {name, value, deletable}.
    readonly property var subscriptionEntries: ServersList.namedEntries(lines.subscriptionEntries, {
        "all": qsTr("All"),
        "subscription": qsTr("Subscription"),
        "subscriptionOf": qsTr("Subscription %1"),
        "other": qsTr("Other")
    })
    readonly property string activeFilter: lines.activeFilter
    readonly property bool isFilterShown: knownSubscriptions.length > 1

    readonly property bool reloadRunning: reloadPartsPending > 0
    property int reloadPartsPending: 0
    property bool reloadConfigsPending: false
    property bool reloadCardsPending: false
    property bool reloadLanded: false
    property bool reloadFailed: false
    // A reload that hears nothing back gives up after this long.
    property int reloadWatchdogInterval: 25000

    signal serverSelected

    // One radio row: flag, title with the pool's kind, protocol text or pills, health and
    // the settings button.
    component ServerRadioRow: Item {
        id: radioRow

        property int sourceIndex: -1
        property string title
        property string badge
        property string flagSource
        property int flagSize: 24
        property bool tintFlag: false
        property string description
        property var pills: []
        property string activeCardId
        property bool checked: false
        property bool showInnerCircle: checked
        property color innerCircleColor: VelmorinStyle.color.paleGray
        property bool showHealth: true
        property int healthLatency: -2
        property bool healthCross: false
        property bool showPingText: false
        property bool showSettings: true

        property bool isFocusable: true

        readonly property string pingState: ServersList.pingState(healthLatency)

        signal activated
        signal settingsClicked
        signal pillClicked(string cardId)

        implicitHeight: Math.max(60, rowContent.implicitHeight + 16)

        Keys.onPressed: function (event) {
            FocusKeys.press(event, function () { radioRow.activated() })
        }

        Rectangle {
            anchors.fill: parent
            anchors.leftMargin: 8
            anchors.rightMargin: 8
            radius: 12
            color: rowMouse.containsMouse ? VelmorinStyle.color.translucentWhite : VelmorinStyle.color.transparent
            border.width: radioRow.activeFocus ? 1 : 0
            border.color: VelmorinStyle.color.paleGray

            Behavior on color {
                PropertyAnimation { duration: 200 }
            }
        }

        MouseArea {
            id: rowMouse

            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: radioRow.activated()
        }

        RowLayout {
            id: rowContent

            anchors.fill: parent
            anchors.leftMargin: 20
            anchors.rightMargin: 12
            spacing: 10

            Rectangle {
                objectName: "radioIndicator"
                implicitWidth: 22
                implicitHeight: 22
                radius: 11
                color: VelmorinStyle.color.transparent
                border.width: 1
                border.color: radioRow.checked ? VelmorinStyle.color.goldenApricot : VelmorinStyle.color.mutedGray

                Rectangle {
                    objectName: "radioInnerCircle"
                    anchors.centerIn: parent
                    width: 10
                    height: 10
                    radius: 5
                    visible: radioRow.showInnerCircle
                    color: radioRow.innerCircleColor
                }
            }

            Item {
                implicitWidth: 32
                implicitHeight: 32

                TintedImage {
                    objectName: "serverFlag"
                    anchors.centerIn: parent
                    width: radioRow.flagSize
                    height: radioRow.tintFlag ? radioRow.flagSize : Math.round(radioRow.flagSize * 0.75)
                    visible: radioRow.flagSource !== ""
                    source: radioRow.flagSource
                    sourceSize: Qt.size(radioRow.flagSize * 2, radioRow.flagSize * 2)
                    fillMode: Image.PreserveAspectFit
                    tinted: radioRow.tintFlag
                    tint: VelmorinStyle.color.goldenApricot
                }
            }

            ColumnLayout {
                Layout.fillWidth: true
                spacing: 4

                RowLayout {
                    Layout.fillWidth: true
                    spacing: 6

                    // The title takes the room its text needs and gives way (eliding) only to
                    // the badge and the row's other parts; a width worked out from the row's
                    // own width was applied late, after the list changed, and cut the text.
                    ListItemTitleType {
                        objectName: "serverTitle"
                        Layout.fillWidth: true
                        // Whole pixels: a layout that rounds the text's width down cuts it.
                        Layout.preferredWidth: Math.ceil(implicitWidth)
                        Layout.maximumWidth: Math.ceil(implicitWidth)
                        text: radioRow.title
                        font.pixelSize: 16
                        lineHeight: 20
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        wrapMode: Text.NoWrap
                    }

                    Rectangle {
                        objectName: "serverBadge"
                        visible: radioRow.badge !== ""
                        Layout.minimumWidth: implicitWidth
                        implicitWidth: badgeText.implicitWidth + 12
                        implicitHeight: 20
                        radius: 10
                        color: VelmorinStyle.color.transparent
                        border.width: 1
                        border.color: VelmorinStyle.color.charcoalGray

                        LabelTextType {
                            id: badgeText

                            anchors.centerIn: parent
                            text: radioRow.badge
                            font.pixelSize: 11
                            lineHeight: 14
                        }
                    }

                    Item {
                        Layout.fillWidth: true
                    }
                }

                LabelTextType {
                    objectName: "serverDescription"
                    Layout.fillWidth: true
                    visible: text !== ""
                    text: radioRow.description
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    wrapMode: Text.NoWrap
                }

                Flow {
                    Layout.fillWidth: true
                    visible: radioRow.pills.length > 0
                    spacing: 6

                    Repeater {
                        model: radioRow.pills

                        delegate: Rectangle {
                            id: pill

                            required property var modelData
                            readonly property bool active: modelData.cardId === radioRow.activeCardId

                            objectName: "protocolPill_" + modelData.cardId
                            implicitWidth: pillText.implicitWidth + 16
                            implicitHeight: 22
                            radius: 11
                            color: active ? VelmorinStyle.color.softGoldenApricot : VelmorinStyle.color.transparent
                            border.width: 1
                            border.color: active ? VelmorinStyle.color.goldenApricot : VelmorinStyle.color.charcoalGray

                            LabelTextType {
                                id: pillText

                                anchors.centerIn: parent
                                text: pill.modelData.label
                                color: pill.active ? VelmorinStyle.color.paleGray : VelmorinStyle.color.mutedGray
                                font.pixelSize: 11
                                lineHeight: 14
                            }

                            MouseArea {
                                anchors.fill: parent
                                cursorShape: Qt.PointingHandCursor
                                onClicked: radioRow.pillClicked(pill.modelData.cardId)
                            }
                        }
                    }
                }
            }

            ColumnLayout {
                visible: radioRow.showHealth
                spacing: 2

                Item {
                    Layout.alignment: Qt.AlignHCenter
                    implicitWidth: 12
                    implicitHeight: 12

                    Rectangle {
                        objectName: "healthDot"
                        anchors.centerIn: parent
                        width: 10
                        height: 10
                        radius: 5
                        visible: !radioRow.healthCross
                        color: ServersList.healthColor(radioRow.healthLatency, VelmorinStyle.color)
                    }

                    TintedImage {
                        objectName: "healthCross"
                        anchors.centerIn: parent
                        visible: radioRow.healthCross
                        source: "qrc:/images/controls/close.svg"
                        sourceSize: Qt.size(12, 12)
                        tint: VelmorinStyle.color.mutedGray
                    }
                }

                LabelTextType {
                    objectName: "pingText"
                    Layout.alignment: Qt.AlignHCenter
                    visible: radioRow.showPingText && radioRow.pingState !== ""
                    text: radioRow.pingState === "ms" ? qsTr("%1 ms").arg(radioRow.healthLatency) : qsTr("offline")
                    color: radioRow.pingState === "offline" ? VelmorinStyle.color.vibrantRed : VelmorinStyle.color.mutedGray
                    font.pixelSize: 11
                    lineHeight: 14
                }
            }

            ImageButtonType {
                objectName: "serverSettings_" + radioRow.sourceIndex
                visible: radioRow.showSettings
                implicitWidth: 36
                implicitHeight: 36
                imageSize: 18
                image: "qrc:/images/controls/settings.svg"
                imageColor: VelmorinStyle.color.mutedGray
                onClicked: radioRow.settingsClicked()
            }
        }
    }

    function start() {
        SettingsController.serversEnvFilter = ServersList.allFilter
        var saved = SettingsController.serversSubscriptionFilter
        root.subscriptionFilter = saved === ServersList.allFilter ? "" : saved
        if (!ConnectionController.isConnected)
            HealthCheckController.startProbe()
    }

    function chooseFilter(value) {
        root.subscriptionFilter = value
        SettingsController.serversSubscriptionFilter = value === "" ? ServersList.allFilter : value
    }

    function askDeleteSubscription(subscriptionId, name) {
        showQuestionDrawer(qsTr("Delete %1?").arg(name),
                           qsTr("Servers of this subscription are removed from this device and their tunnels are released on the server, so the device keeps its tunnel slots. Nothing happens to the subscription itself."),
                           qsTr("Delete"),
                           qsTr("Cancel"),
                           function () { root.deleteSubscription(subscriptionId) },
                           function () {})
    }

    function deleteSubscription(subscriptionId) {
        PeersImportController.forgetSubscription(subscriptionId)
        ServersModel.removeSubscription(subscriptionId)
        if (root.subscriptionFilter === subscriptionId)
            root.chooseFilter("")
    }

    function toggleGroup(key) {
        lines.toggleGroup(key)
    }

    function chooseAutoSelect() {
        SettingsController.autoServerSelection = true
        if (ConnectionController.isConnected)
            ConnectionController.openConnection()
    }

    function chooseRow(serverIndex) {
        SettingsController.autoServerSelection = false
        ServersModel.defaultIndex = serverIndex
        if (!ConnectionController.isConnected || !ConnectionController.isConnectedToRow(serverIndex))
            ConnectionController.openConnection()
        root.serverSelected()
    }

    function openServerSettings(serverIndex, fromGatewayApi) {
        ServersModel.processedIndex = serverIndex
        if (fromGatewayApi) {
            PageController.busyOn()
            var fetched = ApiSettingsController.getAccountInfo(false)
            PageController.busyOff()
            if (fetched)
                PageController.goToPage(PageEnum.PageSettingsApiServerInfo)
            return
        }
        PageController.goToPage(PageEnum.PageSettingsServerInfo)
    }

    function switchProtocol(serverIndex, cardId) {
        if (ConnectionController.isConnected) {
            PageController.showNotificationMessage(qsTr("Disconnect to switch the protocol"))
            return
        }
        if (ServersModel.setPeerPoolProtocol(serverIndex, cardId)) {
            HealthCheckController.startProbe(true)
            root.serverSelected()
        }
    }

    // The selected subscription, or every one: its configurations and its cards, each
    // part reporting once; the busy indicator stays until both did or the watchdog gave up.
    function reload() {
        if (root.reloadRunning)
            return
        var filter = root.activeFilter
        var subscriptionId = filter === ServersList.otherFilter ? "" : filter
        var cardSubscriptions = subscriptionId !== "" ? [subscriptionId] : root.knownSubscriptions.slice()
        root.reloadLanded = false
        root.reloadFailed = false
        root.reloadConfigsPending = true
        root.reloadCardsPending = cardSubscriptions.length > 0
        root.reloadPartsPending = 1 + (root.reloadCardsPending ? 1 : 0)
        PageController.busyOn()
        reloadWatchdog.interval = root.reloadWatchdogInterval
        reloadWatchdog.restart()
        ApiConfigsController.reloadSubscriptionConfigs(false, subscriptionId)
        for (var i = 0; i < cardSubscriptions.length; ++i)
            PeersImportController.refreshCards(cardSubscriptions[i], true)
    }

    function finishReloadPart(failed, landed) {
        if (failed)
            root.reloadFailed = true
        if (landed)
            root.reloadLanded = true
        root.reloadPartsPending = Math.max(0, root.reloadPartsPending - 1)
        if (root.reloadPartsPending === 0)
            root.endReload()
    }

    function endReload() {
        reloadWatchdog.stop()
        root.reloadConfigsPending = false
        root.reloadCardsPending = false
        root.reloadPartsPending = 0
        PageController.busyOff()
        if (root.reloadFailed && !root.reloadLanded)
            PageController.showNotificationMessage(qsTr("Failed to reload servers"))
        else
            PageController.notifyServersLoaded()
    }

    // How many results of the list's computation were shown (tests count the rebuilds of
    // a burst).
    readonly property int rebuilds: lines.rebuilds

    ServersListModel {
        id: lines

        servers: ServersModel
        selectedIndex: root.selectedIndex
        subscriptionFilter: root.subscriptionFilter
        cdnPoolBrandName: GC.cdnPoolBrandName
        cdnPoolMarker: GC.cdnPoolMarker
    }

    Component.onCompleted: root.start()

    Connections {
        target: ApiConfigsController

        function onReloadSubscriptionConfigsFinished(success) {
            if (success)
                lines.rebuild()
            if (!root.reloadConfigsPending)
                return
            root.reloadConfigsPending = false
            root.finishReloadPart(!success, false)
        }
    }

    Connections {
        target: PeersImportController

        function onCardsReady(count) {
            if (!root.reloadCardsPending)
                return
            root.reloadCardsPending = false
            root.finishReloadPart(false, count > 0)
        }

        function onCardsFailed(httpStatus, error, subscriptionId) {
            if (!root.reloadCardsPending)
                return
            root.reloadCardsPending = false
            root.finishReloadPart(true, false)
        }
    }

    Timer {
        id: reloadWatchdog

        objectName: "reloadWatchdog"
        repeat: false
        onTriggered: {
            if (root.reloadPartsPending === 0)
                return
            console.warn("[RELOAD] watchdog fired: parts still pending", root.reloadPartsPending)
            root.reloadFailed = true
            root.endReload()
        }
    }

    ListViewType {
        id: list

        objectName: "serversList"
        anchors.fill: parent
        model: lines
        spacing: 4
        reuseItems: false

        header: ColumnLayout {
            width: list.width
            spacing: 8

            FilterDropDown {
                id: filter

                objectName: "subscriptionFilter"
                Layout.leftMargin: 16
                Layout.topMargin: 8
                Layout.maximumWidth: list.width - 32
                visible: root.isFilterShown
                entries: root.subscriptionEntries
                currentValue: root.activeFilter
                placeholderText: qsTr("All")
                onChosen: function (value) { root.chooseFilter(value) }
                onDeleteRequested: function (value, name) { root.askDeleteSubscription(value, name) }
            }

            ServerRadioRow {
                objectName: "autoSelectRow"
                Layout.fillWidth: true
                title: qsTr("Fastest available server")
                flagSource: "qrc:/images/controls/auto-select.svg"
                flagSize: 24
                tintFlag: true
                checked: SettingsController.autoServerSelection
                showSettings: false
                showHealth: false
                onActivated: root.chooseAutoSelect()
            }

            DividerType {
                Layout.fillWidth: true
            }
        }

        delegate: Item {
            id: entry

            required property int index
            required property string kind
            required property string groupKey
            required property string groupTitle
            required property int groupCount
            required property bool expanded
            required property int sourceIndex
            required property string title
            required property string badge
            required property string flagSource
            required property bool cdnPool
            required property string description
            required property var pills
            required property string cardId
            required property int healthLatency
            required property bool healthCross
            required property bool fromGatewayApi

            readonly property bool isHeader: kind === "header"

            width: list.width
            height: isHeader ? groupHeader.implicitHeight : serverRow.implicitHeight

            // A group folds open and shut by its header.
            Item {
                id: groupHeader

                objectName: entry.isHeader ? "serverGroupHeader_" + entry.groupKey : ""
                property bool isFocusable: entry.isHeader
                visible: entry.isHeader
                anchors.fill: parent
                implicitHeight: 40

                Keys.onPressed: function (event) {
                    FocusKeys.press(event, function () { root.toggleGroup(entry.groupKey) })
                }

                Rectangle {
                    anchors.fill: parent
                    anchors.leftMargin: 8
                    anchors.rightMargin: 8
                    radius: 10
                    color: headerMouse.containsMouse ? VelmorinStyle.color.barelyTranslucentWhite
                                                     : VelmorinStyle.color.transparent
                    border.width: groupHeader.activeFocus ? 1 : 0
                    border.color: VelmorinStyle.color.paleGray
                }

                RowLayout {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16
                    spacing: 8

                    LabelTextType {
                        Layout.fillWidth: true
                        text: entry.isHeader ? entry.groupTitle : ""
                        elide: Text.ElideRight
                        maximumLineCount: 1
                    }

                    LabelTextType {
                        objectName: "groupHeaderCount"
                        text: entry.isHeader ? entry.groupCount + "×" + (entry.expanded ? " −" : " +") : ""
                        color: VelmorinStyle.color.paleGray
                    }
                }

                MouseArea {
                    id: headerMouse

                    anchors.fill: parent
                    enabled: entry.isHeader
                    hoverEnabled: true
                    cursorShape: Qt.PointingHandCursor
                    onClicked: root.toggleGroup(entry.groupKey)
                }
            }

            ServerRadioRow {
                id: serverRow

                readonly property bool connectedHere: ConnectionController.isConnected
                                                      && (ConnectionController.isConnectedToRow(entry.sourceIndex)
                                                          || (entry.cardId !== ""
                                                              && ConnectionController.isConnectedToCard(entry.cardId)))

                objectName: entry.isHeader ? "" : "serverRow_" + entry.sourceIndex
                visible: !entry.isHeader
                anchors.left: parent.left
                anchors.right: parent.right
                sourceIndex: entry.isHeader ? -1 : entry.sourceIndex
                title: entry.title
                badge: entry.badge
                flagSource: entry.flagSource
                flagSize: entry.cdnPool ? 32 : 24
                description: entry.description
                pills: entry.pills
                activeCardId: entry.cardId
                checked: !entry.isHeader && entry.sourceIndex === root.selectedIndex
                         && !SettingsController.autoServerSelection
                innerCircleColor: connectedHere || (checked && ConnectionController.isConnected) ? "#34D399"
                                                                                                 : VelmorinStyle.color.paleGray
                showInnerCircle: checked || connectedHere
                healthLatency: entry.healthLatency
                healthCross: entry.healthCross
                showPingText: SettingsController.isServerPingTextVisible
                onActivated: root.chooseRow(entry.sourceIndex)
                onSettingsClicked: root.openServerSettings(entry.sourceIndex, entry.fromGatewayApi)
                onPillClicked: function (pillCardId) {
                    if (entry.pills.length > 1 && pillCardId !== entry.cardId)
                        root.switchProtocol(entry.sourceIndex, pillCardId)
                }
            }
        }
    }
}
