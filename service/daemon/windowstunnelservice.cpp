/*
 * Runs one tunnel as a Windows service of its own, from registration to deletion. The constructor
 * clears leftovers; start() sets up the log reader's thread, writes the configuration file,
 * creates the service and waits until it runs. Only then does m_service take the handle and the
 * watchdog begin, so a held handle means a tunnel that came up and has not been stopped through
 * stop(). Waits for a service state block the calling thread, while the log reader keeps polling
 * in its own thread. stop() undoes all of it, and the destructor calls it.
 */
#include "windowstunnelservice.h"

#include "lasterror/lasterror.h"
#include "logger.h"
#include "tunnelconfigfile.h"
#include "windowscommons.h"
#include "windowstunnellogger.h"
#include "windowsutils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

namespace sm = servicemanager;

namespace {

const Logger logger(QStringLiteral("WindowsTunnelService"));

// Leftovers are found again by this name, so changing it would leave a service registered under
// the old one in place.
constexpr char tunnelServiceName[] = "VelmorinWGTunnel$Velmorin";
constexpr char tunnelDisplayName[] = "Velmorin (tunnel)";
constexpr char tunnelDescription[] = "Manages the Velmorin tunnel connection";
// The service control manager starts these services before the tunnel service.
const QStringList tunnelDependencies = {QStringLiteral("Nsi"), QStringLiteral("TcpIp")};
constexpr char tunnelChildArgument[] = "tunneldaemon";
// The configuration file is named after the tunnel, as its adapter and control pipe are.
constexpr char tunnelName[] = "Velmorin";

constexpr char legacyServiceName[] = "OstreloWGTunnel$OstreloVPN";
constexpr char legacyPathMark[] = "Velmorin";

constexpr int watchdogIntervalMs = 2000;
// The wait's bound stays 30 s; the state is read often, since a tunnel child stops in a
// fraction of a second and the kill switch's lift waits for it.
constexpr int statusWaitMs = 30000;
// At 20 ms a poll, a warning every 50 polls comes to about one a second.
constexpr unsigned long statusPollIntervalMs = 20;
constexpr int statusWarnEveryPolls = 50;
// A pass of the log reader copies at most one ring of lines; its thread ends well within this.
constexpr int logThreadStopTimeoutMs = 5000;

// A service that ends with this value in win32ExitCode has put its own code in
// serviceSpecificExitCode.
constexpr quint32 serviceSpecificError = 1066;

// Indexed by the service's own exit code, so the order matters and a new text belongs at the end.
// Code 3, for example, gives "Error while creating a WinTun device."
const char *const tunnelExitTexts[] = {
    "No error",
    "Error when opening the ringlogger log file",
    "Error while loading the WireGuard configuration file from path.",
    "Error while creating a WinTun device.",
    "Error while listening on a named pipe.",
    "Error while resolving DNS hostname endpoints.",
    "Error while manipulating firewall rules.",
    "Error while setting the device configuration.",
    "Error while binding sockets to default routes.",
    "Unable to set interface addresses, routes, dns, and/or interface settings.",
    "Error while determining current executable path.",
    "Error while opening the NUL file.",
    "Error while attempting to track tunnels.",
    "Error while attempting to enumerate current sessions.",
    "Error while dropping privileges.",
    "Windows internal error.",
};

// Keeps a path with spaces together as one argument. Quotes inside the text are not escaped;
// Windows file names cannot contain them.
QString quoted(const QString &text)
{
    return u'"' + text + u'"';
}

} // namespace

WindowsTunnelService::WindowsTunnelService(QObject *parent) : QObject(parent), m_logThread(new QThread)
{
    logger.debug() << "WindowsTunnelService created.";

    // A failure is only logged: the object still comes into being, and the clean-up of old
    // services is skipped.
    m_manager = sm::openSCManager(sm::scManagerAllAccess);
    if (!m_manager)
        WindowsUtils::logWindowsError(QStringLiteral("Failed to open SCManager"));

    if (m_manager) {
        sm::ServiceHandle legacy = sm::openService(m_manager, QLatin1String(legacyServiceName), sm::serviceAllAccess);
        if (legacy) {
            sm::ServiceConfig config;
            // The name alone is not proof enough to delete a service: its program path must
            // contain the mark too, in any letter case. When the configuration cannot be read, the
            // service is left alone.
            if (sm::queryServiceConfig(legacy, &config)
                && config.binaryPathName.contains(QLatin1String(legacyPathMark), Qt::CaseInsensitive)) {
                logger.info() << "Removing previous Velmorin tunnel service.";
                stopAndDeleteService(legacy);
            }
            sm::closeServiceHandle(legacy);
        }

        sm::ServiceHandle leftover = sm::openService(m_manager, QLatin1String(tunnelServiceName), sm::serviceAllAccess);
        if (leftover) {
            logger.info() << "Tunnel already exists. Terminating it.";
            stopAndDeleteService(leftover);
            sm::closeServiceHandle(leftover);
        }
    }
    // Comes after the leftover service was told to stop, since that service was started with this
    // file. It also runs when the service manager could not be opened.
    removeConfigFile();

    // Only prepared here; start() sets the timer going once a service runs.
    m_watchdog.setInterval(watchdogIntervalMs);
    connect(&m_watchdog, &QTimer::timeout, this, &WindowsTunnelService::checkServiceStatus);
}

WindowsTunnelService::~WindowsTunnelService()
{
    // Must come first: deleting the service and ending the log thread need members that are still
    // alive.
    stop();
    sm::closeServiceHandle(m_manager);
    // Still running here means that stopLogThread() gave up waiting. Releasing the pointer keeps
    // the QThread object from being destroyed with this one.
    if (m_logThread->isRunning()) {
        // Destroying a running thread ends the process; leaving it is the lesser harm.
        logger.error() << "The tunnel log thread is left running";
        (void)m_logThread.release();
    }
}

bool WindowsTunnelService::start(const QString &config)
{
    logger.debug() << "Starting the tunnel service";
    WindowsCommons::ensureTunnelDataFolder();

    // Created before the service, because the reader takes its start time now and skips lines that
    // are not later: what the new tunnel writes is copied, what an earlier run left in the ring is
    // not. It has no parent, since Qt refuses to move an object with a parent to another thread.
    m_logReader = new WindowsTunnelLogger(WindowsCommons::tunnelLogFile());
    // The reader's timer is its child and moves along, so the polling runs in the log thread's
    // event loop.
    m_logReader->moveToThread(m_logThread.get());
    // The reader is deleted in its own thread as that thread ends, and its destructor makes a last
    // pass over the ring.
    connect(m_logThread.get(), &QThread::finished, m_logReader.data(), &QObject::deleteLater);
    m_logThread->start(QThread::InheritPriority);

    sm::ServiceHandle service;
    // The common way out of every failure below. The handle is captured by reference, so it closes
    // the one held at that moment and not the one from when the lambda was made.
    const auto fail = [this, &service] {
        sm::closeServiceHandle(service);
        stopLogThread();
        removeConfigFile();
        return false;
    };

    // A null handle is the usual case here: no service of that name exists.
    service = sm::openService(m_manager, QLatin1String(tunnelServiceName), sm::serviceAllAccess);
    if (service) {
        logger.debug() << "An existing service has been detected. Let's close it.";
        if (!stopAndDeleteService(service))
            return fail();
        // Windows removes a service marked for deletion only once its last handle is closed; with
        // this one open, creating a service of the same name would fail.
        sm::closeServiceHandle(service);
    }

    // The section holds the private key: the command line only names the file it is in.
    if (!TunnelConfigFile::write(QLatin1String(tunnelName), config)) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to write the tunnel configuration"));
        return fail();
    }
    const QString program = serviceProgram();
    // The result has the form "<program>" tunneldaemon "<configuration file>", with both paths
    // quoted.
    const QString commandLine = QStringLiteral("%1 %2 %3")
                                    .arg(quoted(program), QLatin1String(tunnelChildArgument),
                                         quoted(TunnelConfigFile::path(QLatin1String(tunnelName))));
    logger.debug() << "Service:" << program;

    // Demand start means that Windows does not bring the tunnel up at boot; it runs only when
    // asked to.
    service = sm::createService(m_manager, QLatin1String(tunnelServiceName), QLatin1String(tunnelDisplayName),
                                sm::serviceAllAccess, sm::serviceWin32OwnProcess, sm::serviceDemandStart,
                                sm::serviceErrorNormal, commandLine, tunnelDependencies);
    if (!service) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to create the tunnel service"));
        return fail();
    }
    if (!sm::changeServiceDescription(service, QLatin1String(tunnelDescription))) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to set the description to the tunnel service"));
        return fail();
    }
    // Gives the service's process its own service SID in its token. The setting is read when the
    // process starts, so it has to precede startService().
    if (!sm::changeServiceSidType(service, sm::serviceSidTypeUnrestricted)) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to set the SID to the tunnel service"));
        return fail();
    }
    if (!sm::startService(service)) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to start the service"));
        return fail();
    }

    if (waitForServiceStatus(service, sm::serviceRunning)) {
        logger.debug() << "The tunnel service is up and running";
        // From here the object owns the handle, and stop() closes it. Until now isRunning() and
        // exitReason() reported no service.
        m_service = service;
        m_watchdog.start(watchdogIntervalMs);
        return true;
    }
    logger.error() << "Failed to run the tunnel service";
    // The exit status has to be read before fail() closes the handle.
    sm::ServiceStatus status;
    if (sm::queryServiceStatus(service, &status)) {
        logger.debug() << "The tunnel service exited with status:" << status.win32ExitCode << "-"
                       << exitCodeText(status);
        emit backendFailure();
    } else {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to retrieve the service status"));
    }
    return fail();
}

// With no service held, this still stops the watchdog, ends the log copy and removes the
// configuration file, so the destructor may call it after an earlier stop().
void WindowsTunnelService::stop()
{
    if (m_service) {
        stopAndDeleteService(m_service);
        sm::closeServiceHandle(m_service);
    }
    // Stopping the timer after the service raises no false alarm: the wait above sleeps without
    // running events, so a watchdog check cannot come in between.
    m_watchdog.stop();
    // The log thread outlasts the service, so the reader's last pass also picks up the lines
    // written during shutdown.
    if (m_logReader)
        stopLogThread();
    removeConfigFile();
}

// Asks Windows each time instead of remembering a state; a status that cannot be read counts as
// not running.
bool WindowsTunnelService::isRunning()
{
    if (!m_service)
        return false;
    sm::ServiceStatus status;
    return sm::queryServiceStatus(m_service, &status) && status.currentState == sm::serviceRunning;
}

// Has to be called before stop(), which closes the handle the status is read through. A service
// that ended with its own code 3 gives "1066 - Error while creating a WinTun device."
QString WindowsTunnelService::exitReason()
{
    sm::ServiceStatus status;
    if (!m_service || !sm::queryServiceStatus(m_service, &status) || status.currentState != sm::serviceStopped)
        return {};
    return QStringLiteral("%1 - %2").arg(status.win32ExitCode).arg(exitCodeText(status));
}

// Reads the state at least once and checks the deadline only after a read, so a state reached
// during the last sleep still counts. With 20 ms between reads, 30 s allow at most about 1500 of
// them.
bool WindowsTunnelService::waitForServiceStatus(const sm::ServiceHandle &service, quint32 wantedState)
{
    const QDeadlineTimer deadline(statusWaitMs);
    for (int poll = 0;; ++poll) {
        sm::ServiceStatus status;
        if (!sm::queryServiceStatus(service, &status)) {
            WindowsUtils::logWindowsError(QStringLiteral("Failed to retrieve the service status"));
            return false;
        }
        if (status.currentState == wantedState)
            return true;
        // True at poll 0 as well, so a service that is not there at the first look is logged at
        // once.
        if (poll % statusWarnEveryPolls == 0)
            logger.warning() << "The service is not in the right status yet.";
        // A service that stopped after its start was requested has failed; it will not run.
        if (wantedState == sm::serviceRunning && status.currentState == sm::serviceStopped)
            return false;
        if (deadline.hasExpired())
            return false;
        QThread::msleep(statusPollIntervalMs);
    }
}

// True only when the service was stopped and its deletion accepted. One that does not stop in time
// stays registered. The handle remains the caller's to close, and the deletion completes only
// after that.
bool WindowsTunnelService::stopAndDeleteService(const sm::ServiceHandle &service)
{
    sm::ServiceStatus status;
    if (!sm::queryServiceStatus(service, &status)) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to retrieve the service status"));
        return false;
    }
    const bool stopped = status.currentState == sm::serviceStopped;
    logger.debug() << "The current service is stopped:" << (stopped ? 1 : 0);
    if (!stopped) {
        logger.debug() << "The service is not stopped yet.";
        sm::ServiceStatus ignored;
        // A refused request does not end the attempt: a service that is already stopping may
        // refuse it and still reach the stopped state, which the wait below decides.
        if (!sm::controlService(service, sm::serviceControlStop, &ignored))
            WindowsUtils::logWindowsError(QStringLiteral("Failed to control the service"));
        if (!waitForServiceStatus(service, sm::serviceStopped)) {
            logger.error() << "Unable to stop the service";
            return false;
        }
    }
    logger.debug() << "Proceeding with the deletion";
    if (!sm::deleteService(service)) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to delete the service"));
        return false;
    }
    return true;
}

QString WindowsTunnelService::exitCodeText(const sm::ServiceStatus &status)
{
    // Any other value is an ordinary Windows error code and is looked up as such.
    if (status.win32ExitCode != serviceSpecificError)
        return WindowsUtils::windowsErrorText(int(status.win32ExitCode));
    const quint32 code = status.serviceSpecificExitCode;
    // The bound keeps an unlisted code from reading past the table: with 16 texts, code 15 is the
    // last one found, and 16 gives "Unknown error (16)".
    if (code < std::size(tunnelExitTexts))
        return QLatin1String(tunnelExitTexts[code]);
    return QStringLiteral("Unknown error (%1)").arg(code);
}

// Only reports and changes nothing, which is why the signal repeats at each tick until a receiver
// calls stop().
void WindowsTunnelService::checkServiceStatus()
{
    if (!m_service) {
        logger.error() << "The service doesn't exist";
        emit backendFailure();
        return;
    }
    sm::ServiceStatus status;
    if (!sm::queryServiceStatus(m_service, &status)) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to retrieve the service status"));
        emit backendFailure();
        return;
    }
    // Any state but running counts as a loss, a service that is just stopping included.
    if (status.currentState != sm::serviceRunning) {
        logger.debug() << "The service is not active";
        emit backendFailure();
    }
}

void WindowsTunnelService::stopLogThread()
{
    if (m_logThread->isRunning()) {
        // Ends the thread's event loop once the current pass returns; the finished signal then has
        // the reader deleted.
        m_logThread->quit();
        if (!m_logThread->wait(QDeadlineTimer(logThreadStopTimeoutMs))) {
            logger.error() << "The tunnel log thread did not stop in time";
            m_logReader = nullptr; // its thread deletes it when it ends
            return;
        }
    }
    // Its thread's end has deleted it; one that never ran is deleted here.
    delete m_logReader.data();
    m_logReader = nullptr;
}

// Called wherever no tunnel is left to use the file: at construction, after a failed start and on
// stop. A failure is only logged and does not change the caller's result.
void WindowsTunnelService::removeConfigFile()
{
    if (!TunnelConfigFile::remove(QLatin1String(tunnelName)))
        WindowsUtils::logWindowsError(QStringLiteral("Failed to remove the tunnel configuration"));
}

// Normally this very executable, which the extra argument on the command line sends into its
// tunnel role.
QString WindowsTunnelService::serviceProgram() const
{
    return m_serviceProgram.isEmpty() ? QCoreApplication::applicationFilePath() : m_serviceProgram;
}
