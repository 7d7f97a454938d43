/*
 * Groups peer cards into pools, builds the JSON server row of a pool and reads cards and peer ids
 * back out of such rows. Duplicate names have to be numbered before rows are built, because the
 * numbering is written into the cards' translations and buildPoolRow copies the active card's
 * translation. The container and service lookups match lower-case text, which cardProtocol
 * provides. Rows and variants get their protocol, container and kind through the same helpers, so
 * the two agree.
 */
#include "cardrows.h"

#include "jsonfields.h"
#include "payloadhash.h"
#include "peerendpoint.h"
#include "peerproxyconfig.h"
#include "serversmodel.h"

#include <QDebug>
#include <QHash>
#include <QJsonValue>

#include <algorithm>
#include <numeric>

namespace qelv::peers {

namespace {

using ContainerEnumNS::DockerContainer;
using jsonfields::text;

const QLatin1String clientConfigKind("client_config");
const QLatin1String peerKind("peer");

// Splits at the last colon, as poolOfCardId does, so the pool part may contain colons itself:
// "eu:1:wireguard" is pool "eu:1" with protocol "wireguard".
QString protocolOfCardId(const QString &cardId)
{
    const qsizetype colon = cardId.lastIndexOf(QLatin1Char(':'));
    return colon < 0 ? QString() : cardId.mid(colon + 1).trimmed();
}

// Peer containers first: a pool's row connects with owg, then plain WireGuard, unless
// the user chose otherwise.
int containerOrder(const PeerCard &card)
{
    switch (containerForProtocol(cardProtocol(card))) {
    case DockerContainer::Owg:
        return 0;
    case DockerContainer::WireGuard:
        return 1;
    default:
        return 2;
    }
}

} // namespace

bool isClientConfig(const QString &kind)
{
    return kind.compare(clientConfigKind, Qt::CaseInsensitive) == 0;
}

QString poolOfCardId(const QString &cardId)
{
    // A colon at the very start leaves no pool name, so ":wireguard" has a protocol but an empty
    // pool.
    const qsizetype colon = cardId.lastIndexOf(QLatin1Char(':'));
    return colon <= 0 ? QString() : cardId.left(colon);
}

// A stated protocol wins over the one in the card id. Both are lower-cased here, since the lookups
// below compare case-sensitively.
QString cardProtocol(const PeerCard &card)
{
    const QString proto = card.proto.trimmed().toLower();
    if (!proto.isEmpty())
        return proto;
    return protocolOfCardId(card.cardId).toLower();
}

DockerContainer containerForProtocol(const QString &protocol)
{
    // "wg" is tested only at the start, because "owg" contains it and would otherwise be taken for
    // WireGuard. Unknown and empty protocols end up as Owg.
    if (protocol.contains(QLatin1String("wireguard")) || protocol.startsWith(QLatin1String("wg")))
        return DockerContainer::WireGuard;
    if (protocol.contains(QLatin1String("hysteria")) || protocol.contains(QLatin1String("vless")))
        return DockerContainer::Xray;
    return DockerContainer::Owg;
}

QString serviceProtocolFor(const QString &protocol)
{
    // Hysteria and VLESS share the Xray container, so they have to be told apart before the
    // container is asked for its protocol.
    if (protocol.contains(QLatin1String("hysteria")))
        return QStringLiteral("hysteria2");
    if (protocol.contains(QLatin1String("vless")))
        return QStringLiteral("vless");
    return ContainerProps::containerTypeToProtocolString(containerForProtocol(protocol));
}

// A stated kind wins, even an unfamiliar one. An empty result means that neither kind nor protocol
// decides: cardVariantJson then takes "peer", while cardFromRow leaves the kind empty and logs it.
QString cardKind(const QString &protocol, const QString &kind)
{
    const QString given = kind.trimmed().toLower();
    if (!given.isEmpty())
        return given;
    const QString proto = protocol.trimmed().toLower();
    if (proto.contains(QLatin1String("hysteria")) || proto.contains(QLatin1String("vless")))
        return clientConfigKind;
    if (proto == QLatin1String("ostrelo_peer") || proto == QLatin1String("wireguard_peer"))
        return peerKind;
    return QString();
}

// The payload's server, when present, takes precedence over the host in the endpoint.
QString nodeHost(const PeerNode &node)
{
    const QString server = node.payload.value(QLatin1String("server")).toString().trimmed();
    return server.isEmpty() ? hostOfEndpoint(node.endpoint) : server;
}

QList<CardPool> groupCardsByPool(const QList<PeerCard> &cards)
{
    QList<CardPool> pools;
    // Holds positions, not pointers, because appending to pools may move its elements.
    QHash<QString, qsizetype> indexOfKey;
    for (const PeerCard &card : cards) {
        QString key = poolOfCardId(card.cardId);
        // A card whose id names no pool is grouped under its whole id, which keeps it apart from
        // other such cards instead of merging them all under an empty key.
        if (key.isEmpty())
            key = card.cardId;
        const auto found = indexOfKey.constFind(key);
        if (found != indexOfKey.constEnd()) {
            pools[*found].cards.append(card);
            continue;
        }
        indexOfKey.insert(key, pools.size());
        // The first card met gives the pool its display name; later cards only join the list.
        pools.append(CardPool{key, card.pool, {card}});
    }
    for (CardPool &pool : pools) {
        // A stable sort keeps the incoming order among cards of the same container. For cards
        // arriving as vless, wireguard, owg the result is owg, wireguard, vless.
        std::stable_sort(pool.cards.begin(), pool.cards.end(),
                         [](const PeerCard &a, const PeerCard &b) { return containerOrder(a) < containerOrder(b); });
    }
    return pools;
}

// Tells pools with the same visible name apart by a number. Names are compared as shown in the
// given locale, trimmed and lower-cased, so "Berlin" and "berlin " count as equal. Three such
// pools with keys a, b and c keep the name, get " #2" and get " #3".
void numberDuplicatePoolNames(QList<CardPool> &pools, const QLocale &locale)
{
    // All names are taken before any card changes, so a suffix added below cannot affect the
    // counting. The entries stay parallel to pools.
    QList<QString> names;
    QHash<QString, int> counts;
    for (const CardPool &pool : std::as_const(pools)) {
        const QJsonObject translation = pool.cards.isEmpty() ? QJsonObject() : pool.cards.first().poolTranslation;
        const QString name = ServersModel::localizedPoolName(pool.pool, translation, locale).trimmed().toLower();
        names.append(name);
        if (!name.isEmpty())
            ++counts[name];
    }

    // Sorts positions instead of the pools, so the list keeps its order while the numbers follow
    // the keys. The same set of pools then gets the same numbers in whatever order it arrives, as
    // long as the keys differ.
    QList<qsizetype> byKey(pools.size());
    std::iota(byKey.begin(), byKey.end(), 0);
    std::stable_sort(byKey.begin(), byKey.end(),
                     [&pools](qsizetype a, qsizetype b) { return pools.at(a).key < pools.at(b).key; });

    QHash<QString, int> seen;
    for (const qsizetype index : std::as_const(byKey)) {
        const QString &name = names.at(index);
        if (name.isEmpty() || counts.value(name) < 2)
            continue;
        // Counts the pools of this name already visited. The first sees 0 and stays unnumbered;
        // the second sees 1 and gets " #2".
        const int earlier = seen[name]++;
        if (earlier == 0)
            continue;
        const QString suffix = QStringLiteral(" #%1").arg(earlier + 1);
        CardPool &pool = pools[index];
        for (PeerCard &card : pool.cards) {
            // Without a translation there is no text to extend, so one is made from the pool name
            // for all three languages. pool.pool itself is left alone, so the row's "name" stays
            // unnumbered.
            if (card.poolTranslation.isEmpty()) {
                const QString numbered = pool.pool + suffix;
                card.poolTranslation = QJsonObject{{"en", numbered}, {"ru", numbered}, {"uk", numbered}};
                continue;
            }
            for (auto it = card.poolTranslation.begin(); it != card.poolTranslation.end(); ++it)
                it.value() = it.value().toString() + suffix;
        }
    }
}

// payloadHashOfNodes is given these objects, so adding or renaming a field here can change the
// hashes of unchanged nodes. nodeFromJson reads the same names back.
QJsonObject nodeToJson(const PeerNode &node)
{
    QJsonObject json{
        {"endpoint", node.endpoint},
        {"serverPublicKey", node.serverPublicKey},
        {"mtu", node.mtu},
        {"dns", QJsonArray::fromStringList(node.dns)},
        {"keepalive", node.keepalive},
        {"obfuscation", node.obfuscation},
        {"hasObfuscation", node.hasObfuscation},
    };
    if (!node.payload.isEmpty())
        json.insert(QStringLiteral("payload"), node.payload);
    return json;
}

PeerNode nodeFromJson(const QJsonObject &object)
{
    PeerNode node;
    node.endpoint = text(object, "endpoint");
    node.serverPublicKey = text(object, "serverPublicKey");
    node.mtu = jsonfields::wholeNumber(object, "mtu", 1280);
    node.keepalive = jsonfields::wholeNumber(object, "keepalive", 25);
    // Every element keeps its place: the first two are the row's resolvers.
    node.dns.clear();
    // An element that is not text becomes an empty string instead of being left out, which would
    // shift those behind it.
    for (const QJsonValue &server : object.value(QLatin1String("dns")).toArray())
        node.dns.append(server.toString());
    node.obfuscation = object.value(QLatin1String("obfuscation")).toObject();
    const QJsonValue hasObfuscation = object.value(QLatin1String("hasObfuscation"));
    node.hasObfuscation = hasObfuscation.isBool() ? hasObfuscation.toBool() : !node.obfuscation.isEmpty();
    node.payload = object.value(QLatin1String("payload")).toObject();
    return node;
}

// Every protocol field comes from the one normalised protocol: a "vless" card states "vless" as
// its protocol and the Xray names for its container.
QJsonObject cardVariantJson(const PeerCard &card)
{
    const QString protocol = cardProtocol(card);
    const DockerContainer container = containerForProtocol(protocol);
    QString kind = cardKind(protocol, card.kind);
    if (kind.isEmpty())
        kind = peerKind;
    QJsonArray nodes;
    for (const PeerNode &node : card.nodes)
        nodes.append(nodeToJson(node));
    return QJsonObject{
        {"cardId", card.cardId},
        {"proto", protocol},
        {"protocol", serviceProtocolFor(protocol)},
        {"protocolKey", ContainerProps::containerTypeToString(container)},
        {"container", ContainerProps::containerToString(container)},
        {"kind", kind},
        {"country", card.country},
        {"countryName", card.countryName},
        {"nodes", nodes},
        {"payloadHash", payloadHashOfNodes(nodes)},
    };
}

QJsonObject buildPoolRow(const QString &subscriptionId, const CardPool &pool, const PeerCard &activeCard,
                         const QJsonArray &variants)
{
    // Maps card ids to payload hashes. A variant without an id or hash is left out, and if that is
    // the active card, the row's "peerPayloadHash" is empty.
    QJsonObject hashes;
    for (const QJsonValue &value : variants) {
        const QJsonObject variant = value.toObject();
        const QString cardId = text(variant, "cardId");
        const QString hash = text(variant, "payloadHash");
        if (!cardId.isEmpty() && !hash.isEmpty())
            hashes.insert(cardId, hash);
    }

    QJsonObject row{
        {"name", pool.pool},
        {"config_version", 2},
        {"peerSubscriptionId", subscriptionId},
        {"peerPoolKey", pool.key},
        {"peerVariants", variants},
        {"api_config", QJsonObject{{"auth_data", QJsonObject{{"api_key", subscriptionId}}}, {"pool", pool.pool}}},
        {"displayInfo", QJsonObject{{"pool", pool.pool},
                                    {"poolTranslation", activeCard.poolTranslation},
                                    {"countryCode", activeCard.country},
                                    {"countryName", activeCard.countryName},
                                    {"peerPool", true},
                                    {"poolKey", pool.key}}},
        {"peerPayloadHashes", hashes},
        {"peerPayloadHash", hashes.value(activeCard.cardId).toString()},
    };

    // The kind the variant states decides, so that the row and its variant never
    // disagree about what the card is.
    const QJsonObject activeVariant = cardVariantJson(activeCard);
    QJsonObject containerConfig;
    // Only a client_config card with a node gets its configuration here, made from its first node.
    // For other cards, and when no configuration text can be built, assemblePeerRow receives an
    // empty object.
    if (isClientConfig(text(activeVariant, "kind")) && !activeCard.nodes.isEmpty()) {
        const QJsonObject protoConfig = clientConfigProtoConfig(activeCard, activeCard.nodes.first());
        if (!protoConfig.isEmpty()) {
            // Stored under both names the variant carries, so a lookup by protocol key or by
            // container name finds it.
            containerConfig.insert(text(activeVariant, "protocolKey"), protoConfig);
            containerConfig.insert(text(activeVariant, "container"), protoConfig);
        }
    }
    ServersModel::assemblePeerRow(row, activeVariant, containerConfig);
    return row;
}

// Restores the active card from its row: id, pool, translation, protocol, kind and nodes. The
// country fields are not read back, so they keep their defaults.
PeerCard cardFromRow(const QJsonObject &row)
{
    const QJsonObject display = row.value(QLatin1String("displayInfo")).toObject();
    PeerCard card;
    card.cardId = text(row, "peerCardId");
    card.pool = text(display, "pool");
    card.poolTranslation = display.value(QLatin1String("poolTranslation")).toObject();
    QString protocol = text(display, "proto").trimmed();
    if (protocol.isEmpty() && card.cardId.contains(QLatin1Char(':')))
        protocol = protocolOfCardId(card.cardId);
    // A row that names no protocol at all counts as "ostrelo_peer", for which cardKind gives
    // "peer". The warning below is therefore left for protocols that are stated but unknown.
    card.proto = protocol.isEmpty() ? QStringLiteral("ostrelo_peer") : protocol;
    card.kind = cardKind(card.proto, text(display, "kind"));
    for (const QJsonValue &node : row.value(QLatin1String("peerNodes")).toArray())
        card.nodes.append(nodeFromJson(node.toObject()));
    if (card.kind.isEmpty()) {
        qWarning() << "[PEERS] card" << card.cardId << "states no kind and its proto" << protocol
                   << "is unknown; taking the peer path";
    }
    return card;
}

QJsonObject clientConfigProtoConfig(const PeerCard &card, const PeerNode &node)
{
    const QString config = buildProxyClientConfig(card, node);
    // An empty object tells buildPoolRow that this card and node gave no configuration, and it
    // then adds no container entry.
    if (config.isEmpty())
        return QJsonObject();
    return QJsonObject{
        {"config", config},
        {"last_config", config},
        {"isThirdPartyConfig", true},
        {"payloadHash", payloadHashOfCard(card)},
    };
}

QString peerIdOfRow(const QJsonObject &row)
{
    const QJsonArray containers = row.value(QLatin1String("containers")).toArray();
    if (containers.isEmpty())
        return QString();
    const QJsonObject first = containers.first().toObject();
    // The container entry names its own configuration: the value of its "container" field is the
    // key under which that object lies. A missing link ends in an empty id.
    const QJsonObject config = first.value(text(first, "container")).toObject();
    return text(config, "peer_id");
}

QString peerIdOfCard(const QJsonObject &row, const QString &cardId)
{
    if (cardId.isEmpty())
        return QString();
    // The row's active card has its configuration in "containers", so that place is asked first.
    // If no peer id is there, or the card is another variant, the configuration kept under its
    // card id in "peerVariantConfigs" is used.
    if (text(row, "peerCardId") == cardId) {
        const QString peerId = peerIdOfRow(row);
        if (!peerId.isEmpty())
            return peerId;
    }
    const QJsonObject kept = row.value(QLatin1String("peerVariantConfigs")).toObject().value(cardId).toObject();
    return text(kept.value(text(kept, "container")).toObject(), "peer_id");
}

QString poolKeyOfRow(const QString &cardId, const QJsonObject &row)
{
    const QString stored = text(row, "peerPoolKey");
    // The stored key wins, since groupCardsByPool may have used a whole card id as key, which
    // poolOfCardId would return as empty.
    return stored.isEmpty() ? poolOfCardId(cardId) : stored;
}

} // namespace qelv::peers
