#pragma once

// Carries what the TUN device gets through the core's SOCKS5 inbound, in one thread:
// - TCP: an app's connection request (SYN) is held until the proxy has taken a CONNECT to
//   its destination; then lwIP's TCP takes the connection over, as if it were the
//   destination, and the bytes go between it and the proxy's stream. A destination the
//   proxy refuses is answered with a reset.
// - UDP: the datagrams of each app socket go through one UDP ASSOCIATE of the proxy, with
//   the destination in each datagram's header; answers come back as datagrams from their
//   sender.
// lwIP is Debian's build, which accepts packets only for its interface's own address: TCP
// segments are handed to its TCP input directly, with the addresses its IP input would have
// set, so that it answers for every destination.

#include "packet.h"

#include <chrono>
#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" {
#include "lwip/netif.h"
}

struct tcp_pcb;

namespace tun2socks {

class Tunnel;
class TcpFlow;
class UdpAssociation;

using Clock = std::chrono::steady_clock;

// A descriptor the loop watches for its owner.
struct Handle
{
    class Watched *owner = nullptr;
    int fd = -1;
    uint32_t mask = 0; // what it is registered for; 0: not registered
};

class Watched
{
public:
    virtual ~Watched() = default;
    virtual void onReady(Handle &handle, uint32_t events) = 0;
    // Ended: its events are ignored until the loop frees it.
    bool retired = false;
};

class Tunnel
{
public:
    // Limits that keep what a flood of connections can make the program hold bounded.
    static constexpr size_t maxTcpFlows = 4096;
    static constexpr size_t maxUdpAssociations = 1024;
    static constexpr auto dialLimit = std::chrono::seconds(10);
    static constexpr auto acceptLimit = std::chrono::seconds(20);
    static constexpr auto defaultUdpIdleLimit = std::chrono::milliseconds(60000);

    Tunnel(int device, uint16_t proxyPort);
    ~Tunnel();
    Tunnel(const Tunnel &) = delete;
    Tunnel &operator=(const Tunnel &) = delete;

    // How long a UDP association of an app stays without a datagram either way.
    void setUdpIdleLimit(std::chrono::milliseconds limit) { m_udpIdleLimit = limit; }
    std::chrono::milliseconds udpIdleLimit() const { return m_udpIdleLimit; }

    // The stack and the loop's descriptors; the message of what failed otherwise.
    bool start(std::string &error);
    // Until one of the signals (blocked by the caller) arrives, or the device fails: 0 after
    // a signal, else a non-zero exit code.
    int run(const sigset_t &endSignals);

    // For the flows.
    void watch(Handle &handle, uint32_t mask);
    void writeToDevice(const uint8_t *data, size_t size);
    void retire(Watched *object);
    // A non-blocking socket connecting to the proxy; -1 when none could be made.
    int connectToProxy();
    void forgetTcpFlow(const FlowKey &key);
    void forgetUdpAssociation(const Endpoint &app);
    // Makes sure lwIP answers connections to that port; false when it cannot.
    bool listenOn(uint16_t port);
    // Hands a TCP segment read from the device to lwIP.
    void deliverToStack(const Packet &packet);

private:
    static err_t initInterface(struct netif *netif);
    static err_t outputIpv4(struct netif *netif, struct pbuf *p, const ip4_addr_t *address);
    static err_t outputIpv6(struct netif *netif, struct pbuf *p, const ip6_addr_t *address);
    static err_t onAccept(void *arg, struct tcp_pcb *pcb, err_t error);
    err_t output(struct pbuf *p);

    bool readDevice();
    void onTcpPacket(const Packet &packet, const uint8_t *data, size_t size);
    void onUdpPacket(const Packet &packet);
    void sweep(Clock::time_point now);
    int waitMs(Clock::time_point now) const;
    void freeRetired();
    void endEverything();

    int m_device;
    uint16_t m_proxyPort;
    int m_epoll = -1;
    int m_signals = -1;
    struct netif m_netif = {};
    std::vector<struct tcp_pcb *> m_listeners;
    std::unordered_map<FlowKey, TcpFlow *, FlowKeyHash> m_tcpFlows;
    std::unordered_map<Endpoint, UdpAssociation *, EndpointHash> m_udpAssociations;
    std::vector<Watched *> m_retired;
    std::vector<uint8_t> m_readBuffer;
    std::vector<uint8_t> m_writeBuffer;
    Clock::time_point m_nextSweep;
    std::chrono::milliseconds m_udpIdleLimit = defaultUdpIdleLimit;
};

} // namespace tun2socks
