#pragma once

#include "pinghelper.h"
#include "rep_ipc_interface_source.h"

#include <QMap>
#include <QPointer>
#include <QSharedPointer>
#include <QString>

class IpcServerProcess;
class PeerCheckedLocalServer;
class QLocalSocket;
class QRemoteObjectHost;

// The service's side of the client's main remote object: each slot hands its request to the
// part of the service that does the work (routes, DNS and IPv6 to the router, the kill switch,
// the Xray core, the gateway ping, the service log) and answers with what it did. It also
// makes the endpoints of privileged processes, and undoes the client's network state once
// the last client has gone. Everything runs on the service's main thread.
//
// A process endpoint serves only the uid that asked for it, and only one connection; it goes
// (with its host and process) once its process has ended and its client has left.
class IpcServer : public IpcInterfaceSource
{
    Q_OBJECT

public:
    explicit IpcServer(QObject *parent = nullptr);
    ~IpcServer() override;

    int createPrivilegedProcess() override;

    int routeAddList(const QString &gw, const QStringList &ips) override;
    bool clearSavedRoutes() override;
    bool routeDeleteList(const QString &gw, const QStringList &ip) override;
    bool flushDns() override;
    void resetIpStack() override;

    bool checkAndInstallDriver() override;
    QStringList getTapList() override;

    void cleanUp() override;
    void setLogsEnabled(bool enabled) override;
    void clearLogs() override;

    bool createTun(const QString &dev, const QString &subnet) override;
    bool deleteTun(const QString &dev) override;

    bool StartRoutingIpv6() override;
    bool StopRoutingIpv6() override;

    bool disableKillSwitch() override;
    bool disableAllTraffic() override;
    bool refreshKillSwitch(bool enabled) override;
    bool addKillSwitchAllowedRange(const QStringList &ranges) override;
    bool resetKillSwitchAllowedRange(const QStringList &ranges) override;
    bool enablePeerTraffic(const QJsonObject &configStr) override;
    bool enableKillSwitch(const QJsonObject &excludeAddr, int vpnAdapterIndex) override;

    bool updateResolvers(const QString &ifname, const QList<QHostAddress> &resolvers) override;
    bool restoreResolvers() override;

    bool xrayStart(const QString &config) override;
    bool xrayStop() override;

    bool startNetworkCheck(const QString &serverIpv4Gateway, const QString &deviceIpv4Address) override;
    bool stopNetworkCheck() override;

    // Run by the root object once no client has been connected for a while: kill switch
    // lifted, IPv6 routing restored, DNS servers restored, saved routes removed, DNS cache
    // flushed, the TUN adapter forgotten, the Xray core stopped and every privileged
    // process killed, in this order; then the endpoints nobody uses any more go.
    void resetNetworkState();

    // Test hooks: the process endpoints there are, and the gateway ping.
    int processEndpointCountForTesting() const { return int(m_processes.size()); }
    PingHelper &pingHelperForTesting() { return m_pingHelper; }

private:
    struct ProcessDescriptor
    {
        QSharedPointer<IpcServerProcess> ipcProcess;
        QSharedPointer<QRemoteObjectHost> serverNode;
        QSharedPointer<PeerCheckedLocalServer> localServer;
        QPointer<QLocalSocket> client;
        bool hadClient = false;
    };

    void onProcessConnection(int processNumber);
    // Removes the endpoint when its process is not running and no client is connected to it,
    // provided a client has come and gone, or every client of the service has.
    void releaseEndpointIfDone(int processNumber, bool everyClientGone = false);

    int m_localpid = 0;
    QMap<int, ProcessDescriptor> m_processes;
    PingHelper m_pingHelper;
    QString m_tunName;
};
