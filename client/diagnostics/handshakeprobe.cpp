#include "handshakeprobe.h"

#include "specialpacket.h"
#include "wireform.h"

#include <QDateTime>
#include <QDebug>
#include <QList>

#include <chrono>
#include <utility>

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Larger answers are not whole in the buffer, and no answer of ours is that large.
constexpr int receiveBufferSize = 2048;

// Thread-local, so values set on one thread do not reach probes that run on another, such as a
// pool thread. They have to be set on the thread that calls the probe.
thread_local std::optional<WgHandshake::Fresh> fixedFresh;

// Base64 of exactly 32 bytes; an empty text stands for zeros only where allowed.
std::optional<QByteArray> decodeKey(const QString &text, bool emptyIsZero)
{
    // Settled before decoding: an empty text decodes without error to no bytes and would then fail
    // the size test even where it is allowed.
    if (text.isEmpty())
        return emptyIsZero ? std::optional<QByteArray>(QByteArray(noise::keySize, '\0')) : std::nullopt;
    // Without the abort flag the decoder skips characters outside the alphabet, and a damaged key
    // could still come out as 32 bytes.
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != noise::keySize)
        return std::nullopt;
    return std::move(decoded.decoded);
}

WgHandshake::Fresh freshValues()
{
    // Fixed values are returned as they are, without the correction of a zero index made below.
    if (fixedFresh)
        return *fixedFresh;
    WgHandshake::Fresh fresh;
    fresh.ephemeralPrivateKey = noise::randomBytes(noise::keySize);
    fresh.senderIndex = noise::random32();
    // A drawn zero becomes 1, so a random sender index is never zero.
    if (fresh.senderIndex == 0)
        fresh.senderIndex = 1;
    // A WireGuard responder takes an initiation from a peer only if its timestamp is later than
    // the last one it accepted, so the clock is read again for each probe.
    fresh.timestamp = WgHandshake::tai64n(QDateTime::currentMSecsSinceEpoch());
    return fresh;
}

// Every datagram of one probe, in sending order: special packets, junk, the initiation.
QList<QByteArray> buildDatagrams(const owg::WireForm &form, owg::HeaderProtection &protection,
                                 const QByteArray &initiation)
{
    // An unknown tag is only logged; the datagrams are still built.
    for (const auto &[name, spec] : form.unknownTags())
        qWarning() << "[HEALTH] wg probe: unknown I-tag" << name << "in" << spec;
    QList<QByteArray> datagrams = form.leadDatagrams();
    const QByteArray datagram = form.wrap(owg::Message::initiation, initiation, protection);
    // An empty result of the wrapping is left out rather than sent as an empty datagram.
    if (!datagram.isEmpty())
        datagrams.append(datagram);
    return datagrams;
}

// Tries the datagram as a cookie reply first and as a handshake response second. Either must
// unwrap to its expected size, carry a first field that the wire form admits and be accepted by
// the handshake that sent the initiation. The tests short-circuit, so the content is read only
// after a successful unwrap. A cookie reply counts too, since a WireGuard server under load sends
// it in place of a response.
bool isAnswer(const owg::WireForm &form, owg::HeaderProtection &protection, const WgHandshake &handshake,
              QByteArrayView datagram)
{
    using owg::Message;
    if (const std::optional<QByteArray> cookie =
            form.unwrap(Message::cookieReply, datagram, WgHandshake::cookieReplySize, protection);
        cookie && form.admits(Message::cookieReply, wgField(*cookie, 0)) && handshake.acceptsCookieReply(*cookie))
        return true;
    const std::optional<QByteArray> response =
        form.unwrap(Message::response, datagram, WgHandshake::responseSize, protection);
    return response && form.admits(Message::response, wgField(*response, 0)) && handshake.acceptsResponse(*response);
}

// Owns one descriptor, with -1 for none. It can be moved but not copied, so that two objects never
// close the same descriptor.
class Socket
{
public:
    explicit Socket(int fd = -1) : m_fd(fd) {}
    ~Socket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;
    // The source is left at -1, so its destructor closes nothing.
    Socket(Socket &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    int fd() const { return m_fd; }

private:
    int m_fd;
};

// Frees the resolver's list on every way out of the probe. The member must stay the head of the
// list, which is why the walk over it uses a pointer of its own.
struct AddressList
{
    addrinfo *first = nullptr;
    ~AddressList()
    {
        if (first)
            freeaddrinfo(first);
    }
};

// The first address of the host that a UDP socket connects to, in resolver order.
Socket connectedSocket(const AddressList &addresses)
{
    for (const addrinfo *address = addresses.first; address; address = address->ai_next) {
        if (address->ai_family != AF_INET && address->ai_family != AF_INET6)
            continue;
        Socket socket(::socket(address->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
        // Connecting a UDP socket sends nothing but fails when there is no route. On a machine
        // without IPv6, an IPv6 address listed first fails here, its socket closes at the end of
        // the pass, and the next address gets its turn.
        if (socket.fd() >= 0 && ::connect(socket.fd(), address->ai_addr, address->ai_addrlen) == 0)
            return socket;
    }
    return Socket();
}

void sendAll(const Socket &socket, const QList<QByteArray> &datagrams)
{
    // Send results are ignored: a datagram that could not be sent is treated like a lost one, and
    // the time-out decides.
    for (const QByteArray &datagram : datagrams)
        (void)::send(socket.fd(), datagram.constData(), size_t(datagram.size()), MSG_NOSIGNAL);
}

// Sends, resends the same bytes once at half the time-out, and waits for an answer up
// to the full time-out; the round trip counts from the first sending.
int exchange(const Socket &socket, const QList<QByteArray> &datagrams, const owg::WireForm &form,
             owg::HeaderProtection &protection, const WgHandshake &handshake, int timeoutMs)
{
    using std::chrono::milliseconds;
    // Read before the sending: a thread held up after it would take time off the round trip.
    const Clock::time_point start = Clock::now();
    sendAll(socket, datagrams);
    // With a time-out of 4000 ms the resend comes at 2000 ms and the end at 4000 ms. An answer at
    // 2100 ms is reported as 2100, not as 100 after the resend.
    Clock::time_point deadline = start + milliseconds(timeoutMs / 2);
    bool resent = false;
    QByteArray buffer(receiveBufferSize, '\0');
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) {
            if (resent)
                return -1;
            sendAll(socket, datagrams);
            resent = true;
            // Counted from the start, not from now, so the time spent resending does not lengthen
            // the whole wait.
            deadline = start + milliseconds(timeoutMs);
            continue;
        }
        // Rounded up because a receive time-out of zero means waiting without limit: 0.4 ms left
        // becomes 1 ms.
        const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
        timeval wait{};
        wait.tv_sec = time_t(left / 1000);
        wait.tv_usec = suseconds_t(left % 1000) * 1000;
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // MSG_TRUNC reports the datagram's real size, so a cut one is seen as such.
        const ssize_t size = ::recv(socket.fd(), buffer.data(), size_t(buffer.size()), MSG_TRUNC);
        // Covers the time-out, an interrupted call, a refused connection, an empty datagram and
        // one too large for the buffer. None of them ends the probe; the deadline at the top of
        // the loop does.
        if (size <= 0 || size > receiveBufferSize)
            continue;
        // Taken before the answer is checked, so the cryptographic work does not count as network
        // time.
        const Clock::time_point arrival = Clock::now();
        if (isAnswer(form, protection, handshake, QByteArrayView(buffer.constData(), size)))
            return int(std::chrono::duration_cast<milliseconds>(arrival - start).count());
    }
}

} // namespace

QByteArray buildSpecialPacket(const QString &spec)
{
    QStringList unknown;
    const owg::SpecialPacket packet = owg::SpecialPacket::compile(spec, &unknown);
    // Unknown tags are reported, and the packet is rendered all the same.
    for (const QString &name : std::as_const(unknown))
        qWarning() << "[HEALTH] wg probe: unknown I-tag" << name << "in" << spec;
    return packet.render();
}

void setHandshakeFreshForTesting(const std::optional<WgHandshake::Fresh> &fresh)
{
    fixedFresh = fresh;
}

int probeWgHandshake(const QString &host, quint16 port, const QString &privateKey, const QString &serverPublicKey,
                     const QString &presharedKey, const QJsonObject &obfuscation, int timeoutMs)
{
    // Without its own key or the server's there is no handshake to measure: zeros in
    // their place would only probe with a key nobody holds.
    const std::optional<QByteArray> ownKey = decodeKey(privateKey, false);
    const std::optional<QByteArray> serverKey = decodeKey(serverPublicKey, false);
    // An empty preshared key becomes 32 zero bytes, which is WireGuard's form of having none.
    const std::optional<QByteArray> sharedKey = decodeKey(presharedKey, true);
    if (!ownKey || !serverKey || !sharedKey) {
        qWarning() << "[HEALTH] wg probe: bad keys for" << host;
        return -1;
    }

    const ProbeParams params = ProbeParams::fromObfuscation(obfuscation);
    if (!params.usable)
        return -1;

    const owg::WireForm form(params.wire);
    WgHandshake handshake;
    // The message type is drawn first and handed to the build, not patched in later, because
    // WireGuard's first MAC covers the message from its first byte.
    switch (handshake.build({*ownKey, *serverKey, *sharedKey}, freshValues(),
                            form.drawType(owg::Message::initiation, noise::random32()))) {
    case WgHandshake::Outcome::Built:
        break;
    case WgHandshake::Outcome::BuildFailed:
        qWarning() << "[HEALTH] wg probe: handshake build failed for" << host;
        return -1;
    case WgHandshake::Outcome::KeyObjectFailed:
    case WgHandshake::Outcome::HashFailed:
        return -1;
    }

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // Name resolution happens before the clock starts in the exchange, so a slow lookup neither
    // adds to the round trip nor uses up the time-out.
    AddressList addresses;
    if (::getaddrinfo(host.toUtf8().constData(), QByteArray::number(port).constData(), &hints, &addresses.first) != 0
        || !addresses.first) {
        qWarning() << "[HEALTH] wg probe: resolve failed for" << host;
        return -1;
    }
    const Socket socket = connectedSocket(addresses);
    if (socket.fd() < 0) {
        qWarning() << "[HEALTH] wg probe: socket failed for" << host;
        return -1;
    }

    owg::HeaderProtection protection(params.wire.headerProtectionKey);
    return exchange(socket, buildDatagrams(form, protection, handshake.initiation()), form, protection, handshake,
                    timeoutMs);
}
