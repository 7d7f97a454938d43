#pragma once

#include <QJsonArray>
#include <QList>
#include <QString>

namespace qelv::peers {
struct PeerCard;
struct PeerNode;
}

// Fingerprints of the payloads a card's client configurations are built from, so that
// a stored row notices when the service changed them. The two forms agree for the
// same nodes: one reads card records, the other the nodes as stored in a server row.

// Lower-case hexadecimal SHA-256 of the compact JSON text of the array; "" for an empty array.
QString sha256HexOfJsonArray(const QJsonArray &array);
QString payloadHashOfCard(const QList<qelv::peers::PeerNode> &nodes);
QString payloadHashOfCard(const qelv::peers::PeerCard &card);
// Each element's "payload" object; elements without one do not count.
QString payloadHashOfNodes(const QJsonArray &nodes);
