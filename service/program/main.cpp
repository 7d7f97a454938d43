#include "localserver.h"
#include "logger.h"
#include "systemservice.h"
#include "utils.h"
#include "windowsdaemontunnel.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <QtGlobal>

#include <csignal>
#include <cstring>

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr char tunnelChildArgument[] = "tunneldaemon";

// The tunnel library takes the service's stop signals on this thread; every thread the
// process starts from here on must leave them to it.
void leaveStopSignalsToTheTunnel()
{
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
}

int consoleStopFds[2] = {-1, -1};

void onConsoleStop(int)
{
    const char byte = 1;
    (void)!write(consoleStopFds[1], &byte, 1);
}

// Ctrl-C or a kill ends the console server as a stop ends the service: the root object goes
// and takes the service's routes and tunnel with it, and its filters unless the strict kill
// switch keeps every address blocked. Without this the firewall's table would stay as it was.
void quitOnStopSignals()
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, consoleStopFds) != 0)
        return;
    auto *notifier = new QSocketNotifier(consoleStopFds[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier] {
        notifier->setEnabled(false);
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onConsoleStop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
}

int runConsole(int argc, char **argv)
{
    const bool tunnelChild = argc > 2 && std::strcmp(argv[1], tunnelChildArgument) == 0;
    if (tunnelChild)
        leaveStopSignalsToTheTunnel();
    QCoreApplication application(argc, argv);
    if (tunnelChild)
        return WindowsDaemonTunnel::run(QCoreApplication::arguments().mid(1));

    quitOnStopSignals();
    LocalServer server;
    // A server that cannot serve its main socket has nothing to do.
    if (!server.isServing())
        return 1;
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char **argv)
{
    Utils::initializePath(Logger::systemLogDir());
    Logger::init(true);

    if (argc > 1 && std::strcmp(argv[1], "-i") == 0) {
        SystemService service(argc, argv);
        int result = service.exec();
        if (result == 0 && !SystemService::ensureServiceGroup())
            result = -1;
        return result;
    }

    if (argc > 1) {
        qInfo("Started as console application");
        return runConsole(argc, argv);
    }

    qInfo("Started as system service");
    SystemService service(argc, argv);
    return service.exec();
}
