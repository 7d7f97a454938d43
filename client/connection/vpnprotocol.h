#pragma once

#include "connectionstate.h"
#include "containerprops.h"
#include "errorcodes.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <atomic>

class QTimer;

// The base of the protocol runners: one runner drives one tunnel of one protocol family
// for one connect request. Runners live on the VPN worker thread; only lastError() is
// read from another thread.
class VpnProtocol : public QObject
{
    Q_OBJECT

public:
    explicit VpnProtocol(const QJsonObject &configuration, QObject *parent = nullptr);
    ~VpnProtocol() override;

    // The runner for a container, without a parent, owned by the caller; none (null) for
    // containers that are no tunnel.
    static VpnProtocol *createVpnProtocol(qelv::DockerContainer container, const QJsonObject &configuration);
    static QString textConnectionState(Vpn::ConnectionState state);

    virtual qelv::ErrorCode beforeStart();
    virtual bool isConnected() const;
    virtual bool isDisconnected() const;
    virtual qelv::ErrorCode start() = 0;
    virtual void stop() = 0;
    // A stop nobody asked for (a retry, a reconnect, the next tunnel): where the runner keeps
    // a kill switch of its own, everything stays blocked meanwhile. True when it does.
    virtual bool stopKeepingBlock()
    {
        stop();
        return false;
    }

    Vpn::ConnectionState connectionState() const { return m_connectionState; }
    qelv::ErrorCode lastError() const { return m_lastErrorCode.load(std::memory_order_relaxed); }
    // A failure other than NoError also moves the runner to Error.
    void setLastError(qelv::ErrorCode e);

    QString routeGateway() const { return m_routeGateway; }
    QString vpnLocalAddress() const { return m_vpnLocalAddress; }
    QString vpnGateway() const { return m_vpnGateway; }
    QJsonObject rawConfig() const { return m_rawConfig; }

signals:
    void bytesChanged(qulonglong receivedBytes, qulonglong sentBytes);
    void connectionStateChanged(Vpn::ConnectionState state);
    void timeoutTimerEvent();
    void protocolError(qelv::ErrorCode e);
    void tunnelAddressesUpdated(const QString &gateway, const QString &localAddress);

public slots:
    virtual void onTimeout();
    // Takes running totals and announces what moved since the previous report.
    void setBytesChanged(qulonglong receivedBytes, qulonglong sentBytes);
    void setConnectionState(Vpn::ConnectionState state);

protected:
    Vpn::ConnectionState m_connectionState = Vpn::Unknown;
    QString m_routeGateway;
    QString m_vpnLocalAddress;
    QString m_vpnGateway;
    QJsonObject m_rawConfig;
    // Single-shot, without an interval: each runner arms it for its own waits.
    QTimer *m_timeoutTimer = nullptr;
    // Atomic because the connection object reads it from the GUI thread.
    std::atomic<qelv::ErrorCode> m_lastErrorCode = qelv::ErrorCode::NoError;
    quint64 m_receivedBytes = 0;
    quint64 m_sentBytes = 0;
};
