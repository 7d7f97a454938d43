// The subscription feed: a subscription id or share token becomes the list of entries the
// user can install, through "v1/services" and one "v1/config" per connection; also the
// synchronous service catalogue and the subscription id accessors.

#include "apiconfigscontroller.h"

#include "apiservicesmodel.h"
#include "gatewayrequestdata.h"
#include "jsonfields.h"
#include "serversmodel.h"
#include "settings.h"

#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QJsonValue>
#include <QThread>

#include <utility>

using qelv::ErrorCode;
using qelv::jsonfields::text;

namespace {

// The gateway is asked for this many configurations of one feed at a time.
constexpr int maxConfigRequestsInFlight = 4;

const QString servicesTemplate = QStringLiteral("%1v1/services");
const QString configTemplate = QStringLiteral("%1v1/config");

QJsonObject objectOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toObject();
}

// Works on a feed connection and on a stored row's api_config alike, since both use the same field
// names. Uuid "a1" with node "n7" gives "a1|n7". An empty uuid still gives a key, such as "|n7",
// so callers test the uuid before they rely on the key.
QString connectionKey(const QJsonObject &connection)
{
    return text(connection, "connection_uuid") + QLatin1Char('|') + text(connection, "node_id");
}

// Subscription ids and share tokens are secrets: logs get a prefix only.
QString logPrefix(const QString &id)
{
    return id.left(8);
}

} // namespace

// State of one feed run. The callbacks of the run hold it through a shared pointer, so it lives
// until the last answer has been handled. The lists connections and connectionSlots run in
// parallel: index i means the same connection in both, and neither may be reordered or shortened
// once requests are out.
struct ApiConfigsController::SubscriptionFeedJob
{
    // Result place of one connection. done is set only together with a filled entry, so after a
    // failure or a "no configuration" answer it stays false and the connection is left out of the
    // delivered list.
    struct ConnectionSlot
    {
        bool done = false;
        QJsonObject entry;
    };

    QString subscriptionId;
    // Selects the form of the credentials and also switches off the reuse of stored rows.
    bool shared = false;
    // Governs errorOccurred for the service list step only. Failures of single connections are
    // never signalled one by one; they reach the callback through the failed list.
    bool emitErrors = false;
    QJsonObject auth;
    QString userCountryCode;
    // The service is repeated beside each of its connections, so that a request or an answer can
    // be handled from the index alone.
    QList<std::pair<QJsonObject, QJsonObject>> connections; // (service, connection)
    QList<ConnectionSlot> connectionSlots;
    // Connections that still owe an answer. reuseStoredRows counts them, and each answer takes one
    // off, whatever its outcome.
    int remaining = 0;
    // Counts two things: connections rebuilt from a stored row and connections the gateway has no
    // configuration for.
    int skipped = 0;
    int inFlight = 0;
    // Index of the next connection to look at. It only moves forward, so a connection is requested
    // at most once per run and a failed one is not retried.
    int next = 0;
    // Guards the loop in pumpSubscriptionFeed against re-entry, should an answer be handled before
    // the request call has returned.
    bool pumping = false;
    bool finished = false;
    bool anySuccess = false;
    // Connections that failed in any way, also those without a uuid (which get no key):
    // a feed with a failure is no success on "no configuration" answers alone.
    int failures = 0;
    QStringList failed;
    FeedCallback callback;

    // Every call raises the count, but a key is listed once and only with a uuid. Two failures of
    // "a1|n7" give failures 2 and one key; a failure without a uuid adds to the count alone.
    void recordFailure(const QJsonObject &connection)
    {
        ++failures;
        const QString key = connectionKey(connection);
        if (!text(connection, "connection_uuid").isEmpty() && !failed.contains(key))
            failed.append(key);
    }
};

// ---- The user's fetch ---------------------------------------------------------------

void ApiConfigsController::fetchSubscriptionConfigs(const QString &subscriptionId, bool shared)
{
    // The members and signals below belong to the thread this object lives in. A call from another
    // thread is queued there with copies of its arguments and returns at once.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, subscriptionId, shared] { fetchSubscriptionConfigs(subscriptionId, shared); },
            Qt::QueuedConnection);
        return;
    }
    // Drops the previous result before the request goes out, so readers see an empty list while
    // the fetch runs, not entries of another subscription.
    m_subscriptionConfigs = QJsonArray();
    m_failedConnectionKeys.clear();
    m_pruneEntries = QJsonArray();
    m_pruneFailedKeys.clear();
    emit subscriptionConfigsChanged();
    fetchSubscriptionConfigsAsync(
        subscriptionId, [this](bool success) { emit fetchSubscriptionConfigsFinished(success); }, shared);
}

// Unlike fetchSubscriptionConfigs this clears nothing beforehand: the previous entries stay until
// the feed delivers, and a failed feed then replaces them with an empty list. The members are set
// and the change is signalled before onDone runs, so onDone can already read the new entries.
void ApiConfigsController::fetchSubscriptionConfigsAsync(const QString &subscriptionId,
                                                         const std::function<void(bool)> &onDone, bool shared)
{
    fetchSubscriptionFeed(
        subscriptionId,
        [this, onDone](bool success, const QJsonArray &entries, const QStringList &failed) {
            m_failedConnectionKeys = failed;
            m_subscriptionConfigs = numberAndOrderEntries(entries);
            // The prune pair is taken from the same delivery as the visible list. Entries and
            // failed keys must come from one feed, or a connection that merely failed could pass
            // for one that is gone.
            m_pruneEntries = m_subscriptionConfigs;
            m_pruneFailedKeys = failed;
            emit subscriptionConfigsChanged();
            qDebug() << "[SUBSCRIPTION] fetch done, success:" << success << "configs:" << m_subscriptionConfigs.size()
                     << "failed:" << failed.size();
            if (onDone)
                onDone(success);
        },
        true, shared);
}

QVariantList ApiConfigsController::getSubscriptionConfigs() const
{
    QVariantList configs;
    configs.reserve(m_subscriptionConfigs.size());
    for (const QJsonValue &entry : m_subscriptionConfigs)
        configs.append(entry.toObject().toVariantMap());
    return configs;
}

// ---- The feed -----------------------------------------------------------------------

void ApiConfigsController::fetchSubscriptionFeed(const QString &subscriptionId, const FeedCallback &callback,
                                                 bool emitErrors, bool shared)
{
    qDebug().noquote() << "[SUBSCRIPTION] fetching configs for" << logPrefix(subscriptionId);

    auto job = std::make_shared<SubscriptionFeedJob>();
    job->subscriptionId = subscriptionId;
    job->shared = shared;
    job->emitErrors = emitErrors;
    job->callback = callback;
    // A share token travels alone under its own name, while a subscription id is sent both as
    // api_key and as id. The same object is later used for every configuration request of the run.
    if (shared)
        job->auth = QJsonObject{{QStringLiteral("share_token"), subscriptionId}};
    else
        job->auth = QJsonObject{{QStringLiteral("api_key"), subscriptionId}, {QStringLiteral("id"), subscriptionId}};

    const QJsonObject request{
        {QStringLiteral("os_version"), GatewayRequestData::currentOsVersion()},
        {QStringLiteral("app_language"), GatewayRequestData::languageCode(m_settings->getAppLanguage())},
        {QStringLiteral("auth_data"), job->auth},
    };
    // The service list asks neither the development gateway nor the strict kill switch.
    auto gateway = std::make_shared<GatewayController>(m_settings->getGatewayEndpoint(false), false,
                                                       m_requestTimeoutMs, false, nullptr,
                                                       m_settings->getFallbackGatewayEndpoint(false));
    // The function returns before the answer arrives, so the gateway object is handed on as a
    // shared pointer and the lambda keeps the job alive.
    awaitGatewayResult(gateway, gateway->postAsync(servicesTemplate, request),
                       [this, job](ErrorCode code, const QByteArray &answerBody) {
                           onSubscriptionServices(job, code, answerBody);
                       });
}

// Flattens the service list into one list of connections, takes over what is already stored and
// starts the requests for the rest. If there is nothing to ask for, the callback gets false with
// empty lists, since no connection is known yet that could be named as failed.
void ApiConfigsController::onSubscriptionServices(const FeedJobPointer &job, ErrorCode code,
                                                  const QByteArray &answerBody)
{
    if (code != ErrorCode::NoError) {
        qWarning() << "[SUBSCRIPTION] failed to fetch services:" << code;
        if (job->emitErrors)
            emit errorOccurred(code);
        job->callback(false, QJsonArray(), QStringList());
        return;
    }

    // A body that is not a JSON object parses to an empty one and so ends in the "no services"
    // branch below.
    const QJsonObject answer = QJsonDocument::fromJson(answerBody).object();
    qDebug() << "[SUBSCRIPTION] /v1/services response:" << answerBody.size() << "bytes, keys"
             << answer.keys();
    const QJsonArray services = answer.value(QLatin1String("services")).toArray();
    if (services.isEmpty()) {
        qWarning() << "[SUBSCRIPTION] no services found";
        if (job->emitErrors)
            emit errorOccurred(ErrorCode::ApiConfigEmptyError);
        job->callback(false, QJsonArray(), QStringList());
        return;
    }

    job->userCountryCode = text(answer, "user_country_code");
    for (const QJsonValue &serviceValue : services) {
        const QJsonObject service = serviceValue.toObject();
        QJsonArray connections = service.value(QLatin1String("connections")).toArray();
        // Three sources in order: connections, then available_countries, then one made-up
        // connection in the user's own country. A service with neither list and a user country
        // "DE" thus still yields one request, for "DE".
        if (connections.isEmpty())
            connections = service.value(QLatin1String("available_countries")).toArray();
        if (connections.isEmpty()) {
            // The empty uuid keeps this connection from matching a stored row, leaves
            // connection_id out of its request and keeps its failure out of the list of keys.
            connections.append(QJsonObject{
                {QStringLiteral("country_code"), job->userCountryCode},
                {QStringLiteral("connection_uuid"), QString()},
                {QStringLiteral("connection_label"), QString()},
            });
        }
        for (const QJsonValue &connection : std::as_const(connections)) {
            job->connections.append({service, connection.toObject()});
            job->connectionSlots.append(SubscriptionFeedJob::ConnectionSlot());
        }
    }

    // Must run before the pump, which relies on the done flags and on remaining. When every
    // connection can be reused, remaining is 0 and the pump delivers the result within this same
    // call.
    reuseStoredRows(job);
    job->anySuccess = job->skipped > 0;
    pumpSubscriptionFeed(job);
}

// A connection whose configuration revision is the one of its stored row is not fetched
// again; its entry is rebuilt from the row.
void ApiConfigsController::reuseStoredRows(const FeedJobPointer &job)
{
    // For a shared feed the table stays empty: each lookup then gives an empty row, which is not
    // usable, and every connection is fetched.
    QHash<QString, QJsonObject> storedRows;
    if (!job->shared) {
        for (int i = 0; i < m_serversModel->getServersCount(); ++i) {
            const QJsonObject row = m_serversModel->getServerConfig(i);
            const QJsonObject apiConfig = objectOf(row, "api_config");
            if (subscriptionIdOfServer(row) != job->subscriptionId || text(apiConfig, "connection_uuid").isEmpty())
                continue;
            const QString key = connectionKey(apiConfig);
            // When several rows hold the same connection, the first one in the list is used.
            if (!storedRows.contains(key))
                storedRows.insert(key, row);
        }
    }

    for (int i = 0; i < job->connections.size(); ++i) {
        const auto &[service, connection] = job->connections.at(i);
        const QString key = connectionKey(connection);
        const QString revision = text(connection, "config_rev");
        const QJsonObject row = storedRows.value(key);
        // A row without a host or containers has nothing to rebuild an entry from, so its
        // connection is fetched even if the revision matches.
        const bool usable =
            !text(row, "hostName").isEmpty() && !row.value(QLatin1String("containers")).toArray().isEmpty();
        // The revision must not be empty, because two missing revisions would compare equal. Feed
        // "5" against stored "5" is reused; "6" against "5", or an empty revision, is fetched.
        if (usable && !text(connection, "connection_uuid").isEmpty() && !revision.isEmpty()
            && revision == text(objectOf(row, "api_config"), "config_rev")) {
            job->connectionSlots[i] = {true, buildSubscriptionEntry(job->auth, row, service, connection, revision)};
            ++job->skipped;
            qDebug().noquote() << "[SUBSCRIPTION] config rev unchanged, skip" << key;
        } else {
            ++job->remaining;
        }
    }
}

// Keeps up to four requests running; it is called once after the service list and again after each
// answer. With ten connections of which three are reused, remaining starts at 7 and four requests
// go out; each answer frees a place for the next, and the seventh answer brings remaining to 0 and
// delivers the result.
void ApiConfigsController::pumpSubscriptionFeed(const FeedJobPointer &job)
{
    if (job->pumping || job->finished)
        return;
    job->pumping = true;
    while (job->inFlight < maxConfigRequestsInFlight) {
        const int connection = job->next;
        if (connection >= job->connections.size())
            break;
        ++job->next;
        if (job->connectionSlots.at(connection).done)
            continue;
        // Raised before the request is made, because the answer handler lowers it and may run
        // before the call returns.
        ++job->inFlight;
        requestConnectionConfig(job, connection);
    }
    job->pumping = false;
    if (job->finished || job->remaining != 0 || job->inFlight != 0)
        return;

    // Set before the callback runs, so that a further call of the pump cannot deliver the result
    // twice.
    job->finished = true;
    QJsonArray entries;
    // Entries come out in the order of the service list, not in the order the answers arrived.
    for (const SubscriptionFeedJob::ConnectionSlot &slot : std::as_const(job->connectionSlots)) {
        if (slot.done)
            entries.append(slot.entry);
    }
    qDebug().noquote() << "[SUBSCRIPTION] fetch done, subscription:" << logPrefix(job->subscriptionId)
                       << "success:" << job->anySuccess << "configs:" << entries.size()
                       << "failed:" << job->failed.size() << "skipped:" << job->skipped;
    // One fetched or reused entry is enough for success, even beside failures. Without any, three
    // "no configuration" answers give skipped 3 and failures 0, which is a success with an empty
    // list; two of them and one time-out are not.
    const bool success = job->anySuccess || (job->failures == 0 && job->skipped >= 1);
    job->callback(success, entries, job->failed);
}

void ApiConfigsController::requestConnectionConfig(const FeedJobPointer &job, int connection)
{
    const auto &[service, connectionObject] = job->connections.at(connection);
    const QString serviceProtocol = text(service, "service_protocol");
    const QString uuid = text(connectionObject, "connection_uuid");
    const QString nodeId = text(connectionObject, "node_id");
    qDebug().noquote() << "[SUBSCRIPTION] connection:"
                       << "protocol=" + serviceProtocol << "country=" + text(connectionObject, "country_code")
                       << "uuid=" + uuid << "node=" + nodeId << "rev=" + text(connectionObject, "config_rev")
                       << "label=" + text(connectionObject, "connection_label");

    // Each request gets its own keys. The callback carries them along, because the private key is
    // needed again when the answer is turned into a configuration.
    const ProtocolKeys keys = generateProtocolKeys(serviceProtocol);
    GatewayRequestData data = GatewayRequestData::forClient(*m_settings);
    data.userCountryCode = job->userCountryCode;
    data.serverCountryCode = text(connectionObject, "country_code");
    data.serviceType = text(service, "service_type");
    data.serviceProtocol = serviceProtocol;
    data.authData = job->auth;
    QJsonObject request = data.buildGatewayRequestJson();
    // Missing ids are left out, not sent empty. The uuid goes out under the name connection_id
    // here.
    if (!uuid.isEmpty())
        request.insert(QStringLiteral("connection_id"), uuid);
    if (!nodeId.isEmpty())
        request.insert(QStringLiteral("node_id"), nodeId);
    addProtocolPublicKey(serviceProtocol, keys, request);

    executeRequestAsync(configTemplate, request, false,
                        [this, job, connection, keys](ErrorCode code, const QByteArray &answerBody) {
                            onConnectionConfig(job, connection, keys, code, answerBody);
                        });
}

// Only the gateway's own answer that a connection has no configuration counts as nothing
// to install. A failed request counts as a failure, whatever its code: the asynchronous
// gateway client reports a refused or dropped connection, a time-out and an unexplained
// gateway error all as ApiConfigDownloadError, and taking those for "no configuration"
// would let a reload delete the rows of every connection it could not reach.
void ApiConfigsController::onConnectionConfig(const FeedJobPointer &job, int connection, const ProtocolKeys &keys,
                                              ErrorCode code, const QByteArray &answerBody)
{
    const auto &[service, connectionObject] = job->connections.at(connection);
    const QString serviceProtocol = text(service, "service_protocol");
    const QString countryCode = text(connectionObject, "country_code");
    const QJsonObject answer = QJsonDocument::fromJson(answerBody).object();

    // A successful answer without a config text, which includes a body that cannot be parsed, is
    // treated like the gateway's explicit "empty" code.
    if (code == ErrorCode::ApiConfigEmptyError
        || (code == ErrorCode::NoError && text(answer, "config").isEmpty())) {
        qWarning().noquote() << "[SUBSCRIPTION] no config for" << serviceProtocol << countryCode << "(ret"
                             << int(code == ErrorCode::NoError ? ErrorCode::ApiConfigEmptyError : code)
                             << ") - skipped";
        ++job->skipped;
    } else if (code != ErrorCode::NoError) {
        qWarning().noquote() << "[SUBSCRIPTION] failed to fetch config for" << serviceProtocol << countryCode << ":"
                             << int(code);
        job->recordFailure(connectionObject);
    } else {
        QJsonObject configuration;
        const ErrorCode filled = fillServerConfig(serviceProtocol, keys.privateKey, answerBody, configuration);
        if (filled != ErrorCode::NoError) {
            qWarning().noquote() << "[SUBSCRIPTION] failed to fill config for" << serviceProtocol << countryCode
                                 << ":" << int(filled);
            job->recordFailure(connectionObject);
        } else {
            // The answer's own revision wins over the one in the service list, which may have been
            // read before the configuration changed. It matters on a later feed, when
            // reuseStoredRows compares revisions.
            QString revision = text(answer, "config_rev");
            if (revision.isEmpty())
                revision = text(connectionObject, "config_rev");
            job->connectionSlots[connection] = {true, buildSubscriptionEntry(job->auth, configuration, service,
                                                                   connectionObject, revision)};
            job->anySuccess = true;
        }
    }

    // Both counters fall on every path, and before the pump is called: otherwise it would still
    // see the place as taken and the run would never finish.
    --job->inFlight;
    --job->remaining;
    pumpSubscriptionFeed(job);
}

// ---- The service catalogue ----------------------------------------------------------

bool ApiConfigsController::fillAvailableServices()
{
    // Carries no auth_data, so this asks for the catalogue without naming a subscription. The
    // request below is the blocking one.
    const QJsonObject request{
        {QStringLiteral("os_version"), GatewayRequestData::currentOsVersion()},
        {QStringLiteral("app_language"), GatewayRequestData::languageCode(m_settings->getAppLanguage())},
    };
    QByteArray answerBody;
    const ErrorCode code = executeRequest(servicesTemplate, request, answerBody, false);
    if (code != ErrorCode::NoError) {
        emit errorOccurred(code);
        return false;
    }
    // Tells an answer that lacks the word altogether from one with an empty list. The latter goes
    // on to the model and returns true, just without a selected service.
    if (!answerBody.contains("services")) {
        emit errorOccurred(ErrorCode::ApiServicesMissingError);
        return false;
    }
    const QJsonObject answer = QJsonDocument::fromJson(answerBody).object();
    qDebug() << "[API SERVICES] response:" << answerBody.size() << "bytes, keys" << answer.keys();
    m_apiServicesModel->updateModel(answer);
    if (m_apiServicesModel->rowCount() > 0)
        m_apiServicesModel->setServiceIndex(0);
    return true;
}

// ---- The subscription id ------------------------------------------------------------

QString ApiConfigsController::getSubscriptionId() const
{
    return findSubscriptionId();
}

// Setting an empty id is allowed and makes findSubscriptionId search the stored rows again. The
// signal is sent only on a real change.
void ApiConfigsController::setSubscriptionId(const QString &subscriptionId)
{
    if (subscriptionId == m_subscriptionId)
        return;
    m_subscriptionId = subscriptionId;
    emit subscriptionIdChanged();
}

// An id set explicitly comes first, then the api_key of the first row that has a connection_uuid
// and a key, then a peerSubscriptionId. The result is empty when none exists, and callers have to
// test for that.
QString ApiConfigsController::findSubscriptionId() const
{
    if (!m_subscriptionId.isEmpty())
        return m_subscriptionId;
    const int count = m_serversModel->getServersCount();
    for (int i = 0; i < count; ++i) {
        const QJsonObject row = m_serversModel->getServerConfig(i);
        const QJsonObject apiConfig = objectOf(row, "api_config");
        if (text(apiConfig, "connection_uuid").isEmpty())
            continue;
        QString id = text(objectOf(apiConfig, "auth_data"), "api_key");
        if (id.isEmpty())
            id = text(objectOf(row, "auth_data"), "api_key");
        if (!id.isEmpty())
            return id;
    }
    // A second pass, not a further test in the first loop, so that an api_key in a late row still
    // wins. With a peerSubscriptionId in row 0 and an api_key in row 4, the id comes from row 4.
    for (int i = 0; i < count; ++i) {
        const QString id = text(m_serversModel->getServerConfig(i), "peerSubscriptionId");
        if (!id.isEmpty())
            return id;
    }
    return QString();
}
