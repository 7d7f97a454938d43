#pragma once

#include "wireform.h"

#include <QByteArray>
#include <QList>

#include <array>

namespace owg {

// Rewrites the datagrams between a standard WireGuard implementation and one peer that
// speaks the wire form, both ways, in place. On the wire mac1 (and mac2) cover the message
// as sent, its drawn type included, and a cookie reply seals its cookie for the mac1 that
// was on the wire: so mac1 is made again under the receiver's key, mac2 under the cookie
// the translator has seen go by, and a cookie is opened and sealed again for the other
// side's mac1. The cookie keys come from public keys: the translator holds no secret but
// the header protection key. Belongs to one thread.
class WireTranslator
{
public:
    // ownPublicKey: of the implementation this side; peerPublicKey: of the peer. 32 bytes each.
    WireTranslator(const WireForm &form, const QByteArray &ownPublicKey, const QByteArray &peerPublicKey);
    WireTranslator(const WireTranslator &) = delete;
    WireTranslator &operator=(const WireTranslator &) = delete;

    // The room to leave before each standard datagram handed to toWire.
    int headroom() const { return m_form.largestPrefix(); }

    // A standard datagram at message (size bytes, headroom() writable bytes before it)
    // becomes its wire form at *datagram (within that room). For an initiation, *lead lists
    // the datagrams to send before it (valid until the next call). False for anything that
    // is no WireGuard message, or a cookie reply for no message seen: nothing to send.
    bool toWire(uchar *message, size_t size, uchar **datagram, size_t *datagramSize, const QList<QByteArray> **lead);
    // A datagram from the peer becomes the standard message inside it, in place; false for
    // anything that is none (junk, special packets, other types, a mac1 or cookie that does
    // not verify): nothing to hand on.
    bool fromWire(uchar *datagram, size_t size, uchar **message, size_t *messageSize);

    // Datagrams dropped so far for being no message of the form (both ways).
    quint64 dropped() const { return m_dropped; }

private:
    // The mac1 of a handshake message as one side saw it and as the other does, by the
    // message's sender index: what a cookie reply to it is bound to.
    struct SentMac
    {
        quint32 sender = 0;
        std::array<uchar, 16> standard{};
        std::array<uchar, 16> wire{};
        bool used = false;
    };
    struct MacRing
    {
        std::array<SentMac, 16> entries;
        size_t next = 0;
        void remember(quint32 sender, const uchar *standard, const uchar *wire);
        const SentMac *find(quint32 sender) const;
    };

    bool handshakeToWire(Message kind, uchar *message);
    bool cookieToWire(uchar *message);
    bool handshakeFromWire(Message kind, uchar *message);
    bool cookieFromWire(uchar *message);
    bool reseal(uchar *cookieReply, const QByteArray &key, const uchar *openAad, const uchar *sealAad,
                QByteArray *cookie);
    bool finish(Message kind, uchar *message, size_t size, uchar **datagram, size_t *datagramSize);

    const WireForm &m_form;
    HeaderProtection m_protection;
    RandomPool m_random;
    QByteArray m_ownMac1Key;
    QByteArray m_peerMac1Key;
    QByteArray m_ownCookieKey;
    QByteArray m_peerCookieKey;
    // The cookies last seen: the one the peer gave us and the one our side gave the peer.
    QByteArray m_peerCookie;
    QByteArray m_ownCookie;
    MacRing m_sent;     // our side's messages, for the peer's cookie replies
    MacRing m_received; // the peer's messages, for our side's cookie replies
    QList<QByteArray> m_lead;
    quint64 m_dropped = 0;
};

} // namespace owg
