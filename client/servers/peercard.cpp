/*
 * Builds card and node records from JSON without ever reporting an error: a member that is missing
 * or of the wrong type leaves a default or an empty value. The card reader runs the node reader on
 * each object in its "nodes" array.
 */
#include "peercard.h"

#include "jsonfields.h"

#include <QJsonArray>
#include <QJsonValue>

namespace qelv::peers {

using jsonfields::text;
using jsonfields::texts;
using jsonfields::wholeNumber;

PeerNode PeerNode::fromJson(const QJsonObject &json)
{
    PeerNode node;
    node.endpoint = text(json, "endpoint");
    node.serverPublicKey = text(json, "server_public_key");
    // The field's own initial value is passed as the fallback, so the default stays defined in one
    // place, the struct.
    node.mtu = wholeNumber(json, "mtu", node.mtu);
    node.dns = texts(json, "dns");
    node.keepalive = wholeNumber(json, "keepalive", node.keepalive);
    const QJsonValue obfuscation = json.value(QLatin1String("obfuscation"));
    node.hasObfuscation = obfuscation.isObject();
    node.obfuscation = obfuscation.toObject();
    node.payload = json.value(QLatin1String("payload")).toObject();
    return node;
}

PeerCard PeerCard::fromJson(const QJsonObject &json)
{
    PeerCard card;
    card.cardId = text(json, "card_id");
    card.pool = text(json, "pool");
    card.country = text(json, "country");
    card.countryName = text(json, "country_name");
    card.proto = text(json, "proto");
    const QJsonValue kind = json.value(QLatin1String("kind"));
    // Only a string replaces the default kind. Trimming and lower case make " ABC " and "abc" the
    // same kind.
    if (kind.isString())
        card.kind = kind.toString().trimmed().toLower();
    card.poolTranslation = json.value(QLatin1String("pool_translation")).toObject();
    const QJsonArray nodes = json.value(QLatin1String("nodes")).toArray();
    for (const QJsonValue &node : nodes) {
        // Elements that are no objects are dropped, so a node's position in the list can differ
        // from its position in the JSON array.
        if (node.isObject())
            card.nodes.append(PeerNode::fromJson(node.toObject()));
    }
    return card;
}

} // namespace qelv::peers
