#pragma once

#include "vpnprotocol.h"

#include <QDateTime>

class LocalSocketController;
class RetryTimer;

// The runner of WireGuard and owg containers: brings the tunnel up and down through the
// service's WireGuard daemon, polls its status while connected and reports its byte
// counts and addresses. The daemon connection is opened when the runner is made.
class WireguardProtocol : public VpnProtocol
{
    Q_OBJECT

public:
    explicit WireguardProtocol(const QJsonObject &configuration, QObject *parent = nullptr);
    // The daemon client waits on daemonRetryTimer between connection attempts.
    WireguardProtocol(const QJsonObject &configuration, RetryTimer *daemonRetryTimer, QObject *parent = nullptr);
    ~WireguardProtocol() override;

    qelv::ErrorCode start() override;
    void stop() override;

    const QTimer *statusTimerForTesting() const { return statusTimer; }

private:
    void onConnected(const QString &pubkey, const QDateTime &timestamp);
    void onDisconnected();
    void onStatusUpdated(const QString &serverIpv4Gateway, const QString &deviceIpv4Address, quint64 txBytes,
                         quint64 rxBytes);
    void onActivationLost();

    QTimer *statusTimer;
    quint64 lastReceivedBytes = 0;
    quint64 lastSentBytes = 0;
    LocalSocketController *daemonClient;
    bool m_starting = false;
    // Set when the daemon never got this runner's "activate": the runner stays in Error, and
    // the daemon client's disconnect reports that follow are no news, until stop.
    bool m_activationLost = false;
    // Set by stop: the daemon's disconnect reports that follow are the asked-for end.
    bool m_stopRequested = false;
    // Set when the tunnel ended under a connection that was up: reported once, as an error.
    bool m_tunnelLost = false;
};
