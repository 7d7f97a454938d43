#pragma once

// Internal helpers of the QSimpleCrypto classes: owning handles for OpenSSL objects,
// failure texts and the exception shapes each class lets escape.

#include <QByteArray>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace QSimpleCrypto::detail {

template <auto Free>
struct Deleter
{
    template <typename T>
    void operator()(T *p) const { Free(p); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, Deleter<EVP_CIPHER_CTX_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Deleter<EVP_PKEY_CTX_free>>;
using Key = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using Bio = std::unique_ptr<BIO, Deleter<BIO_free_all>>;
using Certificate = std::unique_ptr<X509, Deleter<X509_free>>;
using StoreContext = std::unique_ptr<X509_STORE_CTX, Deleter<X509_STORE_CTX_free>>;
using File = std::unique_ptr<FILE, Deleter<std::fclose>>;

// The steps QAead and QBlockCipher share fail with the same sentences.
inline constexpr char encryptContextFailure[] = "Couldn't initialize 'encryptionCipher'. EVP_CIPHER_CTX_new(). Error: ";
inline constexpr char decryptContextFailure[] = "Couldn't initialize 'decryptionCipher'. EVP_CIPHER_CTX_new(). Error: ";
inline constexpr char encryptInitFailure[] = "Couldn't initialize encryption operation. EVP_EncryptInit_ex(). Error: ";
inline constexpr char decryptInitFailure[] = "Couldn't initialize decryption operation. EVP_DecryptInit_ex(). Error: ";
inline constexpr char encryptUpdateFailure[] = "Couldn't provide message to be encrypted. EVP_EncryptUpdate(). Error: ";
inline constexpr char decryptUpdateFailure[] = "Couldn't provide message to be decrypted. EVP_DecryptUpdate(). Error: ";

// OpenSSL's text for the next queued error, formatted into a buffer of our own:
// ERR_error_string(…, nullptr) shares one static buffer between all threads.
std::string nextOpenSslErrorText();

// The step's fixed sentence followed by OpenSSL's text for the next queued error.
[[noreturn]] void throwOpenSslFailure(const char *sentence);
// The sentence alone, for steps that queue no OpenSSL error.
[[noreturn]] void throwFailure(const std::string &sentence);

// QAead and QBlockCipher let a failure escape as a plain C string. The text lives in a
// buffer of the throwing thread, so it outlives the caught exception and another
// thread's failure cannot overwrite it while it is being handled.
[[noreturn]] void throwAsCString(const char *text);

template <typename F>
auto raisingCString(F &&body)
{
    try {
        return body();
    } catch (const std::exception &e) {
        throwAsCString(e.what());
    }
}

// QRsa and QX509: a std::exception escapes as a std::exception of the same text that
// nests the caught one; resources are released by their handles before this runs.
template <typename F>
auto raisingNested(F &&body)
{
    try {
        return body();
    } catch (const std::exception &e) {
        std::throw_with_nested(std::runtime_error(e.what()));
    }
}

// QX509Store: a runtime error escapes nested in one of the same text, anything else
// as a thrown false.
template <typename F>
auto raisingNestedOrFalse(F &&body)
{
    try {
        return body();
    } catch (const std::runtime_error &e) {
        std::throw_with_nested(std::runtime_error(e.what()));
    } catch (...) {
        throw false;
    }
}

// The PEM readers read into the object they are given and free it when they put another
// in its place or give up on it half way; whatever target names afterwards is ours.
template <typename T, typename Handle>
T *adoptRead(Handle &made, T *target, T *read, const char *sentence)
{
    made.release();
    Handle owned(target);
    if (!read)
        throwOpenSslFailure(sentence);
    return owned.release();
}

// OpenSSL reads a null pass phrase as "ask on the terminal"; an empty array must
// still reach it as an empty text.
const char *passPhrase(const QByteArray &password);

// fopen(fileName, "w+"), except that the file is readable by its owner only, as the
// openssl tool creates private key files (an existing file is restricted before it is
// written), and a symbolic link is refused (null).
FILE *openOwnerOnly(const QByteArray &fileName);

// Flushes and closes a file written through stdio; a write that did not reach the file
// is a failure, not a success.
void closeWritten(File &file, const char *sentence);

// OpenSSL reads as many key and IV bytes as the cipher needs; shorter arrays are refused
// with the initialisation step's sentence before anything reads past their end.
void requireKeyAndIvLengths(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray *iv,
                            const char *initSentence);
// OpenSSL's update functions count in int.
int checkedLength(const QByteArray &data, const char *updateSentence);

} // namespace QSimpleCrypto::detail
