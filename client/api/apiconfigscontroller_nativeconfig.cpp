// Native configurations: a WireGuard/owg text for one country that works outside the
// client. The key pair is made here and only its public half is sent; the private half
// goes into the file the user chose and nowhere else (not the entry, not the log).

#include "apiconfigscontroller.h"

#include "jsonfields.h"
#include "serversmodel.h"
#include "systemcontroller.h"
#include "wireguardini.h"

#include <QDebug>
#include <QJsonDocument>

using qelv::ErrorCode;
using qelv::jsonfields::object;
using qelv::jsonfields::text;

namespace {

const QString nativeConfigTemplate = QStringLiteral("%1v1/native_config");
const QString revokeNativeConfigTemplate = QStringLiteral("%1v1/revoke_native_config");
// Native configurations are always issued for owg, whatever the entry's own protocol.
const QString nativeConfigProtocol = QStringLiteral("owg");

} // namespace

GatewayRequestData ApiConfigsController::nativeConfigRequestData(const QJsonObject &entry,
                                                                 const QString &serverCountryCode) const
{
    const QJsonObject apiConfig = object(entry, "api_config");
    GatewayRequestData data = clientRequestData();
    data.userCountryCode = text(apiConfig, "user_country_code");
    data.serverCountryCode = serverCountryCode;
    data.serviceType = text(apiConfig, "service_type");
    data.serviceProtocol = nativeConfigProtocol;
    // Sent as stored: the service knows the entry by its top-level authentication.
    data.authData = object(entry, "auth_data");
    return data;
}

bool ApiConfigsController::exportNativeConfig(const QString &serverCountryCode, const QString &fileName)
{
    if (fileName.isEmpty()) {
        emit errorOccurred(ErrorCode::PermissionsError);
        return false;
    }

    const QJsonObject entry = m_serversModel->getServerConfig(m_serversModel->getProcessedServerIndex());
    const bool isTestPurchase = object(entry, "api_config").value(QLatin1String("is_test_purchase")).toBool();
    const ProtocolKeys keys = generateProtocolKeys(nativeConfigProtocol);
    QJsonObject request = nativeConfigRequestData(entry, serverCountryCode).buildGatewayRequestJson();
    addProtocolPublicKey(nativeConfigProtocol, keys, request);

    QByteArray answer;
    const ErrorCode code = executeRequest(nativeConfigTemplate, request, answer, isTestPurchase);
    if (code != ErrorCode::NoError) {
        emit errorOccurred(code);
        return false;
    }

    // An answer without a configuration would leave the user an empty file that looks
    // like a successful export.
    QString config = text(QJsonDocument::fromJson(answer).object(), "config");
    if (config.trimmed().isEmpty()) {
        qWarning() << "[NATIVE CONFIG] answer without a configuration," << answer.size() << "bytes";
        emit errorOccurred(ErrorCode::ApiConfigEmptyError);
        return false;
    }
    config.replace(WireguardIniConfig::clientPrivateKeyPlaceholder, keys.privateKey);

    // The file holds the private key: nobody but the user may read it.
    if (!SystemController::saveFile(fileName, config, SystemController::FileAccess::OwnerOnly)) {
        qWarning() << "[NATIVE CONFIG] the configuration could not be written";
        emit errorOccurred(ErrorCode::PermissionsError);
        return false;
    }
    return true;
}

bool ApiConfigsController::revokeNativeConfig(const QString &serverCountryCode)
{
    const QJsonObject entry = m_serversModel->getServerConfig(m_serversModel->getProcessedServerIndex());
    const bool isTestPurchase = object(entry, "api_config").value(QLatin1String("is_test_purchase")).toBool();
    const QJsonObject request = nativeConfigRequestData(entry, serverCountryCode).buildGatewayRequestJson();

    QByteArray answer;
    const ErrorCode code = executeRequest(revokeNativeConfigTemplate, request, answer, isTestPurchase);
    // Nothing to revoke is what the user wanted.
    if (code == ErrorCode::NoError || code == ErrorCode::ApiNotFoundError)
        return true;
    emit errorOccurred(code);
    return false;
}
