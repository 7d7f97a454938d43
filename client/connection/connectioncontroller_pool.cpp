// The IP pool of a row laid out for a dial: switched-off addresses dropped, the ones the
// health probe found unreachable held back, the rest in the order poolorder.h gives.

#include "connectioncontroller.h"

#include "apiconfigscontrollerbase.h"
#include "poolorder.h"
#include "serversmodel.h"
#include "settings.h"

#include <QRandomGenerator64>
#include <QSet>

using qelv::ErrorCode;

// Builds the ordered list of addresses to dial for one row. buildRowPool collects entries from the
// row's configuration, removes the switched-off ones, sets unreachable ones aside in
// m_fallbackEntries and has orderPoolEntries arrange the rest by their measurements. An empty list
// means the row offers nothing to dial, while nullopt means the attempt has already been failed
// here. poolEntryPort replaces a port below 1 with the row's port, so health lookups ask about a
// real endpoint.
int ConnectionController::poolEntryPort(const PoolEntry &entry) const
{
    if (entry.port >= 1 || !m_serversModel)
        return entry.port;
    return m_serversModel->serverPort(entry.row);
}

std::optional<QList<PoolEntry>> ConnectionController::buildRowPool(int row)
{
    // Cleared before any return, so addresses held back for an earlier row cannot be left over for
    // this one.
    m_fallbackEntries.clear();
    m_fallbackIndex = -1;
    if (!m_serversModel)
        return QList<PoolEntry>();

    const QJsonObject serverConfig = m_serversModel->getServerConfig(row);
    QList<PoolEntry> entries;
    const QString poolName =
        serverConfig.value(QLatin1String("displayInfo")).toObject().value(QLatin1String("pool")).toString();
    // A row with a named pool but no usable configuration adds no entry; the empty list then
    // passes the steps below untouched and is returned.
    if (!poolName.isEmpty() && !m_serversModel->serverHasUsableConfig(row)) {
        qDebug().noquote() << "[IPPOOL] skipping row" << row << "(no usable config yet)";
    } else if (isXhttpTlsRow(row)) {
        // Always dialled by its host name.
        entries.append(PoolEntry{row, QString(), 0, 100});
    } else {
        const int rowPort = m_serversModel->serverPort(row);
        // The first mention of an address wins. A repeated one would take two places in the pool.
        QSet<QString> seen;
        for (const QString &address : ServersModel::nodeIpsOf(serverConfig)) {
            if (address.isEmpty() || seen.contains(address))
                continue;
            seen.insert(address);
            entries.append(PoolEntry{row, address, ServersModel::portForNodeIp(serverConfig, address, rowPort),
                                     ServersModel::weightForNodeIp(serverConfig, address)});
        }
        // A row without listed addresses still gets one entry; its empty address stands for the
        // row's own host name.
        if (entries.isEmpty())
            entries.append(PoolEntry{row, QString(), 0, 100});
    }

    const QStringList disabled = m_settings ? m_settings->poolDisabledIps() : QStringList();
    if (!disabled.isEmpty() && !entries.isEmpty()) {
        const qsizetype before = entries.size();
        entries.removeIf([&](const PoolEntry &entry) {
            // An entry without an address is checked by the row's host name, so the switch works
            // for such rows too. If that name is empty as well, the entry is kept.
            const QString checked =
                entry.address.isEmpty() ? m_serversModel->getServerCredentials(entry.row).hostName : entry.address;
            return !checked.isEmpty() && disabled.contains(checked);
        });
        if (entries.isEmpty()) {
            qWarning().noquote() << "[IPPOOL] all addresses are switched off for row" << row;
            clearPool();
            failAttempt(QT_TR_NOOP("All addresses are turned off"), ErrorCode::ServerConnectionTimeoutError);
            return std::nullopt;
        }
        if (entries.size() < before)
            qDebug().noquote() << "[IPPOOL] user disabled" << before - entries.size() << "address(es), using"
                               << entries.size();
    }

    if (entries.size() > 1) {
        // Only an "unreachable" result holds an address back; one without a result is tried.
        QList<PoolEntry> usable;
        QList<PoolEntry> unusable;
        for (const PoolEntry &entry : std::as_const(entries)) {
            if (entry.address.isEmpty() || m_serversModel->isEndpointUsable(entry.address, poolEntryPort(entry)))
                usable.append(entry);
            else
                unusable.append(entry);
        }
        // The split is made only when both groups have entries. Of 5 addresses with 2 unreachable,
        // 3 are kept and 2 held back; if all 5 are unreachable, all 5 stay in the list so that
        // there is still something to try.
        if (!usable.isEmpty() && !unusable.isEmpty()) {
            qDebug().noquote() << "[IPPOOL] probe says" << unusable.size()
                               << "address(es) unreachable, moved to fallback";
            entries = usable;
            m_fallbackEntries = unusable;
        }
    }

    // One entry or none needs no ordering, so the load and health lookups are skipped.
    if (entries.size() <= 1)
        return entries;

    QList<ScoredPoolEntry> measured;
    for (const PoolEntry &entry : std::as_const(entries)) {
        ScoredPoolEntry scored = ScoredPoolEntry::from(entry);
        if (!entry.address.isEmpty()) {
            if (m_apiConfigsController) {
                scored.load = m_apiConfigsController->nodeLoad(entry.address);
                scored.peers = m_apiConfigsController->nodePeerCount(entry.address);
            }
            // An endpoint with no stored round-trip time gets 0 here, which means unmeasured
            // rather than fast.
            scored.rtt = m_serversModel->endpointHealth(entry.address, poolEntryPort(entry))
                             .value(QStringLiteral("rtt"))
                             .toInt();
        }
        measured.append(scored);
    }
    // The draw is passed in as a function, so a test can fix the random numbers and get a
    // repeatable order.
    return orderPoolEntries(measured, [this] {
        return m_poolDraw ? m_poolDraw() : QRandomGenerator64::global()->generate();
    });
}

void ConnectionController::setPoolDrawForTesting(std::function<quint64()> draw)
{
    // An empty function brings the global generator back.
    m_poolDraw = std::move(draw);
}
