#pragma once

#include <QByteArray>

#include <openssl/evp.h>

namespace QSimpleCrypto {

// RSA keys, RSA encryption and PEM input and output. A key returned by a generator or
// loader belongs to the caller (EVP_PKEY_free); keys passed in are borrowed.
// Failures escape as a std::exception that nests the std::runtime_error raised by the
// failing step, with the same text.
class QRsa
{
public:
    QRsa();

    EVP_PKEY *generateRsaKeys(unsigned int bits, unsigned int primes);

    // padding: an OpenSSL RSA padding mode such as RSA_PKCS1_PADDING.
    QByteArray encrypt(QByteArray data, EVP_PKEY *key, quint16 padding);
    QByteArray decrypt(QByteArray data, EVP_PKEY *key, quint16 padding);

    EVP_PKEY *getPublicKeyFromByteArray(const QByteArray &pem);
    EVP_PKEY *getPublicKeyFromFile(const QByteArray &fileName);
    EVP_PKEY *getPrivateKeyFromByteArray(const QByteArray &pem, const QByteArray &password);
    EVP_PKEY *getPrivateKeyFromFile(const QByteArray &fileName, const QByteArray &password);

    void savePublicKey(EVP_PKEY *key, const QByteArray &fileName);
    QByteArray savePublicKeyToByteArray(EVP_PKEY *key);
    // A null cipher writes the key unencrypted. A file this creates is readable by its
    // owner only.
    void savePrivateKey(EVP_PKEY *key, const QByteArray &fileName, QByteArray password, const EVP_CIPHER *cipher);
    QByteArray savePrivateKeyToByteArray(EVP_PKEY *key, QByteArray password, const EVP_CIPHER *cipher);
};

} // namespace QSimpleCrypto
