#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QSet>
#include <QString>

// The row merge behind ServersModel::syncPeerCards: the fresh pool rows of one
// subscription replace that subscription's stored rows, while the configurations
// already provisioned for this device are carried over per card, so a refresh never
// forces a card to be provisioned again unless the service changed it.
//
// The configurations are collected from every stored row, whatever its subscription,
// so a card that moved to another subscription keeps its configuration.
class PeerCardMerge
{
public:
    PeerCardMerge(const QJsonArray &storedRows, const QJsonArray &incomingRows);

    // The stored rows the refresh leaves alone, in their order: rows not made from
    // cards, rows of other subscriptions, and older rows without a subscription id
    // unless they stand for one of the incoming pools.
    QJsonArray keptRows(const QString &subscriptionId) const;

    // One incoming row with the saved configurations of its cards, their payload
    // hashes, and its current configuration (carried over, or marked stale).
    QJsonObject completeIncomingRow(QJsonObject row) const;

    // The kept rows followed by every completed incoming row, in the order given.
    QJsonArray mergedRows(const QString &subscriptionId) const;

private:
    QHash<QString, QJsonObject> m_allConfigs;    // stale or not
    QHash<QString, QJsonObject> m_usableConfigs; // not marked stale
    QHash<QString, QString> m_previousHashes;
    QSet<QString> m_incomingPoolKeys;
    QJsonArray m_storedRows;
    QJsonArray m_incomingRows;
};
