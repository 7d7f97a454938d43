/*
 * Keeps the measurements of host and port pairs and answers from them whether an address responds.
 * Results come in through setEndpointHealthResult or the saved cache, are held in m_endpointHealth
 * and are read back as records whose age is worked out against the current time. An accepted
 * result and a cache load each raise a revision number and signal it, so that readers know to ask
 * again. Measurements reach the settings only when saveEndpointHealthCache is called.
 */
#include "serversmodel.h"

#include "logger.h"
#include "secureqsettings.h"
#include "settings.h"

#include <optional>

namespace {

Logger logger("ServersModel");

// A health run younger than this is not repeated.
constexpr qint64 probeFreshForMs = 60000;

// An age of 0 counts as measured; a negative age marks a record without a measurement.
bool hasMeasurement(const QVariantMap &record)
{
    return record.value(QStringLiteral("ageSec")).toInt() >= 0;
}

// A node is measured on its own port first, then on its row's port.
std::optional<QVariantMap> measuredAtNodeOrRowPort(const EndpointHealthTable &table, const QString &ip,
                                                   int nodePort, int rowPort, qint64 now)
{
    // With node port 8443 and row port 443, a measurement on 8443 wins even if the one on 443 is
    // newer. When neither port was measured the caller gets nothing and picks its own fallback.
    for (const int port : {nodePort, rowPort}) {
        QVariantMap record = table.record(ip, port, now);
        if (hasMeasurement(record))
            return record;
    }
    return std::nullopt;
}

} // namespace

void ServersModel::bumpEndpointHealthRevision()
{
    ++m_endpointHealthRevision;
    emit endpointHealthRevisionChanged();
}

int ServersModel::endpointHealthRevision() const
{
    return m_endpointHealthRevision;
}

void ServersModel::setEndpointHealthResult(const QString &host, int port, int latencyMs)
{
    // A result given without a count stands for a single attempt.
    setEndpointHealthResult(host, port, latencyMs, 1);
}

void ServersModel::setEndpointHealthResult(const QString &host, int port, int latencyMs, int attempts)
{
    // The revision moves only when the table reports that it took the result, so readers are not
    // woken for nothing.
    if (m_endpointHealth.store(host, port, latencyMs, attempts, nowMs()))
        bumpEndpointHealthRevision();
}

QVariantMap ServersModel::endpointHealth(const QString &host, int port) const
{
    return m_endpointHealth.record(host, port, nowMs());
}

QVariantMap ServersModel::endpointHealthFor(int serverIndex, const QString &ip) const
{
    // Read once, so that all lookups of this call judge age against the same moment.
    const qint64 now = nowMs();
    const int basePort = serverPort(serverIndex);
    const int nodePort = portForNodeIp(rowAt(serverIndex), ip, basePort);
    if (const auto measured = measuredAtNodeOrRowPort(m_endpointHealth, ip, nodePort, basePort, now))
        return *measured;

    // The node may have been measured on a port the row no longer names (a pool whose
    // port moved); its latest measurement still says whether the address answers.
    const std::optional<EndpointHealthTable::Entry> latest = m_endpointHealth.latestOfHost(ip);
    return latest ? EndpointHealthTable::record(latest, now) : m_endpointHealth.record(ip, nodePort, now);
}

QVariantMap ServersModel::processedEndpointHealth(const QString &ip) const
{
    const qint64 now = nowMs();
    const int basePort = serverPort(m_processedIndex);
    // Without a processed row there are no nodes to search, and the base port is used as it is.
    const int nodePort = m_processedIndex >= 0 ? portForNodeIp(rowAt(m_processedIndex), ip, basePort) : basePort;
    if (const auto measured = measuredAtNodeOrRowPort(m_endpointHealth, ip, nodePort, basePort, now))
        return *measured;
    // Unlike endpointHealthFor, a measurement on some other port of the address is not considered
    // here; the answer is the node port's record.
    return m_endpointHealth.record(ip, nodePort, now);
}

bool ServersModel::isEndpointUnreachable(const QString &host, int port) const
{
    return endpointHealth(host, port).value(QStringLiteral("state")).toString() == QLatin1String("unreachable");
}

bool ServersModel::isEndpointUsable(const QString &host, int port) const
{
    // Every state other than "unreachable" counts as usable, so an endpoint nobody has measured is
    // not ruled out.
    return !isEndpointUnreachable(host, port);
}

int ServersModel::livePortForIp(const QString &ip, int currentPort) const
{
    return m_endpointHealth.livePort(ip, currentPort);
}

void ServersModel::clearEndpointHealth(const QString &host, int port)
{
    if (m_endpointHealth.remove(host, port))
        logger.debug() << "[HEALTH] endpoint verdict cleared by user:" << host << port;
}

void ServersModel::clearEndpointHealthResults()
{
    m_endpointHealth.clear();
}

void ServersModel::loadEndpointHealthCache()
{
    if (!m_settings)
        return;
    // The cache is merged into the table, not put in its place, so results that came in before
    // loading are not simply thrown away.
    m_endpointHealth.merge(m_settings->endpointHealthCache().toUtf8(), nowMs());
    bumpEndpointHealthRevision();
    logger.debug() << "[HEALTH] restored" << m_endpointHealth.size() << "cached results";
}

void ServersModel::saveEndpointHealthCache()
{
    if (!m_settings)
        return;
    m_settings->setEndpointHealthCache(QString::fromUtf8(m_endpointHealth.toJson()));
    // Writes the store out at once instead of waiting for its next automatic sync.
    m_settings->store()->sync();
}

void ServersModel::markProbeRun()
{
    if (!m_settings)
        return;
    m_settings->setLastProbeRunMs(nowMs());
    m_settings->store()->sync();
}

bool ServersModel::probeIsFresh() const
{
    // With no settings there is no record of an earlier run, so none can count as fresh.
    if (!m_settings)
        return false;
    const qint64 lastRun = m_settings->lastProbeRunMs();
    // A stored time of 0 means no run is known. A run 59999 ms ago is still fresh, one 60000 ms
    // ago is not.
    return lastRun > 0 && nowMs() - lastRun < probeFreshForMs;
}
