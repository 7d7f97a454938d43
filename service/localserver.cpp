#include "localserver.h"

#include "daemon.h"
#include "ipcendpoints.h"
#include "ipcserverconnection.h"
#include "killswitch.h"
#include "logger.h"
#include "peercheckedlocalserver.h"
#include "routerwin.h"
#include "servicemanager/servicemanager.h"

#include <QCoreApplication>
#include <QDebug>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

namespace {

const Logger logger(QStringLiteral("WgDaemonServer"));

// How long the last client may be gone before its network state is undone; a client that
// comes back within it (a restart of the client) finds everything as it was.
constexpr int cleanUpGraceMs = 1000;

qint64 runningServiceProcess(const QString &serviceName)
{
    namespace sm = servicemanager;
    const sm::ServiceHandle service =
        sm::openService(sm::openSCManager(sm::scManagerConnect), serviceName, sm::serviceQueryStatus);
    sm::ServiceStatusProcess status;
    if (!service.isValid() || !sm::queryServiceStatusEx(service, &status) || status.currentState != sm::serviceRunning)
        return 0;
    return status.processId;
}

} // namespace

LocalServer::LocalServer(QObject *parent)
    : QObject(parent), m_ipcServer(this), m_wgDaemonServer(QCoreApplication::instance())
{
    RouterWin::setServiceProcessLookup(&runningServiceProcess);

    // The firewall's table is settled before anything is served: in strict mode the block
    // of every address is in place before a client can reach the service, and a table an
    // earlier run left is taken over.
    KillSwitch::instance()->init();

    m_server.reset(new PeerCheckedLocalServer(logger.module(), this));
    if (!m_server->listenOn(QLatin1String(qelv::ipc::interfaceSocketName))) {
        qDebug() << QStringLiteral("Unable to start the server: %1.").arg(m_server->errorString());
        return;
    }
    m_serving = true;
    connect(m_server.data(), &QLocalServer::newConnection, this, &LocalServer::onNewConnection);

    // The daemon's socket failing costs WireGuard tunnels only: the watcher and the hook
    // below still matter to every other tunnel.
    if (!m_wgDaemonServer.initialize())
        logger.error() << "Failed to initialize the server";

    m_networkWatcher.initialize();
    connect(&m_networkWatcher, &NetworkWatcher::networkChanged, &m_ipcServer, &IpcInterfaceSource::networkChanged);
    connect(&m_networkWatcher, &NetworkWatcher::wakeup, &m_ipcServer, &IpcInterfaceSource::wakeup);

    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &LocalServer::stopService,
            Qt::DirectConnection);
}

LocalServer::~LocalServer()
{
    stopService();
    qDebug() << "Local server stopped";
    endEveryConnection();
    RouterWin::setServiceProcessLookup({});
}

void LocalServer::stopService()
{
    if (m_stopped)
        return;
    m_stopped = true;
    m_daemon.shutDown();
    // In strict mode every address stays blocked after the service has gone.
    KillSwitch::instance()->serviceStopping();
}

void LocalServer::onNewConnection()
{
    qDebug() << "LocalServer new connection";
    QLocalSocket *socket = m_server->nextPendingConnection();
    if (!socket)
        return;
    ++m_clientCount;
    auto *connection = new IpcServerConnection(&m_ipcServer, socket, m_server->peerOf(socket));
    auto *thread = new QThread;
    thread->setObjectName(QStringLiteral("IpcServer client"));
    connection->moveToThread(thread);
    connect(connection, &IpcServerConnection::clientLeft, this, [this, connection] {
        onDisconnected();
        endConnection(connection);
    });
    m_connections.insert(connection, thread);
    // Posted before the thread starts: its event loop takes the call once it runs, and all
    // made here is plainly made before the thread begins, for the thread sanitizer too.
    QMetaObject::invokeMethod(connection, &IpcServerConnection::begin, Qt::QueuedConnection);
    thread->start();
}

void LocalServer::endConnection(IpcServerConnection *connection)
{
    QThread *thread = m_connections.take(connection);
    if (!thread)
        return;
    connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    // On its own thread, which ends with it.
    QMetaObject::invokeMethod(
        connection,
        [connection] {
            delete connection;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
}

void LocalServer::endEveryConnection()
{
    const QList<IpcServerConnection *> connections = m_connections.keys();
    QList<QThread *> threads;
    for (IpcServerConnection *connection : connections) {
        connection->disconnect(this);
        threads << m_connections.value(connection);
        endConnection(connection);
    }
    // A connection may be waiting for the main thread in a call of its client's: answered
    // here, so that it can end. Each waits for a system program at most for that program's
    // limit.
    for (QThread *thread : std::as_const(threads)) {
        while (!thread->wait(QDeadlineTimer(20)))
            QCoreApplication::sendPostedEvents(&m_ipcServer, QEvent::MetaCall);
        delete thread;
    }
}

void LocalServer::onDisconnected()
{
    --m_clientCount;
    if (m_clientCount > 0)
        return;
    // Each disconnection has a timer of its own; each looks at the count again.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setInterval(cleanUpGraceMs);
    connect(timer, &QTimer::timeout, this, [this, timer] { cleanUpIfNoClient(timer); });
    m_cleanUpTimers.append(timer);
    timer->start();
}

void LocalServer::cleanUpIfNoClient(QTimer *timer)
{
    m_cleanUpTimers.removeOne(timer);
    timer->deleteLater();
    if (m_clientCount > 0)
        return;
    logger.info() << "No client for" << cleanUpGraceMs << "ms: its network state is undone";
    // Nobody asked for the tunnel to go: a kill switch that is on stays on.
    const KillSwitch::UnaskedTeardown unasked;
    m_ipcServer.resetNetworkState();
    if (Daemon *daemon = Daemon::instance())
        daemon->deactivate(false);
}

QList<int> LocalServer::cleanUpTimersForTesting() const
{
    QList<int> intervals;
    for (const QTimer *timer : m_cleanUpTimers)
        intervals << timer->interval();
    return intervals;
}

void LocalServer::runCleanUpTimersForTesting()
{
    for (QTimer *timer : QList<QTimer *>(m_cleanUpTimers)) {
        timer->stop();
        cleanUpIfNoClient(timer);
    }
}
