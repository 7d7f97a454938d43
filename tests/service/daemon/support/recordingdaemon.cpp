/*
 * Stands in for the daemon's platform side by writing down what it is asked to do. Each back-end
 * operation first passes its entry to the shared CallRecorder, which journals it and decides
 * whether it fails; the modelled state changes only after a success. One recorder serves both back
 * ends and the daemon's hooks, so the journal gives the order of calls across all of them. The
 * state() methods turn what is left into text lines that a test can compare.
 */
#include "recordingdaemon.h"

#include <algorithm>

bool CallRecorder::call(const QString &entry)
{
    journal.append(entry);
    // remove() is true when the text was in the set, so a failure is used up by the call it hits.
    // The whole entry is tried first: with "updatePeer" in the set, "updatePeer SPK=" is not
    // found, its first word is, and the call fails; the next updatePeer succeeds.
    return !failing.remove(entry) && !failing.remove(entry.section(QLatin1Char(' '), 0, 0));
}

RecordingWireguardUtils::RecordingWireguardUtils(CallRecorder *recorder, QObject *parent)
    : WireguardUtils(parent), m_recorder(recorder)
{
}

bool RecordingWireguardUtils::addInterface(const InterfaceConfig &config)
{
    if (!m_recorder->call(QStringLiteral("addInterface")))
        return false;
    m_interfaceUp = true;
    lastAdded = config;
    return true;
}

bool RecordingWireguardUtils::deleteInterface()
{
    if (!m_recorder->call(QStringLiteral("deleteInterface")))
        return false;
    // Peers, routes and exclusion routes stay in the model, so state() still shows those the
    // daemon did not take down itself.
    m_interfaceUp = false;
    m_localNetworks.clear();
    return true;
}

bool RecordingWireguardUtils::updatePeer(const InterfaceConfig &config)
{
    if (!m_recorder->call(QStringLiteral("updatePeer ") + config.serverPublicKey))
        return false;
    QStringList ranges;
    for (const IPAddress &range : config.allowedIPAddressRanges)
        ranges.append(range.toString());
    // Inserting under a known key replaces the endpoint and ranges, as for a server that moved to
    // another address.
    m_peers.insert(config.serverPublicKey,
                   QStringLiteral("%1:%2 %3").arg(config.serverIpv4AddrIn).arg(config.serverPort).arg(ranges.join(',')));
    return true;
}

bool RecordingWireguardUtils::deletePeer(const InterfaceConfig &config)
{
    if (!m_recorder->call(QStringLiteral("deletePeer ") + config.serverPublicKey))
        return false;
    m_peers.remove(config.serverPublicKey);
    return true;
}

QList<WireguardUtils::PeerStatus> RecordingWireguardUtils::getPeerStatus()
{
    QList<PeerStatus> statuses;
    for (const QString &key : m_peers.keys()) {
        // A peer without a reported entry yields a default status, hence the key is filled in
        // here. Reports for keys that are not configured peers are left out.
        PeerStatus status = reported.value(key);
        status.publicKey = key;
        statuses.append(status);
    }
    return statuses;
}

bool RecordingWireguardUtils::updateRoutePrefix(const IPAddress &prefix)
{
    if (!m_recorder->call(QStringLiteral("updateRoutePrefix ") + prefix.toString()))
        return false;
    m_routes.insert(prefix.toString());
    return true;
}

bool RecordingWireguardUtils::deleteRoutePrefix(const IPAddress &prefix)
{
    if (!m_recorder->call(QStringLiteral("deleteRoutePrefix ") + prefix.toString()))
        return false;
    m_routes.remove(prefix.toString());
    return true;
}

bool RecordingWireguardUtils::addExclusionRoute(const IPAddress &prefix)
{
    if (!m_recorder->call(QStringLiteral("addExclusionRoute ") + prefix.toString()))
        return false;
    m_exclusions.insert(prefix.toString());
    return true;
}

bool RecordingWireguardUtils::deleteExclusionRoute(const IPAddress &prefix)
{
    if (!m_recorder->call(QStringLiteral("deleteExclusionRoute ") + prefix.toString()))
        return false;
    m_exclusions.remove(prefix.toString());
    return true;
}

bool RecordingWireguardUtils::excludeLocalNetworks(const QList<IPAddress> &ranges)
{
    QStringList texts;
    for (const IPAddress &range : ranges)
        texts.append(range.toString());
    if (!m_recorder->call(QStringLiteral("excludeLocalNetworks ") + texts.join(',')))
        return false;
    m_localNetworks = texts;
    return true;
}

QStringList RecordingWireguardUtils::state() const
{
    QStringList lines;
    if (m_interfaceUp)
        lines.append(QStringLiteral("interface"));
    for (auto it = m_peers.cbegin(); it != m_peers.cend(); ++it)
        lines.append(QStringLiteral("peer %1 %2").arg(it.key(), it.value()));
    for (const QString &route : m_routes)
        lines.append(QStringLiteral("route ") + route);
    for (const QString &exclusion : m_exclusions)
        lines.append(QStringLiteral("exclusion ") + exclusion);
    for (const QString &range : m_localNetworks)
        lines.append(QStringLiteral("local network ") + range);
    return lines;
}

RecordingDnsUtils::RecordingDnsUtils(CallRecorder *recorder, QObject *parent) : DnsUtils(parent), m_recorder(recorder)
{
}

bool RecordingDnsUtils::updateResolvers(const QString &interfaceName, const QList<QHostAddress> &resolvers)
{
    QStringList texts;
    // A null address has no text of its own; the marker keeps its place in the list visible.
    for (const QHostAddress &address : resolvers)
        texts.append(address.isNull() ? QStringLiteral("(none)") : address.toString());
    const QString entry = interfaceName + QLatin1Char(' ') + texts.join(',');
    if (!m_recorder->call(QStringLiteral("updateResolvers ") + entry))
        return false;
    m_resolvers = entry;
    return true;
}

bool RecordingDnsUtils::restoreResolvers()
{
    if (!m_recorder->call(QStringLiteral("restoreResolvers")))
        return false;
    m_resolvers.clear();
    return true;
}

QStringList RecordingDnsUtils::state() const
{
    if (m_resolvers.isEmpty())
        return {};
    return {QStringLiteral("resolvers ") + m_resolvers};
}

RecordingDaemon::RecordingDaemon()
    : wg(new RecordingWireguardUtils(&recorder, this)), dns(new RecordingDnsUtils(&recorder, this))
{
}

void RecordingDaemon::prepareActivation(const InterfaceConfig &, int inetAdapterIndex)
{
    // This hook returns nothing, so an entry in the failing set is used up here without effect.
    recorder.call(QStringLiteral("prepareActivation %1").arg(inetAdapterIndex));
}

bool RecordingDaemon::run(Op op, const InterfaceConfig &)
{
    // Indexed by the value of Op, so the names must stay in the order of its enumerators.
    static const char *const names[] = {"Up", "Down", "Switch"};
    return recorder.call(QStringLiteral("run ") + QLatin1String(names[int(op)]));
}

QStringList RecordingDaemon::state() const
{
    QStringList lines = wg->state() + dns->state();
    // The sets are iterated in no fixed order; sorting makes two states comparable as lists.
    std::sort(lines.begin(), lines.end());
    return lines;
}
