#pragma once

#include "containerprops.h"
#include "peercard.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QLocale>
#include <QString>

// Location cards as server rows: the cards of a locations answer grouped into pools,
// one row per pool with the pool's cards as its protocol variants, and the readers that
// take a card back out of a stored row. Plain functions of their arguments.
namespace qelv::peers {

// One pool of a locations answer.
struct CardPool
{
    QString key;  // the card id before its last ':' (not the first character), else the card id
    QString pool; // the pool name of the first card with this key
    QList<PeerCard> cards; // by container order; cards of equal order as they came
};

// A card of that kind (any letter case) brings its own configuration and has no peer.
bool isClientConfig(const QString &kind);
// The text before the last ':' when that ':' is not the first character; empty otherwise.
QString poolOfCardId(const QString &cardId);
// The card's proto, trimmed and lower-cased, else the card id's text after its last ':'.
QString cardProtocol(const PeerCard &card);
qelv::ContainerEnumNS::DockerContainer containerForProtocol(const QString &protocol);
// "hysteria2", "vless", else the protocol text of the container.
QString serviceProtocolFor(const QString &protocol);
// The kind given, else the one the protocol implies; empty when neither says.
QString cardKind(const QString &protocol, const QString &kind);
// Where the node is dialled: its payload's server, else its endpoint's host.
QString nodeHost(const PeerNode &node);

QList<CardPool> groupCardsByPool(const QList<PeerCard> &cards);
// Pools that would show one name (in any letter case) get " #2", " #3"... in their cards'
// translations, in the order of their keys.
void numberDuplicatePoolNames(QList<CardPool> &pools, const QLocale &locale);
QJsonObject buildPoolRow(const QString &subscriptionId, const CardPool &pool, const PeerCard &activeCard,
                         const QJsonArray &variants);
QJsonObject cardVariantJson(const PeerCard &card);

// The stored form of a node, and its lenient reader.
QJsonObject nodeToJson(const PeerNode &node);
PeerNode nodeFromJson(const QJsonObject &object);

PeerCard cardFromRow(const QJsonObject &row);
// The ready configuration of a client-config card's node; empty when none can be built.
QJsonObject clientConfigProtoConfig(const PeerCard &card, const PeerNode &node);
// The peer of this device behind the row's current configuration; empty when none.
QString peerIdOfRow(const QJsonObject &row);
// The peer of this device behind the card's configuration on the row: the row's own when
// the card is its active one, else the one kept for the card among its variants.
QString peerIdOfCard(const QJsonObject &row, const QString &cardId);
// The row's pool key, else the card id before its last ':'; empty when neither gives one.
QString poolKeyOfRow(const QString &cardId, const QJsonObject &row);

} // namespace qelv::peers
