/*
 * Turns raw IP packets into Packet fields and builds the packets tun2socks writes itself, with no
 * state between calls. parsePacket copies addresses and ports but leaves transport and payload
 * pointing into the caller's buffer, so a Packet is valid only as long as that buffer. The
 * builders go the other way: writeIpHeader checks the room and writes its header, the transport
 * header follows, and transportChecksum comes last because it covers the whole segment.
 */
#include "packet.h"

#include <sys/socket.h>

namespace tun2socks {

namespace {

constexpr size_t ipv4HeaderSize = 20;
constexpr size_t ipv6HeaderSize = 40;
constexpr size_t udpHeaderSize = 8;
constexpr size_t tcpHeaderSize = 20;
constexpr uint8_t defaultTtl = 64;

uint16_t read16(const uint8_t *data)
{
    return uint16_t(data[0] << 8 | data[1]);
}

uint32_t read32(const uint8_t *data)
{
    return uint32_t(data[0]) << 24 | uint32_t(data[1]) << 16 | uint32_t(data[2]) << 8 | data[3];
}

void write16(uint8_t *data, uint16_t value)
{
    data[0] = uint8_t(value >> 8);
    data[1] = uint8_t(value);
}

void write32(uint8_t *data, uint32_t value)
{
    write16(data, uint16_t(value >> 16));
    write16(data + 2, uint16_t(value));
}

// Adds the data as big-endian 16-bit words to sum, unfolded, so calls can be chained over several
// pieces. An odd last byte counts as the high half of a word, so only the last piece may have an
// odd size. 65535 bytes add at most 32768 times 0xffff, about half the range of sum.
uint32_t sumWords(const uint8_t *data, size_t size, uint32_t sum = 0)
{
    for (; size > 1; data += 2, size -= 2)
        sum += read16(data);
    if (size)
        sum += uint32_t(data[0]) << 8;
    return sum;
}

// Adds the carries back until 16 bits are left and returns the complement. One round may not do:
// 0x1ffff gives 0x10000, then 1, and the result is 0xfffe.
uint16_t fold(uint32_t sum)
{
    while (sum >> 16)
        sum = (sum & 0xffff) + (sum >> 16);
    return uint16_t(~sum);
}

// The transport checksum over the pseudo header of the family and the segment.
uint16_t transportChecksum(const Endpoint &from, const Endpoint &to, uint8_t protocol, const uint8_t *segment,
                           size_t size)
{
    // The size comes from one end and is used for both, so they must be of the same family. The
    // checksum field inside the segment must still be zero here.
    const size_t addressSize = from.addressSize();
    uint32_t sum = sumWords(from.address, addressSize);
    sum = sumWords(to.address, addressSize, sum);
    sum += protocol;
    // The pseudo header's length has 32 bits in IPv6 and 16 in IPv4; adding both halves serves
    // both, as a zero half changes nothing.
    sum += uint32_t(size >> 16) + uint32_t(size & 0xffff);
    return fold(sumWords(segment, size, sum));
}

// Writes the IP header for a transport segment of that size; its size, 0 when it does not fit.
size_t writeIpHeader(const Endpoint &from, const Endpoint &to, uint8_t protocol, size_t segmentSize, uint8_t *out,
                     size_t capacity)
{
    if (from.family == AF_INET) {
        // IPv4's length field counts the header too, so the segment may have at most 65515 bytes;
        // IPv6's counts only what follows the header and allows 65535.
        if (capacity < ipv4HeaderSize + segmentSize || ipv4HeaderSize + segmentSize > 0xffff)
            return 0;
        std::memset(out, 0, ipv4HeaderSize);
        out[0] = 0x45;
        write16(out + 2, uint16_t(ipv4HeaderSize + segmentSize));
        out[6] = 0x40; // don't fragment
        out[8] = defaultTtl;
        out[9] = protocol;
        std::memcpy(out + 12, from.address, 4);
        std::memcpy(out + 16, to.address, 4);
        // Computed last, as it covers the whole header, with its own field still zero from the
        // memset.
        write16(out + 10, fold(sumWords(out, ipv4HeaderSize)));
        return ipv4HeaderSize;
    }
    if (capacity < ipv6HeaderSize + segmentSize || segmentSize > 0xffff)
        return 0;
    std::memset(out, 0, ipv6HeaderSize);
    out[0] = 0x60;
    write16(out + 4, uint16_t(segmentSize));
    out[6] = protocol;
    out[7] = defaultTtl;
    std::memcpy(out + 8, from.address, 16);
    std::memcpy(out + 24, to.address, 16);
    return ipv6HeaderSize;
}

} // namespace

size_t Endpoint::addressSize() const
{
    return family == AF_INET6 ? 16 : 4;
}

size_t EndpointHash::operator()(const Endpoint &endpoint) const
{
    // FNV-1a over what makes the endpoint.
    size_t hash = 1469598103934665603ull;
    const auto mix = [&hash](uint8_t byte) { hash = (hash ^ byte) * 1099511628211ull; };
    mix(uint8_t(endpoint.family));
    for (size_t i = 0; i < endpoint.addressSize(); ++i)
        mix(endpoint.address[i]);
    mix(uint8_t(endpoint.port >> 8));
    mix(uint8_t(endpoint.port));
    return hash;
}

size_t FlowKeyHash::operator()(const FlowKey &key) const
{
    const EndpointHash hash;
    return hash(key.app) * 31 + hash(key.far);
}

// The packet must come in freshly made: IPv4 fills only 4 of the 16 address bytes, while
// Endpoint's comparison covers all 16, so leftovers would make equal ends differ. On false it may
// be partly filled.
bool parsePacket(const uint8_t *data, size_t size, Packet &packet)
{
    if (size < 1)
        return false;
    const int version = data[0] >> 4;
    size_t headerSize = 0;
    size_t totalSize = 0;
    if (version == 4) {
        if (size < ipv4HeaderSize)
            return false;
        headerSize = size_t(data[0] & 0x0f) * 4;
        totalSize = read16(data + 2);
        // The mask below leaves out the don't-fragment bit: 0x4000 passes, 0x2000 (more fragments)
        // or 0x0001 (an offset) does not.
        const uint16_t fragment = read16(data + 6);
        // More fragments, or an offset: a piece of a datagram.
        if (headerSize < ipv4HeaderSize || totalSize < headerSize || totalSize > size || (fragment & 0x3fff))
            return false;
        packet.family = AF_INET;
        packet.protocol = data[9];
        std::memcpy(packet.source.address, data + 12, 4);
        std::memcpy(packet.destination.address, data + 16, 4);
    } else if (version == 6) {
        if (size < ipv6HeaderSize)
            return false;
        headerSize = ipv6HeaderSize;
        totalSize = ipv6HeaderSize + read16(data + 4);
        if (totalSize > size)
            return false;
        packet.family = AF_INET6;
        packet.protocol = data[6];
        std::memcpy(packet.source.address, data + 8, 16);
        std::memcpy(packet.destination.address, data + 24, 16);
    } else {
        return false;
    }
    packet.source.family = packet.destination.family = packet.family;
    packet.ipHeaderSize = headerSize;
    packet.transport = data + headerSize;
    packet.transportSize = totalSize - headerSize;
    const uint8_t *transport = packet.transport;

    if (packet.protocol == protocolTcp) {
        if (packet.transportSize < tcpHeaderSize)
            return false;
        // The upper four bits give the header's length in 32-bit words: 0x50 is 5 words, so 20
        // bytes.
        const size_t tcpSize = size_t(transport[12] >> 4) * 4;
        if (tcpSize < tcpHeaderSize || tcpSize > packet.transportSize)
            return false;
        packet.source.port = read16(transport);
        packet.destination.port = read16(transport + 2);
        packet.tcpSequence = read32(transport + 4);
        packet.tcpFlags = transport[13];
        return true;
    }
    if (packet.protocol == protocolUdp) {
        if (packet.transportSize < udpHeaderSize)
            return false;
        // The UDP length bounds the payload even where the IP packet is longer: 12 in a 20-byte
        // segment gives 4 bytes of payload.
        const size_t udpSize = read16(transport + 4);
        if (udpSize < udpHeaderSize || udpSize > packet.transportSize)
            return false;
        packet.source.port = read16(transport);
        packet.destination.port = read16(transport + 2);
        packet.payload = transport + udpHeaderSize;
        packet.payloadSize = udpSize - udpHeaderSize;
        return true;
    }
    return false;
}

size_t buildUdpPacket(const Endpoint &from, const Endpoint &to, const uint8_t *payload, size_t size, uint8_t *out,
                      size_t capacity)
{
    const size_t segmentSize = udpHeaderSize + size;
    const size_t headerSize = writeIpHeader(from, to, protocolUdp, segmentSize, out, capacity);
    if (!headerSize)
        return 0;
    uint8_t *udp = out + headerSize;
    write16(udp, from.port);
    write16(udp + 2, to.port);
    write16(udp + 4, uint16_t(segmentSize));
    write16(udp + 6, 0);
    std::memcpy(udp + udpHeaderSize, payload, size);
    uint16_t checksum = transportChecksum(from, to, protocolUdp, udp, segmentSize);
    // Zero means "no checksum" in IPv4 and is not allowed in IPv6.
    write16(udp + 6, checksum ? checksum : 0xffff);
    return headerSize + segmentSize;
}

// Answers with the ends swapped. The acknowledgement is the SYN's sequence plus one, since a SYN
// takes one number, and the app's stack accepts a reset for a pending connection only when it
// acknowledges that SYN. Sequence 1000 gives 1001, and 0xffffffff wraps to 0.
size_t buildTcpReset(const Packet &syn, uint8_t *out, size_t capacity)
{
    const size_t headerSize = writeIpHeader(syn.destination, syn.source, protocolTcp, tcpHeaderSize, out, capacity);
    if (!headerSize)
        return 0;
    uint8_t *tcp = out + headerSize;
    std::memset(tcp, 0, tcpHeaderSize);
    write16(tcp, syn.destination.port);
    write16(tcp + 2, syn.source.port);
    write32(tcp + 8, syn.tcpSequence + 1);
    tcp[12] = 5 << 4;
    tcp[13] = tcpRst | tcpAck;
    write16(tcp + 16, transportChecksum(syn.destination, syn.source, protocolTcp, tcp, tcpHeaderSize));
    return headerSize + tcpHeaderSize;
}

} // namespace tun2socks
