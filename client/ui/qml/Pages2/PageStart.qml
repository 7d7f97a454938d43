import QtQuick
import QtQuick.Controls

import PageEnum 1.0
import ErrorCode 1.0

import "../Controls2"
import "../Controls2/focuskeys.js" as FocusKeys

// The host of every page: the stack, the navigation requests that move it, and the
// application-wide answers to what the controllers report.
PageType {
    id: root

    property bool isControlsDisabled: false
    property bool isTabBarDisabled: false

    function notify(message) {
        PageController.showNotificationMessage(message)
    }

    function pathOf(page) {
        return PageController.getPagePath(page)
    }

    function homePage() {
        return PageController.isStartPageVisible() ? PageEnum.PageSetupWizardStart : PageEnum.PageHome
    }

    // The pages find themselves by their path: Escape tells the settings page that way.
    function pushPage(page, slide) {
        var path = pathOf(page)
        tabBarStackView.push(path, { "objectName": path }, slide ? StackView.PushTransition : StackView.Immediate)
    }

    // The row the service just gave becomes the one the home page shows.
    function selectServer(serverIndex) {
        ServersModel.setDefaultServerIndex(serverIndex)
        ServersModel.processedIndex = ServersModel.defaultIndex
    }

    // Asked once, after the first connection that came up, and never again once asked.
    function askTelemetryOnce() {
        if (SettingsController.isTelemetryPromptShown || SettingsController.isTelemetryEnabled)
            return
        SettingsController.isTelemetryPromptShown = true
        showQuestionDrawer(qsTr("Help us fix connection problems?"),
                           qsTr("Send technical reports when a connection fails: which server, port and protocol were used, error codes and timings. No traffic, no domains, no account data."),
                           qsTr("Send diagnostics"),
                           qsTr("Not now"),
                           function () {
                               SettingsController.isTelemetryEnabled = true
                           },
                           function () {})
    }

    // A settings backup that came through an import replaces every setting: it is
    // restored only once the user says so, asked as the backup page asks.
    function askToRestoreBackup() {
        showQuestionDrawer(qsTr("Import settings from a backup file?"),
                           qsTr("All current settings will be reset"),
                           qsTr("Continue"),
                           qsTr("Cancel"),
                           function () {
                               PageController.backupRestoreAnswered(true)
                           },
                           function () {
                               PageController.backupRestoreAnswered(false)
                           })
    }

    // A key from outside the window (a link, another start of the program, the command
    // line) is offered wherever the user is, on the page that holds the key's drawer.
    function offerOutsideKey(code, days, trafficGib, isLite) {
        var configSource = root.pathOf(PageEnum.PageSetupWizardConfigSource)
        if (!tabBarStackView.currentItem || tabBarStackView.currentItem.objectName !== configSource)
            root.pushPage(PageEnum.PageSetupWizardConfigSource, true)
        tabBarStackView.currentItem.offerKey(code, days, trafficGib, isLite)
    }

    Connections {
        target: PageController

        function onShowBackupRestoreQuestion() {
            root.askToRestoreBackup()
        }

        function onGoToPageHome() {
            tabBarStackView.goToTabBarPage(root.homePage())
        }

        function onGoToPageSettings() {
            root.pushPage(PageEnum.PageSettings, true)
        }

        function onGoToPageViewConfig() {
            root.pushPage(PageEnum.PageSetupWizardViewConfig, true)
        }

        function onGoToPageConfigSource() {
            root.pushPage(PageEnum.PageSetupWizardConfigSource, true)
        }

        function onGoToPage(page, slide) {
            root.pushPage(page, slide)
        }

        function onGoToStartPage() {
            while (tabBarStackView.depth > 1)
                tabBarStackView.pop(null, StackView.Immediate)
        }

        function onClosePage() {
            if (tabBarStackView.depth <= 1) {
                PageController.hideWindow()
                return
            }
            tabBarStackView.pop()
        }

        function onEscapePressed() {
            if (root.isControlsDisabled || root.isTabBarDisabled)
                return
            var current = tabBarStackView.currentItem ? tabBarStackView.currentItem.objectName : ""
            if (current === root.pathOf(PageEnum.PageSettings)
                    || current === root.pathOf(PageEnum.PageSetupWizardConfigSource)) {
                PageController.goToPageHome()
                return
            }
            PageController.closePage()
        }

        function onDisableControls(disabled) {
            root.isControlsDisabled = disabled
        }

        function onDisableTabBar(disabled) {
            root.isTabBarDisabled = disabled
        }
    }

    Connections {
        target: InstallController

        function onInstallationErrorOccurred(error) {
            PageController.busyOff()
            PageController.showErrorMessage(error)
        }

        function onApiConfigRemoved(message) {
            root.notify(message)
        }

        function onRemoveProcessedServerFinished(message) {
            if (ServersModel.getServersCount() === 0) {
                PageController.goToPageHome()
            } else {
                PageController.goToStartPage()
                PageController.goToPage(PageEnum.PageSettingsServersList)
            }
            root.notify(message)
        }

        function onNoInstalledContainers() {
            PageController.showErrorMessage(ErrorCode.NoInstalledContainersError)
        }
    }

    Connections {
        target: ImportController

        function onImportErrorOccurred(error, goToPageHome) {
            PageController.showErrorMessage(error)
        }
    }

    Connections {
        target: KeyActivationController

        function onKeyConfirmationRequired(code, days, trafficGib, isLite) {
            root.offerOutsideKey(code, days, trafficGib, isLite)
        }
    }

    Connections {
        target: SettingsController

        function onLoggingDisableByWatcher() {
            root.notify(qsTr("Logging was disabled after 14 days, log files were deleted"))
        }

        function onRestoreBackupFinished() {
            root.notify(qsTr("Settings restored from backup file"))
            PageController.goToPageHome()
        }

        function onLoggingStateChanged() {
            if (SettingsController.isLoggingEnabled)
                root.notify(qsTr("Logging is enabled. Note that logs will be automatically") + " "
                            + qsTr("disabled after 14 days, and all log files will be deleted."))
        }
    }

    Connections {
        target: ApiSettingsController

        function onErrorOccurred(error) {
            PageController.showErrorMessage(error)
        }
    }

    Connections {
        target: ConnectionController

        function onConnectionStateChanged() {
            if (ConnectionController.isConnected && !SettingsController.isTelemetryPromptShown)
                telemetryPromptTimer.restart()
        }
    }

    Connections {
        target: ApiConfigsController

        function onInstallServerFromApiFinished(message) {
            if (!ConnectionController.isConnected)
                root.selectServer(ServersModel.getServersCount() - 1)
            PageController.goToPageHome()
            root.notify(message)
        }

        function onSharedConnectionImported(message, serverIndex) {
            if (!ConnectionController.isConnected)
                root.selectServer(serverIndex)
            PageController.goToPageHome()
            root.notify(message)
        }

        function onReloadServerFromApiFinished(message) {
            PageController.goToPageHome()
            root.notify(message)
        }
    }

    Timer {
        id: telemetryPromptTimer

        objectName: "telemetryPromptTimer"
        interval: 1500
        repeat: false
        onTriggered: root.askTelemetryOnce()
    }

    StackViewType {
        id: tabBarStackView

        objectName: "tabBarStackView"
        anchors.fill: parent
        enabled: !root.isControlsDisabled

        // The whole stack gives way to one page, without a transition.
        function goToTabBarPage(page) {
            var path = root.pathOf(page)
            clear(StackView.Immediate)
            replace(path, { "objectName": path }, StackView.Immediate)
        }

        Component.onCompleted: {
            var path = root.pathOf(root.homePage())
            push(path, { "objectName": path }, StackView.Immediate)
        }

        Keys.onPressed: function (event) {
            FocusKeys.windowKey(event)
        }
    }
}
