/*
 * Takes a command and a service name, opens the service manager and then the service, carries out
 * the command and prints the status found afterwards. Each step needs the one before it; the first
 * that fails ends the run through failed(). After a start or stop the status comes from a single
 * query made right after the request, so the state printed may still be a pending one. All output
 * shares one buffered stream, which is flushed before each exit.
 */
#include "lasterror/lasterror.h"
#include "servicemanager/servicemanager.h"

#include <QString>
#include <QTextStream>

// The system's service control program, for the commands the programs give it:
// "start NAME", "stop NAME" and "query NAME", printed as the system's tool prints them.
// Exit code 0 on success, 1 on a failure (whose code and text it prints).

namespace sm = servicemanager;

namespace {

QTextStream &out()
{
    static QTextStream stream(stdout);
    return stream;
}

// Returns the exit code as well, so that main can leave with "return failed(...)".
int failed(const char *call)
{
    // Read before anything else, so that no later call can replace the thread's last error before
    // it is printed.
    const quint32 code = lasterror::lastError();
    out() << "[SC] " << call << " FAILED " << code << ":\n\n"
          << lasterror::messageText(code).trimmed() << "\n\n";
    out().flush();
    return 1;
}

QString stateName(quint32 state)
{
    switch (state) {
    case sm::serviceStopped:
        return QStringLiteral("STOPPED");
    case sm::serviceStartPending:
        return QStringLiteral("START_PENDING");
    case sm::serviceStopPending:
        return QStringLiteral("STOP_PENDING");
    case sm::serviceRunning:
        return QStringLiteral("RUNNING");
    case sm::serviceContinuePending:
        return QStringLiteral("CONTINUE_PENDING");
    case sm::servicePausePending:
        return QStringLiteral("PAUSE_PENDING");
    case sm::servicePaused:
        return QStringLiteral("PAUSED");
    }
    // A state outside the list gets no name; printStatus still shows its number.
    return QString();
}

void printStatus(const QString &name, const sm::ServiceStatusProcess &status)
{
    // Any type other than a kernel driver is shown as WIN32_OWN_PROCESS, with the real number
    // beside it.
    const QString type = status.serviceType == sm::serviceKernelDriver ? QStringLiteral("KERNEL_DRIVER")
                                                                        : QStringLiteral("WIN32_OWN_PROCESS");
    // Qt::hex stays in force on the stream until Qt::dec, and since the stream is shared each
    // hexadecimal part has to be closed again. An exit code of 1062 prints as "1062  (0x426)".
    // CHECKPOINT leaves hex on for WAIT_HINT, where 2000 prints as 0x7d0, and the PID is decimal
    // again.
    out() << "\nSERVICE_NAME: " << name << '\n'
          << "        TYPE               : " << Qt::hex << status.serviceType << Qt::dec << "  " << type << '\n'
          << "        STATE              : " << status.currentState << "  " << stateName(status.currentState)
          << '\n'
          << "        WIN32_EXIT_CODE    : " << status.win32ExitCode << "  (0x" << Qt::hex << status.win32ExitCode
          << Qt::dec << ")\n"
          << "        SERVICE_EXIT_CODE  : " << status.serviceSpecificExitCode << "  (0x" << Qt::hex
          << status.serviceSpecificExitCode << Qt::dec << ")\n"
          << "        CHECKPOINT         : 0x" << Qt::hex << status.checkPoint << '\n'
          << "        WAIT_HINT          : 0x" << status.waitHint << Qt::dec << '\n'
          << "        PID                : " << status.processId << '\n'
          << "        FLAGS              :\n";
    out().flush();
}

} // namespace

int main(int argc, char **argv)
{
    // The program's own name counts too, so 3 means exactly a command and a service name.
    if (argc != 3) {
        out() << "DESCRIPTION:\n        SC is the command line program for the service manager.\n"
              << "USAGE:\n        sc <start|stop|query> [service name]\n";
        out().flush();
        return 1;
    }
    // The command matches in any letter case; the service name is passed on as typed.
    const QString command = QString::fromUtf8(argv[1]).toLower();
    const QString name = QString::fromUtf8(argv[2]);
    // Starting and stopping need the query right as well, because both end by printing the status.
    quint32 access = sm::serviceQueryStatus;
    if (command == QLatin1String("start"))
        access |= sm::serviceStart;
    else if (command == QLatin1String("stop"))
        access |= sm::serviceStop;
    else if (command != QLatin1String("query")) {
        out() << "[SC] Unknown command: " << command << '\n';
        out().flush();
        return 1;
    }

    sm::ServiceManagerHandle manager = sm::openSCManager(sm::scManagerConnect);
    if (!manager)
        return failed("OpenSCManager");
    sm::ServiceHandle service = sm::openService(manager, name, access);
    if (!service)
        return failed("OpenService");
    if (command == QLatin1String("start") && !sm::startService(service))
        return failed("StartService");
    if (command == QLatin1String("stop")) {
        // Only receives what controlService hands back; the printed status comes from the query
        // below, for all three commands alike.
        sm::ServiceStatus stopped;
        if (!sm::controlService(service, sm::serviceControlStop, &stopped))
            return failed("ControlService");
    }
    sm::ServiceStatusProcess status;
    if (!sm::queryServiceStatusEx(service, &status))
        return failed("QueryServiceStatusEx");
    printStatus(name, status);
    return 0;
}
