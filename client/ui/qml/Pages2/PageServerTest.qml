import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"
import "servertestrules.js" as Rules

// The speed test of the subscriptions' pooled nodes: the scope, the pool and protocol
// choice, progress and status, one section per pool with its medians, and one row per node
// with its handshake time and download speed. The controller measures; this page shows.
PageType {
    id: root

    readonly property bool connected: ConnectionController.isConnected
    readonly property bool running: ServerTestController.running
    property var sections: []
    property string poolFilter
    property string protocolFilter
    property string subscriptionFilter
    property bool copied: false

    function rebuild() {
        root.sections = Rules.sections(ServerTestController.results)
    }

    function readFilters() {
        root.poolFilter = ServerTestController.poolFilter
        root.protocolFilter = ServerTestController.protocolFilter
        root.subscriptionFilter = ServerTestController.subscriptionFilter
    }

    function entriesOf(values, label) {
        var entries = []
        for (var i = 0; i < values.length; ++i)
            entries.push({ name: label ? label(values[i]) : values[i], value: values[i] })
        return entries
    }

    // With the tunnel up the test waits until the disconnect has taken it down.
    function measure() {
        if (ServerTestController.running) {
            ServerTestController.stop()
            return
        }
        if (root.connected)
            ConnectionController.connectButtonClicked()
        ServerTestController.runWhenTunnelOff(true)
    }

    function copyReport() {
        GC.copyToClipBoard(ServerTestController.reportJson())
        root.copied = true
        copiedTimer.restart()
    }

    Component.onCompleted: {
        readFilters()
        rebuild()
        ServerTestController.prepareTargets()
    }

    Connections {
        target: ServerTestController

        function onResultsChanged() {
            root.rebuild()
        }

        function onFiltersChanged() {
            root.readFilters()
        }
    }

    Timer {
        id: copiedTimer

        interval: 1500
        onTriggered: root.copied = false
    }

    ColumnLayout {
        id: head

        anchors.top: parent.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 12
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        spacing: 10

        RowLayout {
            Layout.fillWidth: true
            spacing: 4

            BackButtonType {
                objectName: "backButton"
            }

            Header2TextType {
                objectName: "headerText"
                Layout.fillWidth: true
                text: qsTr("Speed Test")
                elide: Text.ElideRight
            }

            ImageButtonType {
                objectName: "copyButton"
                visible: ServerTestController.measuredCount > 0
                opacity: root.copied ? 0.4 : 1
                image: "qrc:/images/controls/copy.svg"
                hoverText: qsTr("Copy the report")
                onClicked: root.copyReport()
            }

            ImageButtonType {
                objectName: "infoButton"
                image: "qrc:/images/controls/info.svg"
                onClicked: PageController.goToPage(PageEnum.PageServerTestInfo)
            }
        }

        SmallTextType {
            objectName: "scopeText"
            Layout.fillWidth: true
            text: Rules.scopeText(root.subscriptionFilter)
            color: VelmorinStyle.color.mutedGray
        }

        RowLayout {
            Layout.fillWidth: true
            spacing: 8

            FilterDropDown {
                objectName: "poolFilter"
                Layout.preferredWidth: 150
                visible: ServerTestController.availablePools.length > 0
                entries: root.entriesOf(ServerTestController.availablePools)
                currentValue: root.poolFilter
                onChosen: function (value) { ServerTestController.setPoolFilter(value) }
            }

            FilterDropDown {
                objectName: "protocolFilter"
                Layout.preferredWidth: 150
                visible: ServerTestController.hasProtocolChoice
                entries: root.entriesOf(ServerTestController.availableProtocols, Rules.protocolLabel)
                currentValue: root.protocolFilter
                onChosen: function (value) { ServerTestController.selectProtocol(value) }
            }

            Item {
                Layout.fillWidth: true
            }
        }

        RowLayout {
            Layout.fillWidth: true
            visible: root.running
            spacing: 10

            Image {
                id: mascot

                objectName: "mascot"
                source: "qrc:/images/pterodactyl.png"
                sourceSize: Qt.size(40, 40)
                Layout.preferredWidth: 40
                Layout.preferredHeight: 40

                SequentialAnimation on rotation {
                    running: root.running
                    loops: Animation.Infinite
                    NumberAnimation { from: -8; to: 8; duration: 600; easing.type: Easing.InOutSine }
                    NumberAnimation { from: 8; to: -8; duration: 600; easing.type: Easing.InOutSine }
                }
            }

            ParagraphTextType {
                objectName: "progressText"
                Layout.fillWidth: true
                text: qsTr("%1 of %2 measured").arg(ServerTestController.measuredCount).arg(ServerTestController.targetCount)
            }
        }

        SmallTextType {
            objectName: "statusText"
            Layout.fillWidth: true
            readonly property var line: Rules.statusLine(ServerTestController.targetCount, ServerTestController.status,
                                                         root.connected, ServerTestController.measuredCount)
            text: line.text
            color: line.warning ? Rules.amber : VelmorinStyle.color.mutedGray
        }
    }

    FlickableType {
        id: results

        objectName: "resultsFlickable"
        anchors.fill: undefined
        anchors.top: head.bottom
        anchors.bottom: measureButton.top
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        contentHeight: resultsColumn.implicitHeight

        ColumnLayout {
            id: resultsColumn

            width: results.width
            spacing: 14

            Repeater {
                model: root.sections

                delegate: ColumnLayout {
                    id: section

                    required property var modelData
                    required property int index
                    readonly property string pool: modelData.pool

                    objectName: "section_" + index
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    spacing: 6

                    RowLayout {
                        Layout.fillWidth: true

                        ListItemTitleType {
                            objectName: "sectionTitle_" + section.index
                            Layout.fillWidth: true
                            text: section.modelData.pool !== "" ? section.modelData.pool.toUpperCase() : qsTr("No pool")
                        }

                        LabelTextType {
                            objectName: "sectionMedians_" + section.index
                            horizontalAlignment: Text.AlignRight
                            text: qsTr("median %1 · %2")
                                .arg(section.modelData.medianRtt === undefined ? "—"
                                                                               : qsTr("%1 ms").arg(Math.round(section.modelData.medianRtt)))
                                .arg(section.modelData.medianMbps === undefined ? "—"
                                                                                : qsTr("%1 Mbps").arg(section.modelData.medianMbps.toFixed(1)))
                        }
                    }

                    LabelTextType {
                        objectName: "sectionCounts_" + section.index
                        Layout.fillWidth: true
                        text: qsTr("reachable %1 of %3 · speed measured %2 of %3")
                            .arg(section.modelData.reachable).arg(section.modelData.measured).arg(section.modelData.count)
                    }

                    Repeater {
                        model: section.modelData.rows

                        delegate: Rectangle {
                            id: resultRow

                            required property var modelData
                            required property int index
                            readonly property var row: modelData
                            readonly property bool rated: modelData.mbps > 0

                            objectName: "row_" + section.index + "_" + index
                            Layout.fillWidth: true
                            implicitHeight: rowLayout.implicitHeight + 20
                            radius: 12
                            color: VelmorinStyle.color.onyxBlack
                            border.width: 1
                            border.color: VelmorinStyle.color.slateGray

                            RowLayout {
                                id: rowLayout

                                anchors.fill: parent
                                anchors.margins: 10
                                spacing: 8

                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 2

                                    SmallTextType {
                                        objectName: "rowName"
                                        Layout.fillWidth: true
                                        text: Rules.rowName(resultRow.row)
                                        elide: Text.ElideRight
                                        maximumLineCount: 2
                                    }

                                    LabelTextType {
                                        objectName: "rowSubscription"
                                        Layout.fillWidth: true
                                        visible: text !== ""
                                        text: resultRow.row.subscription ? qsTr("Subscription %1").arg(resultRow.row.subscription) : ""
                                        elide: Text.ElideRight
                                    }
                                }

                                ColumnLayout {
                                    Layout.preferredWidth: 86
                                    spacing: 2

                                    SmallTextType {
                                        objectName: "rttText"
                                        Layout.fillWidth: true
                                        horizontalAlignment: Text.AlignRight
                                        readonly property string tone: Rules.rttColour(resultRow.row)
                                        text: Rules.handshakeText(resultRow.row)
                                        color: tone !== "" ? tone : VelmorinStyle.color.mutedGray
                                    }

                                    LabelTextType {
                                        objectName: "rttCaption"
                                        Layout.fillWidth: true
                                        horizontalAlignment: Text.AlignRight
                                        visible: text !== ""
                                        text: Rules.handshakeCaption(resultRow.row)
                                    }
                                }

                                ColumnLayout {
                                    Layout.preferredWidth: 104
                                    spacing: 4

                                    SmallTextType {
                                        objectName: "speedText"
                                        Layout.fillWidth: true
                                        horizontalAlignment: Text.AlignRight
                                        text: Rules.speedText(resultRow.row)
                                    }

                                    Rectangle {
                                        objectName: "verdictPill"
                                        Layout.alignment: Qt.AlignRight
                                        visible: resultRow.rated
                                        readonly property string tone: Rules.verdictColour(resultRow.row.mbps, resultRow.row.rtt,
                                                                                           resultRow.row.jitter)
                                        readonly property color pillColour: tone !== "" ? tone : VelmorinStyle.color.mutedGray
                                        implicitWidth: Math.min(verdictText.implicitWidth + 14, 104)
                                        implicitHeight: verdictText.implicitHeight + 4
                                        radius: height / 2
                                        color: Qt.rgba(pillColour.r, pillColour.g, pillColour.b, 0.18)

                                        LabelTextType {
                                            id: verdictText

                                            objectName: "verdictText"
                                            anchors.centerIn: parent
                                            width: Math.min(implicitWidth, 90)
                                            text: resultRow.rated ? Rules.verdict(resultRow.row.mbps, resultRow.row.rtt,
                                                                                  resultRow.row.jitter) : ""
                                            color: parent.pillColour
                                            horizontalAlignment: Text.AlignHCenter
                                        }
                                    }

                                    LabelTextType {
                                        objectName: "speedReason"
                                        Layout.fillWidth: true
                                        horizontalAlignment: Text.AlignRight
                                        visible: !resultRow.rated && text !== ""
                                        text: resultRow.rated ? "" : Rules.speedReason(resultRow.row)
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    BasicButtonType {
        id: measureButton

        objectName: "measureButton"
        anchors.bottom: parent.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.margins: 16
        text: root.running ? qsTr("Stop") : (root.connected ? qsTr("Disconnect and measure") : qsTr("Measure"))
        clickedFunc: function () { root.measure() }
    }
}
