// The node directory of the API host, and the peers a pass asks for before it measures.

#include "servertestcontroller.h"

#include "logredaction.h"
#include "peersimportcontroller.h"
#include "servertesttargets.h"
#include "settings.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

namespace {

// The directory changes slowly; a pass within this time of the last answer reuses it.
constexpr qint64 directoryFreshMs = 900000;
// Silence this long makes Qt abort the transfer, so the reply finishes with an error and takes the
// failure branch of parseNodeDirectory.
constexpr int directoryTimeoutMs = 6000;

// An empty pool key stands for the whole subscription: "s1" with no pool gives "s1|", which never
// equals the "s1|p1" of a request for one pool.
QString requestKey(const QString &subscriptionId, const QString &poolKey)
{
    return subscriptionId + QLatin1Char('|') + poolKey;
}

} // namespace

// The directory's age is measured with this on both ends, when an answer is stored and when it is
// checked, so an injected clock moves both together.
qint64 ServerTestController::now() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

QStringList ServerTestController::nodeEntryForTesting(const QString &address) const
{
    // The store step in parseNodeDirectory writes the pool even when it is empty, so a key in
    // nodePools is the test for a known address.
    if (!nodePools.contains(address))
        return {};
    return {nodePools.value(address), nodeBenchUrls.value(address),
            nodeOnline.value(address) ? QStringLiteral("online") : QStringLiteral("offline"),
            nodeLabels.value(address), nodeHostnames.value(address)};
}

// Calls done on every path: at once, inside this call, when the directory is fresh, otherwise
// after the reply, whether it succeeded or failed. Callers must cope with both timings.
void ServerTestController::fetchNodeDirectory(const std::function<void()> &done)
{
    // An answer 899999 ms old is reused and one 900000 ms old is fetched again. A failed request
    // leaves directoryFetchedAt alone, so it never makes old data look fresh.
    if (directoryLoaded && directoryFetchedAt != 0 &&
        now() - directoryFetchedAt < directoryFreshMs) {
        done();
        return;
    }
    // Raised before the request goes out, so that nodeNameFor, which may be called for many
    // addresses meanwhile, does not start a request for each.
    directoryFetching = true;
    QNetworkRequest request(QUrl(QStringLiteral("https://%1/status").arg(m_apiHost)));
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    request.setTransferTimeout(directoryTimeoutMs);
    QNetworkReply *reply = network.get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, done] { parseNodeDirectory(reply, done); });
}

void ServerTestController::parseNodeDirectory(QNetworkReply *reply, const std::function<void()> &done)
{
    // The reply is still emitting its finished signal here, so it may only be deleted once control
    // is back in the event loop.
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        // With the flag down and directoryLoaded unchanged, the next nodeNameFor or fetch can try
        // again. The caller still goes on, with whatever directory data is already held.
        directoryFetching = false;
        appendLog(QStringLiteral("[SERVERTEST] /status failed: %1").arg(reply->errorString()));
        done();
        return;
    }
    const QJsonArray nodes =
        QJsonDocument::fromJson(reply->readAll()).object().value(QStringLiteral("response")).toArray();
    // Bench url, state and pool are overwritten each time, but label and hostname only by
    // non-empty values, so a later entry without names does not erase known ones.
    const auto store = [this](const QString &address, const QJsonObject &node, const QString &pool) {
        nodeBenchUrls.insert(address, node.value(QStringLiteral("speedtest_url")).toString());
        nodeOnline.insert(address, node.value(QStringLiteral("status")).toString() == QLatin1String("Online"));
        nodePools.insert(address, pool);
        const QString label = node.value(QStringLiteral("label")).toString();
        if (!label.isEmpty())
            nodeLabels.insert(address, label);
        const QString hostname = node.value(QStringLiteral("hostname")).toString();
        if (!hostname.isEmpty())
            nodeHostnames.insert(address, hostname);
    };
    for (const QJsonValue &value : nodes) {
        const QJsonObject node = value.toObject();
        const QString address = node.value(QStringLiteral("address")).toString();
        if (address.isEmpty())
            continue;
        const QString pool = node.value(QStringLiteral("pool")).toString();
        // A poolless entry never overrides what a pooled one said of the address.
        if (pool.isEmpty() && !nodePools.value(address).isEmpty())
            continue;
        store(address, node, pool);
        // Each further ip of the node gets the node's own url, state, pool and names, so a lookup
        // by any of its addresses finds the same data. The poolless rule above is applied per ip,
        // since another node may have claimed one with a pool.
        for (const QJsonValue &endpoint : node.value(QStringLiteral("endpoints")).toArray()) {
            const QString ip = endpoint.toObject().value(QStringLiteral("ip")).toString();
            if (ip.isEmpty() || ip == address || (pool.isEmpty() && !nodePools.value(ip).isEmpty()))
                continue;
            store(ip, node, pool);
        }
    }
    directoryLoaded = true;
    directoryFetchedAt = now();
    directoryFetching = false;
    // Raised before the signal, so that a listener reading the revision already sees the new
    // number.
    ++m_nodeNamesRevision;
    emit nodeNamesChanged();
    int withBench = 0;
    for (const QString &url : std::as_const(nodeBenchUrls))
        if (!url.isEmpty())
            ++withBench;
    appendLog(QStringLiteral("[SERVERTEST] /status: %1 nodes, %2 with a bench url").arg(nodes.size()).arg(withBench));
    done();
}

// Answers at once from what is loaded. Before the first directory answer it starts a fetch and
// usually returns an empty name; nodeNamesChanged then tells callers to ask again.
QString ServerTestController::nodeNameFor(const QString &ip)
{
    if (ip.isEmpty())
        return {};
    if (!directoryLoaded && !directoryFetching)
        fetchNodeDirectory([] {});
    // A label that merely repeats the pool name does not tell nodes apart, so the hostname is
    // preferred then. For pool "NL" and label "NL" the result is the hostname, for label "NL 2" it
    // is the label.
    const QString label = nodeLabels.value(ip);
    if (!label.isEmpty() && label != nodePools.value(ip))
        return label;
    return nodeHostnames.value(ip);
}

void ServerTestController::prepareTargets()
{
    // The settings write "all" for no filter while the controller uses an empty string; without
    // this step the two would differ on every call and reload each time.
    QString stored = settings ? settings->getServersSubscriptionFilter() : QString();
    if (stored == QLatin1String("all"))
        stored.clear();
    if (stored != m_subscriptionFilter) {
        reloadTargets();
        return;
    }
    if (running || !targets.isEmpty())
        return;
    // The fetch may take seconds, in which the targets can be built by another path, so the lambda
    // checks them again before it builds.
    fetchNodeDirectory([this] {
        if (!targets.isEmpty())
            return;
        buildTargets();
        emit resultsChanged();
        emit filtersChanged();
        emit resultsChanged();
        startProvisioning(false);
    });
}

// Asks for the config of the first target that lacks one, and for no other. True means that a
// request was made, not that it succeeded; the outcome arrives in onPoolProvisioned, which
// continues with a pass only if runAfter was set.
bool ServerTestController::startProvisioning(bool runAfter)
{
    if (!peersImportController || provisionTried || provisioning)
        return false;
    const auto it = std::find_if(targets.cbegin(), targets.cend(), [](const Target &target) {
        return target.needsProvisioning && !target.provisionSubscriptionId.isEmpty() &&
               !target.provisionPoolKey.isEmpty();
    });
    if (it == targets.cend())
        return false;
    // Copied out of the target, because an answer inside the call below rebuilds the targets,
    // which can leave the iterator dangling.
    const QString subscriptionId = it->provisionSubscriptionId;
    const QString poolKey = it->provisionPoolKey;
    // The answer may come inside the call, so everything is set before it.
    provisionTried = true;
    provisioning = true;
    runAfterProvisioning = runAfter;
    m_status = QStringLiteral("provisioning");
    m_awaitedProvision = requestKey(subscriptionId, poolKey);
    appendLog(QStringLiteral("[SERVERTEST] %1: no config for %2 yet, preparing through /v1/peers")
                  .arg(m_protocolFilter, poolKey));
    emit resultsChanged();
    peersImportController->provisionPool(subscriptionId, poolKey);
    return true;
}

void ServerTestController::onPoolProvisioned(const QString &subscriptionId, const QString &poolKey, bool ok,
                                             const QString &error)
{
    // Answers to requests made elsewhere arrive through the same signal; only the pair asked for
    // here is taken. Clearing the key below also makes a repeated answer a no-op.
    if (m_awaitedProvision.isEmpty() || m_awaitedProvision != requestKey(subscriptionId, poolKey))
        return;
    m_awaitedProvision.clear();
    provisioning = false;
    appendLog(QStringLiteral("[SERVERTEST] prepare %1: %2").arg(poolKey, ok ? QStringLiteral("ok") : error));
    const bool runAfter = runAfterProvisioning;
    runAfterProvisioning = false;
    buildTargets();
    emit resultsChanged();
    emit filtersChanged();
    emit resultsChanged();
    if (!runAfter) {
        // Only the status set by startProvisioning is cleared; one that something else has set
        // since then stays.
        if (m_status == QLatin1String("provisioning")) {
            m_status.clear();
            emit resultsChanged();
        }
        return;
    }
    // A failure ends the matter only when no pass is running. A running pass goes on with the
    // targets it has, and an idle controller with a good answer starts a whole new test.
    if (!ok) {
        m_status.clear();
        if (!running) {
            emit resultsChanged();
            return;
        }
    } else if (!running) {
        runPoolTest(includeSpeed);
        return;
    }
    if (!targets.isEmpty()) {
        startPass(includeSpeed);
    } else {
        appendLog(QStringLiteral("[SERVERTEST] no pool targets in this subscription"));
        finishPass();
    }
}

// Asks once for the subscription of the first target that has one, with an empty pool key for all
// its pools. The flags and the awaited key are set before the call, so an answer given inside it
// is recognised.
bool ServerTestController::startResync()
{
    if (!peersImportController || resyncAsked || resyncing || targets.isEmpty())
        return false;
    const auto it = std::find_if(targets.cbegin(), targets.cend(),
                                 [](const Target &target) { return !target.subscriptionId.isEmpty(); });
    if (it == targets.cend())
        return false;
    const QString subscriptionId = it->subscriptionId;
    resyncAsked = true;
    resyncing = true;
    m_awaitedResync = requestKey(subscriptionId, QString());
    appendLog(QStringLiteral("[SERVERTEST] resync %1: asking the api to re-announce the tunnels")
                  .arg(qelv::logPrefix(subscriptionId)));
    peersImportController->resyncPool(subscriptionId, QString());
    return true;
}

void ServerTestController::onPoolResynced(const QString &subscriptionId, const QString &poolKey, int published)
{
    if (m_awaitedResync.isEmpty() || m_awaitedResync != requestKey(subscriptionId, poolKey))
        return;
    m_awaitedResync.clear();
    resyncing = false;
    appendLog(QStringLiteral("[SERVERTEST] resync %1: published %2")
                  .arg(poolKey.isEmpty() ? QStringLiteral("*") : poolKey)
                  .arg(published));
    // The pass restarts even when nothing was published; if the test was stopped meanwhile, the
    // answer is only logged.
    if (running)
        startPass(includeSpeed);
}

// A null controller is accepted and turns provisioning and resync off, as both check the pointer
// first. Unique connections keep a repeated call with the same controller from delivering each
// answer twice.
void ServerTestController::setPeersImportController(PeersImportController *controller)
{
    peersImportController = controller;
    if (!controller)
        return;
    connect(controller, &PeersImportController::poolProvisioned, this, &ServerTestController::onPoolProvisioned,
            Qt::UniqueConnection);
    connect(controller, &PeersImportController::poolResynced, this, &ServerTestController::onPoolResynced,
            Qt::UniqueConnection);
}

PeersImportController *ServerTestController::peersImportControllerForTesting() const
{
    return peersImportController;
}
