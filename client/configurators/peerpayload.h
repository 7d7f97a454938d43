#pragma once

// Reading the "payload" object of a card node: texts are trimmed unless a caller
// needs them verbatim, and a member of the wrong JSON type reads as empty.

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
