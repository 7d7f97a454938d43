#pragma once

#include <QByteArray>

#include <openssl/evp.h>

namespace QSimpleCrypto {

// Block-cipher encryption with the caller's own key and IV, and random bytes.
// Failures escape as a C string (const char *) holding the failure text.
class QBlockCipher
{
public:
    QBlockCipher();

    // The cipher takes its key and IV lengths from the start of key and iv (a 32-byte
    // IV for AES-256-CBC acts as its first 16 bytes). password, salt, rounds and md
    // derive nothing: the callers' stored data relies on the key and IV as given.
    QByteArray encryptAesBlockCipher(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                                     const QByteArray &password, const QByteArray &salt, int rounds,
                                     const EVP_CIPHER *cipher, const EVP_MD *md);
    QByteArray decryptAesBlockCipher(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                                     const QByteArray &password, const QByteArray &salt, int rounds,
                                     const EVP_CIPHER *cipher, const EVP_MD *md);

    // size bytes from OpenSSL's private generator (keys, IVs) or its public one.
    static QByteArray generatePrivateSalt(const quint16 &size);
    static QByteArray generateSalt(const quint16 &size);
};

} // namespace QSimpleCrypto
