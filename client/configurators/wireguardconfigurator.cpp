/*
 * Makes X25519 key pairs and derives public keys, working on raw 32-byte values through OpenSSL
 * and handing them out as Base64 text. Both entry points build a key object with x25519FromPrivate
 * and read its public half with publicKeyOf. Failures show as empty strings, so callers test for
 * emptiness; no error is logged or thrown.
 */
#include "wireguardconfigurator.h"

#include <QByteArray>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <memory>

namespace {

constexpr size_t x25519KeySize = 32;

struct PkeyDeleter
{
    void operator()(EVP_PKEY *key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

Pkey x25519FromPrivate(const unsigned char *raw)
{
    return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, raw, x25519KeySize));
}

QString publicKeyOf(EVP_PKEY *key)
{
    unsigned char raw[x25519KeySize];
    // The length goes in as the buffer's capacity and comes back as the bytes written. 32 bytes
    // become 44 Base64 characters.
    size_t length = sizeof raw;
    if (EVP_PKEY_get_raw_public_key(key, raw, &length) != 1 || length != x25519KeySize)
        return QString();
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(raw), x25519KeySize).toBase64());
}

} // namespace

WireguardConfigurator::ConnectionData WireguardConfigurator::generateClientKeys()
{
    ConnectionData data;
    QByteArray secret(x25519KeySize, Qt::Uninitialized);
    auto *raw = reinterpret_cast<unsigned char *>(secret.data());
    if (RAND_priv_bytes(raw, x25519KeySize) != 1)
        return data;
    const Pkey key = x25519FromPrivate(raw);
    if (!key)
        return data;

    unsigned char privateRaw[x25519KeySize];
    size_t length = sizeof privateRaw;
    const QString publicKey = publicKeyOf(key.get());
    // A half-made pair is worse than none: callers test the private key only.
    if (!publicKey.isEmpty() && EVP_PKEY_get_raw_private_key(key.get(), privateRaw, &length) == 1
        && length == x25519KeySize) {
        data.clientPrivateKey = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char *>(privateRaw), x25519KeySize).toBase64());
        data.clientPublicKey = publicKey;
    }
    // OPENSSL_cleanse is used because a plain memset on a buffer about to go out of scope may be
    // optimised away.
    OPENSSL_cleanse(privateRaw, sizeof privateRaw);
    OPENSSL_cleanse(raw, x25519KeySize);
    return data;
}

QString WireguardConfigurator::publicKeyFromPrivateKey(const QString &privateKeyBase64)
{
    QByteArray raw = QByteArray::fromBase64(privateKeyBase64.toUtf8());
    // Qt's default decoder skips characters outside the alphabet instead of failing, so the
    // decoded size decides.
    if (raw.size() != qsizetype(x25519KeySize))
        return QString();
    const Pkey key = x25519FromPrivate(reinterpret_cast<const unsigned char *>(raw.constData()));
    OPENSSL_cleanse(raw.data(), raw.size());
    if (!key)
        return QString();
    return publicKeyOf(key.get());
}
