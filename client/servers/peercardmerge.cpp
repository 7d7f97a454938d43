/*
 * Merges freshly built pool rows into the stored server rows while carrying over the tunnel
 * configurations the device already has. The constructor indexes both lists once: configurations
 * and payload hashes by card id, and the incoming rows by pool key. The const methods then only
 * read these indexes. mergedRows filters the stored rows through keptRows and appends each
 * incoming row after completeIncomingRow has looked its cards up. The result is a new array, and
 * storing it is left to the caller.
 */
#include "peercardmerge.h"

#include "jsonfields.h"
#include "logger.h"
#include "payloadhash.h"
#include "serversmodel.h"

#include <QJsonValue>

namespace {

// The tag equals the one in serversmodel.cpp, so the merge logs under the model's name.
Logger logger("ServersModel");

const QLatin1String clientConfigKind("client_config");

using qelv::jsonfields::text;

} // namespace

PeerCardMerge::PeerCardMerge(const QJsonArray &storedRows, const QJsonArray &incomingRows)
    : m_storedRows(storedRows), m_incomingRows(incomingRows)
{
    for (const QJsonValue &value : storedRows) {
        const QJsonObject row = value.toObject();
        const QString cardId = text(row, "peerCardId");
        const QJsonArray containers = row.value(QLatin1String("containers")).toArray();

        if (!cardId.isEmpty() && !containers.isEmpty()) {
            const QJsonObject current = containers.first().toObject();
            // Only the first container counts as the card's configuration. insert() overwrites, so
            // of two rows on the same card the later one wins, also over a copy that an earlier
            // row had saved among its variants.
            m_allConfigs.insert(cardId, current);
            // A stale configuration goes into m_allConfigs alone, from where completeIncomingRow
            // can still fall back to it.
            if (!row.value(QLatin1String("peerConfigStale")).toBool())
                m_usableConfigs.insert(cardId, current);
        }

        const QJsonObject saved = row.value(QLatin1String("peerVariantConfigs")).toObject();
        for (auto it = saved.constBegin(); it != saved.constEnd(); ++it) {
            // Saved copies only fill gaps: a usable configuration taken from the containers above
            // wins over the copy saved for the same card.
            if (m_usableConfigs.contains(it.key()))
                continue;
            m_usableConfigs.insert(it.key(), it.value().toObject());
            if (!m_allConfigs.contains(it.key()))
                m_allConfigs.insert(it.key(), it.value().toObject());
        }

        const QJsonObject hashes = row.value(QLatin1String("peerPayloadHashes")).toObject();
        for (auto it = hashes.constBegin(); it != hashes.constEnd(); ++it) {
            if (it.value().isString() && !it.value().toString().isEmpty())
                m_previousHashes.insert(it.key(), it.value().toString());
        }
        const QString currentHash = text(row, "peerPayloadHash");
        // The hash map of the row is read first, and the single hash of its current card only
        // fills in when the map gave none. A row that has just the single hash thus still offers
        // something to compare with.
        if (!cardId.isEmpty() && !currentHash.isEmpty() && !m_previousHashes.contains(cardId))
            m_previousHashes.insert(cardId, currentHash);
    }

    for (const QJsonValue &value : incomingRows) {
        const QString poolKey = ServersModel::peerPoolKeyOf(value.toObject());
        // An empty pool key stays out of the set, so keptRows can never match an old row without a
        // pool key to an incoming row.
        if (!poolKey.isEmpty())
            m_incomingPoolKeys.insert(poolKey);
    }
}

QJsonArray PeerCardMerge::keptRows(const QString &subscriptionId) const
{
    QJsonArray kept;
    for (const QJsonValue &value : m_storedRows) {
        const QJsonObject row = value.toObject();
        const QString rowSubscription = text(row, "peerSubscriptionId");

        bool keep = false;
        if (text(row, "peerCardId").isEmpty()) {
            keep = true;
        } else if (!rowSubscription.isEmpty()) {
            keep = rowSubscription != subscriptionId;
        } else {
            // A card row from before rows carried their subscription: it stands for an
            // incoming pool when its service data names no other subscription.
            const QString serviceSubscription = ServersModel::subscriptionIdOf(row);
            const bool sameSubscription = serviceSubscription.isEmpty() || serviceSubscription == subscriptionId;
            // Both conditions must hold for an old row to go. If its pool is not among the
            // incoming ones it stays, even when its service data names this very subscription.
            keep = !(sameSubscription && m_incomingPoolKeys.contains(ServersModel::peerPoolKeyOf(row)));
        }
        if (keep)
            kept.append(row);
    }
    return kept;
}

// Changes and returns its own copy of the row. The loop sorts the variants into client-config
// cards, which are only checked for a changed payload, and other cards, for which a saved
// configuration is looked up. The branches at the end settle the containers of the current card.
QJsonObject PeerCardMerge::completeIncomingRow(QJsonObject row) const
{
    const QString currentCard = text(row, "peerCardId");
    QJsonObject variantConfigs;
    QJsonObject hashes;
    QSet<QString> variantIds;
    QSet<QString> clientConfigIds;
    bool currentIsClientConfig = false;
    bool currentPayloadChanged = false;

    for (const QJsonValue &value : ServersModel::peerVariantsOf(row)) {
        const QJsonObject variant = value.toObject();
        const QString cardId = text(variant, "cardId");
        variantIds.insert(cardId);
        const bool isClientConfig = text(variant, "kind") == clientConfigKind;
        const QString hash = payloadHashOfNodes(variant.value(QLatin1String("nodes")).toArray());
        if (!cardId.isEmpty() && !hash.isEmpty())
            hashes.insert(cardId, hash);
        const QString previousHash = m_previousHashes.value(cardId);

        if (isClientConfig) {
            clientConfigIds.insert(cardId);
            // Without a previous hash there is nothing to compare, so a card seen for the first
            // time is not a change. A stored "ab" against a new "cd" is one, and so is a stored
            // "ab" against an empty new hash.
            const bool changed = !previousHash.isEmpty() && previousHash != hash;
            if (changed) {
                logger.debug() << "[PEERS] client_config payload changed for" << cardId << previousHash.left(12) << "->"
                               << hash.left(12) << "— dropping the cached tunnel";
            }
            if (cardId == currentCard) {
                currentIsClientConfig = true;
                currentPayloadChanged = changed;
            }
        } else if (!cardId.isEmpty() && !m_usableConfigs.value(cardId).isEmpty()) {
            variantConfigs.insert(cardId, m_usableConfigs.value(cardId));
        }
    }

    // Only an id listed twice, once as a client-config card, can get here: a
    // configuration saved for it would outlive the client configuration it stands for.
    const QStringList savedIds = variantConfigs.keys();
    // The loop walks a copied list of keys because remove() below alters the object the keys came
    // from.
    for (const QString &cardId : savedIds) {
        if (variantIds.contains(cardId) && !clientConfigIds.contains(cardId))
            continue;
        logger.debug() << "[PEERS] dropping stale variant config" << cardId << "of pool"
                       << ServersModel::peerPoolKeyOf(row);
        variantConfigs.remove(cardId);
    }

    row.insert(QStringLiteral("peerVariantConfigs"), variantConfigs);
    row.insert(QStringLiteral("peerPayloadHashes"), hashes);
    // When the current card has no hash this writes an empty text, which the constructor skips
    // when the row comes back as a stored one.
    row.insert(QStringLiteral("peerPayloadHash"), hashes.value(currentCard).toString());

    if (currentIsClientConfig) {
        // The controller built this row's containers from the card's payload; a changed
        // payload means the tunnel made from the old one must not be reused.
        if (currentPayloadChanged)
            row.insert(QStringLiteral("peerConfigStale"), true);
    } else if (!currentCard.isEmpty() && !m_usableConfigs.value(currentCard).isEmpty()) {
        // Replaces the containers the row arrived with. The array has one element, as the
        // constructor reads only the first.
        row.insert(QStringLiteral("containers"), QJsonArray{m_usableConfigs.value(currentCard)});
    } else if (!currentCard.isEmpty() && !m_allConfigs.value(currentCard).isEmpty()) {
        // Only a stale configuration is left. It is shown again but stays marked, so the next
        // merge keeps it out of m_usableConfigs too.
        row.insert(QStringLiteral("containers"), QJsonArray{m_allConfigs.value(currentCard)});
        row.insert(QStringLiteral("peerConfigStale"), true);
    }
    return row;
}

QJsonArray PeerCardMerge::mergedRows(const QString &subscriptionId) const
{
    QJsonArray merged = keptRows(subscriptionId);
    for (const QJsonValue &value : m_incomingRows)
        merged.append(completeIncomingRow(value.toObject()));
    return merged;
}
