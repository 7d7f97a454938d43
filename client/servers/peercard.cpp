#include "peercard.h"

#include <QJsonArray>
#include <QJsonValue>

#include <cmath>
#include <limits>

namespace qelv::peers {

namespace {

// The answers are read leniently: a member of the wrong JSON type reads as the
// record's default, never as a converted value (a port sent as "443" is not 443).
QString textOf(const QJsonValue &value)
{
    return value.isString() ? value.toString() : QString();
}

int intOf(const QJsonValue &value, int fallback)
{
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max())
        return fallback;
    return static_cast<int>(number);
}

QStringList textsOf(const QJsonValue &value)
{
    QStringList texts;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &element : array) {
        if (element.isString())
            texts.append(element.toString());
    }
    return texts;
}

} // namespace

PeerNode PeerNode::fromJson(const QJsonObject &json)
{
    PeerNode node;
    node.endpoint = textOf(json.value(QLatin1String("endpoint")));
    node.serverPublicKey = textOf(json.value(QLatin1String("server_public_key")));
    node.mtu = intOf(json.value(QLatin1String("mtu")), node.mtu);
    node.dns = textsOf(json.value(QLatin1String("dns")));
    node.keepalive = intOf(json.value(QLatin1String("keepalive")), node.keepalive);
    const QJsonValue obfuscation = json.value(QLatin1String("obfuscation"));
    node.hasObfuscation = obfuscation.isObject();
    node.obfuscation = obfuscation.toObject();
    node.payload = json.value(QLatin1String("payload")).toObject();
    return node;
}

PeerCard PeerCard::fromJson(const QJsonObject &json)
{
    PeerCard card;
    card.cardId = textOf(json.value(QLatin1String("card_id")));
    card.pool = textOf(json.value(QLatin1String("pool")));
    card.country = textOf(json.value(QLatin1String("country")));
    card.countryName = textOf(json.value(QLatin1String("country_name")));
    card.proto = textOf(json.value(QLatin1String("proto")));
    const QJsonValue kind = json.value(QLatin1String("kind"));
    if (kind.isString())
        card.kind = kind.toString().trimmed().toLower();
    card.poolTranslation = json.value(QLatin1String("pool_translation")).toObject();
    const QJsonArray nodes = json.value(QLatin1String("nodes")).toArray();
    for (const QJsonValue &node : nodes) {
        if (node.isObject())
            card.nodes.append(PeerNode::fromJson(node.toObject()));
    }
    return card;
}

} // namespace qelv::peers
