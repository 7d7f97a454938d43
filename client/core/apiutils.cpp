/*
 * Sorts server entries by version and plan, and converts between premium entries and their text
 * keys. Classification is one chain: configVersion feeds configType, which reads the plan through
 * planOrServiceType, and both the premium test and the key export rest on configType. The export
 * writes JSON, compresses it, overwrites the length prefix and encodes the result. vpnKeyPayload
 * takes those steps in reverse and leaves parsing to its caller. No state is kept between calls.
 */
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

constexpr char hexDigits[] = "0123456789abcdef";

// Quote (34) and backslash (92) lie inside this range, so a caller that writes JSON has to escape
// them itself, as writeKeyText does.
bool isPrintableAscii(char16_t unit)
{
    return unit >= 32 && unit <= 126;
}

// The key's texts come from the service and from the user (names, descriptions): a
// quote or backslash inside one must not end the string or add members, so they are
// escaped by the JSON rules. Every other unit outside 32..126 becomes \\uXXXX, which is
// valid JSON too, so the key's text is pure ASCII.
char *writeKeyText(char *out, QStringView text)
{
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    for (; p != end; ++p) {
        const char16_t unit = *p;
        if (isPrintableAscii(unit)) {
            if (unit == u'"' || unit == u'\\')
                *out++ = '\\';
            *out++ = char(unit);
            continue;
        }
        // Four hex digits, highest first: U+00E9 gives 0, 0, e, 9. A character beyond U+FFFF is
        // two UTF-16 units and so becomes two escapes, the surrogate pair JSON expects.
        out[0] = '\\';
        out[1] = 'u';
        out[2] = hexDigits[unit >> 12];
        out[3] = hexDigits[(unit >> 8) & 0xf];
        out[4] = hexDigits[(unit >> 4) & 0xf];
        out[5] = hexDigits[unit & 0xf];
        out += 6;
    }
    return out;
}

// The one-line JSON text of a key, written in one pass into a buffer room enough for the
// longest escaping: keys are made for every row the service list shows.
QByteArray keyText(const std::initializer_list<QStringView> parts)
{
    // Even parts are the text's fixed pieces, odd ones the values between quotes.
    qsizetype room = 0;
    // Six bytes, one full escape, is the most a unit can take, so the writes below need no bounds
    // check.
    for (const QStringView part : parts)
        room += 6 * part.size();
    QByteArray text(room, Qt::Uninitialized);
    char *const start = text.data();
    char *out = start;
    bool isValue = false;
    for (const QStringView part : parts) {
        if (isValue) {
            out = writeKeyText(out, part);
        } else {
            // Fixed pieces are narrowed to one byte per unit and not escaped, so they must be
            // ASCII.
            for (const QChar c : part)
                *out++ = char(c.unicode());
        }
        // Parts have to alternate strictly, with an empty value still passed: a part left out
        // would swap the roles, escaping JSON syntax and writing values raw.
        isValue = !isValue;
    }
    text.truncate(out - start);
    return text;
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
    // Truncating before the range test lets 2147483647.5 pass as 2147483647.
    const double number = std::trunc(value.toDouble());
    // Converting a double outside int's range is undefined behaviour, so such a number becomes 0,
    // which configType treats as SelfHosted.
    if (!std::isfinite(number) || number > INT_MAX || number < INT_MIN)
        return 0;
    return static_cast<int>(number);
}

// Looks at the version alone: a version 2 entry with an unknown plan passes here, though
// configType calls it SelfHosted.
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

    // A missing "api_config" reads as an empty object, so the plan is empty, matches nothing below
    // and ends as SelfHosted.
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
    // Compares moments, not clock texts, so differing UTC offsets do not matter. An end date equal
    // to now has not expired yet.
    return endDate < now;
}

// Unlike writeKeyText, this leaves quotes and backslashes as they are, so the result is not ready
// to stand inside a JSON string.
QString ApiUtils::escapeUnicode(const QString &input)
{
    QString out;
    out.reserve(input.size());
    for (const QChar c : input) {
        const char16_t unit = c.unicode();
        if (isPrintableAscii(unit)) {
            out.append(c);
        } else {
            const char16_t escape[] = {u'\\', u'u', char16_t(hexDigits[unit >> 12]), char16_t(hexDigits[(unit >> 8) & 0xf]),
                                       char16_t(hexDigits[(unit >> 4) & 0xf]), char16_t(hexDigits[unit & 0xf])};
            out.append(QStringView(escape, 6));
        }
    }
    return out;
}

QString ApiUtils::apiConfigVpnKey(const QJsonObject &serverConfig)
{
    if (configType(serverConfig) != PremiumPlan)
        return QString();

    const QJsonObject apiConfig = serverConfig.value(apiConfigKey).toObject();
    const QString name = serverConfig.value(QLatin1String("name")).toString();
    const QString description = serverConfig.value(QLatin1String("description")).toString();
    const QString version = QString::number(configVersion(serverConfig));
    const QString serviceType = apiConfig.value(QLatin1String("service_type")).toString();
    const QString serviceProtocol = apiConfig.value(QLatin1String("service_protocol")).toString();
    const QString countryCode = apiConfig.value(QLatin1String("user_country_code")).toString();
    const QString apiKey = serverConfig.value(authDataKey).toObject().value(QLatin1String("api_key")).toString();

    // The version is a number, not a quoted text: it stands in a fixed piece.
    const QString versionPiece = QStringLiteral("\", \"config_version\": ") + version
        + QStringLiteral(", \"api_config\": {\"service_type\": \"");
    // versionPiece is the fifth part, index 4, an even place, so its quotes stay JSON syntax. The
    // parts are views: the strings above must live until keyText returns.
    QByteArray compressed = qCompress(keyText({u"{\"name\": \"", name, u"\", \"description\": \"", description, versionPiece,
                                               serviceType, u"\", \"service_protocol\": \"", serviceProtocol,
                                               u"\", \"user_country_code\": \"", countryCode,
                                               u"\"}, \"auth_data\": {\"api_key\": \"", apiKey, u"\"}}"}),
                                      vpnKeyCompressionLevel);
    // qCompress puts the uncompressed length in four bytes ahead of the zlib stream. Replacing
    // exactly four bytes keeps the stream in place.
    compressed.replace(0, vpnKeyHeader.size(), vpnKeyHeader);

    const QByteArray encoded = compressed.toBase64(QByteArray::Base64UrlEncoding);
    QString key;
    key.reserve(6 + encoded.size());
    key.append(QLatin1String("vpn://")).append(QLatin1String(encoded));
    return key;
}

QByteArray ApiUtils::vpnKeyPayload(const QString &key, VpnKeySource source, bool *tooLarge)
{
    using qelv::Inflation;
    *tooLarge = false;
    QByteArray text = QString(key).remove(QStringLiteral("vpn://")).toUtf8();
    // The two alphabets differ only in these two characters, so one decoding reads both.
    if (source == VpnKeySource::Gateway)
        text.replace('-', '+').replace('_', '/');
    // By default fromBase64 skips characters outside its alphabet, so line breaks inside a pasted
    // key do not stop the decoding.
    const QByteArray decoded = QByteArray::fromBase64(
        text, source == VpnKeySource::Gateway ? QByteArray::Base64Encoding : QByteArray::Base64UrlEncoding);

    QByteArray inflated;
    Inflation inflation = qelv::inflateLengthPrefixed(decoded, &inflated);
    // Gzip is tried second, and just for NotCompressed: a TooLarge result must reach the switch
    // unchanged, or the caller would not learn that the limit was hit.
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
