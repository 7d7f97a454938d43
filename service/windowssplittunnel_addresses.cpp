/*
 * Resolves two adapters to their addresses and packs them into the record the driver takes.
 * AdapterAddresses reads the system's adapter list once, owns it, and answers lookups by index or
 * by name from that reading. buildAddressConfig() looks for the tunnel by index and then by name,
 * looks for the internet adapter by index only, and refuses the pair if both turn out to be the
 * same. An IPv4 address is required on each side, while a missing IPv6 address is sent as zeros.
 */
#include "windowssplittunnel.h"

#include "lasterror/errorcodes.h"
#include "logger.h"
#include "networkutilities.h"
#include "windowscommons.h"

#include <QList>
#include <QNetworkInterface>
#include <QtEndian>

#include <cstring>

using namespace iphelper;
using namespace splittunnel;

namespace {

const Logger logger(QStringLiteral("WindowsSplitTunnel"));

constexpr quint32 adapterFlags = gaaFlagSkipAnycast | gaaFlagSkipMulticast | gaaFlagSkipDnsServer;

const QString tunnelAdapterNamePart = QStringLiteral("Velmorin");

QString friendlyNameOf(const IpAdapterAddresses *adapter)
{
    return adapter->friendlyName ? QString::fromUtf16(adapter->friendlyName) : QString();
}

// Returns the first address of the family in the system's order, or null. The pointer leads into
// the adapter list and is valid only as long as that list. skipLinkLocal may be set only for
// AF_INET6, because it reads the entry as an IPv6 one.
const sockaddr *firstAddress(const IpAdapterAddresses *adapter, int family, bool skipLinkLocal)
{
    for (const IpAdapterUnicastAddress *unicast = adapter->firstUnicastAddress; unicast; unicast = unicast->next) {
        const sockaddr *address = unicast->address.socketAddress;
        if (!address || address->sa_family != family)
            continue;
        if (skipLinkLocal && IN6_IS_ADDR_LINKLOCAL(&reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr))
            continue;
        return address;
    }
    return nullptr;
}

// The value stays in network byte order, as the address table has it too. Zero stands for an
// adapter without IPv4.
quint32 firstIpv4(const IpAdapterAddresses *adapter)
{
    const sockaddr *address = firstAddress(adapter, AF_INET, false);
    return address ? reinterpret_cast<const sockaddr_in *>(address)->sin_addr.s_addr : 0;
}

void copyIpv4(const QHostAddress &address, quint8 *field)
{
    qToBigEndian<quint32>(address.toIPv4Address(), field);
}

void copyIpv6(const QHostAddress &address, quint8 *field)
{
    // A null address is not IPv6 either, so the field keeps the zeros it was created with.
    if (address.protocol() != QAbstractSocket::IPv6Protocol)
        return;
    const Q_IPV6ADDR bytes = address.toIPv6Address();
    memcpy(field, bytes.c, sizeof bytes.c);
}

} // namespace

AdapterAddresses::AdapterAddresses()
{
    IpAdapterAddresses *adapters = nullptr;
    const quint32 result = NetworkUtilities::getAdaptersAddresses(afUnspec, adapterFlags, adapters);
    // On failure the list stays null, and every lookup then finds nothing without a check of its
    // own.
    if (result != lasterror::errorSuccess) {
        logger.warning() << "GetAdaptersAddresses failed:" << result;
        return;
    }
    // From here the list belongs to this object and is released with std::free, so it has to come
    // from malloc.
    m_adapters.reset(adapters);
}

AdapterAddresses::Addresses AdapterAddresses::addressesOf(const IpAdapterAddresses *adapter)
{
    Addresses addresses;
    if (const sockaddr *ipv4 = firstAddress(adapter, AF_INET, false))
        addresses.ipv4 = QHostAddress(ipv4);
    if (const sockaddr *ipv6 = firstAddress(adapter, AF_INET6, true))
        addresses.ipv6 = QHostAddress(ipv6);
    return addresses;
}

// Callers must pass a positive index: Windows reports 0 for an IP version an adapter does not
// have, so 0 could match the wrong adapter. The address table is tried only after no adapter
// matched by either of its own indexes.
AdapterAddresses::Addresses AdapterAddresses::findByIndex(int index) const
{
    const IpAdapterAddresses *found = nullptr;
    for (const IpAdapterAddresses *adapter = m_adapters.get(); adapter && !found; adapter = adapter->next)
        if (int(adapter->ifIndex) == index || int(adapter->ipv6IfIndex) == index)
            found = adapter;
    for (const IpAdapterAddresses *adapter = m_adapters.get(); adapter && !found; adapter = adapter->next) {
        const quint32 ipv4 = firstIpv4(adapter);
        if (ipv4 != 0 && int(WindowsSplitTunnel::ipv4InterfaceIndex(ipv4)) == index)
            found = adapter;
    }
    if (!found)
        return {};
    WindowsSplitTunnel::logAdapter(found);
    return addressesOf(found);
}

AdapterAddresses::Addresses AdapterAddresses::findByFriendlyName(const QString &name) const
{
    // The first adapter with the name ends the search, even if it has no IPv4 address and so
    // counts as not found.
    for (const IpAdapterAddresses *adapter = m_adapters.get(); adapter; adapter = adapter->next)
        if (friendlyNameOf(adapter).compare(name, Qt::CaseInsensitive) == 0)
            return addressesOf(adapter);
    return {};
}

void WindowsSplitTunnel::logAdapter(const IpAdapterAddresses *adapter)
{
    const quint32 ipv4 = firstIpv4(adapter);
    logger.debug() << "Adapter" << friendlyNameOf(adapter) << "ifIndex:" << adapter->ifIndex
                   << "ipv6IfIndex:" << adapter->ipv6IfIndex << "ipv4IfIndex:"
                   << (ipv4 != 0 ? ipv4InterfaceIndex(ipv4) : 0u) << "ipv4:"
                   << (ipv4 != 0 ? QHostAddress(qFromBigEndian(ipv4)).toString() : QString());
}

quint32 WindowsSplitTunnel::ipv4InterfaceIndex(quint32 address)
{
    quint32 size = 0;
    // The call without a buffer is meant to fail and report the size needed; any other result
    // means there is no table to read.
    if (getIpAddrTable(nullptr, &size, false) != lasterror::errorInsufficientBuffer)
        return 0;
    // The table may grow between the two calls; the second one then fails and says so.
    QByteArray buffer(qsizetype(size), '\0');
    auto *table = reinterpret_cast<MibIpAddrTable *>(buffer.data());
    if (getIpAddrTable(table, &size, false) != lasterror::errorSuccess)
        return 0;
    // Both sides are in network order, so they are compared without conversion.
    for (quint32 i = 0; i < table->numEntries; ++i)
        if (table->table[i].addr == address)
            return table->table[i].index;
    return 0;
}

QByteArray WindowsSplitTunnel::buildAddressConfig(int inetAdapterIndex, int vpnAdapterIndex)
{
    // Zero asks for the index known elsewhere in the service. If there is still no positive index,
    // only the search by name remains.
    if (vpnAdapterIndex == 0)
        vpnAdapterIndex = WindowsCommons::vpnAdapterIndex();

    AdapterAddresses::Addresses tunnel;
    // The list object is gone at the end of this statement; the result holds addresses of its own
    // and outlives it.
    if (vpnAdapterIndex > 0)
        tunnel = AdapterAddresses().findByIndex(vpnAdapterIndex);
    if (!tunnel.found()) {
        const AdapterAddresses adapters;
        // One reading of the list serves all candidates. A matching adapter without IPv4 is passed
        // over, so the search goes on to the next.
        for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
            if (!interface.humanReadableName().contains(tunnelAdapterNamePart, Qt::CaseInsensitive))
                continue;
            tunnel = adapters.findByFriendlyName(interface.humanReadableName());
            if (tunnel.found())
                break;
        }
    }
    if (!tunnel.found()) {
        logger.error() << "Could not resolve the tunnel adapter (index" << vpnAdapterIndex
                       << "), split tunnel stays passive";
        return {};
    }

    AdapterAddresses::Addresses internet;
    if (inetAdapterIndex <= 0)
        logger.warning() << "Invalid adapter index for split-tunnel:" << inetAdapterIndex;
    else
        internet = AdapterAddresses().findByIndex(inetAdapterIndex);
    if (!internet.found()) {
        logger.error() << "Could not resolve the internet adapter (index" << inetAdapterIndex
                       << "), split tunnel stays passive";
        return {};
    }

    logger.info() << "Split tunnel addresses - tunnel:" << tunnel.ipv4.toString() << tunnel.ipv6.toString()
                  << "internet:" << internet.ipv4.toString() << internet.ipv6.toString();
    // Comparing indexes alone is not enough: a tunnel found by name may have another index than
    // vpnAdapterIndex, and then only the equal IPv4 addresses reveal that both are one adapter.
    if (inetAdapterIndex == vpnAdapterIndex || tunnel.ipv4 == internet.ipv4) {
        logger.error() << "Refusing split-tunnel config: internet adapter resolves to the tunnel adapter"
                       << inetAdapterIndex;
        return {};
    }

    // Two IPv4 fields of 4 bytes and two IPv6 fields of 16 make up the 40 bytes. Zeroing comes
    // first because copyIpv6() may leave its field untouched.
    SplitTunnelAddresses record{};
    copyIpv4(tunnel.ipv4, record.tunnelIpv4);
    copyIpv4(internet.ipv4, record.internetIpv4);
    copyIpv6(tunnel.ipv6, record.tunnelIpv6);
    copyIpv6(internet.ipv6, record.internetIpv6);
    return QByteArray(reinterpret_cast<const char *>(&record), sizeof record);
}
