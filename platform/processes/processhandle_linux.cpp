#include "processes/processhandle.h"

#include "lasterror/lasterror.h"

#include <QFile>

#include <cerrno>
#include <climits>
#include <csignal>

#include <sys/syscall.h>
#include <unistd.h>

namespace processes {

namespace {

// A pidfd pins the process it was opened for; the calls go through it so that a process
// id reused after the end of the original can never be reached.
int pidfdOpen(pid_t pid)
{
    return int(syscall(SYS_pidfd_open, pid, 0));
}

int pidfdSendSignal(int pidfd, int signal)
{
    return int(syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
}

quint32 errorOf(int error)
{
    switch (error) {
    case EACCES:
    case EPERM:
        return lasterror::errorAccessDenied;
    case ESRCH:
    case ENOENT:
    case EINVAL:
        return lasterror::errorInvalidParameter;
    case ENOMEM:
        return lasterror::errorNotEnoughMemory;
    default:
        return lasterror::errorGenFailure;
    }
}

bool fail(int error)
{
    lasterror::setLastError(errorOf(error));
    return false;
}

} // namespace

ProcessHandle::~ProcessHandle()
{
    close();
}

ProcessHandle::ProcessHandle(ProcessHandle &&other) noexcept
    : m_handle(other.m_handle), m_processId(other.m_processId), m_access(other.m_access)
{
    other.m_handle = -1;
}

ProcessHandle &ProcessHandle::operator=(ProcessHandle &&other) noexcept
{
    if (this != &other) {
        close();
        m_handle = other.m_handle;
        m_processId = other.m_processId;
        m_access = other.m_access;
        other.m_handle = -1;
    }
    return *this;
}

void ProcessHandle::close()
{
    if (m_handle >= 0)
        ::close(m_handle);
    m_handle = -1;
}

ProcessHandle ProcessHandle::open(quint32 desiredAccess, qint64 processId)
{
    ProcessHandle handle;
    if (processId <= 0 || processId > INT_MAX) {
        fail(EINVAL);
        return handle;
    }
    const int pidfd = pidfdOpen(pid_t(processId));
    if (pidfd < 0) {
        fail(errno);
        return handle;
    }
    // The rights are checked when the handle is opened, as the system this mirrors does.
    if ((desiredAccess & processTerminate) && pidfdSendSignal(pidfd, 0) != 0) {
        const int error = errno;
        ::close(pidfd);
        fail(error);
        return handle;
    }
    handle.m_handle = pidfd;
    handle.m_processId = processId;
    handle.m_access = desiredAccess;
    return handle;
}

QString ProcessHandle::imagePath() const
{
    if (!isValid() || !(m_access & processQueryLimitedInformation)) {
        fail(isValid() ? EACCES : EINVAL);
        return {};
    }
    char target[PATH_MAX];
    const QByteArray link = "/proc/" + QByteArray::number(m_processId) + "/exe";
    const ssize_t length = readlink(link.constData(), target, sizeof target);
    if (length <= 0) {
        fail(errno);
        return {};
    }
    // The link was read by id: it is this process's only while the process still lives.
    if (pidfdSendSignal(m_handle, 0) != 0) {
        fail(errno);
        return {};
    }
    QByteArray path(target, length);
    static const QByteArray deleted = " (deleted)"; // the file was replaced while running
    if (path.endsWith(deleted))
        path.chop(deleted.size());
    return QFile::decodeName(path);
}

bool ProcessHandle::terminate(quint32 exitCode)
{
    Q_UNUSED(exitCode) // a process ended from outside reports its signal here
    if (!isValid() || !(m_access & processTerminate))
        return fail(isValid() ? EACCES : EINVAL);
    if (pidfdSendSignal(m_handle, SIGKILL) != 0)
        return fail(errno);
    return true;
}

} // namespace processes
