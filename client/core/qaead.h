#pragma once

#include <QByteArray>

#include <openssl/evp.h>

namespace QSimpleCrypto {

// Authenticated encryption with an AES-GCM or AES-CCM cipher chosen by the caller.
// Failures escape as a C string (const char *) holding the failure text.
class QAead
{
public:
    QAead();

    // tag is in/out for the encrypt functions: its size sets the tag length, and on
    // success it is replaced by an array of its own holding the tag (other copies of
    // the caller's array keep their bytes). It must therefore name a non-const
    // QByteArray; a temporary is fine. The IV length is the size of iv.
    QByteArray encryptAesGcm(const QByteArray &data, const QByteArray &key, const QByteArray &iv, const QByteArray &tag,
                             const QByteArray &aad, const EVP_CIPHER *cipher);
    QByteArray decryptAesGcm(const QByteArray &data, const QByteArray &key, const QByteArray &iv, const QByteArray &tag,
                             const QByteArray &aad, const EVP_CIPHER *cipher);
    QByteArray encryptAesCcm(const QByteArray &data, const QByteArray &key, const QByteArray &iv, const QByteArray &tag,
                             const QByteArray &aad, const EVP_CIPHER *cipher);
    QByteArray decryptAesCcm(const QByteArray &data, const QByteArray &key, const QByteArray &iv, const QByteArray &tag,
                             const QByteArray &aad, const EVP_CIPHER *cipher);
};

} // namespace QSimpleCrypto
