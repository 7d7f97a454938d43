// Pool provisioning: one prepare call asks the service for a peer of this device on every
// card of the named pools (or of the whole subscription), and each prepared card's row
// gets its WireGuard configuration ahead of the first connection.

#include "peersimportcontroller.h"

#include "cardrows.h"
#include "deviceidentity.h"
#include "logredaction.h"
#include "peerprotoconfig.h"
#include "peerstask.h"
#include "pendingrevocations.h"
#include "serversmodel.h"
#include "settings.h"

#include <QDebug>

using namespace qelv::peers;
using qelv::ErrorCode;

namespace {

// The outcome for one prepared card. Either protoConfig or reason is filled, and the result
// handlers test protoConfig alone to tell whether the card can be stored.
struct ProvisionEntry
{
    QString cardId;
    QString reason;          // why no configuration was built; empty when one was
    QJsonObject protoConfig; // empty when none was built
};

// The value of the prepare task.
struct ProvisionResult
{
    QList<ProvisionEntry> entries; // the prepared peer cards, in the answer's order
    QList<SkippedCard> skipped;
    int httpStatus = 0;
    QString error;
    ErrorCode code = ErrorCode::NoError;
};

// What a prepare task needs, read on the GUI thread.
struct PrepareInputs
{
    GatewayAccess access;
    QString subscriptionId;
    QString deviceUid;
    QString deviceName;
    QString privateKey;
    QString publicKey;
    QStringList pools; // empty: the subscription as a whole
    QStringList disabledHosts;
};

// Pool thread.
ProvisionResult prepareTask(const PrepareInputs &in)
{
    // Works on the copied inputs and its own client only, so no controller, model or settings
    // state is touched off the GUI thread. Storing the entries is left to the result handler.
    return withPeersClient(in.access, [&in](PeersController &peers) {
        ProvisionResult result;
        QList<PreparedPeer> prepared;
        result.code = peers.preparePeers(in.subscriptionId, in.deviceUid, in.publicKey, in.deviceName, clientPlatform,
                                         in.pools, prepared, result.skipped);
        result.httpStatus = peers.lastHttpStatus();
        result.error = peers.lastError();
        // After a failed call the entries stay empty; the handlers check the code first and store
        // nothing.
        if (result.code != ErrorCode::NoError)
            return result;

        for (const PreparedPeer &peer : std::as_const(prepared)) {
            // A client-config card needs no peer: its configuration comes with the card.
            if (isClientConfig(peer.config.kind))
                continue;
            ProvisionEntry entry;
            // This id is what storePeerConfig later finds the row's card by, so the card's own id
            // stands in when the peer entry names none.
            entry.cardId = peer.cardId.isEmpty() ? peer.config.cardId : peer.cardId;
            const std::optional<PeerNode> node = firstEnabledNode(peer.config, in.disabledHosts);
            // Tested ahead of the missing node so that the log can tell a card that came without
            // nodes from one whose nodes were all ruled out, by a disabled host or a missing
            // server key.
            if (peer.config.nodes.isEmpty()) {
                entry.reason = QStringLiteral("prepared card without nodes");
            } else if (!node) {
                entry.reason = QStringLiteral("card has no enabled endpoint with a server key");
            } else {
                const QJsonObject config = buildPeerProtoConfig(peer.config, *node, in.privateKey, in.publicKey,
                                                                peer.address, peer.peerId);
                // The builder can return an object whose config text is empty. Such an object is
                // dropped as a whole, so that a non-empty protoConfig means there is something to
                // dial.
                if (config.value(QLatin1String("config")).toString().isEmpty())
                    entry.reason = QStringLiteral("empty tunnel config");
                else
                    entry.protoConfig = config;
            }
            // Cards that cannot be dialled are appended too, so the handlers can log their reason
            // and count them in the total.
            result.entries.append(entry);
        }
        return result;
    });
}

} // namespace

QStringList PeersImportController::disabledHosts() const
{
    return m_settings ? m_settings->poolDisabledIps() : QStringList();
}

// Works in a fixed order: find the card's present peer, overwrite the configuration, then compare.
// If the card had peer A and the new configuration names B, A is queued under the subscription; if
// it names A again, nothing is queued.
void PeersImportController::storePeerConfig(const QString &subscriptionId, const QString &cardId,
                                            const QJsonObject &protoConfig)
{
    QString replaced;
    // Has to run before setPeerConfig, which overwrites the configuration the old peer id is read
    // from. The search ends at the first row that yields a peer id for this card.
    for (int i = 0; i < m_serversModel->getServersCount() && replaced.isEmpty(); ++i)
        replaced = peerIdOfCard(m_serversModel->getServerConfig(i), cardId);
    m_serversModel->setPeerConfig(cardId, protoConfig);

    // A peer the card no longer uses would count against the device's tunnel limit.
    const QString current = protoConfig.value(QLatin1String("peer_id")).toString();
    if (!replaced.isEmpty() && replaced != current && !subscriptionId.isEmpty()) {
        qDebug() << "[PEERS] card" << cardId << "has a new peer; the one it replaces is queued for deletion";
        // This only queues the pair and calls no service; the deletion is sent when
        // flushPendingRevocations next loads the queue.
        queuePendingRevocations({{subscriptionId, replaced}});
    }
}

// Prepares a single pool and stores what can be dialled. When the inputs are incomplete, the
// answer is emitted before this call returns, so a caller must be connected beforehand; otherwise
// it follows once the task is done.
void PeersImportController::provisionPool(const QString &subscriptionId, const QString &poolKey)
{
    if (!m_serversModel || !m_settings || subscriptionId.isEmpty() || poolKey.isEmpty()) {
        emit poolProvisioned(subscriptionId, poolKey, false, QStringLiteral("no pool to prepare"));
        return;
    }
    // Filled by position, in the order PrepareInputs declares its fields. Several neighbours are
    // plain strings, so a swapped pair, such as the private and public key, would still compile.
    PrepareInputs inputs{GatewayAccess::of(*m_settings), subscriptionId, deviceUid(), deviceName(), wgPrivateKey(),
                         wgPublicKey(), QStringList{poolKey}, disabledHosts()};
    // The device name is not required, but without the device id or either key no peer could be
    // asked for or configured.
    if (inputs.deviceUid.isEmpty() || inputs.privateKey.isEmpty() || inputs.publicKey.isEmpty()) {
        emit poolProvisioned(subscriptionId, poolKey, false, QStringLiteral("no device identity"));
        return;
    }

    // The task holds its own copy of the inputs because it runs on after this function has
    // returned.
    startPeersTask(
        this, [inputs] { return prepareTask(inputs); },
        [this, subscriptionId, poolKey](const ProvisionResult &result) {
            if (result.code != ErrorCode::NoError) {
                qWarning() << "[PEERS] prepare pool" << poolKey << "failed" << result.httpStatus << "error of"
                           << result.error.size() << "characters";
                emit poolProvisioned(subscriptionId, poolKey, false, result.error);
                return;
            }
            int stored = 0;
            for (const ProvisionEntry &entry : result.entries) {
                // One card that cannot be dialled does not fail the pool. With 3 entries of which
                // 1 has no configuration, 2 are stored and the pool is reported as ok; with none
                // stored it is reported as failed, although the service call itself succeeded.
                if (entry.protoConfig.isEmpty()) {
                    qDebug() << "[PEERS] prepare pool" << poolKey << ": card" << entry.cardId
                             << "not dialable:" << entry.reason;
                    continue;
                }
                storePeerConfig(subscriptionId, entry.cardId, entry.protoConfig);
                ++stored;
            }
            for (const SkippedCard &skipped : result.skipped)
                qDebug() << "[PEERS] prepare pool" << poolKey << "skipped" << skipped.cardId << skipped.reason;
            qDebug() << "[PEERS] prepare pool" << poolKey << ": stored" << stored << "of" << result.entries.size()
                     << "cards";
            // Success means a card of the pool can be dialled now, not merely that the
            // service answered with one.
            const bool ok = stored > 0;
            emit poolProvisioned(subscriptionId, poolKey, ok, ok ? QString() : QStringLiteral("no dialable card"));
        });
}

// The follow-up to a card refresh that made rows: the same prepare as provisionPool, but for the
// whole subscription in one call. It emits no signal of its own, so a missing identity or a failed
// call shows up in the log alone.
void PeersImportController::provisionPeerConfigs(const QString &subscriptionId)
{
    if (!m_serversModel || !m_settings || subscriptionId.isEmpty())
        return;
    // The empty pool list is what makes the request cover the subscription as a whole.
    PrepareInputs inputs{GatewayAccess::of(*m_settings), subscriptionId, deviceUid(), deviceName(), wgPrivateKey(),
                         wgPublicKey(), QStringList(), disabledHosts()};
    if (inputs.deviceUid.isEmpty() || inputs.privateKey.isEmpty() || inputs.publicKey.isEmpty()) {
        qDebug() << "[PEERS] prepare skipped for" << qelv::logPrefix(subscriptionId) << ": no device identity yet";
        return;
    }

    startPeersTask(
        this, [inputs] { return prepareTask(inputs); },
        [this, subscriptionId](const ProvisionResult &result) {
            if (result.code != ErrorCode::NoError) {
                qWarning() << "[PEERS] prepare failed for" << qelv::logPrefix(subscriptionId) << result.httpStatus
                           << "error of" << result.error.size() << "characters";
                // Nothing has been stored at this point, so the rows keep whatever configuration
                // they had.
                return;
            }
            int stored = 0;
            for (const ProvisionEntry &entry : result.entries) {
                if (entry.protoConfig.isEmpty()) {
                    qDebug() << "[PEERS] prepare: card" << entry.cardId << "not dialable:" << entry.reason;
                    continue;
                }
                // Entries are stored one at a time by card id, so the rows must already be in the
                // model; handleLocations syncs them before it starts this.
                storePeerConfig(subscriptionId, entry.cardId, entry.protoConfig);
                ++stored;
            }
            for (const SkippedCard &skipped : result.skipped)
                qDebug() << "[PEERS] prepare skipped" << skipped.cardId << skipped.reason;
            qDebug() << "[PEERS] prepare for" << qelv::logPrefix(subscriptionId) << ": stored" << stored << "of"
                     << result.entries.size() << "pools, skipped" << result.skipped.size();
        });
}
