#pragma once

// The client side of SOCKS5 (RFC 1928) as tun2socks speaks it to the core's local inbound:
// no authentication, CONNECT for a TCP connection, UDP ASSOCIATE for the datagrams of one
// app socket, and the header of each relayed datagram.

#include "packet.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tun2socks::socks5 {

constexpr uint8_t commandConnect = 1;
constexpr uint8_t commandUdpAssociate = 3;

// The greeting (one method: none) followed by the request, sent in one write: the server
// reads them in turn.
std::vector<uint8_t> greetingAndRequest(uint8_t command, const Endpoint &destination);

enum class Progress { NeedMore, Done, Refused };

// Reads the method choice and then the request's reply from what has arrived; on Done,
// bound is the server's address for the command (for UDP ASSOCIATE: where datagrams go)
// and consumed tells how many bytes were the replies.
Progress readReplies(const uint8_t *data, size_t size, Endpoint &bound, size_t &consumed);

// The datagram header for that destination (RSV, FRAG 0, address); its size.
size_t writeUdpHeader(const Endpoint &destination, uint8_t *out);
constexpr size_t maxUdpHeaderSize = 22;

// A relayed datagram: its sender and payload. False for a fragment, a domain address or a
// malformed header.
bool readUdpDatagram(const uint8_t *data, size_t size, Endpoint &sender, const uint8_t *&payload,
                     size_t &payloadSize);

} // namespace tun2socks::socks5
