/*
 * Plays the server side of a tunnel for the benchmarks. The relay receives datagrams from a
 * client, turns them from their wire form into plain ones for an upstream on localhost, and
 * translates the answers on the way back. The TCP source sends as many bytes as an eight-byte
 * request asks for, and download() is its client, which counts what arrives. Relay and source each
 * open their sockets inside a given network namespace and then work on a thread of their own. That
 * thread sleeps in poll() until there is traffic or stop() writes to an eventfd; the descriptors
 * are closed after it has been joined.
 */
#include "owgfarend.h"

#include "wiretranslator.h"

#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace bench {

namespace {

constexpr int batchSlots = 32;
// More than the largest UDP payload over IPv4, 65507 bytes, so a received datagram is not cut
// short.
constexpr size_t slotSize = 65536;

// toIPv4Address() returns host byte order, so address and port both have to be swapped for the
// socket calls.
sockaddr_in address4(const QHostAddress &address, quint16 port)
{
    sockaddr_in out{};
    out.sin_family = AF_INET;
    out.sin_port = htons(port);
    out.sin_addr.s_addr = htonl(address.toIPv4Address());
    return out;
}

// Each descriptor is set to -1 after closing, so a second call does nothing and cannot close a
// number that has since been reused.
void closeAll(std::initializer_list<int *> fds)
{
    for (int *fd : fds) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// An eventfd takes writes of eight bytes. The run loops do not read it, so it stays readable and
// the stop request cannot be missed.
void signal(int fd)
{
    const quint64 one = 1;
    (void)!write(fd, &one, sizeof one);
}

} // namespace

OwgRelay::~OwgRelay()
{
    stop();
}

// The parameters and keys are stored before the thread starts, and run() reads them without a
// lock. A running relay must be stopped before another start(), because assigning to a joinable
// std::thread terminates the process. error must not be null.
bool OwgRelay::start(const testsupport::NetworkNamespace &in, const QHostAddress &listen, quint16 port,
                     quint16 upstream, const owg::WireParams &params, const QByteArray &serverKey,
                     const QByteArray &clientKey, QString *error)
{
    m_params = params;
    m_serverKey = serverKey;
    m_clientKey = clientKey;
    bool made = false;
    // Sockets stay in the namespace they were made in, whichever thread uses them.
    in.runInside([&] {
        m_outside = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_inside = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in outside = address4(listen, port);
        const sockaddr_in inside = address4(QHostAddress(QHostAddress::LocalHost), upstream);
        const int size = 4 * 1024 * 1024;
        for (const int fd : {m_outside, m_inside}) {
            // The FORCE options may exceed the system's limit but need the privilege for it. Their
            // result is ignored: without it the relay runs with the default buffers.
            setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
            setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size);
        }
        // Connecting the inner socket fixes its peer, so datagrams to the upstream need no address
        // and those from other senders are not received.
        made = m_outside >= 0 && m_inside >= 0
               && bind(m_outside, reinterpret_cast<const sockaddr *>(&outside), sizeof outside) == 0
               && connect(m_inside, reinterpret_cast<const sockaddr *>(&inside), sizeof inside) == 0;
    }, error);
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    if (!made || m_stopFd < 0) {
        // A message already set, such as one from runInside(), is kept because it comes from
        // closer to the cause.
        if (error->isEmpty())
            *error = QStringLiteral("the relay's sockets: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        closeAll({&m_outside, &m_inside, &m_stopFd});
        return false;
    }
    m_thread = std::thread(&OwgRelay::run, this);
    return true;
}

// The order matters: wake the thread, wait for it, then close. Closing first could leave it
// polling a descriptor number that now belongs to something else. A repeated call finds nothing to
// join or close.
void OwgRelay::stop()
{
    if (m_thread.joinable()) {
        signal(m_stopFd);
        m_thread.join();
    }
    closeAll({&m_outside, &m_inside, &m_stopFd});
}

void OwgRelay::run()
{
    const owg::WireForm form(m_params);
    owg::WireTranslator translator(form, m_serverKey, m_clientKey);
    const size_t headroom = size_t(form.largestPrefix());
    // Every slot has free room ahead of its datagram for the largest prefix of the wire form. With
    // a headroom of 100, slot 2 begins at byte 131272 and its datagram at 131372.
    std::vector<uchar> memory(batchSlots * (headroom + slotSize));
    mmsghdr received[batchSlots];
    iovec vectors[batchSlots];
    sockaddr_in sources[batchSlots];
    std::vector<iovec> sendVectors;
    std::vector<mmsghdr> sends;
    // Keeps the datagrams that toWire() hands out through its list alive until they are sent. When
    // this list grows, the QByteArray objects may move but their bytes do not, so the pointers in
    // sendVectors stay valid.
    QList<QByteArray> lead;
    sockaddr_in client{};
    bool knowClient = false;

    for (;;) {
        pollfd entries[3] = {{m_outside, POLLIN, 0}, {m_inside, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        // An interrupted poll() leaves every revents at 0, so the round passes without work and
        // the loop polls again.
        if (poll(entries, 3, -1) < 0 && errno != EINTR)
            return;
        if (entries[2].revents)
            return;
        // Each direction gets at most one batch of 32 per round, so a busy one cannot starve the
        // other or hold up the stop check.
        for (const bool fromClient : {true, false}) {
            if (!entries[fromClient ? 0 : 1].revents)
                continue;
            // The headers are rebuilt for each batch because recvmmsg() writes to them, including
            // the address length it takes as input.
            for (int i = 0; i < batchSlots; ++i) {
                vectors[i] = {memory.data() + i * (headroom + slotSize) + headroom, slotSize};
                received[i] = {};
                received[i].msg_hdr.msg_iov = &vectors[i];
                received[i].msg_hdr.msg_iovlen = 1;
                received[i].msg_hdr.msg_name = &sources[i];
                received[i].msg_hdr.msg_namelen = sizeof sources[i];
            }
            // MSG_DONTWAIT takes what has arrived; without it the call would wait for all 32 slots
            // to fill. A pending socket error also ends up here and is passed over.
            const int count = recvmmsg(fromClient ? m_outside : m_inside, received, batchSlots, MSG_DONTWAIT, nullptr);
            if (count <= 0)
                continue;
            sendVectors.clear();
            sends.clear();
            lead.clear();
            for (int i = 0; i < count; ++i) {
                auto *data = static_cast<uchar *>(vectors[i].iov_base);
                uchar *out = nullptr;
                size_t size = 0;
                if (fromClient) {
                    if (!translator.fromWire(data, received[i].msg_len, &out, &size))
                        continue;
                    // The client's address is learned from datagrams that translate, and the
                    // newest one wins, so replies follow a client that changes its port. Until one
                    // has come, datagrams from the upstream are dropped.
                    client = sources[i];
                    knowClient = true;
                } else {
                    const QList<QByteArray> *before = nullptr;
                    if (!knowClient || !translator.toWire(data, received[i].msg_len, &out, &size, &before))
                        continue;
                    // These datagrams go into the queue ahead of the translated one and so leave
                    // before it.
                    if (before) {
                        for (const QByteArray &datagram : *before) {
                            lead.append(datagram);
                            sendVectors.push_back({const_cast<char *>(lead.constLast().constData()), size_t(datagram.size())});
                        }
                    }
                }
                sendVectors.push_back({out, size});
            }
            // The messages are built in a second pass because they point into sendVectors, whose
            // elements may move while it is still growing.
            for (iovec &vector : sendVectors) {
                mmsghdr message{};
                message.msg_hdr.msg_iov = &vector;
                message.msg_hdr.msg_iovlen = 1;
                if (!fromClient) {
                    message.msg_hdr.msg_name = &client;
                    message.msg_hdr.msg_namelen = sizeof client;
                }
                sends.push_back(message);
            }
            // sendmmsg() may send fewer than asked, and the next call goes on from there. If it
            // fails, one datagram is skipped: after 4 of 10 are sent, a failure moves on from
            // index 4 to 5, so a bad datagram cannot hold the loop.
            for (size_t sent = 0; sent < sends.size();) {
                const int done = sendmmsg(fromClient ? m_inside : m_outside, sends.data() + sent,
                                          unsigned(sends.size() - sent), 0);
                sent += done > 0 ? size_t(done) : 1;
            }
        }
    }
}

DownloadSource::~DownloadSource()
{
    stop();
}

bool DownloadSource::start(const testsupport::NetworkNamespace &in, const QHostAddress &address, quint16 port,
                           QString *error)
{
    bool made = false;
    in.runInside([&] {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int yes = 1;
        const sockaddr_in at = address4(address, port);
        // SO_REUSEADDR lets the port be bound again while connections of an earlier run are still
        // in TIME_WAIT.
        made = m_listener >= 0 && setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0
               && bind(m_listener, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0 && listen(m_listener, 8) == 0;
    }, error);
    m_stopFd = eventfd(0, EFD_CLOEXEC);
    if (!made || m_stopFd < 0) {
        if (error->isEmpty())
            *error = QStringLiteral("the source's socket: %1").arg(QString::fromLocal8Bit(strerror(errno)));
        closeAll({&m_listener, &m_stopFd});
        return false;
    }
    m_thread = std::thread(&DownloadSource::run, this);
    return true;
}

void DownloadSource::stop()
{
    if (m_thread.joinable()) {
        signal(m_stopFd);
        m_thread.join();
    }
    closeAll({&m_listener, &m_stopFd});
}

// Connections are served one at a time, and others wait in the listen backlog. The stop event is
// looked at between connections, so stop() waits for a transfer in progress.
void DownloadSource::run()
{
    static const std::vector<char> block(256 * 1024, 'x');
    for (;;) {
        pollfd entries[2] = {{m_listener, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        if (poll(entries, 2, -1) < 0 && errno != EINTR)
            return;
        if (entries[1].revents)
            return;
        const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        uchar request[8];
        // A client that never asks must not hold the source: the case would time out anyway.
        const timeval wait{10, 0};
        setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
        // The eight bytes may arrive in pieces, so MSG_WAITALL collects them. A shorter request is
        // closed without an answer.
        if (recv(connection, request, sizeof request, MSG_WAITALL) == ssize_t(sizeof request)) {
            qint64 left = qFromLittleEndian<qint64>(request);
            while (left > 0) {
                // A request for 600000 bytes goes out as 262144, 262144 and 75712 if each send
                // takes its full block; left falls by what was really sent. MSG_NOSIGNAL turns a
                // client that has gone into an error return instead of a SIGPIPE.
                const ssize_t sent = send(connection, block.data(), size_t(qMin<qint64>(left, qint64(block.size()))),
                                          MSG_NOSIGNAL);
                if (sent <= 0)
                    break;
                left -= sent;
            }
        }
        close(connection);
    }
}

// The socket belongs to the network namespace of the calling thread. A refused connection, a
// timeout or an early close leaves got short of bytes and gives false.
bool download(const QHostAddress &address, quint16 port, qint64 bytes)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in at = address4(address, port);
    // The 20 seconds limit each recv(), so they bound a silence and not the whole download.
    const timeval wait{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    uchar request[8];
    qToLittleEndian(bytes, request);
    qint64 got = 0;
    if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr *>(&at), sizeof at) == 0
        && send(fd, request, sizeof request, MSG_NOSIGNAL) == ssize_t(sizeof request)) {
        // One buffer per thread is reused between calls, so parallel downloads do not share it and
        // repeated ones do not allocate again.
        static thread_local std::vector<char> buffer(256 * 1024);
        for (ssize_t count; got < bytes && (count = recv(fd, buffer.data(), buffer.size(), 0)) > 0;)
            got += count;
    }
    if (fd >= 0)
        close(fd);
    return got == bytes;
}

} // namespace bench
