/*
 * Opens a handle to the service manager and one to a named service, then uses them to start, stop
 * and query that service. create() is the only way to an object, so an instance begins with both
 * handles open and keeps them until its destructor. startService() and stopService() send their
 * request and then hand over to pollStatus(), which blocks the calling thread until the wanted
 * state shows or the tries run out. The signals are emitted from within these calls, before they
 * return.
 */
#include "windowsservicemanager.h"

#include "lasterror/lasterror.h"
#include "logger.h"
#include "windowsutils.h"

#include <QCoreApplication>
#include <QThread>

namespace sm = servicemanager;

namespace {

const Logger logger(QStringLiteral("WindowsServiceManager"));

constexpr quint32 managerAccess = sm::scManagerConnect | sm::scManagerEnumerateService
                                  | sm::scManagerQueryLockStatus | sm::standardRightsRead;
// Enough to query, start and stop, and no more: a method that deletes or reconfigures the service
// would need further rights here, or its call is denied.
constexpr quint32 serviceAccess = sm::genericRead | sm::serviceStart | sm::serviceStop;

// One try costs one poll interval, so a start may block for about 30 x 1000 ms = 30 s and a stop
// for about 10 s.
constexpr int startTries = 30;
constexpr int stopTries = 10;
constexpr unsigned long pollIntervalMs = 1000;

} // namespace

// Takes over both handles; the destructor closes them, so create() must not close them once the
// object exists.
WindowsServiceManager::WindowsServiceManager(const sm::ServiceManagerHandle &manager, const sm::ServiceHandle &service)
    : QObject(QCoreApplication::instance()), m_manager(manager), m_service(service)
{
}

WindowsServiceManager::~WindowsServiceManager()
{
    sm::closeServiceHandle(m_service);
    sm::closeServiceHandle(m_manager);
}

WindowsServiceManager *WindowsServiceManager::create(const QString &serviceName)
{
    // Each call is judged by its own result: a last error read afterwards may be stale.
    sm::ServiceManagerHandle manager = sm::openSCManager(managerAccess);
    if (!manager) {
        logger.error() << " OpenSCManager failed code: " << lasterror::lastError();
        return nullptr;
    }
    logger.debug() << "OpenSCManager access given - " << lasterror::lastError();

    logger.debug() << "Opening Service - " << serviceName;
    const sm::ServiceHandle service = sm::openService(manager, serviceName, serviceAccess);
    if (!service) {
        const quint32 error = lasterror::lastError();
        // Closing the handle may overwrite the thread's last error, so the code from OpenService
        // is saved before it and put back for the log line.
        sm::closeServiceHandle(manager);
        lasterror::setLastError(error);
        WindowsUtils::logWindowsError(QStringLiteral("OpenService failed"));
        return nullptr;
    }
    logger.debug() << "Service manager execute access granted";
    return new WindowsServiceManager(manager, service);
}

sm::ServiceStatusProcess WindowsServiceManager::queryStatus()
{
    sm::ServiceStatusProcess status;
    if (!sm::queryServiceStatusEx(m_service, &status))
        return {};
    return status;
}

bool WindowsServiceManager::startService()
{
    // A service that is still stopping passes this check and gets a start request; one that is
    // starting or running is reported as started without a new request.
    const quint32 state = queryStatus().currentState;
    if (state != sm::serviceStopped && state != sm::serviceStopPending) {
        logger.warning() << "Service start not possible, as its running";
        emit serviceStarted();
        return true;
    }
    if (!sm::startService(m_service)) {
        WindowsUtils::logWindowsError(QStringLiteral("StartService failed"));
        return false;
    }
    logger.debug() << "Service start requested";
    // StartService returns before the service is up, so success is decided by the polled state and
    // not by the request.
    return pollStatus(sm::serviceRunning, startTries);
}

bool WindowsServiceManager::stopService()
{
    const quint32 state = queryStatus().currentState;
    if (state != sm::serviceRunning && state != sm::serviceStartPending)
        logger.warning() << "Service stop not possible, as its not running";
    sm::ServiceStatus status;
    if (!sm::controlService(m_service, sm::serviceControlStop, &status)) {
        WindowsUtils::logWindowsError(QStringLiteral("StopService failed"));
        return false;
    }
    logger.debug() << "Service stop requested";
    return pollStatus(sm::serviceStopped, stopTries);
}

bool WindowsServiceManager::pollStatus(quint32 wantedState, int tries)
{
    // The state is read before the first sleep, so a service already in the wanted state costs no
    // wait. An unreadable status ends the polling at once instead of using up the tries.
    for (int attempt = 0; attempt < tries; ++attempt) {
        sm::ServiceStatus status;
        if (!sm::queryServiceStatus(m_service, &status)) {
            WindowsUtils::logWindowsError(QStringLiteral("Failed to retrieve the service status"));
            return false;
        }
        if (status.currentState == wantedState) {
            // Only the running and stopped states have a signal; waiting for another state returns
            // true silently.
            if (wantedState == sm::serviceRunning)
                emit serviceStarted();
            else if (wantedState == sm::serviceStopped)
                emit serviceStopped();
            return true;
        }
        logger.debug() << "Polling Status" << wantedState << "wanted, has: " << status.currentState;
        // A service that stopped after its start was requested has failed; it will not run.
        if (wantedState == sm::serviceRunning && status.currentState == sm::serviceStopped)
            return false;
        QThread::msleep(pollIntervalMs);
    }
    return false;
}
