import QtQuick
import QtTest

import PageEnum 1.0
import ErrorCode 1.0

// The main window and its start page, loaded as the program loads them: the window's
// limits and overlays, the stack's moves on the navigation requests, the answers to the
// controllers' reports and the one-time telemetry question. Screenshots of the banners
// stay beside the test program.
TestCase {
    id: test

    name: "MainWindow"

    property var window: null

    readonly property var ownServer: ({
        "name": "own", "hostName": "192.0.2.1", "defaultContainer": "ostrelo-wireguard",
        "containers": [{ "container": "ostrelo-wireguard", "wireguard": { "last_config": "{}" } }]
    })

    // The server list names these rows by their host.
    function serverNamed(name) {
        var server = JSON.parse(JSON.stringify(ownServer))
        server.name = name
        server.hostName = hostOf(name)
        return server
    }

    function hostOf(name) {
        return "192.0.2." + (name.length + name.charCodeAt(0))
    }

    function part(name) {
        var object = findChild(window, name)
        verify(object !== null, name)
        return object
    }

    function stack() { return part("tabBarStackView") }
    function path(page) { return PageController.getPagePath(page) }
    function currentPage() { return stack().currentItem ? stack().currentItem.objectName : "" }

    // The program starts again over a store holding these servers and no telemetry answer.
    function startWith(serverNames, telemetryOn) {
        verify(ServersModel.removeAllServers())
        for (var i = 0; i < serverNames.length; ++i)
            verify(ServersModel.addServer(serverNamed(serverNames[i])))
        SettingsController.isTelemetryPromptShown = false
        SettingsController.isTelemetryEnabled = telemetryOn === true
        MainWindowTesting.restart()
        window = MainWindowTesting.load()
        verify(window !== null)
        tryCompare(window, "visible", true)
        waitForRendering(window.contentItem)
        tryCompare(stack(), "busy", false)
    }

    function restartKeepingTheStore() {
        MainWindowTesting.restart()
        window = MainWindowTesting.load()
        verify(window !== null)
        tryCompare(window, "visible", true)
    }

    function cleanupTestCase() {
        MainWindowTesting.shutDown()
    }

    function shoot(name) {
        waitForRendering(window.contentItem)
        var image = grabImage(window.contentItem)
        image.save(MainWindowTesting.artefactFolder + "/" + name)
        return image
    }

    function test_windowAtStart() {
        startWith([])
        compare(window.objectName, "mainWindow")
        compare(window.title, "Velmorin by QELV")
        compare(Qt.size(window.width, window.height), Qt.size(380, 680))
        compare(Qt.size(window.minimumWidth, window.minimumHeight), Qt.size(360, 640))
        compare(Qt.size(window.maximumWidth, window.maximumHeight), Qt.size(600, 800))
        verify(Qt.colorEqual(window.color, "#000000"))
        // Nothing else takes the focus on the wizard's stand-in page.
        tryCompare(part("defaultFocusItem"), "activeFocus", true)
        var dialog = part("mainFileDialog")
        compare(dialog.isSaveMode, false)
        verify(!dialog.visible)
        // The test's display offers no file chooser of the desktop: the client's own is used.
        compare(dialog.desktopChooser, null)

        // No servers: the wizard's start page is the one page.
        compare(stack().depth, 1)
        compare(currentPage(), path(PageEnum.PageSetupWizardStart))

        // With a server, the home page; and the window's close button only hides it.
        startWith(["first"])
        compare(stack().depth, 1)
        compare(currentPage(), path(PageEnum.PageHome))
        window.close()
        tryCompare(window, "visible", false)
        PageController.raiseMainWindow()
        tryCompare(window, "visible", true)
    }

    function test_bannersAtTheDefaultSize() {
        startWith(["first"])
        var error = part("errorBanner")
        var notification = part("notificationBanner")

        PageController.showErrorMessage(ErrorCode.NoInstalledContainersError)
        tryCompare(error, "opened", true)
        verify(error.text.startsWith("<a href=\"troubleshooting/error-codes/#error-902-noinstalledcontainerserror\""),
               error.text)
        compare(error.closeButtonVisible, true)
        var close = findChild(error.contentItem, "closeButton")
        compare(close.visible, true)
        compare(close.text, "Close")
        var shot = shoot("mainwindow-error-banner.png")
        compare(Qt.size(shot.width, shot.height), Qt.size(380, 680))
        // The banner's own colour lies over the page at the bottom, 70 px up (below its text).
        verify(Qt.colorEqual(shot.pixel(200, 680 - 70 - 4), "#101010"), shot.pixel(200, 680 - 70 - 4))

        // A notification goes by itself after three seconds; the error stays meanwhile.
        var shown = Date.now()
        PageController.showNotificationMessage("Saved")
        tryCompare(notification, "opened", true)
        compare(notification.text, "Saved")
        compare(findChild(notification.contentItem, "closeButton").visible, false)
        shoot("mainwindow-notification-banner.png")
        tryCompare(notification, "opened", false, 10000)
        verify(Date.now() - shown >= 2900, Date.now() - shown)
        compare(error.opened, true)

        mouseClick(close)
        tryCompare(error, "opened", false)
    }

    function test_busySpinnerTurns() {
        startWith(["first"])
        var busy = part("busyIndicator")
        PageController.busyOn()
        tryCompare(busy, "opened", true)
        compare(stack().enabled, false)
        waitForRendering(window.contentItem)
        // Nothing else on the window moves meanwhile.
        var first = grabImage(window.contentItem)
        tryVerify(function () { return !grabImage(window.contentItem).equals(first) }, 5000,
                  "the spinner's frames differ")
        shoot("mainwindow-busy.png")
        PageController.busyOff()
        tryCompare(busy, "opened", false)
        compare(stack().enabled, true)
    }

    SignalSpy { id: flightChanges; signalName: "flyingChanged" }

    property int reportsOnLanding: 0
    Connections {
        id: landingReports
        enabled: false
        ignoreUnknownSignals: true
        function onLanded() {
            // A report right at the landing belongs to the same burst.
            target.show(7)
            reportsOnLanding += 1
        }
    }

    function test_oneFlightForABurst() {
        startWith(["first"])
        var banner = part("serversAddedBanner")
        compare(banner.enabled, false)
        flightChanges.target = banner
        flightChanges.clear()
        landingReports.target = banner
        landingReports.enabled = true
        reportsOnLanding = 0

        PageController.showServersAddedBanner(3)
        compare(banner.flying, true)
        PageController.notifyServersLoaded()
        compare(banner.count, 3)
        tryCompare(banner, "flying", false, 10000)
        compare(reportsOnLanding, 1)
        compare(flightChanges.count, 2)
        compare(part("serversAddedFlyer").opacity, 0)
        landingReports.enabled = false

        // Once the burst is over, a new report flies again.
        tryVerify(function () { banner.show(5); return banner.flying }, 5000)
        compare(banner.count, 5)
    }

    function test_escape() {
        startWith(["first"])
        PageController.goToPage(PageEnum.PageSettings)
        PageController.goToPage(PageEnum.PageSettingsConnection, false)
        tryCompare(stack(), "busy", false)
        compare(stack().depth, 3)

        // A deeper page: one page back.
        MainWindowTesting.pressKey(Qt.Key_Escape)
        tryCompare(stack(), "depth", 2)
        compare(currentPage(), path(PageEnum.PageSettings))
        // While busy, Escape does nothing.
        PageController.busyOn()
        MainWindowTesting.pressKey(Qt.Key_Escape)
        compare(stack().depth, 2)
        PageController.busyOff()
        // The settings page: home, the stack replaced.
        MainWindowTesting.pressKey(Qt.Key_Escape)
        tryCompare(stack(), "depth", 1)
        compare(currentPage(), path(PageEnum.PageHome))
        // Only the home page: nothing visible happens.
        MainWindowTesting.pressKey(Qt.Key_Escape)
        compare(stack().depth, 1)
        compare(currentPage(), path(PageEnum.PageHome))
        compare(window.visible, true)
    }

    function test_navigationRequests() {
        startWith(["first"])
        PageController.goToPageConfigSource()
        tryCompare(stack(), "busy", false)
        compare(currentPage(), path(PageEnum.PageSetupWizardConfigSource))
        PageController.goToPage(PageEnum.PageSetupWizardQrReader, false)
        PageController.goToPage(PageEnum.PageHowItWorks, false)
        compare(stack().depth, 4)
        PageController.goToStartPage()
        compare(stack().depth, 1)
        compare(currentPage(), path(PageEnum.PageHome))
        PageController.closePage()
        compare(stack().depth, 1)
        PageController.goToPageSettings()
        tryCompare(stack(), "busy", false)
        PageController.closePage()
        tryCompare(stack(), "depth", 1)
    }

    function test_removingServers_data() {
        return [
            { tag: "the last server: the wizard's start page", servers: ["only"],
              pages: [PageEnum.PageSetupWizardStart] },
            { tag: "one of two: the server list above the home page", servers: ["kept", "gone"],
              pages: [PageEnum.PageHome, PageEnum.PageSettingsServersList] },
        ]
    }

    function test_removingServers(data) {
        startWith(data.servers)
        ServersModel.processedIndex = data.servers.length - 1
        PageController.goToPage(PageEnum.PageSettingsServersList, false)
        PageController.goToPage(PageEnum.PageSettingsServerInfo, false)
        InstallController.removeProcessedServer()
        tryCompare(stack(), "busy", false)
        compare(stack().depth, data.pages.length)
        for (var i = 0; i < data.pages.length; ++i)
            compare(stack().get(i).objectName, path(data.pages[i]))
        var notification = part("notificationBanner")
        tryCompare(notification, "opened", true)
        compare(notification.text, "Server '" + hostOf(data.servers[data.servers.length - 1]) + "' was removed")
        compare(ServersModel.getServersCount(), data.servers.length - 1)
    }

    // What the start page makes of the controllers' reports: a banner of which kind, with
    // which text (a prefix for the linked error texts).
    function test_controllerReports_data() {
        return [
            { tag: "an installation error", banner: "errorBanner", text: "<a href=\"troubleshooting/error-codes/#error-101-internalerror",
              report: function () { InstallController.installationErrorOccurred(ErrorCode.InternalError) } },
            { tag: "no installed containers", banner: "errorBanner",
              text: "<a href=\"troubleshooting/error-codes/#error-902-noinstalledcontainerserror",
              report: function () { InstallController.noInstalledContainers() } },
            { tag: "an import error", banner: "errorBanner", text: "<a href=\"troubleshooting/error-codes/#error-902-",
              report: function () { ImportController.importErrorOccurred(ErrorCode.NoInstalledContainersError, true) } },
            { tag: "an account error", banner: "errorBanner", text: "<a href=\"troubleshooting/error-codes/#error-902-",
              report: function () { ApiSettingsController.errorOccurred(ErrorCode.NoInstalledContainersError) } },
            { tag: "service data removed", banner: "notificationBanner", text: "Api config removed",
              report: function () { InstallController.apiConfigRemoved("Api config removed") } },
            { tag: "logging switched off by the watcher", banner: "notificationBanner",
              text: "Logging was disabled after 14 days, log files were deleted",
              report: function () { SettingsController.loggingDisableByWatcher() } },
            { tag: "logging switched on", banner: "notificationBanner",
              text: "Logging is enabled. Note that logs will be automatically disabled after 14 days, and all log files will be deleted.",
              report: function () { SettingsController.toggleLogging(true) } },
            { tag: "a settings change", banner: "notificationBanner", text: "Settings saved",
              report: function () { SettingsController.changeSettingsFinished("Settings saved") } },
        ]
    }

    function test_controllerReports(data) {
        startWith(["first"])
        var banner = part(data.banner)
        data.report()
        tryCompare(banner, "opened", true)
        verify(banner.text.startsWith(data.text), banner.text)
        compare(PageController.getDrawerDepth(), 0)
        if (SettingsController.isLoggingEnabled)
            SettingsController.toggleLogging(false)
    }

    function test_busyCountAfterInstallationError() {
        startWith(["first"])
        PageController.busyOn()
        tryCompare(part("busyIndicator"), "opened", true)
        InstallController.installationErrorOccurred(ErrorCode.InternalError)
        tryCompare(part("busyIndicator"), "opened", false)
        tryCompare(part("errorBanner"), "opened", true)
    }

    function test_serviceInstalls_data() {
        return [
            { tag: "installed while disconnected: the new row is chosen", connected: false, expected: 2,
              report: function () { ApiConfigsController.installServerFromApiFinished("Installed") } },
            { tag: "installed while connected: the choice stays", connected: true, expected: 0,
              report: function () { ApiConfigsController.installServerFromApiFinished("Installed") } },
            { tag: "a shared connection: its row is chosen", connected: false, expected: 1,
              report: function () { ApiConfigsController.sharedConnectionImported("Installed", 1) } },
            { tag: "a reload keeps the choice", connected: false, expected: 0,
              report: function () { ApiConfigsController.reloadServerFromApiFinished("Installed") } },
        ]
    }

    function test_serviceInstalls(data) {
        startWith(["a", "b", "c"])
        ServersModel.setDefaultServerIndex(0)
        ConnectionController.setConnectedForTesting(data.connected)
        PageController.goToPage(PageEnum.PageSettings, false)
        data.report()
        compare(ServersModel.defaultIndex, data.expected)
        compare(ServersModel.processedIndex, data.expected)
        compare(stack().depth, 1)
        compare(currentPage(), path(PageEnum.PageHome))
        tryCompare(part("notificationBanner"), "opened", true)
        compare(part("notificationBanner").text, "Installed")
        ConnectionController.setConnectedForTesting(false)
    }

    function test_showQuestionDrawer() {
        startWith(["first"])
        var drawer = part("questionDrawer")
        var answers = []
        window.showQuestionDrawer("Header", "Text", "Yes", "", function () { answers.push(drawer.isExpanded) }, null)
        tryVerify(function () { return drawer.isExpanded && drawer.expandedContentItem !== null })
        compare(findChild(drawer.expandedContentItem, "noButton").visible, false)
        mouseClick(findChild(drawer.expandedContentItem, "yesButton"))
        // The drawer closed before the answer ran.
        compare(answers, [false])
        compare(PageController.getDrawerDepth(), 0)
    }

    function openTelemetryQuestion() {
        var connected = Date.now()
        ConnectionController.setConnectedForTesting(true)
        var drawer = part("questionDrawer")
        compare(drawer.isExpanded, false)
        tryVerify(function () { return drawer.isExpanded && drawer.expandedContentItem !== null }, 10000)
        verify(Date.now() - connected >= 1450, Date.now() - connected)
        return drawer
    }

    function test_telemetryQuestionOnce_data() {
        return [
            { tag: "agreed", button: "yesButton", enabled: true },
            { tag: "not now", button: "noButton", enabled: false },
        ]
    }

    function test_telemetryQuestionOnce(data) {
        startWith(["first"])
        var drawer = openTelemetryQuestion()
        compare(SettingsController.isTelemetryPromptShown, true)
        var content = drawer.expandedContentItem
        compare(drawer.headerText, "Help us fix connection problems?")
        compare(drawer.descriptionText, "Send technical reports when a connection fails: which server, port and protocol were used, error codes and timings. No traffic, no domains, no account data.")
        compare(findChild(content, "yesButton").text, "Send diagnostics")
        compare(findChild(content, "noButton").text, "Not now")
        compare(findChild(content, "noButton").visible, true)
        mouseClick(findChild(content, data.button))
        tryCompare(drawer, "isExpanded", false)
        compare(SettingsController.isTelemetryEnabled, data.enabled)

        // The next connection asks nothing, in this run and after a restart.
        var timer = part("telemetryPromptTimer")
        ConnectionController.setConnectedForTesting(false)
        ConnectionController.setConnectedForTesting(true)
        compare(timer.running, false)
        restartKeepingTheStore()
        compare(SettingsController.isTelemetryPromptShown, true)
        ConnectionController.setConnectedForTesting(true)
        compare(part("telemetryPromptTimer").running, false)
        compare(part("questionDrawer").isExpanded, false)
    }

    function test_telemetryQuestionNeverWhenAlreadyOn() {
        startWith(["first"], true)
        var timer = part("telemetryPromptTimer")
        ConnectionController.setConnectedForTesting(true)
        compare(timer.running, true)
        tryCompare(timer, "running", false, 10000)
        compare(part("questionDrawer").isExpanded, false)
        compare(SettingsController.isTelemetryPromptShown, false)
    }

    function test_noQuestionBeforeAConnection() {
        startWith(["first"])
        ConnectionController.setConnectedForTesting(false)
        compare(part("telemetryPromptTimer").running, false)
        compare(SettingsController.isTelemetryPromptShown, false)
    }
}
