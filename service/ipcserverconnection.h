#pragma once

#include "localsocket/peercheck.h"
#include "rep_ipc_interface_source.h"

#include <QPointer>

#include <memory>

class IpcServer;
class QLocalSocket;
class QRemoteObjectHost;

// One client of the main socket, served on a thread of its own: its host publishes this
// object to that client alone, and each call goes on to the one IpcServer. Calls that run a
// system program wait here, on this thread, so a slow or hung program holds up only the
// client that asked; every other call is made on the main thread, where the service's state
// lives, and waits for it there. The IpcServer's signals reach the client through this
// object.
//
// Made on the main thread with the accepted socket, then moved to its thread and begun
// there; clientLeft() says the client has gone, and the owner then deletes it on its thread.
class IpcServerConnection : public IpcInterfaceSource
{
    Q_OBJECT

public:
    IpcServerConnection(IpcServer *server, QLocalSocket *socket, const localsocket::PeerCredentials &peer);
    ~IpcServerConnection() override;

    Q_INVOKABLE void begin();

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

signals:
    void clientLeft();

private:
    // Runs work on the main thread and waits for its result.
    template <typename Work>
    auto onMain(Work work) -> decltype(work());

    IpcServer *const m_server;
    const localsocket::PeerCredentials m_peer;
    QPointer<QLocalSocket> m_socket; // a child of this object
    std::unique_ptr<QRemoteObjectHost> m_host;
    bool m_left = false;
};
