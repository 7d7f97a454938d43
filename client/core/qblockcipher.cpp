/*
 * Encrypts and decrypts byte arrays with a block cipher chosen by the caller, and draws random
 * bytes from OpenSSL. Both directions share runBlockCipher, which runs init, update and final with
 * the functions and failure texts of a CipherSteps table. Each call makes its own cipher context,
 * so no chaining state carries over to the next message.
 */
#include "qblockcipher.h"

#include "opensslsupport.h"

#include <openssl/rand.h>

using namespace QSimpleCrypto::detail;

namespace QSimpleCrypto {

namespace {

constexpr char encryptFinalFailure[] = "Couldn't finalize encryption. EVP_EncryptFinal(). Error: ";
constexpr char decryptFinalFailure[] = "Couldn't finalize decryption. EVP_DecryptFinal. Error: ";

// Keeps the functions of one direction beside their failure texts, so runBlockCipher needs no
// branches. The two tables below fill the members by position, so their order must match.
struct CipherSteps
{
    int (*init)(EVP_CIPHER_CTX *, const EVP_CIPHER *, ENGINE *, const unsigned char *, const unsigned char *);
    int (*update)(EVP_CIPHER_CTX *, unsigned char *, int *, const unsigned char *, int);
    int (*final)(EVP_CIPHER_CTX *, unsigned char *, int *);
    const char *contextFailure;
    const char *initFailure;
    const char *updateFailure;
    const char *finalFailure;
};

constexpr CipherSteps encryptSteps{
    EVP_EncryptInit_ex, EVP_EncryptUpdate, EVP_EncryptFinal,
    encryptContextFailure, encryptInitFailure, encryptUpdateFailure, encryptFinalFailure,
};

constexpr CipherSteps decryptSteps{
    EVP_DecryptInit_ex, EVP_DecryptUpdate, EVP_DecryptFinal,
    decryptContextFailure, decryptInitFailure, decryptUpdateFailure, decryptFinalFailure,
};

QByteArray runBlockCipher(const CipherSteps &steps, const QByteArray &data, const QByteArray &key,
                          const QByteArray &iv, const EVP_CIPHER *cipher)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throwOpenSslFailure(steps.contextFailure);

    const int length = checkedLength(data, steps.updateFailure);
    // Padding can make the output longer than the input: 16 bytes under AES-CBC become 32. One
    // extra maximum block covers this.
    QByteArray buffer(length + EVP_MAX_BLOCK_LENGTH, '\0');
    auto *out = reinterpret_cast<unsigned char *>(buffer.data());

    // The init call takes bare pointers and reads as many bytes as the cipher needs, so the sizes
    // must be settled before it.
    requireKeyAndIvLengths(cipher, key, &iv, steps.initFailure);
    if (!steps.init(context.get(), cipher, nullptr, reinterpret_cast<const unsigned char *>(key.constData()),
                    reinterpret_cast<const unsigned char *>(iv.constData())))
        throwOpenSslFailure(steps.initFailure);

    int updated = 0;
    if (!steps.update(context.get(), out, &updated, reinterpret_cast<const unsigned char *>(data.constData()), length))
        throwOpenSslFailure(steps.updateFailure);

    int finished = 0;
    // Final writes right behind the output of update. With AES-CBC, 20 bytes encrypt to 16 in
    // update and 16 here; decrypting those 32 gives 16, then 4 here once the padding is removed.
    // Malformed padding, the usual result of a wrong key, fails at this point.
    if (!steps.final(context.get(), out + updated, &finished))
        throwOpenSslFailure(steps.finalFailure);

    buffer.truncate(updated + finished);
    return buffer;
}

QByteArray randomBytes(quint16 size, int (*generator)(unsigned char *, int), const char *sentence)
{
    QByteArray bytes(size, '\0');
    // Only 1 means success; the generators can also return 0 or -1. Throwing keeps the zero-filled
    // array from passing as random. Size 0 gives an empty array without a generator call.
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
    return raisingCString([&] { return runBlockCipher(encryptSteps, data, key, iv, cipher); });
}

// With a padded mode such as CBC, data must be a whole number of blocks, or the final step fails.
QByteArray QBlockCipher::decryptAesBlockCipher(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                                               const QByteArray &, const QByteArray &, int, const EVP_CIPHER *cipher,
                                               const EVP_MD *)
{
    return raisingCString([&] { return runBlockCipher(decryptSteps, data, key, iv, cipher); });
}

// The quint16 limits a request to 65535 bytes; a larger argument wraps on conversion, so 70000
// would give 4464.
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
