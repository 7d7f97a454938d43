#pragma once

#include "specialpacket.h"
#include "wireparams.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace owg {

// Bytes of the cryptographic generator, drawn a block at a time: one generator call for
// many prefixes and type values. Belongs to one thread.
class RandomPool
{
public:
    // False when the generator failed (the bytes are then unusable).
    bool fill(uchar *out, size_t size);
    quint32 next32();

private:
    static constexpr size_t blockSize = 4096;
    uchar m_block[blockSize];
    size_t m_used = blockSize;
};

// ChaCha20 (no authentication) under the header protection key, with a block counter of
// 0 and the datagram's first 12 bytes as nonce. Applying it twice gives the bytes back.
// One cipher context for all calls: belongs to one thread.
class HeaderProtection
{
public:
    HeaderProtection() = default;
    // A key of 32 bytes, or an empty one (protection off).
    explicit HeaderProtection(const QByteArray &key);
    ~HeaderProtection();
    HeaderProtection(const HeaderProtection &) = delete;
    HeaderProtection &operator=(const HeaderProtection &) = delete;

    bool isOn() const { return m_context != nullptr; }
    // XORs size bytes at data (in place) with the key stream of the nonce; false when the
    // cipher failed.
    bool apply(const uchar *nonce, uchar *data, size_t size);

private:
    EVP_CIPHER_CTX *m_context = nullptr;
};

// The steps of the wire form that do not depend on any key but the header protection
// key: the datagrams before an initiation, the prefixes, the type values and the
// protection. Read-only once made: may be shared between threads.
class WireForm
{
public:
    explicit WireForm(const WireParams &params);

    const WireParams &params() const { return m_params; }
    // The tags of the special packets that name none ("name in spec" pairs).
    const QList<std::pair<QString, QString>> &unknownTags() const { return m_unknownTags; }

    int prefix(Message message) const { return m_params.prefix(message); }
    // The largest prefix of any message: the room to leave before a message.
    int largestPrefix() const;
    // The message after its prefix is protected: a key is set and the prefix holds a nonce.
    bool protects(Message message) const
    {
        return !m_params.headerProtectionKey.isEmpty() && prefix(message) >= protectionNonceSize;
    }
    quint32 drawType(Message message, quint32 random) const
    {
        return m_params.typeRange(message).draw(random, standardTypes[indexOf(message)]);
    }
    bool admits(Message message, quint32 type) const
    {
        return m_params.typeRange(message).admits(type, standardTypes[indexOf(message)]);
    }

    // The datagrams sent before each initiation, in order: the special packets that have
    // bytes, then the junk (Jc datagrams of random bytes, each of a random size from Jmin
    // to Jmax). Drawn anew on each call.
    QList<QByteArray> leadDatagrams() const;

    // A message whose type is already in place, as a datagram: its prefix of random bytes,
    // then the message, protected. Empty when the generator or the cipher failed.
    QByteArray wrap(Message message, QByteArrayView standardLayout, HeaderProtection &protection) const;
    // The size bytes after the prefix of the datagram, the protection taken off; nullopt
    // when the datagram is shorter than prefix and size.
    std::optional<QByteArray> unwrap(Message message, QByteArrayView datagram, int size,
                                     HeaderProtection &protection) const;

private:
    WireParams m_params;
    QList<SpecialPacket> m_specials;
    QList<std::pair<QString, QString>> m_unknownTags;
};

} // namespace owg
