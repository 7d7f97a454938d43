#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <initializer_list>
#include <memory>
#include <optional>

#include <openssl/evp.h>

// The primitives of WireGuard's Noise_IKpsk2_25519_ChaChaPoly_BLAKE2s handshake, over
// OpenSSL. Every function may run on several threads at once; a failure gives an empty
// result (or nullopt), never an exception, so a probe on a pool thread cannot throw.
namespace noise {

namespace detail {
template <auto Free>
struct Deleter
{
    template <typename T>
    void operator()(T *p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
} // namespace detail

constexpr int keySize = 32;
constexpr int hashSize = 32;
constexpr int macSize = 16;
constexpr int tagSize = 16;
constexpr int xNonceSize = 24;

// BLAKE2s-256 of the parts, one after the other.
QByteArray hash(std::initializer_list<QByteArrayView> parts);
// Keyed BLAKE2s with a 16-byte digest (the digest size is a BLAKE2 parameter, so this is
// not a cut 32-byte digest).
QByteArray mac(QByteArrayView key, QByteArrayView data);
// HMAC over BLAKE2s-256.
QByteArray hmac(QByteArrayView key, QByteArrayView data);
// The HKDF of the protocol: count (1 to 3) outputs of 32 bytes chained from key and input.
QList<QByteArray> kdf(QByteArrayView chainingKey, QByteArrayView input, int count);

// ChaCha20-Poly1305 with the protocol's nonce (32 zero bits, then the 64-bit counter
// little-endian); the result is the ciphertext followed by the tag.
QByteArray aeadEncrypt(QByteArrayView key, quint64 counter, QByteArrayView plaintext, QByteArrayView aad);
std::optional<QByteArray> aeadDecrypt(QByteArrayView key, quint64 counter, QByteArrayView sealed,
                                      QByteArrayView aad);
// XChaCha20-Poly1305 with a 24-byte nonce, as the cookie reply uses it.
QByteArray xaeadEncrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad);
std::optional<QByteArray> xaeadDecrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed,
                                       QByteArrayView aad);
// Plain ChaCha20 with OpenSSL's 16-byte IV: the 32-bit block counter little-endian,
// then the 96-bit nonce.
QByteArray chacha20(QByteArrayView key, QByteArrayView iv, QByteArrayView data);

// An X25519 key pair made from its 32 private bytes.
class X25519Key
{
public:
    // Null when OpenSSL refuses the bytes (only their size can make it).
    static X25519Key fromPrivate(QByteArrayView privateKey);

    bool isNull() const { return !m_key; }
    QByteArray publicKey() const;
    // The shared secret with a peer's public key; empty on failure, and when it is all
    // zeros (a low-order peer key).
    QByteArray sharedSecret(QByteArrayView peerPublicKey) const;

private:
    detail::Key m_key;
};

// count bytes from the cryptographic generator; empty when it fails.
QByteArray randomBytes(int count);
quint32 random32();

// Overwrites a secret before its memory goes back.
void wipe(QByteArray &secret);

} // namespace noise
