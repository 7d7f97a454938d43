#pragma once

#include "ipaddress.h"

#include "iphelper/iphelper.h"

#include <QHash>
#include <QMap>
#include <QObject>

// Keeps the destinations that must bypass the tunnel (its server, excluded addresses, the
// local networks) on the best physical route the system has for them, following the
// routing table as it changes; and, while the tunnel carries the default route, clones the
// other interfaces' more specific routes onto the tunnel so that they are captured too.
// Lives on the service's main thread; routes it made go when it goes.
class WindowsRouteMonitor final : public QObject
{
    Q_OBJECT

public:
    // The metric and protocol that mark this monitor's exclusion routes in the routing table.
    static constexpr quint32 exclusionRouteMetric = 24178;
    static constexpr quint32 exclusionRouteProtocol = iphelper::mibIpProtoNetmgmt;

    explicit WindowsRouteMonitor(quint64 luid, QObject *parent = nullptr);

    // Deletes every route that carries the exclusion marks: those of a monitor whose service
    // ended without removing them (killed). Only when no monitor of this process lives.
    static void removeLeftoverRoutes();
    ~WindowsRouteMonitor() override;

    // True when the monitor holds the exclusion from now on: its route is installed, a route
    // of the system serves exactly that prefix, the route could not go in yet (no physical
    // route, or the system refused it: it goes in at a later routing change), or it is an
    // address no route is made for (loopback, broadcast, link-local, multicast). False, with
    // nothing changed, for a duplicate, an invalid prefix or an unreadable routing table. The
    // monitor keeps no count: one delete removes the exclusion, so its callers count.
    bool addExclusionRoute(const IPAddress &prefix);
    bool deleteExclusionRoute(const IPAddress &prefix);
    // Switching it on captures at the next routing change or exclusion change; switching it
    // off removes every captured route at once.
    void setDefaultRouteCapture(bool enable);

public slots:
    void routeChanged();

private:
    struct ExclusionRoute
    {
        iphelper::MibIpForwardRow2 row; // interfaceLuid 0 while no physical route is chosen
        bool installed = false;
    };
    enum class Outcome { Installed, ServedBySystem, NoRoute, Failed };

    static void routeChangeCallback(void *context, const iphelper::MibIpForwardRow2 *row,
                                    iphelper::MibNotificationType type);

    void updateInterfaceMetrics(quint32 family);
    void updateCapturedRoutes(quint32 family, const iphelper::MibIpForwardTable2 *table);
    Outcome updateExclusionRoute(ExclusionRoute *route, const iphelper::MibIpForwardTable2 *table);
    bool isInsideExclusion(const iphelper::IpAddressPrefix &destination) const;
    void removeExclusionRoutes();
    void removeCapturedRoutes();

    QHash<IPAddress, ExclusionRoute> m_exclusionRoutes;
    QMap<quint64, quint32> m_ipv4Metrics;
    QMap<quint64, quint32> m_ipv6Metrics;
    bool m_defaultRouteCapture = false;
    QHash<IPAddress, iphelper::MibIpForwardRow2> m_capturedRoutes; // age: the sweep's seen-mark
    const quint64 m_luid;
    iphelper::NotificationHandle m_routeChangeHandle = nullptr;
};
