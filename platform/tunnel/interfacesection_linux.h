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

// A key of the section that the adapter has no setting for (DNS, Table, the owg keys and
// I1 to I5): kept as given, not applied.
struct RecordedSetting
{
    QString key;
    QString value;
};

struct InterfaceSection
{
    QByteArray privateKey; // the 32 raw bytes
    QList<InterfaceAddress> addresses;
    int mtu = 0; // 0: the adapter keeps its own
    QList<RecordedSetting> recorded; // in the order of the section
};

// Reads "[Interface]" and its "Key = Value" lines up to the next section. False, with the
// reason in *error (it names keys, never values), for a text without the section, a
// private key that is not 32 bytes of Base64, an address or MTU that cannot be read, or a
// section without a key or an address. Every other key is recorded.
bool parseInterfaceSection(const QString &text, InterfaceSection *section, QString *error);

} // namespace tunnel
