// Keeping the device's peers in order after they were made: a resync asks the service to
// publish the device's peers again, a reprovision gets a row a peer anew (from a prepare
// of its pool, else by creating one), and a revocation deletes peers the device no longer
// uses, with the deletions still to do queued in the settings across restarts.

#include "peersimportcontroller.h"

#include "cardrows.h"
#include "deviceidentity.h"
#include "jsonfields.h"
#include "logredaction.h"
#include "peerprotoconfig.h"
#include "peerstask.h"
#include "pendingrevocations.h"
#include "serversmodel.h"
#include "settings.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QPromise>

#include <optional>

using namespace qelv::peers;
using qelv::ErrorCode;
using qelv::jsonfields::text;

namespace {

// What a row repair reads of a peer row, on the GUI thread.
struct PeerRow
{
    QString cardId;
    QString subscriptionId;
    PeerCard card;
    QString poolKey;
};

// None for a row that carries no peer of this device: no card or subscription, or a
// client-config card.
std::optional<PeerRow> peerRowAt(const ServersModel &model, int serverIndex)
{
    const QJsonObject row = model.getServerConfig(serverIndex);
    PeerRow peerRow{text(row, "peerCardId"), text(row, "peerSubscriptionId"), cardFromRow(row), QString()};
    if (peerRow.subscriptionId.isEmpty())
        peerRow.subscriptionId = model.subscriptionIdForRow(serverIndex);
    if (peerRow.cardId.isEmpty() || peerRow.subscriptionId.isEmpty() || isClientConfig(peerRow.card.kind))
        return std::nullopt;
    peerRow.poolKey = poolKeyOfRow(peerRow.cardId, row);
    return peerRow;
}

QStringList poolsOf(const QString &poolKey)
{
    return poolKey.isEmpty() ? QStringList() : QStringList{poolKey};
}

// Texts of the service go to the log by their size only; our own as they are.
QString errorForLog(const QString &error, bool isAnswer)
{
    if (error.isEmpty())
        return QString();
    return isAnswer ? QStringLiteral("error of %1 characters").arg(error.size()) : error;
}

// The value of the reprovision task.
struct ReprovisionResult
{
    QJsonObject protoConfig; // empty when none was built
    int httpStatus = 0;      // of the task's last call
    QString error;
    bool errorIsAnswer = false; // error is the service's answer, not one of ours
    bool ok = false;
};

struct ReprovisionInputs
{
    GatewayAccess access;
    QString subscriptionId;
    PeerCard card;
    QString poolKey;
    QString deviceUid;
    QString deviceName;
    QString privateKey;
    QString publicKey;
    QStringList disabledHosts;
};

// The prepared peer that serves the row's card: the card itself, else, within its pool,
// a card of the same protocol.
const PreparedPeer *matchingPeer(const QList<PreparedPeer> &prepared, const PeerCard &card, const QString &poolKey)
{
    const QString protocol = cardProtocol(card);
    for (const PreparedPeer &peer : prepared) {
        if (peer.cardId == card.cardId || peer.config.cardId == card.cardId)
            return &peer;
        if (!poolKey.isEmpty() && poolOfCardId(peer.config.cardId) == poolKey && cardProtocol(peer.config) == protocol)
            return &peer;
    }
    return nullptr;
}

// Pool thread.
ReprovisionResult reprovisionTask(const ReprovisionInputs &in)
{
    return withPeersClient(in.access, [&in](PeersController &peers) {
        ReprovisionResult result;
        QList<PreparedPeer> prepared;
        QList<SkippedCard> skipped;
        const ErrorCode prepareCode = peers.preparePeers(in.subscriptionId, in.deviceUid, in.publicKey, in.deviceName,
                                                         clientPlatform, poolsOf(in.poolKey), prepared, skipped);
        result.httpStatus = peers.lastHttpStatus();
        for (const SkippedCard &card : std::as_const(skipped))
            qDebug() << "[PEERS] prepare skipped" << card.cardId << "reason of" << card.reason.size() << "characters";

        const PreparedPeer *match
            = prepareCode == ErrorCode::NoError ? matchingPeer(prepared, in.card, in.poolKey) : nullptr;
        PeerCard source;
        QString address;
        QString peerId;
        if (match) {
            source = match->config;
            address = match->address;
            peerId = match->peerId;
        } else {
            PeerInfo peer;
            const ErrorCode code
                = peers.createPeer(in.subscriptionId, in.deviceUid, in.card.cardId, in.publicKey, QString(), peer);
            result.httpStatus = peers.lastHttpStatus();
            if (code != ErrorCode::NoError || peer.address.isEmpty()) {
                result.error = peers.lastError();
                result.errorIsAnswer = !result.error.isEmpty();
                if (result.error.isEmpty())
                    result.error = QStringLiteral("peer was not created");
                return result;
            }
            source = in.card;
            address = peer.address;
            peerId = peer.peerId;
        }

        if (source.nodes.isEmpty()) {
            result.error = QStringLiteral("card without nodes");
            return result;
        }
        const std::optional<PeerNode> node = firstEnabledNode(source, in.disabledHosts);
        if (!node) {
            result.error = QStringLiteral("card has no enabled endpoint with a server key");
            return result;
        }
        result.protoConfig = buildPeerProtoConfig(source, *node, in.privateKey, in.publicKey, address, peerId);
        result.ok = !text(result.protoConfig, "config").isEmpty();
        if (!result.ok)
            result.error = QStringLiteral("empty tunnel config");
        return result;
    });
}

// The value of the resync task.
struct ResyncResult
{
    int published = 0; // 0 after a failure
    int httpStatus = 0;
    QString error; // the service's answer after a failure; empty on success
};

struct ResyncInputs
{
    GatewayAccess access;
    QString subscriptionId;
    QString poolKey;
    QString deviceUid;
    QString publicKey;
};

// Pool thread.
ResyncResult resyncTask(const ResyncInputs &in)
{
    return withPeersClient(in.access, [&in](PeersController &peers) {
        ResyncResult result;
        const ErrorCode code
            = peers.resyncPeers(in.subscriptionId, in.deviceUid, in.publicKey, poolsOf(in.poolKey), result.published);
        result.httpStatus = peers.lastHttpStatus();
        if (code != ErrorCode::NoError) {
            result.published = 0;
            result.error = peers.lastError();
        }
        return result;
    });
}

// One deletion of the revocation task, reported as soon as it is answered.
struct RevocationOutcome
{
    PeerRevocation pair;
    bool deleted = false;
};

// Pool thread.
void revokeTask(QPromise<RevocationOutcome> &promise, const GatewayAccess &access, const QList<PeerRevocation> &peers)
{
    withPeersClient(access, [&](PeersController &client) {
        for (const PeerRevocation &pair : peers) {
            const ErrorCode code = client.deletePeer(pair.first, pair.second);
            promise.addResult(RevocationOutcome{pair, code == ErrorCode::NoError});
        }
    });
}

} // namespace

bool PeersImportController::reprovisionPeerRow(int serverIndex, bool reprovisionSignals)
{
    if (!m_serversModel || !m_settings)
        return false;
    const std::optional<PeerRow> row = peerRowAt(*m_serversModel, serverIndex);
    if (!row)
        return false;

    ReprovisionInputs inputs{GatewayAccess::of(*m_settings), row->subscriptionId, row->card, row->poolKey, deviceUid(),
                             QString(), wgPrivateKey(), wgPublicKey(), QStringList()};
    if (inputs.deviceUid.isEmpty() || inputs.privateKey.isEmpty() || inputs.publicKey.isEmpty()) {
        qWarning() << "[PEERS] cannot reprovision" << row->cardId << ": no device key";
        return false;
    }
    inputs.deviceName = deviceName();
    inputs.disabledHosts = disabledHosts();

    // The old configuration stays in the row, marked stale: the next connection makes a
    // tunnel anew instead of dialling it, whatever this task brings.
    m_serversModel->invalidatePeerConfig(row->cardId);

    const QString cardId = row->cardId;
    const QString subscriptionId = row->subscriptionId;
    startPeersTask(
        this, [inputs] { return reprovisionTask(inputs); },
        [this, serverIndex, reprovisionSignals, cardId, subscriptionId](const ReprovisionResult &result) {
            if (result.ok) {
                // Under the row's card also when it was built from another card of its pool.
                storePeerConfig(subscriptionId, cardId, result.protoConfig);
                if (reprovisionSignals)
                    emit peersReprovisioned(serverIndex);
                else
                    emit tunnelReady(serverIndex);
                return;
            }
            qWarning().noquote() << "[PEERS] reprovision of" << cardId << "failed:" << result.httpStatus
                                 << errorForLog(result.error, result.errorIsAnswer);
            if (reprovisionSignals)
                emit peersReprovisionFailed(serverIndex, result.error);
            else
                emit tunnelFailed(serverIndex, result.httpStatus, result.error);
        });
    return true;
}

bool PeersImportController::resyncPeerRow(int serverIndex)
{
    if (!m_serversModel || !m_settings)
        return false;
    const std::optional<PeerRow> row = peerRowAt(*m_serversModel, serverIndex);
    if (!row)
        return false;
    const ResyncInputs inputs{GatewayAccess::of(*m_settings), row->subscriptionId, row->poolKey, deviceUid(),
                              wgPublicKey()};
    if (inputs.publicKey.isEmpty())
        return false;

    const QString cardId = row->cardId;
    startPeersTask(
        this, [inputs] { return resyncTask(inputs); },
        [this, serverIndex, cardId](const ResyncResult &result) {
            qDebug().noquote() << QStringLiteral("[PEERS] resync %1: published %2, status %3 %4")
                                      .arg(cardId)
                                      .arg(result.published)
                                      .arg(result.httpStatus)
                                      .arg(errorForLog(result.error, true));
            if (result.published < 1)
                emit peersResyncEmpty(serverIndex);
            else
                emit peersResynced(serverIndex);
        });
    return true;
}

void PeersImportController::resyncPool(const QString &subscriptionId, const QString &poolKey)
{
    if (!m_settings || subscriptionId.isEmpty()) {
        emit poolResynced(subscriptionId, poolKey, 0);
        return;
    }
    const ResyncInputs inputs{GatewayAccess::of(*m_settings), subscriptionId, poolKey, deviceUid(), wgPublicKey()};
    if (inputs.publicKey.isEmpty()) {
        emit poolResynced(subscriptionId, poolKey, 0);
        return;
    }

    startPeersTask(
        this, [inputs] { return resyncTask(inputs); },
        [this, subscriptionId, poolKey](const ResyncResult &result) {
            qDebug().noquote() << QStringLiteral("[PEERS] resync pool %1: published %2, status %3 %4")
                                      .arg(poolKey.isEmpty() ? QStringLiteral("*") : poolKey)
                                      .arg(result.published)
                                      .arg(result.httpStatus)
                                      .arg(errorForLog(result.error, true));
            emit poolResynced(subscriptionId, poolKey, result.published);
        });
}

void PeersImportController::resyncPool(const QString &subscriptionId)
{
    resyncPool(subscriptionId, QString());
}

void PeersImportController::revokePeers(const QList<PeerRevocation> &peers)
{
    if (peers.isEmpty() || !m_settings)
        return;
    // Queued before they are sent: a pair leaves the queue only once the service deleted
    // it, so a task the program's end cuts short loses none.
    queuePendingRevocations(peers);
    QList<PeerRevocation> sending;
    for (const PeerRevocation &pair : peers) {
        if (!m_revoking.contains(pair)) {
            m_revoking.insert(pair);
            sending.append(pair);
        }
    }
    if (sending.isEmpty())
        return;

    auto failed = std::make_shared<QList<PeerRevocation>>();
    auto *watcher = new QFutureWatcher<RevocationOutcome>(this);
    connect(watcher, &QFutureWatcherBase::resultsReadyAt, this, [this, watcher, failed](int begin, int end) {
        for (int i = begin; i < end; ++i) {
            const RevocationOutcome outcome = watcher->resultAt(i);
            m_revoking.remove(outcome.pair);
            if (outcome.deleted)
                removePendingRevocations({outcome.pair});
            else if (!failed->contains(outcome.pair))
                failed->append(outcome.pair);
        }
    });
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, failed, sending] {
        watcher->deleteLater();
        for (const PeerRevocation &pair : sending)
            m_revoking.remove(pair);
        if (failed->isEmpty())
            return;
        qWarning() << "[PEERS] revoke failed for" << failed->size() << "tunnel(s), queued for retry";
        queuePendingRevocations(*failed);
    });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), &revokeTask, GatewayAccess::of(*m_settings),
                                         sending));
}

void PeersImportController::flushPendingRevocations()
{
    // The queue keeps each pair until its deletion succeeds; the ones a task is sending
    // already are left to it.
    revokePeers(loadPendingRevocations());
}
