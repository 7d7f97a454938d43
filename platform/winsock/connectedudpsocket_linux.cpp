/*
 * Turns a non-blocking kernel UDP socket into Qt signals. connectTo opens the socket, fixes its
 * peer and starts a read notifier; from then on send works, and each activation of the notifier
 * leads to one recv and at most one signal. It is the fixed peer that makes Linux report an ICMP
 * port-unreachable answer as ECONNREFUSED.
 */
#include "connectedudpsocket.h"

#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace winsock {

namespace {

// The socket address of an IPv4 or IPv6 address; its length in *length, 0 for neither.
sockaddr_storage socketAddressOf(const QHostAddress &address, quint16 port, socklen_t *length)
{
    // Large enough for either address family, and zeroed so that fields not set below are 0.
    sockaddr_storage storage{};
    *length = 0;
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(address.toIPv4Address());
        *length = sizeof(sockaddr_in);
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        // These bytes are already in network order, so they are copied without a swap.
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        static_assert(sizeof bytes == sizeof v6->sin6_addr);
        std::copy(std::begin(bytes.c), std::end(bytes.c), v6->sin6_addr.s6_addr);
        v6->sin6_scope_id = address.scopeId().toUInt();
        *length = sizeof(sockaddr_in6);
    }
    return storage;
}

} // namespace

ConnectedUdpSocket::ConnectedUdpSocket(QObject *parent) : QObject(parent) {}

ConnectedUdpSocket::~ConnectedUdpSocket()
{
    // Deleted before the descriptor is closed, so the notifier never watches a closed or reused
    // number.
    delete m_notifier;
    if (m_socket >= 0)
        ::close(m_socket);
}

bool ConnectedUdpSocket::connectTo(const QHostAddress &address, quint16 port)
{
    // An open socket is not reconnected. A failed attempt leaves m_socket at -1, so the caller may
    // try again.
    if (m_socket >= 0)
        return false;
    socklen_t length = 0;
    const sockaddr_storage peer = socketAddressOf(address, port, &length);
    if (length == 0)
        return false;
    m_socket = ::socket(peer.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return false;
    // For UDP this sends nothing; success does not show that the peer exists.
    if (::connect(m_socket, reinterpret_cast<const sockaddr *>(&peer), length) != 0) {
        ::close(m_socket);
        m_socket = -1;
        return false;
    }
    // Has no parent; the destructor deletes it.
    m_notifier = new QSocketNotifier(qintptr(m_socket), QSocketNotifier::Read);
    connect(m_notifier, &QSocketNotifier::activated, this, &ConnectedUdpSocket::readReady);
    return true;
}

bool ConnectedUdpSocket::send(const QByteArray &datagram)
{
    // True means the kernel took the whole datagram, not that it arrived. An empty one counts as
    // sent (0 == 0).
    return m_socket >= 0 && ::send(m_socket, datagram.constData(), size_t(datagram.size()), 0) == datagram.size();
}

void ConnectedUdpSocket::readReady()
{
    // The contents are dropped, so it does not matter that a longer datagram is cut to 2048 bytes.
    char buffer[2048];
    const ssize_t size = ::recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
    // Zero is an empty datagram, not an end of stream as with TCP. Errors that only mean "nothing
    // to read now" emit no signal.
    if (size >= 0)
        emit datagramReceived();
    else if (errno == ECONNREFUSED)
        emit connectionRefused();
    else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        emit receiveFailed();
}

} // namespace winsock
