/*
 * Gets the service process running and reports whether it does, using the process list, the
 * service manager's status and elevated helper runs. Success is reported only when the process
 * list shows the service; the manager's status just chooses between waiting, installing and
 * starting. The elevated steps run one after the other, each awaited up to a limit, and a failed
 * stop or start is left for the polling to show. The test overrides are globals read at each use.
 */
#include "servicestartupcheck.h"

#include "elevation/elevation.h"
#include "knownfolders/knownfolders.h"
#include "lasterror/lasterror.h"
#include "logger.h"
#include "processes/processcommandline.h"
#include "processes/processcontrol.h"
#include "processes/processsnapshot.h"
#include "servicemanager/servicemanager.h"
#include "utils.h"
#include "windowsutils.h"

#include <QFileInfo>
#include <QThread>

namespace sm = servicemanager;

namespace {

const Logger logger(QStringLiteral("WindowsUtils"));

constexpr char serviceName[] = "velmorin-service";
// The tunnel child runs the same program; its first argument tells it from the service.
constexpr char tunnelChildArgument[] = "tunneldaemon";
constexpr int elevatedRunLimitMs = 90000;
constexpr int maximumSystemDirectoryLength = 260;
// The sleeps add up to at most 40 x 250 ms = 10 s for a wedged service and 60 x 250 ms = 15 s for
// a start; the checks between them come on top.
constexpr int pollIntervalMs = 250;
constexpr int hangPolls = 40;
constexpr int startPolls = 60;
constexpr int settleAfterStartMs = 500;

QString programFolderOverride;
std::function<void(int)> sleepOverride;
int elevatedRunLimitOverride = 0;

void sleepFor(int milliseconds)
{
    if (sleepOverride)
        sleepOverride(milliseconds);
    else
        QThread::msleep(ulong(milliseconds));
}

QString serviceExecutableName()
{
    return Utils::executable(QString::fromLatin1(serviceName), false);
}

QString serviceInstallerPath()
{
    if (programFolderOverride.isEmpty())
        return Utils::executable(QString::fromLatin1(serviceName), true);
    return programFolderOverride + u'/' + serviceExecutableName();
}

bool serviceProcessRuns()
{
    return velmorinServiceProcessRuns();
}

// A registered process that still runs, or that we may not look at (another account's),
// is taken as running; one that is gone or cannot be opened otherwise is not.
bool processLooksAlive(quint32 processId)
{
    const processes::ProcessHandle process =
        processes::openProcess(processes::processQueryLimitedInformation, processId);
    // Read straight after the open, since a later system call may overwrite the last error.
    if (!process)
        return lasterror::lastError() == lasterror::errorAccessDenied;
    quint32 exitCode = 0;
    return processes::getExitCodeProcess(process, &exitCode) && exitCode == processes::stillActive;
}

// Asked only once no service process was found. A pending state counts at once, however short; a
// stopped service, or a state of 0 that could not be read, does not.
bool isHanging(const ServiceStatus &status)
{
    if (status.currentState == sm::serviceStartPending || status.currentState == sm::serviceStopPending)
        return true;
    if (status.currentState == sm::serviceRunning)
        return status.processId == 0 || !processLooksAlive(status.processId);
    return false;
}

} // namespace

bool velmorinServiceProcessRuns()
{
    processes::ProcessSnapshot snapshot = processes::ProcessSnapshot::take();
    const QString image = serviceExecutableName();
    processes::ProcessEntry entry;
    for (bool more = snapshot.first(&entry); more; more = snapshot.next(&entry)) {
        if (entry.exeFile.compare(image, Qt::CaseInsensitive) != 0)
            continue;
        // A tunnel child left by a service that ended is no service to connect to; a process
        // whose command line cannot be read is taken for the service.
        const QStringList arguments = processes::processCommandLine(entry.processId);
        // value(1) yields an empty string for a shorter list, so a service started without
        // arguments is matched too.
        if (arguments.value(1) != QLatin1String(tunnelChildArgument))
            return true;
    }
    return false;
}

// exists tells that the service could be opened. When the open works but the status query fails,
// it stays true with a state and process id of 0.
ServiceStatus queryServiceStatus(const QString &name)
{
    ServiceStatus result;
    sm::ServiceManagerHandle manager = sm::openSCManager(sm::scManagerConnect);
    if (!manager)
        return result;
    sm::ServiceHandle service = sm::openService(manager, name, sm::serviceQueryStatus);
    if (service) {
        result.exists = true;
        sm::ServiceStatusProcess status;
        if (sm::queryServiceStatusEx(service, &status)) {
            result.currentState = status.currentState;
            result.processId = status.processId;
        }
        sm::closeServiceHandle(service);
    }
    sm::closeServiceHandle(manager);
    return result;
}

QString systemScExePath()
{
    const QString folder = knownfolders::systemDirectory();
    if (folder.isEmpty() || folder.size() > maximumSystemDirectoryLength)
        return QString(); // the system call fails for a folder longer than its buffer
    return knownfolders::systemProgramPath(QStringLiteral("sc"));
}

bool runElevatedAndWait(const QString &program, const QString &arguments)
{
    elevation::ElevatedProcess process = elevation::shellExecuteRunAs(program, arguments);
    if (!process.isValid()) {
        logger.warning() << "runElevatedAndWait: ShellExecuteEx failed for" << program << "-"
                         << lastWindowsErrorText();
        return false;
    }
    const int limit = elevatedRunLimitOverride > 0 ? elevatedRunLimitOverride : elevatedRunLimitMs;
    // Preset to failure, so a run that passes the limit returns false like one with a bad exit
    // code.
    quint32 exitCode = 1;
    if (process.wait(limit))
        exitCode = process.exitCode();
    else
        process.terminate(); // a run past the limit must not keep running unseen
    process.close();
    if (exitCode != 0) {
        logger.debug() << "runElevatedAndWait:" << program << "exit" << exitCode;
        return false;
    }
    return true;
}

bool ensureVelmorinServiceRunning()
{
    if (serviceProcessRuns())
        return true;

    const QString name = QString::fromLatin1(serviceName);
    ServiceStatus status = queryServiceStatus(name);
    if (status.exists && isHanging(status)) {
        logger.debug() << "ensureVelmorinServiceRunning: service is wedged, waiting for SCM";
        // A pending service is only waited for; the stop goes to one that the manager calls
        // running although no live process backs it.
        if (status.currentState == sm::serviceRunning)
            runElevatedAndWait(systemScExePath(), QStringLiteral("stop %1").arg(name));
        for (int attempt = 0; attempt < hangPolls; ++attempt) {
            if (serviceProcessRuns())
                break;
            const ServiceStatus current = queryServiceStatus(name);
            // Refreshed on each poll: a service removed during the wait then goes to the install
            // step below instead of straight to a start.
            status.exists = current.exists;
            if (current.currentState == sm::serviceStopped)
                break;
            sleepFor(pollIntervalMs);
        }
    }

    // Looked up again, because the process may have come up during the wait; then it is neither
    // installed nor started.
    bool running = serviceProcessRuns();
    if (!running && !status.exists) {
        const QString installer = serviceInstallerPath();
        if (!QFileInfo::exists(installer)) {
            logger.warning() << "ensureVelmorinServiceRunning: service executable missing";
            return false;
        }
        logger.debug() << "ensureVelmorinServiceRunning: service is not installed, installing";
        if (!runElevatedAndWait(installer, QStringLiteral("-i")))
            return false;
        // If the process is up after the install, the elevated start is skipped.
        running = serviceProcessRuns();
    }

    if (!running) {
        logger.debug() << "ensureVelmorinServiceRunning: starting the service";
        // The result is not used: the polls below decide by the process itself.
        runElevatedAndWait(systemScExePath(), QStringLiteral("start %1").arg(name));
    }

    for (int attempt = 0; attempt < startPolls; ++attempt) {
        if (serviceProcessRuns()) {
            logger.debug() << "ensureVelmorinServiceRunning: service is up";
            // Only a process found by these polls gets the extra 500 ms; one that ran at the first
            // check returns at once.
            sleepFor(settleAfterStartMs);
            return true;
        }
        sleepFor(pollIntervalMs);
    }
    logger.warning() << "ensureVelmorinServiceRunning: service is still down";
    return false;
}

void setServiceProgramFolderForTesting(const QString &folder)
{
    programFolderOverride = folder;
}

// Replaces the settling wait after a start too.
void setSleepForTesting(std::function<void(int)> sleep)
{
    sleepOverride = std::move(sleep);
}

// Negative values also give the default, as only a limit above 0 is taken.
void setElevatedRunLimitForTesting(int milliseconds)
{
    elevatedRunLimitOverride = milliseconds;
}
