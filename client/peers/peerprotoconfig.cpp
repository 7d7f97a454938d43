/*
 * Chooses the card node to connect to and builds the JSON configuration of a peer on it. Both
 * functions read the endpoint through the same host and port helpers, so a node that passed the
 * selection gives a non-empty host name and a port of at least 1. The builder does not repeat
 * those checks.
 */
#include "peerprotoconfig.h"

#include "owgobfuscation.h"
#include "peerendpoint.h"
#include "wireguardini.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

namespace qelv::peers {

std::optional<PeerNode> firstEnabledNode(const PeerCard &card, const QStringList &disabledHosts)
{
    for (const PeerNode &node : card.nodes) {
        const QString host = hostOfEndpoint(node.endpoint);
        if (node.serverPublicKey.isEmpty() || host.isEmpty() || portOfEndpoint(node.endpoint) < 1
            || disabledHosts.contains(host))
            continue;
        return node;
    }
    return std::nullopt;
}

QJsonObject buildPeerProtoConfig(const PeerCard &card, const PeerNode &node, const QString &privateKey,
                                 const QString &publicKey, const QString &address, const QString &peerId)
{
    // A keepalive below 1, such as 0, is written as the default one, while the mtu is written just
    // as the node holds it.
    QJsonObject config{
        {"config", buildWireguardClientConfig(card, node, privateKey, address)},
        {"client_priv_key", privateKey},
        {"client_pub_key", publicKey},
        {"client_ip", address},
        {"server_pub_key", node.serverPublicKey},
        {"hostName", hostOfEndpoint(node.endpoint)},
        {"port", portOfEndpoint(node.endpoint)},
        // Text, as the configuration builders of the connection read them.
        {"mtu", QString::number(node.mtu)},
        {"allowed_ips", QJsonArray{QStringLiteral("0.0.0.0/0")}},
        {"persistent_keep_alive", QString::number(node.keepalive < 1 ? PeerNode::defaultKeepalive : node.keepalive)},
    };
    const QJsonObject obfuscation = obfuscationParamsObject(node);
    // Inserting replaces, so a parameter named like a key above would win over it.
    for (auto it = obfuscation.begin(); it != obfuscation.end(); ++it)
        config.insert(it.key(), it.value());
    if (!peerId.isEmpty())
        config.insert(QStringLiteral("peer_id"), peerId);
    config.insert(QStringLiteral("config_created_at"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    // The text is made before the insert, so it holds the creation time but not itself; a key
    // added after this step would be missing from it.
    config.insert(QStringLiteral("last_config"),
                  QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
    return config;
}

} // namespace qelv::peers
