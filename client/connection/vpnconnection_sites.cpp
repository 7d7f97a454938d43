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

constexpr int firstRefreshDelayMs = 60000;
constexpr int refreshPeriodMs = 300000;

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
    m_splitRefreshGateway = gateway;
    m_splitRefreshRouteMode = mode;

    QStringList addresses;
    QStringList hosts;
    const QVariantMap sites = m_settings->vpnSites(mode);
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
    m_appliedSiteIps = QSet<QString>(addresses.cbegin(), addresses.cend());

    IpcClient::withInterface(
        [&](const IpcClient::InterfacePointer &service) { service->routeAddList(gateway, addresses); });

    // The answers belong to this connection: one that comes after a disconnect (whose clean-up
    // cleared the saved routes) would route a site of a tunnel that is gone.
    const quint64 generation = m_splitRefreshGeneration;
    for (const QString &host : std::as_const(hosts)) {
        QHostInfo::lookupHost(host, this, [=, this](const QHostInfo &info) {
            onSiteResolved(generation, gateway, mode, addresses, host, info);
        });
    }
}

void VpnConnection::onSiteResolved(quint64 generation, const QString &gateway, Settings::RouteMode mode,
                                   const QStringList &routed, const QString &host, const QHostInfo &info)
{
    if (generation != m_splitRefreshGeneration) {
        logDroppedAnswer();
        return;
    }
    const QString address = firstIpv4(info);
    if (address.isEmpty())
        return;
    if (!routed.contains(address)) {
        IpcClient::withInterface(
            [&](const IpcClient::InterfacePointer &service) { service->routeAddList(gateway, {address}); });
        m_settings->addVpnSite(mode, host, address);
        m_appliedSiteIps.insert(address);
    }
    IpcClient::withInterface([](const IpcClient::InterfacePointer &service) {
        QRemoteObjectPendingReply<bool> reply = service->flushDns();
        if (!reply.waitForFinished(serviceReplyWaitMs) || !reply.returnValue())
            qWarning() << "VpnConnection::addSitesRoutes: Failed to flush DNS";
    });
}

void VpnConnection::scheduleFirstSplitRefresh()
{
    const quint64 generation = ++m_splitRefreshGeneration;
    m_timers->singleShot(firstRefreshDelayMs, [this, generation] {
        if (generation != m_splitRefreshGeneration || m_connectionState != Vpn::Connected)
            return;
        refreshSplitSites();
        m_timers->startRepeating(refreshPeriodMs);
    });
}

void VpnConnection::cancelSplitRefresh()
{
    m_timers->stopRepeating();
    ++m_splitRefreshGeneration;
    m_pendingSiteLookups = 0;
    m_appliedSiteIps.clear();
    m_refreshSiteIps.clear();
}

void VpnConnection::refreshSplitSites()
{
    if (m_connectionState != Vpn::Connected || !m_vpnProtocol)
        return;
    if (m_pendingSiteLookups >= 1) {
        qDebug() << "[SPLIT REFRESH] previous refresh still resolving, skipping cycle";
        return;
    }

    m_refreshSiteIps.clear();
    QStringList hosts;
    const QVariantMap sites = m_settings->vpnSites(m_splitRefreshRouteMode);
    for (auto it = sites.cbegin(); it != sites.cend(); ++it) {
        if (NetworkUtilities::isIpv4Subnet(it.key()))
            m_refreshSiteIps.insert(it.key());
        else
            hosts.append(it.key());
    }
    hosts.removeDuplicates();
    if (hosts.isEmpty()) {
        applySplitRefresh(std::exchange(m_refreshSiteIps, {}));
        return;
    }

    m_pendingSiteLookups = int(hosts.size());
    const quint64 generation = m_splitRefreshGeneration;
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
    if (generation != m_splitRefreshGeneration || m_connectionState != Vpn::Connected) {
        logDroppedAnswer();
        return;
    }
    const QString address = firstIpv4(info);
    if (!address.isEmpty()) {
        m_refreshSiteIps.insert(address);
        m_settings->addVpnSite(m_splitRefreshRouteMode, host, address);
    } else if (NetworkUtilities::isIpv4Subnet(stored)) {
        // Without an answer the last known address stays routed.
        m_refreshSiteIps.insert(stored);
    }
    if (--m_pendingSiteLookups == 0)
        applySplitRefresh(std::exchange(m_refreshSiteIps, {}));
}

void VpnConnection::applySplitRefresh(const QSet<QString> &addresses)
{
    if (m_connectionState != Vpn::Connected)
        return;
    QStringList added = QSet<QString>(addresses).subtract(m_appliedSiteIps).values();
    QStringList removed = QSet<QString>(m_appliedSiteIps).subtract(addresses).values();
    added.sort();
    removed.sort();
    qDebug() << "[SPLIT REFRESH] added" << added.size() << ", removed" << removed.size();
    m_appliedSiteIps = addresses;
    if (added.isEmpty() && removed.isEmpty())
        return;
    IpcClient::withInterface([&](const IpcClient::InterfacePointer &service) {
        if (!added.isEmpty())
            service->routeAddList(m_splitRefreshGateway, added);
        if (!removed.isEmpty())
            service->routeDeleteList(m_splitRefreshGateway, removed);
    });
}
