import QtQml

// What the server list reads and calls of the server store, the connection and the
// service's controllers, over rows the test sets. Every call is recorded as a text in
// "calls" of its stand-in.
QtObject {
    property QtObject servers: QtObject {
        // Display records as ServersModel.getServerDisplayData gives them; the row number
        // is added by getServerDisplayData.
        property var rows: []
        property int defaultIndex: -1
        property int processedIndex: -1
        property var availableSubscriptions: []
        property var processedData: ({})
        property bool switchAnswer: true
        property var calls: []

        signal defaultServerIndexChanged(int index)
        signal processedServerIndexChanged(int index)
        signal processedServerChanged
        signal dataChanged
        signal modelReset

        function reset() {
            rows = []
            defaultIndex = -1
            processedIndex = -1
            availableSubscriptions = []
            processedData = {}
            switchAnswer = true
            calls = []
        }

        // New rows, and the subscriptions they name, as a reload of the store announces them.
        function load(newRows) {
            var subscriptions = []
            for (var i = 0; i < newRows.length; ++i) {
                var id = newRows[i].subscriptionId || newRows[i].peerSubscriptionId || ""
                if (id !== "" && subscriptions.indexOf(id) < 0)
                    subscriptions.push(id)
            }
            rows = newRows
            availableSubscriptions = subscriptions
            modelReset()
        }

        function record(call) {
            var next = calls.slice()
            next.push(call)
            calls = next
        }

        onDefaultIndexChanged: defaultServerIndexChanged(defaultIndex)
        onProcessedIndexChanged: processedServerIndexChanged(processedIndex)

        function getServersCount() {
            return rows.length
        }

        function getServerDisplayData(row) {
            if (row < 0 || row >= rows.length)
                return {}
            var data = Object.assign({ "sourceIndex": row, "healthLatency": -2, "peerVariants": [] }, rows[row])
            data.sourceIndex = row
            return data
        }

        function removeSubscription(subscriptionId) {
            record("removeSubscription " + subscriptionId)
            load(rows.filter(function (row) {
                return (row.subscriptionId || row.peerSubscriptionId || "") !== subscriptionId
            }))
            return true
        }

        function setPeerPoolProtocol(row, cardId) {
            record("setPeerPoolProtocol " + row + " " + cardId)
            return switchAnswer
        }

        function getProcessedServerData(key) {
            return processedData[key]
        }

        function setProcessedServerData(key, value) {
            record("setProcessedServerData " + key + " " + value)
            return true
        }

        function isDefaultServerCurrentlyProcessed() {
            return defaultIndex === processedIndex
        }
    }

    property QtObject connection: QtObject {
        property bool isConnected: false
        property int connectedRow: -1
        property string connectedCard
        property var calls: []

        signal connectionStateChanged

        function reset() {
            isConnected = false
            connectedRow = -1
            connectedCard = ""
            calls = []
        }

        function isConnectedToRow(row) {
            return isConnected && row === connectedRow
        }

        function isConnectedToCard(cardId) {
            return isConnected && cardId !== "" && cardId === connectedCard
        }

        function openConnection() {
            var next = calls.slice()
            next.push("openConnection")
            calls = next
        }
    }

    property QtObject health: QtObject {
        property var calls: []

        function reset() {
            calls = []
        }

        function startProbe(force) {
            var next = calls.slice()
            next.push("startProbe " + (force === true))
            calls = next
        }
    }

    property QtObject peers: QtObject {
        property var calls: []

        signal cardsReady(int count)
        signal cardsFailed(int httpStatus, string error, string subscriptionId)

        function reset() {
            calls = []
        }

        function refreshCards(subscriptionId, provision) {
            var next = calls.slice()
            next.push("refreshCards " + subscriptionId + " " + (provision === true))
            calls = next
        }

        function forgetSubscription(subscriptionId) {
            var next = calls.slice()
            next.push("forgetSubscription " + subscriptionId)
            calls = next
        }
    }

    property QtObject apiConfigs: QtObject {
        property var calls: []

        signal reloadSubscriptionConfigsFinished(bool success)

        function reset() {
            calls = []
        }

        function reloadSubscriptionConfigs(silent, subscriptionId) {
            var next = calls.slice()
            next.push("reloadSubscriptionConfigs " + silent + " " + subscriptionId)
            calls = next
        }
    }

    property QtObject apiSettings: QtObject {
        property bool accountAnswer: true
        property var calls: []

        function reset() {
            accountAnswer = true
            calls = []
        }

        function getAccountInfo(reload) {
            var next = calls.slice()
            next.push("getAccountInfo " + reload)
            calls = next
            return accountAnswer
        }
    }
}
