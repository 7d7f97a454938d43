#include "servicemanager/serviceregistry_linux.h"

#include "lasterror/lasterror.h"
#include "servicemanager/servicemanager.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QList>
#include <QProcess>
#include <QScopeGuard>

#include <cerrno>
#include <csignal>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace servicemanager::detail {

namespace {

// How long a started process that does not report its start must live to count as running
// rather than failed at its start: well above what a program needs to fail on a bad
// argument, short enough for every start. A program that reports is running once it does.
constexpr int startSettleMs = 200;

void writeAll(int fd, const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t count = write(fd, bytes, size);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return;
        bytes += count;
        size -= size_t(count);
    }
}

quint32 errorOfExec(int error)
{
    return error == EACCES || error == EPERM ? lasterror::errorAccessDenied : lasterror::errorFileNotFound;
}

// How the system's manager reports the end of an own-process service.
void recordEnd(ServiceRecord &record, int status)
{
    quint32 win32Code = lasterror::errorSuccess;
    quint32 serviceSpecificCode = 0;
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        win32Code = lasterror::errorServiceSpecificError;
        serviceSpecificCode = quint32(WEXITSTATUS(status));
    } else if (WIFSIGNALED(status) && record.status.currentState != serviceStopPending) {
        win32Code = lasterror::errorProcessAborted; // ended by a signal nobody asked for
    }
    record.recordStopped(win32Code, serviceSpecificCode);
}

enum class StartOutcome { Reported, Settled, Ended };

// Until the child reports its start on the status pipe, ends (with its wait status), or
// lives through the settle time without either. A report and an end seen together count as
// an end: the process is gone.
StartOutcome awaitStart(pid_t child, int statusFd, int *status)
{
    const int pidFd = int(syscall(SYS_pidfd_open, child, 0));
    if (pidFd < 0)
        return StartOutcome::Settled;
    pollfd items[] = {{pidFd, POLLIN, 0}, {statusFd, POLLIN, 0}};
    QElapsedTimer clock;
    clock.start();
    StartOutcome outcome = StartOutcome::Settled;
    for (;;) {
        const qint64 left = startSettleMs - clock.elapsed();
        const int ready = left > 0 ? poll(items, statusFd >= 0 ? 2 : 1, int(left)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        if (items[0].revents) {
            outcome = StartOutcome::Ended;
            break;
        }
        char byte = 0;
        const ssize_t count = read(statusFd, &byte, 1);
        if (count < 0 && errno == EINTR)
            continue;
        if (count == 1 && byte == serviceRunningReport) {
            outcome = StartOutcome::Reported;
            break;
        }
        items[1].fd = -1; // closed without a report (or a stray byte): only the end is watched
        statusFd = -1;
    }
    close(pidFd);
    if (outcome == StartOutcome::Ended)
        while (waitpid(child, status, 0) < 0 && errno == EINTR) {
        }
    return outcome;
}

// Waits for the child unless it has ended already, then records its end.
int waitAndRecordEnd(const QString &serviceName, qint64 self, pid_t child, bool ended, int status)
{
    if (!ended)
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    RegistryLock endLock;
    Registry registry;
    if (!endLock.isLocked() || !registry.load())
        return 1;
    ServiceRecord *record = registry.find(serviceName);
    if (!record || record->host.processId != self)
        return 0; // someone else took the record over meanwhile
    recordEnd(*record, status);
    if (record->markedForDelete)
        registry.remove(serviceName);
    return registry.save() ? 0 : 1;
}

// The service has started: RUNNING from now on, with its process, unless someone else took
// its record over.
bool recordRunning(const QString &serviceName, qint64 self, pid_t child)
{
    RegistryLock lock;
    Registry registry;
    if (!lock.isLocked() || !registry.load())
        return false;
    ServiceRecord *record = registry.find(serviceName);
    if (!record || record->host.processId != self)
        return lasterror::succeed();
    record->process = ProcessIdentity::of(child);
    if (record->status.currentState == serviceStartPending) {
        record->status.currentState = serviceRunning;
        record->status.controlsAccepted = serviceAcceptStop;
    }
    return registry.save();
}

} // namespace

int runServiceHost(const QString &serviceName, int reportFd)
{
    fcntl(reportFd, F_SETFD, FD_CLOEXEC);
    signal(SIGPIPE, SIG_IGN); // the starter may have given up on the report
    signal(SIGHUP, SIG_IGN);
    const qint64 self = getpid();
    writeAll(reportFd, &self, sizeof self);
    const auto report = [&reportFd](quint32 code) {
        if (reportFd < 0)
            return;
        writeAll(reportFd, &code, sizeof code);
        close(reportFd);
        reportFd = -1;
    };

    RegistryLock lock;
    if (!lock.isLocked()) {
        report(lasterror::lastError());
        return 1;
    }
    Registry registry;
    if (!registry.load()) {
        report(lasterror::lastError());
        return 1;
    }
    ServiceRecord *record = registry.find(serviceName);
    if (!record || record->host.processId != self) {
        // The starter gave up before recording this host: someone else may start it.
        report(lasterror::errorServiceRequestTimeout);
        return 1;
    }

    const QStringList arguments = QProcess::splitCommand(record->config.binaryPathName);
    const QFileInfo program(arguments.value(0));
    if (arguments.isEmpty() || !program.isAbsolute() || !program.isFile() || !program.isExecutable()) {
        record->recordStopped(lasterror::errorFileNotFound, 0);
        registry.save();
        report(lasterror::errorFileNotFound);
        return 1;
    }
    QList<QByteArray> storage;
    for (const QString &argument : arguments)
        storage.append(QFile::encodeName(argument));
    std::vector<char *> argv;
    for (QByteArray &argument : storage)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    int execError[2];
    int statusPipe[2];
    if (pipe2(execError, O_CLOEXEC) != 0) {
        record->recordStopped(lasterror::errorNotEnoughMemory, 0);
        registry.save();
        report(lasterror::errorNotEnoughMemory);
        return 1;
    }
    if (pipe2(statusPipe, O_CLOEXEC) != 0) {
        close(execError[0]);
        close(execError[1]);
        record->recordStopped(lasterror::errorNotEnoughMemory, 0);
        registry.save();
        report(lasterror::errorNotEnoughMemory);
        return 1;
    }
    // The program reports its start through the status pipe, whose end it finds named in its
    // environment, as a service on the system reports to the manager.
    QList<QByteArray> environment;
    const QByteArray statusVariable = QByteArray(serviceStatusFdVariable) + '=';
    for (char **entry = environ; *entry; ++entry)
        if (!QByteArray(*entry).startsWith(statusVariable))
            environment.append(QByteArray(*entry));
    environment.append(statusVariable + QByteArray::number(statusPipe[1]));
    std::vector<char *> envp;
    for (QByteArray &entry : environment)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        if (chdir("/") != 0)
            _exit(127);
        fcntl(statusPipe[1], F_SETFD, 0);
        execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        writeAll(execError[1], &error, sizeof error);
        _exit(127);
    }
    close(execError[1]);
    close(statusPipe[1]);
    int error = 0;
    ssize_t count = 0;
    do {
        count = child > 0 ? read(execError[0], &error, sizeof error) : 0;
    } while (count < 0 && errno == EINTR);
    close(execError[0]);
    if (child < 0 || count == ssize_t(sizeof error)) {
        close(statusPipe[0]);
        int status = 0;
        if (child > 0)
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
        const quint32 code = child < 0 ? lasterror::errorNotEnoughMemory : errorOfExec(error);
        record->recordStopped(code, 0);
        registry.save();
        report(code);
        return 1;
    }

    // The record stays START_PENDING, which takes no stop, until the process reports its
    // start or lives through the window; it is written once then, with the process.
    lock.unlock();
    // A service whose process fails while starting never reports RUNNING to the system's
    // manager, so the starter's first look must find such a one stopped already.
    int status = 0;
    const StartOutcome outcome = awaitStart(child, statusPipe[0], &status);
    // Kept open while the process lives: a report after the start window finds a reader.
    const auto closeStatus = qScopeGuard([&statusPipe] { close(statusPipe[0]); });
    if (outcome == StartOutcome::Ended) {
        const int result = waitAndRecordEnd(serviceName, self, child, true, status);
        report(lasterror::errorSuccess);
        return result;
    }
    if (!recordRunning(serviceName, self, child)) {
        report(lasterror::lastError());
        return waitAndRecordEnd(serviceName, self, child, false, 0);
    }
    report(lasterror::errorSuccess);
    return waitAndRecordEnd(serviceName, self, child, false, 0);
}

} // namespace servicemanager::detail
