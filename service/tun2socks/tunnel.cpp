/*
 * One epoll loop moves packets between the TUN device, lwIP and the per-flow objects. run() reads
 * the device in batches and sends each parsed packet to onTcpPacket or onUdpPacket, which find or
 * create a flow by its endpoints; lwIP's own packets come back through the output callbacks to
 * writeToDevice. start() has to succeed before run(), since it sets up lwIP and the epoll
 * descriptor that watch() uses. Ended objects go through retire() and are deleted later. There are
 * no locks, so the methods must be called from one thread.
 */
#include "tunnel.h"

#include "flows.h"

extern "C" {
#include "lwip/init.h"
#include "lwip/ip.h"
#include "lwip/ip6_zone.h"
#include "lwip/pbuf.h"
#include "lwip/priv/tcp_priv.h"
#include "lwip/tcp.h"
#include "lwip/timeouts.h"
}

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tun2socks {

namespace {

constexpr size_t deviceMtu = 1500;
constexpr size_t packetLimit = 65535;
// Packets read in one go before the proxy's streams get their turn.
constexpr int readBatch = 256;
constexpr int eventBatch = 128;
constexpr auto sweepInterval = std::chrono::seconds(1);
// lwIP's routing wants an address on its interface; this one (RFC 7600) is never a
// destination of anything the device carries.
constexpr uint8_t interfaceAddress[4] = {192, 0, 0, 8};

Tunnel *tunnelOf(struct netif *netif)
{
    return static_cast<Tunnel *>(netif->state);
}

void setAddress(ip_addr_t &address, const Endpoint &endpoint, struct netif *netif)
{
    if (endpoint.family == AF_INET) {
        ip4_addr_t v4;
        std::memcpy(&v4.addr, endpoint.address, 4);
        ip_addr_copy_from_ip4(address, v4);
        return;
    }
    IP_SET_TYPE_VAL(address, IPADDR_TYPE_V6);
    std::memcpy(ip_2_ip6(&address)->addr, endpoint.address, 16);
    ip6_addr_clear_zone(ip_2_ip6(&address));
    ip6_addr_assign_zone(ip_2_ip6(&address), IP6_UNKNOWN, netif);
    (void)netif;
}

// The port is in host order, as lwIP keeps it in a pcb; Endpoint holds ports that way, which is
// why the socket code applies htons to them.
Endpoint endpointOf(const ip_addr_t &address, uint16_t port)
{
    Endpoint endpoint;
    endpoint.port = port;
    if (IP_IS_V6_VAL(address)) {
        endpoint.family = AF_INET6;
        std::memcpy(endpoint.address, ip_2_ip6(&address)->addr, 16);
    } else {
        endpoint.family = AF_INET;
        std::memcpy(endpoint.address, &ip_2_ip4(&address)->addr, 4);
    }
    return endpoint;
}

} // namespace

// 65536 listener slots, one for each uint16_t value, let listenOn index by port without a range
// check.
Tunnel::Tunnel(int device, uint16_t proxyPort)
    : m_device(device), m_proxyPort(proxyPort), m_listeners(65536, nullptr), m_readBuffer(packetLimit),
      m_writeBuffer(packetLimit)
{
}

Tunnel::~Tunnel()
{
    // Comes before the epoll descriptor closes, because ending an association unregisters its
    // descriptors through watch(). The device descriptor is not closed here.
    endEverything();
    if (m_epoll >= 0)
        close(m_epoll);
    if (m_signals >= 0)
        close(m_signals);
}

bool Tunnel::start(std::string &error)
{
    lwip_init();
    ip4_addr_t address;
    ip4_addr_t mask;
    ip4_addr_t gateway;
    std::memcpy(&address.addr, interfaceAddress, 4);
    mask.addr = 0xffffffffu;
    gateway.addr = 0;
    if (!netif_add(&m_netif, &address, &mask, &gateway, this, &Tunnel::initInterface, ip_input)) {
        error = "the stack's interface cannot be made";
        return false;
    }
    netif_set_default(&m_netif);
    netif_set_up(&m_netif);
    netif_set_link_up(&m_netif);

    // readDevice reads until EAGAIN, so a blocking device would stall the whole loop once its
    // queue is empty.
    const int flags = fcntl(m_device, F_GETFL);
    if (flags < 0 || fcntl(m_device, F_SETFL, flags | O_NONBLOCK) != 0) {
        error = std::string("the device cannot be made non-blocking: ") + std::strerror(errno);
        return false;
    }
    m_epoll = epoll_create1(EPOLL_CLOEXEC);
    if (m_epoll < 0) {
        error = std::string("epoll: ") + std::strerror(errno);
        return false;
    }
    return true;
}

err_t Tunnel::initInterface(struct netif *netif)
{
    netif->name[0] = 't';
    netif->name[1] = 'n';
    netif->mtu = deviceMtu;
#if LWIP_ND6_ALLOW_RA_UPDATES
    netif->mtu6 = deviceMtu;
#endif
    netif->output = &Tunnel::outputIpv4;
    netif->output_ip6 = &Tunnel::outputIpv6;
    netif->flags = 0;
    return ERR_OK;
}

err_t Tunnel::outputIpv4(struct netif *netif, struct pbuf *p, const ip4_addr_t *)
{
    return tunnelOf(netif)->output(p);
}

err_t Tunnel::outputIpv6(struct netif *netif, struct pbuf *p, const ip6_addr_t *)
{
    return tunnelOf(netif)->output(p);
}

// Flattens the pbuf chain first, because a TUN device takes each write as one whole packet. ERR_OK
// is returned even when the device drops it.
err_t Tunnel::output(struct pbuf *p)
{
    const u16_t size = pbuf_copy_partial(p, m_writeBuffer.data(), u16_t(std::min<size_t>(p->tot_len, packetLimit)), 0);
    writeToDevice(m_writeBuffer.data(), size);
    return ERR_OK;
}

void Tunnel::writeToDevice(const uint8_t *data, size_t size)
{
    // A device whose queue is full drops the packet, as a link would; TCP sends it again.
    while (write(m_device, data, size) < 0 && errno == EINTR) {
    }
}

// handle.mask remembers what is registered, so an unchanged mask costs no system call. A UDP
// control stream goes from 0 to EPOLLOUT (ADD), to EPOLLIN (MOD), then to 0 (DEL). Unregister
// before setting the descriptor to -1: a negative one returns early.
void Tunnel::watch(Handle &handle, uint32_t mask)
{
    if (handle.fd < 0 || mask == handle.mask)
        return;
    epoll_event event{};
    event.events = mask;
    // epoll hands this pointer back in run(), so a Handle must keep its address for as long as it
    // is registered.
    event.data.ptr = &handle;
    if (mask == 0)
        epoll_ctl(m_epoll, EPOLL_CTL_DEL, handle.fd, nullptr);
    else
        epoll_ctl(m_epoll, handle.mask == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, handle.fd, &event);
    handle.mask = mask;
}

void Tunnel::retire(Watched *object)
{
    if (object->retired)
        return;
    object->retired = true;
    m_retired.push_back(object);
}

void Tunnel::freeRetired()
{
    // Freed only here, after every event of the round: a later event of the round may still
    // point at an object that ended earlier in it.
    for (Watched *object : m_retired)
        delete object;
    m_retired.clear();
}

// The caller owns the returned descriptor. The connection is usually still in progress then: the
// socket turns writable once it is settled, and SO_ERROR tells the outcome.
int Tunnel::connectToProxy()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in proxy{};
    proxy.sin_family = AF_INET;
    proxy.sin_port = htons(m_proxyPort);
    proxy.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (connect(fd, reinterpret_cast<const sockaddr *>(&proxy), sizeof proxy) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

void Tunnel::forgetTcpFlow(const FlowKey &key)
{
    m_tcpFlows.erase(key);
}

void Tunnel::forgetUdpAssociation(const Endpoint &app)
{
    m_udpAssociations.erase(app);
}

bool Tunnel::listenOn(uint16_t port)
{
    if (m_listeners[port])
        return true;
    struct tcp_pcb *pcb = tcp_new_ip_type(IPADDR_TYPE_ANY);
    if (!pcb)
        return false;
    ip_set_option(pcb, SOF_REUSEADDR);
    if (tcp_bind(pcb, IP_ANY_TYPE, port) != ERR_OK) {
        tcp_abort(pcb);
        return false;
    }
    // On success lwIP frees the pcb passed in and returns a smaller listening one; on failure the
    // original still exists and has to be aborted here.
    struct tcp_pcb *listener = tcp_listen_with_backlog(pcb, TCP_DEFAULT_LISTEN_BACKLOG);
    if (!listener) {
        tcp_abort(pcb);
        return false;
    }
    tcp_arg(listener, this);
    tcp_accept(listener, &Tunnel::onAccept);
    m_listeners[port] = listener;
    return true;
}

// To the stack the app is the remote end, so remote then local gives the same key as source then
// destination in onTcpPacket. After an abort lwIP must be told ERR_ABRT, or it goes on using a
// freed pcb; a false from attach() is reported the same way, so attach() must have aborted the pcb
// by then.
err_t Tunnel::onAccept(void *arg, struct tcp_pcb *pcb, err_t error)
{
    if (error != ERR_OK || !pcb)
        return ERR_VAL;
    Tunnel *tunnel = static_cast<Tunnel *>(arg);
    const FlowKey key{endpointOf(pcb->remote_ip, pcb->remote_port), endpointOf(pcb->local_ip, pcb->local_port)};
    const auto found = tunnel->m_tcpFlows.find(key);
    if (found == tunnel->m_tcpFlows.end() || !found->second->acceptsStackConnection()) {
        // Its request expired meanwhile, or it is no request of ours.
        tcp_abort(pcb);
        return ERR_ABRT;
    }
    return found->second->attach(pcb) ? ERR_OK : ERR_ABRT;
}

// The pbuf gets only the transport part. The IP header is found by stepping back ipHeaderSize from
// the segment, so it must directly precede it, and the packet's buffer must outlive the call.
void Tunnel::deliverToStack(const Packet &packet)
{
    struct pbuf *p = pbuf_alloc(PBUF_RAW, u16_t(packet.transportSize), PBUF_RAM);
    if (!p)
        return;
    pbuf_take(p, packet.transport, u16_t(packet.transportSize));
    // What lwIP's IP input would have set before its TCP input, for any destination.
    ip_data.current_netif = &m_netif;
    ip_data.current_input_netif = &m_netif;
    ip_data.current_ip4_header = nullptr;
    ip_data.current_ip6_header = nullptr;
    if (packet.family == AF_INET)
        ip_data.current_ip4_header = reinterpret_cast<const struct ip_hdr *>(packet.transport - packet.ipHeaderSize);
    else
        ip_data.current_ip6_header = reinterpret_cast<struct ip6_hdr *>(
            const_cast<uint8_t *>(packet.transport - packet.ipHeaderSize));
    ip_data.current_ip_header_tot_len = u16_t(packet.ipHeaderSize);
    setAddress(ip_data.current_iphdr_src, packet.source, &m_netif);
    setAddress(ip_data.current_iphdr_dest, packet.destination, &m_netif);
    // tcp_input takes ownership of the pbuf and may call onAccept before it returns. The header
    // pointers set above are cleared afterwards, because the buffer behind them is reused.
    tcp_input(p, &m_netif);
    std::memset(&ip_data, 0, sizeof ip_data);
}

// A request is a SYN with neither ACK nor RST. Segments of a known flow go to lwIP, except a SYN
// repeated while the flow waits and cannot accept yet: that one only replaces the stored copy.
void Tunnel::onTcpPacket(const Packet &packet, const uint8_t *data, size_t size)
{
    const FlowKey key{packet.source, packet.destination};
    const auto found = m_tcpFlows.find(key);
    const bool request = (packet.tcpFlags & (tcpSyn | tcpAck | tcpRst)) == tcpSyn;
    if (found != m_tcpFlows.end()) {
        if (request && found->second->isWaiting() && !found->second->acceptsStackConnection()) {
            // The app repeats its request while the proxy is being asked.
            found->second->replaceSyn(data, size);
            return;
        }
        deliverToStack(packet);
        return;
    }
    if (!request) {
        // lwIP knows the connection, or answers with a reset.
        deliverToStack(packet);
        return;
    }
    // With 4096 flows in the map, the next new request is refused at once, without a flow or a
    // proxy connection. A zero length means no reset was built, and nothing is written.
    if (m_tcpFlows.size() >= maxTcpFlows) {
        uint8_t reset[80];
        if (const size_t length = buildTcpReset(packet, reset, sizeof reset))
            writeToDevice(reset, length);
        return;
    }
    auto *flow = new TcpFlow(*this, key, data, size);
    m_tcpFlows.emplace(key, flow);
    flow->begin();
}

void Tunnel::onUdpPacket(const Packet &packet)
{
    UdpAssociation *association = nullptr;
    const auto found = m_udpAssociations.find(packet.source);
    if (found != m_udpAssociations.end()) {
        association = found->second;
    } else {
        if (m_udpAssociations.size() >= maxUdpAssociations) {
            // The one idle longest makes room.
            auto oldest = std::min_element(m_udpAssociations.begin(), m_udpAssociations.end(),
                                           [](const auto &a, const auto &b) {
                                               return a.second->lastActive() < b.second->lastActive();
                                           });
            // end() erases the map entry itself, so the iterator is invalid afterwards and there
            // is room for one more. The object stays allocated until freeRetired.
            oldest->second->end();
        }
        association = new UdpAssociation(*this, packet.source);
        // Entered before begin(), because a failing begin() calls end(), which erases the entry
        // and retires the object. In the opposite order the map would keep a pointer to a deleted
        // association.
        m_udpAssociations.emplace(packet.source, association);
        if (!association->begin())
            return;
    }
    association->send(packet.destination, packet.payload, packet.payloadSize);
}

// False means the device is gone: end of file, or a read error other than EINTR and EAGAIN.
// Stopping after a full batch loses nothing, since epoll is level-triggered here and reports the
// rest next round.
bool Tunnel::readDevice()
{
    for (int i = 0; i < readBatch; ++i) {
        const ssize_t got = read(m_device, m_readBuffer.data(), m_readBuffer.size());
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN;
        }
        if (got == 0)
            return false;
        Packet packet;
        if (!parsePacket(m_readBuffer.data(), size_t(got), packet))
            continue;
        // Whatever parsePacket accepts that is not TCP is handled as UDP, so it must let no other
        // protocol through.
        if (packet.protocol == protocolTcp)
            onTcpPacket(packet, m_readBuffer.data(), size_t(got));
        else
            onUdpPacket(packet);
    }
    return true;
}

// Ending an association erases it from the map, which would break a loop over that map. Pointers
// are therefore collected first and acted on afterwards.
void Tunnel::sweep(Clock::time_point now)
{
    std::vector<TcpFlow *> expired;
    for (const auto &[key, flow] : m_tcpFlows)
        if (flow->isWaiting() && flow->deadline() <= now)
            expired.push_back(flow);
    for (TcpFlow *flow : expired)
        flow->expire();
    std::vector<UdpAssociation *> associations;
    associations.reserve(m_udpAssociations.size());
    for (const auto &[app, association] : m_udpAssociations)
        associations.push_back(association);
    for (UdpAssociation *association : associations)
        association->expireIfDue(now);
}

// Takes the earlier of the next sweep and lwIP's next timer: 700 ms and 250 ms give 250. An
// overdue sweep gives 0 rather than a negative number, which epoll_wait would take as no time
// limit.
int Tunnel::waitMs(Clock::time_point now) const
{
    const auto untilSweep = std::chrono::duration_cast<std::chrono::milliseconds>(m_nextSweep - now).count();
    long long wait = std::max<long long>(0, untilSweep);
    const u32_t stack = sys_timeouts_sleeptime();
    if (stack != SYS_TIMEOUTS_SLEEPTIME_INFINITE)
        wait = std::min<long long>(wait, stack);
    return int(wait);
}

int Tunnel::run(const sigset_t &endSignals)
{
    m_signals = signalfd(-1, &endSignals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_signals < 0)
        return 1;
    // These two handles have no owner and are recognised by address. They live in this stack
    // frame, so they are unregistered when the loop ends.
    Handle signalHandle{nullptr, m_signals, 0};
    Handle deviceHandle{nullptr, m_device, 0};
    watch(signalHandle, EPOLLIN);
    watch(deviceHandle, EPOLLIN);
    m_nextSweep = Clock::now() + sweepInterval;

    epoll_event events[eventBatch];
    int exitCode = -1;
    while (exitCode < 0) {
        const int count = epoll_wait(m_epoll, events, eventBatch, waitMs(Clock::now()));
        // An interrupted wait also gives -1: no events are handled, but the timers, the sweep and
        // the freeing still run.
        if (count < 0 && errno != EINTR)
            return 1;
        for (int i = 0; i < count && exitCode < 0; ++i) {
            Handle *handle = static_cast<Handle *>(events[i].data.ptr);
            if (handle == &signalHandle) {
                exitCode = 0;
            } else if (handle == &deviceHandle) {
                if (!readDevice())
                    exitCode = 1; // the device went
            } else if (handle->owner && !handle->owner->retired) {
                handle->owner->onReady(*handle, events[i].events);
            }
        }
        sys_check_timeouts();
        const Clock::time_point now = Clock::now();
        if (now >= m_nextSweep) {
            sweep(now);
            m_nextSweep = now + sweepInterval;
        }
        // Placed after the sweep, so that associations it ended are freed in the same round.
        freeRetired();
    }
    watch(deviceHandle, 0);
    watch(signalHandle, 0);
    return exitCode;
}

// The destructor calls this outside any event round, so retired objects can be deleted at once.
// The lists are copied for the same reason as in sweep().
void Tunnel::endEverything()
{
    std::vector<TcpFlow *> flows;
    for (const auto &[key, flow] : m_tcpFlows)
        flows.push_back(flow);
    for (TcpFlow *flow : flows)
        flow->expire();
    std::vector<UdpAssociation *> associations;
    for (const auto &[app, association] : m_udpAssociations)
        associations.push_back(association);
    for (UdpAssociation *association : associations)
        association->end();
    freeRetired();
    for (struct tcp_pcb *&listener : m_listeners) {
        if (listener)
            tcp_close(listener);
        listener = nullptr;
    }
}

} // namespace tun2socks
