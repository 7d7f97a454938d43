#include "logger.h"
#include "systemservice.h"
#include "utils.h"
#include "windowsdaemontunnel.h"

#include <QCoreApplication>
#include <QStringList>
#include <QtGlobal>

#include <csignal>
#include <cstring>

#include <pthread.h>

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

int runTunnelChild(int argc, char **argv)
{
    leaveStopSignalsToTheTunnel();
    QCoreApplication application(argc, argv);
    return WindowsDaemonTunnel::run(QCoreApplication::arguments().mid(1));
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

    if (argc > 2 && std::strcmp(argv[1], tunnelChildArgument) == 0) {
        qInfo("Started as console application");
        return runTunnelChild(argc, argv);
    }

    qInfo("Started as system service");
    SystemService service(argc, argv);
    return service.exec();
}
