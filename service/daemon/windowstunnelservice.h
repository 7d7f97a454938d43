#pragma once

#include "servicemanager/servicemanager.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>
#include <QTimer>

#include <memory>

class WindowsTunnelLogger;

// The per-tunnel service: the service program started once more, as its own service,
// to run one tunnel. This object registers and starts it, checks it every two seconds
// and reports its loss, stops and deletes it, and meanwhile copies the tunnel's ring log
// into the service log from a thread of its own. Every wait it makes is bounded.
class WindowsTunnelService final : public QObject
{
    Q_OBJECT

public:
    // Removes what an earlier run left: the tunnel service, its configuration file and
    // the service of the program's former name.
    explicit WindowsTunnelService(QObject *parent = nullptr);
    ~WindowsTunnelService() override;

    // Registers and starts the service for the interface section; true once it runs.
    bool start(const QString &config);
    // Stops and deletes the service, its configuration file, the watchdog and the log copy.
    void stop();
    bool isRunning();
    // Why the service's process ended, as "<code> - <text>"; empty while it runs or when no
    // service is held.
    QString exitReason();

    // One request over the running tunnel's control pipe and its answer, trimmed; empty when
    // the pipe cannot be opened, fails, or the tunnel does not answer in time. The answer to
    // "get=1" holds the interface's private key: never log it.
    QString uapiCommand(const QString &request);

    static bool stopAndDeleteService(const servicemanager::ServiceHandle &service);
    static bool waitForServiceStatus(const servicemanager::ServiceHandle &service, quint32 wantedState);
    // Why the service ended: the tunnel library's own code when it gave one.
    static QString exitCodeText(const servicemanager::ServiceStatus &status);

    // The program the service runs in place of this one, and whether the watchdog runs.
    void setServiceProgramForTesting(const QString &program) { m_serviceProgram = program; }
    bool isWatchdogActiveForTesting() const { return m_watchdog.isActive(); }

signals:
    // The service failed to come up or no longer runs; repeated every check until stop().
    void backendFailure();

private slots:
    void checkServiceStatus();

private:
    void stopLogThread();
    void removeConfigFile();
    QString serviceProgram() const;

    QTimer m_watchdog;
    std::unique_ptr<QThread> m_logThread;
    QPointer<WindowsTunnelLogger> m_logReader;
    servicemanager::ServiceManagerHandle m_manager;
    servicemanager::ServiceHandle m_service;
    QString m_serviceProgram;
};
