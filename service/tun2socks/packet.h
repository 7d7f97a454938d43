#pragma once

// IP packets as the TUN device carries them (no link header): what tun2socks reads of an
// IPv4 or IPv6 packet with TCP or UDP inside, and the few packets it writes itself (UDP
// datagrams from the far end, and the reset that refuses a connection).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>

namespace tun2socks {

constexpr uint8_t protocolTcp = 6;
constexpr uint8_t protocolUdp = 17;

struct Endpoint
{
    int family = 0; // AF_INET or AF_INET6
    uint8_t address[16] = {};
    uint16_t port = 0; // host order

    size_t addressSize() const;
    bool operator==(const Endpoint &other) const
    {
        return family == other.family && port == other.port && std::memcmp(address, other.address, 16) == 0;
    }
};

struct EndpointHash
{
    size_t operator()(const Endpoint &endpoint) const;
};

// One TCP connection as the device sees it: the app's end and the far end it asked for.
struct FlowKey
{
    Endpoint app;
    Endpoint far;
    bool operator==(const FlowKey &other) const { return app == other.app && far == other.far; }
};

struct FlowKeyHash
{
    size_t operator()(const FlowKey &key) const;
};

struct Packet
{
    int family = 0;
    uint8_t protocol = 0;
    Endpoint source;
    Endpoint destination;
    const uint8_t *transport = nullptr; // the TCP or UDP header
    size_t transportSize = 0;           // header and payload
    size_t ipHeaderSize = 0;
    // TCP only
    uint8_t tcpFlags = 0;
    uint32_t tcpSequence = 0;
    // UDP only
    const uint8_t *payload = nullptr;
    size_t payloadSize = 0;
};

constexpr uint8_t tcpFin = 0x01;
constexpr uint8_t tcpSyn = 0x02;
constexpr uint8_t tcpRst = 0x04;
constexpr uint8_t tcpAck = 0x10;

// False for what tun2socks does not carry: other protocols, fragments, IPv6 extension
// headers, truncated or malformed packets.
bool parsePacket(const uint8_t *data, size_t size, Packet &packet);

// A UDP datagram from one end to the other, written into out (at least 48 + size bytes);
// its length, or 0 when it does not fit.
size_t buildUdpPacket(const Endpoint &from, const Endpoint &to, const uint8_t *payload, size_t size, uint8_t *out,
                      size_t capacity);

// The reset that answers a connection request (a SYN) that cannot be carried.
size_t buildTcpReset(const Packet &syn, uint8_t *out, size_t capacity);

} // namespace tun2socks
