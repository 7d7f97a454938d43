#include "peercheckedlocalserver.h"

#include "ipcendpoints.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <unistd.h>

namespace {

struct Caller
{
    QPointer<QLocalSocket> socket;
    localsocket::PeerCredentials peer;
};

thread_local Caller t_caller;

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

PeerCheckedLocalServer::PeerCheckedLocalServer(const QString &logModule, QObject *parent)
    : QLocalServer(parent), m_logger(logModule)
{
}

PeerCheckedLocalServer::~PeerCheckedLocalServer() = default;

bool PeerCheckedLocalServer::listenOn(const QString &endpointName)
{
    const QString path = qelv::ipc::socketPath(endpointName);
    if (path.isEmpty()) {
        m_logger.error() << "No socket is known for the endpoint" << endpointName;
        return false;
    }
    if (!makeSocketFolder(QFileInfo(path).path()))
        m_logger.error() << "Cannot create the folder of" << path;
    removeServer(path);
    setSocketOptions(QLocalServer::WorldAccessOption);
    return listen(path);
}

void PeerCheckedLocalServer::incomingConnection(quintptr socketDescriptor)
{
    localsocket::PeerCredentials peer;
    const bool permitted = localsocket::isPermittedPeer(qintptr(socketDescriptor), &peer);
    const char *refusal = nullptr;
    if (!permitted || (m_permittedUid && peer.uid != *m_permittedUid))
        refusal = "Refused a client:";
    else if (m_connectionLimit > 0 && m_accepted >= m_connectionLimit)
        refusal = "Refused another client:";
    if (refusal) {
        m_logger.warning() << refusal << "uid" << peer.uid << "pid" << peer.pid;
        ::close(int(socketDescriptor));
        return;
    }
    ++m_accepted;
    m_pendingPeers.append(peer);
    QLocalServer::incomingConnection(socketDescriptor);
}

QLocalSocket *PeerCheckedLocalServer::nextPendingConnection()
{
    QLocalSocket *socket = QLocalServer::nextPendingConnection();
    if (!socket || m_pendingPeers.isEmpty())
        return socket;
    const localsocket::PeerCredentials peer = m_pendingPeers.takeFirst();
    m_peers.insert(socket, peer);
    // Connected before the owner gets the socket, so this runs before every handler of its.
    connect(socket, &QLocalSocket::readyRead, this, [socket, peer] { t_caller = {socket, peer}; });
    connect(socket, &QObject::destroyed, this, [this, socket] { m_peers.remove(socket); });
    return socket;
}

localsocket::PeerCredentials PeerCheckedLocalServer::peerOf(const QLocalSocket *socket) const
{
    return m_peers.value(socket);
}

localsocket::PeerCredentials PeerCheckedLocalServer::currentCaller()
{
    return t_caller.socket ? t_caller.peer : localsocket::PeerCredentials();
}
