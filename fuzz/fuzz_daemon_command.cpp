// The daemon's "activate" command as a client sends it: read by the daemon, written as the
// tunnel text, cut to the interface section the tunnel child is given, and read there. The
// judge: an accepted command gives a text of exactly the lines its values call for, with
// values that mean what they say (a port, ranges of their family, one IPv6 device address),
// and the tunnel child reads as many addresses and no other keys.

#include "daemon.h"
#include "fuzzsupport.h"
#include "interfacesection_linux.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

namespace {

const char target[] = "daemon_command";

// The keys of the text's lines, in order, as the configuration calls for them.
QStringList expectedKeys(const InterfaceConfig &config, const QMap<QString, QString> &extra)
{
    QStringList keys{"[Interface]", "PrivateKey", "Address"};
    if (config.deviceMTU != 0)
        keys << "MTU";
    if (!config.primaryDnsServer.isEmpty())
        keys << "DNS";
    const std::pair<const char *, const QString *> obfuscation[] = {
        {"Jc", &config.Jc}, {"JMin", &config.Jmin}, {"JMax", &config.Jmax}, {"S1", &config.S1},
        {"S2", &config.S2}, {"S3", &config.S3},     {"S4", &config.S4},     {"H1", &config.H1},
        {"H2", &config.H2}, {"H3", &config.H3},     {"H4", &config.H4}};
    for (const auto &[name, value] : obfuscation)
        if (!value->isEmpty())
            keys << QString::fromLatin1(name);
    for (auto it = config.extraKeys.cbegin(); it != config.extraKeys.cend(); ++it)
        if (!it.value().isEmpty())
            keys << it.key();
    const std::pair<const char *, const QString *> tuning[] = {
        {"RandomTrailers", &config.RandomTrailers}, {"DisableCookies", &config.DisableCookies},
        {"HeaderProtectionKey", &config.HeaderProtectionKey}, {"ContentPaddingAddition", &config.ContentPaddingAddition},
        {"RekeyAfterTime", &config.RekeyAfterTime}, {"RekeyTimeout", &config.RekeyTimeout},
        {"RejectAfterTime", &config.RejectAfterTime}, {"KeepaliveTimeout", &config.KeepaliveTimeout},
        {"MaxHandshakeAttempts", &config.MaxHandshakeAttempts}};
    for (const auto &[name, value] : tuning)
        if (!value->isEmpty())
            keys << QString::fromLatin1(name);
    keys << extra.keys();
    keys << "" << "[Peer]" << "PublicKey" << "Endpoint" << "AllowedIPs" << "";
    return keys;
}

QStringList keysOf(const QStringList &lines)
{
    QStringList keys;
    for (const QString &line : lines) {
        if (line.isEmpty() || line.startsWith(u'['))
            keys << line;
        else
            keys << line.section(QLatin1String(" = "), 0, 0);
    }
    return keys;
}

int addressCount(const InterfaceConfig &config)
{
    int count = 0;
    if (!config.deviceIpv4Address.isNull())
        count += int(config.deviceIpv4Address.split(u',', Qt::SkipEmptyParts).size());
    if (!config.deviceIpv6Address.isNull() && !config.deviceIpv6Address.isEmpty())
        ++count;
    return count;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(fuzzsupport::bytesOf(data, size));
    if (!document.isObject())
        return 0;
    InterfaceConfig config;
    if (!Daemon::parseConfig(document.object(), config))
        return 0;

    VELMORIN_JUDGE(target, config.serverPort >= 1 && config.serverPort <= 65535,
                   QStringLiteral("serverPort %1").arg(config.serverPort));
    VELMORIN_JUDGE(target, !config.deviceIpv6Address.contains(u','), "a list in deviceIpv6Address");
    for (const IPAddress &range : config.allowedIPAddressRanges) {
        const int most = range.type() == QAbstractSocket::IPv4Protocol ? 32 : 128;
        VELMORIN_JUDGE(target, !range.address().isNull(), "a range without an address");
        VELMORIN_JUDGE(target, range.prefixLength() >= 0 && range.prefixLength() <= most,
                       QStringLiteral("range %1").arg(range.toString()));
    }

    const QMap<QString, QString> extra{{QStringLiteral("Table"), QStringLiteral("off")}};
    const QString text = config.toWgConf(extra);
    if (text.isEmpty())
        return 0;
    const QStringList lines = text.split(u'\n');
    VELMORIN_JUDGE(target, keysOf(lines) == expectedKeys(config, extra),
                   QStringLiteral("the text's lines are %1").arg(keysOf(lines).join(u'|')));
    VELMORIN_JUDGE(target, text.count(QLatin1String("[Peer]"), Qt::CaseInsensitive) == 1,
                   "a value holds a section header");

    // The interface section as the WireGuard utilities hand it on, and the child's reading.
    QString section;
    for (const QString &line : lines) {
        if (line == QLatin1String("[Peer]"))
            break;
        section += line + u'\n';
    }
    tunnel::InterfaceSection read;
    QString reason;
    if (!tunnel::parseInterfaceSection(section, &read, &reason))
        return 0;
    VELMORIN_JUDGE(target, read.addresses.size() == addressCount(config),
                   QStringLiteral("%1 addresses read").arg(read.addresses.size()));
    VELMORIN_JUDGE(target, config.deviceMTU == 0 || read.mtu == config.deviceMTU, "another MTU read");
    const QStringList written = expectedKeys(config, extra);
    for (const tunnel::RecordedSetting &setting : read.recorded)
        VELMORIN_JUDGE(target, written.contains(setting.key), QStringLiteral("the key %1 read").arg(setting.key));
    return 0;
}
