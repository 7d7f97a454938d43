/*
 * Holds the controller's shared groundwork: gateway calls, client keys, the classification of
 * stored server entries and the plan list. Both request paths take a fresh GatewayClientSettings
 * snapshot and build a gateway client from it; the blocking one returns the answer, the
 * asynchronous one delivers it through awaitGatewayResult(). Key handling goes in two steps,
 * generateProtocolKeys() before addProtocolPublicKey(), with the same ProtocolKeys object. The
 * protocol checks work on the servers model's currently processed row, while the subscription
 * helpers are static and judge only the entry they are given.
 */
#include "apiconfigscontroller.h"

#include "apiservicesmodel.h"
#include "apiutils.h"
#include "gatewaycontroller.h"
#include "gatewayresult.h"
#include "serversmodel.h"
#include "settings.h"
#include "wireguardconfigurator.h"

#include "buildconstants.h"

#include <QDateTime>
#include <QDebug>
#include <QSysInfo>
#include <QUuid>

using qelv::ErrorCode;

namespace {

struct SubscriptionPlan
{
    QString productId;
    int months;
};

// The order matters: the selected plan is an index into the list built from this table, so moving
// or inserting a row also changes which plan defaultPlanIndex names.
const QList<SubscriptionPlan> subscriptionPlanTable{
    {QStringLiteral("qelv_premium_1_month"), 1},
    {QStringLiteral("qelv_premium_3_month"), 3},
    {QStringLiteral("qelv_premium_6_month"), 6},
    {QStringLiteral("qelv_premium_12_month"), 12},
};

// The 6-month plan.
constexpr int defaultPlanIndex = 2;

// A missing key and a value of another type both read as empty text, so callers cannot tell them
// apart.
QString text(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toString();
}

// Yields an empty object when the key is missing or holds something else, which lets lookups be
// nested without checks in between.
QJsonObject objectOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toObject();
}

} // namespace

ApiConfigsController::ApiConfigsController(std::shared_ptr<ServersModel> serversModel,
                                           std::shared_ptr<ApiServicesModel> apiServicesModel,
                                           std::shared_ptr<Settings> settings, QObject *parent)
    : ApiConfigsControllerBase(parent),
      m_serversModel(std::move(serversModel)),
      m_apiServicesModel(std::move(apiServicesModel)),
      m_settings(std::move(settings)),
      m_apiHost(QString::fromLatin1(qelv::build::apiHost))
{
    // Each plan becomes a map with the keys the pages read. Product and length come from the
    // table; price and currency start empty but present.
    for (const SubscriptionPlan &plan : subscriptionPlanTable) {
        m_subscriptionPlans.append(QVariantMap{
            {QStringLiteral("productId"), plan.productId},
            {QStringLiteral("months"), plan.months},
            {QStringLiteral("price"), QString()},
            {QStringLiteral("currency"), QString()},
        });
    }
    m_selectedPlanIndex = defaultPlanIndex;
}

ApiConfigsController::~ApiConfigsController() = default;

// ---- Gateway calls ------------------------------------------------------------------

GatewayClientSettings ApiConfigsController::gatewayClientSettings(bool isTestPurchase) const
{
    // Settings are read anew for each call, so a changed endpoint or kill switch applies from the
    // next request on. The same isTestPurchase must choose the endpoint, the environment flag and
    // the fallback, or they would describe different gateways.
    GatewayClientSettings client;
    client.endpoint = m_settings->getGatewayEndpoint(isTestPurchase);
    client.isDevEnvironment = m_settings->isDevGatewayEnv(isTestPurchase);
    client.requestTimeoutMs = m_requestTimeoutMs;
    client.isStrictKillSwitchEnabled = m_settings->isStrictKillSwitchEnabled();
    client.fallbackEndpoint = m_settings->getFallbackGatewayEndpoint(isTestPurchase);
    return client;
}

GatewayRequestData ApiConfigsController::clientRequestData() const
{
    GatewayRequestData data;
    // productType() gives a system name such as "ubuntu", and that is what travels in this field.
    data.osVersion = QSysInfo::productType();
    data.appVersion = QString::fromLatin1(qelv::build::version);
    // Only the language part is sent: "pt_BR" becomes "pt", and a name without an underscore stays
    // whole.
    data.appLanguage = m_settings->getAppLanguage().name().section(QLatin1Char('_'), 0, 0);
    data.installationUuid = m_settings->getInstallationUuid(true);
    return data;
}

qint64 ApiConfigsController::nowMs() const
{
    // A clock set through setClockForTesting() takes precedence over the system time.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

ErrorCode ApiConfigsController::executeRequest(const QString &endpointTemplate, const QJsonObject &apiPayload,
                                               QByteArray &responseBody, bool isTestPurchase)
{
    const GatewayClientSettings client = gatewayClientSettings(isTestPurchase);
    // The replacement works on a copy, as the template is shared. Of the payload only the key
    // names are logged, which keeps authentication data and client keys out of the log.
    qDebug().noquote() << "[OGW EXECUTE] endpoint:" << QString(endpointTemplate).replace("%1", client.endpoint)
                       << "payload keys:" << apiPayload.keys();
    // A local object is enough here because post() hands back its result before this function
    // returns.
    GatewayController gateway(client.endpoint, client.isDevEnvironment, client.requestTimeoutMs,
                              client.isStrictKillSwitchEnabled, nullptr, client.fallbackEndpoint);
    return gateway.post(endpointTemplate, apiPayload, responseBody);
}

void ApiConfigsController::executeRequestAsync(
    const QString &endpointTemplate, const QJsonObject &apiPayload, bool isTestPurchase,
    const std::function<void(ErrorCode, const QByteArray &)> &callback)
{
    const GatewayClientSettings client = gatewayClientSettings(isTestPurchase);
    qDebug().noquote() << "[OGW EXECUTE ASYNC] endpoint:" << QString(endpointTemplate).replace("%1", client.endpoint)
                       << "payload keys:" << apiPayload.keys();
    // The request outlives this function, so the client is shared and handed on with its future;
    // as a local object it would be destroyed while the call is still running.
    auto gateway = std::make_shared<GatewayController>(client.endpoint, client.isDevEnvironment,
                                                       client.requestTimeoutMs, client.isStrictKillSwitchEnabled,
                                                       nullptr, client.fallbackEndpoint);
    awaitGatewayResult(gateway, gateway->postAsync(endpointTemplate, apiPayload), callback);
}

void ApiConfigsController::awaitGatewayResult(const std::shared_ptr<GatewayController> &gateway,
                                              const QFuture<GatewayResult> &future,
                                              const std::function<void(ErrorCode, const QByteArray &)> &callback)
{
    // The full qualification is needed: inside the class the plain name finds this member, which
    // hides the free function.
    qelv::api::awaitGatewayResult(this, gateway, future, callback);
}

// ---- Client keys --------------------------------------------------------------------

ProtocolKeys ApiConfigsController::generateProtocolKeys(const QString &serviceProtocol)
{
    // Aliases are folded first, so an owg-mobile name gets the same kind of key pair as "owg".
    const QString key = ServersModel::canonicalProtocolKey(serviceProtocol);
    ProtocolKeys keys;
    if (key == QLatin1String("owg") || key == QLatin1String("wireguard")) {
        // Every call makes a new pair. The caller has to keep this result until the answer
        // arrives, since a second call would give a private key that does not match the public key
        // already sent.
        const WireguardConfigurator::ConnectionData pair = WireguardConfigurator::generateClientKeys();
        keys.privateKey = pair.clientPrivateKey;
        keys.publicKey = pair.clientPublicKey;
    } else if (key == QLatin1String("vless")) {
        keys.clientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    }
    return keys;
}

void ApiConfigsController::addProtocolPublicKey(const QString &serviceProtocol, const ProtocolKeys &keys,
                                                QJsonObject &request)
{
    const QString key = ServersModel::canonicalProtocolKey(serviceProtocol);
    if (key == QLatin1String("owg") || key == QLatin1String("wireguard"))
        request.insert(QStringLiteral("public_key"), keys.publicKey);
    else if (key == QLatin1String("vless"))
        request.insert(QStringLiteral("public_key"), keys.clientId);
}

// ---- Stored entries -----------------------------------------------------------------

bool ApiConfigsController::isSubscriptionServer(const QJsonObject &serverConfig)
{
    const int version = ApiUtils::configVersion(serverConfig);
    // Entries of version 1, among others, are turned away here, even when they carry a connection
    // id.
    if (version != 0 && version != 2)
        return false;
    const QJsonObject apiConfig = objectOf(serverConfig, "api_config");
    if (text(apiConfig, "connection_uuid").isEmpty())
        return false;
    if (apiConfig.value(QLatin1String("shared")).toBool())
        return false;
    // A share token marks a shared connection even without the "shared" flag. Both places are
    // searched because an entry may keep its authentication data inside "api_config" or at the top
    // level.
    const QString shareToken = QStringLiteral("share_token");
    return !objectOf(apiConfig, "auth_data").contains(shareToken)
        && !objectOf(serverConfig, "auth_data").contains(shareToken);
}

QString ApiConfigsController::subscriptionIdOfServer(const QJsonObject &serverConfig)
{
    if (!isSubscriptionServer(serverConfig))
        return QString();
    QJsonObject auth = objectOf(objectOf(serverConfig, "api_config"), "auth_data");
    // The fallback is for the object as a whole, not per field: with {"id": "a"} inside
    // "api_config" and {"api_key": "b"} at the top level the result is "a".
    if (auth.isEmpty())
        auth = objectOf(serverConfig, "auth_data");
    const QString apiKey = text(auth, "api_key");
    // "api_key" wins over "id"; with neither the result is empty, the same as for an entry that is
    // no subscription.
    return apiKey.isEmpty() ? text(auth, "id") : apiKey;
}

bool ApiConfigsController::isVlessProtocol()
{
    const QJsonObject row = m_serversModel->getServerConfig(m_serversModel->getProcessedServerIndex());
    // Compared as stored, without folding aliases as isOwgProtocol() does.
    return text(objectOf(row, "api_config"), "service_protocol") == QLatin1String("vless");
}

bool ApiConfigsController::isOwgProtocol()
{
    const QJsonObject row = m_serversModel->getServerConfig(m_serversModel->getProcessedServerIndex());
    const QString protocol = text(objectOf(row, "api_config"), "service_protocol");
    return ServersModel::canonicalProtocolKey(protocol) == QLatin1String("owg");
}

// ---- Plans and store purchases ------------------------------------------------------

QVariantList ApiConfigsController::subscriptionPlans() const
{
    return m_subscriptionPlans;
}

int ApiConfigsController::selectedPlanIndex() const
{
    return m_selectedPlanIndex;
}

void ApiConfigsController::setSelectedPlanIndex(int index)
{
    // With the four plans from the constructor, 0 to 3 are accepted, while -1 and 4 are ignored.
    // Choosing the current plan again emits no signal, so a two-way binding settles.
    if (index < 0 || index >= m_subscriptionPlans.size() || index == m_selectedPlanIndex)
        return;
    m_selectedPlanIndex = index;
    emit selectedPlanIndexChanged();
}

bool ApiConfigsController::importSerivceFromAppStore()
{
    // Reports success without a request, a new row or a signal, so a caller must not take true as
    // proof that a service was imported.
    return true;
}

bool ApiConfigsController::restoreSerivceFromAppStore()
{
    return true;
}
