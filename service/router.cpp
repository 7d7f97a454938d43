/*
 * Hands each static call straight to RouterWin::Instance() and returns its result unchanged, so
 * checks, state and thread rules all belong to RouterWin, which the first call constructs if
 * nothing has before.
 */
#include "router.h"

#include "routerwin.h"

// The count of entries now present, those that already existed included; 0 also when the gateway
// is not an IPv4 address.
int Router::routeAddList(const QString &gw, const QStringList &ips)
{
    return RouterWin::Instance().routeAddList(gw, ips);
}

int Router::routeDeleteList(const QString &gw, const QStringList &ip)
{
    return RouterWin::Instance().routeDeleteList(gw, ip);
}

bool Router::clearSavedRoutes()
{
    return RouterWin::Instance().clearSavedRoutes();
}

bool Router::createTun(const QString &dev, const QString &subnet)
{
    return RouterWin::Instance().createTun(dev, subnet);
}

bool Router::flushDns()
{
    return RouterWin::Instance().flushDns();
}

void Router::resetIpStack()
{
    RouterWin::Instance().resetIpStack();
}

bool Router::StartRoutingIpv6()
{
    return RouterWin::Instance().StartRoutingIpv6();
}

bool Router::StopRoutingIpv6()
{
    return RouterWin::Instance().StopRoutingIpv6();
}

bool Router::updateResolvers(const QString &ifname, const QList<QHostAddress> &resolvers)
{
    return RouterWin::Instance().updateResolvers(ifname, resolvers);
}

bool Router::restoreResolvers()
{
    return RouterWin::Instance().restoreResolvers();
}
