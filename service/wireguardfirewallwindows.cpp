#include "wireguardfirewallwindows.h"

#include "killswitch.h"
#include "windowsfirewall.h"

WireguardFirewallWindows *WireguardFirewallWindows::create(WindowsFirewall *firewall)
{
    return firewall ? new WireguardFirewallWindows(firewall) : nullptr;
}

WireguardFirewallWindows::WireguardFirewallWindows(WindowsFirewall *firewall)
    : WireguardFirewall(firewall), m_firewall(firewall)
{
}

bool WireguardFirewallWindows::enableKillSwitch(int vpnAdapterIndex)
{
    return m_firewall->replaceAllWithKillSwitch(vpnAdapterIndex);
}

bool WireguardFirewallWindows::disableKillSwitch()
{
    if (m_blockOnDisable)
        return KillSwitch::instance()->disableAllTraffic();
    return KillSwitch::instance()->disableKillSwitch();
}

bool WireguardFirewallWindows::enablePeerTraffic(const InterfaceConfig &config)
{
    return m_firewall->enablePeerTraffic(config);
}

bool WireguardFirewallWindows::disablePeerTraffic(const QString &tag)
{
    return m_firewall->disablePeerTraffic(tag);
}

bool WireguardFirewallWindows::enableLanBypass(const QList<IPAddress> &ranges)
{
    return m_firewall->enableLanBypass(ranges);
}
