/*
 * Runs two measuring chains, a report on one connection and a scan over many servers, both driven
 * by probe signals rather than by blocking calls. The report pings once, then takes its targets
 * one at a time through a TCP or a UDP step, with targetCursor marking the place. The scan
 * resolves names, turns addresses and ports into rows, probes the rows over TCP several at a time,
 * then waits for the health check and is written out as JSON. Callbacks carry the token current at
 * their start, and an answer whose token no longer matches is dropped, so a late probe cannot
 * write into a newer run.
 */
#include "connectionreportcontroller.h"

#include "endpointprobes.h"
#include "healthcheckcontrollerbase.h"
#include "serversmodel.h"
#include "settings.h"

#include <QCryptographicHash>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonDocument>
#include <QSysInfo>
#include <QTimer>

// Without an address there is nothing to ping: the chain moves straight to the targets and icmpOk
// keeps the value it had.
void ConnectionReportController::probeIcmp()
{
    if (address.isEmpty()) {
        probeNextTarget();
        return;
    }
    const quint64 token = m_reportToken;
    auto *probe = new IcmpPingProbe(this);
    connect(probe, &IcmpPingProbe::finished, this, [this, token, probe](bool answered) {
        // Comes before the token check, so a probe from an abandoned report is still freed.
        probe->deleteLater();
        if (token != m_reportToken)
            return;
        icmpOk = answered;
        probeNextTarget();
    });
    probe->start(address, m_limits.pingMs);
}

// Falls back from the target's own address to the report's address, and from there to the host
// name, so the probes started with this result may have to resolve a name themselves.
QString ConnectionReportController::probeAddressOf(const ReportTarget &target) const
{
    if (!target.address.isEmpty())
        return target.address;
    return address.isEmpty() ? host : address;
}

// Each target passes through here and then through probeTargetUdp, but is measured by one of the
// two. A UDP target gets tcpState "skipped" and goes on to the exchange; another one is measured
// over TCP first and gets udpState "skipped" afterwards. The cursor is left alone here, because
// probeTargetUdp still needs it.
void ConnectionReportController::probeNextTarget()
{
    if (targetCursor >= targets.size()) {
        finishReport();
        return;
    }
    ReportTarget &target = targets[targetCursor];
    if (target.udp) {
        target.tcpState = QStringLiteral("skipped");
        probeTargetUdp();
        return;
    }
    const quint64 token = m_reportToken;
    auto *probe = new TcpConnectProbe(this);
    connect(probe, &TcpConnectProbe::finished, this, [this, token, probe](const QString &state, qint64 ms) {
        probe->deleteLater();
        if (token != m_reportToken)
            return;
        // The target is looked up again by the cursor instead of through the reference above,
        // which need not outlive the wait for the probe. The cursor has not moved meanwhile, since
        // the next step starts from this callback.
        targets[targetCursor].tcpState = state;
        targets[targetCursor].tcpMs = ms;
        probeTargetUdp();
    });
    probe->start(probeAddressOf(target), quint16(target.port), m_limits.tcpMs);
}

void ConnectionReportController::probeTargetUdp()
{
    ReportTarget &target = targets[targetCursor];
    if (!target.udp) {
        target.udpState = QStringLiteral("skipped");
        // The cursor moves before probeNextTarget runs; in the other order the same target would
        // be probed again without end.
        ++targetCursor;
        probeNextTarget();
        return;
    }
    const quint64 token = m_reportToken;
    auto *probe = new UdpExchangeProbe(this);
    connect(probe, &UdpExchangeProbe::finished, this, [this, token, probe](const QString &state) {
        probe->deleteLater();
        if (token != m_reportToken)
            return;
        targets[targetCursor].udpState = state;
        ++targetCursor;
        probeNextTarget();
    });
    probe->start(probeAddressOf(target), quint16(target.port), m_limits.udpMs);
}

// Ends through finishHealthWait in one of three ways: the health check reports its end, the timer
// runs out, or no run is under way after startProbe.
void ConnectionReportController::waitForReportHealthCheck()
{
    handshakeRows = QJsonArray();
    waitingForHealth = true;
    if (!healthChecks) {
        finishHealthWait();
        return;
    }
    if (!healthTimeout) {
        healthTimeout = new QTimer(this);
        healthTimeout->setSingleShot(true);
        healthTimeout->setTimerType(Qt::PreciseTimer);
        connect(healthTimeout, &QTimer::timeout, this, &ConnectionReportController::finishHealthWait);
    }
    // Started before startProbe, so time spent inside that call counts towards the limit.
    healthTimeout->start(m_limits.reportHealthMs);
    healthChecks->startProbe(true);
    // The connection of an earlier wait goes before a new one is made; otherwise one
    // probingFinished would call finishHealthWait once for each wait so far.
    disconnect(healthConnection);
    // The run may have ended inside startProbe; the wait then ends below.
    if (!waitingForHealth)
        return;
    healthConnection = connect(healthChecks, &HealthCheckControllerBase::probingFinished, this,
                                 &ConnectionReportController::finishHealthWait);
    // With no run under way there may be no signal to wait for, and the wait would last until the
    // timer.
    if (!healthChecks->probing())
        finishHealthWait();
}

// Literal addresses are taken as they are, and names are looked up side by side. pendingLookups
// counts the names still open, and the answer that brings it to zero builds the rows.
void ConnectionReportController::resolveScanTargets()
{
    const quint64 token = m_scanToken;
    for (; nextLookup < scanTargets.size(); ++nextLookup) {
        ScanTarget &target = scanTargets[nextLookup];
        target.lookedUp = true;
        if (!QHostAddress(target.host).isNull()) {
            if (!target.addresses.contains(target.host))
                target.addresses.append(target.host);
            continue;
        }
        ++pendingLookups;
        // nextLookup is a member that moves on with the loop, so the callback needs its own copy
        // to find its target.
        const int index = nextLookup;
        lookUpWithin(target.host, m_limits.scanLookupMs, [this, token, index](const QStringList &addresses, bool) {
            finishScanLookup(token, index, addresses);
        });
    }
    // When all hosts were literal addresses no callback will come, so the rows are built from
    // here.
    if (pendingLookups == 0)
        buildScanRows();
}

void ConnectionReportController::finishScanLookup(quint64 token, int target, const QStringList &addresses)
{
    // The token tells scans apart; m_scanning also turns away answers that arrive after this same
    // scan has ended.
    if (token != m_scanToken || !m_scanning)
        return;
    // Merges the answer into the addresses already known, without duplicates or empty entries. An
    // empty answer still counts down below, so a name that fails to resolve adds no address but
    // does not hold up the scan.
    QStringList &known = scanTargets[target].addresses;
    for (const QString &candidate : addresses)
        if (!candidate.isEmpty() && !known.contains(candidate))
            known.append(candidate);
    if (--pendingLookups == 0)
        buildScanRows();
}

// Makes one row for each address and port pair: a target with 2 addresses and 3 ports gives 6
// rows, as long as maxScanRows leaves room.
void ConnectionReportController::buildScanRows()
{
    scanRows.clear();
    for (const ScanTarget &target : std::as_const(scanTargets)) {
        // WireGuard-family endpoints are measured by the health check instead.
        if (isUdpProtocol(target.protocol))
            continue;
        for (const QString &nodeAddress : target.addresses)
            for (int port : target.ports) {
                // Leaves the port loop alone. The outer loops go on, but each later port loop
                // stops here at once, so the limit holds for the whole scan.
                if (scanRows.size() >= maxScanRows)
                    break;
                ScanRow row;
                row.host = target.host;
                row.address = nodeAddress;
                row.port = quint16(port);
                row.protocol = target.protocol;
                row.transport = QStringLiteral("tcp");
                scanRows.append(row);
            }
    }
    m_progressDone = 0;
    m_progressTotal = int(scanRows.size());
    emit progressChanged();
    if (scanRows.isEmpty())
        waitForHealthCheck();
    else
        pumpScan();
}

// Refills the set of running probes. It runs once when the rows are ready and again after each
// accepted result, so a finished probe makes room for the next row. When the time budget is spent
// no further row is started and the scan moves on without waiting for probes in flight. Rows not
// reached keep an empty tcpState, which buildScan reports as "skipped".
void ConnectionReportController::pumpScan()
{
    if (m_scanClock.elapsed() <= m_limits.scanBudgetMs) {
        while (probesInFlight < maxScanProbesInFlight && nextRow < scanRows.size()) {
            const int row = nextRow++;
            ++probesInFlight;
            probeScanTarget(row);
        }
        // The rows may all be handed out while some probes still run; the last of them to finish
        // calls back in and gets past this point.
        if (probesInFlight > 0)
            return;
    }
    waitForHealthCheck();
}

void ConnectionReportController::probeScanTarget(int row)
{
    const quint64 token = m_scanToken;
    auto *probe = new TcpConnectProbe(this);
    connect(probe, &TcpConnectProbe::finished, this, [this, token, row, probe](const QString &state, qint64 ms) {
        probe->deleteLater();
        if (token != m_scanToken || !m_scanning)
            return;
        // A result that comes after the budget is spent is still recorded while the scan is
        // running.
        scanRows[row].tcpState = state;
        scanRows[row].rttMs = int(ms);
        --probesInFlight;
        ++m_progressDone;
        emit progressChanged();
        pumpScan();
    });
    probe->start(scanRows.at(row).address, scanRows.at(row).port, m_limits.tcpMs);
}

void ConnectionReportController::waitForHealthCheck()
{
    // Probes that finish after the budget each lead here again through pumpScan; the flag keeps
    // them from restarting the health check and its timer.
    if (scanHealthWaitStarted)
        return;
    scanHealthWaitStarted = true;
    const bool anyUdp =
        std::any_of(scanTargets.begin(), scanTargets.end(), [](const ScanTarget &target) { return target.udp; });
    if (!healthChecks || !anyUdp) {
        finishScan();
        return;
    }
    const quint64 token = m_scanToken;
    if (!scanHealthTimer) {
        scanHealthTimer = new QTimer(this);
        scanHealthTimer->setSingleShot(true);
        scanHealthTimer->setTimerType(Qt::PreciseTimer);
    }
    // The timer is reused between scans, and its old slot holds the old token. Left connected, it
    // would run beside the new one on the next timeout.
    scanHealthTimer->disconnect(this);
    connect(scanHealthTimer, &QTimer::timeout, this, [this, token] { finishScanHealthWait(token); });
    scanHealthTimer->start(m_limits.scanHealthMs);
    healthChecks->startProbe(true);
    disconnect(scanHealthConnection);
    // The scan may have ended during startProbe, and then no new connection must be left behind.
    if (!m_scanning)
        return;
    scanHealthConnection = connect(healthChecks, &HealthCheckControllerBase::probingFinished, this,
                                     [this, token] { finishScanHealthWait(token); });
    if (!healthChecks->probing())
        finishScanHealthWait(token);
}

// The timeout, the signal and the direct call all end here. Stopping the timer and cutting the
// connection first keeps the remaining ones from ending the scan a second time.
void ConnectionReportController::finishScanHealthWait(quint64 token)
{
    scanHealthTimer->stop();
    disconnect(scanHealthConnection);
    if (token == m_scanToken)
        finishScan();
}

// Results come in two groups: "tcp" rows from the scan's own probes, and "handshake" rows for UDP
// targets, filled from the health state that the servers model holds for the address and port.
QJsonObject ConnectionReportController::buildScan() const
{
    const QString productType = QSysInfo::productType();
    QJsonObject scan{{QStringLiteral("app"), QJsonObject{{QStringLiteral("version"), appVersion()},
                                                         {QStringLiteral("platform"), productType},
                                                         {QStringLiteral("os"), QSysInfo::productVersion()}}},
                     {QStringLiteral("mode"), QStringLiteral("full")},
                     {QStringLiteral("started_at"), scanStartedAt.toString(Qt::ISODate)},
                     {QStringLiteral("duration_ms"), scanStartedAt.msecsTo(QDateTime::currentDateTimeUtc())}};
    if (m_settings) {
        scan.insert(QStringLiteral("support_tag"), m_settings->getInstallationUuid(false));
        scan.insert(QStringLiteral("app_build"), m_settings->diagBuild());
    }
    QJsonObject network = networkInfo();
    // A value from networkInfo wins; otherwise the platform decides, with Android and iOS counted
    // as mobile.
    if (!network.contains(QLatin1String("mobile")))
        network.insert(QStringLiteral("mobile"), productType.contains(QLatin1String("android"))
                                                     || productType.contains(QLatin1String("ios")));
    scan.insert(QStringLiteral("network"), network);
    if (const QJsonObject snapshot = settingsSnapshot(); !snapshot.isEmpty())
        scan.insert(QStringLiteral("settings"), snapshot);

    const QStringList disabled = m_settings ? m_settings->poolDisabledIps() : QStringList();
    const QString inUse = m_settings ? m_settings->lastConnectedEndpoint() : QString();
    const auto mark = [&](QJsonObject &row, const QString &rowAddress) {
        row.insert(QStringLiteral("disabled_by_user"), disabled.contains(rowAddress));
        // The test for empty keeps a row without an address from being marked as in use when no
        // endpoint is stored.
        row.insert(QStringLiteral("in_use"), !inUse.isEmpty() && inUse == rowAddress);
    };
    QJsonArray results;
    for (const ScanRow &scanRow : scanRows) {
        QJsonObject row{{QStringLiteral("host"), scanRow.host},
                        {QStringLiteral("address"), scanRow.address},
                        {QStringLiteral("port"), scanRow.port},
                        {QStringLiteral("protocol"), scanRow.protocol},
                        {QStringLiteral("transport"), QStringLiteral("tcp")},
                        {QStringLiteral("tcp"), scanRow.tcpState.isEmpty() ? QStringLiteral("skipped")
                                                                           : scanRow.tcpState}};
        // Open and refused connections bring a time, while timeouts and errors bring -1 and leave
        // the key out.
        if (scanRow.rttMs >= 0)
            row.insert(QStringLiteral("rtt_ms"), scanRow.rttMs);
        mark(row, scanRow.address);
        results.append(row);
    }
    for (const ScanTarget &target : scanTargets) {
        if (!target.udp || target.addresses.isEmpty())
            continue;
        const int firstPort = target.ports.value(0, 0);
        const QJsonObject entry = m_servers ? m_servers->getServerConfig(target.row) : QJsonObject();
        QString configHash;
        // The first 16 hex digits are 8 of the hash's 32 bytes. Rows with the same server
        // configuration share the value, so they can be matched without putting the configuration
        // itself in the report.
        if (target.row >= 0 && !entry.isEmpty())
            configHash = QString::fromLatin1(
                QCryptographicHash::hash(QJsonDocument(entry).toJson(QJsonDocument::Compact),
                                         QCryptographicHash::Sha256)
                    .toHex()
                    .left(16));
        for (const QString &nodeAddress : target.addresses) {
            const int port = ServersModel::portForNodeIp(entry, nodeAddress, firstPort);
            const QVariantMap health = m_servers ? m_servers->endpointHealth(nodeAddress, port) : QVariantMap();
            QJsonObject row{{QStringLiteral("host"), target.host},
                            {QStringLiteral("address"), nodeAddress},
                            {QStringLiteral("port"), port},
                            {QStringLiteral("protocol"), target.protocol},
                            {QStringLiteral("transport"), QStringLiteral("handshake")},
                            {QStringLiteral("udp"), health.value(QStringLiteral("state"), QStringLiteral("unknown"))
                                                        .toString()}};
            // The default of -2 makes a missing reading negative, so it is left out instead of
            // being shown as a round trip of 0 ms.
            if (const int rtt = health.value(QStringLiteral("rtt"), -2).toInt(); rtt >= 0)
                row.insert(QStringLiteral("rtt_ms"), rtt);
            if (!configHash.isEmpty())
                row.insert(QStringLiteral("config_hash"), configHash);
            mark(row, nodeAddress);
            results.append(row);
        }
    }
    scan.insert(QStringLiteral("results"), results);
    return scan;
}
