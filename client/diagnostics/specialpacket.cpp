/*
 * Turns a text of tags into the bytes of one packet, with each recognised tag adding its part in
 * the order written. Text between tags is skipped, and an argument that cannot be used adds
 * nothing, so a malformed tag shortens the packet instead of failing the whole build. The compiled
 * pattern is the only state shared between calls.
 */
#include "handshakeprobe.h"
#include "noiseprimitives.h"

#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>
#include <QtEndian>

namespace {

// Counts above this would not fit a datagram beside the rest of a special packet.
constexpr int maxTagCount = 1400;

const QRegularExpression &tagPattern()
{
    static const QRegularExpression pattern = [] {
        QRegularExpression compiled(QStringLiteral("<(\\w+)(?:\\s+([^>]*))?>"));
        // Compiled now, under the static's guard: later matches on pool threads only read.
        compiled.optimize();
        return compiled;
    }();
    return pattern;
}

// Zero stands for a count that is missing, not decimal or out of range: "1400" gives 1400, while
// "1401", "0" and "0x10" give 0.
int tagCount(const QString &argument)
{
    bool ok = false;
    const int count = argument.toInt(&ok, 10);
    return ok && count >= 1 && count <= maxTagCount ? count : 0;
}

QByteArray randomFrom(QByteArrayView alphabet, int count)
{
    QByteArray out = noise::randomBytes(count);
    // The cast to quint8 keeps bytes above 127 from becoming negative indexes. With the ten
    // digits, a random byte of 57 picks index 7.
    for (char &c : out)
        c = alphabet[quint8(c) % alphabet.size()];
    return out;
}

QByteArray hexBytes(QString argument)
{
    if (argument.startsWith(QLatin1String("0x")))
        argument.remove(0, 2);
    QByteArray digits;
    // Anything but ASCII hex digits is dropped, so "0x0a ff" gives the two bytes 0a and ff.
    // fromHex pairs digits from the end: "abc" gives 0a and bc.
    for (const QChar c : argument)
        if ((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))
            digits.append(char(c.unicode()));
    return QByteArray::fromHex(digits);
}

} // namespace

QByteArray buildSpecialPacket(const QString &spec)
{
    QByteArray out;
    QRegularExpressionMatchIterator tags = tagPattern().globalMatch(spec);
    while (tags.hasNext()) {
        const QRegularExpressionMatch tag = tags.next();
        const QString name = tag.captured(1);
        const QString argument = tag.captured(2).trimmed();
        if (name == QLatin1String("b")) {
            out += hexBytes(argument);
        } else if (name == QLatin1String("r")) {
            out += noise::randomBytes(tagCount(argument));
        } else if (name == QLatin1String("rc")) {
            out += randomFrom("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ", tagCount(argument));
        } else if (name == QLatin1String("rd")) {
            out += randomFrom("0123456789", tagCount(argument));
        } else if (name == QLatin1String("t")) {
            // The current Unix time in seconds, big-endian in four bytes.
            QByteArray seconds(4, '\0');
            qToBigEndian(quint32(QDateTime::currentSecsSinceEpoch()), seconds.data());
            out += seconds;
        } else {
            // An unknown tag adds no bytes, but the tags after it are still built.
            qWarning() << "[HEALTH] wg probe: unknown I-tag" << name << "in" << spec;
        }
    }
    return out;
}
