/*
 * Runs hashing, MACs, key derivation, authenticated encryption and X25519 as one-shot calls on Qt
 * byte arrays over OpenSSL's EVP interface. The hash, MAC and cipher calls work on a context of
 * their own and give bytes back only when each OpenSSL step succeeded. What calls share is the
 * fetched algorithms, held in function-local statics for the life of the process. The layers build
 * on each other: kdf() chains hmac(), and the 24-byte-nonce pair turns a chacha20() key-stream
 * block into a subkey for the plain AEAD functions. Callers have to check for an empty or nullopt
 * result, since nothing else reports a failure.
 */
#include "noiseprimitives.h"

#include <QtEndian>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <array>

namespace noise {

namespace {

using detail::Deleter;
using detail::Key;
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using DigestContext = std::unique_ptr<EVP_MD_CTX, Deleter<EVP_MD_CTX_free>>;
using MacContext = std::unique_ptr<EVP_MAC_CTX, Deleter<EVP_MAC_CTX_free>>;

// Fetched once for the process: fetching is the costly part of an OpenSSL call, and a
// fetched algorithm may be used from any number of threads. Null when unavailable.
const EVP_MD *blake2s()
{
    // The static is initialised once even when threads race to it. A failed fetch is remembered as
    // well, so the null stays until the process ends.
    static EVP_MD *const md = EVP_MD_fetch(nullptr, "BLAKE2S-256", nullptr);
    return md;
}

// Fetches anew on each call and hands the reference to the caller, so callers keep the result in a
// static instead of calling this per message.
EVP_MAC *macAlgorithm(const char *name)
{
    return EVP_MAC_fetch(nullptr, name, nullptr);
}

// Same contract as macAlgorithm(): the caller owns the fetched reference, and chachaPoly() and
// chacha() hold theirs in statics.
const EVP_CIPHER *cipher(const char *name)
{
    return EVP_CIPHER_fetch(nullptr, name, nullptr);
}

const EVP_CIPHER *chachaPoly()
{
    static const EVP_CIPHER *const fetched = cipher("ChaCha20-Poly1305");
    return fetched;
}

const EVP_CIPHER *chacha()
{
    static const EVP_CIPHER *const fetched = cipher("ChaCha20");
    return fetched;
}

const auto *bytes(QByteArrayView view)
{
    return reinterpret_cast<const unsigned char *>(view.data());
}

// Shared body of mac() and hmac(); they differ only in algorithm, parameters and output size.
// params may point at the caller's locals, which must live until this returns.
QByteArray runMac(EVP_MAC *algorithm, const OSSL_PARAM *params, QByteArrayView key, QByteArrayView data,
                  int size)
{
    if (!algorithm)
        return {};
    MacContext context(EVP_MAC_CTX_new(algorithm));
    QByteArray out(size, '\0');
    size_t written = 0;
    // The written length is compared too, so a digest of another size than the caller asked for
    // counts as a failure and is not returned padded with zeros.
    if (!context || EVP_MAC_init(context.get(), bytes(key), size_t(key.size()), params) != 1
        || EVP_MAC_update(context.get(), bytes(data), size_t(data.size())) != 1
        || EVP_MAC_final(context.get(), reinterpret_cast<unsigned char *>(out.data()), &written, size_t(size)) != 1
        || written != size_t(size))
        return {};
    return out;
}

// The 12-byte AEAD nonce of a message counter.
std::array<unsigned char, 12> counterNonce(quint64 counter)
{
    std::array<unsigned char, 12> nonce{};
    // The first 4 bytes stay zero and the counter fills bytes 4 to 11: counter 1 gives 0x01 at
    // byte 4 and zeros elsewhere. One key must not seal two messages under the same counter,
    // because the nonce would repeat.
    qToLittleEndian(counter, nonce.data() + 4);
    return nonce;
}

bool cipherInit(EVP_CIPHER_CTX *context, const EVP_CIPHER *algorithm, QByteArrayView key, const unsigned char *iv,
                bool encrypt)
{
    // OpenSSL takes the key as a bare pointer and reads as many bytes as the cipher needs, so the
    // length has to be checked here. The iv length is likewise up to the caller: 12 bytes for the
    // AEAD, 16 for plain ChaCha20.
    if (!context || !algorithm || key.size() != keySize)
        return false;
    return EVP_CipherInit_ex(context, algorithm, nullptr, bytes(key), iv, encrypt ? 1 : 0) == 1;
}

// The ChaCha20 block function's core without the final addition, on the 16-byte nonce
// (HChaCha20): OpenSSL exposes no such call, but a ChaCha20 key-stream block whose IV is
// that nonce holds core + input for every word, and words 0-3 (the constants) and 12-15
// (the IV) of the input are known.
std::optional<QByteArray> hchacha20(QByteArrayView key, QByteArrayView nonce16)
{
    // Encrypting 64 zero bytes yields the raw key stream, exactly one block. A key or nonce of the
    // wrong size comes back as an empty array, which the size check catches.
    const QByteArray block = chacha20(key, nonce16, QByteArray(64, '\0'));
    if (block.size() != 64)
        return std::nullopt;
    static constexpr std::array<quint32, 4> sigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};
    QByteArray subkey(keySize, '\0');
    for (int i = 0; i < 4; ++i) {
        // Unsigned subtraction wraps modulo 2^32, which exactly undoes the wrapping addition in
        // the block function.
        const quint32 head = qFromLittleEndian<quint32>(block.constData() + 4 * i) - sigma[i];
        const quint32 tail = qFromLittleEndian<quint32>(block.constData() + 48 + 4 * i)
                             - qFromLittleEndian<quint32>(nonce16.data() + 4 * i);
        // Core words 0-3 become subkey bytes 0-15 and core words 12-15 become bytes 16-31. For i =
        // 1, that is block bytes 4-7 into subkey bytes 4-7, and block bytes 52-55 into subkey
        // bytes 20-23.
        qToLittleEndian(head, subkey.data() + 4 * i);
        qToLittleEndian(tail, subkey.data() + 16 + 4 * i);
    }
    return subkey;
}

} // namespace

// The parts are fed without separators or lengths, so {"ab", "c"} and {"a", "bc"} give the same
// digest. Callers need parts whose boundaries are fixed by the protocol.
QByteArray hash(std::initializer_list<QByteArrayView> parts)
{
    DigestContext context(EVP_MD_CTX_new());
    if (!context || !blake2s() || EVP_DigestInit_ex(context.get(), blake2s(), nullptr) != 1)
        return {};
    for (const QByteArrayView part : parts)
        if (EVP_DigestUpdate(context.get(), part.data(), size_t(part.size())) != 1)
            return {};
    QByteArray out(hashSize, '\0');
    unsigned int written = 0;
    if (EVP_DigestFinal_ex(context.get(), reinterpret_cast<unsigned char *>(out.data()), &written) != 1
        || written != hashSize)
        return {};
    return out;
}

QByteArray mac(QByteArrayView key, QByteArrayView data)
{
    static EVP_MAC *const algorithm = macAlgorithm("BLAKE2SMAC");
    // The parameter array stores the address of size, not its value, so the variable has to
    // outlive the runMac() call.
    size_t size = macSize;
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size), OSSL_PARAM_construct_end()};
    return runMac(algorithm, params, key, data, macSize);
}

QByteArray hmac(QByteArrayView key, QByteArrayView data)
{
    static EVP_MAC *const algorithm = macAlgorithm("HMAC");
    // A writable array because the parameter constructor takes a non-const char pointer; the
    // length 0 passed with it makes OpenSSL measure the string itself.
    char digest[] = "BLAKE2S-256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    return runMac(algorithm, params, key, data, hashSize);
}

// Extract, then expand: prk = hmac(chainingKey, input), and output i = hmac(prk, output i-1
// followed by the byte i). The first output hashes the single byte 1, the second 32 bytes plus the
// byte 2. The result is all or nothing: a failed step gives an empty list, so test the size before
// indexing.
QList<QByteArray> kdf(QByteArrayView chainingKey, QByteArrayView input, int count)
{
    QByteArray prk = hmac(chainingKey, input);
    QList<QByteArray> outputs;
    QByteArray previous;
    for (int i = 1; i <= count && !prk.isEmpty(); ++i) {
        previous = hmac(prk, previous + char(i));
        if (previous.isEmpty())
            break;
        outputs.append(previous);
    }
    // Runs on the failure paths too, since the loop leaves by break and not by return.
    wipe(prk);
    if (outputs.size() != count)
        return {};
    return outputs;
}

QByteArray aeadEncrypt(QByteArrayView key, quint64 counter, QByteArrayView plaintext, QByteArrayView aad)
{
    CipherContext context(EVP_CIPHER_CTX_new());
    const auto nonce = counterNonce(counter);
    // Room for ciphertext and tag together: 100 bytes of plaintext give 116, and an empty
    // plaintext still gives a 16-byte tag.
    QByteArray out(plaintext.size() + tagSize, '\0');
    auto *target = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    int ignored = 0;
    // The order is fixed: a null output pointer marks the associated data, which must go in before
    // the plaintext, and the tag can be read only after the final call.
    if (!cipherInit(context.get(), chachaPoly(), key, nonce.data(), true)
        || EVP_EncryptUpdate(context.get(), nullptr, &ignored, bytes(aad), int(aad.size())) != 1
        || EVP_EncryptUpdate(context.get(), target, &written, bytes(plaintext), int(plaintext.size())) != 1
        || EVP_EncryptFinal_ex(context.get(), target + written, &ignored) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_GET_TAG, tagSize, target + plaintext.size()) != 1)
        return {};
    return out;
}

// An optional, because an authentic message may be empty: 16 sealed bytes with a valid tag open to
// an empty array, while nullopt means failure.
std::optional<QByteArray> aeadDecrypt(QByteArrayView key, quint64 counter, QByteArrayView sealed,
                                      QByteArrayView aad)
{
    if (sealed.size() < tagSize)
        return std::nullopt;
    const QByteArrayView ciphertext = sealed.first(sealed.size() - tagSize);
    // Copied out because the control call takes a non-const pointer.
    QByteArray tag = sealed.last(tagSize).toByteArray();
    CipherContext context(EVP_CIPHER_CTX_new());
    const auto nonce = counterNonce(counter);
    QByteArray out(ciphertext.size(), '\0');
    auto *target = reinterpret_cast<unsigned char *>(out.data());
    int written = 0;
    int ignored = 0;
    // The update call already writes plaintext, but only the final call checks the tag, which must
    // be set before it. On a mismatch the decrypted bytes are dropped and never reach the caller.
    if (!cipherInit(context.get(), chachaPoly(), key, nonce.data(), false)
        || EVP_DecryptUpdate(context.get(), nullptr, &ignored, bytes(aad), int(aad.size())) != 1
        || EVP_DecryptUpdate(context.get(), target, &written, bytes(ciphertext), int(ciphertext.size())) != 1
        || EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_AEAD_SET_TAG, tagSize, tag.data()) != 1
        || EVP_DecryptFinal_ex(context.get(), target + written, &ignored) != 1)
        return std::nullopt;
    return out;
}

std::optional<QByteArray> xaeadDecrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed,
                                       QByteArrayView aad)
{
    if (nonce.size() != xNonceSize)
        return std::nullopt;
    std::optional<QByteArray> subkey = hchacha20(key, nonce.first(16));
    if (!subkey)
        return std::nullopt;
    // The last 8 nonce bytes are read little-endian and counterNonce() writes them back the same
    // way, so they reach bytes 4 to 11 of the inner nonce unchanged on any host.
    std::optional<QByteArray> opened = aeadDecrypt(*subkey, qFromLittleEndian<quint64>(nonce.data() + 16), sealed, aad);
    // The subkey is wiped whether or not the message opened, hence the result held in a variable
    // first.
    wipe(*subkey);
    return opened;
}

// Mirror of xaeadDecrypt(): the first 16 nonce bytes select the subkey and the last 8 serve as its
// counter, so both must split the nonce alike.
QByteArray xaeadEncrypt(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext, QByteArrayView aad)
{
    if (nonce.size() != xNonceSize)
        return {};
    std::optional<QByteArray> subkey = hchacha20(key, nonce.first(16));
    if (!subkey)
        return {};
    QByteArray sealed = aeadEncrypt(*subkey, qFromLittleEndian<quint64>(nonce.data() + 16), plaintext, aad);
    wipe(*subkey);
    return sealed;
}

// The same call encrypts and decrypts, as the data is only XORed with the key stream. The iv size
// is checked because OpenSSL reads 16 bytes from the pointer.
QByteArray chacha20(QByteArrayView key, QByteArrayView iv, QByteArrayView data)
{
    if (iv.size() != 16)
        return {};
    CipherContext context(EVP_CIPHER_CTX_new());
    QByteArray out(data.size(), '\0');
    int written = 0;
    int ignored = 0;
    if (!cipherInit(context.get(), chacha(), key, bytes(iv), true)
        || EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char *>(out.data()), &written, bytes(data),
                             int(data.size()))
               != 1
        || EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char *>(out.data()) + written, &ignored) != 1)
        return {};
    return out;
}

// A private key of the wrong size leaves the object null; publicKey() and sharedSecret() then
// return empty arrays.
X25519Key X25519Key::fromPrivate(QByteArrayView privateKey)
{
    X25519Key key;
    if (privateKey.size() == keySize)
        key.m_key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(privateKey), keySize));
    return key;
}

QByteArray X25519Key::publicKey() const
{
    QByteArray out(keySize, '\0');
    // In and out: the buffer's capacity going in, the number of bytes written coming out.
    size_t size = keySize;
    if (!m_key
        || EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char *>(out.data()), &size) != 1
        || size != keySize)
        return {};
    return out;
}

QByteArray X25519Key::sharedSecret(QByteArrayView peerPublicKey) const
{
    if (!m_key || peerPublicKey.size() != keySize)
        return {};
    Key peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublicKey), keySize));
    KeyContext context(EVP_PKEY_CTX_new(m_key.get(), nullptr));
    QByteArray out(keySize, '\0');
    size_t size = keySize;
    if (!peer || !context || EVP_PKEY_derive_init(context.get()) != 1
        || EVP_PKEY_derive_set_peer(context.get(), peer.get()) != 1
        || EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char *>(out.data()), &size) != 1
        || size != keySize)
        return {};
    // Tested here so that callers have a single failure sign, the empty array.
    if (out == QByteArray(keySize, '\0'))
        return {};
    return out;
}

QByteArray randomBytes(int count)
{
    // A negative count is treated as 0. An empty result for count 0 is no failure, so callers
    // compare the size with what they asked for.
    QByteArray out(qMax(count, 0), '\0');
    if (count > 0 && RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), count) != 1)
        return {};
    return out;
}

quint32 random32()
{
    const QByteArray bytes = randomBytes(4);
    // Returns 0 when the generator fails, which callers cannot tell from a drawn 0.
    return bytes.size() == 4 ? qFromLittleEndian<quint32>(bytes.constData()) : 0;
}

void wipe(QByteArray &secret)
{
    // OPENSSL_cleanse is not dropped by the optimiser as a plain memset before a release may be.
    // data() detaches a shared array first, so only this array's own copy is overwritten.
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    secret.clear();
}

} // namespace noise
