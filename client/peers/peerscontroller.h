#pragma once

#include "errorcodes.h"
#include "peercard.h"
#include "peerrecords.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

class GatewayController;

namespace qelv::peers {

// The client of the service's peers and locations API: each operation is one blocking,
// encrypted POST through the gateway client, whose answer must be a JSON object (bare or
// wrapped in "response") and is read into plain records. Made for one pool task, on its
// thread, with that task's gateway client, which must outlive every call.
//
// An operation that fails returns the gateway's code, or ApiConfigEmptyError for an
// answer that is no JSON object, and leaves its outputs as they were (resyncPeers'
// published count is 0 then). Nothing of a request body or an answer reaches the log.
class PeersController : public QObject
{
    Q_OBJECT

public:
    explicit PeersController(GatewayController *gateway, QObject *parent = nullptr);

    // cards (only those with a card id) and access are replaced on success.
    ErrorCode fetchLocations(const QString &subscriptionId, QList<PeerCard> &cards, QList<PeerAccess> &access);
    // publicKey and label are sent only when not empty; peer is replaced only when the
    // answer holds a "peer" object.
    ErrorCode createPeer(const QString &subscriptionId, const QString &deviceUid, const QString &cardId,
                         const QString &publicKey, const QString &label, PeerInfo &peer);
    ErrorCode deletePeer(const QString &subscriptionId, const QString &peerId);
    // deviceName and platform are sent only when not empty; pools are trimmed, blank ones
    // dropped, and none at all sends no "pools". prepared and skipped are replaced on
    // success.
    ErrorCode preparePeers(const QString &subscriptionId, const QString &deviceUid, const QString &publicKey,
                           const QString &deviceName, const QString &platform, const QStringList &pools,
                           QList<PreparedPeer> &prepared, QList<SkippedCard> &skipped);
    // deviceUid is sent only when not empty; pools as for preparePeers.
    ErrorCode resyncPeers(const QString &subscriptionId, const QString &deviceUid, const QString &publicKey,
                          const QStringList &pools, int &published);

    // Of the last call: the HTTP status (0 when no HTTP answer came), and the gateway's
    // error answer or the start of an answer that was no JSON object (empty on success).
    int lastHttpStatus() const { return m_lastHttpStatus; }
    QString lastError() const { return m_lastError; }

private:
    ErrorCode call(const QString &pathTemplate, const QJsonObject &body, QJsonObject &answer);

    GatewayController *m_gateway;
    int m_lastHttpStatus = 0;
    QString m_lastError;
};

} // namespace qelv::peers
