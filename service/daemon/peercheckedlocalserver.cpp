#include "peercheckedlocalserver.h"

#include "ipcendpoints.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QMutex>
#include <QMutexLocker>
#include <QTimer>

#include <unistd.h>

namespace {

struct Caller
{
    QPointer<QLocalSocket> socket;
    localsocket::PeerCredentials peer;
};

thread_local Caller t_caller;

// One peer's refusals under one module since its last written line.
struct RefusalWindow
{
    quint64 serial = 0; // only its own timer closes it
    QElapsedTimer since;
    qint64 leftOut = 0;
};

struct RefusalLog
{
    QMutex mutex;
    QHash<QPair<QString, quint32>, RefusalWindow> windows;
    int windowMs = PeerCheckedLocalServer::refusalWindowMs;
    quint64 lastSerial = 0;
};

RefusalLog &refusalLog()
{
    static RefusalLog *const log = new RefusalLog; // servers of other threads may outlive statics
    return *log;
}

void writeLeftOut(const QString &logModule, quint32 uid, qint64 leftOut, int windowMs)
{
    if (leftOut > 0)
        Logger(logModule).warning() << "Left out" << leftOut << "more refusals of uid" << uid << "within"
                                    << (windowMs + 999) / 1000 << "s";
}

// Ends the window of the key (written when its timer fires, or late when nothing runs the
// timer): its count is written and the next refusal starts a new window.
void closeWindow(const QPair<QString, quint32> &key, quint64 serial)
{
    RefusalLog &log = refusalLog();
    qint64 leftOut = 0;
    int windowMs = 0;
    {
        QMutexLocker lock(&log.mutex);
        const auto window = log.windows.constFind(key);
        if (window == log.windows.constEnd() || window->serial != serial)
            return;
        leftOut = window->leftOut;
        windowMs = log.windowMs;
        log.windows.erase(window);
    }
    writeLeftOut(key.first, key.second, leftOut, windowMs);
}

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
        ::close(int(socketDescriptor));
        logRefusal(m_logger.module(), refusal, peer);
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

void PeerCheckedLocalServer::logRefusal(const QString &logModule, const char *what,
                                        const localsocket::PeerCredentials &peer)
{
    RefusalLog &log = refusalLog();
    const QPair<QString, quint32> key(logModule, peer.uid);
    quint64 serial = 0;
    int windowMs = 0;
    qint64 lateLeftOut = 0;
    {
        QMutexLocker lock(&log.mutex);
        const auto window = log.windows.find(key);
        if (window != log.windows.end() && !window->since.hasExpired(log.windowMs)) {
            ++window->leftOut;
            return;
        }
        // An expired window still here had no timer to close it.
        if (window != log.windows.end())
            lateLeftOut = window->leftOut;
        RefusalWindow &fresh = log.windows[key];
        fresh.serial = serial = ++log.lastSerial;
        fresh.since.start();
        fresh.leftOut = 0;
        windowMs = log.windowMs;
    }
    writeLeftOut(logModule, peer.uid, lateLeftOut, windowMs);
    Logger(logModule).warning() << what << "uid" << peer.uid << "pid" << peer.pid;
    // The timer lives on the main thread, which outlives every server.
    if (QCoreApplication *application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(
            application,
            [application, key, serial, windowMs] {
                QTimer::singleShot(windowMs, application, [key, serial] { closeWindow(key, serial); });
            },
            Qt::QueuedConnection);
    }
}

void PeerCheckedLocalServer::resetRefusalLogForTesting(int windowMs)
{
    RefusalLog &log = refusalLog();
    QMutexLocker lock(&log.mutex);
    log.windows.clear();
    log.windowMs = windowMs;
}
