#pragma once

#include "ipcclient.h"
#include "vpnprotocol.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMetaObject>
#include <QProcess>

// The runner of Xray and SSXray containers: the service runs the Xray core, whose local
// SOCKS proxy a tun2socks process (started by the service) turns into the TUN adapter
// "tun2". Once tun2socks reports its stack ready the service configures the adapter,
// the kill switch, the IPv6 block and the peer traffic, and the connection is up.
//
// Every remote call waits in a local event loop, where queued work (the process's end, a
// stop asked for meanwhile) can run: a set-up or an output read that finds a stop has
// happened during its wait ends there, since that stop has undone everything.
class XrayProtocol : public VpnProtocol
{
    Q_OBJECT

public:
    explicit XrayProtocol(const QJsonObject &configuration, QObject *parent = nullptr);
    ~XrayProtocol() override;

    // NoError: the Xray core runs and tun2socks was asked to start; Connected follows
    // when tun2socks reports its stack ready.
    qelv::ErrorCode start() override;
    // Undoes the service's work, ends tun2socks and leaves the runner Disconnected. The kill
    // switch goes with it (the user's disconnect).
    void stop() override;
    // The same, with every address left blocked when the kill switch is on.
    bool stopKeepingBlock() override;

    // The TUN adapter's name and address, which is also the tunnel gateway.
    static constexpr char tunName[] = "tun2";
    static constexpr char tunnelAddress[] = "10.33.0.2";
    // Output kept while waiting for the ready markers.
    static constexpr int maxStackOutput = 64 * 1024;

private slots:
    void onTun2socksOutput();
    void onTun2socksFinished(int exitCode, QProcess::ExitStatus exitStatus);
    void onCoreLost();

private:
    qelv::ErrorCode startCore();
    qelv::ErrorCode launchTun2socks();
    int socksPort() const;
    // Adds bytes to the collected output; true once both ready markers have been seen.
    bool collectOutput(const QByteArray &bytes);
    void onStackReady();
    bool killSwitchWanted() const;
    qelv::ErrorCode configureTunnelAdapter(const IpcClient::InterfacePointer &service);
    // keepBlocked: every address stays blocked in place of the kill switch going.
    void shutDown(bool keepBlocked);
    void teardownTunnelAdapter(const IpcClient::InterfacePointer &service, bool keepBlocked);
    int tunnelAdapterIndex() const;

    QJsonObject m_xrayConfig;
    int m_routeMode = 0;
    QList<QHostAddress> m_dnsServers;
    QString m_remoteAddress;
    PrivilegedProcessHandle m_tun2socksProcess;

    QMetaObject::Connection m_outputConnection;
    // The service's word that the core it runs for this tunnel has failed.
    QMetaObject::Connection m_coreLostConnection;
    QByteArray m_stackOutput;
    bool m_seenDeviceMarker = false;
    bool m_seenProxyMarker = false;
    bool m_stackReady = false;
    bool m_readingOutput = false;
    bool m_moreOutput = false;
    // Advanced by every launch and every stop; work that began under an older value is
    // abandoned.
    quint64 m_generation = 0;
    // The last stop left every address blocked.
    bool m_blockKept = false;
};
