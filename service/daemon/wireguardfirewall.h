#pragma once

#include "interfaceconfig.h"
#include "ipaddress.h"

#include <QList>
#include <QObject>
#include <QString>

// What the WireGuard back end asks of the service's firewall around a tunnel. The firewall
// belongs to the daemon, which outlives the back end; the back end holds it weakly and skips
// the firewall's part once it is gone.
class WireguardFirewall : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // The kill switch bound to the tunnel adapter, in place of every filter of the service,
    // in one transaction: there is no moment without filters. Until the peer's set comes,
    // every other address stays blocked. Below 0: every address blocked.
    virtual bool enableKillSwitch(int vpnAdapterIndex) = 0;
    // The way back once the tunnel goes: every filter of the service removed, or everything
    // blocked (strict mode, or the tunnel went under a kill switch nobody lifted).
    virtual bool disableKillSwitch() = 0;
    // The peer's blocked ranges, the DNS servers let through on the tunnel's adapter and the
    // addresses let through beside it, recorded under the configuration's server key; they
    // take the place of the block that held the adapter.
    virtual bool enablePeerTraffic(const InterfaceConfig &config, int vpnAdapterIndex) = 0;
    // The peer's set removed; a tunnel's adapter still let through is blocked around again.
    virtual bool disablePeerTraffic(const QString &tag) = 0;
    // The ranges let through beside the tunnel, in place of the earlier ones.
    virtual bool enableLanBypass(const QList<IPAddress> &ranges) = 0;
    // Whether any kill switch is in place.
    virtual bool isBlocking() const = 0;
};
