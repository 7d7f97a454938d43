#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Expected binary buffers written out by a test, field by field, independent of the code
// that builds them.
namespace testsupport {

// The low size bytes of value, least significant first.
inline QByteArray littleEndian(quint64 value, int size)
{
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = char((value >> (8 * i)) & 0xff);
    return bytes;
}

// The text as UTF-16LE code units, without a terminator.
inline QByteArray utf16le(const QString &text)
{
    QByteArray bytes;
    for (const QChar c : text)
        bytes += littleEndian(c.unicode(), 2);
    return bytes;
}

} // namespace testsupport
