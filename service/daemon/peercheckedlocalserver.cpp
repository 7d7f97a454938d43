#include "peercheckedlocalserver.h"

#include "descriptorreserve.h"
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

#include <cerrno>

#include <sys/socket.h>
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

PeerCheckedLocalServer::~PeerCheckedLocalServer()
{
    delete m_acceptNotifier;
}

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
    if (!listen(path))
        return false;

    // Qt's notifier of the socket is its one child watching that descriptor.
    const qintptr listening = socketDescriptor();
    for (QSocketNotifier *notifier : findChildren<QSocketNotifier *>(QString(), Qt::FindDirectChildrenOnly)) {
        if (notifier->socket() == listening && notifier != m_acceptNotifier)
            m_qtNotifier = notifier;
    }
    if (!m_qtNotifier) {
        m_logger.warning() << "Cannot take over accepting on" << path << "- left to Qt";
        return true;
    }
    m_qtNotifier->setEnabled(false);
    delete m_acceptNotifier;
    m_acceptNotifier = new QSocketNotifier(listening, QSocketNotifier::Read, this);
    connect(m_acceptNotifier, &QSocketNotifier::activated, this, &PeerCheckedLocalServer::acceptOne);
    return true;
}

void PeerCheckedLocalServer::close()
{
    delete m_acceptNotifier;
    m_acceptNotifier = nullptr;
    QLocalServer::close();
}

void PeerCheckedLocalServer::acceptOne()
{
    const int listening = int(socketDescriptor());
    if (listening < 0)
        return;
    const int connection = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
        incomingConnection(quintptr(connection));
        return;
    }
    if (errno != EMFILE && errno != ENFILE)
        return; // gone before it was taken, or interrupted: the notifier comes again
    // Left queued, it would wake this notifier at once again, for ever.
    localsocket::PeerCredentials peer;
    if (descriptorreserve::dropOneConnection(listening, &peer))
        logRefusal(m_logger.module(), "Refused a client, no file descriptor left:", peer);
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
    else if (m_perUidLimit > 0 && m_heldByUid.value(peer.uid) >= m_perUidLimit)
        refusal = "Refused a client, its user holds the most connections it may:";
    else if (!descriptorreserve::hasSpare(descriptorreserve::forConnections))
        refusal = "Refused a client, too few file descriptors left:";
    if (refusal) {
        // Told before the peer sees its end, which may be what it waits for.
        logRefusal(m_logger.module(), refusal, peer);
        ::close(int(socketDescriptor));
        return;
    }
    ++m_accepted;
    const quint64 serial = ++m_lastSerial;
    m_held.insert(serial, peer.uid);
    ++m_heldByUid[peer.uid];
    m_pending.append({peer, serial});
    QLocalServer::incomingConnection(socketDescriptor);
    if (m_acceptNotifier && m_pending.size() >= maxPendingConnections())
        m_acceptNotifier->setEnabled(false); // until the owner takes some
}

void PeerCheckedLocalServer::release(quint64 serial)
{
    const auto held = m_held.constFind(serial);
    if (held == m_held.constEnd())
        return;
    const quint32 uid = held.value();
    m_held.erase(held);
    if (--m_heldByUid[uid] <= 0)
        m_heldByUid.remove(uid);
}

QLocalSocket *PeerCheckedLocalServer::nextPendingConnection()
{
    QLocalSocket *socket = QLocalServer::nextPendingConnection();
    // Qt turns its own notifier on again as it hands a socket out.
    if (m_qtNotifier && m_acceptNotifier)
        m_qtNotifier->setEnabled(false);
    if (m_acceptNotifier && isListening())
        m_acceptNotifier->setEnabled(true);
    if (!socket || m_pending.isEmpty())
        return socket;
    const Pending pending = m_pending.takeFirst();
    const localsocket::PeerCredentials peer = pending.peer;
    const quint64 serial = pending.serial;
    m_peers.insert(socket, pending);
    // Connected before the owner gets the socket, so this runs before every handler of its;
    // on the socket's thread, wherever the owner moves it.
    connect(
        socket, &QLocalSocket::readyRead, this, [socket, peer] { t_caller = {socket, peer}; }, Qt::DirectConnection);
    // The serial, not the socket, names the connection here: a socket on another thread may
    // be gone (and its address taken again) before this runs.
    connect(socket, &QLocalSocket::disconnected, this, [this, serial] { release(serial); });
    connect(socket, &QObject::destroyed, this, [this, socket, serial] {
        const auto entry = m_peers.constFind(socket);
        if (entry != m_peers.constEnd() && entry->serial == serial)
            m_peers.erase(entry);
        release(serial);
    });
    if (socket->state() == QLocalSocket::UnconnectedState)
        release(serial);
    return socket;
}

localsocket::PeerCredentials PeerCheckedLocalServer::peerOf(const QLocalSocket *socket) const
{
    return m_peers.value(socket).peer;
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
