#pragma once

#include <QHostAddress>
#include <QtGlobal>

#include <sys/socket.h>

namespace testsupport {

// The socket address of an IPv4 or IPv6 address and port, and its length in *length.
sockaddr_storage socketAddress(const QHostAddress &address, quint16 port, socklen_t *length);
// The local port a socket is bound to; 0 on failure.
quint16 portOf(int socket);

} // namespace testsupport
