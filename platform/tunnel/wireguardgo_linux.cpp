/*
 * Runs wireguard-go as a child process and ties its life to the object. start() forks and executes
 * it, leaves its output to a copier thread that hands lines to the sink, and keeps a process
 * descriptor that turns readable when the child ends, which hasEnded() polls. stop(), also run by
 * the destructor, ends and reaps the child and then joins the copier. The sink runs on the
 * copier's thread, so whatever it uses must outlive stop().
 */
#include "wireguardgo_linux.h"

#include "namedpipe/namedpipe.h"

#include <QFile>
#include <QList>

#include <cstring>

#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tunnel {

namespace {

// wireguard-go closes its device and its socket on SIGTERM at once; this is for a loaded machine.
constexpr int stopTimeoutMs = 5000;
constexpr int killTimeoutMs = 2000;
// Longer output lines are passed on in pieces of this size.
constexpr qsizetype outputLineLimit = 4096;
// wireguard-go serves a control socket it is given at this descriptor, named in its environment.
constexpr int givenControlFd = 3;
constexpr char givenControlVariable[] = "WG_UAPI_FD=3";
constexpr int controlBacklog = 16;

// A signal restarts the wait with the full timeout. Timeout and poll errors both give false; a
// timeout of 0 only asks.
bool waitReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    int ready = 0;
    do {
        ready = poll(&entry, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    return ready > 0;
}

} // namespace

WireguardGo::~WireguardGo()
{
    stop();
}

bool WireguardGo::start(const QByteArray &interfaceName, OutputSink sink, int controlSocket)
{
    static const QByteArray program = QFile::encodeName(QStringLiteral(VELMORIN_WIREGUARD_GO));
    QByteArray name = interfaceName;
    // With -f wireguard-go stays in the foreground, so the forked pid remains the one to watch and
    // signal.
    char *const argv[] = {const_cast<char *>(program.constData()), const_cast<char *>("-f"), name.data(), nullptr};
    // Made before the fork: the child may not allocate.
    QList<char *> environment;
    // An inherited WG_UAPI_FD is dropped when a socket is given, so the child sees a single value.
    for (char **entry = environ; *entry; ++entry)
        if (controlSocket < 0 || strncmp(*entry, "WG_UAPI_FD=", 11) != 0)
            environment.append(*entry);
    if (controlSocket >= 0)
        environment.append(const_cast<char *>(givenControlVariable));
    environment.append(nullptr);
    int output[2];
    if (pipe2(output, O_CLOEXEC) != 0)
        return false;
    const pid_t parent = getpid();
    // Between fork and exec only async-signal-safe calls.
    const pid_t child = fork();
    if (child < 0) {
        close(output[0]);
        close(output[1]);
        return false;
    }
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come.
        if (getppid() != parent)
            _exit(127);
        for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
            signal(signalNumber, SIG_DFL);
        // The blocked signal mask survives exec, and the tunnel service blocks SIGTERM before it
        // starts the device.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int null = open("/dev/null", O_RDONLY);
        if (null < 0 || dup2(null, 0) < 0 || dup2(output[1], 1) < 0 || dup2(output[1], 2) < 0)
            _exit(127);
        if (controlSocket >= 0) {
            // dup2 clears close-on-exec, but a socket already at 3 needs fcntl for that. Listening
            // here, not in the parent, makes the child's pid the peer credential that
            // waitForOwnDevice() compares.
            if ((controlSocket != givenControlFd && dup2(controlSocket, givenControlFd) < 0)
                || fcntl(givenControlFd, F_SETFD, 0) != 0 || listen(givenControlFd, controlBacklog) != 0)
                _exit(127);
            syscall(SYS_close_range, unsigned(givenControlFd + 1), ~0U, 0U);
        } else {
            syscall(SYS_close_range, 3U, ~0U, 0U);
        }
        execve(argv[0], argv, environment.data());
        // A failed exec is not seen by start(), which still returns true; it shows as an ended
        // device.
        _exit(127);
    }
    // While the parent held this write end, the copier would never read the end of the output.
    close(output[1]);
    // The copier sees the end of the output once wireguard-go has ended.
    m_outputCopier = std::thread(&WireguardGo::copyOutput, this, output[0], std::move(sink));
    m_pid = child;
    m_endFd = int(syscall(SYS_pidfd_open, child, 0));
    // A socket it was given is its giver's to remove.
    if (controlSocket < 0)
        m_socketPath = QFile::encodeName(QStringLiteral("%1/%2.sock")
                                             .arg(QLatin1String(namedpipe::wireguardSocketFolder),
                                                  QString::fromLocal8Bit(interfaceName)));
    if (m_endFd < 0) {
        stop();
        return false;
    }
    return true;
}

bool WireguardGo::hasEnded() const
{
    return m_endFd < 0 || waitReadable(m_endFd, 0);
}

void WireguardGo::copyOutput(int fd, const OutputSink &sink)
{
    QByteArray pending;
    char buffer[1024];
    for (;;) {
        const ssize_t count = read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        pending.append(buffer, count);
        // A line of 5000 bytes goes out as 4096 and then 904; a newline at index 4096 still ends a
        // whole line.
        for (;;) {
            const qsizetype end = pending.indexOf('\n');
            qsizetype length = 0;
            qsizetype used = 0;
            if (end >= 0 && end <= outputLineLimit) {
                length = end;
                used = end + 1;
            } else if (pending.size() >= outputLineLimit) {
                length = used = outputLineLimit;
            } else {
                break;
            }
            const QByteArray line = pending.left(length).trimmed();
            pending.remove(0, used);
            if (!line.isEmpty() && sink)
                sink(line);
        }
    }
    if (!pending.trimmed().isEmpty() && sink)
        sink(pending.trimmed());
    close(fd);
}

void WireguardGo::stop()
{
    if (m_pid <= 0) {
        if (m_outputCopier.joinable())
            m_outputCopier.join();
        return;
    }
    kill(m_pid, SIGTERM);
    // Without a process descriptor there is nothing to wait on, so SIGKILL follows at once.
    if (m_endFd < 0 || !waitReadable(m_endFd, stopTimeoutMs)) {
        kill(m_pid, SIGKILL);
        if (m_endFd >= 0)
            waitReadable(m_endFd, killTimeoutMs);
    }
    int status = 0;
    // Reaping comes after the signals: until then the pid cannot pass to another process.
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    m_pid = -1;
    if (m_endFd >= 0)
        close(m_endFd);
    m_endFd = -1;
    // A process that was killed could not remove its socket.
    if (killed && !m_socketPath.isEmpty())
        unlink(m_socketPath.constData());
    if (m_outputCopier.joinable())
        m_outputCopier.join();
}

} // namespace tunnel
