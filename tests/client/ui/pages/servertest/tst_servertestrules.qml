import QtQuick
import QtTest

import "qrc:/ui/qml/Pages2/servertestrules.js" as Rules

// The page's rules as tables: verdicts with the examples and the step edges, the colour
// thresholds, the medians, the cell texts and the order of the status lines.
TestCase {
    name: "ServerTestRules"

    function test_verdict_data() {
        return [
            { tag: "120 Mbps at 40 ms, jitter 10: the top step and the gaming mark", mbps: 120, rtt: 40, jitter: 10,
              text: "4K multi  ·  gaming" },
            { tag: "120 Mbps at 200 ms: one step down with the lag mark", mbps: 120, rtt: 200, jitter: 10,
              text: "4K  ·  lag" },
            { tag: "rtt 300 ms whatever the speed", mbps: 500, rtt: 300, jitter: 0, text: "Unstable: messaging only" },
            { tag: "rtt 251 ms is unstable", mbps: 1, rtt: 251, jitter: 0, text: "Unstable: messaging only" },
            { tag: "jitter 201 ms is unstable", mbps: 60, rtt: 20, jitter: 201, text: "Unstable: messaging only" },
            { tag: "rtt 250 ms still lags", mbps: 60, rtt: 250, jitter: 0, text: "Good 4K  ·  lag" },
            { tag: "rtt 150 ms lags", mbps: 30, rtt: 150, jitter: 0, text: "HD  ·  lag" },
            { tag: "jitter 80 ms lags", mbps: 12, rtt: 100, jitter: 80, text: "Good HD  ·  lag" },
            { tag: "jitter 200 ms lags", mbps: 6, rtt: 100, jitter: 200, text: "Calls  ·  lag" },
            { tag: "the lowest step lags without going lower", mbps: 0.2, rtt: 200, jitter: 0, text: "Weak  ·  lag" },
            { tag: "rtt 149 ms: no mark", mbps: 100, rtt: 149, jitter: 0, text: "4K multi" },
            { tag: "rtt 61 ms: no gaming mark", mbps: 100, rtt: 61, jitter: 0, text: "4K multi" },
            { tag: "rtt 60 ms with jitter 30: gaming", mbps: 50, rtt: 60, jitter: 30, text: "4K  ·  gaming" },
            { tag: "jitter 31 ms: no gaming mark", mbps: 50, rtt: 20, jitter: 31, text: "4K" },
            { tag: "rtt 0 ms counts for gaming", mbps: 25, rtt: 0, jitter: 0, text: "Good 4K  ·  gaming" },
            { tag: "never probed: no mark either way", mbps: 10, rtt: -2, jitter: 0, text: "HD" },
            { tag: "negative jitter counts as none", mbps: 5, rtt: 30, jitter: -5, text: "Good HD  ·  gaming" },
            { tag: "2 Mbps", mbps: 2, rtt: 100, jitter: 0, text: "Calls" },
            { tag: "0.5 Mbps", mbps: 0.5, rtt: 100, jitter: 0, text: "Web" },
            { tag: "below 0.5 Mbps", mbps: 0.49, rtt: 100, jitter: 0, text: "Weak" },
            { tag: "just below 100 Mbps", mbps: 99.9, rtt: 100, jitter: 0, text: "4K" },
            { tag: "just below 10 Mbps", mbps: 9.99, rtt: 100, jitter: 0, text: "Good HD" }
        ]
    }

    function test_verdict(data) {
        compare(Rules.verdict(data.mbps, data.rtt, data.jitter), data.text)
    }

    function test_verdictColour_data() {
        return [
            { tag: "unstable is red", mbps: 200, rtt: 251, jitter: 0, colour: "#FF453A" },
            { tag: "very high jitter is red", mbps: 5, rtt: 10, jitter: 201, colour: "#FF453A" },
            { tag: "fast and quick is green", mbps: 50, rtt: 149, jitter: 79, colour: "#34C759" },
            { tag: "fast at 150 ms is amber", mbps: 50, rtt: 150, jitter: 0, colour: "#FF9F0A" },
            { tag: "fast with jitter 80 is amber", mbps: 120, rtt: 20, jitter: 80, colour: "#FF9F0A" },
            { tag: "from 10 Mbps amber", mbps: 10, rtt: 20, jitter: 0, colour: "#FF9F0A" },
            { tag: "just below 50 Mbps amber", mbps: 49.9, rtt: 20, jitter: 0, colour: "#FF9F0A" },
            { tag: "below 10 Mbps muted", mbps: 9.9, rtt: 20, jitter: 0, colour: "" }
        ]
    }

    function test_verdictColour(data) {
        compare(Rules.verdictColour(data.mbps, data.rtt, data.jitter), data.colour)
    }

    function test_rttColour_data() {
        return [
            { tag: "119 ms green", row: { rtt: 119 }, colour: "#34C759" },
            { tag: "120 ms amber", row: { rtt: 120 }, colour: "#FF9F0A" },
            { tag: "299 ms amber", row: { rtt: 299 }, colour: "#FF9F0A" },
            { tag: "300 ms red", row: { rtt: 300 }, colour: "#FF453A" },
            { tag: "no answer red", row: { rtt: -1 }, colour: "#FF453A" },
            { tag: "not measured muted", row: { rtt: -2 }, colour: "" },
            { tag: "speed only muted", row: { rtt: -2, speedOnly: true }, colour: "" }
        ]
    }

    function test_rttColour(data) {
        compare(Rules.rttColour(data.row), data.colour)
    }

    function test_median_data() {
        return [
            { tag: "speeds 10, 20, 30, 40: 25", values: [10, 20, 30, 40], median: 25 },
            { tag: "odd count, unsorted", values: [30, 10, 20], median: 20 },
            { tag: "even count keeps the fraction", values: [31, 42], median: 36.5 },
            { tag: "numbers, not texts, are sorted", values: [9, 100, 20], median: 20 },
            { tag: "one", values: [7.5], median: 7.5 }
        ]
    }

    function test_median(data) {
        compare(Rules.median(data.values), data.median)
    }

    function test_medianOfNothing() {
        compare(Rules.median([]), undefined)
    }

    function test_handshakeCell_data() {
        return [
            { tag: "speed only names the protocol", row: { speedOnly: true, rtt: -2, protocol: "VLESS · HYSTERIA2" },
              text: "speed only", caption: "VLESS · Hysteria2" },
            { tag: "not measured", row: { rtt: -2, samples: 0, loss: 0, jitter: 0 }, text: "—", caption: "" },
            { tag: "no answer counts samples of samples", row: { rtt: -1, samples: 3, loss: 3, jitter: 0 },
              text: "no answer", caption: "lost 3 of 3" },
            { tag: "losses", row: { rtt: 45, samples: 3, loss: 1, jitter: 9 }, text: "45 ms", caption: "lost 1 of 3" },
            { tag: "jitter", row: { rtt: 45, samples: 3, loss: 0, jitter: 9 }, text: "45 ms", caption: "jitter 9 ms" },
            { tag: "stable", row: { rtt: 45, samples: 3, loss: 0, jitter: 0 }, text: "45 ms", caption: "stable" }
        ]
    }

    function test_handshakeCell(data) {
        compare(Rules.handshakeText(data.row), data.text)
        compare(Rules.handshakeCaption(data.row), data.caption)
    }

    function test_speedReason_data() {
        return [
            { tag: "no_answer", row: { speedErrorCode: "no_answer" }, reason: "no answer" },
            { tag: "dns", row: { speedErrorCode: "dns" }, reason: "no DNS" },
            { tag: "timeout", row: { speedErrorCode: "timeout", speedError: "Operation canceled" }, reason: "timeout" },
            { tag: "refused", row: { speedErrorCode: "refused" }, reason: "refused" },
            { tag: "tls", row: { speedErrorCode: "tls" }, reason: "TLS error" },
            { tag: "404", row: { speedErrorCode: "404" }, reason: "no test file" },
            { tag: "403", row: { speedErrorCode: "403" }, reason: "no test file" },
            { tag: "no_test", row: { speedErrorCode: "no_test" }, reason: "no test file" },
            { tag: "offline", row: { speedErrorCode: "offline" }, reason: "node offline" },
            { tag: "another word", row: { speedErrorCode: "error" }, reason: "failed" },
            { tag: "a word that names an object member", row: { speedErrorCode: "constructor" }, reason: "failed" },
            { tag: "a text without a word (a cached failure)", row: { speedErrorCode: "", speedError: "bad timing" },
              reason: "not measured" },
            { tag: "nothing yet", row: { speedErrorCode: "", speedError: "" }, reason: "" }
        ]
    }

    function test_speedReason(data) {
        compare(Rules.speedReason(data.row), data.reason)
    }

    function test_speedText() {
        compare(Rules.speedText({ mbps: 87.456 }), "87.5 Mbps")
        compare(Rules.speedText({ mbps: 0 }), "—")
    }

    function test_protocolLabel_data() {
        return [
            { tag: "owg", key: "owg", label: "OWG" },
            { tag: "ostrelowg", key: "OstreloWG", label: "OWG" },
            { tag: "owg-mobile", key: "owg-mobile", label: "OWG Mobile" },
            { tag: "ostrelowgmobile", key: "ostrelowgmobile", label: "OWG Mobile" },
            { tag: "wireguard", key: "WIREGUARD", label: "WG" },
            { tag: "hysteria", key: "hysteria2", label: "Hysteria2" },
            { tag: "vless variants", key: "vless_xhttp_cdn", label: "VLESS" },
            { tag: "anything else as it is", key: "trojan", label: "trojan" }
        ]
    }

    function test_protocolLabel(data) {
        compare(Rules.protocolLabel(data.key), data.label)
    }

    function test_scopeText() {
        compare(Rules.scopeText(""), "All subscriptions — pick one in the server list to test only it")
        compare(Rules.scopeText("__other__"), "Servers outside subscriptions")
        compare(Rules.scopeText("0a1b2c3d-1111-2222-3333-444455556666"), "Subscription 55556666")
    }

    function test_rowName() {
        compare(Rules.rowName({ label: "Frankfurt 1", hostname: "de1.test", listName: "EU pool" }),
                "Frankfurt 1  ·  EU pool")
        compare(Rules.rowName({ label: "EU pool", hostname: "de1.test", listName: "EU pool" }), "EU pool")
        compare(Rules.rowName({ label: "", hostname: "de1.test", listName: "" }), "de1.test")
    }

    function test_statusLine_data() {
        return [
            { tag: "no targets comes first", count: 0, status: "stoppedTunnel", connected: true,
              text: "This subscription has no pooled nodes to test", warning: false },
            { tag: "provisioning", count: 3, status: "provisioning", connected: true,
              text: "Preparing the protocol, then the test starts", warning: false },
            { tag: "waiting", count: 3, status: "waitingForTunnelOff", connected: true,
              text: "Waiting for the VPN to go off, then the test starts by itself", warning: false },
            { tag: "stopped by the tunnel, amber", count: 3, status: "stoppedTunnel", connected: true,
              text: "Stopped: the tunnel came up, so speed was not measured - disconnect and measure again",
              warning: true },
            { tag: "stopped in the background", count: 3, status: "stoppedBackground", connected: false,
              text: "Stopped: the app went to the background, and iOS pauses it mid-test - keep this screen open and measure again",
              warning: false },
            { tag: "connected", count: 3, status: "done", connected: true,
              text: "Disconnect first: with the tunnel up every probe goes through the exit", warning: false },
            { tag: "otherwise the counts", count: 3, status: "done", connected: false, text: "Measured 2 of 3 addresses",
              warning: false }
        ]
    }

    function test_statusLine(data) {
        var line = Rules.statusLine(data.count, data.status, data.connected, 2)
        compare(line.text, data.text)
        compare(line.warning, data.warning)
    }

    function test_sectionsAndRowOrder() {
        var rows = [
            { pool: "nl", hostname: "n1", rtt: 80, port: 443, mbps: 0 },
            { pool: "eu", hostname: "e1", rtt: -1, port: 51822, mbps: 0 },
            { pool: "eu", hostname: "e2", rtt: 90, port: 51820, mbps: 20 },
            { pool: "eu", hostname: "e3", rtt: -2, port: 51821, mbps: 40 },
            { pool: "Eu", hostname: "E1", rtt: 5, port: 1, mbps: 0 },
            { pool: "eu", hostname: "e4", rtt: 12, port: 51830, mbps: 10 },
            { pool: "eu", hostname: "e5", rtt: 12, port: 51800, mbps: 30 }
        ]
        var sections = Rules.sections(rows)
        compare(sections.map(function (s) { return s.pool }), ["Eu", "eu", "nl"])
        var eu = sections[1]
        // Equal handshakes keep the controller's order; unreachable ones follow by port.
        compare(eu.rows.map(function (r) { return r.hostname }), ["e4", "e5", "e2", "e3", "e1"])
        compare(eu.medianRtt, 12)
        compare(eu.medianMbps, 25)
        compare(eu.reachable, 3)
        compare(eu.measured, 4)
        compare(eu.count, 5)
        compare(sections[2].medianMbps, undefined)
    }
}
