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

    bool enableKillSwitch(int vpnAdapterIndex) override;
    bool disableKillSwitch() override;
    bool enablePeerTraffic(const InterfaceConfig &config) override;
    bool disablePeerTraffic(const QString &tag) override;
    bool enableLanBypass(const QList<IPAddress> &ranges) override;

    // While set, taking the tunnel's filters away blocks everything instead of lifting the
    // filters: an activation that wants the kill switch and fails must not leave the machine
    // open, not even for a moment.
    void setBlockOnDisable(bool block) { m_blockOnDisable = block; }

private:
    explicit WireguardFirewallWindows(WindowsFirewall *firewall);

    WindowsFirewall *const m_firewall;
    bool m_blockOnDisable = false;
};
