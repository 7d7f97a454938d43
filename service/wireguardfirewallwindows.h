#pragma once

#include "wireguardfirewall.h"

class WindowsFirewall;

// The WireGuard back end's part of the service's firewall and kill switch. A child of the
// firewall, so that it goes with it and the back end's weak hold sees that.
class WireguardFirewallWindows final : public WireguardFirewall
{
    Q_OBJECT

public:
    // Null without a firewall.
    static WireguardFirewallWindows *create(WindowsFirewall *firewall);

    // How taking the tunnel's filters away ends.
    enum class Teardown {
        Lift,           // every filter goes (in strict mode everything stays blocked)
        Block,          // everything stays blocked: an activation that wants the kill switch failed
        KeepIfOn,       // nobody asked: a kill switch that is on stays on
        LiftAfterGrace, // the client asked: lifted unless a connection follows at once
    };

    bool enableKillSwitch(int vpnAdapterIndex) override;
    bool disableKillSwitch() override;
    bool enablePeerTraffic(const InterfaceConfig &config, int vpnAdapterIndex) override;
    bool disablePeerTraffic(const QString &tag) override;
    bool enableLanBypass(const QList<IPAddress> &ranges) override;
    bool isBlocking() const override;

    Teardown teardown() const { return m_teardown; }
    void setTeardown(Teardown teardown) { m_teardown = teardown; }

private:
    explicit WireguardFirewallWindows(WindowsFirewall *firewall);

    WindowsFirewall *const m_firewall;
    Teardown m_teardown = Teardown::Lift;
};
