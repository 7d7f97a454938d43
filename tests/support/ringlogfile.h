#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtEndian>

// The tunnel's ring log file as a test reads it, with the layout spelled out here on its
// own: the magic at 0, the next index at 4, then 2048 slots of 520 bytes at 8 + 520 * i,
// each a 64-bit timestamp and 512 bytes of text. Header only.
namespace testsupport::ringlog {

inline constexpr qint64 expectedSize = 1064968;
inline constexpr quint32 expectedMagic = 0xBADBABE;

struct Line
{
    quint64 timestamp = 0;
    QString text;
};

struct Contents
{
    qint64 size = -1; // -1: no file
    quint32 magic = 0;
    quint32 nextIndex = 0;
    QList<Line> lines; // the written slots, oldest first
};

inline Contents read(const QString &path)
{
    Contents contents;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return contents;
    const QByteArray bytes = file.readAll();
    contents.size = bytes.size();
    if (bytes.size() < expectedSize)
        return contents;
    const auto u32 = [&bytes](qint64 at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
    contents.magic = u32(0);
    contents.nextIndex = u32(4);
    for (int n = 0; n < 2048; ++n) {
        const qint64 at = 8 + 520 * qint64((contents.nextIndex + n) % 2048);
        const quint64 timestamp = qFromLittleEndian<quint64>(bytes.constData() + at);
        if (timestamp == 0)
            continue;
        const QByteArray text = bytes.mid(at + 8, 512);
        const qsizetype end = text.indexOf('\0');
        contents.lines.append({timestamp, QString::fromUtf8(end < 0 ? text : text.left(end))});
    }
    return contents;
}

inline QStringList texts(const Contents &contents)
{
    QStringList list;
    for (const Line &line : contents.lines)
        list << line.text;
    return list;
}

} // namespace testsupport::ringlog
