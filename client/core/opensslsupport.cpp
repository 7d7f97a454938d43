#include "opensslsupport.h"

#include <openssl/err.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

namespace QSimpleCrypto::detail {

std::string nextOpenSslErrorText()
{
    // 256 bytes is OpenSSL's own size for this text.
    char buffer[256] = {};
    ERR_error_string_n(ERR_get_error(), buffer, sizeof buffer);
    return buffer;
}

void throwOpenSslFailure(const char *sentence)
{
    throw std::runtime_error(std::string(sentence) + nextOpenSslErrorText());
}

void throwFailure(const std::string &sentence)
{
    throw std::runtime_error(sentence);
}

void throwAsCString(const char *text)
{
    thread_local std::string lastFailure;
    lastFailure = text;
    throw static_cast<const char *>(lastFailure.c_str());
}

const char *passPhrase(const QByteArray &password)
{
    return password.constData(); // never null in Qt 6, "" for an empty array
}

FILE *openOwnerOnly(const QByteArray &fileName)
{
    // The creation mode applies to a new file only, and a link could point the key at
    // any file: links are refused and an existing file loses every other reader first.
    const int fd = ::open(fileName.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW,
                          S_IRUSR | S_IWUSR);
    if (fd < 0)
        return nullptr;
    if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0) {
        ::close(fd);
        return nullptr;
    }
    FILE *file = ::fdopen(fd, "w+");
    if (!file)
        ::close(fd);
    return file;
}

void closeWritten(File &file, const char *sentence)
{
    const bool flushed = std::fflush(file.get()) == 0;
    const int flushError = errno;
    const bool closed = std::fclose(file.release()) == 0;
    if (!flushed || !closed)
        throwFailure(std::string(sentence) + std::strerror(flushed ? errno : flushError));
}

} // namespace QSimpleCrypto::detail

namespace QSimpleCrypto::detail {

void requireKeyAndIvLengths(const EVP_CIPHER *cipher, const QByteArray &key, const QByteArray *iv,
                            const char *initSentence)
{
    if (!cipher)
        return; // the initialisation itself refuses a missing cipher
    const int keyLength = EVP_CIPHER_get_key_length(cipher);
    if (key.size() < keyLength)
        throwFailure(std::string(initSentence) + "key of " + std::to_string(key.size())
                     + " bytes is shorter than the cipher's " + std::to_string(keyLength));
    const int ivLength = EVP_CIPHER_get_iv_length(cipher);
    if (iv && iv->size() < ivLength)
        throwFailure(std::string(initSentence) + "IV of " + std::to_string(iv->size())
                     + " bytes is shorter than the cipher's " + std::to_string(ivLength));
}

int checkedLength(const QByteArray &data, const char *updateSentence)
{
    // Room for the cipher's padding must stay within int as well.
    if (data.size() > std::numeric_limits<int>::max() - EVP_MAX_BLOCK_LENGTH)
        throwFailure(std::string(updateSentence) + "input of " + std::to_string(data.size())
                     + " bytes is too large");
    return static_cast<int>(data.size());
}

} // namespace QSimpleCrypto::detail
