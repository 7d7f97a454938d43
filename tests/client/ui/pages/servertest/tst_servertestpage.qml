import QtQuick
import QtTest

import "qrc:/ui/qml/Pages2"

// The page over the controller's own rows: sections and rows in order, each section's
// medians and counts, the cells' texts and colours, the verdict pills, the scope line,
// the copy button and the bottom button; a screenshot stays among the artefacts.
Item {
    id: root

    width: 380
    height: 900

    // The window's background, which the page is drawn over in the program.
    Rectangle {
        anchors.fill: parent
        color: "#000000"
    }

    // Rows of three pools, handed to the controller out of order.
    readonly property var fixture: [
        { pool: "nl", hostname: "nl1.test", label: "Amsterdam", address: "10.2.0.1", port: 443, protocol: "vless",
          speedOnly: true, proxyOnly: true, mbps: 12.34, speedBytes: 4194304, speedMs: 2700 },
        { pool: "eu", hostname: "de3.test", label: "Frankfurt 3", address: "10.1.0.3", port: 51822,
          samples: [-1, -1, -1], answered: 0, rtt: -1, speedErrorCode: "no_answer" },
        { pool: "eu", hostname: "de1.test", label: "Frankfurt 1", listName: "EU pool", subscriptionTag: "55556666",
          address: "10.1.0.1", port: 51820, samples: [118, 120, 122], answered: 3, rtt: 119, jitter: 4, mbps: 120,
          speedBytes: 9437184, speedMs: 600 },
        { pool: "eu", hostname: "de2.test", label: "Frankfurt 2", address: "10.1.0.2", port: 51821,
          samples: [40, 41, -1], answered: 2, rtt: 40, jitter: 10, mbps: 60, speedBytes: 9437184, speedMs: 1200 },
        { pool: "eu", hostname: "de4.test", label: "Frankfurt 4", address: "10.1.0.4", port: 51801,
          samples: [300, 310, 320], answered: 3, rtt: 310, jitter: 0, speedError: "Connection refused",
          speedErrorCode: "refused" },
        { pool: "eu", hostname: "de5.test", label: "Frankfurt 5", address: "10.1.0.5", port: 51800,
          speedErrorCode: "" },
        { pool: "asia", hostname: "sg1.test", label: "Singapore", address: "10.3.0.1", port: 51820,
          samples: [200, 210, 220], answered: 3, rtt: 200, jitter: 20, mbps: 8, speedBytes: 9437184, speedMs: 9000 }
    ]

    Loader {
        id: loader

        anchors.fill: parent
        active: false
        sourceComponent: PageServerTest {}
    }

    SignalSpy {
        id: disconnectSpy
        target: ConnectionController
        signalName: "connectButtonClicked"
    }

    TestCase {
        name: "ServerTestPage"
        when: windowShown

        property Item page: loader.item

        function initTestCase() {
            // In place before the page arrives: it then has nothing to prepare.
            ServerTestTesting.setTargets(root.fixture, "eu", "owg", "")
            loader.active = true
            tryVerify(function () { return loader.status === Loader.Ready })
            waitForRendering(loader.item)
        }

        function cleanup() {
            ConnectionController.isConnected = false
        }

        function section(index) {
            return findChild(page, "section_" + index)
        }

        function cell(sectionIndex, rowIndex, name) {
            var row = findChild(page, "row_" + sectionIndex + "_" + rowIndex)
            verify(row, "row " + sectionIndex + "/" + rowIndex)
            return findChild(row, name)
        }

        function test_sectionsInPoolOrder() {
            compare(section(0).pool, "asia")
            compare(section(1).pool, "eu")
            compare(section(2).pool, "nl")
            compare(section(3), null)
        }

        function test_rowsByHandshakeThenPort() {
            var hosts = []
            for (var i = 0; i < 5; ++i)
                hosts.push(findChild(page, "row_1_" + i).row.hostname)
            // Reachable by handshake time; then the unreachable and the never probed by port.
            compare(hosts, ["de2.test", "de1.test", "de4.test", "de5.test", "de3.test"])
        }

        function test_sectionMediansAndCounts() {
            compare(findChild(page, "sectionMedians_1").text, "median 119 ms · 90.0 Mbps")
            compare(findChild(page, "sectionCounts_1").text, "reachable 3 of 5 · speed measured 2 of 5")
            compare(findChild(page, "sectionMedians_2").text, "median — · 12.3 Mbps")
        }

        function test_cells_data() {
            return [
                { tag: "40 ms green, losses, verdict with gaming", section: 1, row: 0, rtt: "40 ms", colour: "#34c759",
                  caption: "lost 1 of 3", speed: "60.0 Mbps", verdict: "4K  ·  gaming", pill: "#34c759" },
                { tag: "119 ms still green, jitter", section: 1, row: 1, rtt: "119 ms", colour: "#34c759",
                  caption: "jitter 4 ms", speed: "120.0 Mbps", verdict: "4K multi", pill: "#34c759" },
                { tag: "310 ms red, no rate: the error's reason", section: 1, row: 2, rtt: "310 ms", colour: "#ff453a",
                  caption: "stable", speed: "—", reason: "refused" },
                { tag: "never probed: a dash, nothing measured yet", section: 1, row: 3, rtt: "—", colour: "#97999b",
                  caption: "", speed: "—", reason: "" },
                { tag: "no answer red", section: 1, row: 4, rtt: "no answer", colour: "#ff453a",
                  caption: "lost 3 of 3", speed: "—", reason: "no answer" },
                { tag: "200 ms amber, a slow rate lags, muted pill", section: 0, row: 0, rtt: "200 ms",
                  colour: "#ff9f0a", caption: "jitter 20 ms", speed: "8.0 Mbps", verdict: "Calls  ·  lag",
                  pill: "#97999b" },
                { tag: "speed only", section: 2, row: 0, rtt: "speed only", colour: "#97999b", caption: "VLESS",
                  speed: "12.3 Mbps", verdict: "HD", pill: "#ff9f0a" }
            ]
        }

        function test_cells(data) {
            var rtt = cell(data.section, data.row, "rttText")
            compare(rtt.text, data.rtt)
            compare(String(rtt.color), data.colour)
            compare(cell(data.section, data.row, "rttCaption").text, data.caption)
            compare(cell(data.section, data.row, "speedText").text, data.speed)
            var pill = cell(data.section, data.row, "verdictPill")
            if (data.verdict !== undefined) {
                verify(pill.visible)
                compare(cell(data.section, data.row, "verdictText").text, data.verdict)
                compare(String(cell(data.section, data.row, "verdictText").color), data.pill)
            } else {
                verify(!pill.visible)
                compare(cell(data.section, data.row, "speedReason").text, data.reason)
            }
        }

        function test_names() {
            compare(cell(1, 1, "rowName").text, "Frankfurt 1  ·  EU pool")
            compare(cell(1, 1, "rowSubscription").text, "Subscription 55556666")
            verify(!cell(1, 0, "rowSubscription").visible)
        }

        function test_scopeLine() {
            compare(findChild(page, "scopeText").text, "All subscriptions — pick one in the server list to test only it")
            ServerTestTesting.setTargets(root.fixture, "eu", "owg", "__other__")
            compare(findChild(page, "scopeText").text, "Servers outside subscriptions")
            ServerTestTesting.setTargets(root.fixture, "eu", "owg", "9f8e7d6c-aaaa-bbbb-cccc-ddddeeeeffff")
            compare(findChild(page, "scopeText").text, "Subscription eeeeffff")
            ServerTestTesting.setTargets(root.fixture, "eu", "owg", "")
        }

        // Named to run last, over the rows as the other cases left them.
        function test_zScreenshot() {
            waitForRendering(page)
            var image = grabImage(root)
            image.save(ServerTestTesting.artefactFolder + "/servertest-page.png")
            // The drawn page, not a blank grab: the measure button in the accent colour,
            // the first row's handshake time in amber.
            var button = findChild(page, "measureButton")
            var inButton = button.mapToItem(root, 12, button.height / 2)
            compare(String(image.pixel(inButton.x, inButton.y)), "#2757ff")
            // Text is antialiased: its most covered pixel carries the colour.
            var rtt = cell(0, 0, "rttText")
            var brightest = null
            for (var x = 0; x < rtt.width; ++x) {
                for (var y = 0; y < rtt.height; ++y) {
                    var at = rtt.mapToItem(root, x, y)
                    var pixel = image.pixel(Math.floor(at.x), Math.floor(at.y))
                    if (brightest === null || pixel.r > brightest.r)
                        brightest = pixel
                }
            }
            var found = brightest.r > 0.8 && Math.abs(brightest.g / brightest.r - 0.624) < 0.08 && brightest.b < 0.2
            verify(found, "no amber handshake time on the screenshot: " + brightest)
        }

        function test_copyButton() {
            var copy = findChild(page, "copyButton")
            verify(copy.visible)
            mouseClick(copy)
            var report = JSON.parse(ServerTestTesting.clipboardText())
            compare(report.targets, root.fixture.length)
            compare(report.nodes[0].hostname, "nl1.test")
            compare(copy.opacity, 0.4)
            tryCompare(copy, "opacity", 1, 3000)
        }

        function test_copyButtonWaitsForAMeasurement() {
            ServerTestTesting.setTargets([{ pool: "eu", hostname: "x.test", port: 1 }], "eu", "owg", "")
            verify(!findChild(page, "copyButton").visible)
            ServerTestTesting.setTargets(root.fixture, "eu", "owg", "")
            verify(findChild(page, "copyButton").visible)
        }

        function test_bottomButton() {
            var button = findChild(page, "measureButton")
            compare(button.text, "Measure")
            ConnectionController.isConnected = true
            compare(button.text, "Disconnect and measure")
            compare(findChild(page, "statusText").text,
                    "Disconnect first: with the tunnel up every probe goes through the exit")
            verify(button.enabled)
        }
    }
}
