// Bringing the stored subscription rows back in line with the service: the reload of
// every known subscription, the periodic refresh, the catalogue version check and the
// pruning after a fetch.

#include "apiconfigscontroller.h"

#include "jsonfields.h"
#include "serversmodel.h"
#include "settings.h"

#include <QDateTime>
#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QUrl>

using qelv::jsonfields::text;

namespace {

// The background refresh runs at most this often.
constexpr qint64 refreshPeriodSeconds = 3 * 60 * 60;

const QString catalogVersionPath = QStringLiteral("v1/catalog/version");

QJsonObject apiConfigOf(const QJsonObject &row)
{
    return row.value(QLatin1String("api_config")).toObject();
}

// The identity of a row: one connection on two nodes gives two keys, such as "u1|n1" and "u1|n2".
// The failed lists are compared with this form, and pruneAbsentRowsForFetched cuts the uuid off at
// the bar, so the format must stay the same in all three places.
QString connectionKeyOf(const QJsonObject &apiConfig)
{
    return text(apiConfig, "connection_uuid") + QLatin1Char('|') + text(apiConfig, "node_id");
}

} // namespace

// The state of one reload, passed from callback to callback. The lambdas hold it by shared
// pointer, so it lives until the last of them is gone.
struct ApiConfigsController::ReloadJob
{
    QStringList queue;
    // One subscription that answered is enough for finishReload to count the whole reload as a
    // success.
    bool anySuccess = false;
    // The answers of the subscriptions that answered, for the prune that follows.
    QJsonArray entries;
    // Keys in the form of connectionKeyOf, for connections whose own request failed.
    QStringList failed;
    // The selection when the reload started.
    int defaultIndex = -1;
    QString defaultUuid;
    QString defaultNodeId;
};

// ---- The reload ---------------------------------------------------------------------

void ApiConfigsController::reloadSubscriptionConfigs(bool silent, const QString &subscriptionId)
{
    if (m_reloadRunning) {
        // A call that is not silent turns on the report of the running reload. Its subscription id
        // is not added to the queue.
        if (!silent)
            m_reloadReportPending = true;
        qDebug() << "[SUBSCRIPTION] reload already running";
        return;
    }

    QStringList ids = subscriptionId.isEmpty() ? knownSubscriptionIds() : QStringList{subscriptionId};
    if (ids.isEmpty()) {
        qWarning() << "[SUBSCRIPTION] reload: no subscription id found";
        // No fetch will follow, so the waiting catalogue version is dropped here and the next
        // check can find the change again.
        settlePendingCatalogVersion(false);
        if (!silent)
            emit reloadSubscriptionConfigsFinished(false);
        return;
    }

    // Without a predicate every id is fetched. With one, the ids it refuses leave the queue before
    // the reload is marked as running.
    if (m_legacyFetchAllowed) {
        QStringList allowed;
        for (const QString &id : std::as_const(ids)) {
            if (m_legacyFetchAllowed(id))
                allowed.append(id);
            else
                qDebug().noquote() << "[SUBSCRIPTION] v2 cards present for" << id.left(8) << "- skipping the v1 fetch";
        }
        ids = allowed;
        if (ids.isEmpty()) {
            qDebug() << "[SUBSCRIPTION] reload: every subscription is served by v2 cards, nothing to fetch";
            // Nothing to fetch counts as a success, and the signal goes out even for a silent
            // call. The running flag is not set yet, so there is nothing to reset on this way out.
            m_settings->setAbsentSubscriptionNodes(QVariantMap());
            settlePendingCatalogVersion(true);
            emit reloadSubscriptionConfigsFinished(true);
            return;
        }
    }

    // From here on the flag stays set until finishReload, so each path through the queue has to
    // end there.
    m_reloadRunning = true;
    m_reloadReportPending = !silent;
    auto job = std::make_shared<ReloadJob>();
    job->queue = ids;
    // Taken before the first fetch: removing rows shifts the indexes, and the row itself may be
    // gone by the time the selection is restored.
    job->defaultIndex = m_serversModel->getDefaultServerIndex();
    if (job->defaultIndex >= 0 && job->defaultIndex < m_serversModel->getServersCount()) {
        const QJsonObject apiConfig = apiConfigOf(m_serversModel->getServerConfig(job->defaultIndex));
        job->defaultUuid = text(apiConfig, "connection_uuid");
        job->defaultNodeId = text(apiConfig, "node_id");
    }
    reloadNextSubscription(job);
}

// Takes one id off the queue, fetches it and is called again from the callback, so the
// subscriptions are handled one after another. An empty queue leads to finishReload.
void ApiConfigsController::reloadNextSubscription(const ReloadJobPointer &job)
{
    if (job->queue.isEmpty()) {
        finishReload(job);
        return;
    }
    const QString id = job->queue.takeFirst();
    qDebug().noquote() << "[SUBSCRIPTION] refreshing subscription" << id.left(8);
    fetchSubscriptionFeed(
        id,
        [this, job, id](bool success, const QJsonArray &entries, const QStringList &failed) {
            if (success) {
                job->anySuccess = true;
                for (const QJsonValue &entry : entries)
                    job->entries.append(entry);
                job->failed += failed;
                applyReloadedSubscription(id, entries, failed);
            } else {
                qWarning().noquote() << "[SUBSCRIPTION] reload failed for" << id.left(8);
            }
            // Reached after a failure as well; otherwise one failed feed would stop the queue and
            // leave m_reloadRunning set for good.
            reloadNextSubscription(job);
        },
        false, false);
}

// Called only for a feed that answered: a subscription whose feed failed keeps its rows,
// and so does every connection of an answering feed whose own request failed.
void ApiConfigsController::applyReloadedSubscription(const QString &subscriptionId, const QJsonArray &entries,
                                                     const QStringList &failed)
{
    const QJsonArray list = numberAndOrderEntries(entries);
    QSet<QString> present;
    for (const QJsonValue &entry : list)
        present.insert(connectionKeyOf(apiConfigOf(entry.toObject())));

    // Runs from the end so that removing a row does not shift the rows still to be visited.
    for (int i = m_serversModel->getServersCount() - 1; i >= 0; --i) {
        const QJsonObject row = m_serversModel->getServerConfig(i);
        const QJsonObject apiConfig = apiConfigOf(row);
        // Rows of other subscriptions are left alone, and so are rows without a connection uuid,
        // which have no key to look for in the feed.
        if (subscriptionIdOfServer(row) != subscriptionId || text(apiConfig, "connection_uuid").isEmpty())
            continue;
        const QString key = connectionKeyOf(apiConfig);
        // With "u1|n1" in the feed and "u1|n2" in the failed list, both rows stay; a row "u1|n3"
        // is removed.
        if (present.contains(key) || failed.contains(key))
            continue;
        qDebug().noquote() << "[SUBSCRIPTION] removing node missing from subscription" << subscriptionId.left(8)
                           << key;
        m_serversModel->removeServer(i);
    }

    for (const QJsonValue &entry : list)
        addOrUpdateSubscriptionServer(entry.toObject());
}

// The selection and the filters are settled while the reload still counts as running. The flags
// are cleared before the signal, so a slot that asks for another reload can start one instead of
// being turned away.
void ApiConfigsController::finishReload(const ReloadJobPointer &job)
{
    restoreSelectionAfterReload(job);
    storeServerListFilters();
    settlePendingCatalogVersion(job->anySuccess);

    qDebug() << "[SUBSCRIPTION] reload finished, success:" << job->anySuccess;
    // Read at the end and not at the start, because a later call may have asked for the report
    // while the reload ran.
    const bool report = m_reloadReportPending;
    m_reloadRunning = false;
    m_reloadReportPending = false;
    // Success is signalled for silent reloads too; a failure only when a report was asked for. A
    // failed reload also leaves the prune lists of the previous answer in place.
    if (job->anySuccess) {
        m_settings->setAbsentSubscriptionNodes(QVariantMap());
        // The prune after a reload must see what the reload found: the last user fetch
        // does not list the connections the service added since.
        m_pruneEntries = job->entries;
        m_pruneFailedKeys = job->failed;
        emit reloadSubscriptionConfigsFinished(true);
    } else if (report) {
        emit reloadSubscriptionConfigsFinished(false);
    }
}

// Finds the row to select after rows have come and gone. The model's own identity lookup goes
// first, then the passes from the most exact match to the loosest, and at last the old index.
void ApiConfigsController::restoreSelectionAfterReload(const ReloadJobPointer &job)
{
    const int count = m_serversModel->getServersCount();
    int chosen = m_serversModel->rowIndexForDefaultIdentity();
    // The score is only written to the log; the order of the passes decides.
    int score = chosen >= 0 && chosen < count ? 100 : 0;

    const QString uuid = m_settings->selectedConnectionUuid();
    const QString nodeId = m_settings->selectedNodeId();
    const QString pool = m_settings->selectedPool();
    const QString protocol = m_settings->selectedProtocol();
    struct Pass
    {
        bool runs;
        QString uuid, nodeId, pool, protocol;
        int score;
    };
    // With connection u1, node n2 and a pool stored, the first pass wants u1 on n2. If that row is
    // gone, the second takes u1 in the same pool and protocol, and the third any connection of
    // that pool and protocol. The last one looks for the row that was selected when the reload
    // began.
    const Pass passes[] = {
        {!uuid.isEmpty() && !nodeId.isEmpty(), uuid, nodeId, QString(), QString(), 100},
        {!uuid.isEmpty() && !pool.isEmpty(), uuid, QString(), pool, protocol, 90},
        {!pool.isEmpty(), QString(), QString(), pool, protocol, 70},
        {!job->defaultUuid.isEmpty() && !job->defaultNodeId.isEmpty(), job->defaultUuid, job->defaultNodeId,
         QString(), QString(), 50},
    };
    for (const Pass &pass : passes) {
        // A pass runs only while nothing is chosen, so a looser match cannot replace a closer one.
        if (chosen != -1)
            break;
        if (!pass.runs)
            continue;
        for (int i = 0; i < count; ++i) {
            if (rowMatchesSelection(m_serversModel->getServerConfig(i), pass.uuid, pass.nodeId, pass.pool,
                                    pass.protocol)) {
                chosen = i;
                score = pass.score;
                break;
            }
        }
    }

    if (chosen == -1) {
        // Without rows there is nothing to select, and the stored default index is left as it is.
        if (count == 0)
            return;
        // The old index is used if it still exists, otherwise the first row: index 5 with three
        // rows left gives 0.
        chosen = job->defaultIndex >= 0 && job->defaultIndex < count ? job->defaultIndex : 0;
    }
    if (chosen != job->defaultIndex)
        qDebug() << "[SUBSCRIPTION] selection restored by score" << score << "old" << job->defaultIndex << "new"
                 << chosen;
    m_serversModel->setDefaultServerIndex(chosen);
}

void ApiConfigsController::storeServerListFilters()
{
    // Premium goes before private. With neither present the stored filter is "all", while the
    // protocol lookup below gets the empty text.
    const QStringList envs = m_serversModel->availableEnvs();
    QString env;
    if (envs.contains(QLatin1String("premium")))
        env = QStringLiteral("premium");
    else if (envs.contains(QLatin1String("private")))
        env = QStringLiteral("private");
    m_settings->setServersEnvFilter(env.isEmpty() ? QStringLiteral("all") : env);

    const QStringList protocols = m_serversModel->availableProtocolsForEnv(env, QString());
    QString filter;
    // The first name of this list that is available wins. With "vless" and "owg" on offer the
    // filter becomes "owg", with "vless" alone it is "vless", and with no protocols at all
    // "owg-mobile".
    for (const char *preferred : {"owg-mobile", "ostrelowgmobile", "owg"}) {
        if (filter.isEmpty() && protocols.contains(QLatin1String(preferred)))
            filter = QLatin1String(preferred);
    }
    if (filter.isEmpty())
        filter = protocols.isEmpty() ? QStringLiteral("owg-mobile") : protocols.first();
    m_settings->setServersProtocolFilter(filter);
}

// An empty criterion is not compared, which lets one function serve all passes. With all four
// empty any row would match, so the passes are guarded by their runs flag.
bool ApiConfigsController::rowMatchesSelection(const QJsonObject &row, const QString &connectionUuid,
                                               const QString &nodeId, const QString &pool, const QString &protocol)
{
    const QJsonObject apiConfig = apiConfigOf(row);
    const std::pair<const QString &, const char *> criteria[] = {
        {connectionUuid, "connection_uuid"},
        {nodeId, "node_id"},
        {pool, "pool"},
        {protocol, "service_protocol"},
    };
    for (const auto &[wanted, key] : criteria) {
        if (!wanted.isEmpty() && text(apiConfig, key) != wanted)
            return false;
    }
    return true;
}

// The ids without repeats, in the order they will be fetched: the current subscription, then those
// of the rows, then those kept in the settings.
QStringList ApiConfigsController::knownSubscriptionIds() const
{
    QStringList ids;
    const auto add = [&ids](const QString &id) {
        if (!id.isEmpty() && !ids.contains(id))
            ids.append(id);
    };
    add(m_subscriptionId);
    for (int i = 0; i < m_serversModel->getServersCount(); ++i)
        add(subscriptionIdOfServer(m_serversModel->getServerConfig(i)));
    for (const QString &id : m_settings->getKnownSubscriptions())
        add(id);
    return ids;
}

// An empty function lifts the restriction. The predicate is asked when a reload starts, so a
// change does not affect a queue that is already running.
void ApiConfigsController::setLegacyFetchAllowed(std::function<bool(QString)> predicate)
{
    m_legacyFetchAllowed = std::move(predicate);
}

// ---- The background refresh ---------------------------------------------------------

void ApiConfigsController::refreshSubscriptionConfigs()
{
    // Milliseconds are turned into seconds, the unit of the stored time and of the period: after a
    // refresh at 1000 the next one can start at 11800.
    const qint64 now = nowMs() / 1000;
    if (now - m_settings->lastSubscriptionRefresh() < refreshPeriodSeconds)
        return;
    if (findSubscriptionId().isEmpty())
        return;
    // Stored before the result is known, so a failed reload also waits out the full period.
    m_settings->setLastSubscriptionRefresh(now);
    qDebug() << "[SUBSCRIPTION] background reload";
    reloadSubscriptionConfigs(true, QString());
}

// ---- The catalogue version ----------------------------------------------------------

void ApiConfigsController::checkCatalogVersion()
{
    if (!m_settings->isAutoServerListUpdate() || findSubscriptionId().isEmpty())
        return;

    QNetworkRequest request(QUrl(m_settings->getGatewayEndpoint(false) + catalogVersionPath));
    request.setTransferTimeout(m_requestTimeoutMs);
    QNetworkReply *reply = m_networkManager.get(request);
    // Passing this as the context drops the callback if the controller is destroyed before the
    // reply ends.
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        // The reply is still sending its signal here, so its deletion is left to the event loop.
        reply->deleteLater();
        if (reply->error() != QNetworkReply::NoError)
            return;
        const QJsonObject answer = QJsonDocument::fromJson(reply->readAll()).object();
        const QString version = text(answer.value(QLatin1String("response")).toObject(), "version");
        // An answer that is not JSON or has no version text gives an empty version and changes
        // nothing.
        if (!version.isEmpty())
            onCatalogVersion(version);
    });
}

void ApiConfigsController::onCatalogVersion(const QString &version)
{
    const QString last = m_settings->lastCatalogVersion();
    // There is nothing to compare the first version with, so it is recorded without a reload.
    if (last.isEmpty()) {
        qDebug() << "[SUBSCRIPTION] catalog version first seen";
        m_settings->setLastCatalogVersion(version);
        return;
    }
    if (last == version) {
        qDebug() << "[SUBSCRIPTION] catalog version unchanged";
        return;
    }
    // A reload that is already running may have read the service before the change; the
    // version is left for a check that can start its own reload.
    if (m_reloadRunning) {
        qDebug() << "[SUBSCRIPTION] catalog changed while a reload runs, checking again later";
        return;
    }
    qDebug() << "[SUBSCRIPTION] catalog changed, background reload";
    // Must be set before the call: with nothing to fetch, the reload settles the version before it
    // returns.
    m_pendingCatalogVersion = version;
    reloadSubscriptionConfigs(true, QString());
}

// The new version is stored only after a successful reload. If the stored one is "7", the service
// says "8" and the reload fails, "7" stays and the next check sees the change again.
void ApiConfigsController::settlePendingCatalogVersion(bool reloadSucceeded)
{
    if (m_pendingCatalogVersion.isEmpty())
        return;
    if (reloadSucceeded)
        m_settings->setLastCatalogVersion(m_pendingCatalogVersion);
    m_pendingCatalogVersion.clear();
}

// ---- Pruning after a fetch ----------------------------------------------------------

// Works on the last answer: the user's last fetch, or the reload that ended since. Connections
// whose request failed in it are kept: only an answer may tell that a connection is gone.
void ApiConfigsController::pruneAbsentRowsForFetched()
{
    if (!m_serversModel)
        return;

    QStringList failedUuids;
    // The part before the bar is the connection uuid: "u1|n1" gives "u1".
    for (const QString &key : std::as_const(m_pruneFailedKeys))
        failedUuids.append(key.section(QLatin1Char('|'), 0, 0));

    QStringList ids;
    QHash<QString, QStringList> keep;
    for (const QJsonValue &value : std::as_const(m_pruneEntries)) {
        const QJsonObject entry = value.toObject();
        const QString id = subscriptionIdOfServer(entry);
        if (id.isEmpty())
            continue;
        const QString uuid = text(apiConfigOf(entry), "connection_uuid");
        if (!uuid.isEmpty())
            keep[id].append(uuid);
        // An id is listed even if its entries hold no uuid. A subscription without any entry in
        // the last answer is not listed, so its rows are not pruned here.
        if (!ids.contains(id))
            ids.append(id);
    }
    for (const QString &id : std::as_const(ids)) {
        // The failed keys do not say which subscription they belong to, so each id with at least
        // one uuid gets all of them added. An id without uuids passes on an empty list.
        QStringList uuids = keep.value(id);
        if (!uuids.isEmpty())
            uuids += failedUuids;
        m_serversModel->pruneAbsentRows(id, uuids);
    }
}
