/*
 * Turns the text of an interface section into an InterfaceSection in one pass over its lines,
 * ending at the first line it cannot take. Each key is either decoded and checked, kept as text
 * under its wire form name, or recorded as given. Whether the private key and an address were
 * there at all is only known after the loop. On failure the section may be partly filled, so the
 * return value decides whether it can be used.
 */
#include "interfacesection_linux.h"

#include <QStringList>

namespace tunnel {

namespace {

constexpr qsizetype privateKeySize = 32;
// What IPv4 needs at least and what a link can carry at most.
constexpr int minimumMtu = 576;
constexpr int maximumMtu = 65535;

// The wire form's keys under the names its parameter set uses.
const char *const owgKeyNames[] = {"Jc", "Jmin", "Jmax", "S1", "S2", "S3", "S4", "H1", "H2", "H3", "H4",
                                   "I1", "I2", "I3", "I4", "I5", "HeaderProtectionKey"};

// Gives the table's spelling whatever the case of the input, so "jc" becomes "Jc". An empty result
// means the key is not in the table.
QString owgKeyName(const QString &key)
{
    for (const char *name : owgKeyNames)
        if (key.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return QLatin1String(name);
    return {};
}

bool readAddress(const QString &text, InterfaceAddress *address)
{
    const QString trimmed = text.trimmed();
    const qsizetype slash = trimmed.indexOf(u'/');
    if (!address->address.setAddress(slash < 0 ? trimmed : trimmed.left(slash)))
        return false;
    const bool ipv4 = address->address.protocol() == QAbstractSocket::IPv4Protocol;
    const int maximum = ipv4 ? 32 : 128;
    if (slash < 0) {
        address->prefixLength = maximum;
        return true;
    }
    bool ok = false;
    address->prefixLength = trimmed.mid(slash + 1).toInt(&ok);
    return ok && address->prefixLength >= 0 && address->prefixLength <= maximum;
}

} // namespace

bool parseInterfaceSection(const QString &text, InterfaceSection *section, QString *error)
{
    *section = InterfaceSection();
    const QStringList lines = text.split(u'\n');
    qsizetype index = 0;
    while (index < lines.size() && lines.at(index).trimmed().isEmpty())
        ++index;
    // Only blank lines may come before the header; even a "#" line there makes the text fail.
    if (index == lines.size() || lines.at(index).trimmed() != QLatin1String("[Interface]")) {
        *error = QStringLiteral("the text holds no interface section");
        return false;
    }
    for (++index; index < lines.size(); ++index) {
        const QString line = lines.at(index).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        if (line.startsWith(u'['))
            break;
        const qsizetype equals = line.indexOf(u'=');
        // Catches a missing "=" (-1) and an empty key (0). Splitting at the first "=" leaves the
        // padding of a Base64 value in the value.
        if (equals <= 0) {
            *error = QStringLiteral("a line of the interface section is no key and value");
            return false;
        }
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key.compare(QLatin1String("PrivateKey"), Qt::CaseInsensitive) == 0) {
            const auto decoded = QByteArray::fromBase64Encoding(value.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
            if (!decoded || decoded.decoded.size() != privateKeySize) {
                *error = QStringLiteral("PrivateKey is not a key");
                return false;
            }
            section->privateKey = decoded.decoded;
        } else if (key.compare(QLatin1String("Address"), Qt::CaseInsensitive) == 0) {
            // Repeated Address lines add up, whereas a repeated PrivateKey or MTU replaces the
            // earlier one. An empty value yields no parts and is left to the check after the loop.
            for (const QString &part : value.split(u',', Qt::SkipEmptyParts)) {
                InterfaceAddress address;
                if (!readAddress(part, &address)) {
                    *error = QStringLiteral("Address holds no address");
                    return false;
                }
                section->addresses.append(address);
            }
        } else if (key.compare(QLatin1String("MTU"), Qt::CaseInsensitive) == 0) {
            bool ok = false;
            section->mtu = value.toInt(&ok);
            if (!ok || section->mtu < minimumMtu || section->mtu > maximumMtu) {
                *error = QStringLiteral("MTU is not a usable size");
                return false;
            }
        } else if (const QString owgKey = owgKeyName(key); !owgKey.isEmpty()) {
            section->owgValues.insert(owgKey, value);
            section->owgKeys.append(key);
        } else {
            section->recorded.append({key, value});
        }
    }
    if (section->privateKey.isEmpty()) {
        *error = QStringLiteral("PrivateKey is missing");
        return false;
    }
    if (section->addresses.isEmpty()) {
        *error = QStringLiteral("Address is missing");
        return false;
    }
    return true;
}

} // namespace tunnel
