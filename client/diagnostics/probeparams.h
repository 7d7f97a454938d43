#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// A range of message type values of an owg server, both ends included.
struct TypeRange
{
    quint32 low = 0;
    quint32 high = 0;
    bool valid = false;

    bool contains(quint32 type) const { return valid && type >= low && type <= high; }
    // An invalid range stands for the standard type.
    bool admits(quint32 type, quint32 standardType) const { return valid ? contains(type) : type == standardType; }

    // "low-high" or a single number; an empty text is invalid without a word, any other
    // text that is not a range is invalid with a warning.
    static TypeRange fromText(const QString &text);
};

// What the handshake probe takes from an owg obfuscation parameter set (short names,
// text values).
struct ProbeParams
{
    // Each junk datagram is built in memory before sending: a card may not ask for more.
    static constexpr int maxJunkCount = 128;
    // The largest junk datagram an owg server sends.
    static constexpr int maxJunkSize = 1200;

    int junkCount = 0;
    int junkMin = 0;
    int junkMax = 0;
    int initPrefix = 0;
    int responsePrefix = 0;
    int cookiePrefix = 0;
    TypeRange initTypes;
    TypeRange responseTypes;
    TypeRange cookieTypes;
    QStringList specialPackets;
    QByteArray headerProtectionKey; // 32 bytes, or empty: no header protection

    // False when a value is out of the range the probe can work with (a negative prefix
    // or one past a datagram's size, a type range of all 2^32 values, more junk than
    // maxJunkCount); the warning has been written then.
    bool usable = true;

    static ProbeParams fromObfuscation(const QJsonObject &obfuscation);
};
