#include "iphelper/errno_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/netlink_linux.h"

#include <QtEndian>

#include <cstring>

#include <netinet/in.h>
#include <linux/rtnetlink.h>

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

quint32 ipv4Of(const QByteArray &bytes)
{
    quint32 value = 0;
    if (bytes.size() == int(sizeof value))
        memcpy(&value, bytes.constData(), sizeof value);
    return value;
}

// A table entry with several next hops is reported by its first.
RouteAnswer answerOf(const netlink::RouteRecord &record)
{
    RouteAnswer answer;
    answer.found = true;
    answer.type = record.type;
    answer.protocol = record.protocol;
    answer.destinationLength = record.destinationLength;
    answer.destination = ipv4Of(record.destination);
    answer.priority = record.priority;
    if (!record.nextHops.isEmpty()) {
        answer.ifIndex = record.nextHops.first().ifIndex;
        answer.gateway = ipv4Of(record.nextHops.first().gateway);
    }
    return answer;
}

int lookUpRoute(quint32 destAddr, quint32 sourceAddr, unsigned int flags, RouteAnswer *route)
{
    rtmsg header{};
    header.rtm_family = AF_INET;
    header.rtm_dst_len = 32;
    header.rtm_src_len = sourceAddr != 0 ? 32 : 0;
    header.rtm_flags = flags;
    netlink::Message request(nlmsg_alloc_simple(RTM_GETROUTE, 0));
    if (!request || nlmsg_append(request.get(), &header, sizeof header, NLMSG_ALIGNTO) < 0
        || nla_put(request.get(), RTA_DST, sizeof destAddr, &destAddr) < 0
        || (sourceAddr != 0 && nla_put(request.get(), RTA_SRC, sizeof sourceAddr, &sourceAddr) < 0))
        return ENOMEM;

    netlink::Socket socket;
    return socket.transact(request.get(), [route](nlmsghdr *answer) {
        netlink::RouteRecord record;
        if (route->found || !netlink::parseRoute(answer, &record))
            return;
        *route = answerOf(record);
    });
}

// The kernel reads destination 0.0.0.0 as this host; the IP Helper's answer for it is the
// default route, so that one is looked up in the main table: the lowest metric wins.
int lookUpDefaultRoute(RouteAnswer *route)
{
    QList<netlink::RouteRecord> routes;
    const int error = netlink::dumpRoutes(AF_INET, &routes);
    for (const netlink::RouteRecord &record : std::as_const(routes)) {
        if (record.destinationLength != 0 || record.type != RTN_UNICAST || record.table != RT_TABLE_MAIN)
            continue;
        const RouteAnswer candidate = answerOf(record);
        if (candidate.ifIndex != 0 && (!route->found || candidate.priority < route->priority))
            *route = candidate;
    }
    return error;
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
    row.forwardType = used.gateway != 0 ? mibIpRouteTypeIndirect : mibIpRouteTypeDirect;
    row.forwardProto = entry.protocol == RTPROT_KERNEL ? mibIpProtoLocal : mibIpProtoNetmgmt;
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
