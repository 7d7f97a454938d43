#include "probeparams.h"

#include "wghandshake.h"

#include <QDebug>
#include <QJsonValue>

#include <limits>
#include <optional>

namespace {

// The largest UDP payload over IPv4: a prefixed message must fit one datagram.
constexpr int maxDatagramSize = 65507;

int number(const QJsonObject &obfuscation, const char *key)
{
    bool ok = false;
    const int value = obfuscation.value(QLatin1String(key)).toString().toInt(&ok, 10);
    return ok ? value : 0;
}

std::optional<quint32> unsignedNumber(const QString &piece)
{
    const QString digits = piece.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const quint32 value = digits.toUInt(&ok, 10);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

void warnOutOfRange(const char *key, const QJsonObject &obfuscation)
{
    qWarning() << "[HEALTH] wg probe: obfuscation parameter out of range" << key
               << obfuscation.value(QLatin1String(key)).toString();
}

} // namespace

TypeRange TypeRange::fromText(const QString &text)
{
    if (text.isEmpty())
        return {};
    const QStringList pieces = text.split(QLatin1Char('-'));
    const std::optional<quint32> low = unsignedNumber(pieces.at(0));
    const std::optional<quint32> high = pieces.size() > 1 ? unsignedNumber(pieces.at(1)) : low;
    if (!low || !high || *high < *low) {
        qWarning() << "[HEALTH] wg probe: bad magic header range" << text;
        return {};
    }
    return {*low, *high, true};
}

ProbeParams ProbeParams::fromObfuscation(const QJsonObject &obfuscation)
{
    ProbeParams params;
    params.junkCount = number(obfuscation, "Jc");
    params.junkMin = number(obfuscation, "Jmin");
    params.junkMax = number(obfuscation, "Jmax");
    if (params.junkCount < 0 || params.junkMin < 0 || params.junkMax < params.junkMin
        || params.junkMax > maxJunkSize)
        params.junkCount = 0;
    params.initPrefix = number(obfuscation, "S1");
    params.responsePrefix = number(obfuscation, "S2");
    params.cookiePrefix = number(obfuscation, "S3");

    const auto range = [&obfuscation](const char *key) {
        return TypeRange::fromText(obfuscation.value(QLatin1String(key)).toString());
    };
    params.initTypes = range("H1");
    params.responseTypes = range("H2");
    params.cookieTypes = range("H3");

    for (const char *key : {"I1", "I2", "I3", "I4", "I5"}) {
        const QString spec = obfuscation.value(QLatin1String(key)).toString();
        if (!spec.isEmpty())
            params.specialPackets.append(spec);
    }

    const QByteArray::FromBase64Result key = QByteArray::fromBase64Encoding(
        obfuscation.value(QLatin1String("HeaderProtectionKey")).toString().toLatin1(),
        QByteArray::AbortOnBase64DecodingErrors);
    if (key && key.decoded.size() == noise::keySize)
        params.headerProtectionKey = key.decoded;

    // Values from cards and files: a negative prefix would put the message before its
    // buffer, a full 32-bit range has a width of 0 to draw from, and each junk datagram
    // is held in memory.
    const auto refuse = [&params, &obfuscation](const char *key) {
        warnOutOfRange(key, obfuscation);
        params.usable = false;
    };
    const struct
    {
        const char *key;
        int value;
        int messageSize;
    } prefixes[] = {{"S1", params.initPrefix, WgHandshake::initiationSize},
                    {"S2", params.responsePrefix, WgHandshake::responseSize},
                    {"S3", params.cookiePrefix, WgHandshake::cookieReplySize}};
    for (const auto &prefix : prefixes)
        if (prefix.value < 0 || prefix.value > maxDatagramSize - prefix.messageSize)
            refuse(prefix.key);
    const struct
    {
        const char *key;
        TypeRange range;
    } ranges[] = {{"H1", params.initTypes}, {"H2", params.responseTypes}, {"H3", params.cookieTypes}};
    for (const auto &range : ranges)
        if (range.range.valid && range.range.low == 0 && range.range.high == std::numeric_limits<quint32>::max())
            refuse(range.key);
    if (params.junkCount > maxJunkCount)
        refuse("Jc");
    return params;
}
