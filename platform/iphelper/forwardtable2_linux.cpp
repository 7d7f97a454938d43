#include "iphelper/errno_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/mibtable_linux.h"
#include "iphelper/netlink_linux.h"
#include "iphelper/routerows_linux.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>

#include <linux/rtnetlink.h>
#include <netinet/in.h>

// The routing table of both families as the IP Helper's second generation of route calls
// sees it: the kernel's main table, with the route priority as the metric and the kernel's
// protocol mark as the protocol, so that a route made here is known again by both.

namespace iphelper {

namespace {

int addressLength(int family)
{
    return family == AF_INET ? 4 : family == AF_INET6 ? 16 : 0;
}

// The address bytes of an address of the family; null for another family.
const void *bytesOf(const SockAddrInet &address, int family)
{
    if (address.family != family)
        return nullptr;
    return family == AF_INET ? static_cast<const void *>(&address.ipv4.sin_addr)
                             : static_cast<const void *>(&address.ipv6.sin6_addr);
}

void setAddress(SockAddrInet *address, int family, const QByteArray &bytes, quint32 ifIndex)
{
    address->family = sa_family_t(family);
    if (bytes.size() != addressLength(family))
        return; // the unspecified address
    if (family == AF_INET) {
        memcpy(&address->ipv4.sin_addr, bytes.constData(), 4);
    } else {
        memcpy(&address->ipv6.sin6_addr, bytes.constData(), 16);
        if (IN6_IS_ADDR_LINKLOCAL(&address->ipv6.sin6_addr))
            address->ipv6.sin6_scope_id = ifIndex;
    }
}

bool isUnspecified(const void *bytes, int length)
{
    static const quint8 zeros[16] = {};
    return memcmp(bytes, zeros, size_t(length)) == 0;
}

// True when the address has no bits set past the prefix length.
bool fitsPrefix(const quint8 *bytes, int length, int prefixLength)
{
    for (int bit = prefixLength; bit < length * 8; ++bit)
        if (bytes[bit / 8] & (0x80 >> (bit % 8)))
            return false;
    return true;
}

int routeOf(const MibIpForwardRow2 &row, bool forDelete, netlink::RouteObject *route)
{
    const int family = row.destinationPrefix.prefix.family;
    const int length = addressLength(family);
    const quint32 ifIndex = row.interfaceLuid != 0 ? quint32(row.interfaceLuid) : row.interfaceIndex;
    const auto *destination = static_cast<const quint8 *>(bytesOf(row.destinationPrefix.prefix, family));
    if (length == 0 || ifIndex == 0 || row.destinationPrefix.prefixLength > length * 8
        || !fitsPrefix(destination, length, row.destinationPrefix.prefixLength)
        || (row.nextHop.family != family && row.nextHop.family != AF_UNSPEC) || row.protocol > 0xff)
        return EINVAL;
    if (!forDelete && (row.validLifetime != infiniteLifetime || row.preferredLifetime != infiniteLifetime))
        return EINVAL;
    const void *gateway = bytesOf(row.nextHop, family);
    const bool onLink = !gateway || isUnspecified(gateway, length);

    route->reset(rtnl_route_alloc());
    rtnl_route *item = route->get();
    if (!item)
        return ENOMEM;
    rtnl_route_set_family(item, quint8(family));
    rtnl_route_set_table(item, RT_TABLE_MAIN);
    rtnl_route_set_type(item, RTN_UNICAST);
    // The kernel keeps no IPv6 route of metric 0 (it would become 1024, the metric of the
    // routes it makes itself, and of two equal IPv6 routes the older wins): 1 is the lowest
    // it keeps, so a route of metric 0 still comes before the system's own, as on Windows.
    // A delete of metric 0 matches any metric.
    rtnl_route_set_priority(item, family == AF_INET6 && row.metric == 0 && !forDelete ? 1 : row.metric);
    const netlink::Address destinationAddress =
        netlink::addressOf(family, destination, length, row.destinationPrefix.prefixLength);
    if (!destinationAddress)
        return ENOMEM;
    rtnl_route_set_dst(item, destinationAddress.get());
    if (forDelete) {
        rtnl_route_set_protocol(item, quint8(row.protocol)); // 0: any
        rtnl_route_set_scope(item, RT_SCOPE_NOWHERE);        // any
    } else {
        rtnl_route_set_protocol(item, quint8(row.protocol != 0 ? row.protocol : mibIpProtoNetmgmt));
        rtnl_route_set_scope(item, onLink && family == AF_INET ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE);
    }

    rtnl_nexthop *hop = rtnl_route_nh_alloc();
    if (!hop)
        return ENOMEM;
    rtnl_route_nh_set_ifindex(hop, int(ifIndex));
    if (!onLink) {
        const netlink::Address gatewayAddress = netlink::addressOf(family, gateway, length);
        if (!gatewayAddress) {
            rtnl_route_nh_free(hop);
            return ENOMEM;
        }
        rtnl_route_nh_set_gateway(hop, gatewayAddress.get());
    }
    rtnl_route_add_nexthop(item, hop);
    return 0;
}

quint32 changeRoute(const MibIpForwardRow2 *row, bool add)
{
    if (!row)
        return lasterror::errorInvalidParameter;
    netlink::RouteObject route;
    if (const int error = routeOf(*row, !add, &route); error != 0)
        return errorFromErrno(error);
    // No NLM_F_APPEND: among IPv4 routes of one destination and metric the new one goes
    // first, so a route made on the tunnel takes over from an equal route of an uplink.
    return errorFromErrno(netlink::changeRoute(route.get(), add, 0));
}

} // namespace

namespace routerows {

QList<MibIpForwardRow2> rowsOf(const netlink::RouteRecord &route)
{
    QList<MibIpForwardRow2> rows;
    if ((route.family != AF_INET && route.family != AF_INET6) || route.table != RT_TABLE_MAIN
        || route.type != RTN_UNICAST || (route.flags & RTM_F_CLONED))
        return rows;
    for (const netlink::NextHop &hop : route.nextHops) {
        if (hop.ifIndex == 0)
            continue;
        MibIpForwardRow2 row;
        initializeIpForwardEntry(&row);
        row.interfaceLuid = hop.ifIndex;
        row.interfaceIndex = hop.ifIndex;
        setAddress(&row.destinationPrefix.prefix, route.family, route.destination, 0);
        row.destinationPrefix.prefixLength = route.destinationLength;
        setAddress(&row.nextHop, route.family, hop.gateway, hop.ifIndex);
        row.metric = route.priority;
        row.protocol = route.protocol;
        rows.append(row);
    }
    return rows;
}

} // namespace routerows

void initializeIpForwardEntry(MibIpForwardRow2 *row)
{
    if (!row)
        return;
    memset(static_cast<void *>(row), 0, sizeof *row);
    row->validLifetime = infiniteLifetime;
    row->preferredLifetime = infiniteLifetime;
}

quint32 getIpForwardTable2(quint32 family, MibIpForwardTable2 **table)
{
    if (!table || (family != afUnspec && family != afInet && family != afInet6))
        return lasterror::errorInvalidParameter;
    QList<netlink::RouteRecord> routes;
    QList<MibIpForwardRow2> rows;
    const QList<int> families = family == afUnspec ? QList<int>{AF_INET, AF_INET6} : QList<int>{int(family)};
    for (const int dumped : families) {
        routes.clear();
        if (const int error = netlink::dumpRoutes(dumped, &routes); error != 0)
            return errorFromErrno(error);
        for (const netlink::RouteRecord &route : std::as_const(routes))
            rows += routerows::rowsOf(route);
    }
    *table = mibtable::allocate<MibIpForwardTable2>(rows);
    return *table ? lasterror::errorSuccess : lasterror::errorNotEnoughMemory;
}

quint32 createIpForwardEntry2(const MibIpForwardRow2 *row)
{
    return changeRoute(row, true);
}

quint32 deleteIpForwardEntry2(const MibIpForwardRow2 *row)
{
    return changeRoute(row, false);
}

void freeMibTable(void *memory)
{
    free(memory);
}

} // namespace iphelper
