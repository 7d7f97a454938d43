/*
 * Stands between a tunnel's control clients and wireguard-go: it listens on a Unix socket, passes
 * requests on to the device's own socket and returns the answers. In a set request the servers'
 * endpoints are replaced by loopback ports of the owg layer's relays; in a get answer they are put
 * back. listen() comes first, then start(), which serves clients one after another on its own
 * thread until stop() wakes it through an eventfd. Failures on that thread reach the owner as a
 * text and a second eventfd. Requests and answers can carry keys, so their buffers are wiped after
 * use.
 */
#include "controlproxy_linux.h"

#include "noiseprimitives.h"
#include "owglayer_linux.h"

#include <QDeadlineTimer>

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tunnel {

namespace {

// A client that says nothing for this long is done; one request must come whole by then.
constexpr int clientIdleMs = 5000;
// wireguard-go answers at once; this is for a loaded machine.
constexpr int deviceTimeoutMs = 5000;
// Far above any request or answer of one interface and its peers; a longer one is no message.
constexpr qsizetype messageLimit = 1024 * 1024;
constexpr int backlog = 16;
// wireguard-go's answer to a request it cannot take; ours for an endpoint the layer cannot
// relay (nothing of the request is applied then).
constexpr char invalidAnswer[] = "errno=22\n\n";
constexpr char failedAnswer[] = "errno=5\n\n";

void wipe(QByteArray &bytes)
{
    noise::wipe(bytes);
}

bool socketAddress(const QByteArray &path, sockaddr_un *address)
{
    *address = {};
    address->sun_family = AF_UNIX;
    // sun_path holds 108 bytes on Linux and the last must stay zero, so 107 is the longest path. A
    // longer one is refused rather than cut, which would name another socket.
    if (path.size() >= qsizetype(sizeof address->sun_path))
        return false;
    memcpy(address->sun_path, path.constData(), size_t(path.size()));
    return true;
}

enum class Wait { ready, timedOut, stopped, failed };

// Until fd is ready for events, the deadline passes, or stopFd (when not -1) is readable.
Wait waitFor(int fd, short events, const QDeadlineTimer &deadline, int stopFd)
{
    for (;;) {
        pollfd entries[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const qint64 left = deadline.remainingTime();
        if (left == 0)
            return Wait::timedOut;
        // The time left is worked out anew each round, so interruptions do not stretch the wait.
        // With 2500 ms left it waits 1000, 1000 and 500.
        const int ready = poll(entries, stopFd >= 0 ? 2 : 1, int(qMin<qint64>(left, 1000)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return Wait::failed;
        if (stopFd >= 0 && entries[1].revents)
            return Wait::stopped;
        if (entries[0].revents)
            return Wait::ready;
    }
}

// One message (up to and with its empty line) from fd into *message, the bytes after it
// kept in *pending. False at the end of the stream, a time-out, a stop or an oversized one.
bool readMessage(int fd, QByteArray *pending, QByteArray *message, int timeoutMs, int stopFd)
{
    const QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        // Looked for before any read, since one read may bring more than one message. With 13
        // bytes pending, get=1 and two line ends followed by set=1 and one, end is 5: the first 7
        // bytes are the message and 6 stay for the next call.
        const qsizetype end = pending->indexOf("\n\n");
        if (end >= 0) {
            *message = pending->left(end + 2);
            // Moved down in place, so that no copy of the rest stays behind unwiped.
            const qsizetype rest = pending->size() - (end + 2);
            memmove(pending->data(), pending->constData() + end + 2, size_t(rest));
            // After the move the old bytes still stand in the tail, and truncate() changes only
            // the size, so they are zeroed first.
            memset(pending->data() + rest, 0, size_t(end + 2));
            pending->truncate(rest);
            return true;
        }
        if (pending->size() > messageLimit)
            return false;
        if (waitFor(fd, POLLIN, deadline, stopFd) != Wait::ready)
            return false;
        char block[4096];
        // Not blocking even after poll: a readiness that proves empty goes back to the wait, which
        // keeps the deadline. One deadline covers the whole message, so a client sending byte by
        // byte gains no time.
        const ssize_t count = recv(fd, block, sizeof block, MSG_DONTWAIT);
        if (count < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (count <= 0)
            return false;
        if (pending->capacity() < pending->size() + count) {
            // Grown by hand: a reallocation would leave the old bytes behind unwiped.
            QByteArray larger;
            // With 8000 bytes held and 4096 new ones this reserves 16000 + 4096, so the append
            // below fits without moving the data. Doubling keeps such copies few for long
            // messages.
            larger.reserve(qMax<qsizetype>(pending->size() * 2, 8192) + count);
            larger.append(*pending);
            wipe(*pending);
            *pending = larger;
        }
        pending->append(block, count);
        memset(block, 0, sizeof block);
    }
}

bool writeAll(int fd, const QByteArray &bytes, int timeoutMs, int stopFd)
{
    const QDeadlineTimer deadline(timeoutMs);
    qsizetype written = 0;
    while (written < bytes.size()) {
        // Sent first, waited for only when the socket takes nothing. MSG_NOSIGNAL turns a peer
        // that has gone into an error; without it SIGPIPE could end the process.
        const ssize_t count = send(fd, bytes.constData() + written, size_t(bytes.size() - written), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (count > 0) {
            written += count;
            continue;
        }
        if (count < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        if (waitFor(fd, POLLOUT, deadline, stopFd) != Wait::ready)
            return false;
    }
    return true;
}

// "1.2.3.4:51820" or "[::1]:51820", as wireguard-go's control protocol writes an endpoint.
bool parseEndpoint(QByteArrayView text, sockaddr_storage *endpoint, socklen_t *length)
{
    *endpoint = {};
    // The last colon, since an IPv6 address has colons of its own. In [::1]:51820 it is at 5,
    // leaving the port 51820 and the host [::1], from which mid(1, 3) takes ::1.
    const qsizetype colon = text.lastIndexOf(':');
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint port = text.sliced(colon + 1).toByteArray().toUInt(&ok, 10);
    if (!ok || port == 0 || port > 65535)
        return false;
    const QByteArray host = text.first(colon).toByteArray();
    if (host.startsWith('[') && host.endsWith(']')) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(endpoint);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(quint16(port));
        *length = sizeof *v6;
        return inet_pton(AF_INET6, host.mid(1, host.size() - 2).constData(), &v6->sin6_addr) == 1;
    }
    auto *v4 = reinterpret_cast<sockaddr_in *>(endpoint);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(quint16(port));
    *length = sizeof *v4;
    return inet_pton(AF_INET, host.constData(), &v4->sin_addr) == 1;
}

// The lines of a message, each without its line end; the empty last line is left out.
template <typename F>
void forEachLine(const QByteArray &message, F &&f)
{
    qsizetype start = 0;
    while (start < message.size()) {
        qsizetype end = message.indexOf('\n', start);
        if (end < 0)
            end = message.size();
        const QByteArrayView line(message.constData() + start, end - start);
        if (!line.isEmpty())
            f(line);
        start = end + 1;
    }
}

std::pair<QByteArrayView, QByteArrayView> keyAndValue(QByteArrayView line)
{
    const qsizetype equals = line.indexOf('=');
    if (equals < 0)
        return {line, {}};
    return {line.first(equals), line.sliced(equals + 1)};
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A key in hexadecimal, decoded without a copy of the text; empty when it is none.
QByteArray fromHex32(QByteArrayView hex)
{
    // The length is checked first, so the loop never reads past the text. Two digits give one
    // byte: 1f is 1 * 16 + 15 = 31.
    if (hex.size() != 2 * noise::keySize)
        return {};
    QByteArray bytes(noise::keySize, '\0');
    for (int i = 0; i < noise::keySize; ++i) {
        const int high = hexDigit(hex[2 * i]);
        const int low = hexDigit(hex[2 * i + 1]);
        if (high < 0 || low < 0) {
            noise::wipe(bytes);
            return {};
        }
        bytes[i] = char(high * 16 + low);
    }
    return bytes;
}

} // namespace

// Opens a fresh connection for each exchange, so a device restarted in between is found again. No
// stop descriptor is passed: writing and reading each have timeoutMs of their own, and
// ControlProxy::stop() waits for an exchange under way.
bool exchangeWithDevice(const QByteArray &path, const QByteArray &request, QByteArray *answer, int timeoutMs)
{
    sockaddr_un address;
    if (!socketAddress(path, &address))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    QByteArray pending;
    const bool exchanged = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
                           && writeAll(fd, request, timeoutMs, -1) && readMessage(fd, &pending, answer, timeoutMs, -1);
    close(fd);
    wipe(pending);
    return exchanged;
}

// Gives 0 when the device does not answer or names no port. The answer also holds the interface's
// private key, hence the wipe.
quint16 deviceListenPort(const QByteArray &path)
{
    QByteArray answer;
    quint16 port = 0;
    if (exchangeWithDevice(path, "get=1\n\n", &answer, deviceTimeoutMs)) {
        forEachLine(answer, [&port](QByteArrayView line) {
            const auto [key, value] = keyAndValue(line);
            if (key == "listen_port")
                port = quint16(value.toByteArray().toUInt());
        });
    }
    wipe(answer);
    return port;
}

ControlProxy::ControlProxy(OwgLayer &layer) : m_layer(layer)
{
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_failureFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

ControlProxy::~ControlProxy()
{
    // The thread polls m_stopFd and may write m_failureFd, so it must have ended before they are
    // closed; otherwise it could use a number already given to another file.
    stop();
    for (const int fd : {m_stopFd, m_failureFd})
        if (fd >= 0)
            close(fd);
}

bool ControlProxy::listen(const QByteArray &path, QString *error)
{
    sockaddr_un address;
    if (!socketAddress(path, &address) || m_stopFd < 0 || m_failureFd < 0) {
        *error = QStringLiteral("the control pipe's socket cannot be named");
        return false;
    }
    m_listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0) {
        *error = QStringLiteral("no socket for the control pipe");
        return false;
    }
    // The folder wireguard-go makes for its sockets when it has none, as it makes it.
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    // Made before the umask changes: with 077 in force the folder would get 0700 instead of 0755.
    // A folder that exists already is fine.
    if (!folder.isEmpty() && mkdir(folder.constData(), 0755) != 0 && errno != EEXIST) {
        *error = QStringLiteral("the control pipe's folder cannot be made");
        return false;
    }
    // Only root may talk to a tunnel, as to wireguard-go's own socket.
    const mode_t previous = umask(077);
    // bind() creates the socket file, so the umask has to be set by now. It belongs to the whole
    // process, which is why each way out below restores it.
    int bound = bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    if (bound != 0 && errno == EADDRINUSE) {
        // The file may be left from a process that has ended, and only a connection tells. If one
        // succeeds, a tunnel is listening and its socket must stay; otherwise the name is freed
        // and bound again.
        const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const bool live = probe >= 0 && ::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
        if (probe >= 0)
            close(probe);
        if (live) {
            umask(previous);
            *error = QStringLiteral("another tunnel of that name serves its control pipe");
            return false;
        }
        unlink(path.constData());
        bound = bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof address);
    }
    umask(previous);
    if (bound != 0 || ::listen(m_listener, backlog) != 0) {
        *error = QStringLiteral("the control pipe's socket cannot listen");
        return false;
    }
    // Kept only after success, so that stop(), after a refusal because of a live tunnel, does not
    // remove that tunnel's socket file.
    m_path = path;
    return true;
}

bool ControlProxy::start(QString *error)
{
    if (m_listener < 0) {
        *error = QStringLiteral("the control pipe does not listen");
        return false;
    }
    // Clients can connect and wait from listen() on, before this thread runs. Start only once:
    // assigning over a thread that is still joinable ends the program.
    m_thread = std::thread(&ControlProxy::run, this);
    return true;
}

void ControlProxy::stop()
{
    if (m_thread.joinable()) {
        // Nothing here reads the eventfd empty again, so it stays readable and ends whichever wait
        // watching it the thread is in or enters next.
        const quint64 one = 1;
        (void)!write(m_stopFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_listener >= 0) {
        close(m_listener);
        m_listener = -1;
        unlink(m_path.constData());
    }
}

QString ControlProxy::failure() const
{
    std::lock_guard lock(m_failureMutex);
    return m_failure;
}

void ControlProxy::fail(const QString &reason)
{
    {
        std::lock_guard lock(m_failureMutex);
        m_failure = reason;
    }
    // Signalled after the text is stored, so whoever wakes up on the eventfd finds the reason.
    const quint64 one = 1;
    (void)!write(m_failureFd, &one, sizeof one);
}

void ControlProxy::run()
{
    for (;;) {
        pollfd entries[2] = {{m_listener, POLLIN, 0}, {m_stopFd, POLLIN, 0}};
        const int ready = poll(entries, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0) {
            fail(QStringLiteral("the control pipe cannot wait"));
            return;
        }
        if (entries[1].revents)
            return;
        const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            if (errno == EINTR || errno == EAGAIN || errno == ECONNABORTED)
                continue;
            // Out of descriptors the connection would stay pending and the loop would spin.
            fail(QStringLiteral("the control pipe cannot accept: %1").arg(QString::fromLocal8Bit(strerror(errno))));
            return;
        }
        serve(client);
        close(client);
    }
}

void ControlProxy::serve(int client)
{
    QByteArray pending;
    QByteArray request;
    QByteArray forwarded;
    QByteArray answer;
    QByteArray rewritten;
    while (readMessage(client, &pending, &request, clientIdleMs, m_stopFd)) {
        const bool set = request.startsWith("set=1\n");
        const bool get = request.startsWith("get=1\n");
        bool listenPortChanged = false;
        bool answered = false;
        const SetOutcome outcome = set ? rewriteSet(request, &forwarded, &listenPortChanged) : SetOutcome::rewritten;
        if (outcome != SetOutcome::rewritten) {
            answered = writeAll(client, outcome == SetOutcome::invalid ? invalidAnswer : failedAnswer, clientIdleMs,
                                m_stopFd);
        } else {
            if (!set)
                forwarded = request;
            // With no answer from the device, answered stays false and the client's connection is
            // closed without a reply.
            if (exchangeWithDevice(m_devicePath, forwarded, &answer, deviceTimeoutMs)) {
                if (get)
                    rewriteGet(answer, &rewritten);
                answered = writeAll(client, get ? rewritten : answer, clientIdleMs, m_stopFd);
            }
        }
        for (QByteArray *bytes : {&request, &forwarded, &answer, &rewritten})
            wipe(*bytes);
        // The device is asked for the port instead of taking it from the request, because
        // listen_port=0 lets the device choose one.
        if (listenPortChanged)
            m_layer.setDevicePort(deviceListenPort(m_devicePath));
        if (!answered)
            break;
    }
    wipe(pending);
}

ControlProxy::SetOutcome ControlProxy::rewriteSet(const QByteArray &request, QByteArray *rewritten,
                                                  bool *listenPortChanged)
{
    // Room for every endpoint this side writes: growing would leave a copy of the keys behind.
    rewritten->reserve(2 * request.size() + 256);
    // The protocol groups lines by peer: what follows a public_key line belongs to that peer until
    // the next one, so the key is remembered here.
    QByteArray peer;
    SetOutcome outcome = SetOutcome::rewritten;
    forEachLine(request, [&](QByteArrayView line) {
        if (outcome != SetOutcome::rewritten)
            return;
        const auto [key, value] = keyAndValue(line);
        if (key == "public_key") {
            peer = fromHex32(value);
        } else if (key == "remove" && value == "true" && !peer.isEmpty()) {
            m_layer.forget(peer);
        } else if (key == "replace_peers" && value == "true") {
            m_layer.forgetAll();
        } else if (key == "listen_port") {
            *listenPortChanged = true;
        } else if (key == "private_key") {
            // The layer is given the public key, which the request does not carry, so it is
            // derived here; the private_key line itself goes on to the device unchanged.
            QByteArray privateKey = fromHex32(value);
            if (!privateKey.isEmpty()) {
                const QByteArray publicKey = noise::X25519Key::fromPrivate(privateKey).publicKey();
                if (!publicKey.isEmpty())
                    m_layer.setOwnPublicKey(publicKey);
            }
            wipe(privateKey);
        } else if (key == "endpoint") {
            // No endpoint of a server reaches wireguard-go: it would talk to it directly.
            sockaddr_storage endpoint;
            socklen_t length = 0;
            QString error;
            quint16 port = 0;
            if (peer.isEmpty() || !parseEndpoint(value, &endpoint, &length)) {
                outcome = SetOutcome::invalid;
                return;
            }
            port = m_layer.relay(peer, endpoint, length, value.toByteArray(), &error);
            if (port == 0) {
                fail(QStringLiteral("the owg layer cannot relay a peer: %1").arg(error));
                outcome = SetOutcome::failed;
                return;
            }
            // Takes at most 25 bytes, for a five-digit port; the shortest line it replaces,
            // endpoint=[::]:1 with its line end, has 16. Twice the request's size is therefore
            // room enough.
            rewritten->append("endpoint=127.0.0.1:").append(QByteArray::number(port)).append('\n');
            return;
        }
        rewritten->append(line).append('\n');
    });
    // forEachLine() drops the empty line that ends a message, so it is added again; without it the
    // device would wait for more.
    rewritten->append('\n');
    return outcome;
}

void ControlProxy::rewriteGet(const QByteArray &answer, QByteArray *rewritten) const
{
    rewritten->reserve(2 * answer.size() + 256);
    QByteArray peer;
    forEachLine(answer, [&](QByteArrayView line) {
        const auto [key, value] = keyAndValue(line);
        if (key == "public_key")
            peer = fromHex32(value);
        if (key == "endpoint" && !peer.isEmpty()) {
            // When the layer has no endpoint for the peer, the device's own line is passed on
            // unchanged below.
            const QByteArray real = m_layer.endpointOf(peer);
            if (!real.isEmpty()) {
                rewritten->append("endpoint=").append(real).append('\n');
                return;
            }
        }
        rewritten->append(line).append('\n');
    });
    rewritten->append('\n');
}

} // namespace tunnel
