#pragma once

#include "peercard.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// The WireGuard configuration of a peer of this device on one card node, as a peer row
// carries it, and the choice of the node it is built for.
namespace qelv::peers {

// The first node with a server key, a host and a port of at least 1 whose host is not
// switched off (exact comparison); none when no node passes.
std::optional<PeerNode> firstEnabledNode(const PeerCard &card, const QStringList &disabledHosts);

// The peer's protoConfig: the configuration text and the values it was made from, the
// peer id when there is one, the time it was made (UTC, whole seconds) and "last_config",
// the compact JSON text of all of that. Its "config" is empty when the node's values
// cannot go into a configuration text.
QJsonObject buildPeerProtoConfig(const PeerCard &card, const PeerNode &node, const QString &privateKey,
                                 const QString &publicKey, const QString &address, const QString &peerId);

} // namespace qelv::peers
