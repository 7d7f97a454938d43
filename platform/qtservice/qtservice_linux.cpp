/*
 * Installs the program as a service or runs it as one, depending on the first argument. A run
 * creates the application, hooks SIGTERM, calls start(), reports to the manager and enters the
 * event loop, in that order. A stop request travels from the signal handler through a socket pair
 * to a notifier in the loop, which calls stop() and quits. The instance pointer and the socket
 * pair are shared by the whole process.
 */
#include "qtservice/qtservice.h"

#include "lasterror/lasterror.h"
#include "servicemanager/servicemanager.h"

#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

QtServiceBase *serviceInstance = nullptr;
// The notifier reads end 0 and the signal handler writes end 1; both are -1 until the first watch
// creates the pair.
int stopRequestFds[2] = {-1, -1};

void onTerminate(int)
{
    // Only async-signal-safe calls may be made in a signal handler, and write() is one of them.
    const char byte = 1;
    (void)!write(stopRequestFds[1], &byte, 1);
}

void printLine(const QString &line)
{
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

} // namespace

QtServiceBase::QtServiceBase(int argc, char **argv, const QString &name)
    : m_argc(argc), m_argv(argv), m_name(name)
{
    serviceInstance = this;
}

QtServiceBase::~QtServiceBase()
{
    // A service object constructed later has taken the pointer over, and it must keep it.
    if (serviceInstance == this)
        serviceInstance = nullptr;
}

QtServiceBase *QtServiceBase::instance()
{
    return serviceInstance;
}

int QtServiceBase::exec()
{
    if (m_argc > 1 && (std::strcmp(m_argv[1], "-i") == 0 || std::strcmp(m_argv[1], "-install") == 0))
        return install();
    // QCoreApplication keeps a reference to argc, so the member is passed, not a local that would
    // end before it.
    createApplication(m_argc, m_argv);
    watchStopRequest();
    start();
    // Started under the service manager, the service tells it so (a console run has no one
    // to tell).
    servicemanager::reportServiceRunning();
    return executeApplication();
}

int QtServiceBase::install()
{
    namespace sm = servicemanager;
    const QString program = QFile::symLinkTarget(QStringLiteral("/proc/self/exe"));
    sm::ServiceManagerHandle manager = sm::openSCManager(sm::scManagerAllAccess);
    if (!manager) {
        printLine(QStringLiteral("The service %1 could not be installed: %2")
                      .arg(m_name, lasterror::messageText(lasterror::lastError()).trimmed()));
        return -1;
    }
    const quint32 startType = m_startupType == AutoStartup ? sm::serviceAutoStart : sm::serviceDemandStart;
    // The path is quoted so that a folder name with a space stays part of one argument.
    sm::ServiceHandle service =
        sm::createService(manager, m_name, m_name, sm::serviceAllAccess, sm::serviceWin32OwnProcess, startType,
                          sm::serviceErrorNormal, u'"' + program + u'"');
    if (!service) {
        // An existing service counts as success, but its start type and description are left as
        // they were.
        if (lasterror::lastError() == lasterror::errorServiceExists) {
            printLine(QStringLiteral("The service %1 is already installed.").arg(m_name));
            return 0;
        }
        printLine(QStringLiteral("The service %1 could not be installed: %2")
                      .arg(m_name, lasterror::messageText(lasterror::lastError()).trimmed()));
        return -1;
    }
    if (!m_description.isEmpty() && !sm::changeServiceDescription(service, m_description)) {
        printLine(QStringLiteral("The service %1 could not be described: %2")
                      .arg(m_name, lasterror::messageText(lasterror::lastError()).trimmed()));
        return -1;
    }
    printLine(QStringLiteral("The service %1 has been installed.").arg(m_name));
    return 0;
}

// The manager asks a service to stop with SIGTERM; the handler only wakes the event loop,
// which runs stop() and ends.
void QtServiceBase::watchStopRequest()
{
    if (stopRequestFds[0] < 0 && socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, stopRequestFds) != 0)
        return;
    // The notifier belongs to the application object, which therefore has to exist before this
    // call.
    auto *notifier = new QSocketNotifier(stopRequestFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [this, notifier] {
        char byte = 0;
        (void)!read(stopRequestFds[0], &byte, 1);
        // Switched off first, so a second SIGTERM cannot call stop() again.
        notifier->setEnabled(false);
        stop();
        QCoreApplication::quit();
    });
    // Installed last, once the pair exists, so the handler has a valid descriptor to write to.
    struct sigaction action {};
    action.sa_handler = onTerminate;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
}
