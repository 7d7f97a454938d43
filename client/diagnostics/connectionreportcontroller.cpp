/*
 * Gathers diagnostics on one server, the live tunnel or all servers and turns them into JSON text.
 * collect takes the tunnel path while connected and the connection path otherwise; collectAll
 * starts a scan. Slow steps run asynchronously while the busy flag keeps a second collection from
 * starting, and a finish method then builds the document, clears the other kind, drops the flag
 * and emits reportChanged. The lookup callbacks carry the token of their collection and give up
 * when it is no longer the current one. Scans, and reports started automatically, go on to send.
 */
#include "connectionreportcontroller.h"

#include "buildconstants.h"
#include "healthcheckcontrollerbase.h"
#include "processes/processmemory.h"
#include "serversmodel.h"
#include "settings.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonDocument>
#include <QTimer>
#include <QUuid>

namespace {

constexpr int memorySampleIntervalMs = 30000;
constexpr quint64 oneMiB = 1048576;

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString isoNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// The host of an API address that may carry a port.
QString hostOnly(const QString &hostAndPort)
{
    // In [::1]:443 the bracket closes at index 4, so mid(1, 3) gives ::1.
    if (hostAndPort.startsWith(QLatin1Char('[')))
        return hostAndPort.mid(1, hostAndPort.indexOf(QLatin1Char(']')) - 1);
    // Exactly one colon means host:port, so example.org:8080 gives example.org. Two or more mean a
    // bare IPv6 address, which has to stay whole.
    if (hostAndPort.count(QLatin1Char(':')) == 1)
        return hostAndPort.section(QLatin1Char(':'), 0, 0);
    return hostAndPort;
}

} // namespace

ConnectionReportController::ConnectionReportController(QSharedPointer<ServersModel> servers,
                                                       std::shared_ptr<Settings> settings, QObject *parent)
    : QObject(parent),
      m_servers(std::move(servers)),
      m_settings(std::move(settings)),
      m_apiHost(hostOnly(QString::fromLatin1(qelv::build::apiHost)))
{
    // The first sample is taken one full interval after construction, not at once; the timer goes
    // with this object.
    auto *memoryTimer = new QTimer(this);
    memoryTimer->setInterval(memorySampleIntervalMs);
    connect(memoryTimer, &QTimer::timeout, this, &ConnectionReportController::sampleMemory);
    memoryTimer->start();
}

ConnectionReportController::~ConnectionReportController() = default;

void ConnectionReportController::lookUpWithin(const QString &name, int limitMs,
                                              std::function<void(const QStringList &, bool)> answer)
{
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    // A coarse timer may fire a little early; the limits are part of what is measured.
    timer->setTimerType(Qt::PreciseTimer);
    // The first of the answer and the limit counts.
    struct Pending
    {
        bool done = false;
        int lookupId = -1;
    };
    // Shared by the copies of end held in the timer and lookup callbacks, so that whichever runs
    // first is seen by the other.
    auto pending = std::make_shared<Pending>();
    const auto end = [timer, pending, answer = std::move(answer)](const QStringList &addresses, bool ok) {
        if (std::exchange(pending->done, true))
            return;
        // Only a limit that passes during a running lookup finds an id here; the lookup callback
        // resets it to -1 before it calls end, so a finished lookup is not aborted.
        if (pending->lookupId >= 0)
            QHostInfo::abortHostLookup(pending->lookupId);
        timer->stop();
        // end may be running inside this timer's own timeout signal, so the timer must not be
        // deleted directly.
        timer->deleteLater();
        answer(addresses, ok);
    };
    connect(timer, &QTimer::timeout, this, [end] { end({}, false); });
    timer->start(limitMs);
    const QHostAddress literal(name);
    if (!literal.isNull()) {
        // Goes through the event loop, so that answer does not run before lookUpWithin has
        // returned, just as with a real lookup.
        QTimer::singleShot(0, this, [end, text = literal.toString()] { end({text}, true); });
        return;
    }
    pending->lookupId = QHostInfo::lookupHost(name, this, [end, pending](const QHostInfo &info) {
        pending->lookupId = -1;
        QStringList addresses;
        for (const QHostAddress &found : info.addresses())
            addresses.append(found.toString());
        end(addresses, info.error() == QHostInfo::NoError);
    });
}

QString ConnectionReportController::lastAutoReportAt() const
{
    return m_settings ? m_settings->lastAutoReportAt() : QString();
}

int ConnectionReportController::reportIndex() const
{
    if (!m_servers)
        return -1;
    // A collected report pins its server; at -1 the index follows the server model's processed
    // server instead.
    return m_reportIndex >= 0 ? m_reportIndex : m_servers->getProcessedServerIndex();
}

int ConnectionReportController::reportRow() const
{
    return reportIndex();
}

QString ConnectionReportController::reportHost() const
{
    return m_servers ? m_servers->getServerCredentials(reportRow()).hostName : QString();
}

QString ConnectionReportController::reportServiceProtocol() const
{
    return m_servers ? m_servers->data(reportRow(), ServersModel::ServiceProtocolRole).toString() : QString();
}

void ConnectionReportController::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

void ConnectionReportController::setScanning(bool scanning)
{
    if (m_scanning == scanning)
        return;
    m_scanning = scanning;
    emit scanningChanged();
}

void ConnectionReportController::setHealthCheckController(HealthCheckControllerBase *controller)
{
    healthChecks = controller;
}

void ConnectionReportController::setSendState(const QString &state, const QString &message)
{
    // Signals even when nothing changed, unlike setFeedbackState, which stays silent on a repeated
    // state and message.
    m_sendState = state;
    m_sendMessage = message;
    emit sendStateChanged();
}

void ConnectionReportController::setFeedbackState(const QString &state, const QString &message)
{
    if (m_feedbackState == state && m_feedbackMessage == message)
        return;
    m_feedbackState = state;
    m_feedbackMessage = message;
    emit feedbackStateChanged();
}

void ConnectionReportController::sampleMemory()
{
    if (!m_settings)
        return;
    const std::optional<processes::ProcessMemoryCounters> first = processes::currentProcessMemory();
    // Below one MiB the shift by 20 would give 0, so such a reading is dropped and the stored
    // sample stays. 157286400 bytes give rss=150.
    if (!first || first->workingSetSize < oneMiB)
        return;
    const quint64 rss = first->workingSetSize >> 20;
    const std::optional<processes::ProcessMemoryCounters> second = processes::currentProcessMemory();
    // A failed second reading is stored as peak=-1 and does not discard the rss value.
    const qint64 peak = second ? qint64(second->peakWorkingSetSize >> 20) : -1;
    m_settings->setMemorySample(QStringLiteral("rss=%1 peak=%2 at=%3").arg(rss).arg(peak).arg(isoNow()));
}

QString ConnectionReportController::reportTextOf(const QJsonObject &document)
{
    // QJsonDocument writes object members in key order already, four spaces a level.
    return QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Indented));
}

void ConnectionReportController::collect(int serverIndex)
{
    if (serverIndex < 0)
        serverIndex = m_servers ? m_servers->getProcessedServerIndex() : -1;
    m_reportIndex = serverIndex;
    if (connected)
        collectTunnelReport();
    else
        collectConnectionReport();
}

void ConnectionReportController::collectTunnelReport()
{
    // Telemetry may be off here; collectConnectionReport, in contrast, refuses to run without it.
    if (m_busy || !m_settings)
        return;
    setBusy(true);
    setSendState(QStringLiteral("idle"), QString());

    const quint64 token = ++m_tunnelToken;
    auto stopwatch = std::make_shared<QElapsedTimer>();
    stopwatch->start();
    // A failed or timed-out lookup still finishes the report, with dnsOk false and 0 ms in place
    // of the time waited.
    lookUpWithin(m_apiHost, m_limits.tunnelLookupMs, [this, token, stopwatch](const QStringList &, bool ok) {
        finishTunnelReport(token, ok, ok ? int(stopwatch->elapsed()) : 0);
    });
}

void ConnectionReportController::finishTunnelReport(quint64 token, bool dnsOk, int dnsMs)
{
    if (token != m_tunnelToken)
        return;
    m_reportId = newId();
    m_report = buildTunnelReport(dnsOk, dnsMs);
    m_scan = QJsonObject();
    m_reportText = reportTextOf(m_report);
    setBusy(false);
    emit reportChanged();
}

void ConnectionReportController::collectConnectionReport()
{
    if (m_busy || !m_settings || !m_settings->isTelemetryEnabled())
        return;
    setSendState(QStringLiteral("idle"), QString());
    // Raised before the members are cleared, so a lookup left over from an earlier collection can
    // no longer fill the new lists.
    ++m_reportToken;
    m_report = QJsonObject();
    m_reportText.clear();
    address.clear();
    m_resolvedAddresses.clear();
    targets.clear();
    icmpOk = false;
    handshakeRows = QJsonArray();
    targetCursor = 0;
    waitingForHealth = false;

    host = reportHost();
    // Without a host there is nothing to probe: the report is finished within this call, carries
    // an error member and never raises the busy flag.
    if (host.isEmpty()) {
        finishReport();
        return;
    }
    for (int port : reportPorts()) {
        ReportTarget target;
        target.port = port;
        targets.append(target);
    }
    if (m_servers) {
        const int row = reportRow();
        const bool udp = isUdpProtocol(reportServiceProtocol());
        const int fallbackPort = m_servers->serverPort(row);
        QStringList nodeIps;
        for (const QJsonValue &value : storedEntry(row).value(QLatin1String("node_ips")).toArray()) {
            const QString ip = value.toString();
            if (!ip.isEmpty() && !nodeIps.contains(ip))
                nodeIps.append(ip);
        }
        // Node addresses replace the list built from reportPorts: two distinct addresses give two
        // targets with one port each. Without them every port stays a target, aimed at the host
        // itself.
        if (!nodeIps.isEmpty()) {
            targets.clear();
            for (const QString &ip : std::as_const(nodeIps)) {
                ReportTarget target;
                target.port = portForAddress(ip, fallbackPort);
                target.address = ip;
                target.udp = udp;
                targets.append(target);
            }
        } else {
            for (ReportTarget &target : targets) {
                target.udp = udp;
                target.address = host;
            }
        }
    }
    setBusy(true);

    // All targets got the same udp flag from the server's protocol, so the first one speaks for
    // the list. UDP servers are judged by their health checks when a controller is set; the others
    // go through name lookup and then ICMP.
    if (!targets.isEmpty() && targets.first().udp && healthChecks) {
        waitForReportHealthCheck();
        return;
    }

    const quint64 token = m_reportToken;
    lookUpWithin(host, m_limits.reportLookupMs, [this, token](const QStringList &addresses, bool) {
        if (token != m_reportToken)
            return;
        onTargetLookedUp(addresses);
        probeIcmp();
    });
}

void ConnectionReportController::onTargetLookedUp(const QStringList &addresses)
{
    m_resolvedAddresses.append(addresses);
    // The first address found becomes the report's address; a failed lookup leaves it empty, as
    // cleared at the start of the collection.
    if (!addresses.isEmpty())
        address = addresses.first();
}

void ConnectionReportController::finishHealthWait()
{
    // Lets only the first end of the wait through; a later call would append the rows again and
    // finish the report twice.
    if (!waitingForHealth)
        return;
    waitingForHealth = false;
    if (healthTimeout)
        healthTimeout->stop();
    disconnect(healthConnection);

    const QStringList disabled = m_settings ? m_settings->poolDisabledIps() : QStringList();
    const QString inUse = m_settings ? m_settings->lastConnectedEndpoint() : QString();
    int inUseAt = -1;
    for (const ReportTarget &target : std::as_const(targets)) {
        if (target.address.isEmpty())
            continue;
        const QVariantMap health =
            m_servers ? m_servers->endpointHealth(target.address, target.port) : QVariantMap();
        const QString state = health.value(QStringLiteral("state")).toString();
        // The default of -2 keeps a missing round trip apart from a real 0 ms. State ok with rtt
        // 42 gives ms 42, while ok without an rtt is written as unknown.
        const int rtt = health.value(QStringLiteral("rtt"), -2).toInt();
        QJsonObject row{{QStringLiteral("address"), target.address},
                        {QStringLiteral("port"), target.port},
                        {QStringLiteral("transport"), QStringLiteral("udp")},
                        {QStringLiteral("disabled_by_user"), disabled.contains(target.address)},
                        {QStringLiteral("in_use"), !inUse.isEmpty() && inUse == target.address}};
        if (state == QLatin1String("ok") && rtt >= 0) {
            row.insert(QStringLiteral("state"), QStringLiteral("ok"));
            row.insert(QStringLiteral("ms"), rtt);
        } else {
            row.insert(QStringLiteral("state"), state == QLatin1String("unreachable") ? QStringLiteral("unreachable")
                                                                                      : QStringLiteral("unknown"));
        }
        if (inUseAt < 0 && row.value(QStringLiteral("in_use")).toBool())
            inUseAt = handshakeRows.size();
        handshakeRows.append(row);
    }
    // Rows are made only for targets with an address, so the row index is looked up in
    // the targets by that address.
    if (inUseAt > 0) {
        const QString inUseAddress = handshakeRows.at(inUseAt).toObject().value(QStringLiteral("address")).toString();
        int i = 0;
        while (i < targets.size() && targets.at(i).address != inUseAddress)
            ++i;
        // Puts the endpoint in use first, because the report's address is taken from the first
        // target below. With targets A, B, C and C in use, inUseAt and i are both 2 and the
        // targets become C, A, B; handshakeRows keeps the order A, B, C.
        if (i > 0 && i < targets.size())
            targets.move(i, 0);
    }
    if (!targets.isEmpty())
        address = targets.first().address;
    finishReport();
}

void ConnectionReportController::finishReport()
{
    m_reportId = newId();
    m_report = buildReport();
    if (host.isEmpty())
        m_report.insert(QStringLiteral("error"), QStringLiteral("no current server"));
    m_scan = QJsonObject();
    m_reportText = reportTextOf(m_report);
    // Dropped before reportChanged, so a listener can start the next collection from that signal.
    setBusy(false);
    emit reportChanged();
    // The flag is cleared before sending, so one automatic request sends one report and a later
    // manual report is not sent on its own.
    if (std::exchange(m_autoReportPending, false))
        send();
}

void ConnectionReportController::collectAll()
{
    if (connected || m_busy || !m_servers || !m_settings || !m_settings->isTelemetryEnabled())
        return;
    ++m_scanToken;
    m_report = QJsonObject();
    m_reportText.clear();
    m_scan = QJsonObject();
    scanTargets.clear();
    scanRows.clear();
    nextLookup = 0;
    pendingLookups = 0;
    nextRow = 0;
    probesInFlight = 0;
    scanStartedAt = QDateTime::currentDateTimeUtc();
    m_scanClock.start();
    m_scanId = newId();
    m_reportId = newId();
    scanHealthWaitStarted = false;
    m_progressDone = 0;
    m_progressTotal = 0;
    emit progressChanged();
    setSendState(QStringLiteral("idle"), QString());
    // Has to be set before the targets are examined: finishScan returns at once unless a scan is
    // marked as running, and an empty server list goes straight there.
    setScanning(true);
    setBusy(true);

    for (int i = 0; i < m_servers->getServersCount(); ++i) {
        ScanTarget target;
        target.host = m_servers->getServerCredentials(i).hostName;
        if (target.host.isEmpty())
            continue;
        target.protocol = m_servers->data(i, ServersModel::ServiceProtocolRole).toString();
        target.udp = isUdpProtocolName(target.protocol);
        const int port = m_servers->serverPort(i);
        // A server that is not UDP is also tried on 443: port 8443 gives 8443 and 443, and port 22
        // gives 443 alone. A UDP server on 51820 gives just 51820, and on 22 it gets no port here.
        if (port > 0 && port != 22)
            target.ports.append(port);
        if (!target.udp && !target.ports.contains(443))
            target.ports.append(443);
        for (const QString &ip : m_servers->data(i, ServersModel::NodeIpsRole).toStringList())
            if (!ip.isEmpty() && !target.addresses.contains(ip))
                target.addresses.append(ip);
        // Servers without a host name are skipped, so a target's place in scanTargets can differ
        // from its row in the model.
        target.row = i;
        scanTargets.append(target);
    }
    if (scanTargets.isEmpty())
        finishScan();
    else
        resolveScanTargets();
}

void ConnectionReportController::finishScan()
{
    // Several paths can end a scan, cancel among them; after the first one the flag is down and
    // further calls do nothing.
    if (!m_scanning)
        return;
    disconnect(scanHealthConnection);
    if (scanHealthTimer)
        scanHealthTimer->stop();
    m_scan = buildScan();
    if (m_reportId.isEmpty())
        m_reportId = newId();
    // The report object is emptied while the text now shows the scan, so hasReport is false and
    // reportText is not.
    m_report = QJsonObject();
    m_reportText = reportTextOf(m_scan);
    m_scanning = false;
    emit scanningChanged();
    setBusy(false);
    emit reportChanged();
    // The setting is read again here, since it may have been switched off while the scan ran.
    if (m_settings && m_settings->isTelemetryEnabled())
        send();
}

void ConnectionReportController::cancel()
{
    if (!m_busy)
        return;
    if (m_scanning) {
        // With nextRow at the end no row is left waiting to start. The scan then ends the normal
        // way, so what it has so far is shown, and sent if telemetry is on.
        nextRow = scanRows.size();
        finishScan();
        return;
    }
    setBusy(false);
}

void ConnectionReportController::resetReport()
{
    if (m_report.isEmpty() && m_reportText.isEmpty())
        return;
    // A probe chain still running must not write into the targets cleared here.
    ++m_reportToken;
    m_report = QJsonObject();
    m_reportText.clear();
    targets.clear();
    handshakeRows = QJsonArray();
    address.clear();
    // From here reportIndex follows the processed server again.
    m_reportIndex = -1;
    setSendState(QStringLiteral("idle"), QString());
    emit reportChanged();
}

void ConnectionReportController::copyReport()
{
    auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance());
    // The clipboard needs a QGuiApplication; under a plain QCoreApplication the call does nothing
    // and leaves the send state alone.
    if (!application)
        return;
    if (m_reportText.isEmpty()) {
        setSendState(QStringLiteral("error"), QStringLiteral("nothing to copy"));
        return;
    }
    QGuiApplication::clipboard()->setText(m_reportText, QClipboard::Clipboard);
}
