/*
 * Accepts clients on the daemon's local socket and gives each one a connection object that handles
 * its commands. Once initialize has succeeded, the server's newConnection signal drives
 * onNewConnection, and each socket's disconnected signal drives onSocketDisconnected. The two
 * share one count of live clients, and its return to zero deactivates the tunnel.
 */
#include "daemonlocalserver.h"

#include "daemon.h"
#include "daemonlocalserverconnection.h"
#include "daemonprotocol.h"
#include "ipcendpoints.h"
#include "logger.h"
#include "peercheckedlocalserver.h"

#include <QLocalSocket>

namespace {

const QString moduleName = QStringLiteral("DaemonLocalServer");
Logger logger(moduleName);

} // namespace

DaemonLocalServer::DaemonLocalServer(QObject *parent)
    : QObject(parent), m_server(new PeerCheckedLocalServer(moduleName, this))
{
}

DaemonLocalServer::~DaemonLocalServer() = default;

bool DaemonLocalServer::initialize()
{
    logger.debug() << "Server path:" << qelv::daemonprotocol::socketPath();
    if (!m_server->listenOn(QLatin1String(qelv::ipc::daemonSocketName))) {
        logger.error() << "Failed to listen the daemon path";
        return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &DaemonLocalServer::onNewConnection);
    return true;
}

void DaemonLocalServer::onNewConnection()
{
    logger.debug() << "New connection received";
    if (!m_server->hasPendingConnections())
        return;
    // Refused peers never get here: the server closed them as they came.
    QLocalSocket *socket = m_server->nextPendingConnection();
    // The server object is the parent, so a connection still open at shutdown is destroyed along
    // with it.
    auto *connection = new DaemonLocalServerConnection(m_server, socket);
    ++m_connectionCount;
    connect(socket, &QLocalSocket::disconnected, this, [this, connection] { onSocketDisconnected(connection); });
}

void DaemonLocalServer::onSocketDisconnected(DaemonLocalServerConnection *connection)
{
    if (QLocalSocket *socket = connection->socket())
        socket->deleteLater();
    // Deletion is deferred because the signal can be raised by abort() inside this connection's
    // own readData, which is then still on the stack.
    connection->deleteLater();
    --m_connectionCount;
    // The last client gone: nobody is left to hear an event.
    if (m_connectionCount <= 0 && Daemon::instance())
        Daemon::instance()->deactivate(false);
}
