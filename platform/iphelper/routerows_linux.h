#pragma once

#include "iphelper/iphelper.h"
#include "iphelper/netlink_linux.h"

#include <QList>

// The routing-table rows (MIB_IPFORWARD_ROW2) of kernel routes, shared by the table read and
// the change notification so that both report one route the same way.
namespace iphelper::routerows {

// The rows of one route: one per next hop for a unicast route of the main table, none for
// any other.
QList<MibIpForwardRow2> rowsOf(const netlink::RouteRecord &route);

} // namespace iphelper::routerows
