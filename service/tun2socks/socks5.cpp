/*
 * Builds and reads SOCKS5 messages in memory and touches no socket. For a stream,
 * greetingAndRequest makes what is sent and readReplies judges what has come back; for relayed
 * datagrams, writeUdpHeader and readUdpDatagram put the address on and take it off. All of them
 * rest on writeAddress and readAddress, which share one layout of type, address and port.
 */
#include "socks5.h"

#include <sys/socket.h>

namespace tun2socks::socks5 {

namespace {

constexpr uint8_t version = 5;
constexpr uint8_t methodNone = 0;
constexpr uint8_t addressIpv4 = 1;
constexpr uint8_t addressDomain = 3;
constexpr uint8_t addressIpv6 = 4;
constexpr uint8_t replySucceeded = 0;

// Takes 7 bytes for IPv4 and 19 for IPv6, type and port included; with the 3 bytes before it in a
// datagram, the larger makes maxUdpHeaderSize.
size_t writeAddress(const Endpoint &endpoint, uint8_t *out)
{
    out[0] = endpoint.family == AF_INET6 ? addressIpv6 : addressIpv4;
    const size_t size = endpoint.addressSize();
    std::memcpy(out + 1, endpoint.address, size);
    out[1 + size] = uint8_t(endpoint.port >> 8);
    out[2 + size] = uint8_t(endpoint.port);
    return 3 + size;
}

// An address at data (type byte first); its size, 0 when incomplete, -1 when not an IP
// address this side can use.
long readAddress(const uint8_t *data, size_t size, Endpoint &endpoint)
{
    if (size < 1)
        return 0;
    size_t addressSize = 0;
    if (data[0] == addressIpv4) {
        endpoint.family = AF_INET;
        addressSize = 4;
    } else if (data[0] == addressIpv6) {
        endpoint.family = AF_INET6;
        addressSize = 16;
    } else if (data[0] == addressDomain) {
        // Skipped as a whole, so a reply that names a host can still be read past.
        if (size < 2)
            return 0;
        // Type, length byte, name and port: a 9-letter name takes 13 bytes. Family 0 then marks
        // the endpoint as unusable, while the size still lets readReplies go on.
        const size_t total = 2 + size_t(data[1]) + 2;
        if (size < total)
            return 0;
        endpoint.family = 0;
        return long(total);
    } else {
        return -1;
    }
    if (size < 1 + addressSize + 2)
        return 0;
    std::memset(endpoint.address, 0, sizeof endpoint.address);
    std::memcpy(endpoint.address, data + 1, addressSize);
    endpoint.port = uint16_t(data[1 + addressSize] << 8 | data[2 + addressSize]);
    return long(1 + addressSize + 2);
}

} // namespace

std::vector<uint8_t> greetingAndRequest(uint8_t command, const Endpoint &destination)
{
    std::vector<uint8_t> message{version, 1, methodNone, version, command, 0};
    uint8_t address[maxUdpHeaderSize];
    const size_t size = writeAddress(destination, address);
    message.insert(message.end(), address, address + size);
    return message;
}

// Keeps nothing between calls: the caller passes all bytes so far, from the first. The value of
// consumed is set only on Done. A reply with an IPv4 address has 10 bytes, so consumed is 12 with
// the method choice before it.
Progress readReplies(const uint8_t *data, size_t size, Endpoint &bound, size_t &consumed)
{
    if (size < 2)
        return Progress::NeedMore;
    if (data[0] != version || data[1] != methodNone)
        return Progress::Refused;
    if (size < 2 + 3)
        return Progress::NeedMore;
    const uint8_t *reply = data + 2;
    if (reply[0] != version || reply[1] != replySucceeded)
        return Progress::Refused;
    const long address = readAddress(reply + 3, size - 5, bound);
    if (address < 0)
        return Progress::Refused;
    if (address == 0)
        return Progress::NeedMore;
    consumed = 5 + size_t(address);
    return Progress::Done;
}

size_t writeUdpHeader(const Endpoint &destination, uint8_t *out)
{
    out[0] = 0;
    out[1] = 0;
    out[2] = 0; // not a fragment
    return 3 + writeAddress(destination, out + 3);
}

bool readUdpDatagram(const uint8_t *data, size_t size, Endpoint &sender, const uint8_t *&payload,
                     size_t &payloadSize)
{
    if (size < 4 || data[2] != 0)
        return false;
    const long address = readAddress(data + 3, size - 3, sender);
    // A datagram has no rest to wait for, so an incomplete address is as final as a wrong one.
    if (address <= 0 || sender.family == 0)
        return false;
    payload = data + 3 + address;
    payloadSize = size - 3 - size_t(address);
    return true;
}

} // namespace tun2socks::socks5
