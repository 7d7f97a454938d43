#include "winsock/unicastinterface.h"

#include <arpa/inet.h>
#include <netinet/in.h>

namespace winsock {

const int ipUnicastIf = IP_UNICAST_IF;
const int ipv6UnicastIf = IPV6_UNICAST_IF;

quint32 ipUnicastIfValue(quint32 interfaceIndex)
{
    return htonl(interfaceIndex);
}

quint32 ipv6UnicastIfValue(quint32 interfaceIndex)
{
    // The kernel reads both options with ntohl; an index in host order names no interface.
    return htonl(interfaceIndex);
}

} // namespace winsock
