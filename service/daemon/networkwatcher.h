#pragma once

#include <QObject>
#include <QString>

class NetworkWatcherImpl;

// Tells the service's clients that the network under the tunnel changed or that the computer
// woke from sleep, so that they can reconnect. It owns the platform's watcher and relays its
// signals to the thread it lives on; unsecured networks only make log lines here.
class NetworkWatcher : public QObject
{
    Q_OBJECT

public:
    NetworkWatcher();
    ~NetworkWatcher() override;

    // Creates and starts the platform's watcher; once.
    void initialize();

    bool isActiveForTesting() const { return m_active; }

signals:
    void networkChanged();
    void wakeup();

private:
    void unsecuredNetwork(const QString &networkName, const QString &networkId);

    bool m_active = false;
    bool m_reportUnsecuredNetwork = false;
    NetworkWatcherImpl *m_impl = nullptr;
};
