/*
 * Measures how long a direct TCP connect takes, after turning the host into one address. A host
 * that gives no address returns the default result of -1 without opening a socket.
 */
#include "tcpping.h"

#include <QElapsedTimer>
#include <QHostInfo>
#include <QNetworkProxy>
#include <QTcpSocket>

QHostAddress resolvePingAddress(const QString &host)
{
    const QHostAddress literal(host);
    if (!literal.isNull())
        return literal;
    const QList<QHostAddress> addresses = QHostInfo::fromName(host).addresses();
    for (const QHostAddress &address : addresses)
        if (address.protocol() == QAbstractSocket::IPv4Protocol)
            return address;
    // value(0) gives a null address for an empty list, where first() would need an element.
    return addresses.value(0);
}

PingResult tcpPing(const QString &host, int timeoutMs, quint16 port)
{
    const QHostAddress address = resolvePingAddress(host);
    if (address.isNull())
        return {};
    QTcpSocket socket;
    // A system proxy would measure the way to the proxy, not to the server.
    socket.setProxy(QNetworkProxy::NoProxy);
    // Started after the lookup, so name resolution does not count towards the latency.
    QElapsedTimer elapsed;
    elapsed.start();
    socket.connectToHost(address, port, QIODevice::ReadWrite);
    const bool connected = socket.waitForConnected(timeoutMs);
    const int latencyMs = connected ? int(elapsed.elapsed()) : -1;
    socket.abort();
    return {latencyMs};
}
