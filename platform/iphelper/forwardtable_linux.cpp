#include "iphelper/errno_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/netlink_linux.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <netlink/route/addr.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>

#include <linux/rtnetlink.h>
#include <netinet/in.h>

// The IPv4 forward table is the kernel's main table. A next hop that is a device's own
// address (a TUN adapter routing through its own address) cannot be a gateway on Linux:
// such a route goes on that device itself with the address as its preferred source, and
// the preferred source is reported back as the next hop so that the row matches again.

namespace iphelper {

namespace {

quint32 ipv4Of(const QByteArray &bytes)
{
    quint32 value = 0;
    if (bytes.size() == int(sizeof value))
        memcpy(&value, bytes.constData(), sizeof value);
    return value;
}

quint32 maskOf(quint8 length)
{
    return length == 0 ? 0 : qToBigEndian(quint32(0xffffffffu << (32 - length)));
}

// The prefix length of a contiguous mask; -1 for any other.
int lengthOf(quint32 mask)
{
    const quint32 host = qFromBigEndian(mask);
    const int length = host == 0 ? 0 : 32 - __builtin_ctz(host);
    return maskOf(quint8(length)) == mask ? length : -1;
}

QList<MibIpForwardRow> rowsOf(const QList<netlink::RouteRecord> &routes)
{
    QList<MibIpForwardRow> rows;
    for (const netlink::RouteRecord &route : routes) {
        if (route.family != AF_INET || route.table != RT_TABLE_MAIN || route.type != RTN_UNICAST
            || (route.flags & RTM_F_CLONED))
            continue;
        for (const netlink::NextHop &hop : route.nextHops) {
            MibIpForwardRow row;
            row.forwardMask = maskOf(route.destinationLength);
            row.forwardDest = ipv4Of(route.destination) & row.forwardMask;
            row.forwardIfIndex = hop.ifIndex;
            row.forwardNextHop = ipv4Of(hop.gateway);
            if (row.forwardNextHop == 0 && route.protocol != RTPROT_KERNEL)
                row.forwardNextHop = ipv4Of(route.preferredSource);
            row.forwardType = row.forwardNextHop != 0 ? mibIpRouteTypeIndirect : mibIpRouteTypeDirect;
            row.forwardProto = route.protocol == RTPROT_KERNEL ? mibIpProtoLocal : mibIpProtoNetmgmt;
            row.forwardMetric1 = route.priority;
            rows.append(row);
        }
    }
    return rows;
}

// The interface that holds the IPv4 address as its own, 0 for none.
int ownerOf(quint32 address, quint32 *ifIndex)
{
    *ifIndex = 0;
    netlink::Socket socket;
    if (socket.openError() != 0)
        return socket.openError();
    nl_cache *cache = nullptr;
    const int error = netlink::errnoOf(rtnl_addr_alloc_cache(socket.get(), &cache));
    if (error != 0)
        return error;
    for (nl_object *object = nl_cache_get_first(cache); object && *ifIndex == 0; object = nl_cache_get_next(object)) {
        auto *item = reinterpret_cast<rtnl_addr *>(object);
        if (rtnl_addr_get_family(item) == AF_INET && ipv4Of(netlink::bytesOf(rtnl_addr_get_local(item))) == address)
            *ifIndex = quint32(rtnl_addr_get_ifindex(item));
    }
    nl_cache_free(cache);
    return 0;
}

// The route object of a row, for adding or deleting it.
int routeOf(const MibIpForwardRow &row, bool forDelete, netlink::RouteObject *route)
{
    const int length = lengthOf(row.forwardMask);
    if (length < 0 || row.forwardIfIndex == 0 || (row.forwardDest & ~row.forwardMask) != 0)
        return EINVAL;
    // A next hop that is an address of this machine means the device holding it (the
    // system's best interface for such an address is the loopback device here).
    quint32 ifIndex = row.forwardIfIndex;
    quint32 owner = 0;
    if (row.forwardNextHop != 0) {
        if (const int error = ownerOf(row.forwardNextHop, &owner); error != 0)
            return error;
    }
    const bool onDevice = row.forwardNextHop == 0 || owner != 0;
    if (owner != 0)
        ifIndex = owner;

    route->reset(rtnl_route_alloc());
    rtnl_route *item = route->get();
    if (!item)
        return ENOMEM;
    rtnl_route_set_family(item, AF_INET);
    rtnl_route_set_table(item, RT_TABLE_MAIN);
    rtnl_route_set_type(item, RTN_UNICAST);
    rtnl_route_set_priority(item, row.forwardMetric1);
    const netlink::Address destination = netlink::addressOf(AF_INET, &row.forwardDest, 4, length);
    if (!destination)
        return ENOMEM;
    rtnl_route_set_dst(item, destination.get());
    if (forDelete) {
        // Any protocol and scope: the row does not say which the route was made with.
        rtnl_route_set_protocol(item, RTPROT_UNSPEC);
        rtnl_route_set_scope(item, RT_SCOPE_NOWHERE);
    } else {
        rtnl_route_set_protocol(item, quint8(row.forwardProto != 0 ? row.forwardProto : mibIpProtoNetmgmt));
        rtnl_route_set_scope(item, onDevice ? RT_SCOPE_LINK : RT_SCOPE_UNIVERSE);
    }

    rtnl_nexthop *hop = rtnl_route_nh_alloc();
    if (!hop)
        return ENOMEM;
    rtnl_route_nh_set_ifindex(hop, int(ifIndex));
    if (!onDevice) {
        const netlink::Address gateway = netlink::addressOf(AF_INET, &row.forwardNextHop, 4);
        rtnl_route_nh_set_gateway(hop, gateway.get());
    } else if (row.forwardNextHop != 0) {
        const netlink::Address source = netlink::addressOf(AF_INET, &row.forwardNextHop, 4);
        rtnl_route_set_pref_src(item, source.get());
    }
    rtnl_route_add_nexthop(item, hop);
    return 0;
}

quint32 changeRoute(const MibIpForwardRow *row, bool add)
{
    if (!row)
        return lasterror::errorInvalidParameter;
    netlink::RouteObject route;
    if (const int error = routeOf(*row, !add, &route); error != 0)
        return errorFromErrno(error);
    return errorFromErrno(netlink::changeRoute(route.get(), add, NLM_F_APPEND));
}

} // namespace

quint32 getIpForwardTable(MibIpForwardTable *table, quint32 *size, bool order)
{
    if (!size)
        return lasterror::errorInvalidParameter;
    QList<netlink::RouteRecord> routes;
    if (const int error = netlink::dumpRoutes(AF_INET, &routes); error != 0)
        return errorFromErrno(error);
    QList<MibIpForwardRow> rows = rowsOf(routes);
    if (order)
        std::stable_sort(rows.begin(), rows.end(), [](const MibIpForwardRow &a, const MibIpForwardRow &b) {
            return qFromBigEndian(a.forwardDest) < qFromBigEndian(b.forwardDest);
        });

    const size_t needed = offsetof(MibIpForwardTable, table) + sizeof(MibIpForwardRow) * size_t(rows.size());
    if (!table || *size < needed) {
        *size = quint32(std::max(needed, sizeof(MibIpForwardTable)));
        return lasterror::errorInsufficientBuffer;
    }
    table->numEntries = quint32(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        table->table[i] = rows.at(i);
    return lasterror::errorSuccess;
}

quint32 createIpForwardEntry(const MibIpForwardRow *row)
{
    return changeRoute(row, true);
}

quint32 deleteIpForwardEntry(const MibIpForwardRow *row)
{
    return changeRoute(row, false);
}

} // namespace iphelper
