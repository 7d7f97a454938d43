#include "daemonlocalserver.h"

#include "daemon.h"
#include "daemonlocalserverconnection.h"
#include "daemonprotocol.h"
#include "localsocket/peercheck.h"
#include "logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

Logger logger(QStringLiteral("DaemonLocalServer"));

// The folder must let every user reach the socket; who may talk is the peer check's business.
bool makeSocketFolder(const QString &folder)
{
    if (QFileInfo(folder).isDir())
        return true;
    if (!QDir().mkpath(folder))
        return false;
    return QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                             | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
}

} // namespace

DaemonLocalServer::DaemonLocalServer(QObject *parent) : QObject(parent), m_server(new QLocalServer(this))
{
}

DaemonLocalServer::~DaemonLocalServer() = default;

bool DaemonLocalServer::initialize()
{
    m_server->setSocketOptions(QLocalServer::WorldAccessOption);
    const QString path = qelv::daemonprotocol::socketPath();
    logger.debug() << "Server path:" << path;
    if (!makeSocketFolder(qelv::daemonprotocol::socketFolder()))
        logger.error() << "Cannot create the folder of" << path;
    QLocalServer::removeServer(path);
    if (!m_server->listen(path)) {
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
    QLocalSocket *socket = m_server->nextPendingConnection();
    localsocket::PeerCredentials peer;
    if (!localsocket::isPermittedPeer(socket->socketDescriptor(), &peer)) {
        logger.warning() << "Refused a client: uid" << peer.uid << "pid" << peer.pid;
        socket->abort();
        socket->deleteLater();
        return;
    }
    auto *connection = new DaemonLocalServerConnection(m_server, socket);
    ++m_connectionCount;
    connect(socket, &QLocalSocket::disconnected, this, [this, connection] { onSocketDisconnected(connection); });
}

void DaemonLocalServer::onSocketDisconnected(DaemonLocalServerConnection *connection)
{
    if (QLocalSocket *socket = connection->socket())
        socket->deleteLater();
    connection->deleteLater();
    --m_connectionCount;
    // The last client gone: nobody is left to hear an event.
    if (m_connectionCount <= 0 && Daemon::instance())
        Daemon::instance()->deactivate(false);
}
