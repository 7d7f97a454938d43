#pragma once

// Ends on the loopback of a test's own network namespace, for the probes' tests.

#include <QHostAddress>
#include <QString>
#include <QTcpServer>
#include <QUdpSocket>

// Everything to this loopback address is dropped by the test's nft table on the way in, as a
// network on the way would: sending it succeeds.
inline const QString droppedAddress = QStringLiteral("127.0.2.1");

// A port of the address that nothing listens on.
inline quint16 closedTcpPort()
{
    QTcpServer server;
    return server.listen(QHostAddress::LocalHost) ? server.serverPort() : 0;
}

inline quint16 closedUdpPort()
{
    QUdpSocket socket;
    return socket.bind(QHostAddress::LocalHost, 0) ? socket.localPort() : 0;
}
