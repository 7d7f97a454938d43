#pragma once

#include "descriptorreserve.h"
#include "localsocket/peercheck.h"
#include "pinghelper.h"
#include "rep_ipc_interface_source.h"

#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QThreadPool>

class IpcServerEndpoint;
class QThread;

// The service's side of the client's main remote object: each slot hands its request to the
// part of the service that does the work (routes, DNS and IPv6 to the router, the kill switch,
// the Xray core, the gateway ping, the service log) and answers with what it did. It also
// makes the endpoints of privileged processes, and undoes the client's network state once
// the last client has gone. Everything runs on the service's main thread, except the slots
// that run system programs (the DNS flush, the IPv6 block, the DNS servers): those may be
// called from any thread, and their work runs on one thread of its own, one after another in
// the order asked, so that a slow or hung program holds up only the callers waiting for it.
//
// A process endpoint serves only the uid that asked for it, and only one connection, on a
// thread of its own (so its waits never hold up the main thread); it goes (with its host and
// process) once its process has ended and its client has left, or when no client came to it
// within endpointIdleLimitMs. A caller holds at most endpointsPerCaller endpoints at once,
// and none is made while the service is short of file descriptors.
class IpcServer : public IpcInterfaceSource
{
    Q_OBJECT

public:
    // The client needs one per connection attempt, and a few while old ones go.
    static constexpr int endpointsPerCaller = 8;
    // The client connects to its endpoint at once.
    static constexpr int endpointIdleLimitMs = 10000;
    // Free descriptors an endpoint leaves at least: running out of them ends the program at
    // the next thread or pipe anything makes.
    static constexpr int descriptorReserve = descriptorreserve::forWork;

    explicit IpcServer(QObject *parent = nullptr);
    ~IpcServer() override;

    int createPrivilegedProcess() override;
    // The same for a caller named here rather than by the connection whose data is read.
    int createPrivilegedProcessFor(const localsocket::PeerCredentials &caller);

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

    // Test hooks: the process endpoints there are, the threads of endpoints not yet ended,
    // a shorter wait for an endpoint's client, and the gateway ping.
    int processEndpointCountForTesting() const { return int(m_processes.size()); }
    int endpointThreadCountForTesting() const;
    void setEndpointIdleLimitForTesting(int msecs) { m_idleLimitMs = msecs; }
    PingHelper &pingHelperForTesting() { return m_pingHelper; }

private:
    struct ProcessDescriptor
    {
        QThread *thread = nullptr;
        IpcServerEndpoint *endpoint = nullptr; // lives on thread
        quint32 uid = 0;
    };

    template <typename Work>
    bool runSystemWork(Work work);
    void onEndpointDone(int processNumber);
    static void endEndpoint(const ProcessDescriptor &descriptor);

    int m_localpid = 0;
    QMap<int, ProcessDescriptor> m_processes;
    // Every endpoint thread not deleted yet, also those of endpoints that are done.
    QList<QPointer<QThread>> m_threads;
    int m_idleLimitMs = endpointIdleLimitMs;
    PingHelper m_pingHelper;
    QString m_tunName;
    QThreadPool m_systemWork; // one thread; made last, so it goes first and its work ends
};
