#pragma once

#include "daemon.h"
#include "dnsutils.h"
#include "wireguardutils.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

// The calls of the daemon's back ends and platform hooks, in order, as one journal, and
// the calls that are to fail, each once. An entry is the operation's name and its argument
// ("updateRoutePrefix 0.0.0.0/0"); a failing entry names a whole entry or an operation.
// A failing call changes nothing.
struct CallRecorder
{
    QStringList journal;
    QSet<QString> failing;

    bool call(const QString &entry);
};

// The WireGuard back end as state a test can compare: the interface, its peers with their
// endpoints and ranges, routes, exclusion routes and the local-network exclusions (which,
// as with a real back end, go with the interface).
class RecordingWireguardUtils : public WireguardUtils
{
public:
    explicit RecordingWireguardUtils(CallRecorder *recorder, QObject *parent = nullptr);

    bool interfaceExists() override { return m_interfaceUp; }
    QString interfaceName() override { return QStringLiteral("wgtest0"); }
    bool addInterface(const InterfaceConfig &config) override;
    bool deleteInterface() override;
    bool updatePeer(const InterfaceConfig &config) override;
    bool deletePeer(const InterfaceConfig &config) override;
    QList<PeerStatus> getPeerStatus() override;
    bool updateRoutePrefix(const IPAddress &prefix) override;
    bool deleteRoutePrefix(const IPAddress &prefix) override;
    bool addExclusionRoute(const IPAddress &prefix) override;
    bool deleteExclusionRoute(const IPAddress &prefix) override;
    bool excludeLocalNetworks(const QList<IPAddress> &ranges) override;

    QStringList state() const;

    // What the tunnel reports of a peer: handshake time (ms since the epoch) and counters.
    QHash<QString, PeerStatus> reported;
    // The configuration the interface was last made with.
    InterfaceConfig lastAdded;

private:
    CallRecorder *m_recorder;
    bool m_interfaceUp = false;
    QMap<QString, QString> m_peers; // key -> "endpoint ranges"
    QSet<QString> m_routes;
    QSet<QString> m_exclusions;
    QStringList m_localNetworks;
};

class RecordingDnsUtils : public DnsUtils
{
public:
    explicit RecordingDnsUtils(CallRecorder *recorder, QObject *parent = nullptr);

    bool updateResolvers(const QString &interfaceName, const QList<QHostAddress> &resolvers) override;
    bool restoreResolvers() override;

    QStringList state() const;

private:
    CallRecorder *m_recorder;
    QString m_resolvers; // "interface addresses", empty when cleared
};

// A daemon over the two recording back ends; its platform hooks are journalled too.
class RecordingDaemon : public Daemon
{
public:
    RecordingDaemon();

    WireguardUtils *wgutils() const override { return wg; }
    DnsUtils *dnsutils() const override { return dns; }
    void prepareActivation(const InterfaceConfig &config, int inetAdapterIndex) override;
    bool run(Op op, const InterfaceConfig &config) override;

    // Everything the back ends hold, one line per item, sorted.
    QStringList state() const;

    CallRecorder recorder;
    RecordingWireguardUtils *const wg;
    RecordingDnsUtils *const dns;
};
