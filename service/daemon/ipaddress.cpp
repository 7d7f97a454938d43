/*
 * Turns text into an address with a prefix length, and derives from that pair its text form, its
 * hash and the last address of its range. Parsing caps the prefix at the family's length, but the
 * constructors store what they are given, so the range arithmetic copes with negative and
 * oversized prefixes itself.
 */
#include "ipaddress.h"

#include <algorithm>

namespace {

constexpr int ipv4Bits = 32;
constexpr int ipv6Bits = 128;
// The prefix of a text without one, before clamping gives it the family's full length.
constexpr int unsetPrefixLength = 999999;

} // namespace

IPAddress::IPAddress(const QHostAddress &address)
    : m_address(address), m_prefixLength(address.protocol() == QAbstractSocket::IPv4Protocol ? ipv4Bits : ipv6Bits)
{
}

IPAddress::IPAddress(const QHostAddress &address, int prefixLength) : m_address(address), m_prefixLength(prefixLength)
{
}

IPAddress IPAddress::create(const QString &text)
{
    QHostAddress address;
    int prefixLength = unsetPrefixLength;
    if (!text.contains(QLatin1Char('/'))) {
        address = QHostAddress(text);
    } else {
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(text);
        address = subnet.first;
        prefixLength = subnet.second;
    }
    if (address.protocol() == QAbstractSocket::IPv4Protocol)
        prefixLength = std::min(prefixLength, ipv4Bits);
    else if (address.protocol() == QAbstractSocket::IPv6Protocol)
        prefixLength = std::min(prefixLength, ipv6Bits);
    return IPAddress(address, prefixLength);
}

QString IPAddress::toString() const
{
    return QStringLiteral("%1/%2").arg(m_address.toString()).arg(m_prefixLength);
}

QHostAddress IPAddress::broadcastAddress() const
{
    // A negative prefix (ranges are taken from the client as they come) covers everything.
    const int prefix = std::max(m_prefixLength, 0);
    switch (m_address.protocol()) {
    case QAbstractSocket::IPv4Protocol:
        if (prefix >= ipv4Bits)
            return m_address;
        return QHostAddress(m_address.toIPv4Address() | (quint32(0xffffffffu) >> prefix));
    case QAbstractSocket::IPv6Protocol: {
        if (prefix >= ipv6Bits)
            return m_address;
        Q_IPV6ADDR bytes = m_address.toIPv6Address();
        // Whole host bytes are filled first, starting after the byte the prefix ends in. With
        // prefix 61 the loop sets bytes 8 to 15, and the step after it sets the low three bits of
        // byte 7.
        for (int i = (prefix + 7) / 8; i < 16; ++i)
            bytes[i] = 0xff;
        if (prefix % 8 != 0)
            bytes[prefix / 8] |= quint8(0xff >> (prefix % 8));
        return QHostAddress(bytes);
    }
    default:
        return QHostAddress();
    }
}

size_t qHash(const IPAddress &address, size_t seed)
{
    return qHash(address.address(), seed) ^ size_t(address.prefixLength());
}
