#include "wireguardutilswindows.h"

#include "iphelper/iphelper.h"
#include "lasterror/errorcodes.h"
#include "logger.h"
#include "windowsroutemonitor.h"
#include "wireguardfirewall.h"

#include <QDeadlineTimer>
#include <QThread>

#include <arpa/inet.h>

#include <cstring>

namespace {

const Logger logger(QStringLiteral("WireguardUtilsWindows"));

// The tunnel's adapter alias, the name of its service's tunnel and of its control pipe.
constexpr char tunnelName[] = "Velmorin";

// The tunnel library reports its service running once the adapter is up; the wait is for a
// service that does not report and counts as running after a moment of life.
constexpr int tunnelAdapterTimeoutMs = 10000;
constexpr unsigned long tunnelAdapterPollMs = 20;

iphelper::MibIpForwardRow2 tunnelRouteRow(quint64 luid, const IPAddress &prefix)
{
    iphelper::MibIpForwardRow2 row;
    iphelper::initializeIpForwardEntry(&row);
    row.interfaceLuid = luid;
    iphelper::SockAddrInet &destination = row.destinationPrefix.prefix;
    const QHostAddress address = prefix.address();
    if (prefix.type() == QAbstractSocket::IPv6Protocol) {
        destination.ipv6.sin6_family = AF_INET6;
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&destination.ipv6.sin6_addr, bytes.c, sizeof bytes.c);
        row.nextHop.family = AF_INET6;
    } else if (prefix.type() == QAbstractSocket::IPv4Protocol) {
        destination.ipv4.sin_family = AF_INET;
        destination.ipv4.sin_addr.s_addr = htonl(address.toIPv4Address());
        row.nextHop.family = AF_INET;
    }
    row.destinationPrefix.prefixLength = quint8(qBound(0, prefix.prefixLength(), 128));
    row.metric = 0;
    row.protocol = iphelper::mibIpProtoNetmgmt;
    return row;
}

} // namespace

WireguardUtilsWindows *WireguardUtilsWindows::create(WireguardFirewall *firewall, QObject *parent)
{
    if (!firewall) {
        logger.error() << "WireguardUtilsWindows::create: no wfp handle";
        return nullptr;
    }
    return new WireguardUtilsWindows(firewall, parent);
}

WireguardUtilsWindows::WireguardUtilsWindows(WireguardFirewall *firewall, QObject *parent)
    : WireguardUtils(parent), m_firewall(firewall)
{
    logger.debug() << "WireguardUtilsWindows created.";
    // The tunnel service has ended a leftover tunnel by now; the routes that kept its
    // server and the local networks outside it went nowhere with it.
    WindowsRouteMonitor::removeLeftoverRoutes();
    connect(&m_tunnelService, &WindowsTunnelService::backendFailure, this, &WireguardUtilsWindows::backendFailure);
}

WireguardUtilsWindows::~WireguardUtilsWindows()
{
    logger.debug() << "WireguardUtilsWindows destroyed.";
}

bool WireguardUtilsWindows::interfaceExists()
{
    return m_tunnelService.isRunning();
}

QString WireguardUtilsWindows::interfaceName()
{
    return QLatin1String(tunnelName);
}

bool WireguardUtilsWindows::addInterface(const InterfaceConfig &config)
{
    const QString text = config.toWgConf({{QStringLiteral("Table"), QStringLiteral("off")}});
    if (text.isEmpty()) {
        logger.error() << "Failed to create a config file";
        return false;
    }
    // The peer is configured over the control pipe; the tunnel gets its interface alone,
    // up to the line that opens the peer's section (a value is never cut).
    QString section;
    for (const QStringView line : QStringView(text).split(u'\n')) {
        if (line == u"[Peer]")
            break;
        section += line;
        section += u'\n';
    }
    if (m_firewall) {
        // The kill switch holds from the activation's first moment: until the tunnel's
        // adapter can be let through, every address is blocked. A connection without it
        // lifts a block an earlier one left (strict mode keeps its own).
        if (config.killSwitchOption && !m_firewall->enableKillSwitch(-1)) {
            logger.error() << "Failed to block every address before the tunnel comes up";
            return false;
        }
        if (!config.killSwitchOption && m_firewall->isBlocking())
            m_firewall->disableKillSwitch();
    }
    if (!m_tunnelService.start(section)) {
        logger.error() << "Failed to activate the tunnel service";
        return false;
    }
    if (!awaitTunnelAdapter()) {
        const QString reason = m_tunnelService.exitReason();
        if (reason.isEmpty())
            logger.error() << "The tunnel adapter did not come up";
        else
            logger.error() << "The tunnel service exited before its adapter came up:" << reason;
        removeInterface();
        return false;
    }
    quint64 luid = 0;
    if (const quint32 result = iphelper::convertInterfaceAliasToLuid(QLatin1String(tunnelName), &luid);
        result != lasterror::errorSuccess) {
        logger.error() << "Failed to lookup LUID:" << result;
        removeInterface();
        return false;
    }
    m_luid = luid;
    m_adapterIndex = 0;
    if (quint32 index = 0; iphelper::convertInterfaceLuidToIndex(luid, &index) == lasterror::errorSuccess)
        m_adapterIndex = int(index);
    m_routeMonitor = new WindowsRouteMonitor(luid, this);
    m_serverExclusions.clear();

    if (config.killSwitchOption && !applyKillSwitch()) {
        logger.error() << "Failed to enable the kill switch on the tunnel adapter";
        removeInterface();
        return false;
    }
    logger.debug() << "Registration completed";
    return true;
}

bool WireguardUtilsWindows::awaitTunnelAdapter()
{
    const QDeadlineTimer deadline(tunnelAdapterTimeoutMs);
    for (;;) {
        iphelper::MibIpInterfaceRow row;
        iphelper::initializeIpInterfaceEntry(&row);
        row.family = iphelper::afInet;
        if (iphelper::convertInterfaceAliasToLuid(QLatin1String(tunnelName), &row.interfaceLuid) == lasterror::errorSuccess
            && iphelper::getIpInterfaceEntry(&row) == lasterror::errorSuccess && row.connected)
            return true;
        if (!m_tunnelService.isRunning() || deadline.hasExpired())
            return false;
        QThread::msleep(tunnelAdapterPollMs);
    }
}

bool WireguardUtilsWindows::applyKillSwitch()
{
    if (!m_firewall)
        return true;
    if (m_adapterIndex <= 0)
        return false;
    // The adapter's filters take the place of every earlier one in one transaction; every
    // other address stays blocked until the peer's filters come.
    return m_firewall->enableKillSwitch(m_adapterIndex);
}

void WireguardUtilsWindows::removeInterface()
{
    // Now rather than later: a new interface's monitor must not find the old routes in place.
    delete m_routeMonitor.data();
    m_tunnelService.stop();
}

bool WireguardUtilsWindows::deleteInterface()
{
    // The monitor's routes go with it: the server's, the excluded addresses and the local networks.
    delete m_routeMonitor.data();
    // The LAN bypass and the peer's filters go with the kill switch.
    const bool filtersRemoved = !m_firewall || m_firewall->disableKillSwitch();
    if (!filtersRemoved)
        logger.error() << "Failed to remove the tunnel's filters";
    m_tunnelService.stop();
    return filtersRemoved;
}

bool WireguardUtilsWindows::updateRoutePrefix(const IPAddress &prefix)
{
    if (m_routeMonitor && prefix.prefixLength() == 0)
        m_routeMonitor->setDefaultRouteCapture(true);
    const iphelper::MibIpForwardRow2 row = tunnelRouteRow(m_luid, prefix);
    const quint32 result = iphelper::createIpForwardEntry2(&row);
    if (result == lasterror::errorSuccess || result == lasterror::errorObjectAlreadyExists
        || (prefix.type() == QAbstractSocket::IPv6Protocol && result == lasterror::errorNotFound))
        return true;
    logger.error() << "Failed to create route to" << prefix.toString() << "result:" << result;
    return false;
}

bool WireguardUtilsWindows::deleteRoutePrefix(const IPAddress &prefix)
{
    if (m_routeMonitor && prefix.prefixLength() == 0)
        m_routeMonitor->setDefaultRouteCapture(false);
    const iphelper::MibIpForwardRow2 row = tunnelRouteRow(m_luid, prefix);
    const quint32 result = iphelper::deleteIpForwardEntry2(&row);
    if (result == lasterror::errorSuccess || result == lasterror::errorNotFound)
        return true;
    logger.error() << "Failed to delete route to" << prefix.toString() << "result:" << result;
    return false;
}

bool WireguardUtilsWindows::addExclusionRoute(const IPAddress &prefix)
{
    return m_routeMonitor && m_routeMonitor->addExclusionRoute(prefix);
}

bool WireguardUtilsWindows::deleteExclusionRoute(const IPAddress &prefix)
{
    return m_routeMonitor && m_routeMonitor->deleteExclusionRoute(prefix);
}

bool WireguardUtilsWindows::excludeLocalNetworks(const QList<IPAddress> &ranges)
{
    bool excluded = !m_routeMonitor.isNull();
    for (const IPAddress &range : ranges)
        excluded = m_routeMonitor && m_routeMonitor->addExclusionRoute(range) && excluded;
    if (m_firewall && !m_firewall->enableLanBypass(ranges))
        excluded = false;
    return excluded;
}
