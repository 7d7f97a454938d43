// Site split tunnelling of the tunnels the service does not route by itself: the sites'
// routes once connected, host names routed as they resolve, and the periodic refresh that
// moves the routes to the addresses that changed.

#include "vpnconnection.h"

#include "connectiontimers.h"
#include "networkutilities.h"

#include <QDebug>
#include <QHostAddress>
#include <QHostInfo>

#include <algorithm>
#include <utility>

namespace {

// Milliseconds: one minute until the first refresh, then five minutes between cycles.
constexpr int firstRefreshDelayMs = 60000;
constexpr int refreshPeriodMs = 300000;

// Takes the first IPv4 address in the resolver's order. A failed lookup or an answer with only
// IPv6 addresses gives an empty string, which the callers treat as no answer.
QString firstIpv4(const QHostInfo &info)
{
    const QList<QHostAddress> addresses = info.addresses();
    const auto ipv4 = std::find_if(addresses.cbegin(), addresses.cend(), [](const QHostAddress &address) {
        return address.protocol() == QAbstractSocket::IPv4Protocol;
    });
    return ipv4 == addresses.cend() ? QString() : ipv4->toString();
}

void logDroppedAnswer()
{
    qDebug() << "[SPLIT REFRESH] a site lookup answered after its routes were cancelled; ignored";
}

} // namespace

void VpnConnection::addSitesRoutes(const QString &gateway, Settings::RouteMode mode)
{
    // Kept for the refresh cycles: they read the sites of this mode and add and delete routes
    // through this same gateway.
    splitRefreshGateway = gateway;
    splitRefreshRouteMode = mode;

    QStringList addresses;
    QStringList hosts;
    const QVariantMap sites = settings->vpnSites(mode);
    for (auto it = sites.cbegin(); it != sites.cend(); ++it) {
        if (NetworkUtilities::isIpv4Subnet(it.key())) {
            addresses.append(it.key());
            continue;
        }
        hosts.append(it.key());
        // Routed at once by its last address, until the lookup tells otherwise.
        const QString stored = it.value().toString();
        if (NetworkUtilities::isIpv4Subnet(stored))
            addresses.append(stored);
    }
    addresses.removeDuplicates();
    // The baseline that applySplitRefresh later compares the wanted addresses with.
    appliedSiteIps = QSet<QString>(addresses.cbegin(), addresses.cend());

    IpcClient::withInterface(
        [&](const IpcClient::InterfacePointer &service) { service->routeAddList(gateway, addresses); });

    // The answers belong to this connection: one that comes after a disconnect (whose clean-up
    // cleared the saved routes) would route a site of a tunnel that is gone.
    const quint64 generation = splitRefreshGeneration;
    // An answer may come after this method has returned, so the lambda holds copies of the
    // gateway, the mode and the address list. With this object as the context, no answer is
    // delivered once it is destroyed.
    for (const QString &host : std::as_const(hosts)) {
        QHostInfo::lookupHost(host, this, [=, this](const QHostInfo &info) {
            onSiteResolved(generation, gateway, mode, addresses, host, info);
        });
    }
}

void VpnConnection::onSiteResolved(quint64 generation, const QString &gateway, Settings::RouteMode mode,
                                   const QStringList &routed, const QString &host, const QHostInfo &info)
{
    if (generation != splitRefreshGeneration) {
        logDroppedAnswer();
        return;
    }
    const QString address = firstIpv4(info);
    if (address.isEmpty())
        return;
    if (!routed.contains(address)) {
        IpcClient::withInterface(
            [&](const IpcClient::InterfacePointer &service) { service->routeAddList(gateway, {address}); });
        settings->addVpnSite(mode, host, address);
        appliedSiteIps.insert(address);
    }
    // Flushed even when the address was routed already. A failed or late reply is only logged; the
    // route stays.
    IpcClient::withInterface([](const IpcClient::InterfacePointer &service) {
        QRemoteObjectPendingReply<bool> reply = service->flushDns();
        if (!reply.waitForFinished(serviceReplyWaitMs) || !reply.returnValue())
            qWarning() << "VpnConnection::addSitesRoutes: Failed to flush DNS";
    });
}

void VpnConnection::scheduleFirstSplitRefresh()
{
    // Advancing the generation voids an earlier delayed refresh, but also the answers to lookups
    // already under way, so this has to run before addSitesRoutes starts the lookups of the same
    // connection.
    const quint64 generation = ++splitRefreshGeneration;
    m_timers->singleShot(firstRefreshDelayMs, [this, generation] {
        if (generation != splitRefreshGeneration || connectionState != Vpn::Connected)
            return;
        refreshSplitSites();
        m_timers->startRepeating(refreshPeriodMs);
    });
}

// Resets the bookkeeping only; no route is deleted here. Pending lookups can't be recalled, so the
// new generation makes their answers void, and the counter can go to zero without a late answer
// taking it below. A counter left above zero would make each later cycle skip itself.
void VpnConnection::cancelSplitRefresh()
{
    m_timers->stopRepeating();
    ++splitRefreshGeneration;
    pendingSiteLookups = 0;
    appliedSiteIps.clear();
    refreshSiteIps.clear();
}

void VpnConnection::refreshSplitSites()
{
    if (connectionState != Vpn::Connected || !vpnProtocol)
        return;
    // A second cycle would empty the set that the first is still filling and overwrite its
    // counter.
    if (pendingSiteLookups >= 1) {
        qDebug() << "[SPLIT REFRESH] previous refresh still resolving, skipping cycle";
        return;
    }

    refreshSiteIps.clear();
    QStringList hosts;
    const QVariantMap sites = settings->vpnSites(splitRefreshRouteMode);
    for (auto it = sites.cbegin(); it != sites.cend(); ++it) {
        if (NetworkUtilities::isIpv4Subnet(it.key()))
            refreshSiteIps.insert(it.key());
        else
            hosts.append(it.key());
    }
    hosts.removeDuplicates();
    // With literal addresses alone no lookup answer will come to finish the cycle, so it is
    // applied at once.
    if (hosts.isEmpty()) {
        applySplitRefresh(std::exchange(refreshSiteIps, {}));
        return;
    }

    // Set in full before the first lookup starts: with three hosts it goes 3, 2, 1, 0, and the
    // answer that reaches 0 applies the set.
    pendingSiteLookups = int(hosts.size());
    const quint64 generation = splitRefreshGeneration;
    for (const QString &host : std::as_const(hosts)) {
        const QString stored = sites.value(host).toString();
        QHostInfo::lookupHost(host, this, [=, this](const QHostInfo &info) {
            onRefreshSiteResolved(generation, host, stored, info);
        });
    }
}

void VpnConnection::onRefreshSiteResolved(quint64 generation, const QString &host, const QString &stored,
                                          const QHostInfo &info)
{
    if (generation != splitRefreshGeneration || connectionState != Vpn::Connected) {
        logDroppedAnswer();
        return;
    }
    const QString address = firstIpv4(info);
    if (!address.isEmpty()) {
        refreshSiteIps.insert(address);
        settings->addVpnSite(splitRefreshRouteMode, host, address);
    } else if (NetworkUtilities::isIpv4Subnet(stored)) {
        // Without an answer the last known address stays routed.
        refreshSiteIps.insert(stored);
    }
    // Failed lookups count down too, or the cycle would never end. Applying earlier would delete
    // the routes of hosts that have not answered yet.
    if (--pendingSiteLookups == 0)
        applySplitRefresh(std::exchange(refreshSiteIps, {}));
}

void VpnConnection::applySplitRefresh(const QSet<QString> &addresses)
{
    if (connectionState != Vpn::Connected)
        return;
    // With A and B applied and B and C wanted, C is added, A is removed and the route of B is left
    // alone.
    QStringList added = QSet<QString>(addresses).subtract(appliedSiteIps).values();
    QStringList removed = QSet<QString>(appliedSiteIps).subtract(addresses).values();
    // A QSet has no fixed order; sorting gives the service the same list for the same addresses.
    added.sort();
    removed.sort();
    qDebug() << "[SPLIT REFRESH] added" << added.size() << ", removed" << removed.size();
    appliedSiteIps = addresses;
    if (added.isEmpty() && removed.isEmpty())
        return;
    // Additions are sent first, so a site that moved gets its new route before the old one goes.
    IpcClient::withInterface([&](const IpcClient::InterfacePointer &service) {
        if (!added.isEmpty())
            service->routeAddList(splitRefreshGateway, added);
        if (!removed.isEmpty())
            service->routeDeleteList(splitRefreshGateway, removed);
    });
}
