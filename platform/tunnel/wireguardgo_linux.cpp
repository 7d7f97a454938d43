#include "wireguardgo_linux.h"

#include "namedpipe/namedpipe.h"

#include <QFile>

#include <cerrno>
#include <csignal>

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace tunnel {

namespace {

// wireguard-go closes its device and its socket on SIGTERM at once; this is for a loaded machine.
constexpr int stopTimeoutMs = 5000;
constexpr int killTimeoutMs = 2000;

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

bool WireguardGo::start(const QByteArray &interfaceName)
{
    static const QByteArray program = QFile::encodeName(QStringLiteral(VELMORIN_WIREGUARD_GO));
    QByteArray name = interfaceName;
    char *const argv[] = {const_cast<char *>(program.constData()), const_cast<char *>("-f"), name.data(), nullptr};
    const pid_t parent = getpid();
    // Between fork and exec only async-signal-safe calls.
    const pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(127);
        for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP, SIGPIPE})
            signal(signalNumber, SIG_DFL);
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        syscall(SYS_close_range, 3U, ~0U, 0U);
        execve(argv[0], argv, environ);
        _exit(127);
    }
    m_pid = child;
    m_endFd = int(syscall(SYS_pidfd_open, child, 0));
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

void WireguardGo::stop()
{
    if (m_pid <= 0)
        return;
    kill(m_pid, SIGTERM);
    if (m_endFd < 0 || !waitReadable(m_endFd, stopTimeoutMs)) {
        kill(m_pid, SIGKILL);
        if (m_endFd >= 0)
            waitReadable(m_endFd, killTimeoutMs);
    }
    int status = 0;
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
}

} // namespace tunnel
