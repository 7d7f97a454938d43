#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

namespace owg {

// One special datagram (I1 to I5) made from its tag text: every "<name argument>" in the
// text appends bytes, text outside the tags is ignored. "b" the hexadecimal bytes of its
// argument (an optional "0x" first, other characters skipped), "r", "rc" and "rd" that
// many random bytes, letters or digits (1 to 1400), "t" the Unix time in seconds as 4
// bytes big-endian. Read once; each rendering draws its random bytes and time anew.
class SpecialPacket
{
public:
    SpecialPacket() = default;
    // The names of tags it does not know go to *unknownTags (they add nothing).
    static SpecialPacket compile(const QString &spec, QStringList *unknownTags = nullptr);

    QByteArray render() const;
    // Renders to no bytes at all.
    bool isEmpty() const;

private:
    enum class Kind { bytes, random, letters, digits, time };
    struct Piece
    {
        Kind kind;
        QByteArray bytes; // Kind::bytes
        int count = 0;    // the random kinds
    };
    QList<Piece> m_pieces;
};

} // namespace owg
