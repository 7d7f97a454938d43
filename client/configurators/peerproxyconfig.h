#pragma once

#include <QString>

namespace qelv::peers {
struct PeerCard;
struct PeerNode;
}

// Xray client configurations (outbounds only, compact JSON) for the proxy cards of
// the service: Hysteria2, and VLESS over xhttp with TLS. Empty when the node's
// payload cannot be dialled or the card's protocol has no builder here.
QString buildProxyClientConfig(const qelv::peers::PeerCard &card, const qelv::peers::PeerNode &node);
QString buildVlessXhttpClientConfig(const qelv::peers::PeerCard &card, const qelv::peers::PeerNode &node);

// A "hysteria2://" or "vless://" share link of the node, labelled with the given text
// or, when that is blank, the card's pool. Empty when no link can be made.
QString buildShareUri(const qelv::peers::PeerCard &card, const qelv::peers::PeerNode &node, const QString &label);
