/*
 * Reads the wire parameters from a JSON object of strings and records what is wrong with them
 * instead of failing. fromValues() stores prefixes, type ranges and junk numbers first and checks
 * their limits afterwards; values over a limit are kept, with an entry in problems. Callers
 * therefore ask hasOutOfRange() before using the result.
 */
#include "wireparams.h"

#include <QJsonValue>

#include <limits>
#include <optional>

namespace owg {

namespace {

// Index i means the same message here as in prefixes, types, messageSizes and standardTypes, so
// the order must not change.
const char *const prefixKeys[messageCount] = {"S1", "S2", "S3", "S4"};
const char *const rangeKeys[messageCount] = {"H1", "H2", "H3", "H4"};

// A missing key and a value that is not a JSON string both give an empty text, so a bare JSON
// number counts as absent.
QString text(const QJsonObject &values, const char *key)
{
    return values.value(QLatin1String(key)).toString();
}

// Missing, malformed and overflowing numbers all become 0; negative ones pass through for
// fromValues() to judge.
int number(const QJsonObject &values, const char *key)
{
    bool ok = false;
    const int value = text(values, key).toInt(&ok, 10);
    return ok ? value : 0;
}

std::optional<quint32> unsignedNumber(const QString &piece)
{
    const QString digits = piece.trimmed();
    if (digits.isEmpty())
        return std::nullopt;
    // Checked by hand because toUInt() would also take a leading plus sign. Overflow is left to
    // toUInt(): 4294967296 gives nullopt.
    for (const QChar c : digits)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    bool ok = false;
    const quint32 value = digits.toUInt(&ok, 10);
    return ok ? std::optional<quint32>(value) : std::nullopt;
}

} // namespace

// A single number is a range of one, "5" giving 5 to 5, and "5-9" gives 5 to 9. Empty text is
// simply unset, while "9-5" or "-5" (an empty first piece) is malformed. Both cases return the
// default range, so only the flag tells them apart.
TypeRange TypeRange::fromText(const QString &text, bool *malformed)
{
    if (malformed)
        *malformed = false;
    if (text.isEmpty())
        return {};
    const QStringList pieces = text.split(QLatin1Char('-'));
    const std::optional<quint32> low = unsignedNumber(pieces.at(0));
    const std::optional<quint32> high = pieces.size() > 1 ? unsignedNumber(pieces.at(1)) : low;
    if (!low || !high || *high < *low) {
        if (malformed)
            *malformed = true;
        return {};
    }
    return {*low, *high, true};
}

bool WireParams::hasOutOfRange(const QStringList &keys) const
{
    // An empty key list asks about every key.
    for (const Problem &problem : problems)
        if (problem.kind == Problem::Kind::outOfRange && (keys.isEmpty() || keys.contains(problem.key)))
            return true;
    return false;
}

// True when the parameters leave standard messages as they are. The header protection key needs no
// test: with all prefixes 0 there is no room for its nonce, so it has no effect.
bool WireParams::isPlain() const
{
    if (junkCount > 0 || !specialPackets.isEmpty())
        return false;
    for (int i = 0; i < messageCount; ++i) {
        if (prefixes[i] != 0)
            return false;
        const TypeRange &range = types[i];
        // An unset range counts as standard; a set one must hold the standard type and nothing
        // else.
        if (range.valid && !(range.low == standardTypes[i] && range.high == standardTypes[i]))
            return false;
    }
    return true;
}

WireParams WireParams::fromValues(const QJsonObject &values)
{
    WireParams params;
    params.junkCount = number(values, "Jc");
    params.junkMin = number(values, "Jmin");
    params.junkMax = number(values, "Jmax");
    // Junk limits that contradict each other switch junk off without a problem entry: Jmin 50 with
    // Jmax 40 gives a count of 0. The count check further down then sees that 0.
    if (params.junkCount < 0 || params.junkMin < 0 || params.junkMax < params.junkMin
        || params.junkMax > maxJunkSize)
        params.junkCount = 0;
    for (int i = 0; i < messageCount; ++i)
        params.prefixes[i] = number(values, prefixKeys[i]);
    for (int i = 0; i < messageCount; ++i) {
        bool malformed = false;
        params.types[i] = TypeRange::fromText(text(values, rangeKeys[i]), &malformed);
        if (malformed)
            params.problems.append({Problem::Kind::malformedRange, QLatin1String(rangeKeys[i]), text(values, rangeKeys[i])});
    }
    for (const char *key : {"I1", "I2", "I3", "I4", "I5"}) {
        const QString spec = text(values, key);
        if (!spec.isEmpty())
            params.specialPackets.append(spec);
    }
    // Strict decoding: a single bad character rejects the whole text. A bad or wrongly sized key
    // is not recorded in problems, and headerProtectionKey keeps its default.
    const QByteArray::FromBase64Result key = QByteArray::fromBase64Encoding(
        text(values, "HeaderProtectionKey").toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (key && key.decoded.size() == protectionKeySize)
        params.headerProtectionKey = key.decoded;

    // Values from cards and files: a negative prefix would put the message before its
    // buffer, a full 32-bit range has a width of 0 to draw from, and each junk datagram
    // is held in memory.
    const auto outOfRange = [&](const char *key) {
        params.problems.append({Problem::Kind::outOfRange, QLatin1String(key), text(values, key)});
    };
    for (int i = 0; i < messageCount; ++i)
        if (params.prefixes[i] < 0 || params.prefixes[i] > maxDatagramSize - messageSizes[i])
            outOfRange(prefixKeys[i]);
    for (int i = 0; i < messageCount; ++i) {
        const TypeRange &range = params.types[i];
        // Only the complete range is refused: 0 to 4294967295 has 2^32 values, which wraps to 0 in
        // 32 bits, while 1 to 4294967295 still has a width that fits.
        if (range.valid && range.low == 0 && range.high == std::numeric_limits<quint32>::max())
            outOfRange(rangeKeys[i]);
    }
    if (params.junkCount > maxJunkCount)
        outOfRange("Jc");
    return params;
}

} // namespace owg
