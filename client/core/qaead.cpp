#include "qaead.h"

#include "opensslsupport.h"

using namespace QSimpleCrypto::detail;

namespace QSimpleCrypto {

namespace {

constexpr char kIvLengthFailure[] = "Couldn't set IV length. EVP_CIPHER_CTX_ctrl(). Error: ";
constexpr char kSetTagFailure[] = "Coldn't set tag. EVP_CIPHER_CTX_ctrl(). Error: ";
constexpr char kEncryptAadFailure[] = "Couldn't provide aad data. EVP_EncryptUpdate(). Error: ";
constexpr char kDecryptAadFailure[] = "Couldn't provide aad data. EVP_DecryptUpdate(). Error: ";
constexpr char kEncryptTotalLengthFailure[] = "Couldn't provide total plaintext length. EVP_EncryptUpdate(). Error: ";
constexpr char kDecryptTotalLengthFailure[] = "Couldn't provide total plaintext length. EVP_DecryptUpdate(). Error: ";
constexpr char kEncryptFinalFailure[] = "Couldn't finalize encryption. EVP_EncryptFinal_ex(). Error: ";
constexpr char kDecryptFinalFailure[] = "Couldn't finalize decryption. EVP_DecryptFinal_ex(). Error: ";
constexpr char kGcmGetTagFailure[] = "Couldn't get tag. EVP_CIPHER_CTX_ctrl(. Error: ";
constexpr char kCcmGetTagFailure[] = "Couldn't get tag. EVP_CIPHER_CTX_ctrl(). Error: ";

enum class Mode { Gcm, Ccm };
enum class Direction { Encrypt, Decrypt };

const unsigned char *bytes(const QByteArray &array)
{
    return reinterpret_cast<const unsigned char *>(array.constData());
}

// One AEAD operation. The key and IV are given to OpenSSL only after the IV length
// (and, for CCM, the tag length) is set: OpenSSL copies the IV at the length it knows
// when the key is set, and CCM hands out no tag whose length was set after the key.
QByteArray runAead(Mode mode, Direction direction, const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                   const QByteArray &tag, const QByteArray &aad, const EVP_CIPHER *cipher)
{
    const bool encrypting = direction == Direction::Encrypt;
    const auto init = encrypting ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    const auto update = encrypting ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    const char *initFailure = encrypting ? kEncryptInitFailure : kDecryptInitFailure;

    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throwOpenSslFailure(encrypting ? kEncryptContextFailure : kDecryptContextFailure);

    const int length = checkedLength(data, encrypting ? kEncryptUpdateFailure : kDecryptUpdateFailure);
    QByteArray buffer(length, '\0');
    auto *out = reinterpret_cast<unsigned char *>(buffer.data());

    requireKeyAndIvLengths(cipher, key, nullptr, initFailure);
    if (!init(context.get(), cipher, nullptr, nullptr, nullptr))
        throwOpenSslFailure(initFailure);
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, int(iv.size()), nullptr) != 1)
        throwOpenSslFailure(kIvLengthFailure);
    if (mode == Mode::Ccm) {
        // Encryption sets the length only; decryption gives the expected tag.
        void *expected = encrypting ? nullptr : const_cast<char *>(tag.constData());
        if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, int(tag.size()), expected) != 1)
            throwOpenSslFailure(kSetTagFailure);
    }
    if (!init(context.get(), nullptr, nullptr, bytes(key), bytes(iv)))
        throwOpenSslFailure(initFailure);

    int produced = 0;
    if (!aad.isEmpty()) {
        if (mode == Mode::Ccm && !update(context.get(), nullptr, &produced, nullptr, length))
            throwOpenSslFailure(encrypting ? kEncryptTotalLengthFailure : kDecryptTotalLengthFailure);
        const int aadLength = checkedLength(aad, encrypting ? kEncryptAadFailure : kDecryptAadFailure);
        if (!update(context.get(), nullptr, &produced, bytes(aad), aadLength))
            throwOpenSslFailure(encrypting ? kEncryptAadFailure : kDecryptAadFailure);
    }

    int updated = 0;
    if (!update(context.get(), out, &updated, bytes(data), length))
        throwOpenSslFailure(encrypting ? kEncryptUpdateFailure : kDecryptUpdateFailure);

    if (mode == Mode::Gcm && !encrypting) {
        if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, int(tag.size()),
                                const_cast<char *>(tag.constData()))
            != 1)
            throwOpenSslFailure(kSetTagFailure);
    }

    // GCM checks the tag here, CCM already in the message update.
    int finished = 0;
    const auto final = encrypting ? EVP_EncryptFinal_ex : EVP_DecryptFinal_ex;
    if (!final(context.get(), out + updated, &finished))
        throwOpenSslFailure(encrypting ? kEncryptFinalFailure : kDecryptFinalFailure);

    if (encrypting) {
        QByteArray computed(tag.size(), '\0');
        if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, int(computed.size()), computed.data()) != 1)
            throwOpenSslFailure(mode == Mode::Gcm ? kGcmGetTagFailure : kCcmGetTagFailure);
        // Assigning a fresh array leaves every other copy of the caller's tag intact,
        // where writing through constData() would change them all.
        const_cast<QByteArray &>(tag) = computed;
    }

    buffer.truncate(updated);
    return buffer;
}

} // namespace

QAead::QAead() = default;

QByteArray QAead::encryptAesGcm(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                                const QByteArray &tag, const QByteArray &aad, const EVP_CIPHER *cipher)
{
    return raisingCString([&] { return runAead(Mode::Gcm, Direction::Encrypt, data, key, iv, tag, aad, cipher); });
}

QByteArray QAead::decryptAesGcm(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                                const QByteArray &tag, const QByteArray &aad, const EVP_CIPHER *cipher)
{
    return raisingCString([&] { return runAead(Mode::Gcm, Direction::Decrypt, data, key, iv, tag, aad, cipher); });
}

QByteArray QAead::encryptAesCcm(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                                const QByteArray &tag, const QByteArray &aad, const EVP_CIPHER *cipher)
{
    return raisingCString([&] { return runAead(Mode::Ccm, Direction::Encrypt, data, key, iv, tag, aad, cipher); });
}

QByteArray QAead::decryptAesCcm(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                                const QByteArray &tag, const QByteArray &aad, const EVP_CIPHER *cipher)
{
    return raisingCString([&] { return runAead(Mode::Ccm, Direction::Decrypt, data, key, iv, tag, aad, cipher); });
}

} // namespace QSimpleCrypto
