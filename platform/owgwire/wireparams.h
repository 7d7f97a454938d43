#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <array>

// The owg wire form of WireGuard's messages, as its parameters (Jc, Jmin, Jmax, S1-S4,
// H1-H4, I1-I5, HeaderProtectionKey) describe it: junk and special datagrams before each
// handshake initiation, a random prefix before each message, message types drawn from a
// range in place of the standard ones, and the message (of transport data: its header)
// XORed with a ChaCha20 key stream when a header protection key is given.
namespace owg {

// WireGuard's four messages, in the order of their S and H parameters.
enum class Message { initiation = 0, response = 1, cookieReply = 2, transport = 3 };
inline constexpr int messageCount = 4;
inline constexpr int indexOf(Message message) { return int(message); }

inline constexpr quint32 standardTypes[messageCount] = {1, 2, 3, 4};
inline constexpr int initiationSize = 148;
inline constexpr int responseSize = 92;
inline constexpr int cookieReplySize = 64;
// Type, receiver index and counter; the smallest transport message adds only its tag.
inline constexpr int transportHeaderSize = 16;
inline constexpr int transportMinimumSize = transportHeaderSize + 16;
// The handshake messages have one size each, transport data a smallest one.
inline constexpr int messageSizes[messageCount] = {initiationSize, responseSize, cookieReplySize, transportMinimumSize};
// The largest UDP payload over IPv4: a prefixed message must fit one datagram.
inline constexpr int maxDatagramSize = 65507;
// Header protection takes its nonce from the first bytes of the datagram.
inline constexpr int protectionNonceSize = 12;
inline constexpr int protectionKeySize = 32;

// A range of message type values, both ends included.
struct TypeRange
{
    quint32 low = 0;
    quint32 high = 0;
    bool valid = false;

    bool contains(quint32 type) const { return valid && type >= low && type <= high; }
    // An invalid range stands for the standard type.
    bool admits(quint32 type, quint32 standardType) const { return valid ? contains(type) : type == standardType; }
    // Draws a value of the range from a random number (the standard type for an invalid range).
    quint32 draw(quint32 random, quint32 standardType) const
    {
        if (!valid)
            return standardType;
        if (high == low)
            return low;
        return low + random % (high - low + 1);
    }

    // "low-high" or a single number (pieces after the second are ignored). An empty text is
    // invalid; *malformed tells any other text that is no range.
    static TypeRange fromText(const QString &text, bool *malformed = nullptr);
};

// The parameters as the wire form takes them from a set of texts under their short names.
struct WireParams
{
    // Each junk datagram is built in memory before sending: a card may not ask for more.
    static constexpr int maxJunkCount = 128;
    // The largest junk datagram an owg server sends.
    static constexpr int maxJunkSize = 1200;

    int junkCount = 0;
    int junkMin = 0;
    int junkMax = 0;
    std::array<int, messageCount> prefixes{};      // S1 to S4
    std::array<TypeRange, messageCount> types{};   // H1 to H4
    QStringList specialPackets;                    // the non-empty ones of I1 to I5, in order
    QByteArray headerProtectionKey;                // 32 bytes, or empty: no header protection

    // What was wrong with a value, in the order found. A malformed range is read as no
    // range; a value out of range leaves the set unusable where that value is used.
    struct Problem
    {
        enum class Kind { malformedRange, outOfRange };
        Kind kind;
        QString key;
        QString value;
    };
    QList<Problem> problems;

    int prefix(Message message) const { return prefixes[indexOf(message)]; }
    const TypeRange &typeRange(Message message) const { return types[indexOf(message)]; }
    // True when some value cannot be used; keys names the ones that matter to the caller
    // (empty: all of them).
    bool hasOutOfRange(const QStringList &keys = {}) const;
    // True when nothing of the standard form changes on the wire: no datagram before an
    // initiation, no prefix, standard types.
    bool isPlain() const;

    // values: texts under "Jc", "Jmin", "Jmax", "S1"-"S4", "H1"-"H4", "I1"-"I5" and
    // "HeaderProtectionKey". A value that is not a text, or not a number where one is
    // asked for, counts as 0; junk settings that do not fit each other switch junk off.
    static WireParams fromValues(const QJsonObject &values);
};

} // namespace owg
