// What a locations answer becomes: one row per pool that still has a node, with the
// pool's cards as its variants and the user's stored protocol choice as its active card.

#include "peersimportcontroller.h"

#include "cardrows.h"
#include "logredaction.h"
#include "serversmodel.h"
#include "settings.h"

#include <QDebug>
#include <QLocale>

using namespace qelv::peers;

// Applies one locations answer. The HTTP status is looked at when no card came: a status from 200
// to 399 then means the subscription has no cards, anything else is a failure. Otherwise the cards
// become rows by way of poolRow, and the outcome goes out through finish.
void PeersImportController::handleLocations(const QList<PeerCard> &cards, int httpStatus, const QString &error,
                                            const QString &subscriptionId, const PendingRefresh &asked)
{
    // An error text is the service's answer: its size only.
    qDebug() << "[PEERS] locations answer: cards" << cards.size() << "http" << httpStatus << "error of"
             << error.size() << "characters";

    // Overlapping refreshes can have asked for both a refresh and a reload, so one answer may emit
    // both signals, the reload's first.
    const auto finish = [&](bool ok, int rows, const QString &failure) {
        if (asked.reload)
            emit cardReloadFinished(ok, failure);
        if (asked.refresh) {
            if (ok)
                emit cardsReady(rows);
            else
                emit cardsFailed(httpStatus, failure, subscriptionId);
        }
    };

    if (cards.isEmpty()) {
        // A failure, such as status 0 or 500, leaves the rows, the card count and the stored flag
        // untouched. A 200 without cards goes on to remove the subscription's rows and clear the
        // flag.
        if (httpStatus < 200 || httpStatus >= 400) {
            finish(false, 0, error);
            return;
        }
        m_serversModel->syncPeerCards(subscriptionId, QJsonArray());
        m_cardCounts.insert(subscriptionId, 0);
        if (m_settings)
            m_settings->setPeerV2Subscription(subscriptionId, false);
        finish(true, 0, QString());
        return;
    }

    QList<CardPool> pools = groupCardsByPool(cards);
    numberDuplicatePoolNames(pools, m_settings ? m_settings->getAppLanguage() : QLocale());
    QJsonArray rows;
    for (const CardPool &pool : std::as_const(pools)) {
        const QJsonObject row = poolRow(subscriptionId, pool);
        if (!row.isEmpty())
            rows.append(row);
    }
    // Pools without a node yield no row, so 5 cards in 3 pools, one of them without nodes, count
    // as 2. With 0 rows the flag below is still set, but nothing is provisioned.
    const int rowCount = int(rows.size());
    qDebug() << "[PEERS] cards for" << qelv::logPrefix(subscriptionId) << ":" << cards.size() << "cards,"
             << pools.size() << "pools," << rowCount << "rows";

    m_serversModel->syncPeerCards(subscriptionId, rows);
    m_cardCounts.insert(subscriptionId, rowCount);
    if (m_settings)
        m_settings->setPeerV2Subscription(subscriptionId, true);
    // Signalled after the model, count and flag are updated, so a directly connected slot sees the
    // new state.
    finish(true, rowCount, QString());
    if (asked.provision && rowCount > 0)
        provisionPeerConfigs(subscriptionId);
}

// Example: cards a (protocol p, no nodes), b (q) and c (r), the last two with nodes. A stored r
// makes c active; a stored p is kept, but b, the first served card, is active; a stored s is
// removed and b is active too.
QJsonObject PeersImportController::poolRow(const QString &subscriptionId, const CardPool &pool)
{
    QJsonArray variants;
    QStringList protocols;
    QList<PeerCard> served;
    for (const PeerCard &card : pool.cards) {
        variants.append(cardVariantJson(card));
        const QString protocol = cardProtocol(card);
        // Collected before the node check: a protocol whose card has no node at the moment still
        // counts as offered, which keeps the stored choice from being dropped below.
        if (!protocol.isEmpty() && !protocols.contains(protocol))
            protocols.append(protocol);
        if (!card.nodes.isEmpty())
            served.append(card);
    }
    if (served.isEmpty())
        return QJsonObject();

    const QString choiceKey = subscriptionId + QLatin1Char('|') + pool.key;
    QString stored = m_settings ? m_settings->getPeerPoolProtocols().value(choiceKey).toString() : QString();
    if (!stored.isEmpty() && !protocols.contains(stored)) {
        qDebug() << "[PEERS] pool" << pool.key << "no longer serves" << stored
                 << "— dropping the stored choice; served:" << protocols;
        if (m_settings)
            m_settings->removePeerPoolProtocol(choiceKey);
        stored.clear();
    }

    // A stored choice whose card has no node stays stored for when it comes back.
    const PeerCard *active = &served.first();
    if (!stored.isEmpty()) {
        for (const PeerCard &card : std::as_const(served)) {
            if (cardProtocol(card) == stored) {
                active = &card;
                break;
            }
        }
    }
    qDebug() << "[PEERS] pool" << pool.key << "served" << protocols << "variants" << variants.size() << "active"
             << cardProtocol(*active) << "stored" << (stored.isEmpty() ? QStringLiteral("<default>") : stored);
    return buildPoolRow(subscriptionId, pool, *active, variants);
}
