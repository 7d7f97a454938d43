/*
 * Gives callers written for Windows named pipes a client over Unix stream sockets. createFile maps
 * the pipe name to a socket path, connects, and returns a PipeHandle that owns the descriptor;
 * writeFile and readFile then alternate between waiting in waitFor and a send or recv that does
 * not block. The overlapped flag given at creation stays in the handle and decides whether later
 * timeouts count. Results travel as a bool or a handle, with the reason in the thread's last
 * error.
 */
#include "namedpipe/namedpipe.h"

#include "lasterror/lasterror.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace namedpipe {

// The friend that lets the free functions below reach the private fields of PipeHandle, so the
// public class shows no descriptor. set() does not close a descriptor already held, so it is meant
// for an empty handle.
class PipeHandleAccess
{
public:
    static int fd(const PipeHandle &pipe) { return pipe.m_fd; }
    static bool overlapped(const PipeHandle &pipe) { return pipe.m_overlapped; }
    static void set(PipeHandle &pipe, int fd, bool overlapped)
    {
        pipe.m_fd = fd;
        pipe.m_overlapped = overlapped;
    }
};

namespace {

using lasterror::fail;
using lasterror::succeed;

// How often a wait for a server looks again; a server that starts is seen within this.
constexpr unsigned long serverPollMs = 10;

sockaddr_un addressOf(const QByteArray &path, bool *fits)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    *fits = path.size() < qsizetype(sizeof(address.sun_path));
    // The strict comparison above keeps one byte for the ending zero, which the zeroed structure
    // supplies. With the 108 bytes Linux has for sun_path, a path of 107 bytes fits and one of 108
    // does not.
    if (*fits)
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    return address;
}

bool isSocketFile(const QByteArray &path)
{
    struct stat status{};
    return stat(path.constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

quint32 errorOfConnect(int error)
{
    switch (error) {
    case EACCES:
    case EPERM: return lasterror::errorAccessDenied;
    case EAGAIN: return lasterror::errorPipeBusy;
    default: return lasterror::errorFileNotFound; // no such socket, or nobody listens on it
    }
}

// Waits until the socket is ready for the events; 0 when it is, or the error to report.
quint32 waitFor(int fd, short events, bool overlapped, quint32 timeoutMs)
{
    // A handle opened without fileFlagOverlapped waits forever, whatever timeoutMs says. The
    // deadline is fixed before the loop, so a wait interrupted by signals goes on with the time
    // that is left and does not start over.
    const QDeadlineTimer deadline = !overlapped || timeoutMs == infinite ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                                         : QDeadlineTimer(qint64(timeoutMs));
    for (;;) {
        pollfd entry{fd, events, 0};
        const qint64 remaining = deadline.remainingTime();
        const int ready = poll(&entry, 1, remaining < 0 ? -1 : int(qMin<qint64>(remaining, 1 << 30)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return lasterror::errorInvalidHandle;
        if (ready == 0)
            return lasterror::waitTimeout;
        // poll also reports a hang-up or a socket error as ready. The returned events are not
        // examined; the send or recv that follows meets the condition and picks the error code.
        return lasterror::errorSuccess;
    }
}

} // namespace

QString socketPathOf(const QString &pipeName)
{
    const QString prefix = QLatin1String(controlPipePrefix);
    if (!pipeName.startsWith(prefix, Qt::CaseInsensitive))
        return {};
    // Exactly two parts must remain after the prefix. The prefix followed by "Owner\wg0" gives
    // "/var/run/wireguard/wg0.sock": the owner must be there but does not enter the path. Refusing
    // '/' keeps the result directly inside the runtime folder.
    const QStringList parts = pipeName.mid(prefix.size()).split(u'\\');
    if (parts.size() != 2 || parts.at(0).isEmpty() || parts.at(1).isEmpty() || parts.at(1).contains(u'/')
        || parts.at(1) == QLatin1String("..") || parts.at(1) == QLatin1String("."))
        return {};
    // The two-argument arg() fills both places in one pass, so a "%1" within a tunnel name stays
    // as it is.
    return QStringLiteral("%1/%2.sock").arg(QLatin1String(wireguardSocketFolder), parts.at(1));
}

PipeHandle::~PipeHandle()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

PipeHandle::PipeHandle(PipeHandle &&other) noexcept : m_fd(other.m_fd), m_overlapped(other.m_overlapped)
{
    // The source must give up the descriptor, or both destructors would close it.
    other.m_fd = -1;
}

PipeHandle &PipeHandle::operator=(PipeHandle &&other) noexcept
{
    // Without this test, moving a handle onto itself would close its descriptor and lose it.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        m_overlapped = other.m_overlapped;
        other.m_fd = -1;
    }
    return *this;
}

PipeHandle createFile(const QString &pipeName, quint32 flagsAndAttributes)
{
    PipeHandle pipe;
    if ((flagsAndAttributes & ~fileFlagOverlapped) != 0) {
        fail(lasterror::errorInvalidParameter);
        return pipe;
    }
    const QString path = socketPathOf(pipeName);
    bool fits = false;
    const sockaddr_un address = addressOf(QFile::encodeName(path), &fits);
    // An empty path would pass the length check, so it needs a test of its own.
    if (path.isEmpty() || !fits) {
        fail(lasterror::errorFileNotFound);
        return pipe;
    }
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        fail(lasterror::errorNotEnoughMemory);
        return pipe;
    }
    // A local connect completes at once or fails at once.
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0) {
        // Saved first, because close may change errno.
        const int error = errno;
        ::close(fd);
        fail(errorOfConnect(error));
        return pipe;
    }
    PipeHandleAccess::set(pipe, fd, flagsAndAttributes & fileFlagOverlapped);
    succeed();
    return pipe;
}

bool waitNamedPipe(const QString &pipeName, quint32 timeoutMs)
{
    const QString path = socketPathOf(pipeName);
    if (path.isEmpty())
        return fail(lasterror::errorFileNotFound);
    const QByteArray encoded = QFile::encodeName(path);
    const QDeadlineTimer deadline(timeoutMs == infinite ? QDeadlineTimer::Forever : QDeadlineTimer(qint64(timeoutMs)));
    // The file is looked for before the deadline is tested, so a timeout of 0 still gets one look.
    while (!isSocketFile(encoded)) {
        if (deadline.hasExpired())
            return fail(lasterror::errorSemTimeout);
        QThread::msleep(serverPollMs);
    }
    return succeed();
}

bool setNamedPipeHandleState(const PipeHandle &pipe, quint32 mode)
{
    if (!pipe)
        return fail(lasterror::errorInvalidHandle);
    if (mode != pipeReadmodeByte)
        return fail(lasterror::errorInvalidParameter);
    return succeed();
}

bool writeFile(const PipeHandle &pipe, const QByteArray &data, quint32 *written, quint32 timeoutMs)
{
    if (written)
        *written = 0;
    if (!pipe)
        return fail(lasterror::errorInvalidHandle);
    const int fd = PipeHandleAccess::fd(pipe);
    qsizetype done = 0;
    while (done < data.size()) {
        if (const quint32 error = waitFor(fd, POLLOUT, PipeHandleAccess::overlapped(pipe), timeoutMs); error != 0)
            return fail(error);
        // MSG_NOSIGNAL turns a closed peer into EPIPE where SIGPIPE could end the process.
        // MSG_DONTWAIT makes send take only what fits: if 60000 of 100000 bytes go out, done
        // becomes 60000 and the loop waits for room again, so the time limit still holds. After a
        // failure *written tells how much was sent.
        const ssize_t count = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0)
            return fail(errno == EPIPE || errno == ECONNRESET ? lasterror::errorBrokenPipe : lasterror::errorGenFailure);
        done += count;
        if (written)
            *written = quint32(done);
    }
    return succeed();
}

bool readFile(const PipeHandle &pipe, char *buffer, quint32 size, quint32 *read, quint32 timeoutMs)
{
    if (read)
        *read = 0;
    if (!pipe)
        return fail(lasterror::errorInvalidHandle);
    // A size of 0 has to be refused here, since recv would return 0 for it, which below means that
    // the server closed its end.
    if (!buffer || size == 0)
        return fail(lasterror::errorInvalidParameter);
    const int fd = PipeHandleAccess::fd(pipe);
    for (;;) {
        if (const quint32 error = waitFor(fd, POLLIN, PipeHandleAccess::overlapped(pipe), timeoutMs); error != 0)
            return fail(error);
        const ssize_t count = ::recv(fd, buffer, size, MSG_DONTWAIT);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count < 0)
            return fail(errno == ECONNRESET ? lasterror::errorBrokenPipe : lasterror::errorGenFailure);
        if (count == 0)
            return fail(lasterror::errorBrokenPipe);
        if (read)
            *read = quint32(count);
        return succeed();
    }
}

bool getNamedPipeServerProcessId(const PipeHandle &pipe, qint64 *processId)
{
    // When both arguments are bad, the invalid handle is the error reported.
    if (!pipe || !processId)
        return fail(pipe ? lasterror::errorInvalidParameter : lasterror::errorInvalidHandle);
    ucred credentials{};
    socklen_t length = sizeof credentials;
    if (getsockopt(PipeHandleAccess::fd(pipe), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0)
        return fail(lasterror::errorGenFailure);
    *processId = credentials.pid;
    return succeed();
}

void closeHandle(PipeHandle &pipe)
{
    // The move assignment closes the descriptor and leaves -1 behind, so the destructor does not
    // close it again. Closing an empty handle does nothing and succeeds.
    pipe = PipeHandle();
    succeed();
}

} // namespace namedpipe
