/*
 * Turns tag text into a list of pieces once, then builds a datagram from that list on each render.
 * compile() reduces every tag it accepts to a kind with either fixed bytes or a count, and drops
 * tags that would add nothing, so render() needs no parsing or checks. A compiled packet is not
 * changed by rendering.
 */
#include "specialpacket.h"

#include "noiseprimitives.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QtEndian>

namespace owg {

namespace {

// Counts above this would not fit a datagram beside the rest of a special packet.
constexpr int maxTagCount = 1400;

const QRegularExpression &tagPattern()
{
    // Group 1 is the tag name and group 2 the optional argument: "<r 16>" gives "r" and "16",
    // while "<t>" gives "t" and an empty argument.
    static const QRegularExpression pattern = [] {
        QRegularExpression compiled(QStringLiteral("<(\\w+)(?:\\s+([^>]*))?>"));
        // Compiled now, under the static's guard: later matches on other threads only read.
        compiled.optimize();
        return compiled;
    }();
    return pattern;
}

// Returns 0 for anything unusable, which compile() takes as "add no piece". Too large a count is
// refused, not clamped: "1400" gives 1400, "1401" gives 0.
int tagCount(const QString &argument)
{
    bool ok = false;
    const int count = argument.toInt(&ok, 10);
    return ok && count >= 1 && count <= maxTagCount ? count : 0;
}

QByteArray randomFrom(QByteArrayView alphabet, int count)
{
    QByteArray out = noise::randomBytes(count);
    for (char &c : out)
        c = alphabet[quint8(c) % alphabet.size()];
    return out;
}

QByteArray hexBytes(QString argument)
{
    // The prefix has to go before filtering, which would skip the "x" but keep its "0" as a digit:
    // "0x1a2b" would then give three bytes instead of two.
    if (argument.startsWith(QLatin1String("0x")))
        argument.remove(0, 2);
    QByteArray digits;
    for (const QChar c : argument)
        if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))
            digits.append(char(c.unicode()));
    return QByteArray::fromHex(digits);
}

} // namespace

SpecialPacket SpecialPacket::compile(const QString &spec, QStringList *unknownTags)
{
    SpecialPacket packet;
    QRegularExpressionMatchIterator tags = tagPattern().globalMatch(spec);
    while (tags.hasNext()) {
        const QRegularExpressionMatch tag = tags.next();
        const QString name = tag.captured(1);
        const QString argument = tag.captured(2).trimmed();
        if (name == QLatin1String("b")) {
            const QByteArray bytes = hexBytes(argument);
            if (!bytes.isEmpty())
                packet.m_pieces.append({Kind::bytes, bytes, 0});
        } else if (name == QLatin1String("r") || name == QLatin1String("rc") || name == QLatin1String("rd")) {
            const Kind kind = name == QLatin1String("r") ? Kind::random : name == QLatin1String("rc") ? Kind::letters : Kind::digits;
            // A known tag with a bad count is dropped without being reported; unknownTags receives
            // only names that match no branch.
            if (const int count = tagCount(argument))
                packet.m_pieces.append({kind, {}, count});
        } else if (name == QLatin1String("t")) {
            packet.m_pieces.append({Kind::time, {}, 0});
        } else if (unknownTags) {
            unknownTags->append(name);
        }
    }
    return packet;
}

bool SpecialPacket::isEmpty() const
{
    // Enough as a test because compile() never stores a piece of zero length.
    return m_pieces.isEmpty();
}

QByteArray SpecialPacket::render() const
{
    QByteArray out;
    for (const Piece &piece : m_pieces) {
        switch (piece.kind) {
        case Kind::bytes: out += piece.bytes; break;
        case Kind::random: out += noise::randomBytes(piece.count); break;
        case Kind::letters:
            out += randomFrom("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", piece.count);
            break;
        case Kind::digits: out += randomFrom("0123456789", piece.count); break;
        case Kind::time: {
            QByteArray seconds(4, '\0');
            // Keeps the low 32 bits of the time, most significant byte first, so a time of 1
            // becomes 00 00 00 01.
            qToBigEndian(quint32(QDateTime::currentSecsSinceEpoch()), seconds.data());
            out += seconds;
            break;
        }
        }
    }
    return out;
}

} // namespace owg
