/*
 * Opens, queries and signals processes through pidfds and reports each outcome as a Windows error
 * code. openProcess ties the id to a pidfd and tests some of the requested rights at once; later
 * calls compare the rights kept in the handle with what they need. Signals go through the pidfd,
 * while /proc is read by id. The handle owns its pidfd, which moves with it and is closed once.
 */
#include "processes/processcontrol.h"

#include "devices/devices.h"
#include "lasterror/lasterror.h"
#include "processes/procstat_linux.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <cerrno>
#include <climits>
#include <cstring>
#include <csignal>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef P_PIDFD
// The kernel's number for this waitid id type, for C library headers that do not define it.
#define P_PIDFD 3
#endif

namespace processes {

namespace {

// A pidfd names one process for as long as it is open, so a handle never acts on a
// process that merely reuses the id later.
int pidFdOpen(qint64 processId)
{
    return int(syscall(SYS_pidfd_open, pid_t(processId), 0));
}

bool hasEnded(int pidFd)
{
    // A pidfd becomes readable when its process ends, even before it is reaped. The timeout of 0
    // makes this a question, not a wait.
    pollfd item{pidFd, POLLIN, 0};
    return poll(&item, 1, 0) == 1 && (item.revents & POLLIN);
}

quint32 exitCodeFromWaitStatus(int status)
{
    // A process killed by SIGKILL (9) gives 137, one that called exit(3) gives 3.
    if (WIFSIGNALED(status))
        return 128 + quint32(WTERMSIG(status));
    return quint32(WEXITSTATUS(status));
}

// The wait status the kernel keeps in field 52 of the stat file while the process is a
// zombie; nothing once it has been reaped.
bool zombieExitCode(qint64 processId, quint32 *exitCode)
{
    const QList<QByteArray> fields = detail::statFields(processId);
    // The list starts with the state, field 3 of the stat file, so field 52 is at index 49 and at
    // least 50 entries are needed.
    if (fields.size() < 50 || fields.at(0) != "Z")
        return false;
    *exitCode = exitCodeFromWaitStatus(fields.at(49).toInt());
    return true;
}

quint32 errorFromErrno(int error)
{
    // Anything but a refusal, such as ESRCH for an id that is not running, becomes error 87.
    return error == EPERM || error == EACCES ? lasterror::errorAccessDenied : lasterror::errorInvalidParameter;
}

} // namespace

ProcessHandle::~ProcessHandle()
{
    close();
}

ProcessHandle::ProcessHandle(ProcessHandle &&other) noexcept
    : m_processId(other.m_processId), m_access(other.m_access), m_pidFd(other.m_pidFd)
{
    // The source must give up the descriptor, or its destructor would close the one now held here.
    other.m_processId = 0;
    other.m_pidFd = -1;
}

ProcessHandle &ProcessHandle::operator=(ProcessHandle &&other) noexcept
{
    // Moving a handle onto itself would otherwise close the descriptor it is about to keep.
    if (this != &other) {
        close();
        m_processId = other.m_processId;
        m_access = other.m_access;
        m_pidFd = other.m_pidFd;
        other.m_processId = 0;
        other.m_pidFd = -1;
    }
    return *this;
}

void ProcessHandle::close()
{
    if (m_pidFd >= 0)
        ::close(m_pidFd);
    // The reset makes a second close, such as the destructor's after an explicit one, do nothing.
    m_pidFd = -1;
    m_processId = 0;
    m_access = 0;
}

ProcessHandle openProcess(quint32 desiredAccess, qint64 processId)
{
    ProcessHandle handle;
    // The id is narrowed to pid_t later: without the upper bound 4294967297 would become 1 and
    // name another process.
    if (processId <= 0 || processId > INT_MAX) {
        lasterror::setLastError(lasterror::errorInvalidParameter);
        return handle;
    }
    const int pidFd = pidFdOpen(processId);
    if (pidFd < 0) {
        lasterror::setLastError(errorFromErrno(errno));
        return handle;
    }
    // Only EPERM refuses the handle. A process that ended after the pidfd was opened still gives a
    // valid one, as an ended process can be asked for its exit code.
    if (desiredAccess & (processTerminate | processSuspendResume)) {
        // Signal 0 checks the right to signal without sending anything.
        if (syscall(SYS_pidfd_send_signal, pidFd, 0, nullptr, 0) != 0 && errno == EPERM) {
            ::close(pidFd);
            lasterror::setLastError(lasterror::errorAccessDenied);
            return handle;
        }
    }
    // Reading the exe link stands for the full query right. Other failures, such as a link that
    // does not exist, let the handle through, and the limited query right is not tested here.
    if (desiredAccess & processQueryInformation) {
        char target[PATH_MAX];
        const QByteArray link = "/proc/" + QByteArray::number(processId) + "/exe";
        if (readlink(link.constData(), target, sizeof target) < 0 && (errno == EACCES || errno == EPERM)) {
            ::close(pidFd);
            lasterror::setLastError(lasterror::errorAccessDenied);
            return handle;
        }
    }
    // The handle is filled only now, so each early return above hands back an invalid one.
    handle.m_processId = processId;
    handle.m_access = desiredAccess;
    handle.m_pidFd = pidFd;
    lasterror::setLastError(lasterror::errorSuccess);
    return handle;
}

bool getExitCodeProcess(const ProcessHandle &process, quint32 *exitCode)
{
    if (!process.isValid() || !exitCode) {
        return lasterror::fail(lasterror::errorInvalidHandle);
    }
    // Exit codes here do not go above 255, so 259 cannot be mistaken for one.
    if (!hasEnded(process.m_pidFd)) {
        *exitCode = stillActive;
        return lasterror::succeed();
    }
    // Our own child: its status is read without reaping it, so its owner still can.
    siginfo_t info{};
    // With WNOHANG the call also returns 0 when there is nothing to report, and then si_pid stays
    // 0. For a process that is not our child it fails, and the stat file is tried next.
    if (waitid(idtype_t(P_PIDFD), id_t(process.m_pidFd), &info, WEXITED | WNOHANG | WNOWAIT) == 0
        && info.si_pid != 0) {
        *exitCode = info.si_code == CLD_EXITED ? quint32(info.si_status) : 128 + quint32(info.si_status);
        return lasterror::succeed();
    }
    if (zombieExitCode(process.m_processId, exitCode)) {
        return lasterror::succeed();
    }
    return lasterror::fail(lasterror::errorInvalidHandle);
}

// Does not look at the handle's access rights; signalWithRight does that before calling it.
bool signalProcess(const ProcessHandle &process, int signalNumber)
{
    if (!process.isValid()) {
        return lasterror::fail(lasterror::errorInvalidHandle);
    }
    if (syscall(SYS_pidfd_send_signal, process.m_pidFd, signalNumber, nullptr, 0) != 0) {
        // An ended process refuses like one we may not touch, as the system does.
        return lasterror::fail(lasterror::errorAccessDenied);
    }
    return lasterror::succeed();
}

QString queryFullProcessImageName(const ProcessHandle &process)
{
    if (!process.isValid()) {
        lasterror::setLastError(lasterror::errorInvalidParameter);
        return {};
    }
    // Either query right is enough, as on Windows.
    if (!(process.access() & (processQueryInformation | processQueryLimitedInformation))) {
        lasterror::setLastError(lasterror::errorAccessDenied);
        return {};
    }
    char target[PATH_MAX];
    const QByteArray link = "/proc/" + QByteArray::number(process.m_processId) + "/exe";
    const ssize_t length = readlink(link.constData(), target, sizeof target);
    // The link is read by id: it names this process only while the process still lives.
    if (length <= 0 || hasEnded(process.m_pidFd)) {
        lasterror::setLastError(length <= 0 && (errno == EACCES || errno == EPERM) ? lasterror::errorAccessDenied
                                                                                  : lasterror::errorInvalidParameter);
        return {};
    }
    // readlink writes no terminator, so the length must be passed along.
    QByteArray path(target, length);
    static const QByteArray deleted = " (deleted)"; // the file was replaced while running
    // The kernel adds this mark to the link's text; it is not part of the file's name.
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    lasterror::setLastError(lasterror::errorSuccess);
    return QFile::decodeName(path);
}

quint32 getProcessImageFileName(const ProcessHandle &process, char16_t *imageFileName, quint32 size)
{
    const QString path = queryFullProcessImageName(process);
    if (path.isEmpty())
        return 0;
    char16_t drive[1024];
    if (devices::queryDosDevice(QString::fromLatin1(devices::rootDrive), drive, quint32(std::size(drive))) == 0)
        return 0;
    // fromUtf16 stops at the first terminator, which leaves just the first path if the drive has
    // several.
    QString devicePath = QString::fromUtf16(drive) + path;
    devicePath.replace(u'/', u'\\');
    // An equal size is too small as well: a path of 40 characters needs 41 with its terminator.
    if (!imageFileName || quint32(devicePath.size()) >= size) {
        lasterror::setLastError(lasterror::errorInsufficientBuffer);
        return 0;
    }
    memcpy(imageFileName, devicePath.utf16(), (size_t(devicePath.size()) + 1) * sizeof(char16_t));
    lasterror::setLastError(lasterror::errorSuccess);
    return quint32(devicePath.size());
}

namespace {

bool signalWithRight(const ProcessHandle &process, quint32 right, int signalNumber)
{
    // An invalid handle is let through so that signalProcess reports it as error 6, not as a
    // missing right.
    if (process.isValid() && !(process.access() & right)) {
        return lasterror::fail(lasterror::errorAccessDenied);
    }
    return signalProcess(process, signalNumber);
}

} // namespace

// Success means that the signal was sent; the process may take a moment longer to end.
bool terminateProcess(const ProcessHandle &process, quint32 exitCode)
{
    Q_UNUSED(exitCode)
    return signalWithRight(process, processTerminate, SIGKILL);
}

// Stops are not counted: after two of them a single resumeProcess sets the process running again.
bool suspendProcess(const ProcessHandle &process)
{
    return signalWithRight(process, processSuspendResume, SIGSTOP);
}

bool resumeProcess(const ProcessHandle &process)
{
    return signalWithRight(process, processSuspendResume, SIGCONT);
}

bool enableDebugPrivilege()
{
    return lasterror::succeed();
}

} // namespace processes
