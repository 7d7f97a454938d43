import QtQuick
import QtTest

import "qrc:/ui/qml/Components"

// The server list over fixture rows in the real store, grouped by the list's model off the
// GUI thread: which rows show, the filter, the choice of a row, the reload from the
// service and the rename drawer.
Item {
    id: root

    width: 380
    height: 680

    property var questions: []
    property bool answerYes: true
    property int selections: 0

    // The window's question drawer: the test answers at once.
    function showQuestionDrawer(headerText, descriptionText, yesButtonText, noButtonText, yesFunction, noFunction) {
        var asked = questions.slice()
        asked.push(headerText)
        questions = asked
        if (answerYes)
            yesFunction()
        else
            noFunction()
    }

    Component {
        id: listComponent

        ServersListView {
            width: root.width
            height: root.height
            onServerSelected: root.selections++
        }
    }

    RenameServerDrawer {
        id: renameDrawer
    }

    Image {
        id: flagProbe
    }

    SignalSpy {
        id: busySpy
        target: PageController
        signalName: "showBusyIndicator"
    }

    SignalSpy {
        id: flyBySpy
        target: PageController
        signalName: "showServersAddedBanner"
    }

    SignalSpy {
        id: notificationSpy
        target: PageController
        signalName: "showNotificationMessage"
    }

    SignalSpy {
        id: pageSpy
        target: PageController
        signalName: "goToPage"
    }

    TestCase {
        id: testCase

        name: "ServersList"
        when: windowShown

        property var view: null

        // Entries as the store keeps them: a subscription's plain v1 configurations, its
        // pools of cards, and the user's own servers.
        function plain(subscription, pool, protocol, extra) {
            var api = { "service_protocol": protocol, "auth_data": { "api_key": subscription } }
            if (extra && extra.env)
                api.env = extra.env
            return { "config_version": 2, "name": pool, "api_config": api,
                     "displayInfo": { "pool": pool, "countryCode": "DE" } }
        }

        function poolRow(subscription, pool, cardId, variants) {
            return { "config_version": 2, "name": pool, "description": "Tallinn, two protocols",
                     "peerCardId": cardId, "peerSubscriptionId": subscription, "peerPoolKey": pool.toLowerCase(),
                     "peerVariants": variants,
                     "api_config": { "service_protocol": variants[0].protocol,
                                     "auth_data": { "api_key": subscription } },
                     "displayInfo": { "pool": pool, "countryCode": "EE", "protocol": variants[0].protocol } }
        }

        function own(name, protocol, countryCode) {
            return { "description": name, "hostName": "203.0.113.9",
                     "displayInfo": { "protocol": protocol, "countryCode": countryCode === undefined ? "FI" : countryCode } }
        }

        function store(rows) {
            ServersModel.removeAllServers()
            if (rows.length > 0)
                verify(ServersModel.addServers(rows))
        }

        function init() {
            failOnWarning(/.?/)
            store([])
            ServersModel.clearHealthResults()
            ConnectionController.reset()
            HealthCheckController.reset()
            PeersImportController.reset()
            ApiConfigsController.reset()
            ApiSettingsController.reset()
            SettingsController.serversSubscriptionFilter = "all"
            SettingsController.autoServerSelection = false
            SettingsController.isServerPingTextVisible = false
            root.questions = []
            root.answerYes = true
            root.selections = 0
            busySpy.clear()
            flyBySpy.clear()
            notificationSpy.clear()
            pageSpy.clear()
        }

        function cleanup() {
            if (view)
                view.destroy()
            view = null
            renameDrawer.closeTriggered()
            PageController.setDrawerDepth(0)
        }

        // Until the list shows what the store and the view's state say.
        function settle() {
            tryVerify(function () { return !view.listModel.building }, 5000, "the list shows the store")
        }

        function showList(rows, selectedIndex) {
            store(rows)
            ServersModel.defaultIndex = selectedIndex === undefined ? -1 : selectedIndex
            view = createTemporaryObject(listComponent, root)
            verify(view)
            settle()
            return view
        }

        function lines() {
            var shown = []
            for (var i = 0; i < view.listModel.count; ++i)
                shown.push(view.listModel.get(i))
            return shown
        }

        function shownRows() {
            return lines().filter(function (line) { return line.kind === "row" }).map(function (line) {
                return line.sourceIndex
            })
        }

        function headers() {
            return lines().filter(function (line) { return line.kind === "header" })
        }

        function lineOf(sourceIndex) {
            return lines().filter(function (line) { return line.kind === "row" && line.sourceIndex === sourceIndex })[0]
        }

        function delegateNamed(name) {
            var list = findChild(view, "serversList")
            list.forceLayout()
            return findChild(list.contentItem, name)
        }

        // A probe's results arrive one row at a time: the burst rebuilds the list once, and
        // the rebuild shows what the rows say by then.
        function test_burstOfRowChangesRebuildsOnce() {
            showList([own("Home", "owg"), own("Office", "wireguard")])
            var before = view.rebuilds
            for (var i = 0; i < 30; ++i)
                ServersModel.setHealthResult(0, 60 - i)
            compare(view.rebuilds, before, "no rebuild per row")
            settle()
            compare(view.rebuilds, before + 1)
            compare(lineOf(0).healthLatency, 31)
        }

        function test_poolCoverage_data() {
            return [
                { tag: "a pool covering owg hides the plain owg rows of its subscription, not its WireGuard rows",
                  rows: [poolRow("s1", "Tallinn", "tll:owg", [{ "cardId": "tll:owg", "protocol": "owg" }]),
                         plain("s1", "Riga", "owg"), plain("s1", "Riga", "wireguard")],
                  shown: [0, 2] },
                { tag: "the mobile owg of a pool covers plain owg",
                  rows: [poolRow("s1", "Tallinn", "tll:m", [{ "cardId": "tll:m", "protocol": "owg-mobile" }]),
                         plain("s1", "Riga", "OstreloWgMobile"), plain("s1", "Vilnius", "owg")],
                  shown: [0] },
                { tag: "a variant of the pool covers its protocol too",
                  rows: [poolRow("s1", "Tallinn", "tll:owg", [{ "cardId": "tll:owg", "protocol": "owg" },
                                                             { "cardId": "tll:vless", "protocol": "vless" }]),
                         plain("s1", "Riga", "vless"), plain("s1", "Riga", "hysteria2")],
                  shown: [0, 2] },
                { tag: "another subscription's owg rows stay",
                  rows: [poolRow("s1", "Tallinn", "tll:owg", [{ "cardId": "tll:owg", "protocol": "owg" }]),
                         plain("s2", "Riga", "owg"), own("Home", "owg")],
                  shown: [0, 1, 2] },
            ]
        }

        function test_poolCoverage(data) {
            showList(data.rows)
            compare(shownRows().sort(), data.shown)
        }

        function test_otherFilterListsRowsOfNoKnownSubscription() {
            showList([plain("s1", "Riga", "owg"), own("Home", "wireguard"), plain("s2", "Oslo", "vless"),
                      own("Office", "owg")])
            var filter = findChild(view, "subscriptionFilter")
            verify(filter.visible)
            compare(filter.entries.map(function (entry) { return entry.value }), ["", "s1", "s2", "__other__"])
            compare(filter.entries[0].name, "All")
            compare(filter.entries[3].name, "Other")

            filter.open()
            tryVerify(function () { return filter.isOpened })
            var other = findChild(filter.listContent, "filterEntry___other__")
            // The entries came after the list was made: it lays them out as it shows.
            tryVerify(function () { return other.width > 0 })
            mouseClick(other)
            compare(SettingsController.serversSubscriptionFilter, "__other__")
            settle()
            compare(shownRows().sort(), [1, 3])

            var again = createTemporaryObject(listComponent, root)
            compare(again.activeFilter, "__other__", "the choice is restored by the next list")
        }

        function test_subscriptionNames() {
            showList([plain("0b1e-44aa-9c3d-7f21e5d0a9b8", "Riga", "owg"), plain("ab", "Oslo", "vless")])
            var filter = findChild(view, "subscriptionFilter")
            compare(filter.entries[1].name, "Subscription e5d0a9b8", "the id's last 8 characters without dashes")
            compare(filter.entries[2].name, "Subscription ab")
            verify(filter.entries[1].deletable)
            compare(filter.entries.length, 3, "no Other entry when every row has a subscription")
        }

        function test_filterHiddenWithOneSubscription() {
            SettingsController.serversSubscriptionFilter = "gone"
            showList([plain("s1", "Riga", "owg"), own("Home", "wireguard")])
            verify(!findChild(view, "subscriptionFilter").visible)
            compare(shownRows().sort(), [0, 1], "a stale choice does not hide every row")
        }

        function test_collapsedGroupShowsOneRowPerProtocol_data() {
            return [
                { tag: "selected row elsewhere: the first WireGuard row", selected: 3, shown: [1, 0] },
                { tag: "selected second WireGuard row is the one shown", selected: 2, shown: [1, 2] },
            ]
        }

        function test_collapsedGroupShowsOneRowPerProtocol(data) {
            showList([plain("s1", "Riga", "wireguard"), plain("s1", "Riga", "vless"), plain("s1", "Riga", "wireguard"),
                      own("Home", "owg")], data.selected)
            var rigaKey = "v1|s1|Riga"
            var rigaRows = lines().filter(function (line) {
                return line.kind === "row" && line.groupKey === rigaKey
            }).map(function (line) { return line.sourceIndex })
            compare(rigaRows, data.shown, "VLESS ranks before WireGuard")
            compare(headers().length, 1)
            var header = delegateNamed("serverGroupHeader_" + rigaKey)
            verify(header)
            compare(findChild(header, "groupHeaderCount").text, "3× +")

            mouseClick(header)
            settle()
            compare(shownRows().sort(), [0, 1, 2, 3])
            compare(findChild(delegateNamed("serverGroupHeader_" + rigaKey), "groupHeaderCount").text, "3× −")

            verify(ServersModel.addServers([own("Lab", "owg")]), "a reset of the store")
            settle()
            verify(view.listModel.isExpanded(rigaKey), "the group stays open across rebuilds")
            compare(shownRows().sort(), [0, 1, 2, 3, 4])
        }

        function test_groupOrder() {
            showList([
                own("Zeta", "owg"),
                plain("s1", "Gamma", "owg"),
                plain("s1", "Delta", "owg", { "env": "premium" }),
                plain("s1", "Alpha | Premium", "owg"),
                plain("s1", "Beta | Private", "owg"),
                plain("s1", "Aleph | Premium", "vless"),
            ])
            var order = []
            lines().forEach(function (line) {
                if (order.indexOf(line.groupKey) < 0)
                    order.push(line.groupKey)
            })
            compare(order, ["v1|s1|Beta | Private", "v1|s1|Aleph | Premium", "v1|s1|Alpha | Premium", "v1|s1|Delta",
                            "v1|s1|Gamma", "v1||Zeta|0"])
            compare(lineOf(4).title, "Beta")
            compare(lineOf(4).badge, "Private")
        }

        function test_deletingSubscription_data() {
            return [
                { tag: "the current filter's subscription resets the filter to all", filter: "s1", deleted: "s1",
                  filterAfter: "", stored: "all" },
                { tag: "another subscription leaves the filter", filter: "s1", deleted: "s2", filterAfter: "s1",
                  stored: "s1" },
            ]
        }

        function test_deletingSubscription(data) {
            SettingsController.serversSubscriptionFilter = data.filter
            showList([plain("s1", "Riga", "owg"), plain("s2", "Oslo", "vless"), plain("s3", "Bern", "vless")])
            compare(view.activeFilter, data.filter)
            var filter = findChild(view, "subscriptionFilter")
            filter.open()
            tryVerify(function () { return filter.isOpened })
            // The entries came after the list was made: it lays them out as it shows.
            var entry = findChild(filter.listContent, "filterEntry_" + data.deleted)
            tryVerify(function () { return entry.width > 0 })
            mouseClick(findChild(entry, "filterDelete_" + data.deleted))

            compare(root.questions.length, 1)
            compare(root.questions[0], "Delete Subscription " + data.deleted + "?")
            compare(PeersImportController.calls, ["forgetSubscription " + data.deleted])
            compare(ServersModel.getServersCount(), 2, "the subscription's servers are gone from the store")
            verify(ServersModel.availableSubscriptions.indexOf(data.deleted) < 0)
            compare(view.subscriptionFilter, data.filterAfter)
            compare(SettingsController.serversSubscriptionFilter, data.stored)
            settle()
            verify(view.subscriptionEntries.every(function (entry) { return entry.value !== data.deleted }))
        }

        function test_deletingAnsweredNoKeepsEverything() {
            root.answerYes = false
            showList([plain("s1", "Riga", "owg"), plain("s2", "Oslo", "vless")])
            view.askDeleteSubscription("s1", "Subscription s1")
            compare(PeersImportController.calls, [])
            compare(ServersModel.getServersCount(), 2)
        }

        function test_reload_data() {
            return [
                { tag: "configurations fail but the cards bring three servers: the fly-by", configs: false,
                  cards: 3, flyBy: 1, failure: false },
                { tag: "both parts fail: the failure text", configs: false, cards: -1, flyBy: 0, failure: true },
                { tag: "cards fail, configurations come: no servers landed, the failure text", configs: true,
                  cards: -1, flyBy: 0, failure: true },
                { tag: "both come without new servers: the fly-by", configs: true, cards: 0, flyBy: 1, failure: false },
            ]
        }

        function test_reload(data) {
            showList([plain("s1", "Riga", "owg"), plain("s2", "Oslo", "vless")])
            view.reload()
            compare(ApiConfigsController.calls, ["reloadSubscriptionConfigs false "])
            compare(PeersImportController.calls, ["refreshCards s1 true", "refreshCards s2 true"])
            compare(busySpy.count, 1)
            compare(busySpy.signalArguments[0][0], true)

            view.reload()
            compare(ApiConfigsController.calls.length, 1, "a second reload while one runs is ignored")

            ApiConfigsController.reloadSubscriptionConfigsFinished(data.configs)
            verify(view.reloadRunning)
            if (data.cards >= 0)
                PeersImportController.cardsReady(data.cards)
            else
                PeersImportController.cardsFailed(503, "unavailable", "s1")
            PeersImportController.cardsReady(5)

            verify(!view.reloadRunning)
            compare(busySpy.count, 2)
            compare(busySpy.signalArguments[1][0], false)
            compare(flyBySpy.count, data.flyBy)
            compare(notificationSpy.count, data.failure ? 1 : 0)
            if (data.failure)
                compare(notificationSpy.signalArguments[0][0], "Failed to reload servers")
        }

        function test_reloadOfTheChosenSubscription() {
            SettingsController.serversSubscriptionFilter = "s2"
            showList([plain("s1", "Riga", "owg"), plain("s2", "Oslo", "vless")])
            view.reload()
            compare(ApiConfigsController.calls, ["reloadSubscriptionConfigs false s2"])
            compare(PeersImportController.calls, ["refreshCards s2 true"])
        }

        function test_reloadWithoutSubscriptionsWaitsForTheConfigurationsOnly() {
            showList([own("Home", "owg")])
            view.reload()
            compare(PeersImportController.calls, [])
            ApiConfigsController.reloadSubscriptionConfigsFinished(false)
            verify(!view.reloadRunning)
            compare(notificationSpy.count, 1)
        }

        function test_reloadFinishesByTheWatchdog() {
            showList([plain("s1", "Riga", "owg"), plain("s2", "Oslo", "vless")])
            view.reloadWatchdogInterval = 50
            ignoreWarning(/\[RELOAD\] watchdog fired: parts still pending 1/)
            view.reload()
            PeersImportController.cardsReady(2)
            tryVerify(function () { return !view.reloadRunning }, 5000)
            compare(busySpy.count, 2)
            compare(flyBySpy.count, 1, "servers that landed still count")

            ignoreWarning(/\[RELOAD\] watchdog fired: parts still pending 2/)
            view.reload()
            tryVerify(function () { return !view.reloadRunning }, 5000)
            compare(flyBySpy.count, 1)
            compare(notificationSpy.count, 1)
            compare(notificationSpy.signalArguments[0][0], "Failed to reload servers")
        }

        function test_choosingRow_data() {
            return [
                { tag: "not connected: connects", connected: false, connectedRow: -1, opens: 1 },
                { tag: "connected to another row: connects", connected: true, connectedRow: 0, opens: 1 },
                { tag: "connected to this row: stays", connected: true, connectedRow: 1, opens: 0 },
            ]
        }

        function test_choosingRow(data) {
            SettingsController.autoServerSelection = true
            ConnectionController.isConnected = data.connected
            ConnectionController.connectedRow = data.connectedRow
            showList([own("Home", "owg"), own("Office", "wireguard")], 0)
            mouseClick(delegateNamed("serverRow_1"))
            compare(ServersModel.defaultIndex, 1)
            verify(!SettingsController.autoServerSelection)
            compare(ConnectionController.calls.length, data.opens)
            compare(root.selections, 1)
        }

        function test_autoSelectEntry() {
            ConnectionController.isConnected = true
            showList([own("Home", "owg")], 0)
            var auto = findChild(findChild(view, "serversList").headerItem, "autoSelectRow")
            verify(!auto.checked)
            mouseClick(auto)
            verify(SettingsController.autoServerSelection)
            verify(auto.checked)
            compare(ConnectionController.calls, ["openConnection"])
            verify(!delegateNamed("serverRow_0").checked, "no row is checked while the choice is automatic")
        }

        function test_protocolPills_data() {
            return [
                { tag: "while connected the protocol stays", connected: true, stale: false,
                  notification: "Disconnect to switch the protocol", card: "tll:owg", selections: 0 },
                { tag: "disconnected: the pool switches and is measured again", connected: false, stale: false,
                  notification: "", card: "tll:vless", selections: 1 },
                { tag: "a refused switch (the card went since the list was shown) selects nothing", connected: false,
                  stale: true, notification: "", card: "tll:owg", selections: 0 },
            ]
        }

        function test_protocolPills(data) {
            ConnectionController.isConnected = data.connected
            var variants = [{ "cardId": "tll:owg", "protocol": "owg", "proto": "owg" },
                            { "cardId": "tll:vless", "protocol": "vless", "proto": "vless" }]
            showList([poolRow("s1", "Tallinn | Premium", "tll:owg", variants)], 0)
            HealthCheckController.reset()
            var row = delegateNamed("serverRow_0")
            compare(findChild(row, "serverTitle").text, "Tallinn")
            compare(findChild(row, "serverBadge").visible, true)
            compare(findChild(row, "protocolPill_tll:vless").children[0].text, "VLESS")
            mouseClick(findChild(row, "protocolPill_tll:owg"))
            compare(ServersModel.peerCardId(0), "tll:owg", "the active pill changes nothing")
            compare(notificationSpy.count, 0)
            if (data.stale)
                verify(ServersModel.editServer(poolRow("s1", "Tallinn | Premium", "tll:owg", [variants[0]]), 0))
            mouseClick(findChild(row, "protocolPill_tll:vless"))
            compare(ServersModel.peerCardId(0), data.card)
            compare(root.selections, data.selections)
            compare(HealthCheckController.calls, data.selections > 0 ? ["startProbe true"] : [])
            compare(notificationSpy.count, data.notification === "" ? 0 : 1)
            if (data.notification !== "")
                compare(notificationSpy.signalArguments[0][0], data.notification)
        }

        function test_settingsButton_data() {
            return [
                { tag: "own server: its card", row: 1, account: true, page: 5, accountCalls: [] },
                { tag: "service server: the account, then its card", row: 0, account: true, page: 17,
                  accountCalls: ["getAccountInfo false"] },
                { tag: "service server whose account fails: no card", row: 0, account: false, page: -1,
                  accountCalls: ["getAccountInfo false"] },
            ]
        }

        function test_settingsButton(data) {
            showList([plain("s1", "Riga", "owg"), own("Home", "owg")], 0)
            ApiSettingsController.accountAnswer = data.account
            mouseClick(delegateNamed("serverSettings_" + data.row))
            compare(ServersModel.processedIndex, data.row)
            compare(ApiSettingsController.calls, data.accountCalls)
            compare(pageSpy.count, data.page < 0 ? 0 : 1)
            if (data.page >= 0)
                compare(pageSpy.signalArguments[0][0], data.page)
        }

        function test_startMeasuresWhenDisconnected_data() {
            return [
                { tag: "disconnected", connected: false, probes: ["startProbe false"] },
                { tag: "connected", connected: true, probes: [] },
            ]
        }

        function test_startMeasuresWhenDisconnected(data) {
            ConnectionController.isConnected = data.connected
            SettingsController.serversEnvFilter = "premium"
            showList([own("Home", "owg")])
            compare(HealthCheckController.calls, data.probes)
            compare(SettingsController.serversEnvFilter, "all")
        }

        function test_flagOfAliasedCode_data() {
            return [
                { tag: "EST", code: "EST", file: "EE" },
                { tag: "tallinn in lower case", code: "tallinn", file: "EE" },
                { tag: "SWE", code: "SWE", file: "SE" },
                { tag: "HEL", code: "HEL", file: "FI" },
                { tag: "UK", code: "UK", file: "GB" },
                { tag: "plain code", code: "de", file: "DE" },
            ]
        }

        function test_flagOfAliasedCode(data) {
            showList([own("Home", "owg", data.code), own("Office", "owg", "")])
            var flag = findChild(delegateNamed("serverRow_0"), "serverFlag")
            compare(String(flag.source), "qrc:/countriesFlags/images/flagKit/" + data.file + ".svg")
            tryCompare(flag, "status", Image.Ready)
            verify(flag.implicitWidth > 0)
            compare(lineOf(1).flagSource, "", "no code, no flag")
            verify(!findChild(delegateNamed("serverRow_1"), "serverFlag").visible)
        }

        function test_cdnPoolHasItsOwnImage() {
            showList([poolRow("s1", "Skyveil Edge", "edge:vless", [{ "cardId": "edge:vless", "protocol": "vless" }]),
                      plain("s1", "Riga", "vless_xhttp_cdn"), plain("s2", "Oslo", "vless")])
            compare(String(findChild(delegateNamed("serverRow_0"), "serverFlag").source), "qrc:/images/cdn-pool.svg")
            compare(String(findChild(delegateNamed("serverRow_1"), "serverFlag").source), "qrc:/images/cdn-pool.svg")
            compare(String(findChild(delegateNamed("serverRow_2"), "serverFlag").source),
                    "qrc:/countriesFlags/images/flagKit/DE.svg")
        }

        function test_health_data() {
            return [
                { tag: "fast", latency: 40, dot: "#34c759", ping: "40 ms", cross: false },
                { tag: "at 120 ms amber", latency: 120, dot: "#ff9f0a", ping: "120 ms", cross: false },
                { tag: "at 300 ms red", latency: 300, dot: "#ff453a", ping: "300 ms", cross: false },
                { tag: "unreachable handshake row: a cross", latency: -1, ping: "offline", cross: true },
                { tag: "not measured yet: no ping text", latency: -2, ping: "", cross: false },
            ]
        }

        function test_health(data) {
            SettingsController.isServerPingTextVisible = true
            showList([own("Home", "owg")])
            if (data.latency !== -2) {
                ServersModel.setHealthResult(0, data.latency)
                settle()
            }
            var row = delegateNamed("serverRow_0")
            compare(findChild(row, "healthCross").visible, data.cross)
            if (data.dot)
                compare(String(findChild(row, "healthDot").color), data.dot)
            var ping = findChild(row, "pingText")
            compare(ping.visible, data.ping !== "")
            if (data.ping !== "")
                compare(ping.text, data.ping)
            SettingsController.isServerPingTextVisible = false
            verify(!ping.visible)
        }

        function test_renameIgnoresEmptyName() {
            store([own("Home", "owg")])
            ServersModel.processedIndex = 0
            renameDrawer.serverNameText = "Home"
            renameDrawer.openTriggered()
            tryVerify(function () { return renameDrawer.expandedContentItem !== null })
            var panel = findChild(renameDrawer, "drawerPanel")
            tryVerify(function () { return panel.y === renameDrawer.height - renameDrawer.expandedHeight }, 2000)
            var field = findChild(renameDrawer.expandedContentItem, "serverNameField")
            compare(field.textFieldText, "Home")

            field.textFieldText = ""
            mouseClick(findChild(renameDrawer.expandedContentItem, "saveServerNameButton"))
            compare(ServersModel.getServerData(0, "name"), "Home")
            verify(renameDrawer.isExpanded, "the drawer waits for a name")

            field.textFieldText = "Office"
            mouseClick(findChild(renameDrawer.expandedContentItem, "saveServerNameButton"))
            compare(ServersModel.getServerData(0, "name"), "Office")
            verify(renameDrawer.isCollapsed)
        }
    }
}
