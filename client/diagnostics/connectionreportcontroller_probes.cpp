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

void ConnectionReportController::probeIcmp()
{
    if (m_address.isEmpty()) {
        probeNextTarget();
        return;
    }
    const quint64 token = m_reportToken;
    auto *probe = new IcmpPingProbe(this);
    connect(probe, &IcmpPingProbe::finished, this, [this, token, probe](bool answered) {
        probe->deleteLater();
        if (token != m_reportToken)
            return;
        m_icmpOk = answered;
        probeNextTarget();
    });
    probe->start(m_address, m_limits.pingMs);
}

QString ConnectionReportController::probeAddressOf(const ReportTarget &target) const
{
    if (!target.address.isEmpty())
        return target.address;
    return m_address.isEmpty() ? m_host : m_address;
}

void ConnectionReportController::probeNextTarget()
{
    if (m_targetCursor >= m_targets.size()) {
        finishReport();
        return;
    }
    ReportTarget &target = m_targets[m_targetCursor];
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
        m_targets[m_targetCursor].tcpState = state;
        m_targets[m_targetCursor].tcpMs = ms;
        probeTargetUdp();
    });
    probe->start(probeAddressOf(target), quint16(target.port), m_limits.tcpMs);
}

void ConnectionReportController::probeTargetUdp()
{
    ReportTarget &target = m_targets[m_targetCursor];
    if (!target.udp) {
        target.udpState = QStringLiteral("skipped");
        ++m_targetCursor;
        probeNextTarget();
        return;
    }
    const quint64 token = m_reportToken;
    auto *probe = new UdpExchangeProbe(this);
    connect(probe, &UdpExchangeProbe::finished, this, [this, token, probe](const QString &state) {
        probe->deleteLater();
        if (token != m_reportToken)
            return;
        m_targets[m_targetCursor].udpState = state;
        ++m_targetCursor;
        probeNextTarget();
    });
    probe->start(probeAddressOf(target), quint16(target.port), m_limits.udpMs);
}

void ConnectionReportController::waitForReportHealthCheck()
{
    m_handshakeRows = QJsonArray();
    m_waitingForHealth = true;
    if (!m_healthChecks) {
        finishHealthWait();
        return;
    }
    if (!m_healthTimeout) {
        m_healthTimeout = new QTimer(this);
        m_healthTimeout->setSingleShot(true);
        m_healthTimeout->setTimerType(Qt::PreciseTimer);
        connect(m_healthTimeout, &QTimer::timeout, this, &ConnectionReportController::finishHealthWait);
    }
    m_healthTimeout->start(m_limits.reportHealthMs);
    m_healthChecks->startProbe(true);
    disconnect(m_healthConnection);
    // The run may have ended inside startProbe; the wait then ends below.
    if (!m_waitingForHealth)
        return;
    m_healthConnection = connect(m_healthChecks, &HealthCheckControllerBase::probingFinished, this,
                                 &ConnectionReportController::finishHealthWait);
    if (!m_healthChecks->probing())
        finishHealthWait();
}

void ConnectionReportController::resolveScanTargets()
{
    const quint64 token = m_scanToken;
    for (; m_nextLookup < m_scanTargets.size(); ++m_nextLookup) {
        ScanTarget &target = m_scanTargets[m_nextLookup];
        target.lookedUp = true;
        if (!QHostAddress(target.host).isNull()) {
            if (!target.addresses.contains(target.host))
                target.addresses.append(target.host);
            continue;
        }
        ++m_pendingLookups;
        const int index = m_nextLookup;
        lookUpWithin(target.host, m_limits.scanLookupMs, [this, token, index](const QStringList &addresses, bool) {
            finishScanLookup(token, index, addresses);
        });
    }
    if (m_pendingLookups == 0)
        buildScanRows();
}

void ConnectionReportController::finishScanLookup(quint64 token, int target, const QStringList &addresses)
{
    if (token != m_scanToken || !m_scanning)
        return;
    QStringList &known = m_scanTargets[target].addresses;
    for (const QString &address : addresses)
        if (!address.isEmpty() && !known.contains(address))
            known.append(address);
    if (--m_pendingLookups == 0)
        buildScanRows();
}

void ConnectionReportController::buildScanRows()
{
    m_scanRows.clear();
    for (const ScanTarget &target : std::as_const(m_scanTargets)) {
        // WireGuard-family endpoints are measured by the health check instead.
        if (isUdpProtocol(target.protocol))
            continue;
        for (const QString &address : target.addresses)
            for (int port : target.ports) {
                if (m_scanRows.size() >= maxScanRows)
                    break;
                ScanRow row;
                row.host = target.host;
                row.address = address;
                row.port = quint16(port);
                row.protocol = target.protocol;
                row.transport = QStringLiteral("tcp");
                m_scanRows.append(row);
            }
    }
    m_progressDone = 0;
    m_progressTotal = int(m_scanRows.size());
    emit progressChanged();
    if (m_scanRows.isEmpty())
        waitForHealthCheck();
    else
        pumpScan();
}

void ConnectionReportController::pumpScan()
{
    if (m_scanClock.elapsed() <= m_limits.scanBudgetMs) {
        while (m_probesInFlight < maxScanProbesInFlight && m_nextRow < m_scanRows.size()) {
            const int row = m_nextRow++;
            ++m_probesInFlight;
            probeScanTarget(row);
        }
        if (m_probesInFlight > 0)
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
        m_scanRows[row].tcpState = state;
        m_scanRows[row].rttMs = int(ms);
        --m_probesInFlight;
        ++m_progressDone;
        emit progressChanged();
        pumpScan();
    });
    probe->start(m_scanRows.at(row).address, m_scanRows.at(row).port, m_limits.tcpMs);
}

void ConnectionReportController::waitForHealthCheck()
{
    if (m_scanHealthWaitStarted)
        return;
    m_scanHealthWaitStarted = true;
    const bool anyUdp =
        std::any_of(m_scanTargets.begin(), m_scanTargets.end(), [](const ScanTarget &target) { return target.udp; });
    if (!m_healthChecks || !anyUdp) {
        finishScan();
        return;
    }
    const quint64 token = m_scanToken;
    if (!m_scanHealthTimer) {
        m_scanHealthTimer = new QTimer(this);
        m_scanHealthTimer->setSingleShot(true);
        m_scanHealthTimer->setTimerType(Qt::PreciseTimer);
    }
    m_scanHealthTimer->disconnect(this);
    connect(m_scanHealthTimer, &QTimer::timeout, this, [this, token] { finishScanHealthWait(token); });
    m_scanHealthTimer->start(m_limits.scanHealthMs);
    m_healthChecks->startProbe(true);
    disconnect(m_scanHealthConnection);
    if (!m_scanning)
        return;
    m_scanHealthConnection = connect(m_healthChecks, &HealthCheckControllerBase::probingFinished, this,
                                     [this, token] { finishScanHealthWait(token); });
    if (!m_healthChecks->probing())
        finishScanHealthWait(token);
}

void ConnectionReportController::finishScanHealthWait(quint64 token)
{
    m_scanHealthTimer->stop();
    disconnect(m_scanHealthConnection);
    if (token == m_scanToken)
        finishScan();
}

QJsonObject ConnectionReportController::buildScan() const
{
    const QString productType = QSysInfo::productType();
    QJsonObject scan{{QStringLiteral("app"), QJsonObject{{QStringLiteral("version"), appVersion()},
                                                         {QStringLiteral("platform"), productType},
                                                         {QStringLiteral("os"), QSysInfo::productVersion()}}},
                     {QStringLiteral("mode"), QStringLiteral("full")},
                     {QStringLiteral("started_at"), m_scanStartedAt.toString(Qt::ISODate)},
                     {QStringLiteral("duration_ms"), m_scanStartedAt.msecsTo(QDateTime::currentDateTimeUtc())}};
    if (m_settings) {
        scan.insert(QStringLiteral("support_tag"), m_settings->getInstallationUuid(false));
        scan.insert(QStringLiteral("app_build"), m_settings->diagBuild());
    }
    QJsonObject network = networkInfo();
    if (!network.contains(QLatin1String("mobile")))
        network.insert(QStringLiteral("mobile"), productType.contains(QLatin1String("android"))
                                                     || productType.contains(QLatin1String("ios")));
    scan.insert(QStringLiteral("network"), network);
    if (const QJsonObject snapshot = settingsSnapshot(); !snapshot.isEmpty())
        scan.insert(QStringLiteral("settings"), snapshot);

    const QStringList disabled = m_settings ? m_settings->poolDisabledIps() : QStringList();
    const QString inUse = m_settings ? m_settings->lastConnectedEndpoint() : QString();
    const auto mark = [&](QJsonObject &row, const QString &address) {
        row.insert(QStringLiteral("disabled_by_user"), disabled.contains(address));
        row.insert(QStringLiteral("in_use"), !inUse.isEmpty() && inUse == address);
    };
    QJsonArray results;
    for (const ScanRow &scanRow : m_scanRows) {
        QJsonObject row{{QStringLiteral("host"), scanRow.host},
                        {QStringLiteral("address"), scanRow.address},
                        {QStringLiteral("port"), scanRow.port},
                        {QStringLiteral("protocol"), scanRow.protocol},
                        {QStringLiteral("transport"), QStringLiteral("tcp")},
                        {QStringLiteral("tcp"), scanRow.tcpState.isEmpty() ? QStringLiteral("skipped")
                                                                           : scanRow.tcpState}};
        if (scanRow.rttMs >= 0)
            row.insert(QStringLiteral("rtt_ms"), scanRow.rttMs);
        mark(row, scanRow.address);
        results.append(row);
    }
    for (const ScanTarget &target : m_scanTargets) {
        if (!target.udp || target.addresses.isEmpty())
            continue;
        const int firstPort = target.ports.value(0, 0);
        const QJsonObject entry = m_servers ? m_servers->getServerConfig(target.row) : QJsonObject();
        QString configHash;
        if (target.row >= 0 && !entry.isEmpty())
            configHash = QString::fromLatin1(
                QCryptographicHash::hash(QJsonDocument(entry).toJson(QJsonDocument::Compact),
                                         QCryptographicHash::Sha256)
                    .toHex()
                    .left(16));
        for (const QString &address : target.addresses) {
            const int port = ServersModel::portForNodeIp(entry, address, firstPort);
            const QVariantMap health = m_servers ? m_servers->endpointHealth(address, port) : QVariantMap();
            QJsonObject row{{QStringLiteral("host"), target.host},
                            {QStringLiteral("address"), address},
                            {QStringLiteral("port"), port},
                            {QStringLiteral("protocol"), target.protocol},
                            {QStringLiteral("transport"), QStringLiteral("handshake")},
                            {QStringLiteral("udp"), health.value(QStringLiteral("state"), QStringLiteral("unknown"))
                                                        .toString()}};
            if (const int rtt = health.value(QStringLiteral("rtt"), -2).toInt(); rtt >= 0)
                row.insert(QStringLiteral("rtt_ms"), rtt);
            if (!configHash.isEmpty())
                row.insert(QStringLiteral("config_hash"), configHash);
            mark(row, address);
            results.append(row);
        }
    }
    scan.insert(QStringLiteral("results"), results);
    return scan;
}
