#include "handshakeprobe.h"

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
// Header protection takes its nonce from the first bytes of the datagram.
constexpr int protectionNonceSize = 12;

thread_local std::optional<WgHandshake::Fresh> fixedFresh;

// Base64 of exactly 32 bytes; an empty text stands for zeros only where allowed.
std::optional<QByteArray> decodeKey(const QString &text, bool emptyIsZero)
{
    if (text.isEmpty())
        return emptyIsZero ? std::optional<QByteArray>(QByteArray(noise::keySize, '\0')) : std::nullopt;
    QByteArray::FromBase64Result decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded || decoded.decoded.size() != noise::keySize)
        return std::nullopt;
    return std::move(decoded.decoded);
}

WgHandshake::Fresh freshValues()
{
    if (fixedFresh)
        return *fixedFresh;
    WgHandshake::Fresh fresh;
    fresh.ephemeralPrivateKey = noise::randomBytes(noise::keySize);
    fresh.senderIndex = noise::random32();
    if (fresh.senderIndex == 0)
        fresh.senderIndex = 1;
    fresh.timestamp = WgHandshake::tai64n(QDateTime::currentMSecsSinceEpoch());
    return fresh;
}

// A value of the range, at random when it holds more than one.
quint32 drawType(const TypeRange &range, quint32 standardType)
{
    if (!range.valid)
        return standardType;
    if (range.high == range.low)
        return range.low;
    return range.low + noise::random32() % (range.high - range.low + 1);
}

// Header protection: the message after the prefix, XORed with ChaCha20 under the key
// with a block counter of 0 and the datagram's first 12 bytes as nonce. Applying it
// twice gives the message back.
bool applyProtection(const ProbeParams &params, int prefix, QByteArray &message, QByteArrayView datagram)
{
    if (params.headerProtectionKey.isEmpty() || prefix < protectionNonceSize)
        return true;
    if (datagram.size() < protectionNonceSize) // the generator gave no prefix
        return false;
    const QByteArray iv = QByteArray(4, '\0') + datagram.first(protectionNonceSize).toByteArray();
    const QByteArray flipped = noise::chacha20(params.headerProtectionKey, iv, message);
    if (flipped.size() != message.size())
        return false;
    message = flipped;
    return true;
}

// Every datagram of one probe, in sending order: special packets, junk, the initiation.
QList<QByteArray> buildDatagrams(const ProbeParams &params, const QByteArray &initiation)
{
    QList<QByteArray> datagrams;
    for (const QString &spec : params.specialPackets) {
        const QByteArray special = buildSpecialPacket(spec);
        if (!special.isEmpty())
            datagrams.append(special);
    }
    for (int i = 0; i < params.junkCount; ++i) {
        int size = params.junkMin;
        if (params.junkMax > params.junkMin)
            size += int(noise::random32() % quint32(params.junkMax - params.junkMin + 1));
        datagrams.append(noise::randomBytes(size));
    }
    QByteArray message = initiation;
    QByteArray datagram = noise::randomBytes(params.initPrefix);
    if (applyProtection(params, params.initPrefix, message, datagram))
        datagrams.append(datagram + message);
    return datagrams;
}

// The message of the given size after the prefix, with the protection taken off.
std::optional<QByteArray> unwrap(const ProbeParams &params, QByteArrayView datagram, int prefix, int size)
{
    if (datagram.size() < qsizetype(prefix) + size)
        return std::nullopt;
    QByteArray message = datagram.sliced(prefix, size).toByteArray();
    if (!applyProtection(params, prefix, message, datagram))
        return std::nullopt;
    return message;
}

bool isAnswer(const ProbeParams &params, const WgHandshake &handshake, QByteArrayView datagram)
{
    if (const std::optional<QByteArray> cookie =
            unwrap(params, datagram, params.cookiePrefix, WgHandshake::cookieReplySize);
        cookie && params.cookieTypes.admits(wgField(*cookie, 0), WgHandshake::cookieReplyType)
        && handshake.acceptsCookieReply(*cookie))
        return true;
    const std::optional<QByteArray> response =
        unwrap(params, datagram, params.responsePrefix, WgHandshake::responseSize);
    return response && params.responseTypes.admits(wgField(*response, 0), WgHandshake::responseType)
           && handshake.acceptsResponse(*response);
}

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
    Socket(Socket &&other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}
    int fd() const { return m_fd; }

private:
    int m_fd;
};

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
        if (socket.fd() >= 0 && ::connect(socket.fd(), address->ai_addr, address->ai_addrlen) == 0)
            return socket;
    }
    return Socket();
}

void sendAll(const Socket &socket, const QList<QByteArray> &datagrams)
{
    for (const QByteArray &datagram : datagrams)
        (void)::send(socket.fd(), datagram.constData(), size_t(datagram.size()), MSG_NOSIGNAL);
}

// Sends, resends the same bytes once at half the time-out, and waits for an answer up
// to the full time-out; the round trip counts from the first sending.
int exchange(const Socket &socket, const QList<QByteArray> &datagrams, const ProbeParams &params,
             const WgHandshake &handshake, int timeoutMs)
{
    using std::chrono::milliseconds;
    sendAll(socket, datagrams);
    const Clock::time_point start = Clock::now();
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
            deadline = start + milliseconds(timeoutMs);
            continue;
        }
        const auto left = std::chrono::ceil<milliseconds>(deadline - now).count();
        timeval wait{};
        wait.tv_sec = time_t(left / 1000);
        wait.tv_usec = suseconds_t(left % 1000) * 1000;
        ::setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        // MSG_TRUNC reports the datagram's real size, so a cut one is seen as such.
        const ssize_t size = ::recv(socket.fd(), buffer.data(), size_t(buffer.size()), MSG_TRUNC);
        if (size <= 0 || size > receiveBufferSize)
            continue;
        const Clock::time_point arrival = Clock::now();
        if (isAnswer(params, handshake, QByteArrayView(buffer.constData(), size)))
            return int(std::chrono::duration_cast<milliseconds>(arrival - start).count());
    }
}

} // namespace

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
    const std::optional<QByteArray> sharedKey = decodeKey(presharedKey, true);
    if (!ownKey || !serverKey || !sharedKey) {
        qWarning() << "[HEALTH] wg probe: bad keys for" << host;
        return -1;
    }

    const ProbeParams params = ProbeParams::fromObfuscation(obfuscation);
    if (!params.usable)
        return -1;

    WgHandshake handshake;
    switch (handshake.build({*ownKey, *serverKey, *sharedKey}, freshValues(),
                            drawType(params.initTypes, WgHandshake::initiationType))) {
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

    return exchange(socket, buildDatagrams(params, handshake.initiation()), params, handshake, timeoutMs);
}
