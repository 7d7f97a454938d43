#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// Location cards of the peers API, as plain values. They are defined here rather than
// beside the peers API client because the server store and the client-configuration
// builders read them, and both sit below the peers code. The records that only the
// peers code reads are in its peerrecords.h; all are read by the rules of jsonfields.h.
namespace qelv::peers {

struct PeerNode
{
    QString endpoint; // host and port joined by ':'
    QString serverPublicKey; // Base64
    int mtu = 1280;
    QStringList dns;
    // Seconds; also what a configuration gets for a keepalive below 1.
    static constexpr int defaultKeepalive = 25;
    int keepalive = defaultKeepalive;
    QJsonObject obfuscation;
    bool hasObfuscation = false; // the answer carried an object under "obfuscation"
    QJsonObject payload;

    // The DNS servers a node's configuration and row get when the service sends none.
    static inline const QStringList fallbackDns{QStringLiteral("1.1.1.1"), QStringLiteral("1.0.0.1")};

    static PeerNode fromJson(const QJsonObject &json);
};

struct PeerCard
{
    QString cardId;
    QString pool;
    QString country;
    QString countryName;
    QString proto; // as received: neither trimmed nor lower-cased
    QString kind = QStringLiteral("peer"); // trimmed, lower-cased
    QJsonObject poolTranslation;
    QList<PeerNode> nodes;

    static PeerCard fromJson(const QJsonObject &json);
};

} // namespace qelv::peers
