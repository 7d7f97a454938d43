/*
 * Turns standard WireGuard datagrams into the peer's wire form and back, rewriting them in the
 * caller's buffer. toWire sorts a datagram by type and size, lets the handshake or cookie step set
 * the type and bind the message anew, and leaves prefix and header protection to finish. fromWire
 * goes the other way on a copy and writes back only what passed. The directions share state: each
 * translated handshake leaves its two mac1 values in a ring, which a cookie reply going the
 * opposite way needs, and the cookie opened there keys the mac2 of later handshakes.
 */
#include "wiretranslator.h"

#include "noiseprimitives.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace owg {

namespace {

constexpr QByteArrayView labelMac1 = "mac1----";
constexpr QByteArrayView labelCookie = "cookie--";
constexpr int macSize = 16;
// Of the initiation and the response: sender index, then mac1 and mac2 at their end.
constexpr int senderOffset = 4;
// Both macs close the message: for the initiation mac1 starts at 148 - 32 = 116 and mac2 at 132,
// for the response at 60 and 76.
constexpr int initiationMac1Offset = initiationSize - 2 * macSize;
constexpr int responseMac1Offset = responseSize - 2 * macSize;
// Of the cookie reply: receiver index, nonce, the sealed cookie.
constexpr int cookieReceiverOffset = 4;
constexpr int cookieNonceOffset = 8;
constexpr int cookieSealedOffset = 32;
// 64 - 32 = 32 bytes: the 16-byte cookie and its 16-byte tag.
constexpr int cookieSealedSize = cookieReplySize - cookieSealedOffset;

int mac1Offset(Message kind)
{
    // Every kind but the initiation gets the response's offset, so this may be asked only for the
    // two handshake messages.
    return kind == Message::initiation ? initiationMac1Offset : responseMac1Offset;
}

quint32 field(const uchar *message, int offset)
{
    // Reads byte by byte order, not by alignment: a prefix of any length may put the message at an
    // odd address.
    return qFromLittleEndian<quint32>(message + offset);
}

void setField(uchar *message, int offset, quint32 value)
{
    qToLittleEndian(value, message + offset);
}

bool isZero(const uchar *bytes, size_t size)
{
    // A mac2 of zeros is how WireGuard says that the sender holds no cookie.
    return std::all_of(bytes, bytes + size, [](uchar b) { return b == 0; });
}

QByteArrayView view(const uchar *bytes, size_t size)
{
    return QByteArrayView(reinterpret_cast<const char *>(bytes), qsizetype(size));
}

// The message a standard datagram is, by its type and size; false for none.
bool standardKind(const uchar *message, size_t size, Message *kind)
{
    if (size < 4)
        return false;
    // The type is compared as a whole 32-bit number, so the three reserved bytes after the type
    // byte must be zero as well.
    switch (field(message, 0)) {
    case 1: *kind = Message::initiation; return size == size_t(initiationSize);
    case 2: *kind = Message::response; return size == size_t(responseSize);
    case 3: *kind = Message::cookieReply; return size == size_t(cookieReplySize);
    case 4: *kind = Message::transport; return size >= size_t(transportMinimumSize);
    default: return false;
    }
}

} // namespace

void WireTranslator::MacRing::remember(quint32 sender, const uchar *standard, const uchar *wire)
{
    // Once all 16 entries are filled, the oldest is overwritten; a cookie reply to that message
    // then finds no match.
    SentMac &entry = entries[next];
    next = (next + 1) % entries.size();
    entry.sender = sender;
    memcpy(entry.standard.data(), standard, macSize);
    memcpy(entry.wire.data(), wire, macSize);
    entry.used = true;
}

const WireTranslator::SentMac *WireTranslator::MacRing::find(quint32 sender) const
{
    // The newest first: an index may come again after many handshakes.
    for (size_t i = 1; i <= entries.size(); ++i) {
        // With next = 3, i = 1 gives (3 + 16 - 1) % 16 = 2, the newest entry, and i = 16 gives 3,
        // the oldest. Adding the size first keeps the unsigned subtraction from wrapping below
        // zero.
        const SentMac &entry = entries[(next + entries.size() - i) % entries.size()];
        // Unfilled entries hold sender 0, which is also a possible index, hence the used flag.
        if (entry.used && entry.sender == sender)
            return &entry;
    }
    return nullptr;
}

// The form is kept by reference and must outlive the translator. A mac1 is keyed by its receiver's
// public key and a cookie by the public key of the side that gives it, so both ends' keys are
// needed for the two directions.
WireTranslator::WireTranslator(const WireForm &form, const QByteArray &ownPublicKey, const QByteArray &peerPublicKey)
    : m_form(form), m_protection(form.params().headerProtectionKey),
      m_ownMac1Key(noise::hash({labelMac1, ownPublicKey})), m_peerMac1Key(noise::hash({labelMac1, peerPublicKey})),
      m_ownCookieKey(noise::hash({labelCookie, ownPublicKey})),
      m_peerCookieKey(noise::hash({labelCookie, peerPublicKey}))
{
}

bool WireTranslator::toWire(uchar *message, size_t size, uchar **datagram, size_t *datagramSize,
                            const QList<QByteArray> **lead)
{
    *lead = nullptr;
    Message kind = Message::transport;
    bool made = standardKind(message, size, &kind);
    if (made) {
        switch (kind) {
        case Message::initiation:
        case Message::response: made = handshakeToWire(kind, message); break;
        case Message::cookieReply: made = cookieToWire(message); break;
        // Transport data has no mac1 or mac2 to make again, so its type is the only field that
        // changes.
        case Message::transport: setField(message, 0, m_form.drawType(kind, m_random.next32())); break;
        }
    }
    // finish must come last, because protection hides the fields that the steps above read and the
    // macs cover. After a failure the buffer may already be altered and no longer holds the
    // standard datagram.
    if (!made || !finish(kind, message, size, datagram, datagramSize)) {
        ++m_dropped;
        return false;
    }
    if (kind == Message::initiation) {
        // Kept in a member so that the pointer handed out outlives this call.
        m_lead = m_form.leadDatagrams();
        *lead = &m_lead;
    }
    return true;
}

// Puts the prefix into the headroom directly before the message, then protects the message in
// place. An initiation of 148 bytes with a prefix of 20 leaves as 168 bytes, starting 20 bytes
// before message.
bool WireTranslator::finish(Message kind, uchar *message, size_t size, uchar **datagram, size_t *datagramSize)
{
    const int prefix = m_form.prefix(kind);
    uchar *start = message - prefix;
    // The random bytes must be in place before apply runs, as the nonce is taken from the start of
    // the datagram.
    if (!m_random.fill(start, size_t(prefix)))
        return false;
    // Of transport data only the header: its payload is sealed already.
    const size_t covered = kind == Message::transport ? size_t(transportHeaderSize) : size;
    if (m_form.protects(kind) && !m_protection.apply(start, message, covered))
        return false;
    *datagram = start;
    *datagramSize = size + size_t(prefix);
    return true;
}

bool WireTranslator::handshakeToWire(Message kind, uchar *message)
{
    const int at = mac1Offset(kind);
    uchar standardMac1[macSize];
    // Saved before it is overwritten: our side will accept a cookie reply only if it is sealed for
    // this mac1.
    memcpy(standardMac1, message + at, macSize);
    const bool hasMac2 = !isZero(message + at + macSize, macSize);
    // The drawn type goes in before the macs are made, since both cover the message from its first
    // byte.
    setField(message, 0, m_form.drawType(kind, m_random.next32()));
    const QByteArray mac1 = noise::mac(m_peerMac1Key, view(message, size_t(at)));
    if (mac1.size() != macSize)
        return false;
    // mac1 has to be in the message before mac2 is made: mac2 covers everything up to its own
    // start, 132 bytes in an initiation.
    memcpy(message + at, mac1.constData(), macSize);
    // Stays zero when our side sent no mac2, or when no cookie from the peer has been opened yet.
    QByteArray mac2(macSize, '\0');
    if (hasMac2 && !m_peerCookie.isEmpty())
        mac2 = noise::mac(m_peerCookie, view(message, size_t(at + macSize)));
    if (mac2.size() != macSize)
        return false;
    memcpy(message + at + macSize, mac2.constData(), macSize);
    m_sent.remember(field(message, senderOffset), standardMac1, message + at);
    return true;
}

bool WireTranslator::cookieToWire(uchar *message)
{
    // The reply's receiver index is the sender index of the peer's handshake it answers. Our side
    // sealed the cookie for the standard mac1 it was shown; the peer knows only the wire one.
    const SentMac *answered = m_received.find(field(message, cookieReceiverOffset));
    if (!answered || !reseal(message, m_ownCookieKey, answered->standard.data(), answered->wire.data(), &m_ownCookie))
        return false;
    setField(message, 0, m_form.drawType(Message::cookieReply, m_random.next32()));
    return true;
}

bool WireTranslator::fromWire(uchar *datagram, size_t size, uchar **message, size_t *messageSize)
{
    // A matching size is only a hint, since transport data may have the same length. A kind that
    // fails any check is therefore passed over, not dropped, and the datagram is tried as the next
    // kind and at last as transport data.
    for (const Message kind : {Message::initiation, Message::response, Message::cookieReply}) {
        const int prefix = m_form.prefix(kind);
        const int length = messageSizes[indexOf(kind)];
        if (size != size_t(prefix + length))
            continue;
        // Each try works on a copy, so a failed one leaves the datagram whole for the next. The
        // initiation is the longest of the three kinds.
        uchar copy[initiationSize];
        memcpy(copy, datagram + prefix, size_t(length));
        if (m_form.protects(kind) && !m_protection.apply(datagram, copy, size_t(length)))
            continue;
        if (!m_form.admits(kind, field(copy, 0)))
            continue;
        if (!(kind == Message::cookieReply ? cookieFromWire(copy) : handshakeFromWire(kind, copy)))
            continue;
        memcpy(datagram + prefix, copy, size_t(length));
        *message = datagram + prefix;
        *messageSize = size_t(length);
        return true;
    }
    const int prefix = m_form.prefix(Message::transport);
    if (size < size_t(prefix + transportMinimumSize)) {
        ++m_dropped;
        return false;
    }
    // Only the header is copied and changed. The payload's tag cannot be checked without the
    // session keys, so that is left to the WireGuard implementation.
    uchar header[transportHeaderSize];
    memcpy(header, datagram + prefix, sizeof header);
    if ((m_form.protects(Message::transport) && !m_protection.apply(datagram, header, sizeof header))
        || !m_form.admits(Message::transport, field(header, 0))) {
        ++m_dropped;
        return false;
    }
    setField(header, 0, standardTypes[indexOf(Message::transport)]);
    memcpy(datagram + prefix, header, sizeof header);
    *message = datagram + prefix;
    *messageSize = size - size_t(prefix);
    return true;
}

bool WireTranslator::handshakeFromWire(Message kind, uchar *message)
{
    const int at = mac1Offset(kind);
    // The mac1 proves the sender knows our public key: anything else is junk or another's.
    const QByteArray expected = noise::mac(m_ownMac1Key, view(message, size_t(at)));
    if (expected.size() != macSize || memcmp(expected.constData(), message + at, macSize) != 0)
        return false;
    uchar wireMac1[macSize];
    // The peer knows its message by this mac1, so it is kept for sealing a later cookie reply
    // before the standard one replaces it.
    memcpy(wireMac1, message + at, macSize);
    const bool hasMac2 = !isZero(message + at + macSize, macSize);
    setField(message, 0, standardTypes[indexOf(kind)]);
    const QByteArray mac1 = noise::mac(m_ownMac1Key, view(message, size_t(at)));
    if (mac1.size() != macSize)
        return false;
    memcpy(message + at, mac1.constData(), macSize);
    QByteArray mac2(macSize, '\0');
    if (hasMac2 && !m_ownCookie.isEmpty())
        mac2 = noise::mac(m_ownCookie, view(message, size_t(at + macSize)));
    if (mac2.size() != macSize)
        return false;
    memcpy(message + at + macSize, mac2.constData(), macSize);
    // Reached only when nothing failed, so a rejected datagram leaves no entry in the ring.
    m_received.remember(field(message, senderOffset), message + at, wireMac1);
    return true;
}

bool WireTranslator::cookieFromWire(uchar *message)
{
    // The mirror of cookieToWire: the peer sealed the cookie for the wire mac1, and our side can
    // open it only with the standard one.
    const SentMac *answered = m_sent.find(field(message, cookieReceiverOffset));
    if (!answered || !reseal(message, m_peerCookieKey, answered->wire.data(), answered->standard.data(), &m_peerCookie))
        return false;
    setField(message, 0, standardTypes[indexOf(Message::cookieReply)]);
    return true;
}

// Opens the cookie bound to one mac1 and seals it again bound to the other, under the same key.
// The reply and *cookie change only after every step has succeeded, so a forged or mismatched
// reply cannot replace a cookie in use.
bool WireTranslator::reseal(uchar *cookieReply, const QByteArray &key, const uchar *openAad, const uchar *sealAad,
                            QByteArray *cookie)
{
    const std::optional<QByteArray> opened =
        noise::xaeadDecrypt(key, view(cookieReply + cookieNonceOffset, noise::xNonceSize),
                            view(cookieReply + cookieSealedOffset, cookieSealedSize), view(openAad, macSize));
    if (!opened)
        return false;
    // A new nonce is needed because the same key now seals with different associated data, and a
    // nonce must not serve twice under one key.
    uchar nonce[noise::xNonceSize];
    if (!m_random.fill(nonce, sizeof nonce))
        return false;
    const QByteArray sealed = noise::xaeadEncrypt(key, view(nonce, sizeof nonce), *opened, view(sealAad, macSize));
    if (sealed.size() != cookieSealedSize)
        return false;
    memcpy(cookieReply + cookieNonceOffset, nonce, sizeof nonce);
    memcpy(cookieReply + cookieSealedOffset, sealed.constData(), size_t(sealed.size()));
    *cookie = *opened;
    return true;
}

} // namespace owg
