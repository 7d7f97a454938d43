#pragma once

#include "iphelper/iphelper.h"

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QNetworkInterface>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class DnsUtilsWindows;

// The client's changes to IPv4 routing and adapters outside the WireGuard daemon: routes
// through a gateway (remembered, so that exactly those can be taken away again), the
// address of the Xray path's TUN adapter, the IPv6 block, the DNS cache flush and the TUN
// adapter's DNS servers. One object per process, used on the service's main thread, except
// the DNS flush, the IPv6 block and the DNS servers, which the IPC server runs one at a time
// on a thread of their own.
class RouterWin : public QObject
{
    Q_OBJECT

public:
    static RouterWin &Instance();

    int routeAddList(const QString &gw, const QStringList &ips);
    int routeDeleteList(const QString &gw, const QStringList &ips);
    bool clearSavedRoutes();
    bool createTun(const QString &dev, const QString &subnet);
    bool flushDns();
    void resetIpStack();
    bool StartRoutingIpv6();
    bool StopRoutingIpv6();
    bool updateResolvers(const QString &ifname, const QList<QHostAddress> &resolvers);
    bool restoreResolvers();

    // The process id of a running service of the service manager, 0 when it has none. The
    // service's start sets it before the first Instance(); without one, suspending the
    // connection manager fails (and says so).
    using ServiceProcessLookup = std::function<qint64(const QString &serviceName)>;
    static void setServiceProcessLookup(ServiceProcessLookup lookup);

private:
    RouterWin();
    ~RouterWin() override;

    void suspendWcmSvc(bool suspend);
    void resumeWcmSvcLeftSuspended();
    bool isServiceTunAdapter(quint64 luid) const;
    static QNetworkInterface loopbackInterface();
    static bool addLoopbackRoute(const QString &range, int interfaceIndex);
    static bool deleteLoopbackRoute(const QString &range, int interfaceIndex);
    static void unicastAddressChanged(void *context, const iphelper::MibUnicastIpAddressRow *row,
                                      iphelper::MibNotificationType type);

    QMap<QString, iphelper::MibIpForwardRow> m_savedRoutes;
    bool m_suspended = false;
    DnsUtilsWindows *m_dnsUtils = nullptr;
};
