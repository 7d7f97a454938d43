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

namespace platform::iphelper {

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
        if (route->ifIndex == 0 && attributes.has(RTA_MULTIPATH)) {
            // A table entry with several next hops: report the first.
            const rtattr *multipath = attributes.get(RTA_MULTIPATH);
            const auto *hop = static_cast<const rtnexthop *>(RTA_DATA(multipath));
            if (RTA_PAYLOAD(multipath) >= sizeof(rtnexthop) && RTNH_OK(hop, int(RTA_PAYLOAD(multipath)))) {
                route->ifIndex = quint32(hop->rtnh_ifindex);
                const rtnetlink::Attributes hopAttributes(RTNH_DATA(hop), hop->rtnh_len - int(RTNH_LENGTH(0)));
                route->gateway = hopAttributes.u32(RTA_GATEWAY);
            }
        }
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
        return lasterror::ErrorInvalidParameter;
    RouteAnswer used;
    const int error = lookUpRoute(destAddr, sourceAddr, 0, &used);
    if (error != 0)
        return errorFromErrno(error);
    if (!used.found || used.ifIndex == 0 || !reachesSomewhere(used.type))
        return lasterror::ErrorNetworkUnreachable;

    RouteAnswer entry;
    if (lookUpRoute(destAddr, sourceAddr, RTM_F_FIB_MATCH, &entry) != 0 || !entry.found)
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
    return lasterror::ErrorSuccess;
}

quint32 getBestInterface(quint32 destAddr, quint32 *bestIfIndex)
{
    if (!bestIfIndex)
        return lasterror::ErrorInvalidParameter;
    MibIpForwardRow row;
    const quint32 result = getBestRoute(destAddr, 0, &row);
    if (result == lasterror::ErrorSuccess)
        *bestIfIndex = row.forwardIfIndex;
    return result;
}

} // namespace platform::iphelper
