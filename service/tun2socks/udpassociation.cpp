/*
 * Relays the datagrams of one app socket through the proxy, using a TCP control stream and a UDP
 * relay socket. begin() starts the connection, and onControl then sends the request, collects the
 * replies and opens the relay; until that is done, send() queues. Afterwards send() writes
 * straight to the relay, and onRelay turns answers into IP packets for the device. Failures,
 * idleness and the closing of the control stream lead to end(), which closes both sockets and
 * hands the object to the tunnel for deletion.
 */
#include "flows.h"

#include "socks5.h"

#include <cerrno>

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tun2socks {

namespace {

constexpr size_t replyLimit = 512;
constexpr size_t datagramLimit = 65535;
// Datagrams taken from the proxy in one go before others get their turn.
constexpr int relayBatch = 64;

bool isAny(const Endpoint &endpoint)
{
    for (size_t i = 0; i < endpoint.addressSize(); ++i)
        if (endpoint.address[i])
            return false;
    return true;
}

// An IPv4 sender written as an IPv4-mapped IPv6 address, for an IPv4 app.
bool unmapped(Endpoint &sender)
{
    static const uint8_t prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
    if (sender.family != AF_INET6 || std::memcmp(sender.address, prefix, 12) != 0)
        return false;
    uint8_t v4[4];
    // The four bytes are saved first, because clearing the whole address would wipe them before
    // they reach the front.
    std::memcpy(v4, sender.address + 12, 4);
    std::memset(sender.address, 0, sizeof sender.address);
    std::memcpy(sender.address, v4, 4);
    sender.family = AF_INET;
    return true;
}

} // namespace

UdpAssociation::UdpAssociation(Tunnel &tunnel, const Endpoint &app)
    : m_tunnel(tunnel), m_app(app), m_started(Clock::now()), m_lastActive(m_started)
{
    m_control.owner = this;
    m_relay.owner = this;
}

UdpAssociation::~UdpAssociation()
{
    if (m_control.fd >= 0)
        close(m_control.fd);
    if (m_relay.fd >= 0)
        close(m_relay.fd);
}

// After false the object has already ended and is waiting for deletion, so the caller must not
// send through it. EPOLLOUT reports when the connection attempt is settled.
bool UdpAssociation::begin()
{
    m_control.fd = m_tunnel.connectToProxy();
    if (m_control.fd < 0) {
        end();
        return false;
    }
    m_tunnel.watch(m_control, EPOLLOUT);
    return true;
}

void UdpAssociation::send(const Endpoint &destination, const uint8_t *payload, size_t size)
{
    m_lastActive = Clock::now();
    if (m_ready) {
        sendNow(destination, payload, size);
        return;
    }
    // Until the proxy has answered; an app that sends more meanwhile loses the oldest.
    if (m_queued.size() == maxQueued)
        m_queued.pop_front();
    // The payload is copied because it points into the tunnel's read buffer, which the next packet
    // overwrites.
    m_queued.emplace_back(destination, std::vector<uint8_t>(payload, payload + size));
}

void UdpAssociation::sendNow(const Endpoint &destination, const uint8_t *payload, size_t size)
{
    uint8_t header[socks5::maxUdpHeaderSize];
    const size_t headerSize = socks5::writeUdpHeader(destination, header);
    // Header and payload leave as one datagram without being copied together. No address is given,
    // as the relay socket is connected.
    iovec pieces[2] = {{header, headerSize}, {const_cast<uint8_t *>(payload), size}};
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = 2;
    // A full socket drops the datagram, as a congested link would.
    sendmsg(m_relay.fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void UdpAssociation::onReady(Handle &handle, uint32_t events)
{
    if (&handle == &m_control)
        onControl(events);
    else
        onRelay();
}

void UdpAssociation::onControl(uint32_t events)
{
    if (!m_requested) {
        int error = 0;
        socklen_t size = sizeof error;
        if (getsockopt(m_control.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
            end();
            return;
        }
        // The address the datagrams will come from is not known in advance: zero.
        Endpoint unknown;
        unknown.family = AF_INET;
        const std::vector<uint8_t> request = socks5::greetingAndRequest(socks5::commandUdpAssociate, unknown);
        // Greeting and request go out together, before any reply. There is no code to resume a
        // partial send, so one counts as failure.
        if (::send(m_control.fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
            end();
            return;
        }
        m_requested = true;
        // EPOLLOUT is dropped here, or the writable socket would wake the loop continually.
        m_tunnel.watch(m_control, EPOLLIN);
        return;
    }
    uint8_t buffer[replyLimit];
    // During the handshake the read is capped so that m_replies stays within 512 bytes: with 500
    // held, at most 12 more are taken. A full buffer that still needs more ends the association
    // below, so the cap is never 0 and a result of 0 really means the stream closed.
    const ssize_t got = recv(m_control.fd, buffer, m_ready ? sizeof buffer : replyLimit - m_replies.size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    // The association lives as long as its stream.
    if (got <= 0 || (events & EPOLLERR)) {
        end();
        return;
    }
    // Later bytes are read and dropped, so that they do not keep the descriptor readable and a
    // close is still noticed.
    if (m_ready)
        return;
    m_replies.insert(m_replies.end(), buffer, buffer + got);
    Endpoint bound;
    size_t consumed = 0;
    const socks5::Progress progress = socks5::readReplies(m_replies.data(), m_replies.size(), bound, consumed);
    if (progress == socks5::Progress::NeedMore && m_replies.size() < replyLimit)
        return;
    if (progress != socks5::Progress::Done || bound.family == 0) {
        end();
        return;
    }
    m_replies.clear();
    if (isAny(bound)) {
        // "Wherever you reached me": the proxy's own loopback address.
        const uint8_t loopback4[4] = {127, 0, 0, 1};
        std::memset(bound.address, 0, sizeof bound.address);
        if (bound.family == AF_INET)
            std::memcpy(bound.address, loopback4, 4);
        else
            bound.address[15] = 1;
    }
    m_relay.fd = socket(bound.family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_storage target{};
    socklen_t targetSize = 0;
    if (bound.family == AF_INET) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&target);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(bound.port);
        std::memcpy(&v4->sin_addr, bound.address, 4);
        targetSize = sizeof *v4;
    } else {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&target);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(bound.port);
        std::memcpy(&v6->sin6_addr, bound.address, 16);
        targetSize = sizeof *v6;
    }
    // Connecting a UDP socket fixes its peer: datagrams from other senders are not delivered to
    // it.
    if (m_relay.fd < 0 || connect(m_relay.fd, reinterpret_cast<const sockaddr *>(&target), targetSize) != 0) {
        end();
        return;
    }
    m_ready = true;
    m_tunnel.watch(m_relay, EPOLLIN);
    while (!m_queued.empty()) {
        const auto &[destination, payload] = m_queued.front();
        sendNow(destination, payload.data(), payload.size());
        m_queued.pop_front();
    }
}

void UdpAssociation::onRelay()
{
    static uint8_t datagram[datagramLimit];
    // The extra 64 bytes leave room for the headers put before the payload: 20 + 8 for IPv4 and
    // UDP, 40 + 8 for IPv6. Both buffers are static and shared by all associations, which needs
    // the single thread.
    static uint8_t packet[datagramLimit + 64];
    for (int i = 0; i < relayBatch; ++i) {
        const ssize_t got = recv(m_relay.fd, datagram, sizeof datagram, MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN)
                end();
            return;
        }
        Endpoint sender;
        const uint8_t *payload = nullptr;
        size_t payloadSize = 0;
        if (!socks5::readUdpDatagram(datagram, size_t(got), sender, payload, payloadSize))
            continue;
        // One IP packet cannot mix address families, so an answer of the other family is dropped
        // unless it can be unmapped for an IPv4 app. Dropped answers do not count as activity.
        if (sender.family != m_app.family && !(m_app.family == AF_INET && unmapped(sender)))
            continue;
        m_lastActive = Clock::now();
        if (const size_t size = buildUdpPacket(sender, m_app, payload, payloadSize, packet, sizeof packet))
            m_tunnel.writeToDevice(packet, size);
    }
}

// An unanswered handshake is timed from the start, not from the last datagram: an app sending
// every 5 seconds still loses an association that is not ready after 10.
void UdpAssociation::expireIfDue(Clock::time_point now)
{
    if (now - m_lastActive >= m_tunnel.udpIdleLimit() || (!m_ready && now - m_started >= Tunnel::dialLimit))
        end();
}

// Unregistering comes before closing, because watch() ignores a descriptor of -1. With the map
// entry gone, the app's next datagram creates a new association, while this object stays allocated
// so that methods still running on it can return.
void UdpAssociation::end()
{
    if (retired)
        return;
    m_tunnel.watch(m_control, 0);
    m_tunnel.watch(m_relay, 0);
    if (m_control.fd >= 0)
        close(m_control.fd);
    if (m_relay.fd >= 0)
        close(m_relay.fd);
    m_control.fd = m_relay.fd = -1;
    m_queued.clear();
    m_tunnel.forgetUdpAssociation(m_app);
    m_tunnel.retire(this);
}

} // namespace tun2socks
