#include "wireguardfirewallwindows.h"

#include "killswitch.h"
#include "windowsfirewall.h"

namespace {

FirewallRange rangeOf(const IPAddress &address)
{
    return FirewallRange(address.address(), address.prefixLength());
}

PeerTrafficConfig peerTrafficOf(const InterfaceConfig &config)
{
    PeerTrafficConfig peer;
    peer.serverPublicKey = config.serverPublicKey;
    peer.serverIpv4Gateway = config.serverIpv4Gateway;
    peer.serverIpv6Gateway = config.serverIpv6Gateway;
    peer.serverIpv4AddrIn = config.serverIpv4AddrIn;
    peer.primaryDnsServer = config.primaryDnsServer;
    peer.secondaryDnsServer = config.secondaryDnsServer;
    for (const IPAddress &range : config.allowedIPAddressRanges)
        peer.allowedIPAddressRanges << rangeOf(range);
    peer.excludedAddresses = config.excludedAddresses;
    peer.vpnDisabledApps = config.vpnDisabledApps;
    peer.allowedDnsServers = config.allowedDnsServers;
    return peer;
}

} // namespace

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
    return KillSwitch::instance()->disableKillSwitch();
}

bool WireguardFirewallWindows::enablePeerTraffic(const InterfaceConfig &config)
{
    return m_firewall->enablePeerTraffic(peerTrafficOf(config));
}

bool WireguardFirewallWindows::disablePeerTraffic(const QString &tag)
{
    return m_firewall->disablePeerTraffic(tag);
}

bool WireguardFirewallWindows::enableLanBypass(const QList<IPAddress> &ranges)
{
    QList<FirewallRange> converted;
    for (const IPAddress &range : ranges)
        converted << rangeOf(range);
    return m_firewall->enableLanBypass(converted);
}
