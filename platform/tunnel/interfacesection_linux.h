#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The interface section the tunnel library is given, the part of it that brings the
// adapter up (the key, the addresses and the MTU) and the owg keys of its wire form.
namespace tunnel {

struct InterfaceAddress
{
    QHostAddress address;
    int prefixLength = 0;
};

// A key of the section that neither the adapter nor the owg layer has a setting for (DNS,
// Table, the owg keys beyond the wire form's): kept as given, not applied.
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
    // The owg wire form's keys (Jc, Jmin, Jmax, S1-S4, H1-H4, I1-I5, HeaderProtectionKey)
    // under those names, with their texts; the keys are read without regard to case.
    QJsonObject owgValues;
    QStringList owgKeys; // as the section names them, in its order
    QList<RecordedSetting> recorded; // in the order of the section
};

// Reads "[Interface]" and its "Key = Value" lines up to the next section. False, with the
// reason in *error (it names keys, never values), for a text without the section, a
// private key that is not 32 bytes of Base64, an address or MTU that cannot be read, or a
// section without a key or an address. The owg keys are kept; every other key is recorded.
bool parseInterfaceSection(const QString &text, InterfaceSection *section, QString *error);

} // namespace tunnel
