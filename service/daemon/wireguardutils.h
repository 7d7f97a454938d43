#pragma once

#include "interfaceconfig.h"
#include "ipaddress.h"

#include <QList>
#include <QObject>
#include <QString>

// The WireGuard back end the daemon works through: the tunnel interface, its one peer,
// the routes into the tunnel and the exclusion routes that keep addresses outside it.
// Each platform supplies one.
class WireguardUtils : public QObject
{
    Q_OBJECT

public:
    struct PeerStatus
    {
        QString publicKey; // standard Base64, as in InterfaceConfig
        qint64 handshake = 0; // latest handshake, milliseconds since the epoch; 0 for none
        qint64 rxBytes = 0;
        qint64 txBytes = 0;
    };

    using QObject::QObject;

    virtual bool interfaceExists() = 0;
    virtual QString interfaceName() = 0;
    virtual bool addInterface(const InterfaceConfig &config) = 0;
    // Deleting the interface also removes what it owns, the local-network exclusions too.
    virtual bool deleteInterface() = 0;
    virtual bool updatePeer(const InterfaceConfig &config) = 0;
    virtual bool deletePeer(const InterfaceConfig &config) = 0;
    virtual QList<PeerStatus> getPeerStatus() = 0;
    virtual bool updateRoutePrefix(const IPAddress &prefix) = 0;
    virtual bool deleteRoutePrefix(const IPAddress &prefix) = 0;
    virtual bool addExclusionRoute(const IPAddress &prefix) = 0;
    virtual bool deleteExclusionRoute(const IPAddress &prefix) = 0;
    virtual bool excludeLocalNetworks(const QList<IPAddress> &ranges) = 0;
};
