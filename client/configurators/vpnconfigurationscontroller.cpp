/*
 * Builds the JSON configuration for a container's VPN connection from stored server and container
 * settings. For each of the container's protocols, createVpnConfiguration finds the stored text,
 * lets the protocol's configurator prepare it with the DNS pair, parses it and stores it under the
 * protocol's own key. WireGuard-type containers then get missing fields filled from the INI text
 * and the MTU setting applied, and Xray ones get converted outbounds and a local inbound. Fields
 * common to the whole connection are added last.
 */
#include "vpnconfigurationscontroller.h"

#include "configuratorbase.h"
#include "hysteria2outbound.h"
#include "owgconfigurator.h"
#include "owgobfuscation.h"
#include "settings.h"
#include "shadowsocksconfigurator.h"
#include "wireguardconfigurator.h"
#include "wireguardini.h"
#include "xrayconfigurator.h"

#include <QDebug>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>
#include <QTcpServer>

using qelv::ContainerProps;
using qelv::DockerContainer;
using qelv::Proto;
using qelv::ProtocolProps;

namespace {

// The port the share-link parsers use too; taken only when no free port can be had.
constexpr int fallbackSocksPort = 10808;

// The pair is put into configuration texts that are JSON documents holding INI texts:
// besides line breaks, a quote or a backslash would end the JSON string it lands in.
bool isSafeDnsServer(const QString &server)
{
    return WireguardIniConfig::isSafeValue(server) && !server.contains(QLatin1Char('"'))
        && !server.contains(QLatin1Char('\\'));
}

// The text after the first " = " of an INI line, up to the next one.
QString iniValue(const QString &line, bool *found)
{
    // A line without the separator gives one part, so found becomes false and the result is empty.
    // Text after a second separator is dropped.
    const QStringList parts = line.split(WireguardIniConfig::separator);
    *found = parts.size() >= 2;
    return *found ? parts.at(1) : QString();
}

// Copies the value of the first line that begins with the INI key, when cfg has none.
void liftIniValue(QJsonObject &cfg, const QString &key, const QString &iniKey, const QStringList &lines)
{
    // A number or other non-string under the key also reads as empty here and can be replaced.
    if (!cfg.value(key).toString().isEmpty())
        return;
    for (const QString &line : lines) {
        // The key must stand at the very start of the line, with no indentation and in the same
        // case.
        if (!line.startsWith(iniKey))
            continue;
        bool found = false;
        // Lines are split at '\n' alone, so trimming also removes the '\r' of a CRLF text.
        const QString value = iniValue(line, &found).trimmed();
        if (found && !value.isEmpty())
            cfg.insert(key, value);
        // The first matching line settles it, even when its value was empty; later ones are not
        // tried.
        return;
    }
}

// The alias stays in place next to the copy, and a value already under the INI key wins.
void applyJsonAliases(QJsonObject &cfg)
{
    for (const OwgObfuscationParams::Param &param : OwgObfuscationParams::all()) {
        if (cfg.contains(param.jsonAlias) && !cfg.contains(param.iniKey))
            cfg.insert(param.iniKey, cfg.value(param.jsonAlias));
    }
}

// Falls back to another member when the protocol has no object of its own or an empty one. With no
// candidate at all the result is empty, and storedConfigText then looks in the container itself.
QJsonObject protocolObject(const QJsonObject &containerConfig, const QString &protocolKey)
{
    const QJsonObject direct = containerConfig.value(protocolKey).toObject();
    if (!direct.isEmpty())
        return direct;
    // QJsonObject iterates in key order, so with several candidates the alphabetically first key
    // is taken. Having one of the two keys is enough, even if its value is empty.
    for (auto it = containerConfig.constBegin(); it != containerConfig.constEnd(); ++it) {
        const QJsonObject candidate = it.value().toObject();
        if (candidate.contains(QLatin1String("last_config")) || candidate.contains(QLatin1String("config")))
            return candidate;
    }
    return {};
}

QString storedConfigText(const QJsonObject &protoObject, const QJsonObject &containerConfig)
{
    // The source outranks the key: a protocol's "config" is used before the container's
    // "last_config". Values that are not strings read as empty and are passed over.
    for (const QJsonObject *source : {&protoObject, &containerConfig}) {
        for (const char *key : {"last_config", "config"}) {
            const QString text = source->value(QLatin1String(key)).toString();
            if (!text.isEmpty())
                return text;
        }
    }
    return {};
}

} // namespace

VpnConfigurationsController::VpnConfigurationsController(const std::shared_ptr<Settings> &settings,
                                                         QObject *parent)
    : QObject(parent), m_settings(settings)
{
}

std::unique_ptr<ConfiguratorBase> VpnConfigurationsController::createConfigurator(Proto protocol) const
{
    switch (protocol) {
    case Proto::ShadowSocks: return std::make_unique<ShadowSocksConfigurator>(m_settings);
    case Proto::WireGuard: return std::make_unique<WireguardConfigurator>(m_settings);
    case Proto::Owg: return std::make_unique<OwgConfigurator>(m_settings);
    case Proto::Xray:
    case Proto::SSXray: return std::make_unique<XrayConfigurator>(m_settings);
    // Not an error: the caller then uses the stored text as it is.
    default: return nullptr;
    }
}

QJsonObject VpnConfigurationsController::createVpnConfiguration(const std::pair<QString, QString> &dns,
                                                                const QJsonObject &serverConfig,
                                                                const QJsonObject &containerConfig,
                                                                DockerContainer container)
{
    // An empty object is the answer for a refused build, here and for the DNS check below, so
    // callers must test for it.
    if (ContainerProps::containerService(container) == qelv::ServiceType::Other)
        return {};

    // Checked before any text is built, since the configurators receive the pair. If both servers
    // fail, the warning names number 1.
    if (!isSafeDnsServer(dns.first) || !isSafeDnsServer(dns.second)) {
        // The servers stay out of the log: the text could be anything.
        qWarning() << "[CONFIG] DNS server" << (isSafeDnsServer(dns.first) ? 2 : 1)
                   << "holds a line break, a control character, a quote or a backslash;"
                   << "the configuration for" << container << "is not built";
        return {};
    }

    // A missing or non-numeric version counts as 0, which means the configuration does not come
    // from the API.
    const int configVersion = serverConfig.value(QLatin1String("config_version")).toInt(0);
    const bool isApiConfig = configVersion != 0;

    QJsonObject vpnConfiguration;
    for (const Proto protocol : ContainerProps::protocolsForContainer(container)) {
        const QJsonObject protoObject = protocolObject(containerConfig, ProtocolProps::protoToString(protocol));
        QString text = storedConfigText(protoObject, containerConfig);

        if (const std::unique_ptr<ConfiguratorBase> configurator = createConfigurator(protocol))
            text = configurator->prepareConfig(dns, isApiConfig, text);

        // Text that is not a JSON object yields an empty cfg. The steps below still run on it, so
        // a WireGuard entry would hold at least an MTU and allowed ranges.
        QJsonObject cfg = QJsonDocument::fromJson(text.toUtf8()).object();
        // Has to come before the INI values are lifted, so that a key filled from its alias counts
        // as present there.
        applyJsonAliases(cfg);
        if (container == DockerContainer::Owg || container == DockerContainer::Owg2
            || container == DockerContainer::WireGuard)
            normaliseWireguardConfig(cfg, protoObject, containerConfig);
        if (container == DockerContainer::Xray)
            completeXrayConfig(cfg);

        vpnConfiguration.insert(ProtocolProps::key_proto_config_data(protocol), cfg);
    }

    // One name for the whole connection, even if the loop stored entries for several protocols.
    vpnConfiguration.insert(QLatin1String("protocol"),
                            ProtocolProps::protoToString(ContainerProps::defaultProtocol(container)));
    vpnConfiguration.insert(QLatin1String("dns1"), dns.first);
    vpnConfiguration.insert(QLatin1String("dns2"), dns.second);
    vpnConfiguration.insert(QLatin1String("hostName"), serverConfig.value(QLatin1String("hostName")).toString());
    vpnConfiguration.insert(QLatin1String("description"),
                            serverConfig.value(QLatin1String("description")).toString());
    vpnConfiguration.insert(QLatin1String("config_version"), configVersion);
    return vpnConfiguration;
}

// The order matters: the MTU override may rewrite the INI text, so it runs before that text is
// read, and the client address must be known before the allowed ranges are filtered by it.
void VpnConfigurationsController::normaliseWireguardConfig(QJsonObject &cfg, const QJsonObject &protoObject,
                                                           const QJsonObject &containerConfig) const
{
    const QString mtuKey = QStringLiteral("mtu");
    const QString configKey = QStringLiteral("config");
    const QString clientIpKey = QStringLiteral("client_ip");
    const QString allowedIpsKey = QStringLiteral("allowed_ips");

    // The MTU is kept as text; a JSON number here reads as empty and gives way to the default.
    if (cfg.value(mtuKey).toString().isEmpty())
        cfg.insert(mtuKey, QString(WireguardIniConfig::defaultMtu));
    if (m_settings)
        applyMtuOverride(cfg);

    // The text nearest to the parsed configuration wins; the protocol's and the container's copies
    // are tried only when it is empty.
    QString ini = cfg.value(configKey).toString();
    if (ini.isEmpty())
        ini = protoObject.value(configKey).toString();
    if (ini.isEmpty())
        ini = containerConfig.value(configKey).toString();
    const QStringList lines = ini.split(QLatin1Char('\n'));

    liftIniValue(cfg, clientIpKey, WireguardIniConfig::address, lines);

    if (!cfg.value(allowedIpsKey).isArray()) {
        QStringList ranges;
        for (const QString &line : lines) {
            if (!line.contains(WireguardIniConfig::allowedIps))
                continue;
            bool found = false;
            const QString value = iniValue(line, &found);
            if (found)
                ranges = value.split(QLatin1String(", "));
            break;
        }
        // An IPv4-only client address cannot carry IPv6 ranges.
        if (!cfg.value(clientIpKey).toString().contains(QLatin1Char(':'))) {
            ranges.removeIf([](const QString &range) { return range.contains(QLatin1Char(':')); });
        }
        // Reached when no line was found or the filter removed everything, as with "::/0" alone
        // and an IPv4 client. An unknown client address has no colon either, so it is treated as
        // IPv4.
        if (ranges.isEmpty())
            ranges.append(QStringLiteral("0.0.0.0/0"));
        cfg.insert(allowedIpsKey, QJsonArray::fromStringList(ranges));
    }

    // Accepts the other spelling of the key without removing it; the first spelling wins if both
    // exist.
    if (!cfg.contains(QLatin1String("persistent_keep_alive")) && cfg.contains(QLatin1String("persistent_keepalive")))
        cfg.insert(QLatin1String("persistent_keep_alive"), cfg.value(QLatin1String("persistent_keepalive")));

    // The same name serves as JSON key and as INI key.
    for (const QString &key : OwgObfuscationParams::iniOnlyKeys())
        liftIniValue(cfg, key, key, lines);
}

// A negative setting leaves everything alone, 0 keeps the server's MTU but records it, and a
// positive one replaces it. With 1280, "mtu" becomes "1280" and the INI line "MTU = 1280".
// m_settings must not be null, which the caller checks.
void VpnConfigurationsController::applyMtuOverride(QJsonObject &cfg) const
{
    const int mtuOverride = m_settings->mtuOverride();
    if (mtuOverride < 0)
        return;
    if (mtuOverride == 0) {
        bool ok = false;
        const int mtu = cfg.value(QLatin1String("mtu")).toString().toInt(&ok, 10);
        // Text that is not a positive number is not recorded, so the last known value stays.
        if (ok && mtu > 0)
            recordAppliedMtu(mtu);
        return;
    }

    const QString mtuText = QString::number(mtuOverride);
    qDebug().noquote() << "[MTU] override" << mtuText << "server" << cfg.value(QLatin1String("mtu")).toString();
    recordAppliedMtu(mtuOverride);
    cfg.insert(QLatin1String("mtu"), mtuText);

    // Just the INI text inside cfg is rewritten; without one, the "mtu" field alone carries the
    // override.
    QString ini = cfg.value(QLatin1String("config")).toString();
    if (ini.isEmpty())
        return;
    // Multiline mode makes ^ and $ match at each line; without it an MTU line in the middle of the
    // text would not be found.
    static const QRegularExpression mtuLine(QStringLiteral("^[ \\t]*MTU[ \\t]*=.*$"),
                                            QRegularExpression::MultilineOption);
    const QString line = QLatin1String("MTU = ") + mtuText;
    if (ini.contains(mtuLine)) {
        ini.replace(mtuLine, line);
    } else if (ini.contains(WireguardIniConfig::interfaceSection)) {
        // Without an MTU line the new one goes directly below the section header, so that it
        // belongs to that section and not to a later one.
        ini.replace(WireguardIniConfig::interfaceSection,
                    QString(WireguardIniConfig::interfaceSection) + QLatin1Char('\n') + line);
    }
    cfg.insert(QLatin1String("config"), ini);
}

// Can be const because it changes the settings object behind the pointer, not this one.
void VpnConfigurationsController::recordAppliedMtu(int mtu) const
{
    if (m_settings->lastAppliedMtu() == mtu)
        return;
    // Stored before the signal, so that a listener reading the setting sees the new value. The
    // check above keeps repeated builds with the same MTU from signalling.
    m_settings->setLastAppliedMtu(mtu);
    emit m_settings->lastAppliedMtuChanged();
}

void VpnConfigurationsController::completeXrayConfig(QJsonObject &cfg)
{
    const QJsonArray stored = cfg.value(QLatin1String("outbounds")).toArray();
    QJsonArray outbounds;
    bool adapted = false;
    for (const QJsonValue &value : stored) {
        const QJsonObject outbound = value.toObject();
        const QJsonObject converted = convertHysteria2Outbound(outbound);
        // A result equal to the input means nothing was converted. The array is replaced only if
        // at least one element changed.
        if (converted != outbound) {
            outbounds.append(converted);
            adapted = true;
        } else {
            // Appends the original value, not its object form, which would turn an element of
            // another type into {}.
            outbounds.append(value);
        }
    }
    if (adapted)
        cfg.insert(QLatin1String("outbounds"), outbounds);

    // Even an empty "inbounds" array counts as present and is kept.
    if (cfg.contains(QLatin1String("inbounds")))
        return;
    int port = fallbackSocksPort;
    {
        // The port is free when chosen; the core binds it moments later.
        QTcpServer probe;
        // Port 0 asks the system for a free port, which serverPort() then reports. The probe's
        // scope ends right after, closing the socket so that the port can be bound again.
        if (probe.listen(QHostAddress::LocalHost, 0))
            port = probe.serverPort();
    }
    // Bound to the loopback address, so the proxy can be reached from this machine only.
    const QJsonObject inbound{
        {QStringLiteral("listen"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), port},
        {QStringLiteral("protocol"), QStringLiteral("socks")},
        {QStringLiteral("settings"), QJsonObject{{QStringLiteral("udp"), true}}},
    };
    cfg.insert(QLatin1String("inbounds"), QJsonArray{inbound});
}
