/*
 * Reduces a list of payloads to one hash. Both ways in collect the non-empty payload objects in
 * their given order and pass them to the same hashing function; they have to skip the same nodes,
 * or equal data would give different hashes.
 */
#include "payloadhash.h"

#include "peercard.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>

QString sha256HexOfJsonArray(const QJsonArray &array)
{
    if (array.isEmpty())
        return QString();
    // QJsonObject keeps its keys sorted, so the order of members in the received text does not
    // affect the hash. The order of the nodes does.
    const QByteArray text = QJsonDocument(array).toJson(QJsonDocument::Compact);
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex());
}

QString payloadHashOfCard(const QList<qelv::peers::PeerNode> &nodes)
{
    QJsonArray payloads;
    for (const qelv::peers::PeerNode &node : nodes) {
        if (!node.payload.isEmpty())
            payloads.append(node.payload);
    }
    return sha256HexOfJsonArray(payloads);
}

QString payloadHashOfCard(const qelv::peers::PeerCard &card)
{
    return payloadHashOfCard(card.nodes);
}

QString payloadHashOfNodes(const QJsonArray &nodes)
{
    QJsonArray payloads;
    for (const QJsonValue &node : nodes) {
        const QJsonObject payload = node.toObject().value(QLatin1String("payload")).toObject();
        if (!payload.isEmpty())
            payloads.append(payload);
    }
    return sha256HexOfJsonArray(payloads);
}
