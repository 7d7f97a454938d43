// The frame of the import controller: its QML interface, the card refresh and reload,
// forgetting a subscription and the share link of a row. What a locations answer turns
// into is in peersimportcontroller_cards.cpp.

#include "peersimportcontroller.h"

#include "cardrows.h"
#include "jsonfields.h"
#include "logredaction.h"
#include "peerproxyconfig.h"
#include "peerstask.h"
#include "pendingrevocations.h"
#include "serversmodel.h"
#include "settings.h"

#include <QDebug>

using namespace qelv::peers;
using qelv::jsonfields::text;

namespace {

// The value of the locations task.
struct LocationsResult
{
    QList<PeerCard> cards; // empty on failure
    int httpStatus = 0;    // 0 when no HTTP answer came
    QString error;
};

} // namespace

PeersImportController::PeersImportController(QSharedPointer<ServersModel> serversModel,
                                             std::shared_ptr<Settings> settings, QObject *parent)
    : PeersImportControllerBase(parent), m_serversModel(std::move(serversModel)), m_settings(std::move(settings))
{
}

// Running tasks are neither waited for nor cancelled: their watchers go with the
// controller, and with them every handler.
PeersImportController::~PeersImportController() = default;

bool PeersImportController::hasV2Cards(const QString &subscriptionId) const
{
    const auto cached = m_cardCounts.constFind(subscriptionId);
    if (cached != m_cardCounts.constEnd())
        return *cached > 0;
    if (m_settings)
        return m_settings->getPeerV2Subscriptions().value(subscriptionId).toBool(false);
    return false;
}

void PeersImportController::refreshCards(const QString &subscriptionId, bool provision)
{
    if (subscriptionId.isEmpty() || !m_serversModel || !m_settings)
        return;
    flushPendingRevocations();
    buildCardRows(subscriptionId, false, provision);
}

void PeersImportController::refreshCards(const QString &subscriptionId)
{
    refreshCards(subscriptionId, false);
}

void PeersImportController::reloadCard(int serverIndex)
{
    if (!m_serversModel)
        return;
    const QJsonObject row = m_serversModel->getServerConfig(serverIndex);
    const QString cardId = text(row, "peerCardId");
    QString subscriptionId = text(row, "peerSubscriptionId");
    if (subscriptionId.isEmpty())
        subscriptionId = m_serversModel->subscriptionIdForRow(serverIndex);
    if (cardId.isEmpty() || subscriptionId.isEmpty()) {
        qWarning() << "[PEERS] reloadCard: row without card or subscription" << serverIndex;
        emit cardReloadFinished(false, QString());
        return;
    }
    m_serversModel->invalidatePeerConfig(cardId);
    flushPendingRevocations();
    buildCardRows(subscriptionId, true, false);
}

void PeersImportController::forgetSubscription(const QString &subscriptionId)
{
    if (!m_serversModel || subscriptionId.isEmpty())
        return;
    if (m_settings)
        m_settings->setPeerV2Subscription(subscriptionId, false);

    QList<std::pair<QString, QString>> peers;
    for (int i = 0; i < m_serversModel->getServersCount(); ++i) {
        const QJsonObject row = m_serversModel->getServerConfig(i);
        if (text(row, "peerSubscriptionId") != subscriptionId)
            continue;
        const QString peerId = peerIdOfRow(row);
        if (!peerId.isEmpty())
            peers.append({subscriptionId, peerId});
    }
    if (!peers.isEmpty())
        revokePeers(peers);
    m_serversModel->removeSubscription(subscriptionId);
}

QString PeersImportController::connectionLinkForRow(int serverIndex)
{
    if (!m_serversModel)
        return QString();
    const QJsonObject row = m_serversModel->getServerConfig(serverIndex);
    if (row.isEmpty())
        return QString();
    const PeerCard card = cardFromRow(row);
    if (!isClientConfig(card.kind) || card.nodes.isEmpty())
        return QString();
    const QString name = m_settings
        ? ServersModel::localizedPoolName(card.pool, card.poolTranslation, m_settings->getAppLanguage())
        : QString();
    return buildShareUri(card, card.nodes.first(), name);
}

void PeersImportController::buildCardRows(const QString &subscriptionId, bool reload, bool provision)
{
    if (m_settings)
        m_settings->rememberSubscription(subscriptionId);

    // Overlapping refreshes of one subscription are answered by the newest request only:
    // answers may arrive in any order, and an older one must not replace newer rows.
    PendingRefresh &pending = m_pendingRefreshes[subscriptionId];
    pending.newest = ++m_refreshSerial;
    (reload ? pending.reload : pending.refresh) = true;
    pending.provision = pending.provision || provision;
    const quint64 ticket = pending.newest;

    const GatewayAccess access = m_settings ? GatewayAccess::of(*m_settings) : GatewayAccess{};
    startPeersTask(
        this,
        [access, subscriptionId] {
            return withPeersClient(access, [&subscriptionId](PeersController &peers) {
                // The cards and the HTTP status decide; the code and the plan list do not.
                LocationsResult result;
                QList<PeerAccess> plans;
                peers.fetchLocations(subscriptionId, result.cards, plans);
                result.httpStatus = peers.lastHttpStatus();
                result.error = peers.lastError();
                return result;
            });
        },
        [this, subscriptionId, ticket](const LocationsResult &result) {
            const auto pending = m_pendingRefreshes.constFind(subscriptionId);
            if (pending == m_pendingRefreshes.constEnd() || pending->newest != ticket) {
                qDebug() << "[PEERS] locations answer for" << qelv::logPrefix(subscriptionId)
                         << "dropped: a newer refresh is under way";
                return;
            }
            const PendingRefresh asked = *pending;
            m_pendingRefreshes.erase(pending);
            handleLocations(result.cards, result.httpStatus, result.error, subscriptionId, asked);
        });
}
