#pragma once

#include "errorcodes.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QSslError>
#include <QString>

// Classifies server entries that come from the VPN service's API and exports one
// class of them as a "vpn://" key, the text form in which such a configuration is
// handed to another device.
//
// A key is "vpn://" followed by URL-safe Base64 (padding kept) of 00 00 00 FF and a
// zlib stream of the key's one-line JSON text. The four leading bytes stand where
// Qt's compressed-data format keeps the uncompressed length; they always hold 255,
// so readers must treat them as a size hint only (qUncompress does).
class ApiUtils
{
public:
    // Configuration classes of configType().
    enum ConfigType {
        FreePlan = 1,         // version 2 with the service's second plan
        LegacyServiceKey = 2, // version 1
        PremiumPlan = 3,      // version 2 with the service's first plan or "qelv-access"
        SelfHosted = 4,       // any other entry
        ExternalPremium = 5,  // version 2 with "external-premium"
    };

    ApiUtils() = delete;

    // Plan identifiers of the VPN service that give the classes PremiumPlan and
    // FreePlan.
    static QString premiumPlanId();
    static QString freePlanId();

    // "config_version" as an integer (truncated toward zero), 0 when absent or not a
    // number.
    static int configVersion(const QJsonObject &serverConfig);
    static bool isServerFromApi(const QJsonObject &serverConfig);
    static int configType(const QJsonObject &serverConfig);
    // The "plan" text of an "api_config" object, or its "service_type" when the plan
    // is empty.
    static QString planOrServiceType(const QJsonObject &apiConfig);
    static bool isPremiumServer(const QJsonObject &serverConfig);
    // Whether an ISO 8601 date and time lies before now; a text that does not parse
    // counts as expired. A date without a time is its local midnight.
    static bool isSubscriptionExpired(const QString &subscriptionEndDate);
    static bool isSubscriptionExpired(const QString &subscriptionEndDate, const QDateTime &now);
    // Every UTF-16 code unit outside 32..126 becomes \uXXXX (lower-case hex).
    static QString escapeUnicode(const QString &input);
    // The "vpn://" key of a PremiumPlan entry; the empty text for every other class.
    static QString apiConfigVpnKey(const QJsonObject &serverConfig);

    // Where a key comes from decides the forms it may take.
    enum class VpnKeySource {
        Export,  // keys as this program writes them: URL-safe Base64, padding optional
        Gateway, // the service's answers: either Base64 alphabet; Qt's form or gzip
    };
    // The payload of a "vpn://" key, the prefix removed wherever it stands: the decoded
    // bytes inflated, or as they are when they do not inflate (a bare JSON payload).
    // Empty, with *tooLarge set, when they expand past the import limit.
    static QByteArray vpnKeyPayload(const QString &key, VpnKeySource source, bool *tooLarge);

    // The one code for the end of a service-API request: its SSL errors, Qt's error text
    // and code, the HTTP status (0 when there was none) and the answer (the decrypted
    // answer of the gateway, or the body as received when it was not encrypted).
    static qelv::ErrorCode errorCodeFromReply(const QList<QSslError> &sslErrors, const QString &errorText,
                                              QNetworkReply::NetworkError networkError, int httpStatus,
                                              const QByteArray &answer);
};
