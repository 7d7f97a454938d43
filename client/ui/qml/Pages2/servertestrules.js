.pragma library

// The server test page's rules over the controller's result rows: sections and their
// order, medians, the cells' texts and colours and the verdict of a measured speed. Kept
// apart from the page so that they can be checked as tables.

var green = "#34C759"
var amber = "#FF9F0A"
var red = "#FF453A"

// Unreachable rows sort after every handshake time, among themselves by port.
var unreachableKey = 100000

// Middle value of the sorted list, the mean of the two middle ones for an even count;
// undefined for an empty list.
function median(values) {
    if (values.length === 0)
        return undefined
    var sorted = values.slice().sort(function (a, b) { return a - b })
    var middle = Math.floor(sorted.length / 2)
    if (sorted.length % 2 === 1)
        return sorted[middle]
    return (sorted[middle - 1] + sorted[middle]) / 2
}

function sortKey(row) {
    return row.rtt >= 0 ? row.rtt : unreachableKey + row.port
}

// Sections per pool in ascending pool order; rows by handshake time, the unreachable ones
// last by port, rows of equal key in the controller's order. Each section carries the
// medians and counts of its measured rows.
function sections(rows) {
    var byPool = {}
    var pools = []
    for (var i = 0; i < rows.length; ++i) {
        var pool = String(rows[i].pool)
        if (!(pool in byPool)) {
            byPool[pool] = []
            pools.push(pool)
        }
        byPool[pool].push({ row: rows[i], order: i })
    }
    pools.sort(function (a, b) { return a < b ? -1 : (a > b ? 1 : 0) })
    return pools.map(function (name) {
        var entries = byPool[name].sort(function (a, b) {
            return (sortKey(a.row) - sortKey(b.row)) || (a.order - b.order)
        })
        var sorted = entries.map(function (entry) { return entry.row })
        var rtts = sorted.filter(function (row) { return row.rtt >= 0 }).map(function (row) { return row.rtt })
        var rates = sorted.filter(function (row) { return row.mbps > 0 }).map(function (row) { return row.mbps })
        return {
            pool: name,
            rows: sorted,
            medianRtt: median(rtts),
            medianMbps: median(rates),
            reachable: rtts.length,
            measured: rates.length,
            count: sorted.length
        }
    })
}

// The short label of one protocol key.
function protocolLabel(key) {
    var lower = String(key).toLowerCase()
    if (lower === "owg" || lower === "ostrelowg")
        return "OWG"
    if (lower === "owg-mobile" || lower === "ostrelowgmobile")
        return "OWG Mobile"
    if (lower === "wireguard")
        return "WG"
    if (lower.indexOf("hysteria") === 0)
        return "Hysteria2"
    if (lower.indexOf("vless") === 0)
        return "VLESS"
    return key
}

// A row names its protocols joined with " · ".
function protocolsLabel(protocols) {
    if (!protocols)
        return ""
    return String(protocols).split(" · ").map(protocolLabel).join(" · ")
}

function scopeText(subscriptionFilter) {
    if (!subscriptionFilter)
        return qsTranslate("PageServerTest", "All subscriptions — pick one in the server list to test only it")
    if (subscriptionFilter === "__other__")
        return qsTranslate("PageServerTest", "Servers outside subscriptions")
    return qsTranslate("PageServerTest", "Subscription %1").arg(String(subscriptionFilter).slice(-8))
}

function rowName(row) {
    var name = row.label ? row.label : row.hostname
    if (row.listName && row.listName !== name)
        name += "  ·  " + row.listName
    return name
}

function handshakeText(row) {
    if (row.speedOnly)
        return qsTranslate("PageServerTest", "speed only")
    if (row.rtt === -2)
        return "—"
    if (row.rtt < 0)
        return qsTranslate("PageServerTest", "no answer")
    return qsTranslate("PageServerTest", "%1 ms").arg(row.rtt)
}

function handshakeCaption(row) {
    if (row.speedOnly)
        return protocolsLabel(row.protocol)
    if (row.rtt === -2)
        return ""
    if (row.rtt < 0)
        return qsTranslate("PageServerTest", "lost %1 of %2").arg(row.samples).arg(row.samples)
    if (row.loss > 0)
        return qsTranslate("PageServerTest", "lost %1 of %2").arg(row.loss).arg(row.samples)
    if (row.jitter > 0)
        return qsTranslate("PageServerTest", "jitter %1 ms").arg(row.jitter)
    return qsTranslate("PageServerTest", "stable")
}

// The handshake time's colour; empty where the page's muted text colour applies.
function rttColour(row) {
    if (row.speedOnly || row.rtt === -2)
        return ""
    if (row.rtt < 0)
        return red
    if (row.rtt < 120)
        return green
    if (row.rtt < 300)
        return amber
    return red
}

function speedText(row) {
    return row.mbps > 0 ? qsTranslate("PageServerTest", "%1 Mbps").arg(Number(row.mbps).toFixed(1)) : "—"
}

// Why a row has no rate: from its error word, else "not measured" when the stage left a
// text; empty when the stage has not come to it.
function speedReason(row) {
    var words = {
        "no_answer": QT_TRANSLATE_NOOP("PageServerTest", "no answer"),
        "dns": QT_TRANSLATE_NOOP("PageServerTest", "no DNS"),
        "timeout": QT_TRANSLATE_NOOP("PageServerTest", "timeout"),
        "refused": QT_TRANSLATE_NOOP("PageServerTest", "refused"),
        "tls": QT_TRANSLATE_NOOP("PageServerTest", "TLS error"),
        "404": QT_TRANSLATE_NOOP("PageServerTest", "no test file"),
        "403": QT_TRANSLATE_NOOP("PageServerTest", "no test file"),
        "no_test": QT_TRANSLATE_NOOP("PageServerTest", "no test file"),
        "offline": QT_TRANSLATE_NOOP("PageServerTest", "node offline")
    }
    var code = row.speedErrorCode ? String(row.speedErrorCode) : ""
    if (code !== "")
        return words.hasOwnProperty(code) ? qsTranslate("PageServerTest", words[code]) : qsTranslate("PageServerTest", "failed")
    return row.speedError ? qsTranslate("PageServerTest", "not measured") : ""
}

// The words are translated where they are shown.
var stepLabels = [QT_TRANSLATE_NOOP("PageServerTest", "4K multi"), QT_TRANSLATE_NOOP("PageServerTest", "4K"),
                  QT_TRANSLATE_NOOP("PageServerTest", "Good 4K"), QT_TRANSLATE_NOOP("PageServerTest", "HD"),
                  QT_TRANSLATE_NOOP("PageServerTest", "Good HD"), QT_TRANSLATE_NOOP("PageServerTest", "Calls"),
                  QT_TRANSLATE_NOOP("PageServerTest", "Web"), QT_TRANSLATE_NOOP("PageServerTest", "Weak")]
var stepFloors = [100, 50, 25, 10, 5, 2, 0.5]

function speedStep(mbps) {
    for (var i = 0; i < stepFloors.length; ++i) {
        if (mbps >= stepFloors[i])
            return i
    }
    return stepLabels.length - 1
}

function isUnstable(rtt, jitter) {
    return rtt > 250 || Math.max(jitter, 0) > 200
}

function isLagging(rtt, jitter) {
    var spread = Math.max(jitter, 0)
    return (rtt >= 150 && rtt <= 250) || (spread >= 80 && spread <= 200)
}

// The verdict tag of a measured speed (mbps above 0).
function verdict(mbps, rtt, jitter) {
    if (isUnstable(rtt, jitter))
        return qsTranslate("PageServerTest", "Unstable: messaging only")
    var spread = Math.max(jitter, 0)
    var step = speedStep(mbps)
    var text
    if (isLagging(rtt, jitter)) {
        text = qsTranslate("PageServerTest", stepLabels[Math.min(step + 1, stepLabels.length - 1)]) + "  ·  " + qsTranslate("PageServerTest", "lag")
    } else {
        text = qsTranslate("PageServerTest", stepLabels[step])
        if (rtt >= 0 && rtt <= 60 && spread <= 30)
            text += "  ·  " + qsTranslate("PageServerTest", "gaming")
    }
    return text
}

// The verdict pill's colour; empty where the page's muted colour applies.
function verdictColour(mbps, rtt, jitter) {
    var spread = Math.max(jitter, 0)
    if (isUnstable(rtt, jitter))
        return red
    if (mbps >= 50)
        return rtt >= 150 || spread >= 80 ? amber : green
    if (mbps >= 10)
        return amber
    return ""
}

// The status line under the counters, the first that applies: {text, warning}.
function statusLine(targetCount, status, connected, measured) {
    if (targetCount === 0)
        return { text: qsTranslate("PageServerTest", "This subscription has no pooled nodes to test"), warning: false }
    if (status === "provisioning")
        return { text: qsTranslate("PageServerTest", "Preparing the protocol, then the test starts"), warning: false }
    if (status === "waitingForTunnelOff")
        return { text: qsTranslate("PageServerTest", "Waiting for the VPN to go off, then the test starts by itself"), warning: false }
    if (status === "stoppedTunnel")
        return { text: qsTranslate("PageServerTest", "Stopped: the tunnel came up, so speed was not measured - disconnect and measure again"),
                 warning: true }
    if (status === "stoppedBackground")
        return { text: qsTranslate("PageServerTest", "Stopped: the app went to the background, and iOS pauses it mid-test - keep this screen open and measure again"),
                 warning: false }
    if (connected)
        return { text: qsTranslate("PageServerTest", "Disconnect first: with the tunnel up every probe goes through the exit"), warning: false }
    return { text: qsTranslate("PageServerTest", "Measured %1 of %2 addresses").arg(measured).arg(targetCount), warning: false }
}
