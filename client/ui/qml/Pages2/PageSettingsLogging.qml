import QtCore
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"

// Diagnostics: the log, telemetry and ping switches, the scan of every server that the
// user may send to support, and the client's and the service's log files.
PageType {
    id: root

    readonly property bool isConnected: ConnectionController.isConnected
    readonly property var reports: ConnectionReportController

    // The name proposed for an exported log: the documents folder plus the program's name.
    function proposedLogFile(programName) {
        return String(StandardPaths.writableLocation(StandardPaths.DocumentsLocation)) + "/" + programName
    }

    function exportLogs(isServiceLog) {
        var fileName = SystemController.getFileName(qsTr("Save"), qsTr("Logs files (*.log)"),
                                                    root.proposedLogFile(isServiceLog ? "velmorin-service" : "Velmorin"),
                                                    true, ".log")
        if (fileName === "")
            return
        var saved = isServiceLog ? SettingsController.exportServiceLogsFile(fileName)
                                 : SettingsController.exportLogsFile(fileName)
        if (saved)
            PageController.showNotificationMessage(qsTr("Logs file saved"))
    }

    function scanDescription() {
        if (root.isConnected)
            return qsTr("VPN is on — turn off the VPN to check all servers. Through a tunnel the probe measures the tunnel, not the servers.")
        if (root.reports.scanning)
            return qsTr("Probing %1 of %2… tap to cancel").arg(root.reports.progressDone).arg(root.reports.progressTotal)
        if (root.reports.hasScan)
            return qsTr("Scan ready — send it below or copy to clipboard")
        return qsTr("Probe every address of every server in your subscription")
    }

    function sendDescription() {
        if (root.reports.sendState === "sending")
            return qsTr("Sending…")
        if (root.reports.sendMessage !== "")
            return root.reports.sendMessage
        return qsTr("Uploads this scan with your account tag")
    }

    function lastAutoReportText() {
        var stamp = root.reports.lastAutoReportAt
        if (stamp === "")
            return qsTr("never")
        var when = new Date(stamp)
        return isNaN(when.getTime()) ? stamp : when.toLocaleString(Qt.locale(), Locale.ShortFormat)
    }

    // Export failures are told by the settings controller; this page tells them while it shows.
    Connections {
        target: SettingsController
        enabled: root.StackView.status === StackView.Active

        function onChangeSettingsErrorOccurred(errorMessage) {
            PageController.showErrorMessage(errorMessage)
        }
    }

    FlickableType {
        id: flickable

        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: flickable.width
            spacing: 0

            BackButtonType {
                objectName: "backButton"
                Layout.topMargin: 20
                Layout.leftMargin: 8
            }

            BaseHeaderType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.bottomMargin: 16
                headerText: qsTr("Diagnostics")
                descriptionText: qsTr("Logs are stored only on this device. Enable log saving in case of application malfunction. By default, logging functionality is disabled.")
            }

            SettingsSwitcherType {
                objectName: "loggingSwitch"
                setting: "isLoggingEnabled"
                text: qsTr("Enable logs")
            }

            SettingsSwitcherType {
                objectName: "telemetrySwitch"
                setting: "isTelemetryEnabled"
                text: qsTr("Share network telemetry")
                descriptionText: qsTr("Probes how this device reaches our servers (DNS, ping, ports) and lets you send the result to support. Collected on this device only, sent only when you tap")
                                 + " \"" + qsTr("Send to support") + "\"" + qsTr(". Off by default.")
            }

            SettingsSwitcherType {
                objectName: "pingTextSwitch"
                setting: "isServerPingTextVisible"
                text: qsTr("Show server ping values")
                descriptionText: qsTr("By default the server list shows only a colored status dot. Enable to see the exact latency in milliseconds and the current speed on the main screen.")
            }

            ColumnLayout {
                objectName: "scanSection"
                Layout.fillWidth: true
                Layout.topMargin: 8
                spacing: 0
                visible: SettingsController.isTelemetryEnabled

                DividerType {}

                LabelWithButtonType {
                    id: scanRow

                    objectName: "scanRow"
                    Layout.fillWidth: true
                    // Through a tunnel the probes would measure the tunnel.
                    enabled: !root.isConnected
                    text: root.reports.hasScan ? qsTr("Check all servers again") : qsTr("Check all servers")
                    textColor: enabled ? VelmorinStyle.color.paleGray : VelmorinStyle.color.charcoalGray
                    descriptionText: root.scanDescription()
                    leftImageSource: "qrc:/images/controls/search.svg"
                    clickedFunction: function () {
                        if (root.reports.scanning)
                            root.reports.cancel()
                        else
                            root.reports.collectAll()
                    }
                }

                ColumnLayout {
                    Layout.fillWidth: true
                    spacing: 0
                    visible: root.reports.hasScan

                    DividerType {}

                    LabelWithButtonType {
                        objectName: "sendScanRow"
                        Layout.fillWidth: true
                        text: qsTr("Send scan to support")
                        descriptionText: root.sendDescription()
                        leftImageSource: "qrc:/images/controls/send.svg"
                        clickedFunction: function () {
                            root.reports.send()
                        }
                    }

                    DividerType {}

                    LabelWithButtonType {
                        objectName: "copyScanRow"
                        Layout.fillWidth: true
                        text: qsTr("Copy scan to clipboard")
                        descriptionText: qsTr("Same text as the upload — paste it in the chat if sending fails")
                        leftImageSource: "qrc:/images/controls/copy.svg"
                        clickedFunction: function () {
                            root.reports.copyReport()
                            PageController.showNotificationMessage(qsTr("Scan copied to clipboard"))
                        }
                    }
                }

                DividerType {}

                LabelWithButtonType {
                    objectName: "lastAutoReportRow"
                    Layout.fillWidth: true
                    text: qsTr("Last auto report")
                    descriptionText: root.lastAutoReportText()
                }
            }

            DividerType {
                Layout.topMargin: 8
            }

            LabelWithButtonType {
                objectName: "clearLogsRow"
                Layout.fillWidth: true
                text: qsTr("Clear logs")
                leftImageSource: "qrc:/images/controls/trash.svg"
                clickedFunction: function () {
                    showQuestionDrawer(qsTr("Clear logs?"), "", qsTr("Continue"), qsTr("Cancel"),
                                       function () {
                                           PageController.busyOn()
                                           SettingsController.clearLogs()
                                           PageController.busyOff()
                                           PageController.showNotificationMessage(qsTr("Logs have been cleaned up"))
                                       },
                                       function () {})
                }
            }

            Repeater {
                model: [
                    { name: "client", title: qsTr("Client logs"), description: qsTr("Velmorin logs"), service: false },
                    { name: "service", title: qsTr("Service logs"), description: qsTr("Velmorin-service logs"),
                      service: true }
                ]

                delegate: ColumnLayout {
                    id: logKind

                    required property var modelData

                    Layout.fillWidth: true
                    Layout.topMargin: 24
                    spacing: 0

                    Header2Type {
                        Layout.fillWidth: true
                        Layout.leftMargin: 16
                        Layout.rightMargin: 16
                        Layout.bottomMargin: 8
                        headerText: logKind.modelData.title
                        descriptionText: logKind.modelData.description
                    }

                    LabelWithButtonType {
                        objectName: logKind.modelData.name + "OpenLogsRow"
                        Layout.fillWidth: true
                        visible: GC.isDesktop()
                        text: qsTr("Open logs folder")
                        leftImageSource: "qrc:/images/controls/folder.svg"
                        clickedFunction: function () {
                            if (logKind.modelData.service)
                                SettingsController.openServiceLogsFolder()
                            else
                                SettingsController.openLogsFolder()
                        }
                    }

                    DividerType {
                        visible: GC.isDesktop()
                    }

                    LabelWithButtonType {
                        objectName: logKind.modelData.name + "ExportLogsRow"
                        Layout.fillWidth: true
                        text: qsTr("Export logs")
                        leftImageSource: "qrc:/images/controls/download.svg"
                        clickedFunction: function () {
                            root.exportLogs(logKind.modelData.service)
                        }
                    }
                }
            }
        }
    }
}
