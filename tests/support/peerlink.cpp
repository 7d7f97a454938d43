/*
 * Joins the test's namespace to a peer namespace with a veth pair and probes which TCP and UDP
 * traffic passes between them. The constructor makes the pair, addresses it and brings it up, and
 * the probes rely on that. Sockets for the far side are created inside runInside() but used from
 * the test's thread, because a socket keeps the namespace it was made in while its descriptor
 * belongs to the whole process. Listeners stay open in m_sockets until the destructor, whereas
 * each probe closes its own sockets before it returns.
 */
#include "peerlink.h"

#include "socketaddress.h"

#include <QByteArray>
#include <QSet>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testsupport {

namespace {

constexpr char localLink[] = "vlink0";
constexpr char peerLink[] = "vlink1";
constexpr quint16 dhcpServerPort = 67;
constexpr quint16 dhcpClientPort = 68;
// How long a probe waits for an answer that should come; only reached when traffic that
// should pass does not.
constexpr int answerWaitMs = 5000;

// A socket bound to the address and port (0: any port); -1 on failure.
int boundSocket(int type, const QHostAddress &address, quint16 port)
{
    const int family = address.protocol() == QAbstractSocket::IPv6Protocol ? AF_INET6 : AF_INET;
    // Close-on-exec keeps the sockets out of programs the test starts, which could otherwise hold
    // a port open.
    const int fd = socket(family, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    socklen_t length = 0;
    const sockaddr_storage bound = socketAddress(address, port, &length);
    if (bind(fd, reinterpret_cast<const sockaddr *>(&bound), length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool waitReadable(int fd, int timeoutMs)
{
    pollfd entry{fd, POLLIN, 0};
    // A timeout, a poll error and an error event without data all count as not readable.
    return poll(&entry, 1, timeoutMs) == 1 && (entry.revents & POLLIN);
}

// Every datagram waiting on the socket, without waiting for more.
QList<QByteArray> pendingDatagrams(int fd)
{
    QList<QByteArray> datagrams;
    // Ample for the short probe texts; a longer datagram would be cut to 64 bytes.
    char buffer[64];
    for (;;) {
        // An empty queue gives -1 and ends the loop, while an empty datagram gives 0 and is kept
        // as an empty entry.
        const ssize_t size = recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (size < 0)
            return datagrams;
        datagrams << QByteArray(buffer, int(size));
    }
}

// True means that the kernel took the whole datagram, not that it arrived.
bool sendTo(int fd, const QByteArray &payload, const QHostAddress &to, quint16 port)
{
    socklen_t length = 0;
    const sockaddr_storage target = socketAddress(to, port, &length);
    return sendto(fd, payload.constData(), size_t(payload.size()), 0, reinterpret_cast<const sockaddr *>(&target),
                  length)
           == payload.size();
}

// Closes each socket once (a list may name one twice), skipping those never opened.
void closeAll(const QList<int> &sockets)
{
    // Closing a number twice could hit a descriptor that another thread has opened in between.
    const QSet<int> unique(sockets.cbegin(), sockets.cend());
    for (const int fd : unique)
        if (fd >= 0)
            close(fd);
}

// Keeps the calling thread on one CPU while it lives, so that packets it sends one after
// the other are handled in that order.
class OneCpu
{
public:
    OneCpu()
    {
        m_saved = sched_getaffinity(0, sizeof(m_previous), &m_previous) == 0;
        cpu_set_t one;
        CPU_ZERO(&one);
        // A veth device normally queues a packet on the CPU that sent it, so staying on the
        // current one keeps two packets in one queue.
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof(one), &one);
    }
    ~OneCpu()
    {
        if (m_saved)
            sched_setaffinity(0, sizeof(m_previous), &m_previous);
    }

private:
    cpu_set_t m_previous;
    bool m_saved = false;
};

} // namespace

PeerLink::PeerLink()
{
    if (!m_peer.isValid()) {
        m_error = m_peer.errorString();
        return;
    }
    const QString ip = findTool(QStringLiteral("ip"));
    // The pair comes first, since the other commands need the device; its far end is created
    // directly in the peer namespace. "nodad" skips duplicate address detection, so the IPv6
    // address can be used at once instead of staying tentative.
    const QList<QStringList> here = {
        {"link", "add", localLink, "type", "veth", "peer", "name", peerLink, "netns", m_peer.name()},
        {"addr", "add", "10.77.0.1/24", "dev", localLink},
        {"addr", "add", "fd77::1/64", "dev", localLink, "nodad"},
        {"link", "set", localLink, "up"},
    };
    for (const QStringList &arguments : here) {
        const ProgramResult result = runProgram(ip, arguments);
        if (!result.ok()) {
            m_error = QString::fromUtf8(result.err).trimmed();
            return;
        }
    }
    // The peer gets two IPv4 addresses, so traffic to one can be told from traffic to the other.
    const QList<QStringList> there = {
        {"addr", "add", "10.77.0.2/24", "dev", peerLink},
        {"addr", "add", "10.77.0.3/24", "dev", peerLink},
        {"addr", "add", "fd77::2/64", "dev", peerLink, "nodad"},
        {"link", "set", peerLink, "up"},
    };
    for (const QStringList &arguments : there)
        if (!m_peer.ip(arguments, &m_error))
            return;
    // The index is 0 when there is no such interface, which leaves the link invalid.
    m_localIndex = if_nametoindex(localLink);
    m_valid = m_localIndex != 0;
    if (m_valid)
        m_error.clear();
}

PeerLink::~PeerLink()
{
    for (const int fd : m_sockets)
        close(fd);
    // Deleting one end deletes the pair.
    if (m_valid)
        runProgram(findTool(QStringLiteral("ip")), {"link", "del", localLink});
}

quint16 PeerLink::listenTcpInPeer()
{
    int fd = -1;
    m_peer.runInside([&fd] {
        fd = boundSocket(SOCK_STREAM, QHostAddress(QHostAddress::AnyIPv6), 0);
        const int dualStack = 0;
        if (fd >= 0)
            setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof(dualStack));
        // Nothing here accepts: the kernel completes handshakes into the backlog by itself, which
        // is enough for a connect to succeed.
        if (fd >= 0 && listen(fd, 64) != 0) {
            close(fd);
            fd = -1;
        }
    });
    if (fd < 0)
        return 0;
    // Kept open so that the port goes on answering after this returns; a port of 0 tells the
    // caller of failure.
    m_sockets << fd;
    return portOf(fd);
}

quint16 PeerLink::listenTcpHere(const QHostAddress &address)
{
    const int fd = boundSocket(SOCK_STREAM, address, 0);
    if (fd < 0)
        return 0;
    if (listen(fd, 64) != 0) {
        close(fd);
        return 0;
    }
    m_sockets << fd;
    return portOf(fd);
}

bool PeerLink::connectTcp(const QHostAddress &address, quint16 port, quint32 mark, quint16 *localPort)
{
    const QHostAddress any(address.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6
                                                                                 : QHostAddress::AnyIPv4);
    const int fd = boundSocket(SOCK_STREAM, any, 0);
    if (fd < 0)
        return false;
    // Binding before connecting has already fixed the port, so the caller learns it even when the
    // connection fails.
    if (localPort)
        *localPort = portOf(fd);
    // Set before connecting, so that the very first packet carries the mark; 0 stands for no mark.
    if (mark != 0)
        setsockopt(fd, SOL_SOCKET, SO_MARK, &mark, sizeof(mark));
    // A blocking connect to a peer whose packets are dropped would go on through TCP's own
    // retries; this way poll() limits the wait to answerWaitMs.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    socklen_t length = 0;
    const sockaddr_storage target = socketAddress(address, port, &length);
    bool connected = ::connect(fd, reinterpret_cast<const sockaddr *>(&target), length) == 0;
    if (!connected && errno == EINPROGRESS) {
        pollfd entry{fd, POLLOUT, 0};
        int error = -1;
        socklen_t errorLength = sizeof(error);
        // A socket also becomes writable when its connect has failed, so SO_ERROR decides: 0 means
        // connected, a refusal gives ECONNREFUSED.
        connected = poll(&entry, 1, answerWaitMs) == 1
                    && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &errorLength) == 0 && error == 0;
    }
    close(fd);
    return connected;
}

bool PeerLink::sendUdpToPeer(const QHostAddress &to, quint16 fromPort, quint16 toPort, quint16 *localPort)
{
    const bool v6 = to.protocol() == QAbstractSocket::IPv6Protocol;
    int receiver = -1;
    const QHostAddress any(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4);
    // The receiver is bound before anything is sent, as a datagram to a port without a socket is
    // lost.
    m_peer.runInside([&] { receiver = boundSocket(SOCK_DGRAM, any, toPort); });
    const int sender = boundSocket(SOCK_DGRAM, any, fromPort);
    bool arrived = false;
    if (receiver >= 0 && sender >= 0) {
        if (localPort)
            *localPort = portOf(sender);
        // The kernel refuses a broadcast without SO_BROADCAST, and binding to the device sends it
        // out of vlink0 whatever the routes say.
        if (to == QHostAddress(QHostAddress::Broadcast)) {
            const int on = 1;
            setsockopt(sender, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on));
            setsockopt(sender, SOL_SOCKET, SO_BINDTODEVICE, localLink, sizeof(localLink));
        }
        arrived = sendTo(sender, "probe", to, toPort) && waitReadable(receiver, answerWaitMs);
    }
    closeAll({receiver, sender});
    return arrived;
}

// Tells a blocked probe from a slow one without waiting out a timeout. A second datagram, the
// fence, goes from port 67 to 68 like a DHCP answer, which is expected to pass. It is sent after
// the probe, so once it is here the probe has either arrived or been dropped.
bool PeerLink::receiveUdpFromPeer(quint16 fromPort, quint16 toPort)
{
    const QHostAddress any(QHostAddress::AnyIPv4);
    const int probeReceiver = boundSocket(SOCK_DGRAM, any, toPort);
    // With toPort 68 one socket takes both datagrams; two sockets on the same port would leave it
    // open which of them gets a datagram.
    const int fenceReceiver = toPort == dhcpClientPort ? probeReceiver : boundSocket(SOCK_DGRAM, any, dhcpClientPort);
    int probeSender = -1;
    int fenceSender = -1;
    m_peer.runInside([&] {
        probeSender = boundSocket(SOCK_DGRAM, any, fromPort);
        // The same holds for the sender: with fromPort 67 both datagrams leave from one socket.
        fenceSender = fromPort == dhcpServerPort ? probeSender : boundSocket(SOCK_DGRAM, any, dhcpServerPort);
    });
    bool probeSeen = false;
    bool fenceSeen = false;
    if (probeReceiver >= 0 && fenceReceiver >= 0 && probeSender >= 0 && fenceSender >= 0) {
        {
            // Lives just for the two sends; the thread may use its former CPUs again while it
            // waits.
            const OneCpu oneCpu;
            sendTo(probeSender, "probe", localV4(), toPort);
            sendTo(fenceSender, "fence", localV4(), dhcpClientPort);
        }
        // On a shared socket the probe alone can end a wait, so the loop goes on until the fence
        // is seen or a wait of answerWaitMs brings nothing.
        while (!fenceSeen && waitReadable(fenceReceiver, answerWaitMs)) {
            for (const QByteArray &datagram : pendingDatagrams(fenceReceiver)) {
                probeSeen = probeSeen || datagram == "probe";
                fenceSeen = fenceSeen || datagram == "fence";
            }
        }
        // No waiting is needed here: a probe that passed was queued before the fence.
        if (probeReceiver != fenceReceiver)
            probeSeen = pendingDatagrams(probeReceiver).contains("probe");
    }
    if (!fenceSeen)
        qWarning("PeerLink: the DHCP answer that orders the probe did not arrive");
    closeAll({probeReceiver, fenceReceiver, probeSender, fenceSender});
    // Without the fence a missing probe proves nothing, so the result is false, and the warning
    // tells that case from a blocked probe.
    return fenceSeen && probeSeen;
}

} // namespace testsupport
