#include "iphelper/errno_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/rtnetlink_linux.h"

#include <QtEndian>

#include <cstring>

#include <netinet/in.h>

// The best route is the kernel's own lookup (what "ip route get" prints): the plain lookup
// names the interface and next hop the kernel would use, including its choice among
// multipath next hops; a second lookup with RTM_F_FIB_MATCH gives the matching table entry
// for the destination, mask and metric.

namespace iphelper {

namespace {

struct RouteAnswer
{
    bool found = false;
    quint8 type = RTN_UNSPEC;
    quint8 protocol = RTPROT_UNSPEC;
    quint8 destinationLength = 0;
    quint32 destination = 0; // network order
    quint32 gateway = 0;     // network order
    quint32 ifIndex = 0;
    quint32 priority = 0;
};

// A table entry with several next hops is reported by its first.
void firstNextHop(const rtattr *multipath, RouteAnswer *route)
{
    const auto *hop = static_cast<const rtnexthop *>(RTA_DATA(multipath));
    if (!RTNH_OK(hop, int(RTA_PAYLOAD(multipath))))
        return;
    route->ifIndex = quint32(hop->rtnh_ifindex);
    const rtnetlink::Attributes hopAttributes(RTNH_DATA(hop), hop->rtnh_len - int(RTNH_LENGTH(0)));
    route->gateway = hopAttributes.u32(RTA_GATEWAY);
}

int lookUpRoute(quint32 destAddr, quint32 sourceAddr, unsigned int flags, RouteAnswer *route)
{
    rtmsg header{};
    header.rtm_family = AF_INET;
    header.rtm_dst_len = 32;
    header.rtm_src_len = sourceAddr != 0 ? 32 : 0;
    header.rtm_flags = flags;
    rtnetlink::Request request(RTM_GETROUTE, 0, &header, sizeof header);
    request.addAttribute(RTA_DST, &destAddr, sizeof destAddr);
    if (sourceAddr != 0)
        request.addAttribute(RTA_SRC, &sourceAddr, sizeof sourceAddr);

    rtnetlink::Socket socket;
    return socket.transact(request, [route](const nlmsghdr *answer) {
        if (answer->nlmsg_type != RTM_NEWROUTE || route->found)
            return;
        const rtmsg *message = rtnetlink::headerOf<rtmsg>(answer);
        const rtnetlink::Attributes attributes = rtnetlink::attributesOf<rtmsg>(answer);
        route->found = true;
        route->type = message->rtm_type;
        route->protocol = message->rtm_protocol;
        route->destinationLength = message->rtm_dst_len;
        route->destination = attributes.u32(RTA_DST);
        route->gateway = attributes.u32(RTA_GATEWAY);
        route->ifIndex = attributes.u32(RTA_OIF);
        route->priority = attributes.u32(RTA_PRIORITY);
        if (route->ifIndex == 0 && attributes.has(RTA_MULTIPATH))
            firstNextHop(attributes.get(RTA_MULTIPATH), route);
    });
}

// The kernel reads destination 0.0.0.0 as this host; the IP Helper's answer for it is the
// default route, so that one is looked up in the main table: the lowest metric wins.
int lookUpDefaultRoute(RouteAnswer *route)
{
    rtmsg header{};
    header.rtm_family = AF_INET;
    return rtnetlink::dump(RTM_GETROUTE, &header, sizeof header, [route](const nlmsghdr *answer) {
        if (answer->nlmsg_type != RTM_NEWROUTE)
            return;
        const rtmsg *message = rtnetlink::headerOf<rtmsg>(answer);
        const rtnetlink::Attributes attributes = rtnetlink::attributesOf<rtmsg>(answer);
        if (message->rtm_family != AF_INET || message->rtm_dst_len != 0 || message->rtm_type != RTN_UNICAST
            || attributes.u32(RTA_TABLE, message->rtm_table) != RT_TABLE_MAIN)
            return;
        RouteAnswer candidate;
        candidate.found = true;
        candidate.type = message->rtm_type;
        candidate.protocol = message->rtm_protocol;
        candidate.gateway = attributes.u32(RTA_GATEWAY);
        candidate.ifIndex = attributes.u32(RTA_OIF);
        candidate.priority = attributes.u32(RTA_PRIORITY);
        if (candidate.ifIndex == 0 && attributes.has(RTA_MULTIPATH))
            firstNextHop(attributes.get(RTA_MULTIPATH), &candidate);
        if (candidate.ifIndex != 0 && (!route->found || candidate.priority < route->priority))
            *route = candidate;
    });
}

bool reachesSomewhere(quint8 type)
{
    return type == RTN_UNICAST || type == RTN_LOCAL || type == RTN_BROADCAST || type == RTN_MULTICAST;
}

} // namespace

quint32 getBestRoute(quint32 destAddr, quint32 sourceAddr, MibIpForwardRow *bestRoute)
{
    if (!bestRoute)
        return lasterror::errorInvalidParameter;
    RouteAnswer used;
    const int error = destAddr == 0 ? lookUpDefaultRoute(&used) : lookUpRoute(destAddr, sourceAddr, 0, &used);
    if (error != 0)
        return errorFromErrno(error);
    if (!used.found || used.ifIndex == 0 || !reachesSomewhere(used.type))
        return lasterror::errorNetworkUnreachable;

    RouteAnswer entry;
    if (destAddr == 0 || lookUpRoute(destAddr, sourceAddr, RTM_F_FIB_MATCH, &entry) != 0 || !entry.found)
        entry = used; // kernels before 4.13 know no table-entry lookup
    const quint8 length = entry.found ? entry.destinationLength : 32;

    MibIpForwardRow row;
    row.forwardMask = length == 0 ? 0 : qToBigEndian(quint32(0xffffffffu << (32 - length)));
    row.forwardDest = entry.destination & row.forwardMask;
    row.forwardNextHop = used.gateway;
    row.forwardIfIndex = used.ifIndex;
    row.forwardType = used.gateway != 0 ? MibIpRouteTypeIndirect : MibIpRouteTypeDirect;
    row.forwardProto = entry.protocol == RTPROT_KERNEL ? MibIpProtoLocal : MibIpProtoNetmgmt;
    row.forwardMetric1 = entry.priority;
    *bestRoute = row;
    return lasterror::errorSuccess;
}

quint32 getBestInterface(quint32 destAddr, quint32 *bestIfIndex)
{
    if (!bestIfIndex)
        return lasterror::errorInvalidParameter;
    MibIpForwardRow row;
    const quint32 result = getBestRoute(destAddr, 0, &row);
    if (result == lasterror::errorSuccess)
        *bestIfIndex = row.forwardIfIndex;
    return result;
}

} // namespace iphelper
