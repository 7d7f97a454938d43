#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QString>

// An address with a prefix length: a range routed into the tunnel, an exclusion, a route.
class IPAddress
{
public:
    IPAddress() = default;
    // A host: prefix 32 for an IPv4 address, 128 for anything else.
    explicit IPAddress(const QHostAddress &address);
    IPAddress(const QHostAddress &address, int prefixLength);

    // "a.b.c.d", "a.b.c.d/n", "a.b.c.d/netmask" or the IPv6 forms. With a prefix the host
    // bits are cleared. A text that is no address gives a null address.
    static IPAddress create(const QString &text);

    QHostAddress address() const { return m_address; }
    int prefixLength() const { return m_prefixLength; }
    QAbstractSocket::NetworkLayerProtocol type() const { return m_address.protocol(); }

    // "%1/%2": the address text and the prefix length.
    QString toString() const;
    // The last address of the range; the address itself for a host, a null address for
    // neither family.
    QHostAddress broadcastAddress() const;

    bool operator==(const IPAddress &other) const
    {
        return m_prefixLength == other.m_prefixLength && m_address == other.m_address;
    }
    bool operator!=(const IPAddress &other) const { return !(*this == other); }

private:
    QHostAddress m_address;
    int m_prefixLength = 0;
};

size_t qHash(const IPAddress &address, size_t seed = 0);
