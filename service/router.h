#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

// The routing and adapter requests of the IPC slots, each forwarded to the one RouterWin.
class Router : public QObject
{
    Q_OBJECT

public:
    static int routeAddList(const QString &gw, const QStringList &ips);
    static int routeDeleteList(const QString &gw, const QStringList &ip);
    static bool clearSavedRoutes();
    static bool createTun(const QString &dev, const QString &subnet);
    static bool flushDns();
    static void resetIpStack();
    static bool StartRoutingIpv6();
    static bool StopRoutingIpv6();
    static bool updateResolvers(const QString &ifname, const QList<QHostAddress> &resolvers);
    static bool restoreResolvers();
};
