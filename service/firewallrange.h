#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QString>

// An address with a prefix length: a range the firewall blocks or lets through. It has the
// shape of the interface configuration's IPAddress, so that one can take its place.
class FirewallRange
{
public:
    FirewallRange() = default;
    // The address alone: prefix 32 for IPv4, 128 for anything else.
    explicit FirewallRange(const QHostAddress &address);
    // The prefix is taken as it is.
    FirewallRange(const QHostAddress &address, int prefixLength);

    // "address" or "address/prefix" (the address part then reduced to its network, the prefix
    // may be a netmask); the prefix is clamped to the family's length. A text that is no
    // address gives a null address.
    static FirewallRange create(const QString &text);

    QHostAddress address() const { return m_address; }
    int prefixLength() const { return m_prefixLength; }
    QAbstractSocket::NetworkLayerProtocol type() const { return m_address.protocol(); }
    // The address with every bit after the prefix set; null for an address of no family.
    QHostAddress broadcastAddress() const;
    // "address/prefix".
    QString toString() const;

    bool operator==(const FirewallRange &other) const = default;

private:
    QHostAddress m_address;
    int m_prefixLength = 0;
};
