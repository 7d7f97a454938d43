/*
 * Generates RSA keys, encrypts and decrypts with them, and reads and writes them as PEM text in
 * memory or in files. The public methods run their work inside raisingNested. encrypt and decrypt
 * share transform, driven by a table of steps, while the key readers follow one pattern: open the
 * source, make an empty key, read the PEM into it and pass the outcome to adoptRead. Keys passed
 * in stay with the caller; returned keys are raw EVP_PKEY pointers that the caller must release
 * with EVP_PKEY_free.
 */
#include "qrsa.h"

#include "opensslsupport.h"

#include <openssl/core_names.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <limits>

using namespace QSimpleCrypto::detail;

namespace QSimpleCrypto {

namespace {

constexpr char contextFailure[] = "Couldn't initialize EVP_PKEY_CTX. EVP_PKEY_CTX_new(). Error: ";
constexpr char bioFailure[] = "Couldn't create BIO.";
constexpr char fileFailure[] = "Couldn't initialize FILE.";
constexpr char keyFailure[] = "Couldn't initialize keyStore. EVP_PKEY_new(). Error: ";

using Transform = int (*)(EVP_PKEY_CTX *, unsigned char *, size_t *, const unsigned char *, size_t);

// One direction of transform. Length and transform have separate failure texts because the same
// function is called twice, first to ask for the size and then to do the work.
struct TransformSteps
{
    int (*init)(EVP_PKEY_CTX *);
    Transform transform;
    const char *initFailure;
    const char *paddingFailure;
    const char *lengthFailure;
    const char *transformFailure;
};

constexpr TransformSteps encryptSteps{
    EVP_PKEY_encrypt_init,
    EVP_PKEY_encrypt,
    "Couldn't initialize encrypt operation. EVP_PKEY_encrypt_init(). Error: ",
    "Couldn't set RSA padding for encrypt operation. EVP_PKEY_CTX_set_rsa_padding(). Error: ",
    "Couldn't determine encrypted buffer length. EVP_PKEY_encrypt(). Error: ",
    "Couldn't encrypt data. EVP_PKEY_encrypt(). Error: ",
};

constexpr TransformSteps decryptSteps{
    EVP_PKEY_decrypt_init,
    EVP_PKEY_decrypt,
    "Couldn't initialize decrypt operation. EVP_PKEY_decrypt_init(). Error: ",
    "Couldn't set RSA padding for decrypt operation. EVP_PKEY_CTX_set_rsa_padding(). Error: ",
    "Couldn't determine decrypted buffer length. EVP_PKEY_decrypt(). Error: ",
    "Couldn't decrypt data. EVP_PKEY_decrypt(). Error: ",
};

// The padding limits the input. With a 2048-bit key, PKCS#1 v1.5 padding encrypts at most 245
// bytes and OAEP with SHA-1 at most 214, so longer data fails instead of being split.
QByteArray transform(const TransformSteps &steps, const QByteArray &data, EVP_PKEY *key, quint16 padding)
{
    KeyContext context(EVP_PKEY_CTX_new(key, nullptr));
    if (!context)
        throwOpenSslFailure(contextFailure);
    // These EVP_PKEY calls can return negative values as well as 0, for example -2 for an
    // unsupported operation, so a plain "!" test would take some failures for success.
    if (steps.init(context.get()) <= 0)
        throwOpenSslFailure(steps.initFailure);
    // The padding belongs to the operation chosen by init, so it can be set only after that step.
    if (EVP_PKEY_CTX_set_rsa_padding(context.get(), padding) <= 0)
        throwOpenSslFailure(steps.paddingFailure);

    const auto *in = reinterpret_cast<const unsigned char *>(data.constData());
    size_t length = 0;
    // With a null output the call only reports how much room is needed, 256 bytes for a 2048-bit
    // key.
    if (steps.transform(context.get(), nullptr, &length, in, size_t(data.size())) <= 0)
        throwOpenSslFailure(steps.lengthFailure);

    QByteArray buffer(qsizetype(length), '\0');
    if (steps.transform(context.get(), reinterpret_cast<unsigned char *>(buffer.data()), &length, in,
                        size_t(data.size()))
        <= 0)
        throwOpenSslFailure(steps.transformFailure);
    // For decryption the reported size is an upper bound: a 5-byte message gets a 256-byte buffer,
    // and the second call lowers length to 5. Without the cut the result would end in zero bytes.
    buffer.truncate(qsizetype(length));
    return buffer;
}

// The BIO reads straight from the memory of pem without copying it, so pem must stay alive and
// unchanged while the BIO is in use.
Bio memoryBufferOver(const QByteArray &pem)
{
    // BIO_new_mem_buf treats a negative length as "up to the terminating zero", so an oversized
    // array is clamped to the int maximum instead of wrapping around.
    Bio bio(BIO_new_mem_buf(pem.constData(), int(qMin<qsizetype>(pem.size(), std::numeric_limits<int>::max()))));
    if (!bio)
        throwFailure(bioFailure);
    return bio;
}

Key newKey()
{
    Key key(EVP_PKEY_new());
    if (!key)
        throwOpenSslFailure(keyFailure);
    return key;
}

File openForReading(const QByteArray &fileName)
{
    File file(std::fopen(fileName.constData(), "r"));
    // fopen leaves nothing in OpenSSL's error queue, so the plain failure text is thrown.
    if (!file)
        throwFailure(fileFailure);
    return file;
}

// BIO_get_mem_data lends a pointer into the BIO's own memory; building the QByteArray copies the
// bytes, so the result outlives the BIO.
QByteArray contentOf(BIO *bio)
{
    char *data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, size);
}

// OpenSSL's writers want a non-const pointer for the passphrase. It points at storage that must
// last through the write, which the by-value password parameters of the save methods provide.
unsigned char *passBytes(QByteArray &password)
{
    return reinterpret_cast<unsigned char *>(const_cast<char *>(passPhrase(password)));
}

} // namespace

QRsa::QRsa() = default;

EVP_PKEY *QRsa::generateRsaKeys(unsigned int bits, unsigned int primes)
{
    return raisingNested([&] {
        KeyContext context(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
        if (!context)
            throwOpenSslFailure("Couldn't initialize EVP_PKEY_CTX. EVP_PKEY_CTX_new_from_name(). Error: ");
        if (EVP_PKEY_keygen_init(context.get()) <= 0)
            throwOpenSslFailure("Couldn't initialize public key algorithm. EVP_PKEY_keygen_init(). Error: ");

        // The entries hold the addresses of bits and primes, not their values, so both must live
        // until the parameters are set. The end entry is required because OpenSSL finds the end of
        // the array by it.
        const OSSL_PARAM params[] = {
            OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_BITS, &bits),
            OSSL_PARAM_construct_uint(OSSL_PKEY_PARAM_RSA_PRIMES, &primes),
            OSSL_PARAM_construct_end(),
        };
        if (EVP_PKEY_CTX_set_params(context.get(), params) <= 0)
            throwOpenSslFailure("Couldn't set PKEY params. EVP_PKEY_CTX_set_params(). Error: ");

        // Must start as null: EVP_PKEY_generate then allocates the key, which passes to the
        // caller.
        EVP_PKEY *key = nullptr;
        if (EVP_PKEY_generate(context.get(), &key) <= 0)
            throwOpenSslFailure("Couldn't generate EVP_PKEY key. EVP_PKEY_generate(). Error: ");
        return key;
    });
}

// key is only borrowed here. The padding value has to be used again for decryption.
QByteArray QRsa::encrypt(QByteArray data, EVP_PKEY *key, quint16 padding)
{
    return raisingNested([&] { return transform(encryptSteps, data, key, padding); });
}

QByteArray QRsa::decrypt(QByteArray data, EVP_PKEY *key, quint16 padding)
{
    return raisingNested([&] { return transform(decryptSteps, data, key, padding); });
}

EVP_PKEY *QRsa::getPublicKeyFromByteArray(const QByteArray &pem)
{
    return raisingNested([&] {
        Bio bio = memoryBufferOver(pem);
        Key key = newKey();
        EVP_PKEY *target = key.get();
        // OpenSSL may free the object that target points to and store another there, so key may no
        // longer own a live object afterwards. This is why key, target and the result go to
        // adoptRead together.
        EVP_PKEY *read = PEM_read_bio_PUBKEY(bio.get(), &target, nullptr, nullptr);
        return adoptRead(key, target, read, "Couldn't read public key. PEM_read_bio_PUBKEY(). Error: ");
    });
}

EVP_PKEY *QRsa::getPrivateKeyFromByteArray(const QByteArray &pem, const QByteArray &password)
{
    return raisingNested([&] {
        Bio bio = memoryBufferOver(pem);
        Key key = newKey();
        EVP_PKEY *target = key.get();
        // With no callback, OpenSSL takes the last argument as a zero-terminated passphrase, so
        // the password counts up to its first zero byte. A null pointer there would make OpenSSL
        // prompt on the terminal.
        EVP_PKEY *read = PEM_read_bio_PrivateKey(bio.get(), &target, nullptr, const_cast<char *>(passPhrase(password)));
        return adoptRead(key, target, read, "Couldn't read private key. PEM_read_bio_PrivateKey(). Error: ");
    });
}

EVP_PKEY *QRsa::getPublicKeyFromFile(const QByteArray &fileName)
{
    return raisingNested([&] {
        File file = openForReading(fileName);
        Key key = newKey();
        EVP_PKEY *target = key.get();
        EVP_PKEY *read = PEM_read_PUBKEY(file.get(), &target, nullptr, nullptr);
        return adoptRead(key, target, read, "Couldn't read public key. PEM_read_PUBKEY(). Error: ");
    });
}

EVP_PKEY *QRsa::getPrivateKeyFromFile(const QByteArray &fileName, const QByteArray &password)
{
    return raisingNested([&] {
        File file = openForReading(fileName);
        Key key = newKey();
        EVP_PKEY *target = key.get();
        EVP_PKEY *read = PEM_read_PrivateKey(file.get(), &target, nullptr, const_cast<char *>(passPhrase(password)));
        return adoptRead(key, target, read, "Couldn't read private key. PEM_read_PrivateKey(). Error: ");
    });
}

void QRsa::savePublicKey(EVP_PKEY *key, const QByteArray &fileName)
{
    raisingNested([&] {
        // "w+" empties an existing file at once, so a failure in a later step does not bring the
        // old content back.
        File file(std::fopen(fileName.constData(), "w+"));
        if (!file)
            throwFailure(fileFailure);
        if (!PEM_write_PUBKEY(file.get(), key))
            throwOpenSslFailure("Couldn't save public key. PEM_write_PUBKEY(). Error: ");
        // A successful PEM write may still sit in the stdio buffer, so a full disk can show up
        // only when it is flushed.
        closeWritten(file, "Couldn't save public key. fflush(). Error: ");
    });
}

QByteArray QRsa::savePublicKeyToByteArray(EVP_PKEY *key)
{
    return raisingNested([&] {
        Bio bio(BIO_new(BIO_s_mem()));
        if (!bio)
            throwFailure(bioFailure);
        if (!PEM_write_bio_PUBKEY(bio.get(), key))
            throwOpenSslFailure("Couldn't save public key. PEM_write_bio_PUBKEY(). Error: ");
        return contentOf(bio.get());
    });
}

// A null cipher writes the key unencrypted, whatever the password. With a cipher, the same
// password is needed to read the key again.
void QRsa::savePrivateKey(EVP_PKEY *key, const QByteArray &fileName, QByteArray password, const EVP_CIPHER *cipher)
{
    raisingNested([&] {
        File file(openOwnerOnly(fileName));
        if (!file)
            throwFailure(fileFailure);
        // The passphrase goes in with an explicit length here, unlike in the readers, where a zero
        // byte ends it.
        if (!PEM_write_PrivateKey(file.get(), key, cipher, passBytes(password), int(password.size()), nullptr,
                                  nullptr))
            throwOpenSslFailure("Couldn't save private key. PEM_write_PrivateKey(). Error: ");
        closeWritten(file, "Couldn't save private key. fflush(). Error: ");
    });
}

// The result holds the private key as PEM text, readable by anyone who gets it when cipher is
// null.
QByteArray QRsa::savePrivateKeyToByteArray(EVP_PKEY *key, QByteArray password, const EVP_CIPHER *cipher)
{
    return raisingNested([&] {
        Bio bio(BIO_new(BIO_s_mem()));
        if (!bio)
            throwFailure(bioFailure);
        if (!PEM_write_bio_PrivateKey(bio.get(), key, cipher, passBytes(password), int(password.size()), nullptr,
                                      nullptr))
            throwOpenSslFailure("Couldn't save private key. PEM_write_bio_PrivateKey(). Error: ");
        // The bytes are copied out while the BIO still exists; a pointer into it would dangle
        // after the return.
        return contentOf(bio.get());
    });
}

} // namespace QSimpleCrypto
