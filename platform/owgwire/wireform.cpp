/*
 * Puts standard messages into their wire form and takes them out again: a random prefix in front,
 * and the message itself XORed with a key stream whose nonce is the start of that prefix. Since
 * the nonce travels in the datagram, unwrap() needs only the key and the message kind to undo
 * wrap(). WireForm stays unchanged after construction, whereas RandomPool and HeaderProtection
 * change on use and are therefore handed in or held per thread.
 */
#include "wireform.h"

#include "noiseprimitives.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

#include <openssl/evp.h>
#include <openssl/rand.h>

namespace owg {

bool RandomPool::fill(uchar *out, size_t size)
{
    // Requests larger than the block bypass the pool and leave its position alone.
    if (size > blockSize)
        return RAND_bytes(out, int(size)) == 1;
    // A remainder that is too short is thrown away, not joined with new bytes: with 6 left and 12
    // wanted, a new block is drawn and its first 12 bytes are used. m_used starts at blockSize, so
    // the first call fills the pool.
    if (blockSize - m_used < size) {
        if (RAND_bytes(m_block, int(blockSize)) != 1)
            return false;
        m_used = 0;
    }
    memcpy(out, m_block + m_used, size);
    m_used += size;
    return true;
}

quint32 RandomPool::next32()
{
    uchar bytes[4];
    // A generator failure shows as 0 here; use fill() where that has to be noticed.
    return fill(bytes, sizeof bytes) ? qFromLittleEndian<quint32>(bytes) : 0;
}

HeaderProtection::HeaderProtection(const QByteArray &key)
{
    // Any other length, not just an empty key, leaves the protection off, and apply() then returns
    // false.
    if (key.size() != protectionKeySize)
        return;
    static const EVP_CIPHER *const chacha = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
    m_context = EVP_CIPHER_CTX_new();
    // The key is set once here with no IV; apply() later supplies only the IV and keeps this key.
    if (!m_context || !chacha
        || EVP_EncryptInit_ex(m_context, chacha, nullptr, reinterpret_cast<const uchar *>(key.constData()), nullptr)
               != 1) {
        EVP_CIPHER_CTX_free(m_context);
        m_context = nullptr;
    }
}

HeaderProtection::~HeaderProtection()
{
    EVP_CIPHER_CTX_free(m_context);
}

bool HeaderProtection::apply(const uchar *nonce, uchar *data, size_t size)
{
    if (!m_context)
        return false;
    // OpenSSL's 16-byte IV: the 32-bit block counter little-endian, then the nonce.
    uchar iv[16] = {};
    memcpy(iv + 4, nonce, protectionNonceSize);
    int written = 0;
    // Setting the IV again restarts the key stream at block 0, so no call depends on the ones
    // before it. Input and output are the same buffer, which the cipher allows.
    return EVP_EncryptInit_ex(m_context, nullptr, nullptr, nullptr, iv) == 1
           && EVP_EncryptUpdate(m_context, data, &written, data, int(size)) == 1 && size_t(written) == size;
}

WireForm::WireForm(const WireParams &params) : m_params(params)
{
    for (const QString &spec : params.specialPackets) {
        QStringList unknown;
        m_specials.append(SpecialPacket::compile(spec, &unknown));
        for (const QString &name : std::as_const(unknown))
            m_unknownTags.append({name, spec});
    }
}

int WireForm::largestPrefix() const
{
    return *std::max_element(m_params.prefixes.cbegin(), m_params.prefixes.cend());
}

QList<QByteArray> WireForm::leadDatagrams() const
{
    QList<QByteArray> datagrams;
    for (const SpecialPacket &special : m_specials) {
        if (!special.isEmpty())
            datagrams.append(special.render());
    }
    for (int i = 0; i < m_params.junkCount; ++i) {
        int size = m_params.junkMin;
        // Both ends are included: from 40 to 70 the width is 31, so the remainder 0 to 30 gives
        // sizes 40 to 70. Equal limits need no draw.
        if (m_params.junkMax > m_params.junkMin)
            size += int(noise::random32() % quint32(m_params.junkMax - m_params.junkMin + 1));
        datagrams.append(noise::randomBytes(size));
    }
    return datagrams;
}

// protection must be built from the same header protection key as the parameters: protects() looks
// only at those, and apply() fails on an object without a key.
QByteArray WireForm::wrap(Message message, QByteArrayView standardLayout, HeaderProtection &protection) const
{
    const int size = prefix(message);
    QByteArray datagram = noise::randomBytes(size);
    if (datagram.size() != size)
        return {};
    datagram += standardLayout;
    // Taken after the append, which may move the buffer.
    auto *bytes = reinterpret_cast<uchar *>(datagram.data());
    if (protects(message) && !protection.apply(bytes, bytes + size, size_t(standardLayout.size())))
        return {};
    return datagram;
}

std::optional<QByteArray> WireForm::unwrap(Message message, QByteArrayView datagram, int size,
                                           HeaderProtection &protection) const
{
    const int at = prefix(message);
    // Widened before adding so the sum cannot overflow an int. Bytes beyond prefix and size are
    // allowed and ignored.
    if (datagram.size() < qsizetype(at) + size)
        return std::nullopt;
    QByteArray body = datagram.sliced(at, size).toByteArray();
    // The nonce is read from the untouched datagram and only the copied body is changed, so the
    // caller may try another message kind on the same datagram.
    if (protects(message)
        && !protection.apply(reinterpret_cast<const uchar *>(datagram.data()), reinterpret_cast<uchar *>(body.data()),
                             size_t(size)))
        return std::nullopt;
    return body;
}

} // namespace owg
