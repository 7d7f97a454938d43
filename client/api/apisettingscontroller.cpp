/*
 * Fills the account, country and device models for the processed server row, either from the row's
 * stored service data or from a gateway answer. getAccountInfo picks the source: stored data when
 * no reload is asked for or the connection is shared, then a kept answer that is still fresh, then
 * a request already pending, and last a new post; a forced refresh skips the middle two. Kept
 * answers and pending marks share the key made by accountKeyOf, and the reply handler recomputes
 * that key for the row processed by then before it shows anything. The account model is updated
 * first, because the other models are filled from it.
 */
#include "apisettingscontroller.h"

#include "apiaccountinfomodel.h"
#include "apiconfigscontroller.h"
#include "apicountrymodel.h"
#include "apidevicesmodel.h"
#include "apiutils.h"
#include "gatewaycontroller.h"
#include "gatewayrequestdata.h"
#include "gatewayresult.h"
#include "jsonfields.h"
#include "serversmodel.h"
#include "settings.h"

#include "buildconstants.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>

using qelv::ErrorCode;
using qelv::jsonfields::object;
using qelv::jsonfields::text;

namespace {

const QString accountInfoTemplate = QStringLiteral("%1v1/account_info");
const QString shareTokenKey = QStringLiteral("share_token");
const QString apiKeyKey = QStringLiteral("api_key");

// The token counts by its presence alone, even with an empty value, and in either place: inside
// api_config's auth_data or in the auth_data at the root of the server config.
bool isSharedConnection(const QJsonObject &apiConfig, const QJsonObject &rootAuthData)
{
    return object(apiConfig, "auth_data").contains(shareTokenKey) || rootAuthData.contains(shareTokenKey);
}

// A service type that matches no case is returned unchanged, so a new plan shows its raw
// identifier until it gets a branch here.
QString subscriptionDisplayName(const QString &serviceType)
{
    if (serviceType == ApiUtils::freePlanId())
        return QStringLiteral("QELV Free subscription");
    if (serviceType == ApiUtils::premiumPlanId() || serviceType == QLatin1String("qelv-access"))
        return QStringLiteral("QELV subscription");
    if (serviceType == QLatin1String("external-premium"))
        return QStringLiteral("External Premium subscription");
    return serviceType;
}

// What the row's own service data says of its account, without asking.
QJsonObject localAccountInfo(const QJsonObject &apiConfig)
{
    return QJsonObject{
        {QStringLiteral("available_countries"), apiConfig.value(QLatin1String("available_countries")).toArray()},
        {QStringLiteral("supported_protocols"), apiConfig.value(QLatin1String("supported_protocols")).toArray()},
        {QStringLiteral("subscription_description"), subscriptionDisplayName(text(apiConfig, "service_type"))},
    };
}

// The row's identity with a digest of the account it asks about: rows without a
// connection of their own have an empty identity, and two of them must not share an
// answer. The digest keeps the authentication values out of the key.
QString accountKeyOf(const QJsonObject &serverConfig)
{
    const QJsonObject apiConfig = object(serverConfig, "api_config");
    const QJsonObject account{
        {QStringLiteral("service_type"), text(apiConfig, "service_type")},
        {QStringLiteral("user_country_code"), text(apiConfig, "user_country_code")},
        {QStringLiteral("auth_data"), ApiConfigsController::requestAuthData(serverConfig)},
    };
    // QJsonObject keeps its keys sorted, so equal accounts serialize to the same compact bytes and
    // give the same 64 hex digits. A change of country or authentication data changes the digest,
    // and the answer kept under the old key is no longer found.
    const QByteArray digest = QCryptographicHash::hash(QJsonDocument(account).toJson(QJsonDocument::Compact),
                                                       QCryptographicHash::Sha256);
    return ServersModel::selectionIdentity(serverConfig) + QLatin1Char('|') + QString::fromLatin1(digest.toHex());
}

} // namespace

ApiSettingsController::ApiSettingsController(std::shared_ptr<ServersModel> serversModel,
                                             std::shared_ptr<ApiAccountInfoModel> apiAccountInfoModel,
                                             std::shared_ptr<ApiCountryModel> apiCountryModel,
                                             std::shared_ptr<ApiDevicesModel> apiDevicesModel,
                                             std::shared_ptr<Settings> settings, QObject *parent)
    : QObject(parent),
      m_serversModel(std::move(serversModel)),
      m_apiAccountInfoModel(std::move(apiAccountInfoModel)),
      m_apiCountryModel(std::move(apiCountryModel)),
      m_apiDevicesModel(std::move(apiDevicesModel)),
      m_settings(std::move(settings))
{
}

ApiSettingsController::~ApiSettingsController() = default;

void ApiSettingsController::setClockForTesting(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

QDateTime ApiSettingsController::now() const
{
    // Without an injected clock this is the system time. Stamping and comparing both go through
    // here, so a test clock moves the two together.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

bool ApiSettingsController::getAccountInfo(bool reload)
{
    return getAccountInfo(reload, false);
}

bool ApiSettingsController::getAccountInfo(bool reload, bool forceRefresh)
{
    const int row = m_serversModel->getProcessedServerIndex();
    const QJsonObject serverConfig = m_serversModel->getServerConfig(row);
    const QJsonObject apiConfig = object(serverConfig, "api_config");
    const QJsonObject rootAuthData = object(serverConfig, "auth_data");

    // This comes before the forceRefresh test, so a shared connection is never asked about at the
    // gateway, not even by a forced refresh.
    if (!reload || isSharedConnection(apiConfig, rootAuthData)) {
        m_apiAccountInfoModel->updateModel(localAccountInfo(apiConfig), serverConfig);
        updateApiCountryModel();
        return true;
    }

    const QString accountKey = accountKeyOf(serverConfig);
    if (!forceRefresh) {
        const auto fetchedAt = m_accountInfoFetchedAt.constFind(accountKey);
        // An answer stamped 12:00:00 is still shown at 12:59:59, when 3599 seconds have passed,
        // and is asked for again at 13:00:00, when 3600 is no longer below the limit.
        if (fetchedAt != m_accountInfoFetchedAt.cend() && m_accountInfoCache.contains(accountKey)
            && fetchedAt.value().secsTo(now()) < accountInfoFreshSeconds) {
            showAccountInfo(m_accountInfoCache.value(accountKey), serverConfig);
            return true;
        }
        // The pending answer fills the models.
        if (m_accountInfoInFlight.contains(accountKey))
            return true;
    }

    // The mark has to be taken off on every way out, here or in onAccountInfoReply. One left
    // behind would make later ordinary calls for this key return true without sending anything.
    m_accountInfoInFlight.insert(accountKey);
    // Only key names go to the log, since the values include the account's authentication data.
    qDebug() << "[ACCOUNT INFO] serverIndex:" << row << "configVersion:" << ApiUtils::configVersion(serverConfig)
             << "apiConfig keys:" << apiConfig.keys() << "rootAuthData keys:" << rootAuthData.keys();

    const QJsonObject authData = ApiConfigsController::requestAuthData(serverConfig);
    qDebug() << "[ACCOUNT INFO] authData after fix:" << authData.keys();
    if (!authData.contains(apiKeyKey)) {
        qWarning() << "[ACCOUNT INFO] no auth data (serverIndex:" << row << ") — skipping request";
        m_accountInfoInFlight.remove(accountKey);
        return false;
    }

    const bool isTestPurchase = apiConfig.value(QLatin1String("is_test_purchase")).toBool();
    // The shared pointer is the owner, hence the null QObject parent. It is handed on together
    // with the future because a controller destroyed early cancels its call.
    auto gateway = std::make_shared<GatewayController>(
        m_settings->getGatewayEndpoint(isTestPurchase), m_settings->isDevGatewayEnv(isTestPurchase), requestTimeoutMs,
        m_settings->isStrictKillSwitchEnabled(), nullptr, m_settings->getFallbackGatewayEndpoint(isTestPurchase));
    const QJsonObject body{
        {QStringLiteral("user_country_code"), text(apiConfig, "user_country_code")},
        {QStringLiteral("service_type"), text(apiConfig, "service_type")},
        {QStringLiteral("auth_data"), authData},
        {QStringLiteral("cli_version"), QString::fromLatin1(qelv::build::version)},
        {QStringLiteral("app_language"), GatewayRequestData::languageCode(m_settings->getAppLanguage())},
    };
    // A snapshot of what was asked, captured by value, because the reply arrives after this method
    // has returned and the rows may differ by then.
    const Request request{row, accountKey, serverConfig, forceRefresh};
    qelv::api::awaitGatewayResult(this, gateway, gateway->postAsync(accountInfoTemplate, body),
                                  [this, request](ErrorCode errorCode, const QByteArray &answer) {
                                      onAccountInfoReply(request, errorCode, answer);
                                  });
    return true;
}

void ApiSettingsController::onAccountInfoReply(const Request &request, ErrorCode errorCode, const QByteArray &answer)
{
    // Removed before the error and stale checks below, so a failed or dropped answer does not
    // block the next request for this account.
    m_accountInfoInFlight.remove(request.accountKey);
    if (errorCode != ErrorCode::NoError) {
        // Only a forced refresh reports its failure through the signal. An ordinary one is just
        // logged, and the models keep what they show.
        if (request.forceRefresh)
            emit errorOccurred(errorCode);
        else
            qWarning() << "[ACCOUNT INFO] background fetch failed:" << errorCode;
        return;
    }
    // The user may have moved to another row, or the rows may have changed under the index.
    if (processedAccountKey() != request.accountKey) {
        // The row number serves only the log; the match is made on keys. A dropped answer is not
        // kept either, so coming back to that row later asks again.
        qDebug() << "[ACCOUNT INFO] dropping stale response for serverIndex:" << request.row;
        return;
    }

    const QJsonObject accountInfo = QJsonDocument::fromJson(answer).object();
    m_accountInfoCache.insert(request.accountKey, accountInfo);
    m_accountInfoFetchedAt.insert(request.accountKey, now());
    showAccountInfo(accountInfo, request.serverConfig);
}

QString ApiSettingsController::processedAccountKey() const
{
    const int row = m_serversModel->getProcessedServerIndex();
    // An empty key never equals a request's key, which holds at least the separator and the
    // digest, so a pending answer is dropped when no row is processed.
    if (row < 0 || row >= m_serversModel->getServersCount())
        return QString();
    return accountKeyOf(m_serversModel->getServerConfig(row));
}

void ApiSettingsController::showAccountInfo(const QJsonObject &accountInfo, const QJsonObject &serverConfig)
{
    // This order matters: both calls below read the countries and issued configs back out of the
    // account model, and would otherwise copy the previous account's data.
    m_apiAccountInfoModel->updateModel(accountInfo, serverConfig);
    updateApiCountryModel();
    updateApiDevicesModel();
}

void ApiSettingsController::updateApiCountryModel()
{
    m_apiCountryModel->updateModel(m_apiAccountInfoModel->getAvailableCountries(), QString());
    m_apiCountryModel->updateIssuedConfigsInfo(m_apiAccountInfoModel->getIssuedConfigsInfo());
}

void ApiSettingsController::updateApiDevicesModel()
{
    m_apiDevicesModel->updateModel(m_apiAccountInfoModel->getIssuedConfigsInfo());
}
