#pragma once

#include "ipaddress.h"

#include <QList>
#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>

// One WireGuard or owg tunnel as the daemon sees it: the interface, its one peer (the VPN
// server), the ranges routed into the tunnel and the addresses kept outside it, DNS, MTU,
// the kill-switch and local-network choices, the applications that bypass it and the owg
// parameters. Texts that are null were not given; a given text may be empty.
class InterfaceConfig
{
    Q_GADGET

public:
    // The place of a tunnel in a chain; the daemon holds one tunnel per hop type. The key
    // names are the accepted values of "hopType".
    enum HopType { SingleHop = 0, MultiHopEntry = 1, MultiHopExit = 2 };
    Q_ENUM(HopType)

    static constexpr int defaultMtu = 1420;

    // The tunnel text the tunnel library reads, with the pairs of extra added to the
    // interface section; an empty text when a value would break the text's lines or
    // there is no device address.
    QString toWgConf(const QMap<QString, QString> &extra = {}) const;

    static QString hopTypeName(HopType hopType);

    HopType hopType = SingleHop;
    QString privateKey;
    QString deviceIpv4Address;
    QString deviceIpv6Address;
    QString serverIpv4Gateway;
    QString serverIpv6Gateway;
    QString serverPublicKey;
    QString serverIpv4AddrIn;
    QString serverPskKey;
    QString serverIpv6AddrIn;
    QString primaryDnsServer;
    QString secondaryDnsServer;
    int serverPort = 0;
    int deviceMTU = defaultMtu;
    QList<IPAddress> allowedIPAddressRanges; // longest prefix first
    QStringList excludedAddresses;
    QStringList vpnDisabledApps;
    QStringList allowedDnsServers;
    bool killSwitchOption = false;
    bool routeLanThroughVpn = false;
    QString Jc;
    QString Jmin;
    QString Jmax;
    QString S1;
    QString S2;
    QString S3;
    QString S4;
    QString H1;
    QString H2;
    QString H3;
    QString H4;
    QMap<QString, QString> extraKeys; // "I1" to "I5"
    QString RandomTrailers;
    QString DisableCookies;
    QString HeaderProtectionKey;
    QString ContentPaddingAddition;
    QString RekeyAfterTime;
    QString RekeyTimeout;
    QString RejectAfterTime;
    QString KeepaliveTimeout;
    QString MaxHandshakeAttempts;
};

Q_DECLARE_METATYPE(InterfaceConfig)
