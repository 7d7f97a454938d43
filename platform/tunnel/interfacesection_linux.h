#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

// The interface section the tunnel library is given, the part of it that brings the
// adapter up: the key, the addresses and the MTU.
namespace tunnel {

struct InterfaceAddress
{
    QHostAddress address;
    int prefixLength = 0;
};

struct InterfaceSection
{
    QByteArray privateKey; // the 32 raw bytes
    QList<InterfaceAddress> addresses;
    int mtu = 0; // 0: the adapter keeps its own
};

// Reads "[Interface]" and its "Key = Value" lines up to the next section. False, with the
// reason in *error (it names keys, never values), for a text without the section, a
// private key that is not 32 bytes of Base64, an address or MTU that cannot be read, or a
// section without a key or an address. Keys the adapter does not use are passed over.
bool parseInterfaceSection(const QString &text, InterfaceSection *section, QString *error);

} // namespace tunnel
