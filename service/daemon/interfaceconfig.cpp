/*
 * Turns a tunnel configuration into the INI-style text the tunnel library reads. toWgConf first
 * has unsafeField check the text values, then writes the interface section, and last the peer
 * section. Optional values are left out when empty, so the same code serves tunnels with and
 * without the extra parameters. An empty result means refusal, either for a value that failed the
 * check or for a missing device address, and callers must test for it.
 */
#include "interfaceconfig.h"

#include "logger.h"
#include "utils.h"

#include <QMetaEnum>

#include <utility>

namespace {

Logger logger(QStringLiteral("InterfaceConfig"));

// Holds a reference, not a copy, so an entry is valid only as long as the configuration it was
// made from.
struct NamedValue
{
    const char *name; // as the tunnel text writes it
    const QString &value;
};

// Why the configuration cannot be written: the first field whose value would add a line or
// a section to a text the tunnel runs as root. Every value comes from a daemon client.
QString unsafeField(const InterfaceConfig &config, const QMap<QString, QString> &extra)
{
    // A new text field that toWgConf writes needs a row here as well, or it would reach the tunnel
    // text unchecked.
    const std::pair<const char *, const QString &> fields[] = {
        {"privateKey", config.privateKey},
        {"deviceIpv4Address", config.deviceIpv4Address},
        {"deviceIpv6Address", config.deviceIpv6Address},
        {"serverIpv4Gateway", config.serverIpv4Gateway},
        {"serverIpv6Gateway", config.serverIpv6Gateway},
        {"serverPublicKey", config.serverPublicKey},
        {"serverIpv4AddrIn", config.serverIpv4AddrIn},
        {"serverIpv6AddrIn", config.serverIpv6AddrIn},
        {"primaryDnsServer", config.primaryDnsServer},
        {"secondaryDnsServer", config.secondaryDnsServer},
        {"Jc", config.Jc},
        {"Jmin", config.Jmin},
        {"Jmax", config.Jmax},
        {"S1", config.S1},
        {"S2", config.S2},
        {"S3", config.S3},
        {"S4", config.S4},
        {"H1", config.H1},
        {"H2", config.H2},
        {"H3", config.H3},
        {"H4", config.H4},
        {"RandomTrailers", config.RandomTrailers},
        {"DisableCookies", config.DisableCookies},
        {"HeaderProtectionKey", config.HeaderProtectionKey},
        {"ContentPaddingAddition", config.ContentPaddingAddition},
        {"RekeyAfterTime", config.RekeyAfterTime},
        {"RekeyTimeout", config.RekeyTimeout},
        {"RejectAfterTime", config.RejectAfterTime},
        {"KeepaliveTimeout", config.KeepaliveTimeout},
        {"MaxHandshakeAttempts", config.MaxHandshakeAttempts},
    };
    for (const auto &[name, value] : fields) {
        // Only the field's name is returned, so the caller's log line does not reveal the value,
        // which may be the private key.
        if (!Utils::isSafeConfigValue(value))
            return QString::fromLatin1(name);
    }
    const std::pair<const char *, const QMap<QString, QString> &> maps[] = {{"extraKeys", config.extraKeys},
                                                                             {"extra", extra}};
    for (const auto &[name, map] : maps) {
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            // The key is checked before its value because the message for a bad value quotes the
            // key, as in "extraKeys I1".
            if (!Utils::isSafeConfigValue(it.key()))
                return QStringLiteral("%1 key").arg(QLatin1String(name));
            if (!Utils::isSafeConfigValue(it.value()))
                return QStringLiteral("%1 %2").arg(QLatin1String(name), it.key());
        }
    }
    // A null text means that every listed value passed; toWgConf tests for it with isEmpty.
    return {};
}

void appendLine(QString &text, const QString &key, const QString &value)
{
    text += key + QLatin1String(" = ") + value + QLatin1Char('\n');
}

} // namespace

QString InterfaceConfig::hopTypeName(HopType hopType)
{
    // A number outside the enum has no key, and the result is then a null string.
    return QString::fromLatin1(QMetaEnum::fromType<HopType>().valueToKey(hopType));
}

QString InterfaceConfig::toWgConf(const QMap<QString, QString> &extra) const
{
    const QString refused = unsafeField(*this, extra);
    if (!refused.isEmpty()) {
        logger.error() << "Refusing to write the tunnel configuration: a line break or control character in"
                       << refused;
        return {};
    }

    QStringList addresses;
    if (!deviceIpv4Address.isNull())
        addresses.append(deviceIpv4Address);
    if (!deviceIpv6Address.isNull())
        addresses.append(deviceIpv6Address);
    // Two addresses share one line, joined by a comma; with neither there is no usable interface,
    // so no text is produced.
    if (addresses.isEmpty())
        return {};

    QString text = QStringLiteral("[Interface]\n");
    appendLine(text, QStringLiteral("PrivateKey"), privateKey);
    appendLine(text, QStringLiteral("Address"), addresses.join(QLatin1String(", ")));
    // Zero leaves the line out; the default gives "MTU = 1420".
    if (deviceMTU != 0)
        appendLine(text, QStringLiteral("MTU"), QString::number(deviceMTU));
    // The primary server decides whether there is a DNS line at all: a secondary without a primary
    // is not written.
    if (!primaryDnsServer.isEmpty()) {
        QStringList servers{primaryDnsServer};
        if (!secondaryDnsServer.isEmpty())
            servers.append(secondaryDnsServer);
        // The client sends the server's own address as the gateway; a server that is its
        // own resolver also resolves over its IPv6 gateway.
        if (serverIpv4Gateway == primaryDnsServer)
            servers.append(serverIpv6Gateway);
        // The order is primary, secondary, then the IPv6 gateway, so a self-resolving server with
        // a secondary gives three entries.
        appendLine(text, QStringLiteral("DNS"), servers.join(QLatin1String(", ")));
    }

    // A plain WireGuard tunnel carries none of these, so only given values are written.
    const NamedValue obfuscation[] = {
        {"Jc", Jc}, {"JMin", Jmin}, {"JMax", Jmax}, {"S1", S1}, {"S2", S2}, {"S3", S3},
        {"S4", S4}, {"H1", H1},     {"H2", H2},     {"H3", H3}, {"H4", H4},
    };
    for (const NamedValue &field : obfuscation) {
        if (!field.value.isEmpty())
            appendLine(text, QString::fromLatin1(field.name), field.value);
    }
    // QMap iterates in key order, so "I1" is written before "I2" however the pairs were inserted.
    for (auto it = extraKeys.cbegin(); it != extraKeys.cend(); ++it) {
        if (!it.value().isEmpty())
            appendLine(text, it.key(), it.value());
    }
    const NamedValue tuning[] = {
        {"RandomTrailers", RandomTrailers},
        {"DisableCookies", DisableCookies},
        {"HeaderProtectionKey", HeaderProtectionKey},
        {"ContentPaddingAddition", ContentPaddingAddition},
        {"RekeyAfterTime", RekeyAfterTime},
        {"RekeyTimeout", RekeyTimeout},
        {"RejectAfterTime", RejectAfterTime},
        {"KeepaliveTimeout", KeepaliveTimeout},
        {"MaxHandshakeAttempts", MaxHandshakeAttempts},
    };
    for (const NamedValue &field : tuning) {
        if (!field.value.isEmpty())
            appendLine(text, QString::fromLatin1(field.name), field.value);
    }
    // These pairs are written even when their value is empty, unlike the fields above. They must
    // come before the [Peer] header to count as interface settings.
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        appendLine(text, it.key(), it.value());

    // Every line appended from here on belongs to the peer, so interface keys have to be written
    // above.
    text += QLatin1String("\n[Peer]\n");
    appendLine(text, QStringLiteral("PublicKey"), serverPublicKey);
    // IPv4 wins when both server addresses are given. An IPv6 address is put in brackets, since
    // its own colons would otherwise run into the one before the port.
    const QString host = serverIpv4AddrIn.isEmpty() && !serverIpv6AddrIn.isEmpty()
                             ? QStringLiteral("[%1]").arg(serverIpv6AddrIn)
                             : serverIpv4AddrIn;
    appendLine(text, QStringLiteral("Endpoint"), host + QLatin1Char(':') + QString::number(serverPort));
    // The ranges keep the order of the list and end up on one comma-separated line.
    QStringList ranges;
    for (const IPAddress &range : allowedIPAddressRanges)
        ranges.append(range.toString());
    appendLine(text, QStringLiteral("AllowedIPs"), ranges.join(QLatin1String(", ")));
    return text;
}
