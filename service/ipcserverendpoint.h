#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class IpcServerProcess;
class PeerCheckedLocalServer;
class QLocalSocket;
class QRemoteObjectHost;
class QTimer;

// One privileged-process endpoint: its local server, its remote-objects host and its process,
// which run on a thread of the endpoint's own once made. Whatever the caller makes the
// process wait for (its start, waitForFinished) blocks that thread only; the service's main
// thread goes on answering every other client meanwhile.
//
// The endpoint serves only the uid that asked for it, and only one connection. It is done,
// and says so with done(), once its process is not running and no client is connected to it,
// provided its client has come and gone, or no client came within idleLimitMs, or every
// client of the service has gone. The owner then deletes it on its own thread.
class IpcServerEndpoint : public QObject
{
    Q_OBJECT

public:
    IpcServerEndpoint(int processNumber, quint32 uid, int idleLimitMs);
    ~IpcServerEndpoint() override;

    // Listens on the endpoint's socket; on the thread that made the object, before it moves.
    bool listen();
    QString errorString() const;

    int processNumber() const { return m_processNumber; }
    quint32 uid() const { return m_uid; }

    // On the endpoint's thread, once it runs there.
    Q_INVOKABLE void begin();
    Q_INVOKABLE void kill();
    Q_INVOKABLE void everyClientGone();

signals:
    void done(int processNumber);

private:
    void onNewConnection();
    void releaseIfDone(bool clientNotExpected);

    const int m_processNumber;
    const quint32 m_uid;
    const int m_idleLimitMs;
    std::unique_ptr<QRemoteObjectHost> m_host;
    std::unique_ptr<IpcServerProcess> m_process;
    std::unique_ptr<PeerCheckedLocalServer> m_server;
    QTimer *m_idleTimer = nullptr;
    QPointer<QLocalSocket> m_client;
    bool m_hadClient = false;
    bool m_done = false;
};
