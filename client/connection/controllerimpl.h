#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <functional>

// The client's side of a tunnel back end: brings the tunnel up and down, asks for its
// status and reports what the back end says. The WireGuard daemon client is the one kind.
class ControllerImpl : public QObject
{
    Q_OBJECT

public:
    using LogCallback = std::function<void(const QString &logs)>;

    using QObject::QObject;
    ~ControllerImpl() override = default;

public slots:
    // The contexts are for back ends that need a device or keys handed over; the daemon
    // client needs neither.
    virtual void initialize(const void *device = nullptr, const void *keys = nullptr) = 0;
    virtual void activate(const QJsonObject &vpnConfiguration) = 0;
    virtual void deactivate() = 0;
    virtual void checkStatus() = 0;
    virtual void getBackendLogs(LogCallback callback) = 0;
    virtual void cleanupBackendLogs() = 0;
    virtual bool supportsServerSwitching() const = 0;
    virtual bool supportsMultihop() const = 0;

signals:
    void initialized(bool status, bool connected, const QDateTime &connectionDate);
    void connected(const QString &pubkey, const QDateTime &connectionTimestamp);
    void connected(const QString &pubkey);
    void disconnected();
    void statusUpdated(const QString &serverIpv4Gateway, const QString &deviceIpv4Address, quint64 txBytes,
                       quint64 rxBytes);
};
