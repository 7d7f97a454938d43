#include "qblockcipher.h"

#include "opensslsupport.h"

#include <openssl/rand.h>

using namespace QSimpleCrypto::detail;

namespace QSimpleCrypto {

namespace {

constexpr char kEncryptFinalFailure[] = "Couldn't finalize encryption. EVP_EncryptFinal(). Error: ";
constexpr char kDecryptFinalFailure[] = "Couldn't finalize decryption. EVP_DecryptFinal. Error: ";

QByteArray randomBytes(quint16 size, int (*generator)(unsigned char *, int), const char *sentence)
{
    QByteArray bytes(size, '\0');
    if (size > 0 && generator(reinterpret_cast<unsigned char *>(bytes.data()), size) != 1)
        throwOpenSslFailure(sentence);
    return bytes;
}

} // namespace

QBlockCipher::QBlockCipher() = default;

QByteArray QBlockCipher::encryptAesBlockCipher(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                                               const QByteArray &, const QByteArray &, int, const EVP_CIPHER *cipher,
                                               const EVP_MD *)
{
    return raisingCString([&] {
        CipherContext context(EVP_CIPHER_CTX_new());
        if (!context)
            throwOpenSslFailure(kEncryptContextFailure);

        const int length = checkedLength(data, kEncryptUpdateFailure);
        QByteArray buffer(length + EVP_MAX_BLOCK_LENGTH, '\0');
        auto *out = reinterpret_cast<unsigned char *>(buffer.data());

        requireKeyAndIvLengths(cipher, key, &iv, kEncryptInitFailure);
        if (!EVP_EncryptInit_ex(context.get(), cipher, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                reinterpret_cast<const unsigned char *>(iv.constData())))
            throwOpenSslFailure(kEncryptInitFailure);

        int updated = 0;
        if (!EVP_EncryptUpdate(context.get(), out, &updated, reinterpret_cast<const unsigned char *>(data.constData()),
                               length))
            throwOpenSslFailure(kEncryptUpdateFailure);

        int finished = 0;
        if (!EVP_EncryptFinal(context.get(), out + updated, &finished))
            throwOpenSslFailure(kEncryptFinalFailure);

        buffer.truncate(updated + finished);
        return buffer;
    });
}

QByteArray QBlockCipher::decryptAesBlockCipher(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                                               const QByteArray &, const QByteArray &, int, const EVP_CIPHER *cipher,
                                               const EVP_MD *)
{
    return raisingCString([&] {
        CipherContext context(EVP_CIPHER_CTX_new());
        if (!context)
            throwOpenSslFailure(kDecryptContextFailure);

        const int length = checkedLength(data, kDecryptUpdateFailure);
        QByteArray buffer(length + EVP_MAX_BLOCK_LENGTH, '\0');
        auto *out = reinterpret_cast<unsigned char *>(buffer.data());

        requireKeyAndIvLengths(cipher, key, &iv, kDecryptInitFailure);
        if (!EVP_DecryptInit_ex(context.get(), cipher, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                                reinterpret_cast<const unsigned char *>(iv.constData())))
            throwOpenSslFailure(kDecryptInitFailure);

        int updated = 0;
        if (!EVP_DecryptUpdate(context.get(), out, &updated, reinterpret_cast<const unsigned char *>(data.constData()),
                               length))
            throwOpenSslFailure(kDecryptUpdateFailure);

        int finished = 0;
        if (!EVP_DecryptFinal(context.get(), out + updated, &finished))
            throwOpenSslFailure(kDecryptFinalFailure);

        buffer.truncate(updated + finished);
        return buffer;
    });
}

QByteArray QBlockCipher::generatePrivateSalt(const quint16 &size)
{
    return raisingCString(
        [&] { return randomBytes(size, RAND_priv_bytes, "Couldn't generate random bytes. RAND_priv_bytes(). Error: "); });
}

QByteArray QBlockCipher::generateSalt(const quint16 &size)
{
    return raisingCString(
        [&] { return randomBytes(size, RAND_bytes, "Couldn't generate random bytes. RAND_bytes(). Error: "); });
}

} // namespace QSimpleCrypto
