/*
 * Converts between Qt addresses with ports and the C socket API's structures, doing the byte order
 * changes in both directions. Both functions work on a zeroed sockaddr_storage, which has room for
 * either family, and the family field decides how it is read.
 */
#include "socketaddress.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>

namespace testsupport {

sockaddr_storage socketAddress(const QHostAddress &address, quint16 port, socklen_t *length)
{
    sockaddr_storage storage{};
    if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        const Q_IPV6ADDR bytes = address.toIPv6Address();
        std::memcpy(&v6->sin6_addr, bytes.c, 16);
        *length = sizeof(sockaddr_in6);
    } else {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        // toIPv4Address() gives a host order number, so it needs htonl; the IPv6 bytes above
        // already are in network order. A null address ends up here as 0.0.0.0.
        v4->sin_addr.s_addr = htonl(address.toIPv4Address());
        *length = sizeof(sockaddr_in);
    }
    return storage;
}

quint16 portOf(int socket)
{
    sockaddr_storage storage{};
    socklen_t length = sizeof(storage);
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&storage), &length) != 0)
        return 0;
    if (storage.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6 *>(&storage)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in *>(&storage)->sin_port);
}

} // namespace testsupport
