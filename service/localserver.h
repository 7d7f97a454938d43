#pragma once

#include "daemonlocalserver.h"
#include "ipcserver.h"
#include "networkwatcher.h"
#include "windowsdaemon.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSharedPointer>

class IpcServerConnection;
class PeerCheckedLocalServer;
class QThread;
class QTimer;

// The root object of the service: it owns every long-lived part (the IPC server and the host
// that publishes it, the network watcher, the daemon's command socket and the daemon), serves
// the main socket, and undoes a client's network state once no client has been connected for
// a while. Members are made in the order they are declared and go in the reverse order.
//
// Each client of the main socket is served on a thread of its own (IpcServerConnection), so
// that a call that waits (a system program) holds up that client alone.
class LocalServer : public QObject
{
    Q_OBJECT

public:
    explicit LocalServer(QObject *parent = nullptr);
    ~LocalServer() override;

    // False when the main socket does not listen: the program serves nobody and should end.
    bool isServing() const { return m_serving; }

    // Test hooks: the grace timers that run, by their time; and running them now.
    QList<int> cleanUpTimersForTesting() const;
    void runCleanUpTimersForTesting();
    int clientCountForTesting() const { return m_clientCount; }

private:
    // The tunnel goes and the kill switch is settled for the time without the service; once.
    void stopService();
    void onNewConnection();
    void onDisconnected();
    void cleanUpIfNoClient(QTimer *timer);
    void endConnection(IpcServerConnection *connection);
    void endEveryConnection();

    QSharedPointer<PeerCheckedLocalServer> m_server;
    IpcServer m_ipcServer;
    QHash<IpcServerConnection *, QThread *> m_connections;
    int m_clientCount = 0;
    NetworkWatcher m_networkWatcher;
    DaemonLocalServer m_wgDaemonServer;
    WindowsDaemon m_daemon;
    bool m_serving = false;
    bool m_stopped = false;
    QList<QTimer *> m_cleanUpTimers;
};
