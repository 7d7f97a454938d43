// The rows made from the VPN service's location cards: one row per pool, refreshed as
// a whole per subscription, and removed when the subscription no longer grants cards
// or the service no longer serves a connection.

#include "serversmodel.h"

#include "apiutils.h"
#include "jsonfields.h"
#include "logger.h"
#include "logredaction.h"
#include "peercardmerge.h"
#include "settings.h"

#include <QJsonValue>

#include <algorithm>

namespace {

Logger logger("ServersModel");

using qelv::jsonfields::text;
// Subscription ids double as the subscription's key: logs get a short prefix only.
using qelv::logPrefix;

QString poolOfCardId(const QString &cardId)
{
    const qsizetype colon = cardId.lastIndexOf(QLatin1Char(':'));
    return colon <= 0 ? QString() : cardId.left(colon);
}

} // namespace

void ServersModel::syncPeerCards(const QString &subscriptionId, const QJsonArray &rows)
{
    const bool answerHasSubscription = std::any_of(rows.begin(), rows.end(), [&](const QJsonValue &row) {
        return text(row.toObject(), "peerSubscriptionId") == subscriptionId;
    });
    // A failed, empty or foreign answer must never cost the user stored rows.
    if (!answerHasSubscription) {
        logger.warning() << "[PEERS] refresh returned no pools for" << logPrefix(subscriptionId) << ", rows kept";
        return;
    }
    if (!m_settings)
        return;

    const int previousDefault = m_defaultIndex;
    const int previousProcessed = m_processedIndex;
    const QJsonArray merged = PeerCardMerge(m_rows, rows).mergedRows(subscriptionId);

    ++m_rowsGeneration;
    beginResetModel();
    if (!m_settings->setServersArray(merged)) {
        logger.warning() << "[PEERS] refreshed pool rows of" << logPrefix(subscriptionId)
                         << "were not stored, rows kept";
        endResetModel();
        return;
    }

    // The selected card may have been replaced by another card of its pool.
    const QString selectedCard = m_settings->selectedPeerCardId();
    const bool selectedCardPresent = std::any_of(merged.begin(), merged.end(), [&](const QJsonValue &row) {
        return text(row.toObject(), "peerCardId") == selectedCard;
    });
    if (!selectedCard.isEmpty() && !selectedCardPresent) {
        const QString pool = poolOfCardId(selectedCard.trimmed());
        for (const QJsonValue &value : merged) {
            const QJsonObject row = value.toObject();
            if (pool.isEmpty() || peerPoolKeyOf(row) != pool || text(row, "peerSubscriptionId") != subscriptionId)
                continue;
            const QString newCard = text(row, "peerCardId");
            if (!newCard.isEmpty()) {
                logger.debug() << "[PEERS] selected card" << selectedCard << "gone — following pool" << pool << "to"
                               << newCard;
                m_settings->setSelectedPeerCardId(newCard);
            }
            break;
        }
    }

    m_rows = merged;

    const QString defaultIdentity = m_settings->defaultServerIdentity();
    int defaultIndex = defaultIdentity.isEmpty() ? -1 : rowForIdentity(defaultIdentity);
    if (defaultIndex < 0 && !defaultIdentity.isEmpty())
        defaultIndex = restoreSelectedRow();
    if (defaultIndex < 0)
        defaultIndex = isRow(previousDefault) ? previousDefault : (m_rows.isEmpty() ? -1 : 0);
    m_defaultIndex = defaultIndex;
    persistDefaultServer(m_defaultIndex);

    const int selectedRow = restoreSelectedRow();
    m_processedIndex = selectedRow >= 0 ? selectedRow : m_defaultIndex;

    recomputeAvailableProtocols();
    recomputeAvailableEnvs();
    recomputeAvailableSubscriptions();
    endResetModel();

    if (m_defaultIndex != previousDefault)
        emit defaultServerIndexChanged(m_defaultIndex);
    if (m_processedIndex != previousProcessed)
        emit processedServerIndexChanged(m_processedIndex);
}

void ServersModel::dropPeerCards(const QString &subscriptionId)
{
    // Rows of no subscription have an empty id too: among them are the user's own servers.
    if (!m_settings || subscriptionId.isEmpty())
        return;

    const QJsonArray stored = m_settings->serversArray();
    const int storedDefault = m_settings->defaultServerIndex();
    QJsonArray remaining;
    int defaultPosition = -1;
    int dropped = 0;
    for (int i = 0; i < stored.size(); ++i) {
        const QJsonObject row = stored.at(i).toObject();
        if (text(row, "peerSubscriptionId") == subscriptionId) {
            ++dropped;
            continue;
        }
        if (i == storedDefault)
            defaultPosition = int(remaining.size());
        remaining.append(row);
    }
    if (dropped == 0)
        return;

    logger.info() << "[PEERS] grant has no card protocols left, dropping" << dropped << "pool rows of"
                  << logPrefix(subscriptionId);
    applyRemainingRows(remaining, defaultPosition);
}

void ServersModel::pruneAbsentRows(const QString &subscriptionId, const QStringList &keepConnectionUuids)
{
    logger.info() << "[PRUNE] asked for" << logPrefix(subscriptionId) << "keep" << int(keepConnectionUuids.size());
    // An empty answer from the service API must never remove rows.
    if (subscriptionId.isEmpty() || keepConnectionUuids.isEmpty()) {
        logger.info() << "[PRUNE] nothing to do (empty id or keep list)";
        return;
    }
    if (!m_settings)
        return;

    const int storedDefault = m_settings->defaultServerIndex();
    QJsonArray remaining;
    int defaultPosition = -1;
    int candidates = 0;
    int removed = 0;
    for (int i = 0; i < m_rows.size(); ++i) {
        const QJsonObject row = m_rows.at(i).toObject();
        QString rowSubscription = text(row, "peerSubscriptionId");
        if (rowSubscription.isEmpty())
            rowSubscription = subscriptionIdOf(row);

        if (ApiUtils::configVersion(row) == 2 && rowSubscription == subscriptionId) {
            ++candidates;
            const QString uuid = text(row.value(QLatin1String("api_config")).toObject(), "connection_uuid");
            const bool kept = keepConnectionUuids.contains(uuid);
            logger.info() << "[PRUNE] row" << i << "uuid" << uuid.left(8) << "kept?" << (kept ? "true" : "false");
            if (!uuid.isEmpty() && !kept) {
                ++removed;
                continue;
            }
        }
        if (i == storedDefault)
            defaultPosition = int(remaining.size());
        remaining.append(row);
    }

    logger.info() << "[PRUNE] candidates" << candidates << "removed" << removed;
    if (removed == 0)
        return;
    logger.info() << "[SUBSCRIPTION] dropping" << removed << "rows the api no longer serves for"
                  << logPrefix(subscriptionId);
    applyRemainingRows(remaining, defaultPosition);
}

void ServersModel::applyRemainingRows(const QJsonArray &remaining, int defaultPosition)
{
    const int previousDefault = m_defaultIndex;

    // A refused write leaves the rows as stored, and with them their generation and
    // the latencies measured for them.
    if (!m_settings->setServersArray(remaining)) {
        logger.warning() << "[PEERS] removal of" << int(m_rows.size() - remaining.size())
                         << "rows was not stored, rows kept";
        return;
    }
    ++m_rowsGeneration;
    beginResetModel();
    m_rowLatency.clear();
    reloadRows();

    if (m_rows.isEmpty()) {
        // Nothing is left to select: no stored key may name a row that is gone.
        storeNoDefaultServer();
        forgetSelectedRow();
        setProcessedServerIndex(-1);
    } else {
        // The identity is stored with the index, so a restart finds the same default
        // row even when the default moved or went away.
        m_defaultIndex = defaultPosition >= 0 ? defaultPosition : 0;
        persistDefaultServer(m_defaultIndex);
        setProcessedServerIndex(m_defaultIndex);
    }
    recomputeAvailableSubscriptions();
    endResetModel();

    // The default row moved or another row took its place: its name and containers
    // shown on the home page must follow.
    if (!m_rows.isEmpty() && (defaultPosition < 0 || m_defaultIndex != previousDefault))
        emit defaultServerIndexChanged(m_defaultIndex);
}
