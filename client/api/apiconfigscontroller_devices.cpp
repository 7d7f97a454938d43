// Device revocation: unlinking this installation, or another one of the account, from the
// processed service entry. Revoking this installation also drops the entry's connection
// data; the entry stays listed and is reloaded before it connects again.

#include "apiconfigscontroller.h"

#include "apiutils.h"
#include "jsonfields.h"
#include "serversmodel.h"
#include "settings.h"

using qelv::ErrorCode;
using qelv::jsonfields::object;
using qelv::jsonfields::text;

namespace {

const QString revokeConfigTemplate = QStringLiteral("%1v1/revoke_config");

} // namespace

ErrorCode ApiConfigsController::revokeDevice(const QJsonObject &entry, const QString &installationUuid,
                                             const QString &serverCountryCode)
{
    const QJsonObject apiConfig = object(entry, "api_config");
    GatewayRequestData data = clientRequestData();
    data.installationUuid = installationUuid;
    data.userCountryCode = text(apiConfig, "user_country_code");
    data.serverCountryCode = serverCountryCode;
    data.serviceType = text(apiConfig, "service_type");
    // The service knows the entry by its top-level authentication, sent as stored.
    data.authData = object(entry, "auth_data");

    QByteArray answer;
    const bool isTestPurchase = apiConfig.value(QLatin1String("is_test_purchase")).toBool();
    const ErrorCode code = executeRequest(revokeConfigTemplate, data.buildGatewayRequestJson(), answer, isTestPurchase);
    // A device the gateway does not know is unlinked already.
    return code == ErrorCode::ApiNotFoundError ? ErrorCode::NoError : code;
}

bool ApiConfigsController::deactivateDevice(bool isRemoveEvent)
{
    Q_UNUSED(isRemoveEvent)
    const int row = m_serversModel->getProcessedServerIndex();
    QJsonObject entry = m_serversModel->getServerConfig(row);
    if (!ApiUtils::isPremiumServer(entry))
        return true;
    const ErrorCode code = revokeDevice(entry, m_settings->getInstallationUuid(true),
                                        text(object(entry, "api_config"), "server_country_code"));
    if (code != ErrorCode::NoError) {
        emit errorOccurred(code);
        return false;
    }
    entry.remove(QLatin1String("containers"));
    m_serversModel->editServer(entry, row);
    return true;
}

bool ApiConfigsController::deactivateExternalDevice(const QString &uuid, const QString &serverCountryCode)
{
    const int row = m_serversModel->getProcessedServerIndex();
    QJsonObject entry = m_serversModel->getServerConfig(row);
    if (!ApiUtils::isPremiumServer(entry))
        return true;
    const ErrorCode code = revokeDevice(entry, uuid, serverCountryCode);
    if (code != ErrorCode::NoError) {
        emit errorOccurred(code);
        return false;
    }
    // Another installation's configuration is its own business; this one's goes here.
    if (uuid == m_settings->getInstallationUuid(true)) {
        entry.remove(QLatin1String("containers"));
        m_serversModel->editServer(entry, row);
    }
    return true;
}
