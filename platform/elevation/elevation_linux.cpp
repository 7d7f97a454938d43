/*
 * Starts a program as a QProcess, directly when the effective user is root and otherwise as an
 * argument of pkexec, and hands it back in a move-only handle. shellExecuteRunAs tells the
 * observer, checks for a simulated refusal and fills the handle only once the start has succeeded,
 * so a handle without a process is how a failed start shows. The handle's methods then ask that
 * QProcess, and exitCode() also needs the flag recorded at the start. The observer (under a mutex)
 * and the refusal switch (atomic) are shared by the whole process.
 */
#include "elevation/elevation.h"

#include "lasterror/lasterror.h"
#include "processes/processcontrol.h"

#include <QProcess>
#include <QStandardPaths>

#include <atomic>
#include <csignal>
#include <mutex>

#include <unistd.h>

namespace elevation {

namespace {

std::atomic<bool> refusalSimulated{false};

bool refused()
{
    // Only ever less power: a refusal runs nothing.
    return refusalSimulated || qgetenv(refusalVariable) == "1";
}

std::mutex &observerMutex()
{
    // Built on first use, which C++ makes thread-safe, so whichever thread comes first finds a
    // working mutex.
    static std::mutex mutex;
    return mutex;
}

std::function<void(const QString &, const QString &)> &observer()
{
    // To be touched only with observerMutex() held, as the setter and shellExecuteRunAs do.
    static std::function<void(const QString &, const QString &)> function;
    return function;
}

// pkexec ends with these when its prompt was dismissed or the user not authorised.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorised = 127;

} // namespace

// Defined here and not in the header: the unique_ptr needs the complete QProcess type, which the
// header only declares.
ElevatedProcess::ElevatedProcess() = default;
ElevatedProcess::~ElevatedProcess()
{
    // Destroying a running QProcess would kill the program, so close() has to release it before
    // the unique_ptr goes.
    close();
}
ElevatedProcess::ElevatedProcess(ElevatedProcess &&other) noexcept = default;
ElevatedProcess &ElevatedProcess::operator=(ElevatedProcess &&other) noexcept = default;

bool ElevatedProcess::isValid() const
{
    return m_process != nullptr;
}

qint64 ElevatedProcess::processId() const
{
    return m_process ? m_process->processId() : 0;
}

bool ElevatedProcess::wait(int timeoutMs)
{
    if (!m_process) {
        return lasterror::fail(lasterror::errorInvalidHandle);
    }
    lasterror::setLastError(lasterror::errorSuccess);
    // The state is checked first because waitForFinished() returns false for a process that has
    // already ended.
    return m_process->state() == QProcess::NotRunning || m_process->waitForFinished(timeoutMs);
}

quint32 ElevatedProcess::exitCode() const
{
    // An empty handle reads like a program that succeeded; isValid() tells the two apart.
    if (!m_process)
        return 0;
    if (m_process->state() != QProcess::NotRunning)
        return processes::stillActive;
    // A program ended by a signal, as terminate() does it, has no exit code of its own and reads
    // as 1.
    if (m_process->exitStatus() == QProcess::CrashExit)
        return 1;
    const int code = m_process->exitCode();
    // Through pkexec 126 becomes 1223; when root ran the program directly, 126 is its own code and
    // is returned as it is.
    if (m_throughPkexec && (code == pkexecDismissed || code == pkexecNotAuthorised))
        return lasterror::errorCancelled;
    return quint32(code);
}

bool ElevatedProcess::terminate()
{
    if (!m_process || m_process->state() == QProcess::NotRunning) {
        return lasterror::fail(lasterror::errorAccessDenied);
    }
    // The program leads a process group of its own: what it started goes with it.
    const qint64 group = m_process->processId();
    // A process still starting has no id yet: -0 would be this program's own group.
    if (group <= 0 || ::kill(pid_t(-group), SIGKILL) != 0) {
        return lasterror::fail(lasterror::errorAccessDenied);
    }
    // Lets the QProcess take note of the end, so that exitCode() no longer answers "still active"
    // after this returns.
    m_process->waitForFinished(-1);
    return lasterror::succeed();
}

void ElevatedProcess::close()
{
    if (!m_process)
        return;
    // The program outlives its handle, as on the system this stands in for; the QProcess
    // is only detached from it and left to reap it.
    if (m_process->state() != QProcess::NotRunning) {
        QProcess *running = m_process.release();
        // Nobody owns the QProcess from here on: it deletes itself when finished arrives.
        QObject::connect(running, &QProcess::finished, running, &QObject::deleteLater);
        return;
    }
    m_process.reset();
}

ElevatedProcess shellExecuteRunAs(const QString &program, const QString &parameters)
{
    {
        // The observer runs under the lock, so it must not call shellExecuteRunAs or set another
        // observer: the mutex is not recursive. The block ends before the start, which may take
        // long.
        std::lock_guard lock(observerMutex());
        if (observer())
            observer()(program, parameters);
    }
    ElevatedProcess result;
    if (refused()) {
        lasterror::setLastError(lasterror::errorCancelled);
        return result;
    }
    QStringList arguments = QProcess::splitCommand(parameters);
    QString executable = program;
    const bool throughPkexec = geteuid() != 0;
    if (throughPkexec) {
        executable = QStandardPaths::findExecutable(QStringLiteral("pkexec"));
        if (executable.isEmpty()) {
            lasterror::setLastError(lasterror::errorFileNotFound);
            return result;
        }
        // pkexec takes the program as its first argument: for the parameters a "b c" the list
        // becomes program, a, b c.
        arguments.prepend(program);
    }
    auto process = std::make_unique<QProcess>();
    process->setProgram(executable);
    process->setArguments(arguments);
    // Hidden: no window and no console output.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Runs in the child before the program does. It makes the group id equal to the process id,
    // which terminate() relies on when it signals the negated id.
    process->setChildProcessModifier([] { setpgid(0, 0); });
    process->start();
    // Through pkexec this tells only that pkexec itself runs; a prompt refused later shows in
    // exitCode().
    if (!process->waitForStarted(-1)) {
        lasterror::setLastError(process->error() == QProcess::FailedToStart ? lasterror::errorFileNotFound
                                                                             : lasterror::errorAccessDenied);
        return result;
    }
    result.m_process = std::move(process);
    result.m_throughPkexec = throughPkexec;
    lasterror::setLastError(lasterror::errorSuccess);
    return result;
}

void simulateRefusalForTesting(bool refused)
{
    refusalSimulated = refused;
}

void setRunObserverForTesting(std::function<void(const QString &, const QString &)> function)
{
    std::lock_guard lock(observerMutex());
    observer() = std::move(function);
}

} // namespace elevation
