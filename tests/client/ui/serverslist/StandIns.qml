import QtQml

// What the server list reads and calls of the connection and the service's controllers.
// Every call is recorded as a text in "calls" of its stand-in.
QtObject {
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
