#include "apiutils.h"

#include "inflation.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>

#include <climits>
#include <cmath>

namespace {

const QString configVersionKey = QStringLiteral("config_version");
const QString apiConfigKey = QStringLiteral("api_config");
const QString authDataKey = QStringLiteral("auth_data");

// The byte that stands in all four length bytes' place is 255, whatever the length.
const QByteArray vpnKeyHeader = QByteArray::fromRawData("\x00\x00\x00\xff", 4);
const int vpnKeyCompressionLevel = 6;

// The key's texts come from the service and from the user (names, descriptions): a
// quote or backslash inside one must not end the string or add members, so they are
// escaped by the JSON rules. Control characters are left to escapeUnicode, whose
// \u00XX form is valid JSON too.
QString jsonString(const QString &text)
{
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\');
        out += c;
    }
    out += QLatin1Char('"');
    return out;
}

QString member(const QString &name, const QString &value)
{
    return jsonString(name) + QStringLiteral(": ") + value;
}

} // namespace

QString ApiUtils::premiumPlanId()
{
    return QStringLiteral("qelv-") + QStringLiteral("premium");
}

QString ApiUtils::freePlanId()
{
    return QStringLiteral("qelv-") + QStringLiteral("free");
}

int ApiUtils::configVersion(const QJsonObject &serverConfig)
{
    const QJsonValue value = serverConfig.value(configVersionKey);
    if (!value.isDouble())
        return 0;
    const double number = std::trunc(value.toDouble());
    if (!std::isfinite(number) || number > INT_MAX || number < INT_MIN)
        return 0;
    return static_cast<int>(number);
}

bool ApiUtils::isServerFromApi(const QJsonObject &serverConfig)
{
    const int version = configVersion(serverConfig);
    return version == 1 || version == 2;
}

int ApiUtils::configType(const QJsonObject &serverConfig)
{
    const int version = configVersion(serverConfig);
    if (version == 1)
        return LegacyServiceKey;
    if (version != 2)
        return SelfHosted;

    const QString plan = planOrServiceType(serverConfig.value(apiConfigKey).toObject());
    if (plan == premiumPlanId() || plan == QLatin1String("qelv-access"))
        return PremiumPlan;
    if (plan == freePlanId())
        return FreePlan;
    if (plan == QLatin1String("external-premium"))
        return ExternalPremium;
    return SelfHosted;
}

QString ApiUtils::planOrServiceType(const QJsonObject &apiConfig)
{
    const QString plan = apiConfig.value(QLatin1String("plan")).toString();
    if (!plan.isEmpty())
        return plan;
    return apiConfig.value(QLatin1String("service_type")).toString();
}

bool ApiUtils::isPremiumServer(const QJsonObject &serverConfig)
{
    switch (configType(serverConfig)) {
    case LegacyServiceKey:
    case PremiumPlan:
    case ExternalPremium:
        return true;
    default:
        return false;
    }
}

bool ApiUtils::isSubscriptionExpired(const QString &subscriptionEndDate)
{
    return isSubscriptionExpired(subscriptionEndDate, QDateTime::currentDateTimeUtc());
}

bool ApiUtils::isSubscriptionExpired(const QString &subscriptionEndDate, const QDateTime &now)
{
    const QDateTime endDate = QDateTime::fromString(subscriptionEndDate, Qt::ISODateWithMs);
    if (!endDate.isValid())
        return true;
    return endDate < now;
}

QString ApiUtils::escapeUnicode(const QString &input)
{
    QString out;
    out.reserve(input.size());
    for (const QChar c : input) {
        const ushort unit = c.unicode();
        if (unit >= 32 && unit <= 126) {
            out += c;
        } else {
            out += QStringLiteral("\\u");
            out += QStringLiteral("%1").arg(unit, 4, 16, QLatin1Char('0'));
        }
    }
    return out;
}

QString ApiUtils::apiConfigVpnKey(const QJsonObject &serverConfig)
{
    if (configType(serverConfig) != PremiumPlan)
        return QString();

    const QJsonObject apiConfig = serverConfig.value(apiConfigKey).toObject();
    const QJsonObject authData = serverConfig.value(authDataKey).toObject();
    const QString text = serverConfig.value(QLatin1String("name")).toString();
    const QString description = serverConfig.value(QLatin1String("description")).toString();

    const QString api = QLatin1Char('{')
        + member(QStringLiteral("service_type"), jsonString(apiConfig.value(QLatin1String("service_type")).toString()))
        + QStringLiteral(", ")
        + member(QStringLiteral("service_protocol"),
                 jsonString(apiConfig.value(QLatin1String("service_protocol")).toString()))
        + QStringLiteral(", ")
        + member(QStringLiteral("user_country_code"),
                 jsonString(apiConfig.value(QLatin1String("user_country_code")).toString()))
        + QLatin1Char('}');
    const QString auth = QLatin1Char('{')
        + member(QStringLiteral("api_key"), jsonString(authData.value(QLatin1String("api_key")).toString()))
        + QLatin1Char('}');
    const QString json = QLatin1Char('{')
        + member(QStringLiteral("name"), jsonString(text)) + QStringLiteral(", ")
        + member(QStringLiteral("description"), jsonString(description)) + QStringLiteral(", ")
        + member(configVersionKey, QString::number(configVersion(serverConfig))) + QStringLiteral(", ")
        + member(apiConfigKey, api) + QStringLiteral(", ")
        + member(authDataKey, auth)
        + QLatin1Char('}');

    QByteArray compressed = qCompress(escapeUnicode(json).toUtf8(), vpnKeyCompressionLevel);
    compressed.replace(0, vpnKeyHeader.size(), vpnKeyHeader);

    return QStringLiteral("vpn://")
        + QString::fromLatin1(compressed.toBase64(QByteArray::Base64UrlEncoding));
}

QByteArray ApiUtils::vpnKeyPayload(const QString &key, VpnKeySource source, bool *tooLarge)
{
    using qelv::Inflation;
    *tooLarge = false;
    QByteArray text = QString(key).remove(QStringLiteral("vpn://")).toUtf8();
    // The two alphabets differ only in these two characters, so one decoding reads both.
    if (source == VpnKeySource::Gateway)
        text.replace('-', '+').replace('_', '/');
    const QByteArray decoded = QByteArray::fromBase64(
        text, source == VpnKeySource::Gateway ? QByteArray::Base64Encoding : QByteArray::Base64UrlEncoding);

    QByteArray inflated;
    Inflation inflation = qelv::inflateLengthPrefixed(decoded, &inflated);
    if (inflation == Inflation::NotCompressed && source == VpnKeySource::Gateway)
        inflation = qelv::gunzip(decoded, &inflated);
    switch (inflation) {
    case Inflation::Done:
        return inflated;
    case Inflation::TooLarge:
        *tooLarge = true;
        return QByteArray();
    case Inflation::NotCompressed:
        break;
    }
    return decoded;
}
