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
    // in one transaction: there is no moment without filters.
    virtual bool enableKillSwitch(int vpnAdapterIndex) = 0;
    // The way back once the tunnel goes: every filter of the service removed, or, in strict
    // mode, everything blocked.
    virtual bool disableKillSwitch() = 0;
    // The peer's blocked ranges and the DNS servers and addresses let through, recorded under
    // the configuration's server key.
    virtual bool enablePeerTraffic(const InterfaceConfig &config) = 0;
    virtual bool disablePeerTraffic(const QString &tag) = 0;
    // The ranges let through beside the tunnel, in place of the earlier ones.
    virtual bool enableLanBypass(const QList<IPAddress> &ranges) = 0;
};
