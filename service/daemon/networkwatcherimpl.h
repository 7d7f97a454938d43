#pragma once

#include <QObject>
#include <QString>

#include <atomic>

// What the network watcher needs of a platform: it tells when the network under the tunnel
// changed, when the computer woke from sleep, and when a wireless network lacks security.
// Its signals may come from another thread than the one the object lives on.
class NetworkWatcherImpl : public QObject
{
    Q_OBJECT

public:
    enum TransportType {
        TransportType_Unknown = 0,
        TransportType_Ethernet = 1,
        TransportType_WiFi = 2,
        TransportType_Cellular = 3,
        TransportType_Other = 4,
        TransportType_None = 5,
    };
    Q_ENUM(TransportType)

    explicit NetworkWatcherImpl(QObject *parent = nullptr) : QObject(parent) {}

    virtual void initialize() = 0;
    virtual void start() { m_active = true; }
    virtual void stop() { m_active = false; }

    bool isActive() const { return m_active; }

signals:
    void unsecuredNetwork(const QString &networkName, const QString &networkId);
    void networkChanged(const QString &newBSSID);
    void wakeup();

private:
    std::atomic_bool m_active = false;
};
