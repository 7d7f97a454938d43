#pragma once

#include "daemonprotocol.h"
#include "interfaceconfig.h"
#include "ipaddress.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

class AddressUtils;
class DnsUtils;
class WireguardUtils;

// The platform-independent core of the WireGuard daemon: brings a tunnel up step by step
// through the platform's WireGuard and DNS utilities, switches the server of a running
// tunnel in place, announces the first handshake, reports status and takes everything down
// again. One exists in the service; it is published as Daemon::instance while it lives.
class Daemon : public QObject
{
    Q_OBJECT

public:
    enum class Op { Up = 0, Down = 1, Switch = 2 };

    struct PeerConnection
    {
        QDateTime date; // invalid until the first handshake with the peer was seen
        InterfaceConfig config;
    };

    explicit Daemon(QObject *parent = nullptr);
    ~Daemon() override;

    static Daemon *instance();

    // Fills config from the keys of an "activate" command; false (with one log line) when a
    // key is missing or of the wrong form. Needs no daemon.
    static bool parseConfig(const QJsonObject &command, InterfaceConfig &config);
    // True when key is absent (list unchanged) or holds an array of strings (appended).
    static bool parseStringList(const QJsonObject &object, const QString &key, QStringList &list);

    // A failed activation takes back what it set up, newest first, and emits
    // activationFailure.
    virtual bool activate(const InterfaceConfig &config);
    virtual bool deactivate(bool emitSignals = true);
    virtual QJsonObject getStatus();
    virtual void prepareActivation(const InterfaceConfig &config, int inetAdapterIndex);
    virtual void activateSplitTunnel(const InterfaceConfig &config, int vpnAdapterIndex);
    virtual bool run(Op op, const InterfaceConfig &config);
    virtual bool supportServerSwitching(const InterfaceConfig &config) const;
    virtual bool switchServer(const InterfaceConfig &config);
    virtual WireguardUtils *wgutils() const = 0;
    virtual bool hasAddressUtils() const;
    virtual AddressUtils *addressUtils() const;
    virtual DnsUtils *dnsutils() const;

    void checkHandshake();
    bool maybeUpdateResolvers(const InterfaceConfig &config);
    // The daemon is the one owner of the exclusion count: every activation that asks for an
    // address counts once, and the back end's exclusion goes with the last one. An address the
    // back end holds (also one whose route goes in only later) is counted.
    bool addExclusionRoute(const IPAddress &address);
    bool removeExclusionRoute(const IPAddress &address);
    QString logs() const;
    void cleanLogs();

    bool isAwaitingHandshakeForTesting() const { return m_handshakeTimer.isActive(); }

signals:
    void connected(const QString &pubkey);
    void activationFailure();
    void disconnected();
    void backendFailure(DaemonError reason = DaemonError::None);

private:
    bool activateFresh(const InterfaceConfig &config);
    bool switchInPlace(const InterfaceConfig &config);
    void switchBack(const InterfaceConfig &current, const PeerConnection &previous, bool ranSwitch);
    bool moveServer(const InterfaceConfig &from, const InterfaceConfig &to);
    bool restoreResolvers();
    void resetResolversToHeld();
    bool fail();

    QMap<int, PeerConnection> m_connections; // by hop type: the first is the lowest
    QHash<IPAddress, int> m_exclusionCounts;
    QTimer m_handshakeTimer;
    bool m_deactivating = false;
};
