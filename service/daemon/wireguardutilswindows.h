#pragma once

#include "windowstunnelservice.h"
#include "wireguardutils.h"

#include <QPointer>

class WindowsRouteMonitor;
class WireguardFirewall;

// The WireGuard back end of the service: the tunnel interface as a per-tunnel service, its
// one peer over the tunnel's control pipe, routes on the tunnel, the exclusion routes of a
// route monitor, and the firewall around the tunnel. Made once, when the daemon starts.
class WireguardUtilsWindows final : public WireguardUtils
{
    Q_OBJECT

public:
    // Null, with an error line, without a firewall.
    static WireguardUtilsWindows *create(WireguardFirewall *firewall, QObject *parent);
    ~WireguardUtilsWindows() override;

    bool interfaceExists() override;
    QString interfaceName() override;
    // A failure takes back what this call set up.
    bool addInterface(const InterfaceConfig &config) override;
    bool deleteInterface() override;
    // True only when the tunnel took the peer ("errno=0").
    bool updatePeer(const InterfaceConfig &config) override;
    bool deletePeer(const InterfaceConfig &config) override;
    QList<PeerStatus> getPeerStatus() override;
    bool updateRoutePrefix(const IPAddress &prefix) override;
    bool deleteRoutePrefix(const IPAddress &prefix) override;
    bool addExclusionRoute(const IPAddress &prefix) override;
    bool deleteExclusionRoute(const IPAddress &prefix) override;
    bool excludeLocalNetworks(const QList<IPAddress> &ranges) override;

    WindowsTunnelService &tunnelServiceForTesting() { return m_tunnelService; }

signals:
    void backendFailure();

private:
    WireguardUtilsWindows(WireguardFirewall *firewall, QObject *parent);

    // Until the tunnel's adapter is up with its settings, or the tunnel service ended.
    bool awaitTunnelAdapter();
    bool applyKillSwitch();
    void removeInterface();
    void addServerExclusions(const InterfaceConfig &config);
    void deleteServerExclusions(const InterfaceConfig &config);
    // Sends a "set=1" message; true when the tunnel answered "errno=0".
    bool setOverPipe(const QString &message);

    quint64 m_luid = 0;
    int m_adapterIndex = 0; // of the tunnel's adapter, 0 while unknown
    WindowsTunnelService m_tunnelService;
    QPointer<WindowsRouteMonitor> m_routeMonitor;
    QPointer<WireguardFirewall> m_firewall;
    // The server exclusions this object made itself; one the daemon holds already is the
    // daemon's to release.
    QList<IPAddress> m_serverExclusions;
};
