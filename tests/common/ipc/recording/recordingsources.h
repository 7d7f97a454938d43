#pragma once

#include "rep_ipc_interface_source.h"
#include "rep_ipc_process_interface_source.h"

#include <QHash>
#include <QLocalServer>
#include <QProcess>
#include <QRemoteObjectHost>
#include <QStringList>

#include <functional>
#include <memory>

// An IpcInterface source that records every call as "name(arguments)" and answers with
// fixed results, unless answers names another for the member.
class RecordingIpcInterface : public IpcInterfaceSimpleSource
{
    Q_OBJECT

public:
    QStringList calls;
    int nextProcessNumber = 1;
    // By member name: what a bool member answers (0 false, else true), or the count
    // routeAddList answers.
    QHash<QString, int> answers;
    // Runs with each call as it is recorded, before it is answered: what the test does in
    // the service's place (giving an adapter its address, say).
    std::function<void(const QString &call)> onCall;

    // The calls recorded since the last take, once at least `expected` have arrived (the
    // one-way ones arrive later) or waitMs have passed; the caller compares what came.
    QStringList takeCalls(int expected, int waitMs = 5000);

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

private:
    bool record(const QString &call);
};

// An IpcProcessInterface source that records every call; the waits answer true at once.
// Its standard output is what the test hands it, or, with a program to run, that
// program's: start() then runs it with the arguments set since the last setProgram
// (which clears them, as the service's does), its output and end are relayed, and kill()
// and close() reach it.
class RecordingProcess : public IpcProcessInterfaceSimpleSource
{
    Q_OBJECT

public:
    ~RecordingProcess() override;

    QStringList calls;

    // Queues a chunk for the next readAllStandardOutput and announces it.
    void addStandardOutput(const QByteArray &chunk);
    // Each read that returns some of its output writes a line to its standard input, which
    // is what the tun2socks stand-in waits for between its two writes.
    void runOnStart(const QString &program, const QProcessEnvironment &environment);
    QProcess *runningProgram() const { return m_process.get(); }
    // Runs in readAllStandardOutput after the output is taken and before it is answered.
    std::function<void()> onRead;

    void start() override;
    void terminate() override;
    void kill() override;
    void close() override;
    void setArguments(const QStringList &arguments) override;
    void setInputChannelMode(QProcess::InputChannelMode mode) override;
    void setNativeArguments(const QString &arguments) override;
    void setProcessChannelMode(QProcess::ProcessChannelMode mode) override;
    void setProgram(int programId) override;
    void setWorkingDirectory(const QString &dir) override;
    QByteArray readAll() override;
    QByteArray readAllStandardError() override;
    QByteArray readAllStandardOutput() override;
    bool waitForFinished() override;
    bool waitForFinished(int msecs) override;
    bool waitForStarted() override;
    bool waitForStarted(int msecs) override;

private:
    QByteArray m_output;
    QStringList m_arguments;
    QString m_program;
    QProcessEnvironment m_environment;
    std::unique_ptr<QProcess> m_process;
};

// Serves one source under a local server name the way the service does: its own local
// server hands every accepted socket to a host without URL. A name of the service's
// endpoint table is served at its socket in the socket folder.
class TestHost
{
public:
    TestHost(const QString &serverName, QObject *source);
    bool isListening() const { return m_server.isListening(); }

private:
    QLocalServer m_server; // outlives the host, which uses its sockets
    QRemoteObjectHost m_host;
    bool m_published = false;
};
