/*
 * Gathers the client's own details from the system, the build and the settings, and turns a
 * record, once callers have added service and location, into the JSON object that requests start
 * from.
 */
#include "gatewayrequestdata.h"

#include "buildconstants.h"
#include "settings.h"

#include <QSysInfo>

QJsonObject GatewayRequestData::buildGatewayRequestJson() const
{
    QJsonObject json;
    // Leaving empty texts out means the receiver sees a missing key, never an empty value.
    const auto insertText = [&json](const char *key, const QString &text) {
        if (!text.isEmpty())
            json.insert(QLatin1String(key), text);
    };
    insertText("os_version", osVersion);
    insertText("app_version", appVersion);
    insertText("app_language", appLanguage);
    insertText("installation_uuid", installationUuid);
    insertText("user_country_code", userCountryCode);
    insertText("server_country_code", serverCountryCode);
    insertText("service_type", serviceType);
    insertText("service_protocol", serviceProtocol);
    json.insert(QStringLiteral("auth_data"), authData);
    return json;
}

GatewayRequestData GatewayRequestData::forClient(Settings &settings)
{
    GatewayRequestData data;
    data.osVersion = currentOsVersion();
    data.appVersion = QString::fromLatin1(qelv::build::version);
    data.appLanguage = languageCode(settings.getAppLanguage());
    data.installationUuid = settings.getInstallationUuid(true);
    return data;
}

QString GatewayRequestData::currentOsVersion()
{
    return QSysInfo::productType();
}

QString GatewayRequestData::languageCode(const QLocale &locale)
{
    // A name without an underscore comes back whole: "en_US" gives "en", and the C locale gives
    // "C".
    return locale.name().section(QLatin1Char('_'), 0, 0);
}
