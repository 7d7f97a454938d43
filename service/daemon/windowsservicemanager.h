#pragma once

#include "servicemanager/servicemanager.h"

#include <QObject>
#include <QString>

// Starts and stops one existing service and polls its state (the split tunnel's driver
// service). Every wait is bounded by its number of tries, one second apart.
class WindowsServiceManager final : public QObject
{
    Q_OBJECT

public:
    // A manager for the named service, a child of the application object that the caller
    // owns and deletes; null when the manager or the service cannot be opened.
    static WindowsServiceManager *create(const QString &serviceName);
    ~WindowsServiceManager() override;

    // The service's status; zeroed when it cannot be read.
    servicemanager::ServiceStatusProcess queryStatus();

    // True once the service runs (or was running or starting already).
    bool startService();
    // True once the service has stopped.
    bool stopService();
    // Polls until the service is in the wanted state, at most tries times.
    bool pollStatus(quint32 wantedState, int tries);

signals:
    void serviceStarted();
    void serviceStopped();

private:
    WindowsServiceManager(const servicemanager::ServiceManagerHandle &manager,
                          const servicemanager::ServiceHandle &service);

    servicemanager::ServiceManagerHandle m_manager;
    servicemanager::ServiceHandle m_service;
};
