#pragma once

#include "daemon.h"

#include <QPointer>

#include <memory>

class DnsUtilsWindows;
class WindowsFirewall;
class WindowsSplitTunnel;
class WireguardFirewallWindows;
class WireguardUtilsWindows;

// The daemon the service runs: it makes and owns the WireGuard back end, the DNS utilities
// and the application split tunnel, and holds the one firewall. It picks the adapter that
// carries the traffic outside the tunnel, starts and stops the split tunnel around
// WireGuard activations (and for other tunnels when the kill switch asks), takes the tunnel
// down when its service dies, and settles the kill switch after a failed activation.
//
// It lives in the service library rather than beside the daemon core because the split
// tunnel, the firewall and the kill switch it drives are the service's.
class WindowsDaemon final : public Daemon
{
    Q_OBJECT

public:
    // Opens the firewall, makes the back end (which removes a tunnel service left by an
    // earlier run) and sets up the split-tunnel driver; binds the kill switch's calls.
    WindowsDaemon();
    ~WindowsDaemon() override;

    bool activate(const InterfaceConfig &config) override;
    // Without events nobody asked for it (the last client left or crashed): a kill switch
    // that is on stays on. With events (the client's "deactivate") the kill switch is lifted,
    // unless the client connects again at once (a reconnect).
    bool deactivate(bool emitSignals = true) override;
    // The service stops: the tunnel goes, and with it the kill switch outside strict mode.
    void shutDown();
    void prepareActivation(const InterfaceConfig &config, int inetAdapterIndex) override;
    void activateSplitTunnel(const InterfaceConfig &config, int vpnAdapterIndex) override;
    // Always true: a split tunnel that fails is reported, it never fails the tunnel.
    bool run(Op op, const InterfaceConfig &config) override;
    WireguardUtils *wgutils() const override;
    DnsUtils *dnsutils() const override;

    int inetAdapterIndexForTesting() const { return m_inetAdapterIndex; }
    WireguardUtilsWindows *wireguardUtilsForTesting() const { return m_wgutils; }
    bool hasSplitTunnelForTesting() const { return m_splitTunnel != nullptr; }

private:
    void onBackendFailure();
    void onActivationFailure();

    int m_inetAdapterIndex = -1;
    WireguardUtilsWindows *m_wgutils = nullptr;
    DnsUtilsWindows *m_dnsutils = nullptr;
    std::unique_ptr<WindowsSplitTunnel> m_splitTunnel;
    QPointer<WindowsFirewall> m_firewall;
    QPointer<WireguardFirewallWindows> m_wireguardFirewall;
    // Whether the activation under way (or the one that just failed) wants the kill switch.
    bool m_activationWantsKillSwitch = false;
    bool m_activating = false;
};
