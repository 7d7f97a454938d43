/*
 * Runs a Unix stream socket server with canned answers on its own thread. The constructor binds,
 * listens and starts run(), which accepts one client at a time and hands it to serve(). The mutex
 * guards the answer settings and the recorded requests, which the test and the thread share. The
 * m_wake pipe carries the destructor's stop signal into each blocking wait.
 */
#include "fakecontrolpipe.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

FakeControlPipe::FakeControlPipe(const QString &socketPath) : m_socketPath(socketPath)
{
    // bind() fails on a path that already exists, so a leftover socket file goes first.
    QFile::remove(socketPath);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(socketPath).constData(), sizeof address.sun_path);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 || listen(fd, 8) != 0
        || pipe2(m_wake, O_CLOEXEC) != 0) {
        if (fd >= 0)
            close(fd);
        return;
    }
    m_listenFd = fd;
    m_thread = std::thread([this] { run(); });
}

FakeControlPipe::~FakeControlPipe()
{
    // The byte is never read, so m_wake stays readable and each later waitReadable() returns false
    // too, which lets serve() and then run() return.
    if (m_thread.joinable()) {
        (void)!write(m_wake[1], "x", 1);
        m_thread.join();
    }
    for (const int fd : {m_listenFd, m_wake[0], m_wake[1]})
        if (fd >= 0)
            close(fd);
    QFile::remove(m_socketPath);
}

void FakeControlPipe::answer(const QList<QByteArray> &chunks)
{
    std::lock_guard lock(m_mutex);
    m_chunks = chunks;
    m_silent = false;
}

void FakeControlPipe::beSilent()
{
    std::lock_guard lock(m_mutex);
    m_silent = true;
}

QList<QByteArray> FakeControlPipe::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool FakeControlPipe::waitReadable(int fd) const
{
    pollfd entries[] = {{fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
    for (;;) {
        const int ready = poll(entries, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        // A hang-up on the fd counts as readable too: the read() that follows then reports the end
        // or the error.
        return ready > 0 && !(entries[1].revents & POLLIN) && entries[0].revents;
    }
}

void FakeControlPipe::run()
{
    while (waitReadable(m_listenFd)) {
        const int client = accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
            serve(client);
            close(client);
        }
    }
}

void FakeControlPipe::serve(int client)
{
    QByteArray request;
    while (!request.contains("\n\n")) {
        char buffer[4096];
        if (!waitReadable(client))
            return;
        const ssize_t count = read(client, buffer, sizeof buffer);
        if (count <= 0)
            break;
        request.append(buffer, count);
    }
    QList<QByteArray> chunks;
    bool silent = false;
    {
        std::lock_guard lock(m_mutex);
        m_requests << request;
        chunks = m_chunks;
        silent = m_silent;
    }
    if (silent) {
        // Held open, unanswered, until the client gives up (or the test ends).
        while (waitReadable(client)) {
            char buffer[256];
            if (read(client, buffer, sizeof buffer) <= 0)
                return;
        }
        return;
    }
    // MSG_NOSIGNAL makes a client that has gone an error here instead of a SIGPIPE, which would
    // end the test process.
    for (const QByteArray &chunk : chunks)
        if (send(client, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL) < 0)
            return;
}
