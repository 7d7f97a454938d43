#pragma once

#include "localsocket/peercheck.h"
#include "logger.h"

#include <QHash>
#include <QLocalServer>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>

#include <optional>

class QLocalSocket;

// The local server of every endpoint of the service: the main remote-objects socket, each
// privileged-process endpoint and the daemon's command socket. The socket stays open to every
// local user, and each connection is checked as it is accepted: root and members of the
// service's group are let in; anyone else is closed at once, with a log line under the
// owner's module giving uid and pid, and never reaches the owner. An endpoint made for one
// caller may narrow this to that caller's uid and one connection.
//
// Each user (uid, root too) holds at most connectionsPerUid connections of one server at
// once, and no connection is let in while the service is short of file descriptors: the
// server accepts by itself, so that running out of them refuses a connection instead of
// ending the server (Qt's own accepting stops listening for good at the first failure).
//
// Refusals are logged once per peer (uid) and module in a window of refusalWindowMs; the
// ones left out are counted and written as one line when the window ends, so a refused user
// cannot fill the disk by connecting in a loop. Servers may live on any thread.
class PeerCheckedLocalServer : public QLocalServer
{
    Q_OBJECT

public:
    static constexpr int refusalWindowMs = 10000;
    // The client opens one connection per thread that talks to the service (two) and one
    // per tunnel runner of the daemon's socket (two while one replaces the other).
    static constexpr int connectionsPerUid = 16;

    explicit PeerCheckedLocalServer(const QString &logModule, QObject *parent = nullptr);
    ~PeerCheckedLocalServer() override;

    // Listens on the socket of an endpoint name of the endpoint table, open to every local
    // user: its folder made when missing, a socket file left by an earlier run replaced.
    bool listenOn(const QString &endpointName);

    // Only this uid is let in (root too only when it is this uid).
    void setPermittedUid(quint32 uid) { m_permittedUid = uid; }
    // Connections beyond this many accepted ones are refused (0: no limit).
    void setConnectionLimit(int limit) { m_connectionLimit = limit; }
    // Connections one uid may hold at once (0: no limit).
    void setConnectionsPerUidLimit(int limit) { m_perUidLimit = limit; }
    // The connections a uid holds now.
    int connectionsOf(quint32 uid) const { return m_heldByUid.value(uid); }

    // Closes the socket; no connection is accepted any more.
    void close();

    // The peer of a socket this server handed out; not valid for any other socket.
    localsocket::PeerCredentials peerOf(const QLocalSocket *socket) const;

    // The peer whose data the service is reading on this thread now: set as a connection of
    // any such server delivers data, before the owner's own handlers run, so a remote call
    // can tell who made it. Not valid outside of such a delivery's handlers.
    static localsocket::PeerCredentials currentCaller();

    QLocalSocket *nextPendingConnection() override;

    // Writes a refusal of this peer under the module, or counts it when one was written in
    // the current window; for the owners' own refusals too.
    static void logRefusal(const QString &logModule, const char *what, const localsocket::PeerCredentials &peer);
    // Test hooks: forget every window, and a shorter window.
    static void resetRefusalLogForTesting(int windowMs = refusalWindowMs);

protected:
    void incomingConnection(quintptr socketDescriptor) override;

private:
    struct Pending
    {
        localsocket::PeerCredentials peer;
        quint64 serial = 0;
    };

    void acceptOne();
    void release(quint64 serial);

    Logger m_logger;
    std::optional<quint32> m_permittedUid;
    int m_connectionLimit = 0;
    int m_perUidLimit = connectionsPerUid;
    int m_accepted = 0;
    quint64 m_lastSerial = 0;
    QList<Pending> m_pending; // in the order of the pending queue
    QHash<const QLocalSocket *, Pending> m_peers;
    // Connections not yet ended, by their serial, and what each uid holds.
    QHash<quint64, quint32> m_held;
    QHash<quint32, int> m_heldByUid;
    QPointer<QSocketNotifier> m_qtNotifier; // Qt's own, kept off
    QSocketNotifier *m_acceptNotifier = nullptr;
};
