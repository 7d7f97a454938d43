#pragma once

#include <QtGlobal>

// IP_UNICAST_IF and IPV6_UNICAST_IF: the socket options that send a socket's unicast
// traffic out of one interface, given by its index. Their numbers differ between systems
// (31 on Windows), and so does the byte order each one takes its index in.
namespace winsock {

extern const int ipUnicastIf;
extern const int ipv6UnicastIf;

// The 4-byte option values for an interface index. IPv4 takes it in network byte order
// everywhere; Windows takes the IPv6 index in host byte order, this system in network
// byte order as well.
quint32 ipUnicastIfValue(quint32 interfaceIndex);
quint32 ipv6UnicastIfValue(quint32 interfaceIndex);

} // namespace winsock
