#pragma once

#include "firewallrange.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the firewall needs to know of a tunnel's peer: the members of the interface
// configuration it reads, under the same names, so that the configuration can take its place.
struct PeerTrafficConfig
{
    QString serverPublicKey; // the tag of the peer's filters
    QString serverIpv4Gateway;
    QString serverIpv6Gateway;
    QString serverIpv4AddrIn;
    QString primaryDnsServer;
    QString secondaryDnsServer;
    QList<FirewallRange> allowedIPAddressRanges;
    QStringList excludedAddresses;
    QStringList vpnDisabledApps;
    QStringList allowedDnsServers;
};
