/*
 * Relays UDP datagrams between wireguard-go and the peers' endpoints, with two sockets per peer
 * and a translator between them. One thread waits in epoll, and pump() receives a batch on one
 * socket, translates it and sends it through the other. Other threads change the set of peers
 * under m_mutex and then wake that thread; it alone adds sockets to epoll, and while it runs it
 * alone deletes relays. The device port has to be set before a peer can be relayed. The first
 * lasting error ends the thread and is reported through m_failureFd.
 */
#include "owglayer_linux.h"

#include "wiretranslator.h"

#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace tunnel {

namespace {

// Datagrams taken from a socket in one call: enough to keep a bulk transfer moving without
// one direction starving the other.
constexpr int batchSlots = 32;
// Room for the largest UDP datagram, whatever MTU either side has.
constexpr size_t slotCapacity = 65536;
// Bursts of a bulk transfer fit in the kernel's queues instead of being dropped there.
constexpr int socketBufferBytes = 4 * 1024 * 1024;
constexpr int epollEvents = 64;

// Errors of one datagram (a route gone, a filter that drops it, a full queue): the
// datagram is lost, the layer goes on, as WireGuard's own socket would.
bool isTransient(int error)
{
    // In sendAll() a listed error costs one datagram, in pump() it leads to another receive call.
    // An error the kernel has queued on the socket, such as ECONNREFUSED, is cleared by being
    // reported, so that next call can go on. A code not listed, EBADF for instance, stops the
    // whole layer.
    switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNREFUSED:
    case ECONNRESET:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case EPERM:
    case EACCES:
    case ENOBUFS:
    case ENOMEM:
    case EMSGSIZE:
    case EINVAL:
    case EADDRNOTAVAIL:
    case ENOTCONN:
    case EDESTADDRREQ:
        return true;
    default:
        return false;
    }
}

// The results of the fallback calls are ignored on purpose: a socket with smaller buffers still
// works.
void enlargeBuffers(int fd)
{
    const int size = socketBufferBytes;
    // Root may go past the system's limits; anyone else gets what the limits allow.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (setsockopt(fd, SOL_SOCKET, SO_SNDBUFFORCE, &size, sizeof size) != 0)
        setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
}

// Port 0 lets the kernel choose a free port when the address is bound.
sockaddr_in loopback(quint16 port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return address;
}

// Compares family, port and address only, because the rest of a sockaddr_storage (padding, unused
// bytes) may differ for the same endpoint. A family other than IPv4 and IPv6 never matches, not
// even itself.
bool sameEndpoint(const sockaddr_storage &a, const sockaddr_storage &b)
{
    if (a.ss_family != b.ss_family)
        return false;
    if (a.ss_family == AF_INET) {
        const auto &x = reinterpret_cast<const sockaddr_in &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in &>(b);
        return x.sin_port == y.sin_port && x.sin_addr.s_addr == y.sin_addr.s_addr;
    }
    if (a.ss_family == AF_INET6) {
        const auto &x = reinterpret_cast<const sockaddr_in6 &>(a);
        const auto &y = reinterpret_cast<const sockaddr_in6 &>(b);
        return x.sin6_port == y.sin6_port && memcmp(&x.sin6_addr, &y.sin6_addr, sizeof x.sin6_addr) == 0;
    }
    return false;
}

// Reads errno, so it has to be called before anything else can change it.
QString errorText(const char *what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(errno)));
}

} // namespace

// A peer's pair of sockets with its translator. Once relay() has put it into m_relays its keys,
// endpoint and port stay unchanged, so the thread reads them without the lock. The translator is
// replaced only on the thread that uses it.
struct OwgLayer::Relay
{
    // What an epoll event of one of its two sockets names.
    struct Side
    {
        Relay *relay;
        bool fromPeer;
    };

    ~Relay()
    {
        // A relay given up halfway through relay() may have only one of its sockets, or none; -1
        // marks the one not made.
        if (device >= 0)
            close(device);
        if (peer >= 0)
            close(peer);
    }

    QByteArray publicKey;
    QByteArray endpointText;
    sockaddr_storage endpoint{};
    socklen_t endpointLength = 0;
    int device = -1; // on the loopback, connected to wireguard-go's port
    int peer = -1;   // to the endpoint; takes datagrams only from there
    quint16 port = 0;
    std::unique_ptr<owg::WireTranslator> translator;
    // Epoll keeps pointers to these two entries and they point back to the relay, so a relay must
    // stay at one place in memory until its sockets are out of epoll and the round's events are
    // done.
    Side sides[2] = {{this, false}, {this, true}};
};

// One direction's buffers: received datagrams in place, and the list of what to send.
struct OwgLayer::Batch
{
    // Each slot is the headroom followed by room for one datagram, so 32 slots take a little over
    // 2 MiB. The reserved 64 entries only save allocations; the lists may grow past them.
    Batch(size_t headroom) : headroom(headroom), memory(size_t(batchSlots) * (headroom + slotCapacity))
    {
        sendVectors.reserve(batchSlots * 2);
        send.reserve(batchSlots * 2);
    }
    uchar *slot(int i) { return memory.data() + size_t(i) * (headroom + slotCapacity); }

    // Needed before each receive, since recvmmsg() overwrites the name lengths, flags and sizes of
    // the previous round.
    void prepareReceive()
    {
        for (int i = 0; i < batchSlots; ++i) {
            receiveVectors[i] = {slot(i) + headroom, slotCapacity};
            receive[i] = {};
            receive[i].msg_hdr.msg_iov = &receiveVectors[i];
            receive[i].msg_hdr.msg_iovlen = 1;
            receive[i].msg_hdr.msg_name = &sources[i];
            receive[i].msg_hdr.msg_namelen = sizeof sources[i];
        }
    }
    void clearSend()
    {
        sendVectors.clear();
        send.clear();
        lead.clear();
    }
    void add(const void *data, size_t size) { sendVectors.push_back({const_cast<void *>(data), size}); }

    size_t headroom;
    std::vector<uchar> memory;
    mmsghdr receive[batchSlots];
    iovec receiveVectors[batchSlots];
    sockaddr_storage sources[batchSlots];
    std::vector<iovec> sendVectors;
    std::vector<mmsghdr> send;
    QList<QByteArray> lead; // keeps the datagrams before an initiation alive until sent
};

OwgLayer::OwgLayer(const owg::WireParams &params, const QByteArray &ownPublicKey)
    : m_form(params), m_ownPublicKey(ownPublicKey)
{
    // Aligned, so that the standard messages start where wireguard-go's would.
    const size_t headroom = (size_t(m_form.largestPrefix()) + 15) & ~size_t(15);
    // Only what goes out to a peer gets room in front of it, enough for the form's largest prefix.
    // The size is rounded up to a multiple of 16: a prefix of 20 gives 32, one of 16 stays 16, and
    // none needs no headroom.
    m_fromDevice = std::make_unique<Batch>(headroom);
    m_fromPeer = std::make_unique<Batch>(0);
}

OwgLayer::~OwgLayer()
{
    // The thread must have ended before relays and descriptors go, because it uses them without
    // holding the lock throughout. Each relay left is in either m_relays or m_retired, so none is
    // deleted twice; m_added and m_watched own nothing.
    stop();
    for (Relay *relay : std::as_const(m_relays))
        delete relay;
    for (Relay *relay : m_retired)
        delete relay;
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    if (m_failureFd >= 0)
        close(m_failureFd);
    if (m_epoll >= 0)
        close(m_epoll);
}

bool OwgLayer::start(QString *error)
{
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    m_failureFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Whatever was opened before a failure here stays in its member and is closed by the
    // destructor.
    if (m_wakeFd < 0 || m_failureFd < 0) {
        *error = errorText("eventfd");
        return false;
    }
    // Made here, not on the relay's thread: a started layer holds every descriptor it needs.
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    epoll_event wakeEvent{};
    wakeEvent.events = EPOLLIN;
    // The null pointer tells run() that the event is a wake-up; a socket's event carries a Side.
    wakeEvent.data.ptr = nullptr;
    if (m_epoll < 0 || epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wakeFd, &wakeEvent) != 0) {
        *error = errorText("epoll");
        return false;
    }
    m_thread = std::thread(&OwgLayer::run, this);
    return true;
}

void OwgLayer::stop()
{
    // Does nothing if the thread was never started or is already joined. A thread that ended by
    // itself after a failure is still joinable and is joined here.
    if (!m_thread.joinable())
        return;
    // Set before the wake-up: epoll_wait() has no timeout, so an idle thread would otherwise not
    // look at the flag. It is not reset, so the layer cannot be started again.
    m_stopping = true;
    wake();
    m_thread.join();
}

// Several calls before the thread gets to read merge into one event, which is enough because
// applyChanges() takes all that is pending.
void OwgLayer::wake()
{
    const quint64 one = 1;
    if (m_wakeFd >= 0)
        (void)!write(m_wakeFd, &one, sizeof one);
}

QString OwgLayer::failure() const
{
    std::lock_guard lock(m_mutex);
    return m_failure;
}

void OwgLayer::fail(const QString &reason)
{
    {
        std::lock_guard lock(m_mutex);
        // The first reason is kept; later ones are often only its consequences.
        if (m_failed)
            return;
        m_failed = true;
        m_failure = reason;
    }
    // Written after the reason is stored, so whoever sees the descriptor readable finds failure()
    // filled. Nothing here reads it back, so it stays readable.
    const quint64 one = 1;
    (void)!write(m_failureFd, &one, sizeof one);
}

void OwgLayer::setDevicePort(quint16 port)
{
    // The lock keeps the relays alive during the loop: one that is still in m_relays cannot be
    // retired and deleted meanwhile. Connecting a UDP socket again just replaces its peer address,
    // and the relay's own port stays the same.
    std::lock_guard lock(m_mutex);
    m_devicePort = port;
    const sockaddr_in device = loopback(port);
    for (Relay *relay : std::as_const(m_relays))
        ::connect(relay->device, reinterpret_cast<const sockaddr *>(&device), sizeof device);
}

void OwgLayer::setOwnPublicKey(const QByteArray &publicKey)
{
    {
        std::lock_guard lock(m_mutex);
        if (publicKey == m_ownPublicKey)
            return;
        // The translators are not touched here, since the thread may be using one at this moment;
        // the flag has applyChanges() rebuild them between two rounds.
        m_ownPublicKey = publicKey;
        m_ownKeyChanged = true;
    }
    wake();
}

quint16 OwgLayer::relay(const QByteArray &publicKey, const sockaddr_storage &endpoint, socklen_t length,
                        const QByteArray &endpointText, QString *error)
{
    std::unique_lock lock(m_mutex);
    // An unchanged endpoint keeps the relay with its port and translator. A different one gets a
    // new relay with new sockets.
    if (Relay *known = m_relays.value(publicKey); known && sameEndpoint(known->endpoint, endpoint))
        return known->port;
    const quint16 devicePort = m_devicePort;
    // The sockets are made without the lock, so that the thread and other callers do not wait for
    // these system calls.
    lock.unlock();
    if (devicePort == 0) {
        *error = QStringLiteral("wireguard-go has no listen port");
        return 0;
    }

    auto relay = std::make_unique<Relay>();
    relay->publicKey = publicKey;
    relay->endpointText = endpointText;
    relay->endpoint = endpoint;
    relay->endpointLength = length;
    // Left blocking: receiving asks for MSG_DONTWAIT itself, while a send may wait for room in the
    // queue.
    relay->device = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    relay->peer = socket(endpoint.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (relay->device < 0 || relay->peer < 0) {
        *error = errorText("socket");
        return 0;
    }
    sockaddr_in own = loopback(0);
    socklen_t ownLength = sizeof own;
    const sockaddr_in device = loopback(devicePort);
    // Binding to port 0 has the kernel pick a port, and getsockname() reads it back into own.
    // Connecting then limits the socket to datagrams from wireguard-go's port and lets sends go
    // without an address.
    if (bind(relay->device, reinterpret_cast<const sockaddr *>(&own), sizeof own) != 0
        || getsockname(relay->device, reinterpret_cast<sockaddr *>(&own), &ownLength) != 0
        || ::connect(relay->device, reinterpret_cast<const sockaddr *>(&device), sizeof device) != 0) {
        *error = errorText("the loopback socket");
        return 0;
    }
    relay->port = ntohs(own.sin_port);
    enlargeBuffers(relay->device);
    enlargeBuffers(relay->peer);

    lock.lock();
    // Built under the lock, so the own key cannot change between reading it and publishing the
    // relay; a later change reaches this relay through m_ownKeyChanged.
    relay->translator = std::make_unique<owg::WireTranslator>(m_form, m_ownPublicKey, publicKey);
    // The old relay may be in use by the thread, so it is handed over for deletion instead of
    // being deleted here.
    if (Relay *replaced = m_relays.take(publicKey))
        m_retired.push_back(replaced);
    Relay *added = relay.release();
    m_relays.insert(publicKey, added);
    m_added.push_back(added);
    // Copied before unlocking: after that another thread may forget this peer and the relay may be
    // deleted.
    const quint16 port = added->port;
    lock.unlock();
    wake();
    return port;
}

void OwgLayer::forget(const QByteArray &publicKey)
{
    {
        std::lock_guard lock(m_mutex);
        // Out of the table at once, so endpointOf() and relayCount() no longer see it, while its
        // sockets live on until the thread has taken up the change.
        Relay *relay = m_relays.take(publicKey);
        if (!relay)
            return;
        m_retired.push_back(relay);
    }
    wake();
}

void OwgLayer::forgetAll()
{
    {
        std::lock_guard lock(m_mutex);
        for (Relay *relay : std::as_const(m_relays))
            m_retired.push_back(relay);
        m_relays.clear();
    }
    wake();
}

QByteArray OwgLayer::endpointOf(const QByteArray &publicKey) const
{
    std::lock_guard lock(m_mutex);
    const Relay *relay = m_relays.value(publicKey);
    return relay ? relay->endpointText : QByteArray();
}

int OwgLayer::relayCount() const
{
    std::lock_guard lock(m_mutex);
    return int(m_relays.size());
}

void OwgLayer::applyChanges(int epoll)
{
    std::vector<Relay *> retired;
    {
        std::lock_guard lock(m_mutex);
        // Additions come before retirements: a relay added and forgotten between two wake-ups is
        // in both lists, and is first watched, then removed from m_watched and deleted. The other
        // way round m_added would still hold a deleted relay.
        for (Relay *relay : m_added) {
            for (Relay::Side &side : relay->sides) {
                epoll_event event{};
                event.events = EPOLLIN;
                event.data.ptr = &side;
                epoll_ctl(epoll, EPOLL_CTL_ADD, side.fromPeer ? relay->peer : relay->device, &event);
            }
            m_watched.push_back(relay);
        }
        m_added.clear();
        // Taking the list over keeps the lock short; closing the sockets and deleting can wait
        // until it is released, as other threads can no longer reach these relays.
        retired.swap(m_retired);
        if (m_ownKeyChanged) {
            for (Relay *relay : m_watched)
                relay->translator = std::make_unique<owg::WireTranslator>(m_form, m_ownPublicKey, relay->publicKey);
            m_ownKeyChanged = false;
        }
    }
    for (Relay *relay : retired) {
        // A retired relay may never have been watched.
        std::erase(m_watched, relay);
        epoll_ctl(epoll, EPOLL_CTL_DEL, relay->device, nullptr);
        epoll_ctl(epoll, EPOLL_CTL_DEL, relay->peer, nullptr);
        delete relay;
    }
}

void OwgLayer::run()
{
    const int epoll = m_epoll;
    epoll_event events[epollEvents];
    while (!m_stopping) {
        // Epoll is level-triggered here, so a socket with more than one batch waiting is reported
        // again in the next round and the other sockets get their turn in between.
        const int ready = epoll_wait(epoll, events, epollEvents, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            fail(errorText("epoll_wait"));
            break;
        }
        bool changed = false;
        for (int i = 0; i < ready && !m_stopping; ++i) {
            if (!events[i].data.ptr) {
                // Reading resets the counter, without which the descriptor would stay readable and
                // the loop would spin. It happens before applyChanges(), so a change made during
                // that call raises a new event.
                quint64 count = 0;
                (void)!read(m_wakeFd, &count, sizeof count);
                changed = true;
                continue;
            }
            const auto *side = static_cast<const Relay::Side *>(events[i].data.ptr);
            if (!pump(*side->relay, side->fromPeer)) {
                // pump() has already stored the reason; the flag ends both loops.
                m_stopping = true;
                break;
            }
        }
        // Only after the events of this round: one of them may name a relay retired now.
        if (changed && !m_stopping)
            applyChanges(epoll);
    }
}

bool OwgLayer::pump(Relay &relay, bool fromPeer)
{
    const int from = fromPeer ? relay.peer : relay.device;
    const int to = fromPeer ? relay.device : relay.peer;
    Batch &batch = fromPeer ? *m_fromPeer : *m_fromDevice;
    // The two batches are shared by all relays, which works because a single thread pumps one side
    // at a time and sends everything before it returns.
    batch.prepareReceive();
    int count = 0;
    for (;;) {
        count = recvmmsg(from, batch.receive, batchSlots, MSG_DONTWAIT, nullptr);
        if (count >= 0)
            break;
        // Nothing is waiting after all, which is no error; the next event brings the thread back.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        if (!isTransient(errno)) {
            fail(errorText(fromPeer ? "receiving from the server" : "receiving from wireguard-go"));
            return false;
        }
    }

    batch.clearSend();
    for (int i = 0; i < count; ++i) {
        const mmsghdr &received = batch.receive[i];
        // A cut datagram is useless to the translator.
        if (received.msg_hdr.msg_flags & MSG_TRUNC)
            continue;
        uchar *data = batch.slot(i) + batch.headroom;
        if (fromPeer) {
            // Only the peer's endpoint speaks for the peer.
            if (!sameEndpoint(batch.sources[i], relay.endpoint))
                continue;
            uchar *message = nullptr;
            size_t size = 0;
            // What the translator does not accept as a message is dropped without ending the
            // batch.
            if (relay.translator->fromWire(data, received.msg_len, &message, &size))
                batch.add(message, size);
        } else {
            uchar *datagram = nullptr;
            size_t size = 0;
            const QList<QByteArray> *lead = nullptr;
            if (!relay.translator->toWire(data, received.msg_len, &datagram, &size, &lead))
                continue;
            if (lead) {
                for (const QByteArray &before : *lead) {
                    // The copy shares its bytes with the translator's array and holds them until
                    // the next clearSend(), so the pointer added below stays valid even if the
                    // translator changes its list. The lead goes in before its datagram, and the
                    // order of the list is the order of sending.
                    batch.lead.append(before);
                    batch.add(batch.lead.constLast().constData(), size_t(before.size()));
                }
            }
            batch.add(datagram, size);
        }
    }
    QString error;
    // Everything in the batch may have been dropped; that is no failure.
    if (batch.sendVectors.empty())
        return true;
    // The peer's socket sends to the endpoint each time: its source follows the routes.
    for (iovec &vector : batch.sendVectors) {
        // Each message points into sendVectors, so the messages are built only now that the list
        // is complete. Had they been made while it was still growing, a reallocation would have
        // left them pointing to freed memory.
        mmsghdr message{};
        message.msg_hdr.msg_iov = &vector;
        message.msg_hdr.msg_iovlen = 1;
        if (!fromPeer) {
            message.msg_hdr.msg_name = &relay.endpoint;
            message.msg_hdr.msg_namelen = relay.endpointLength;
        }
        batch.send.push_back(message);
    }
    if (!sendAll(to, batch, &error)) {
        fail(error);
        return false;
    }
    return true;
}

bool OwgLayer::sendAll(int fd, Batch &batch, QString *error)
{
    size_t sent = 0;
    // sendmmsg() reports an error only when the first message it was given fails; otherwise it
    // returns how many went out. With five messages of which the third fails, the first call
    // returns 2, the second gives the error and sent moves to 3, and the third call sends the last
    // two.
    while (sent < batch.send.size()) {
        const int count = sendmmsg(fd, batch.send.data() + sent, unsigned(batch.send.size() - sent), 0);
        if (count > 0) {
            sent += size_t(count);
            continue;
        }
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0 && !isTransient(errno)) {
            *error = errorText("sending");
            return false;
        }
        ++sent; // that one is lost
    }
    return true;
}

} // namespace tunnel
