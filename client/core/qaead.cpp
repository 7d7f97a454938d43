/*
 * Encrypts and decrypts byte arrays with AES in GCM or CCM mode through OpenSSL's EVP interface.
 * The four public methods only choose a mode and a direction; runAead then sets the lengths, gives
 * key and IV, feeds the additional data and the message, finishes, and on encryption fetches the
 * tag. Each call makes its own context, so nothing carries over to the next one. Decryption
 * returns no plaintext unless the tag has matched, because a mismatch throws before the buffer is
 * handed out.
 */
#include "qaead.h"

#include "opensslsupport.h"

using namespace QSimpleCrypto::detail;

namespace QSimpleCrypto {

namespace {

constexpr char ivLengthFailure[] = "Couldn't set IV length. EVP_CIPHER_CTX_ctrl(). Error: ";
constexpr char setTagFailure[] = "Coldn't set tag. EVP_CIPHER_CTX_ctrl(). Error: ";
constexpr char encryptAadFailure[] = "Couldn't provide aad data. EVP_EncryptUpdate(). Error: ";
constexpr char decryptAadFailure[] = "Couldn't provide aad data. EVP_DecryptUpdate(). Error: ";
constexpr char encryptTotalLengthFailure[] = "Couldn't provide total plaintext length. EVP_EncryptUpdate(). Error: ";
constexpr char decryptTotalLengthFailure[] = "Couldn't provide total plaintext length. EVP_DecryptUpdate(). Error: ";
constexpr char encryptFinalFailure[] = "Couldn't finalize encryption. EVP_EncryptFinal_ex(). Error: ";
constexpr char decryptFinalFailure[] = "Couldn't finalize decryption. EVP_DecryptFinal_ex(). Error: ";
constexpr char gcmGetTagFailure[] = "Couldn't get tag. EVP_CIPHER_CTX_ctrl(. Error: ";
constexpr char ccmGetTagFailure[] = "Couldn't get tag. EVP_CIPHER_CTX_ctrl(). Error: ";

// The modes differ in order: CCM needs the tag or its length before the key, and the message
// length before additional data, while GCM takes the expected tag after the data.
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
    const char *initFailure = encrypting ? encryptInitFailure : decryptInitFailure;

    CipherContext context(EVP_CIPHER_CTX_new());
    if (!context)
        throwOpenSslFailure(encrypting ? encryptContextFailure : decryptContextFailure);

    // The EVP update calls count in int, so the size is narrowed once here and the same value
    // serves the buffer and every later step.
    const int length = checkedLength(data, encrypting ? encryptUpdateFailure : decryptUpdateFailure);
    // Neither mode pads: 100 bytes in give 100 bytes out, and the tag travels separately.
    QByteArray buffer(length, '\0');
    auto *out = reinterpret_cast<unsigned char *>(buffer.data());

    // No IV is passed here, because its length is not fixed by the cipher but set from iv.size()
    // below.
    requireKeyAndIvLengths(cipher, key, nullptr, initFailure);
    // This first init names only the cipher; the context must know it before the lengths can be
    // set.
    if (!init(context.get(), cipher, nullptr, nullptr, nullptr))
        throwOpenSslFailure(initFailure);
    // GCM assumes 12 bytes unless told otherwise, so a 16-byte IV would count only as its first
    // 12. CCM takes 7 to 13 bytes.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_IVLEN, int(iv.size()), nullptr) != 1)
        throwOpenSslFailure(ivLengthFailure);
    if (mode == Mode::Ccm) {
        // Encryption sets the length only; decryption gives the expected tag.
        void *expected = encrypting ? nullptr : const_cast<char *>(tag.constData());
        // CCM allows even tag lengths from 4 to 16 bytes; other sizes fail here.
        if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, int(tag.size()), expected) != 1)
            throwOpenSslFailure(setTagFailure);
    }
    if (!init(context.get(), nullptr, nullptr, bytes(key), bytes(iv)))
        throwOpenSslFailure(initFailure);

    int produced = 0;
    if (!aad.isEmpty()) {
        // CCM mixes the message length into its first block, so it must be declared before the
        // additional data; null input and output with a length do that. Without additional data
        // the message update itself supplies the length.
        if (mode == Mode::Ccm && !update(context.get(), nullptr, &produced, nullptr, length))
            throwOpenSslFailure(encrypting ? encryptTotalLengthFailure : decryptTotalLengthFailure);
        const int aadLength = checkedLength(aad, encrypting ? encryptAadFailure : decryptAadFailure);
        if (!update(context.get(), nullptr, &produced, bytes(aad), aadLength))
            throwOpenSslFailure(encrypting ? encryptAadFailure : decryptAadFailure);
    }

    int updated = 0;
    // CCM takes the whole message in a single update, so this call cannot be split into chunks. A
    // CCM tag mismatch surfaces here, with the update text and not the final one.
    if (!update(context.get(), out, &updated, bytes(data), length))
        throwOpenSslFailure(encrypting ? encryptUpdateFailure : decryptUpdateFailure);

    if (mode == Mode::Gcm && !encrypting) {
        if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, int(tag.size()),
                                const_cast<char *>(tag.constData()))
            != 1)
            throwOpenSslFailure(setTagFailure);
    }

    // GCM checks the tag here, CCM already in the message update.
    int finished = 0;
    const auto final = encrypting ? EVP_EncryptFinal_ex : EVP_DecryptFinal_ex;
    if (!final(context.get(), out + updated, &finished))
        throwOpenSslFailure(encrypting ? encryptFinalFailure : decryptFinalFailure);

    if (encrypting) {
        // The incoming size decides the tag length: a 16-byte array receives a 16-byte tag. With
        // GCM an empty array makes the fetch below fail.
        QByteArray computed(tag.size(), '\0');
        if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, int(computed.size()), computed.data()) != 1)
            throwOpenSslFailure(mode == Mode::Gcm ? gcmGetTagFailure : ccmGetTagFailure);
        // Assigning a fresh array leaves every other copy of the caller's tag intact,
        // where writing through constData() would change them all.
        const_cast<QByteArray &>(tag) = computed;
    }

    // The final step adds no bytes in these modes, so updated alone is the output length.
    buffer.truncate(updated);
    return buffer;
}

} // namespace

QAead::QAead() = default;

// The caller must not use the same key and IV for a second message, which would break GCM's
// secrecy and authenticity; used IVs are not tracked here.
QByteArray QAead::encryptAesGcm(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                                const QByteArray &tag, const QByteArray &aad, const EVP_CIPHER *cipher)
{
    return raisingCString([&] { return runAead(Mode::Gcm, Direction::Encrypt, data, key, iv, tag, aad, cipher); });
}

// key, iv and aad must be those of the encryption. A difference cannot be told from altered data,
// since both end as a tag mismatch.
QByteArray QAead::decryptAesGcm(const QByteArray &data, const QByteArray &key, const QByteArray &iv,
                                const QByteArray &tag, const QByteArray &aad, const EVP_CIPHER *cipher)
{
    return raisingCString([&] { return runAead(Mode::Gcm, Direction::Decrypt, data, key, iv, tag, aad, cipher); });
}

// CCM shares 15 bytes between the IV and its length field: a 13-byte IV leaves 2 bytes for the
// length, so data may have at most 65535 bytes.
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
