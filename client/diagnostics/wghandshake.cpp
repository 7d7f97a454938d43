/*
 * Writes a WireGuard initiation as the Noise initiator and judges answers by whether the fields
 * the server sealed in them open. build has to succeed first, because both checks start from the
 * chaining key, hash, mac1 and sender index it leaves behind. The checks change none of that
 * state, so several answers can be tried against one initiation. Throughout, an empty byte array
 * or list from a primitive means failure and ends the work.
 */
#include "wghandshake.h"

#include <QtEndian>

namespace {

constexpr QByteArrayView construction = "Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s";
constexpr QByteArrayView identifier = "WireGuard v1 zx2c4 Jason@zx2c4.com";
constexpr QByteArrayView labelMac1 = "mac1----";
constexpr QByteArrayView labelCookie = "cookie--";

// Offsets of the response: type, sender, receiver, ephemeral, empty (sealed), mac1, mac2.
constexpr int responseReceiverOffset = 8;
constexpr int responseEphemeralOffset = 12;
constexpr int responseEmptyOffset = 44;
// Of the cookie reply: type, receiver, nonce, cookie (sealed).
constexpr int cookieReceiverOffset = 4;
constexpr int cookieNonceOffset = 8;
constexpr int cookieSealedOffset = 32;

// TAI64 counts from 1970 TAI with this label bit; the ten is TAI's offset from UTC
// at the epoch, as the protocol's own implementations write it.
constexpr quint64 tai64Base = (quint64(1) << 62) + 10;

QByteArray littleEndian32(quint32 value)
{
    QByteArray out(4, '\0');
    qToLittleEndian(value, out.data());
    return out;
}

} // namespace

// Reads four bytes without looking at the length, so offset + 4 must lie within the message. The
// two checks below compare the size before they call it.
quint32 wgField(QByteArrayView message, int offset)
{
    return qFromLittleEndian<quint32>(message.data() + offset);
}

WgHandshake::~WgHandshake()
{
    noise::wipe(m_presharedKey);
    noise::wipe(m_chainingKey);
}

// Eight bytes of seconds, then four of nanoseconds: 1500 ms becomes second 2^62 + 11 and 500000000
// ns. Big-endian order makes a later time compare greater byte by byte, which matters because a
// WireGuard server refuses a timestamp that is not newer than the last one from the same key.
QByteArray WgHandshake::tai64n(qint64 unixMs)
{
    QByteArray out(12, '\0');
    qToBigEndian(quint64(unixMs / 1000) + tai64Base, out.data());
    qToBigEndian(quint32(unixMs % 1000) * 1000000u, out.data() + 8);
    return out;
}

WgHandshake::Outcome WgHandshake::build(const Keys &keys, const Fresh &fresh, quint32 type)
{
    m_static = noise::X25519Key::fromPrivate(keys.privateKey);
    m_ephemeral = noise::X25519Key::fromPrivate(fresh.ephemeralPrivateKey);
    if (m_static.isNull() || m_ephemeral.isNull())
        return Outcome::KeyObjectFailed;
    m_serverPublicKey = keys.serverPublicKey;
    m_presharedKey = keys.presharedKey;
    m_senderIndex = fresh.senderIndex;

    // Two values run through the whole handshake: the chaining key, which collects secrets, and
    // the hash, which collects everything sent. The server computes both in the same order, so a
    // step moved or left out here makes its decryption fail.
    QByteArray chainingKey = noise::hash({construction});
    QByteArray hash = noise::hash({chainingKey, identifier});
    if (chainingKey.isEmpty() || hash.isEmpty())
        return Outcome::HashFailed;

    const QByteArray staticPublic = m_static.publicKey();
    const QByteArray ephemeralPublic = m_ephemeral.publicKey();
    if (staticPublic.isEmpty() || ephemeralPublic.isEmpty() || m_serverPublicKey.size() != noise::keySize
        || fresh.timestamp.size() != 12)
        return Outcome::BuildFailed;
    // An empty hash must not go on as an input: it would hash to a valid-looking state.
    hash = noise::hash({hash, m_serverPublicKey});
    if (hash.isEmpty())
        return Outcome::BuildFailed;
    // The first element of derived is the running chaining key from here on. One output is enough
    // at this step, since the ephemeral key is sent unsealed.
    QList<QByteArray> derived = noise::kdf(chainingKey, ephemeralPublic, 1);
    hash = noise::hash({hash, ephemeralPublic});
    if (derived.isEmpty() || hash.isEmpty())
        return Outcome::BuildFailed;

    // Each Diffie-Hellman result moves the chaining key on and gives the key that seals
    // the next field, which then goes into the hash.
    const auto sealNext = [&](const noise::X25519Key &ours, QByteArrayView plaintext) {
        QByteArray secret = ours.sharedSecret(m_serverPublicKey);
        if (secret.isEmpty())
            return QByteArray();
        derived = noise::kdf(derived.first(), secret, 2);
        noise::wipe(secret);
        if (derived.isEmpty())
            return QByteArray();
        // Each key seals a single field, so the nonce counter can stay 0. The hash goes in as
        // associated data and ties the field to all that came before it.
        QByteArray sealed = noise::aeadEncrypt(derived.at(1), 0, plaintext, hash);
        hash = sealed.isEmpty() ? QByteArray() : noise::hash({hash, sealed});
        return hash.isEmpty() ? QByteArray() : sealed;
    };
    // The order is fixed by the protocol: the server has to open our static key first, because it
    // needs that key for the second Diffie-Hellman result, which seals the timestamp.
    const QByteArray sealedStatic = sealNext(m_ephemeral, staticPublic);
    const QByteArray sealedTimestamp = sealedStatic.isEmpty() ? QByteArray() : sealNext(m_static, fresh.timestamp);
    if (sealedTimestamp.isEmpty())
        return Outcome::BuildFailed;
    // The state after the initiation is kept, since the response continues from exactly this
    // point.
    m_chainingKey = derived.first();
    m_hash = hash;

    // type, sender, ephemeral, static (sealed), timestamp (sealed); mac1 covers these.
    QByteArray message = littleEndian32(type) + littleEndian32(fresh.senderIndex) + ephemeralPublic
                         + sealedStatic + sealedTimestamp;
    // The mac1 key comes from the server's public key, so the sender has to know that key. The
    // result is also kept for the cookie reply, which is bound to it.
    const QByteArray mac1Key = noise::hash({labelMac1, m_serverPublicKey});
    m_mac1 = mac1Key.isEmpty() ? QByteArray() : noise::mac(mac1Key, message);
    if (m_mac1.isEmpty())
        return Outcome::HashFailed;
    // The message has 116 bytes so far (4 + 4 + 32 + 48 + 28), and two macs of 16 bytes bring it
    // to 148.
    message += m_mac1 + QByteArray(noise::macSize, '\0');
    Q_ASSERT(message.size() == initiationSize);
    m_initiation = message;
    return Outcome::Built;
}

bool WgHandshake::acceptsResponse(QByteArrayView message) const
{
    // The size test comes first because the index is read at a fixed offset. A message longer than
    // a response passes, and its extra bytes are not read.
    if (m_initiation.isEmpty() || message.size() < responseSize
        || wgField(message, responseReceiverOffset) != m_senderIndex)
        return false;
    const QByteArrayView responderEphemeral = message.sliced(responseEphemeralOffset, noise::keySize);
    QList<QByteArray> derived = noise::kdf(m_chainingKey, responderEphemeral, 1);
    QByteArray hash = noise::hash({m_hash, responderEphemeral});
    if (hash.isEmpty())
        return false;
    // Our ephemeral key goes before our static one, each combined with the server's ephemeral key.
    // The server mixes in the same order, and swapping them would give another chaining key.
    for (const noise::X25519Key *ours : {&m_ephemeral, &m_static}) {
        QByteArray secret = ours->sharedSecret(responderEphemeral);
        if (derived.isEmpty() || secret.isEmpty())
            return false;
        derived = noise::kdf(derived.first(), secret, 1);
        noise::wipe(secret);
    }
    if (derived.isEmpty())
        return false;
    // The three outputs are the next chaining key, a value for the hash and the key of the empty
    // payload. A differing preshared key changes all three, so the payload does not open.
    derived = noise::kdf(derived.first(), m_presharedKey, 3);
    if (derived.isEmpty())
        return false;
    hash = noise::hash({hash, derived.at(1)});
    // An empty plaintext seals to its tag alone, the 16 bytes at 44 to 59. The last 32 bytes, the
    // response's mac1 and mac2, are not read.
    const bool opened = !hash.isEmpty()
                        && noise::aeadDecrypt(derived.at(2), 0, message.sliced(responseEmptyOffset, noise::tagSize), hash)
                               .has_value();
    for (QByteArray &secret : derived)
        noise::wipe(secret);
    return opened;
}

bool WgHandshake::acceptsCookieReply(QByteArrayView message) const
{
    if (m_initiation.isEmpty() || message.size() < cookieReplySize
        || wgField(message, cookieReceiverOffset) != m_senderIndex)
        return false;
    const QByteArray key = noise::hash({labelCookie, m_serverPublicKey});
    // The nonce takes bytes 8 to 31 and the sealed cookie bytes 32 to 63, 16 of cookie and 16 of
    // tag. Only success counts; the cookie itself is dropped.
    return !key.isEmpty()
           && noise::xaeadDecrypt(key, message.sliced(cookieNonceOffset, noise::xNonceSize),
                                  message.sliced(cookieSealedOffset, noise::macSize + noise::tagSize), m_mac1)
                  .has_value();
}
