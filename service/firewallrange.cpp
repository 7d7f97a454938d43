/*
 * Parses address text into a range and finds the range's last address by setting the host bits;
 * create() clamps the prefix to the family's length, while the two-argument constructor leaves it
 * alone, so broadcastAddress() handles prefixes outside the family's range itself.
 */
#include "firewallrange.h"

namespace {

// The prefix of an address given without one, before it is clamped to the family's length.
constexpr int unsetPrefixLength = 999999;

} // namespace

FirewallRange::FirewallRange(const QHostAddress &address)
    : m_address(address), m_prefixLength(address.protocol() == QAbstractSocket::IPv4Protocol ? 32 : 128)
{
}

FirewallRange::FirewallRange(const QHostAddress &address, int prefixLength)
    : m_address(address), m_prefixLength(prefixLength)
{
}

FirewallRange FirewallRange::create(const QString &text)
{
    FirewallRange range;
    if (!text.contains(QLatin1Char('/'))) {
        range = FirewallRange(QHostAddress(text), unsetPrefixLength);
    } else {
        const QPair<QHostAddress, int> subnet = QHostAddress::parseSubnet(text);
        range = FirewallRange(subnet.first, subnet.second);
    }
    if (range.type() == QAbstractSocket::IPv4Protocol)
        range.m_prefixLength = qMin(range.m_prefixLength, 32);
    else if (range.type() == QAbstractSocket::IPv6Protocol)
        range.m_prefixLength = qMin(range.m_prefixLength, 128);
    return range;
}

QHostAddress FirewallRange::broadcastAddress() const
{
    if (type() == QAbstractSocket::IPv4Protocol) {
        if (m_prefixLength >= 32)
            return m_address;
        const quint32 hostBits = m_prefixLength <= 0 ? 0xFFFFFFFFu : (0xFFFFFFFFu >> m_prefixLength);
        return QHostAddress(m_address.toIPv4Address() | hostBits);
    }
    if (type() == QAbstractSocket::IPv6Protocol) {
        if (m_prefixLength >= 128)
            return m_address;
        const int prefix = qMax(m_prefixLength, 0);
        Q_IPV6ADDR bytes = m_address.toIPv6Address();
        // Whole host bytes first, then the shared one: a /60 fills bytes 8 to 15 and sets the low
        // four bits of byte 7.
        for (int index = (prefix + 7) / 8; index < 16; ++index)
            bytes[index] = 0xFF;
        if (prefix % 8 != 0)
            bytes[prefix / 8] |= quint8(0xFF >> (prefix % 8));
        return QHostAddress(bytes);
    }
    return {};
}

QString FirewallRange::toString() const
{
    return QStringLiteral("%1/%2").arg(m_address.toString()).arg(m_prefixLength);
}
