#pragma once

// Reading the "payload" object of a card node: texts are trimmed unless a caller
// needs them verbatim, and a member of the wrong JSON type reads as empty.

#include "peerendpoint.h"

#include <QJsonObject>
#include <QString>

namespace peerpayload {

inline QString text(const QJsonObject &payload, const char *key)
{
    return payload.value(QLatin1String(key)).toString().trimmed();
}

inline int integer(const QJsonObject &payload, const char *key)
{
    return payload.value(QLatin1String(key)).toInt(0);
}

// Where a node is dialled: the payload's "server" and "port", each falling back to the
// node's endpoint when the payload leaves it out.
struct DialAddress
{
    QString server;
    int port = 0;
};

inline DialAddress dialAddress(const QJsonObject &payload, const QString &endpoint)
{
    DialAddress address{text(payload, "server"), integer(payload, "port")};
    if (address.server.isEmpty())
        address.server = hostOfEndpoint(endpoint);
    if (address.port < 1)
        address.port = portOfEndpoint(endpoint);
    return address;
}

// The obfuscation of a Hysteria2 payload; usable only when both parts are present.
struct Hysteria2Obfs
{
    QString type; // trimmed
    QString password; // verbatim: spaces may belong to it
    bool usable() const { return !type.isEmpty() && !password.isEmpty(); }
};

inline Hysteria2Obfs hysteria2Obfs(const QJsonObject &payload)
{
    const QJsonObject obfs = payload.value(QLatin1String("obfs")).toObject();
    return {obfs.value(QLatin1String("type")).toString().trimmed(),
            obfs.value(QLatin1String("password")).toString()};
}

} // namespace peerpayload
