/*
 * Turns WireGuard configuration text into a server entry, and checks or adjusts entries already in
 * that form. The text is read into one flat key table, its values are checked, and the settings
 * are stored as JSON text under "last_config" of a single container. The other methods reach that
 * nested text through the containers and, where they change it, write it back level by level.
 * Refusals are reported through importErrorOccurred together with an empty object or true. Native
 * processing works on m_config, so the entry has to be placed there first.
 */
#include "importcontroller.h"

#include "containerprops.h"
#include "logger.h"
#include "utils.h"
#include "wireguardini.h"

#include <QHash>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QStringList>
#include <QUrl>

using qelv::ContainerProps;
using qelv::DockerContainer;
using qelv::ErrorCode;

namespace {

Logger logger("ImportController");

// Used when the endpoint names no port.
constexpr int defaultWireGuardPort = 51820;

// Copied into the stored configuration whenever the text sets them, also for plain
// WireGuard.
const QStringList sessionKeys = {"HeaderProtectionKey", "ContentPaddingAddition", "RekeyAfterTime", "RekeyTimeout",
                                 "RejectAfterTime",     "KeepaliveTimeout",       "MaxHandshakeAttempts"};
// All nine make a text owg.
const QStringList owgJunkKeys = {"Jc", "Jmin", "Jmax", "S1", "S2", "H1", "H2", "H3", "H4"};
// Optional beside the nine: they are copied only for an owg text, and which of them are present
// decides the protocol version.
const QStringList owgVersionKeys = {"S3", "S4", "I1", "I2", "I3", "I4", "I5"};

// "key = value" lines of every section in one table: a later line wins, names are
// case-sensitive, and only the first '=' separates (Base64 keys end in '=').
QHash<QString, QString> readKeyTable(const QString &text)
{
    QHash<QString, QString> table;
    const QStringList lines = text.split(u'\n');
    for (const QString &rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        // Section headings are dropped, so [Interface] and [Peer] keys share the table. With two
        // peers, the second PublicKey replaces the first, while a key only the first peer sets
        // stays.
        if (line.startsWith(u'[') && line.endsWith(u']'))
            continue;
        const qsizetype separator = line.indexOf(u'=');
        // Covers both a line without '=' (-1) and one that starts with it (0), which has no name.
        if (separator <= 0)
            continue;
        const QString name = line.left(separator).trimmed();
        const QString value = line.mid(separator + 1).trimmed();
        // An empty value is not stored, so a later "DNS =" leaves an earlier DNS value in place,
        // and a key found in the table has a value that is not empty.
        if (!name.isEmpty() && !value.isEmpty())
            table.insert(name, value);
    }
    return table;
}

// One DNS response, as owg's first special packet: "<r 2>" stands for the message
// identifier, the rest is the fixed part. Flags 0x8580, one question and one answer;
// the question asks for the A record of a two-label name (labels of 6 and 3), the
// answer points back to it (0xC00C) with a TTL of 4186 s and a 4-byte address.
QString dnsResponseTemplate()
{
    static const QByteArray message = QByteArray::fromHex(
        "8580" "0001" "0001" "0000" "0000"          // flags, QD, AN, NS, AR
        "0664656269616e" "036f7267" "00"            // debian.org
        "0001" "0001"                               // A, IN
        "c00c" "0001" "0001" "0000105a" "0004"      // name pointer, A, IN, TTL 4186, length
        "8259944d");                                // 130.89.148.77
    // The name pointer's offset, 12, counts from the start of the whole message: the 2 bytes of
    // "<r 2>" plus the 10 header bytes that open the fixed part. Changing either length would make
    // the answer point to the wrong place.
    return QStringLiteral("<r 2><b 0x%1>").arg(QString::fromLatin1(message.toHex()));
}

// Unpacks the settings stored as JSON text inside the protocol object. Missing or malformed text
// gives an empty object, so a caller that must tell "no configuration" apart has to look at the
// string first.
QJsonObject parseLastConfig(const QJsonObject &protoConfig)
{
    return QJsonDocument::fromJson(protoConfig.value(QLatin1String("last_config")).toString().toUtf8()).object();
}

} // namespace

// Returns an empty object after any failure, with the error already emitted. An owg text also sets
// m_configType as a side effect; for plain WireGuard that field is left untouched.
QJsonObject ImportController::extractWireGuardConfig(const QString &text)
{
    const QHash<QString, QString> keys = readKeyTable(text);
    const auto has = [&keys](const QString &name) { return keys.contains(name); };
    const auto fail = [this] {
        emit importErrorOccurred(ErrorCode::ImportInvalidConfigError, false);
        return QJsonObject();
    };

    // The values end up in the configuration text the tunnel is started from: one that
    // could end its line and start another (a carriage return before "PostUp", say) is
    // refused, whatever key it stands under.
    for (auto it = keys.constBegin(); it != keys.constEnd(); ++it) {
        // Lines are split at '\n' and trimmed at the ends, so a carriage return in the middle of a
        // line is still inside the value here.
        if (!WireguardIniConfig::isSafeValue(it.value())) {
            // Names the key but not its value, which may be a private key.
            logger.warning() << "[IMPORT] WireGuard configuration refused: the value of" << it.key()
                             << "holds a line break or a control character";
            return fail();
        }
    }

    // The text is kept unchanged beside the parsed values, including lines the table skipped or
    // overrode.
    QJsonObject lastConfig{{"config", text}};

    // An endpoint is "host:port" without a scheme, which fromUserInput accepts by assuming one. A
    // missing key gives an empty URL and so an empty host, which is refused below.
    const QUrl endpoint = QUrl::fromUserInput(keys.value(WireguardIniConfig::endpoint));
    const QString hostName = endpoint.host(QUrl::FullyDecoded);
    if (hostName.isEmpty()) {
        logger.debug() << "Key parameter 'Endpoint' is missing or has an invalid format";
        return fail();
    }
    // QUrl reports -1 when no port is given: "host:443" gives 443, "host" alone gives 51820.
    const int port = endpoint.port() == -1 ? defaultWireGuardPort : endpoint.port();
    lastConfig.insert("hostName", hostName);
    lastConfig.insert("port", port);

    if (!has(WireguardIniConfig::privateKey) || !has(WireguardIniConfig::address)
        || !has(WireguardIniConfig::publicKey)) {
        logger.debug() << "One of the key parameters is missing (PrivateKey, Address, PublicKey)";
        return fail();
    }

    lastConfig.insert("client_priv_key", keys.value(WireguardIniConfig::privateKey));
    lastConfig.insert("client_ip", keys.value(WireguardIniConfig::address));
    // Table names are case-sensitive, so the spelling "PreSharedKey" is looked up separately, and
    // only when the first one is absent. The key is optional; without it "psk_key" is left out.
    if (has(WireguardIniConfig::presharedKey))
        lastConfig.insert("psk_key", keys.value(WireguardIniConfig::presharedKey));
    else if (has(QStringLiteral("PreSharedKey")))
        lastConfig.insert("psk_key", keys.value(QStringLiteral("PreSharedKey")));
    lastConfig.insert("server_pub_key", keys.value(WireguardIniConfig::publicKey));
    if (has(WireguardIniConfig::persistentKeepalive))
        lastConfig.insert("persistent_keep_alive", keys.value(WireguardIniConfig::persistentKeepalive));

    QJsonArray allowedIps;
    // Splitting an empty string yields one empty part, so a missing key ends as an empty array.
    // Spaces and a trailing comma are tolerated too: "a, b," gives two ranges.
    for (const QString &part : keys.value(WireguardIniConfig::allowedIps).split(u',')) {
        const QString range = part.trimmed();
        if (!range.isEmpty())
            allowedIps.append(range);
    }
    lastConfig.insert("allowed_ips", allowedIps);

    for (const QString &key : sessionKeys) {
        if (has(key))
            lastConfig.insert(key, keys.value(key));
    }

    // One missing key is enough to make the text plain WireGuard; the junk keys it does have then
    // stay only in the "config" text.
    const bool isOwg = std::all_of(owgJunkKeys.begin(), owgJunkKeys.end(), has);
    QString protocolVersion;
    if (isOwg) {
        for (const QString &key : owgJunkKeys + owgVersionKeys) {
            if (has(key))
                lastConfig.insert(key, keys.value(key));
        }
        const bool hasS3 = has("S3");
        const bool hasS4 = has("S4");
        const bool hasSpecialPacket = has("I1") || has("I2") || has("I3") || has("I4") || has("I5");
        // S3 and S4 together mean "2", whether or not special packets are set. With neither, one
        // of I1 to I5 means "1.5": the nine keys plus I1 give "1.5". Just one of S3 and S4, or
        // none of the seven, leaves the version empty, and "protocol_version" is then omitted.
        if (hasS3 && hasS4)
            protocolVersion = QStringLiteral("2");
        else if (!hasS3 && !hasS4 && hasSpecialPacket)
            protocolVersion = QStringLiteral("1.5");
        m_configType = Owg;
    }

    lastConfig.insert("mtu", keys.value(WireguardIniConfig::mtu, WireguardIniConfig::defaultMtu));

    const DockerContainer container = isOwg ? DockerContainer::Owg : DockerContainer::WireGuard;
    const QString containerName = ContainerProps::containerToString(container);
    // The settings go in as a JSON string, not as a nested object, so readers must parse them
    // again. The port is a string at this level but a number inside "last_config".
    QJsonObject protoConfig{
        {"last_config", Utils::jsonToString(lastConfig, QJsonDocument::Indented)},
        {"isThirdPartyConfig", true},
        {"port", QString::number(port)},
        {"transport_proto", "udp"},
    };
    if (!protocolVersion.isEmpty())
        protoConfig.insert("protocol_version", protocolVersion);

    QJsonObject entry{
        {"containers", QJsonArray{QJsonObject{{"container", containerName},
                                              {ContainerProps::containerTypeToProtocolString(container), protoConfig}}}},
        {"defaultContainer", containerName},
        {"description", hostName},
        {"hostName", hostName},
    };
    // At most two servers are kept: "a, b, c" stores a and b. value() returns an empty string past
    // the end of the list, so one server or none needs no length check.
    const QStringList dns = keys.value(WireguardIniConfig::dns).split(u',');
    const QString dns1 = dns.value(0).trimmed();
    const QString dns2 = dns.value(1).trimmed();
    if (!dns1.isEmpty())
        entry.insert("dns1", dns1);
    if (!dns2.isEmpty())
        entry.insert("dns2", dns2);
    return entry;
}

// Applies to a finished entry the value check that extractWireGuardConfig makes on text. Returns
// true when the entry is refused, with the error already emitted, so the caller only has to stop.
// The first bad value ends the search, and the entry is not changed.
bool ImportController::refuseUnsafeWireGuardValues(const QJsonObject &entry)
{
    const QJsonArray containers = entry.value(QLatin1String("containers")).toArray();
    for (const QJsonValue &value : containers) {
        const QJsonObject containerConfig = value.toObject();
        const DockerContainer container =
            ContainerProps::containerFromString(containerConfig.value(QLatin1String("container")).toString());
        if (container != DockerContainer::WireGuard && !ContainerProps::isOwgContainer(container))
            continue;
        const QJsonObject lastConfig =
            parseLastConfig(containerConfig.value(ContainerProps::containerTypeToProtocolString(container)).toObject());
        for (auto it = lastConfig.constBegin(); it != lastConfig.constEnd(); ++it) {
            // "config" is the configuration text itself, made of lines.
            if (it.key() == QLatin1String("config"))
                continue;
            // A single value is wrapped in an array so that one loop serves both it and lists such
            // as "allowed_ips".
            const QJsonArray parts = it.value().isArray() ? it.value().toArray() : QJsonArray{it.value()};
            for (const QJsonValue &part : parts) {
                // toString() converts only strings, so a number such as the port is tested as an
                // empty string.
                if (WireguardIniConfig::isSafeValue(part.toString()))
                    continue;
                logger.warning() << "[IMPORT] WireGuard configuration refused: the value of" << it.key()
                                 << "holds a line break or a control character";
                emit importErrorOccurred(ErrorCode::ImportInvalidConfigError, false);
                return true;
            }
        }
    }
    return false;
}

// Every WireGuard-family container that has a configuration gets the default MTU, in
// place of any it carries; one without a configuration is passed over.
void ImportController::applyDefaultMtu(QJsonObject &entry) const
{
    QJsonArray containers = entry.value(QLatin1String("containers")).toArray();
    bool changed = false;
    for (qsizetype i = 0; i < containers.size(); ++i) {
        QJsonObject containerConfig = containers.at(i).toObject();
        const DockerContainer container =
            ContainerProps::containerFromString(containerConfig.value(QLatin1String("container")).toString());
        if (container != DockerContainer::WireGuard && !ContainerProps::isOwgContainer(container))
            continue;

        const QString protocolKey = ContainerProps::containerTypeToProtocolString(container);
        QJsonObject protoConfig = containerConfig.value(protocolKey).toObject();
        // Tested before parsing: an absent text would parse to an empty object, and the container
        // would end up with a configuration holding nothing but an MTU.
        if (protoConfig.value(QLatin1String("last_config")).toString().isEmpty())
            continue;
        QJsonObject lastConfig = parseLastConfig(protoConfig);
        lastConfig.insert("mtu", WireguardIniConfig::defaultMtu);
        // Qt's JSON values are copies, so the change has to be stored back at every level: text,
        // protocol object, container, array and finally the entry.
        protoConfig.insert("last_config", Utils::jsonToString(lastConfig, QJsonDocument::Indented));
        containerConfig.insert(protocolKey, protoConfig);
        containers.replace(i, containerConfig);
        changed = true;
    }
    // An entry with nothing to change is left as it is and does not gain an empty "containers"
    // key.
    if (changed)
        entry.insert("containers", containers);
}

// Adds the owg settings to the first container of m_config, keeping its container name and its
// "config" text. The container's type is not checked, so the caller must make sure it is
// WireGuard. Without containers nothing happens.
void ImportController::processNativeWireGuardConfig()
{
    QJsonArray containers = m_config.value(QLatin1String("containers")).toArray();
    if (containers.isEmpty())
        return;

    const QString protocolKey = ContainerProps::containerTypeToProtocolString(DockerContainer::WireGuard);
    QJsonObject containerConfig = containers.first().toObject();
    QJsonObject protoConfig = containerConfig.value(protocolKey).toObject();
    QJsonObject lastConfig = parseLastConfig(protoConfig);

    // The upper bound is exclusive, so Jc is 4, 5 or 6, drawn anew on each call. It is stored as a
    // string, the form extractWireGuardConfig gives these keys.
    lastConfig.insert("Jc", QString::number(QRandomGenerator::global()->bounded(4, 7)));
    lastConfig.insert("Jmin", "10");
    lastConfig.insert("Jmax", "50");
    for (const char *key : {"S1", "S2", "S3", "S4"})
        lastConfig.insert(key, "0");
    lastConfig.insert("H1", "1");
    lastConfig.insert("H2", "2");
    lastConfig.insert("H3", "3");
    lastConfig.insert("H4", "4");
    // I2 to I5 are not set here; any already present keep their values.
    lastConfig.insert("I1", dnsResponseTemplate());
    lastConfig.insert("isObfuscationEnabled", true);

    protoConfig.insert("last_config", Utils::jsonToString(lastConfig, QJsonDocument::Indented));
    containerConfig.insert(protocolKey, protoConfig);
    containers.replace(0, containerConfig);
    m_config.insert("containers", containers);
}
