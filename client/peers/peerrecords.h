#pragma once

#include "peercard.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>

// The records of the peers API's answers besides the location cards (peercard.h), as
// plain values read leniently: a member of the wrong JSON type keeps its default.
namespace qelv::peers {

// What the subscription's plan allows: one entry of a locations answer's "access".
struct PeerAccess
{
    QString plan;
    QString planTitle;
    QStringList protos;
    QDateTime expiresAt; // invalid when the answer gives none
    qint64 trafficLimit = -1; // bytes; -1 when the answer gives none
    qint64 usedBytes = 0;

    static PeerAccess fromJson(const QJsonObject &json);
};

// The peer a create call issued.
struct PeerInfo
{
    QString peerId;
    QString deviceId;
    QString proto;
    QString address;
    QString label;
    QString revokeReason;
    QDateTime createdAt;
    QDateTime revokedAt;

    static PeerInfo fromJson(const QJsonObject &json);
};

// One peer a prepare call made ready, with the card it belongs to.
struct PreparedPeer
{
    QString cardId;
    QString peerId;
    QString address; // the peer's tunnel address as the service gives it
    PeerCard config; // its card id is the entry's when the card names none

    static PreparedPeer fromJson(const QJsonObject &json);
};

// A card a prepare call made no peer for, and why.
struct SkippedCard
{
    QString cardId;
    QString reason;

    static SkippedCard fromJson(const QJsonObject &json);
};

} // namespace qelv::peers
