import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"
import "../Components/ServiceLinks.js" as ServiceLinks
import "../Components/serverslist.js" as ServersList

// The card of a server that comes from the service: account, tunnel figures, diagnostics,
// technical information, the pool's addresses, exports and the reload of its configuration.
PageType {
    id: root

    // The row as it was when the card opened, and its identity: rows move when the list is
    // reloaded or a pool switches its card, and the card follows the identity.
    property int rememberedRow: -1
    property string identity: ""
    // Raised by every change of the rows, so that the bindings below read them again.
    property int serversRevision: 0
    property int accountRevision: 0
    property int countriesRevision: 0

    readonly property int reprobeIntervalMs: 300000

    readonly property int row: {
        serversRevision
        var found = identity !== "" ? ServersModel.rowForIdentity(identity) : -1
        return found >= 0 ? found : rememberedRow
    }
    readonly property var serverConfig: {
        serversRevision
        return ServersModel.getServerConfig(row)
    }
    readonly property var apiConfig: serverConfig.api_config !== undefined ? serverConfig.api_config : ({})
    readonly property var displayData: {
        serversRevision
        return ServersModel.getServerDisplayData(row)
    }
    readonly property bool isShared: {
        var auth = apiConfig.auth_data !== undefined ? apiConfig.auth_data : ({})
        var rootAuth = serverConfig.auth_data !== undefined ? serverConfig.auth_data : ({})
        return apiConfig.shared === true || auth.share_token !== undefined || rootAuth.share_token !== undefined
    }
    readonly property bool isSharingOffered: !isShared && text(apiConfig.connection_uuid) !== ""
                                             && text(apiConfig.node_id) !== ""
    readonly property bool isConnected: ConnectionController.isConnected
    readonly property bool isConnectedHere: {
        serversRevision
        return ConnectionController.isConnected && ConnectionController.isConnectedToRow(row)
    }
    readonly property bool isDefaultServer: {
        serversRevision
        return row >= 0 && ServersModel.defaultIndex === row
    }
    readonly property string serverName: text(serverConfig.name)
    readonly property var nodeIps: {
        serversRevision
        var ips = ServersModel.getServerData(row, "nodeIps")
        return ips ? ips : []
    }
    readonly property var variants: displayData.peerVariants ? displayData.peerVariants : []
    readonly property string connectionLink: {
        serversRevision
        return row >= 0 && PeersImportController ? PeersImportController.connectionLinkForRow(row) : ""
    }
    readonly property string endpointInUse: isConnectedHere ? ConnectionController.currentEndpoint : ""
    readonly property int port: {
        serversRevision
        return ServersModel.serverPort(row)
    }

    function text(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    function accountValue(role) {
        accountRevision
        var value = ApiAccountInfoModel.data(role)
        return value === undefined || value === null ? "" : String(value)
    }

    function countryText() {
        var name = text(displayData.countryName)
        var code = text(displayData.countryCode)
        if (name === "")
            return code
        return code === "" ? name : name + " (" + code + ")"
    }

    function dnsValue() {
        if (SettingsController.dnsOverrideEnabled) {
            var parts = [SettingsController.primaryDns, SettingsController.secondaryDns].filter(function (dns) {
                return dns !== ""
            })
            return parts.join(", ")
        }
        serversRevision
        return ApiConfigsController.getCurrentServerDns()
    }

    function mtuValue() {
        if (SettingsController.mtuOverride > 0)
            return String(SettingsController.mtuOverride)
        serversRevision
        return ApiConfigsController.getCurrentServerMtu()
    }

    function endpointValue() {
        if (endpointInUse !== "")
            return endpointInUse
        var host = text(ServersModel.getServerData(row, "endpointHost"))
        return host !== "" ? host : text(serverConfig.hostName)
    }

    function portValue() {
        if (isConnectedHere && endpointInUse !== "") {
            var inUse = ServersModel.getProcessedNodePort(endpointInUse)
            if (inUse > 0)
                return String(inUse)
        }
        return port > 0 ? String(port) : ""
    }

    function nodePort(ip) {
        return ServersModel.portForNodeIp(serverConfig, ip, port)
    }

    function isAddressDisabled(ip) {
        return SettingsController.poolDisabledIps.indexOf(ip) >= 0
    }

    function isAddressInUse(ip) {
        return isConnectedHere && endpointInUse === ip
    }

    function setAddressEnabled(ip, enabled) {
        var disabled = SettingsController.poolDisabledIps.slice()
        var at = disabled.indexOf(ip)
        if (enabled && at >= 0)
            disabled.splice(at, 1)
        else if (!enabled && at < 0)
            disabled.push(ip)
        else
            return
        SettingsController.poolDisabledIps = disabled
        if (ConnectionController.isConnected)
            PageController.showNotificationMessage(qsTr("Saved — applies after you reconnect the VPN"))
    }

    function addressLine(ip) {
        ServerTestController.nodeNamesRevision
        var node = ServerTestController.nodeNameFor(ip)
        return node === "" ? ip : ip + "  \u00b7  " + node
    }

    // The status words of an address; with ping texts off the dot carries the time.
    function addressStatus(ip, withPingText) {
        ServersModel.endpointHealthRevision
        var inUse = isAddressInUse(ip)
        if (isAddressDisabled(ip))
            return withPingText ? qsTr("skipped — turned off by you") : qsTr("off")
        var health = ServersModel.endpointHealthFor(row, ip)
        var state = health.state
        var rttLast = health.rttLast !== undefined ? health.rttLast : -2
        var measured = health.ageSec !== undefined && health.ageSec >= 0
        if (HealthCheckController.probing && !ConnectionController.isConnected) {
            if (!measured || !withPingText)
                return qsTr("checking…")
            return rttLast >= 0 ? qsTr("checking… · %1 ms last").arg(rttLast) : qsTr("checking… · —")
        }
        if (state === "unreachable")
            return withPingText ? qsTr("unreachable") : ""
        if (state === "ok") {
            if (!withPingText)
                return inUse ? qsTr("in use") : ""
            return String(health.rtt) + (inUse ? qsTr(" ms · in use") : qsTr(" ms · available"))
        }
        if (measured) {
            if (!withPingText)
                return inUse ? qsTr("in use") : ""
            if (rttLast >= 0)
                return String(rttLast) + (inUse ? qsTr(" ms · cached · in use") : qsTr(" ms · cached · available"))
            return inUse ? qsTr("unreachable · cached · in use") : qsTr("unreachable · cached")
        }
        if (inUse)
            return qsTr("in use")
        return ConnectionController.isConnected ? qsTr("not checked — VPN is on") : qsTr("not measured yet")
    }

    // The dot of an address without ping texts: the server list's colours by time; none
    // while nothing is known.
    function addressDotColor(ip) {
        ServersModel.endpointHealthRevision
        var health = ServersModel.endpointHealthFor(row, ip)
        var rtt = health.state === "ok" ? health.rtt : (health.rttLast !== undefined ? health.rttLast : -2)
        if (rtt < 0)
            return ""
        return rtt < 120 ? "#34C759" : (rtt < 300 ? "#FF9F0A" : "#FF453A")
    }

    function addressUnreachable(ip) {
        ServersModel.endpointHealthRevision
        return !isAddressDisabled(ip) && ServersModel.endpointHealthFor(row, ip).state === "unreachable"
    }

    function hasUnmeasuredAddress() {
        for (var i = 0; i < nodeIps.length; ++i) {
            var health = ServersModel.endpointHealthFor(row, nodeIps[i])
            if (health.ageSec === undefined || health.ageSec < 0)
                return true
        }
        return false
    }

    function hasExpiredCountry() {
        countriesRevision
        for (var i = 0; i < ApiCountryModel.rowCount(); ++i) {
            if (ApiCountryModel.data(ApiCountryModel.index(i, 0), Qt.UserRole + 5) === true)
                return true
        }
        return false
    }

    function poolNote() {
        var switching = SettingsController.isEndpointTogglesAllowed
        if (ConnectionController.isConnected) {
            return switching ? qsTr("VPN is on — turn it off to check all addresses. Address changes apply after you reconnect.")
                             : qsTr("VPN is on — turn it off to check all addresses.")
        }
        return switching ? qsTr("Pool addresses — all of them are used by default. Turn off the ones your operator blocks.")
                         : qsTr("Pool addresses — all of them are used by default.")
    }

    function sendDescription() {
        var state = ConnectionReportController.sendState
        if (state === "sending")
            return qsTr("Sending…")
        if (state === "sent" || state === "success" || state === "ok")
            return qsTr("Sent — thanks")
        if (state === "error" || state === "failed")
            return qsTr("Send failed: %1").arg(ConnectionReportController.sendMessage)
        return qsTr("Send this report to support")
    }

    function technicalInformation() {
        var lines = []
        function add(name, value) {
            lines.push(name + ": " + value)
        }
        add("Version", SettingsController.getAppVersion())
        add("Server", serverName)
        add("Connection country", countryText())
        add("Protocol", text(apiConfig.service_protocol).toUpperCase())
        add("DNS", dnsValue())
        add(SettingsController.mtuOverride > 0 ? "MTU (overridden)" : "MTU", mtuValue())
        add(endpointInUse !== "" ? "Endpoint in use" : "Endpoint", endpointValue())
        add("Domain", text(ServersModel.getServerData(row, "endpointDomain")))
        add(endpointInUse !== "" ? "Port in use" : "Port", portValue())
        add("Available addresses", nodeIps.map(function (ip) { return ip + ":" + nodePort(ip) }).join(", "))
        add("Tunnel IP", ApiConfigsController.getCurrentServerClientIp())
        return lines.join("\n")
    }

    function probeAddressesWhileOff() {
        if (!ConnectionController.isConnected && nodeIps.length > 0)
            HealthCheckController.startProbe(false)
    }

    function reloadConfig() {
        if (ServersModel.isDefaultServerCurrentlyProcessed() && ConnectionController.isConnected) {
            PageController.showNotificationMessage(qsTr("Cannot reload API config during active connection"))
            return
        }
        if (ServersModel.peerCardId(row) !== "") {
            PageController.busyOn()
            reloadConnection.enabled = true
            PeersImportController.reloadCard(row)
            return
        }
        PageController.busyOn()
        ApiConfigsController.updateServiceFromGateway(row, "", "", true)
        PageController.busyOff()
    }

    Component.onCompleted: {
        rememberedRow = ServersModel.processedIndex
        identity = ServersModel.rowIdentity(rememberedRow)
        var config = ServersModel.getServerConfig(rememberedRow)
        var display = ServersModel.getServerDisplayData(rememberedRow)
        var subscription = ServersModel.subscriptionIdForRow(rememberedRow)
        if (display.isPeerPool && (!display.peerVariants || display.peerVariants.length === 0) && subscription !== "")
            PeersImportController.refreshCards(subscription)
        // A report of another server is never shown here.
        ConnectionReportController.resetReport()
        if (hasUnmeasuredAddress() && !ConnectionController.isConnected)
            HealthCheckController.startProbe(false)
        if (!isShared) {
            PageController.busyOn()
            ApiSettingsController.getAccountInfo(true)
            PageController.busyOff()
        }
    }

    Connections {
        target: ServersModel

        function onModelReset() { root.serversRevision++ }
        function onDataChanged() { root.serversRevision++ }
        function onRowsInserted() { root.serversRevision++ }
        function onRowsRemoved() { root.serversRevision++ }
        function onDefaultServerIndexChanged() { root.serversRevision++ }
    }

    Connections {
        target: ApiAccountInfoModel

        function onModelReset() { root.accountRevision++ }
    }

    Connections {
        target: ApiCountryModel

        function onModelReset() { root.countriesRevision++ }
    }

    property bool wasConnected: ConnectionController.isConnected

    Connections {
        target: ConnectionController

        function onConnectionStateChanged() {
            root.serversRevision++
            if (root.wasConnected && !ConnectionController.isConnected)
                root.probeAddressesWhileOff()
            root.wasConnected = ConnectionController.isConnected
        }
    }

    Connections {
        id: reloadConnection

        target: PeersImportController
        enabled: false

        function onCardReloadFinished(success, error) {
            reloadConnection.enabled = false
            PageController.busyOff()
            if (success)
                PageController.showNotificationMessage(qsTr("Servers reloaded"))
            else
                PageController.showNotificationMessage(error !== "" ? error : qsTr("Failed to reload servers"))
        }
    }

    Timer {
        objectName: "reprobeTimer"
        interval: root.reprobeIntervalMs
        repeat: true
        running: !ConnectionController.isConnected && root.nodeIps.length > 0
        onTriggered: root.probeAddressesWhileOff()
    }

    FlickableType {
        id: flickable

        objectName: "apiServerInfoFlickable"
        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: flickable.width
            spacing: 8

            BackButtonType {
                objectName: "backButton"
                Layout.topMargin: 20
                Layout.leftMargin: 8
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 8

                Header1TextType {
                    objectName: "serverNameHeader"
                    Layout.fillWidth: true
                    text: root.serverName
                    textFormat: Text.PlainText
                    maximumLineCount: 2
                    elide: Text.ElideRight
                }

                Rectangle {
                    objectName: "inUseBadge"
                    visible: root.isDefaultServer
                    implicitWidth: badgeText.implicitWidth + 16
                    implicitHeight: badgeText.implicitHeight + 4
                    radius: 8
                    color: VelmorinStyle.color.transparent
                    border.color: VelmorinStyle.color.mutedGray
                    border.width: 1

                    LabelTextType {
                        id: badgeText

                        anchors.centerIn: parent
                        text: qsTr("in use")
                    }
                }

                ImageButtonType {
                    objectName: "renameButton"
                    image: "qrc:/images/controls/edit.svg"
                    onClicked: {
                        renameDrawer.serverNameText = root.serverName
                        renameDrawer.openTriggered()
                    }
                }
            }

            ParagraphTextType {
                objectName: "serverDescription"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                color: VelmorinStyle.color.mutedGray
                textFormat: Text.PlainText
                text: {
                    var own = root.text(root.serverConfig.description)
                    return own !== "" ? own : root.accountValue("serviceDescription")
                }
                visible: text !== ""
            }

            // Account.
            ColumnLayout {
                objectName: "accountRows"
                Layout.fillWidth: true
                spacing: 0
                visible: !root.isShared

                ServiceInfoRow {
                    objectName: "subscriptionStatusRow"
                    text: qsTr("Subscription Status")
                    // The status is the client's own text, coloured with markup.
                    valueIsRichText: true
                    valueText: root.accountValue("subscriptionStatus")
                    visible: valueText !== ""
                }

                ServiceInfoRow {
                    objectName: "connectedDevicesRow"
                    text: qsTr("Connected devices")
                    valueText: root.accountValue("connectedDevices")
                    visible: valueText !== ""
                }

                ServiceInfoRow {
                    objectName: "endDateRow"
                    text: qsTr("Valid until")
                    valueText: root.accountValue("endDate")
                    visible: valueText !== ""
                }

                WarningType {
                    objectName: "expiredCountriesWarning"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    visible: root.hasExpiredCountry()
                    textString: qsTr("Configurations have been updated for some countries. Download and install the updated configuration files")
                }
            }

            DividerType {}

            // Tunnel figures.
            ServiceInfoRow {
                objectName: "dnsRow"
                text: SettingsController.dnsOverrideEnabled ? qsTr("DNS (overridden)") : qsTr("DNS")
                valueText: root.dnsValue()
            }

            ServiceInfoRow {
                objectName: "mtuRow"
                text: SettingsController.mtuOverride > 0 ? qsTr("MTU (overridden)") : qsTr("MTU")
                valueText: root.mtuValue()
            }

            ServiceInfoRow {
                objectName: "tunnelIpRow"
                text: qsTr("Tunnel IP")
                valueText: {
                    root.serversRevision
                    return ApiConfigsController.getCurrentServerClientIp()
                }
            }

            DividerType {}

            // Diagnostics.
            ServiceInfoRow {
                objectName: "telemetryOffNote"
                visible: !SettingsController.isTelemetryEnabled
                valueText: qsTr("Turn on telemetry in Diagnostics to run the check")
            }

            ServiceInfoRow {
                objectName: "checkConnectionsRow"
                visible: SettingsController.isTelemetryEnabled
                text: ConnectionController.isConnected ? qsTr("Check current connection")
                                                       : qsTr("Check available connections")
                valueText: {
                    if (ConnectionController.isConnected)
                        return ConnectionReportController.busy ? qsTr("Collecting tunnel metrics…")
                                                               : qsTr("Tunnel only: DNS through the tunnel, MTU, tunnel IP, session")
                    return ConnectionReportController.busy ? qsTr("Checking addresses…")
                                                           : qsTr("Probes every address of this server: handshake, port, RTT")
                }
                clickedFunction: function () {
                    if (!ConnectionReportController.busy)
                        ConnectionReportController.collect(root.row)
                }
            }

            ColumnLayout {
                objectName: "reportActions"
                Layout.fillWidth: true
                spacing: 0
                visible: SettingsController.isTelemetryEnabled && ConnectionReportController.hasReport
                         && ConnectionReportController.reportIndex === root.row

                ServiceInfoRow {
                    objectName: "sendReportRow"
                    text: qsTr("Send to support")
                    valueText: root.sendDescription()
                    clickedFunction: function () {
                        if (ConnectionReportController.sendState === "sending")
                            return
                        ConnectionReportController.send()
                    }
                }

                ServiceInfoRow {
                    objectName: "copyReportRow"
                    text: qsTr("Copy report")
                    valueText: qsTr("Same JSON as Send — paste it wherever you need")
                    clickedFunction: function () {
                        ConnectionReportController.copyReport()
                        PageController.showNotificationMessage(qsTr("Report copied"))
                    }
                }
            }

            DividerType {}

            // Technical information.
            Header2TextType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                text: qsTr("Technical information")
            }

            ServiceInfoRow {
                objectName: "countryRow"
                text: qsTr("Connection country")
                valueText: root.countryText()
                visible: valueText !== ""
            }

            ServiceInfoRow {
                objectName: "protocolRow"
                text: qsTr("Protocol")
                valueText: root.text(root.apiConfig.service_protocol).toUpperCase()
                visible: valueText !== ""
            }

            Flow {
                objectName: "protocolPills"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 8
                visible: root.variants.length > 1

                Repeater {
                    model: root.variants.length > 1 ? root.variants : []

                    delegate: Rectangle {
                        id: pill

                        readonly property bool isActive: modelData.cardId === root.displayData.peerCardId

                        objectName: "protocolPill_" + modelData.cardId
                        implicitWidth: pillText.implicitWidth + 20
                        implicitHeight: pillText.implicitHeight + 10
                        radius: 12
                        color: isActive ? VelmorinStyle.color.translucentRichBrown : VelmorinStyle.color.transparent
                        border.color: isActive ? VelmorinStyle.color.goldenApricot : VelmorinStyle.color.charcoalGray
                        border.width: 1

                        SmallTextType {
                            id: pillText

                            anchors.centerIn: parent
                            textFormat: Text.PlainText
                            text: ServersList.protocolLabel(modelData.protocol)
                        }

                        MouseArea {
                            anchors.fill: parent
                            cursorShape: Qt.PointingHandCursor
                            onClicked: {
                                if (pill.isActive)
                                    return
                                var switched = root.row
                                if (!ServersModel.setPeerPoolProtocol(switched, modelData.cardId))
                                    return
                                // The row's identity names its card, so it changed with it.
                                root.rememberedRow = switched
                                root.identity = ServersModel.rowIdentity(switched)
                                root.serversRevision++
                                if (ServersModel.processedIndex !== root.row)
                                    ServersModel.processedIndex = root.row
                            }
                        }
                    }
                }
            }

            ServiceInfoRow {
                objectName: "endpointRow"
                text: root.endpointInUse !== "" ? qsTr("Endpoint in use") : qsTr("Endpoint")
                valueText: root.endpointValue()
                visible: valueText !== ""
            }

            ServiceInfoRow {
                objectName: "domainRow"
                text: qsTr("Domain")
                valueText: {
                    root.serversRevision
                    return root.text(ServersModel.getServerData(root.row, "endpointDomain"))
                }
                visible: valueText !== ""
            }

            ServiceInfoRow {
                objectName: "portRow"
                text: root.endpointInUse !== "" ? qsTr("Port in use") : qsTr("Port")
                valueText: root.portValue()
                visible: valueText !== ""
            }

            ServiceInfoRow {
                objectName: "speedRow"
                visible: root.isConnectedHere
                text: qsTr("Speed")
                valueText: ConnectionController.downloadSpeed + " / " + ConnectionController.uploadSpeed
            }

            ServiceInfoRow {
                objectName: "pingRow"
                visible: root.isConnectedHere && ConnectionController.ping !== ""
                text: qsTr("Ping")
                valueText: ConnectionController.ping
            }

            // Pool addresses.
            ColumnLayout {
                objectName: "poolAddresses"
                Layout.fillWidth: true
                spacing: 0
                visible: root.nodeIps.length > 0

                DividerType {}

                SmallTextType {
                    objectName: "poolNote"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    Layout.topMargin: 8
                    Layout.bottomMargin: 8
                    color: VelmorinStyle.color.mutedGray
                    text: root.poolNote()
                }

                Repeater {
                    model: root.nodeIps

                    delegate: RowLayout {
                        id: addressRow

                        readonly property string ip: modelData

                        objectName: "poolAddress_" + modelData
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.topMargin: 4
                        Layout.bottomMargin: 4
                        spacing: 8

                        ColumnLayout {
                            Layout.fillWidth: true
                            spacing: 2

                            ParagraphTextType {
                                objectName: "addressText"
                                Layout.fillWidth: true
                                textFormat: Text.PlainText
                                text: root.addressLine(addressRow.ip)
                            }

                            RowLayout {
                                spacing: 6

                                Rectangle {
                                    objectName: "addressDot"
                                    visible: !SettingsController.isServerPingTextVisible
                                             && !root.isAddressDisabled(addressRow.ip)
                                             && !root.addressUnreachable(addressRow.ip)
                                             && root.addressDotColor(addressRow.ip) !== ""
                                    width: 10
                                    height: 10
                                    radius: 5
                                    color: visible ? root.addressDotColor(addressRow.ip) : "transparent"
                                }

                                TintedImage {
                                    objectName: "addressUnreachableMark"
                                    visible: !SettingsController.isServerPingTextVisible
                                             && root.addressUnreachable(addressRow.ip)
                                    source: "qrc:/images/controls/close.svg"
                                    sourceSize: Qt.size(12, 12)
                                    tint: "#FF453A"
                                }

                                SmallTextType {
                                    objectName: "addressStatus"
                                    textFormat: Text.PlainText
                                    color: VelmorinStyle.color.mutedGray
                                    text: root.addressStatus(addressRow.ip, SettingsController.isServerPingTextVisible)
                                    visible: text !== ""
                                }
                            }
                        }

                        SwitcherType {
                            objectName: "addressSwitch"
                            visible: SettingsController.isEndpointTogglesAllowed
                            enabled: SettingsController.isEndpointTogglesAllowed
                            checked: !root.isAddressDisabled(addressRow.ip)
                            onToggled: root.setAddressEnabled(addressRow.ip, checked)
                        }
                    }
                }
            }

            DividerType {}

            // Actions.
            ServiceInfoRow {
                objectName: "copyTechnicalInfoRow"
                text: qsTr("Copy technical information")
                clickedFunction: function () {
                    GC.copyToClipBoard(root.technicalInformation())
                    PageController.showNotificationMessage(qsTr("Copied"))
                }
            }

            ServiceInfoRow {
                objectName: "connectionLinkRow"
                visible: root.connectionLink !== ""
                text: qsTr("Connection Link")
                valueText: qsTr("A link for another client that supports this protocol")
                clickedFunction: function () {
                    textDrawer.show(qsTr("Connection link"), root.connectionLink)
                }
            }

            ServiceInfoRow {
                objectName: "configurationFilesRow"
                visible: root.connectionLink === ""
                text: qsTr("Configuration Files")
                valueText: qsTr("WireGuard configuration file (INI) for routers and other clients")
                clickedFunction: function () {
                    textDrawer.show(qsTr("Configuration file (INI)"), ApiConfigsController.serverConfigIniForIndex(root.row))
                }
            }

            ServiceInfoRow {
                objectName: "shareConnectionRow"
                visible: root.isSharingOffered
                text: qsTr("Share connection")
                valueText: qsTr("A link for this server only, not the whole subscription")
                clickedFunction: function () {
                    PageController.goToPage(PageEnum.PageSettingsShare)
                }
            }

            ServiceInfoRow {
                objectName: "supportRow"
                visible: root.isSharingOffered
                text: qsTr("Support")
                valueText: qsTr("Write to us, email, or Telegram")
                clickedFunction: function () {
                    PageController.goToPage(PageEnum.PageSettingsApiSupport)
                }
            }

            ServiceInfoRow {
                objectName: "otherDeviceRow"
                text: qsTr("How to connect on another device")
                clickedFunction: function () {
                    ServiceLinks.open(LanguageModel.getCurrentDocsUrl(ServiceLinks.setupGuidePath))
                }
            }

            ServiceInfoRow {
                objectName: "rawConfigRow"
                text: qsTr("Show raw config")
                clickedFunction: function () {
                    textDrawer.show(qsTr("Raw JSON"), ApiConfigsController.serverConfigJsonForIndex(root.row))
                }
            }

            ServiceInfoRow {
                objectName: "reloadApiConfigRow"
                text: qsTr("Reload API config")
                textColor: VelmorinStyle.color.vibrantRed
                clickedFunction: function () {
                    showQuestionDrawer(qsTr("Reload API config?"), "", qsTr("Continue"), qsTr("Cancel"),
                                       function () { root.reloadConfig() }, function () {})
                }
            }
        }
    }

    ServiceTextDrawer {
        id: textDrawer

        objectName: "textDrawer"
    }

    RenameServerDrawer {
        id: renameDrawer

        objectName: "renameDrawer"
    }
}
