import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"
import "setupwizardinput.js" as WizardInput

// Where a server comes from: a pasted key, link or configuration, a file, or a service of
// the provider. What the import logic finds comes back as a drawer to confirm (several
// configurations, or one) or as a key to activate.
PageType {
    id: root

    // No camera reader exists on this platform, and purchases are made in no store here.
    readonly property bool hasCamera: false
    readonly property bool hasStorePurchases: false

    readonly property bool isWizardStartFirst: stackView !== null && stackView.depth > 0
                                               && stackView.get(0, StackView.DontLoad) !== null
                                               && stackView.get(0, StackView.DontLoad).objectName
                                                  === PageController.getPagePath(PageEnum.PageSetupWizardStart)
    readonly property string installationUuid: SettingsController.getInstallationUuid()

    // Set while Continue waits for extractConfigFromData: an answer that arrives within the
    // call needs no indicator.
    property bool readingInput: false
    property bool answeredWhileReading: false

    // The offer of the last key the service checked.
    property string keyCode
    property int keyDays: 0
    property int keyTrafficGib: 0
    property bool keyIsLite: false
    property bool keyEmailRequired: false

    property int subscriptionCount: 0

    readonly property var options: [
        {
            "key": "file",
            "title": qsTr("File with connection settings"),
            "description": "",
            "icon": "qrc:/images/controls/file.svg",
            "shown": true
        },
        {
            "key": "qr",
            "title": qsTr("QR code"),
            "description": "",
            "icon": "qrc:/images/controls/qr-code.svg",
            "shown": root.hasCamera
        },
        {
            "key": "provider",
            "title": qsTr("VPN by QELV"),
            "description": qsTr("Connect to classic paid and free VPN services from QELV"),
            "icon": "qrc:/images/controls/shield.svg",
            "shown": true
        },
        {
            "key": "restorePurchases",
            "title": qsTr("Restore purchases"),
            "description": "",
            "icon": "qrc:/images/controls/refresh.svg",
            "shown": root.hasStorePurchases
        },
        {
            "key": "nothing",
            "title": qsTr("I have nothing"),
            "description": "",
            "icon": "qrc:/images/controls/help-circle.svg",
            "shown": root.isWizardStartFirst
        },
        {
            "key": "backup",
            "title": qsTr("Restore from backup"),
            "description": "",
            "icon": "qrc:/images/controls/download.svg",
            "shown": false
        }
    ]
    readonly property var shownOptions: options.filter(function (option) { return option.shown })

    function chooseOption(key) {
        switch (key) {
        case "file":
            root.openConfigFile()
            break
        case "qr":
            PageController.goToPage(PageEnum.PageSetupWizardQrReader)
            break
        case "provider":
            root.openProviderServices()
            break
        case "restorePurchases":
            ApiConfigsController.restoreSerivceFromAppStore()
            break
        case "nothing":
            Qt.openUrlExternally(LanguageModel.getCurrentSiteUrl())
            break
        case "backup":
            root.openBackupFile()
            break
        }
    }

    function continueWithInput(text) {
        var inputText = text.trim()
        if (inputText === "")
            return
        root.answeredWhileReading = false
        root.readingInput = true
        var extracted = ImportController.extractConfigFromData(inputText)
        root.readingInput = false
        if (extracted) {
            ImportController.queueConfigForConfirmation()
            return
        }
        // An error, a key handed to the routing (which holds the indicator for it) or any
        // other answer given within the call leaves nothing to wait for.
        if (!root.answeredWhileReading && WizardInput.showsBusyIndicator(inputText))
            PageController.busyOn()
    }

    function noteAnswer() {
        if (root.readingInput)
            root.answeredWhileReading = true
    }

    function openConfigFile() {
        var filter = ServersModel.getServersCount() === 0
                ? qsTr("Config or backup files (*.vpn *.conf *.json *.backup)")
                : qsTr("Config files (*.vpn *.conf *.json)")
        var fileName = SystemController.getFileName(qsTr("Open config file"), filter)
        if (fileName === "")
            return
        if (ImportController.extractConfigFromFile(fileName))
            ImportController.queueConfigForConfirmation()
    }

    function openBackupFile() {
        var fileName = SystemController.getFileName(qsTr("Open backup file"), qsTr("Backup files (*.backup)"))
        if (fileName === "")
            return
        PageController.busyOn()
        SettingsController.restoreAppConfig(fileName)
        PageController.busyOff()
    }

    function openProviderServices() {
        PageController.busyOn()
        var filled = ApiConfigsController.fillAvailableServices()
        PageController.busyOff()
        if (filled)
            PageController.goToPage(PageEnum.PageSetupWizardApiServicesList)
    }

    function exportClientLogs() {
        var documents = StandardPaths.writableLocation(StandardPaths.DocumentsLocation).toString()
        var fileName = SystemController.getFileName(qsTr("Save"), qsTr("Logs files (*.log)"),
                                                    documents + "/Velmorin", true, ".log")
        if (fileName === "")
            return
        SettingsController.exportLogsFile(fileName)
        PageController.showNotificationMessage(qsTr("Logs file saved"))
    }

    function openSubscriptionDrawer(count) {
        root.subscriptionCount = count
        subscriptionDrawer.openTriggered()
    }

    // A key from outside the window is redeemed only once the user has seen its offer;
    // the start page brings it here from wherever the user is.
    function offerKey(code, days, trafficGib, isLite) {
        root.keyCode = code
        root.keyDays = days
        root.keyTrafficGib = trafficGib
        root.keyIsLite = isLite
        root.keyEmailRequired = false
        keyDrawer.openTriggered()
    }

    // The row the import just added becomes the one the home page shows, unless a
    // connection is up.
    function selectLastServer() {
        if (ConnectionController.isConnected)
            return
        ServersModel.setDefaultServerIndex(ServersModel.getServersCount() - 1)
        ServersModel.processedIndex = ServersModel.defaultIndex
    }

    Component.onCompleted: {
        if (ImportController.hasPendingSubscription)
            root.openSubscriptionDrawer(ImportController.subscriptionConfigsCount())
    }

    Connections {
        target: ImportController

        function onQrDecodingFinished() {
            ImportController.queueConfigForConfirmation()
        }

        function onSubscriptionConfigsReady(count) {
            root.noteAnswer()
            PageController.busyOff()
            root.openSubscriptionDrawer(count)
        }

        function onSubscriptionErrorOccurred(message) {
            root.noteAnswer()
            PageController.busyOff()
            PageController.showErrorMessage(message)
        }

        function onSubscriptionAllDuplicates() {
            root.noteAnswer()
            PageController.busyOff()
            PageController.showNotificationMessage(qsTr("All configurations have already been added"))
        }

        function onImportFinished() {
            PageController.busyOff()
            root.selectLastServer()
            PageController.goToPageHome()
        }

        function onUnknownFormatDetected(rawInput) {
            root.noteAnswer()
            PageController.busyOff()
            PageController.showErrorMessage(qsTr("Unrecognized input — paste an activation key, qelv:// link, subscription UUID, vless:// configuration, or a WireGuard config"))
        }

        function onImportErrorOccurred(error, goToPageHome) {
            root.noteAnswer()
        }

        function onQelvActivationKeyDetected(code) {
            root.noteAnswer()
        }
    }

    Connections {
        target: KeyActivationController

        // A valid key is redeemed without another tap: its offer is only kept.
        function onKeyValidationPassed(code, days, trafficGib, isLite) {
            root.keyCode = code
            root.keyDays = days
            root.keyTrafficGib = trafficGib
            root.keyIsLite = isLite
            root.keyEmailRequired = false
        }

        function onEmailRequired() {
            PageController.busyOff()
            root.keyEmailRequired = true
            keyDrawer.openTriggered()
        }
    }

    ListViewType {
        id: listView

        objectName: "configSourceList"
        anchors.fill: parent
        clip: true
        spacing: 8
        model: root.shownOptions

        header: ColumnLayout {
            width: listView.width
            spacing: 16

            RowLayout {
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.leftMargin: 8
                Layout.rightMargin: 8

                BackButtonType {
                    objectName: "backButton"
                    visible: !root.isWizardStartFirst
                    image: "qrc:/images/controls/arrow-left.svg"
                }

                Item {
                    Layout.fillWidth: true
                }

                ImageButtonType {
                    objectName: "moreButton"
                    visible: root.installationUuid !== "" || root.isWizardStartFirst
                    image: "qrc:/images/controls/more-vertical.svg"
                    clickedFunc: function () { settingsDrawer.openTriggered() }
                }
            }

            BaseHeaderType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                headerText: qsTr("Connection")
            }

            ParagraphTextType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                color: VelmorinStyle.color.mutedGray
                text: qsTr("Insert a key or a WireGuard config, add a file, or scan the QR-code")
            }

            TextAreaType {
                id: input

                objectName: "configInput"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                areaHeight: 120
                placeholderText: qsTr("Insert key")
            }

            RowLayout {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                spacing: 8

                BasicButtonType {
                    objectName: "insertButton"
                    Layout.fillWidth: true
                    defaultColor: VelmorinStyle.color.transparent
                    hoveredColor: VelmorinStyle.color.translucentWhite
                    pressedColor: VelmorinStyle.color.sheerWhite
                    borderColor: VelmorinStyle.color.paleGray
                    borderWidth: 1
                    text: qsTr("Insert")
                    clickedFunc: function () { input.insertFromClipboard() }
                }

                BasicButtonType {
                    objectName: "continueButton"
                    Layout.fillWidth: true
                    visible: input.textAreaText !== ""
                    text: qsTr("Continue")
                    clickedFunc: function () { root.continueWithInput(input.textAreaText) }
                }
            }

            ParagraphTextType {
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 8
                color: VelmorinStyle.color.mutedGray
                text: qsTr("Other connection options")
            }
        }

        delegate: Item {
            width: listView.width
            implicitHeight: card.implicitHeight

            CardWithIconsType {
                id: card

                objectName: "option_" + modelData.key
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 16
                anchors.rightMargin: 16
                headerText: modelData.title
                bodyText: modelData.description
                leftImageSource: modelData.icon
                clickedFunc: function () { root.chooseOption(modelData.key) }
            }
        }

        footer: Item {
            width: listView.width
            implicitHeight: siteButton.visible ? siteButton.implicitHeight + 32 : 16

            BasicButtonType {
                id: siteButton

                objectName: "siteButton"
                anchors.centerIn: parent
                visible: false
                text: qsTr("QELV website")
                clickedFunc: function () { Qt.openUrlExternally(LanguageModel.getCurrentSiteUrl()) }
            }
        }
    }

    DrawerType2 {
        id: settingsDrawer

        objectName: "settingsDrawer"
        expandedHeight: root.height * 0.5

        expandedStateContent: ColumnLayout {
            spacing: 8

            Header2TextType {
                Layout.fillWidth: true
                Layout.margins: 16
                text: qsTr("Settings")
            }

            SwitcherType {
                objectName: "loggingSwitch"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.isWizardStartFirst
                text: qsTr("Enable logs")
                checked: SettingsController.isLoggingEnabled
                onToggled: SettingsController.isLoggingEnabled = checked
            }

            LabelWithButtonType {
                objectName: "exportLogsRow"
                Layout.fillWidth: true
                visible: root.isWizardStartFirst
                text: qsTr("Export client logs")
                rightImageSource: "qrc:/images/controls/download.svg"
                clickedFunction: function () { root.exportClientLogs() }
            }

            LabelWithButtonType {
                objectName: "supportTagRow"
                Layout.fillWidth: true
                visible: root.installationUuid !== ""
                text: qsTr("Support tag")
                descriptionText: root.installationUuid
                rightImageSource: "qrc:/images/controls/copy.svg"
                clickedFunction: function () {
                    GC.copyToClipBoard(root.installationUuid)
                    PageController.showNotificationMessage(qsTr("Copied"))
                }
            }
        }
    }

    DrawerType2 {
        id: subscriptionDrawer

        // Set by the add button: any other close declines what waits.
        property bool adding: false

        objectName: "subscriptionDrawer"
        expandedHeight: expandedContentItem ? expandedContentItem.implicitHeight + 32 : root.height * 0.5

        onAboutToShow: adding = false
        onClosed: {
            if (!adding)
                ImportController.discardPendingSubscription()
        }

        expandedStateContent: ColumnLayout {
            spacing: 8

            Header2TextType {
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: qsTr("Subscription loaded")
            }

            ParagraphTextType {
                objectName: "subscriptionFoundText"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                color: VelmorinStyle.color.mutedGray
                text: qsTr("Found %n configuration(s). Add them all?", "", root.subscriptionCount)
            }

            CheckBoxType {
                id: replacePrevious

                objectName: "deletePreviousCheckBox"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: ServersModel.getServersCount() > 0
                checked: false
                text: qsTr("Delete previous configurations")

                Connections {
                    target: subscriptionDrawer

                    function onAboutToShow() {
                        replacePrevious.checked = false
                        replacePrevious.visible = ServersModel.getServersCount() > 0
                    }
                }
            }

            BasicButtonType {
                objectName: "addServersButton"
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: qsTr("Add %n server(s)", "", root.subscriptionCount)
                clickedFunc: function () {
                    var replace = replacePrevious.visible && replacePrevious.checked
                    subscriptionDrawer.adding = true
                    subscriptionDrawer.closeTriggered()
                    PageController.busyOn()
                    ImportController.importSubscriptionConfigs(replace)
                }
            }

            BasicButtonType {
                objectName: "subscriptionCancelButton"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                defaultColor: VelmorinStyle.color.transparent
                hoveredColor: VelmorinStyle.color.translucentWhite
                pressedColor: VelmorinStyle.color.sheerWhite
                borderColor: VelmorinStyle.color.paleGray
                borderWidth: 1
                text: qsTr("Cancel")
                clickedFunc: function () { subscriptionDrawer.closeTriggered() }
            }
        }
    }

    DrawerType2 {
        id: keyDrawer

        objectName: "keyDrawer"
        expandedHeight: expandedContentItem ? expandedContentItem.implicitHeight + 32 : root.height * 0.5

        expandedStateContent: ColumnLayout {
            spacing: 8

            Header2TextType {
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: qsTr("Activation key")
            }

            ParagraphTextType {
                objectName: "keyOfferText"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                color: VelmorinStyle.color.mutedGray
                text: root.keyIsLite ? qsTr("This key gives you %n GiB of traffic", "", root.keyTrafficGib)
                                     : qsTr("This key gives you %n day(s) of VPN access", "", root.keyDays)
            }

            TextFieldWithHeaderType {
                id: emailField

                objectName: "emailField"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.keyIsLite || root.keyEmailRequired
                headerText: qsTr("Email")
            }

            BasicButtonType {
                objectName: "activateButton"
                Layout.fillWidth: true
                Layout.topMargin: 8
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: qsTr("Activate")
                clickedFunc: function () {
                    var email = emailField.textFieldText.trim()
                    if (emailField.visible && email === "") {
                        PageController.showErrorMessage(qsTr("Enter your email"))
                        return
                    }
                    keyDrawer.closeTriggered()
                    PageController.busyOn()
                    KeyActivationController.activateKey(root.keyCode, email)
                }
            }

            BasicButtonType {
                objectName: "keyCancelButton"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                defaultColor: VelmorinStyle.color.transparent
                hoveredColor: VelmorinStyle.color.translucentWhite
                pressedColor: VelmorinStyle.color.sheerWhite
                borderColor: VelmorinStyle.color.paleGray
                borderWidth: 1
                text: qsTr("Cancel")
                clickedFunc: function () { keyDrawer.closeTriggered() }
            }
        }
    }
}
