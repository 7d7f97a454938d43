#pragma once

#include <QHostAddress>
#include <QString>
#include <QtGlobal>

struct PingResult
{
    // The connect time in milliseconds, -1 when no connection was made.
    int latencyMs = -1;
};

// How long a TCP connect to host:port takes, up to timeoutMs. Blocks the calling thread
// (a name lookup first, then the connect); meant for pool threads.
PingResult tcpPing(const QString &host, int timeoutMs, quint16 port);

// An address literal as it stands; otherwise the first IPv4 address of a blocking lookup,
// else its first address of any family; null when the name gives none.
QHostAddress resolvePingAddress(const QString &host);
