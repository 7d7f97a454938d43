/*
 * Lets the WireGuard back end work the service's firewall through its own interface. Switching the
 * kill switch on, peer traffic, LAN bypass and the blocking state are passed straight to the
 * WindowsFirewall given at creation. Switching the kill switch off goes to the KillSwitch
 * singleton instead, and the teardown mode set beforehand picks how.
 */
#include "wireguardfirewallwindows.h"

#include "killswitch.h"
#include "windowsfirewall.h"

WireguardFirewallWindows *WireguardFirewallWindows::create(WindowsFirewall *firewall)
{
    // The methods below use m_firewall unchecked, which relies on null being turned away here.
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
    KillSwitch *const killSwitch = KillSwitch::instance();
    // The mode is not reset afterwards, so it also governs later calls until setTeardown() changes
    // it.
    switch (m_teardown) {
    case Teardown::Block:
        return killSwitch->disableAllTraffic();
    case Teardown::KeepIfOn:
        return killSwitch->keepBlockingIfOn();
    case Teardown::LiftAfterGrace:
        return killSwitch->liftAfterGrace();
    case Teardown::Lift:
        break;
    }
    return killSwitch->disableKillSwitch();
}

bool WireguardFirewallWindows::enablePeerTraffic(const InterfaceConfig &config, int vpnAdapterIndex)
{
    return m_firewall->enablePeerTraffic(config, vpnAdapterIndex);
}

bool WireguardFirewallWindows::disablePeerTraffic(const QString &tag)
{
    return m_firewall->disablePeerTraffic(tag);
}

bool WireguardFirewallWindows::enableLanBypass(const QList<IPAddress> &ranges)
{
    return m_firewall->enableLanBypass(ranges);
}

bool WireguardFirewallWindows::isBlocking() const
{
    return m_firewall->isBlocking();
}
