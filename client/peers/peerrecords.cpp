/*
 * Reads the JSON entries of the peers API into plain records. Each reader fills a default-built
 * record member by member through the shared field helpers, and none of them reports an error, so
 * a caller has to look at the members it needs.
 */
#include "peerrecords.h"

#include "jsonfields.h"

namespace qelv::peers {

using jsonfields::isoDateTime;
using jsonfields::text;
using jsonfields::texts;
using jsonfields::truncatedNumber;

PeerAccess PeerAccess::fromJson(const QJsonObject &json)
{
    PeerAccess access;
    access.plan = text(json, "plan");
    access.planTitle = text(json, "plan_title");
    access.protos = texts(json, "protos");
    access.expiresAt = isoDateTime(json, "expires_at");
    // The member's own default goes in as the fallback, so a missing limit stays -1 and cannot be
    // mistaken for a limit of 0 bytes.
    access.trafficLimit = truncatedNumber(json, "traffic_limit", access.trafficLimit);
    access.usedBytes = truncatedNumber(json, "used_bytes", access.usedBytes);
    return access;
}

PeerInfo PeerInfo::fromJson(const QJsonObject &json)
{
    PeerInfo peer;
    peer.peerId = text(json, "peer_id");
    peer.deviceId = text(json, "device_id");
    peer.proto = text(json, "proto");
    peer.address = text(json, "address");
    peer.label = text(json, "label");
    peer.revokeReason = text(json, "revoke_reason");
    peer.createdAt = isoDateTime(json, "created_at");
    peer.revokedAt = isoDateTime(json, "revoked_at");
    return peer;
}

PreparedPeer PreparedPeer::fromJson(const QJsonObject &json)
{
    PreparedPeer prepared;
    prepared.cardId = text(json, "card_id");
    prepared.peerId = text(json, "peer_id");
    prepared.address = text(json, "address");
    const QJsonValue config = json.value(QLatin1String("config"));
    if (config.isObject())
        prepared.config = PeerCard::fromJson(config.toObject());
    // Runs after the card is read, since reading replaces the whole card. An entry "a:b" whose
    // config has no id gives a card with id "a:b".
    if (prepared.config.cardId.isEmpty())
        prepared.config.cardId = prepared.cardId;
    return prepared;
}

SkippedCard SkippedCard::fromJson(const QJsonObject &json)
{
    SkippedCard skipped;
    skipped.cardId = text(json, "card_id");
    skipped.reason = text(json, "reason");
    return skipped;
}

} // namespace qelv::peers
