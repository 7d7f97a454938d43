#include "iphelper/errno_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/links_linux.h"
#include "iphelper/linkwatch_linux.h"
#include "iphelper/netlink_linux.h"
#include "iphelper/routerows_linux.h"

#include <QList>

#include <memory>

#include <netlink/msg.h>
#include <netlink/route/link.h>
#include <netlink/route/route.h>

#include <linux/rtnetlink.h>
#include <sys/socket.h>

// Route changes come from the kernel's route groups. The link group is joined as well: the
// kernel drops an interface's IPv4 routes without a notification when it goes down, and a
// lost or regained carrier changes no route at all, yet both change which routes are worth
// using, so each change of an interface's connected state is passed on too.

namespace iphelper {

namespace {

using Watch = linkwatch::Watch<RouteChangeCallback>;

void reportRoute(const Watch &watch, nl_msg *message)
{
    const nlmsghdr *header = nlmsg_hdr(message);
    rtnl_route *route = nullptr;
    if (rtnl_route_parse(const_cast<nlmsghdr *>(header), &route) < 0 || !route)
        return;
    const netlink::RouteRecord record = netlink::recordOf(route);
    rtnl_route_put(route);
    if (!watch.families.contains(record.family))
        return;
    const MibNotificationType type = header->nlmsg_type == RTM_DELROUTE       ? MibNotificationType::DeleteInstance
                                     : (header->nlmsg_flags & NLM_F_REPLACE) ? MibNotificationType::ParameterNotification
                                                                             : MibNotificationType::AddInstance;
    for (const MibIpForwardRow2 &row : routerows::rowsOf(record))
        watch.callback(watch.context, &row, type);
}

// A row that names only the interface and the family.
MibIpForwardRow2 interfaceRow(quint32 index, int family)
{
    MibIpForwardRow2 row;
    initializeIpForwardEntry(&row);
    row.interfaceLuid = index;
    row.interfaceIndex = index;
    row.destinationPrefix.prefix.family = sa_family_t(family);
    row.nextHop.family = sa_family_t(family);
    return row;
}

} // namespace

quint32 notifyRouteChange2(quint32 family, RouteChangeCallback callback, void *callerContext,
                           bool initialNotification, NotificationHandle *handle)
{
    const std::shared_ptr<Watch> watch = linkwatch::make(callback, callerContext, family);
    if (!watch || !handle)
        return lasterror::errorInvalidParameter;
    QList<int> groups{RTNLGRP_LINK};
    for (const int routeFamily : std::as_const(watch->families))
        groups.append(routeFamily == AF_INET ? RTNLGRP_IPV4_ROUTE : RTNLGRP_IPV6_ROUTE);
    return linkwatch::start(watch, groups, initialNotification, [watch](nl_msg *message) {
        switch (nlmsg_hdr(message)->nlmsg_type) {
        case RTM_NEWROUTE:
        case RTM_DELROUTE:
            reportRoute(*watch, message);
            break;
        case RTM_NEWLINK:
        case RTM_DELLINK:
            for (const links::ConnectedStates::Change &change : watch->links.update(message)) {
                for (const int family : std::as_const(watch->families)) {
                    const MibIpForwardRow2 row = interfaceRow(change.link.index, family);
                    watch->callback(watch->context, &row, MibNotificationType::ParameterNotification);
                }
            }
            break;
        default:
            break;
        }
    }, handle);
}

} // namespace iphelper
