#pragma once

#include "noiseprimitives.h"

#include <QByteArray>
#include <QtGlobal>

// The initiator's side of one WireGuard handshake: its initiation message and the checks
// of the answers addressed to it. It holds the handshake's secrets (wiped when it goes)
// and belongs to one thread.
class WgHandshake
{
public:
    static constexpr int initiationSize = 148;
    static constexpr int responseSize = 92;
    static constexpr int cookieReplySize = 64;
    static constexpr quint32 initiationType = 1;
    static constexpr quint32 responseType = 2;
    static constexpr quint32 cookieReplyType = 3;

    // 32 bytes each; a configuration without a preshared key uses 32 zero bytes.
    struct Keys
    {
        QByteArray privateKey;
        QByteArray serverPublicKey;
        QByteArray presharedKey;
    };

    // What a real initiation draws fresh; fixed values give a reproducible message.
    struct Fresh
    {
        QByteArray ephemeralPrivateKey; // 32 bytes
        quint32 senderIndex = 0;
        QByteArray timestamp; // 12 bytes of TAI64N
    };

    enum class Outcome {
        Built,
        // Either X25519 key could not be made from its bytes.
        KeyObjectFailed,
        // The hash of the construction, of the identifier or of the mac1 key, or mac1 itself.
        HashFailed,
        // Any other step: a public key, a Diffie-Hellman result (all zeros too), a seal.
        BuildFailed,
    };

    WgHandshake() = default;
    ~WgHandshake();
    WgHandshake(const WgHandshake &) = delete;
    WgHandshake &operator=(const WgHandshake &) = delete;

    // type is the message type to write, 1 for a standard server.
    Outcome build(const Keys &keys, const Fresh &fresh, quint32 type = initiationType);

    // The 148 bytes, type and sender index little-endian, mac2 zero (no cookie is kept).
    QByteArray initiation() const { return m_initiation; }
    quint32 senderIndex() const { return m_senderIndex; }

    // A response (92 bytes, its type not looked at) for our sender index whose encrypted
    // empty payload opens: only a server holding the server key and the preshared key
    // can make it.
    bool acceptsResponse(QByteArrayView message) const;
    // A cookie reply (64 bytes, its type not looked at) for our sender index whose cookie
    // opens under the key derived from the server key, bound to our mac1: a reply made
    // without that key, or for another initiation, proves nothing.
    bool acceptsCookieReply(QByteArrayView message) const;

    // TAI64N of a wall-clock time in milliseconds since the Unix epoch.
    static QByteArray tai64n(qint64 unixMs);

private:
    noise::X25519Key m_static;
    noise::X25519Key m_ephemeral;
    QByteArray m_serverPublicKey;
    QByteArray m_presharedKey;
    QByteArray m_chainingKey;
    QByteArray m_hash;
    QByteArray m_mac1;
    QByteArray m_initiation;
    quint32 m_senderIndex = 0;
};

// Little-endian 32-bit fields of the handshake messages.
quint32 wgField(QByteArrayView message, int offset);
