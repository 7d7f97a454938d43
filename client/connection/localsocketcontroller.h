#pragma once

#include "controllerimpl.h"

#include <QByteArray>
#include <QJsonObject>
#include <QLocalSocket>
#include <QString>

class RetryTimer;

// The client's end of the WireGuard daemon's command socket: one "activate" built from the
// connection's configuration, "deactivate", status and log requests, and the daemon's
// replies and events turned into signals. One per WireGuard runner, on its thread.
class LocalSocketController : public ControllerImpl
{
    Q_OBJECT

public:
    enum class DaemonState {
        Idle = 0,         // constructed, no attempt yet
        Initializing = 1, // connecting, or connected and waiting for the first status reply
        Ready = 2,        // the first status reply came, or the daemon is out of reach or down
    };
    Q_ENUM(DaemonState)

    // The controller takes over initializingTimer; without one it waits on a QTimer.
    explicit LocalSocketController(RetryTimer *initializingTimer = nullptr);
    ~LocalSocketController() override;

    DaemonState daemonStateForTesting() const { return m_daemonState; }
    // Bytes received and not yet cut into lines, and every byte taken from the socket.
    qsizetype pendingBytesForTesting() const { return m_readBuffer.size(); }
    qint64 receivedBytesForTesting() const { return m_receivedBytes; }

public slots:
    void initialize(const void *device = nullptr, const void *keys = nullptr) override;
    void activate(const QJsonObject &vpnConfiguration) override;
    void deactivate() override;
    void checkStatus() override;
    void getBackendLogs(LogCallback callback) override;
    void cleanupBackendLogs() override;
    bool supportsServerSwitching() const override { return true; }
    bool supportsMultihop() const override { return true; }

signals:
    // An "activate" could not reach the daemon: it was held for a connection that never
    // came, or the daemon was already out of reach. Comes before the disconnect it causes.
    void activationLost();

private:
    // The "activate" command for a configuration whose host names are already addresses;
    // *deviceIpv4Address receives the tunnel address it carries.
    static QJsonObject activateMessage(const QJsonObject &vpnConfiguration, QString *deviceIpv4Address);

    void connectToDaemon();
    void onConnected();
    void onSocketError(QLocalSocket::LocalSocketError error);
    void onReadyRead();
    void parseCommand(const QByteArray &line);
    void parseInitialStatus(const QJsonObject &message);
    void parseStatus(const QJsonObject &message);
    void parseConnected(const QJsonObject &message);
    void parseBackendFailure(const QJsonObject &message);
    void parseLogs(const QJsonObject &message);
    void dropOverlongLine();
    void write(const QJsonObject &message);
    void dropPendingLogCallback();

    DaemonState m_daemonState = DaemonState::Idle;
    QLocalSocket *m_pipe;
    QByteArray m_readBuffer;
    QString m_deviceIpv4Address;
    LogCallback m_logCallback;
    RetryTimer *m_initializingTimer;
    int m_initializingRetry = 0;
    // Written before the socket was connected: sent once it is, after the first "status".
    QJsonObject m_pendingActivate;
    qint64 m_receivedBytes = 0;
};
