/*
 * Turns the gateway's answer for a connection into the fields of a stored server entry, and can
 * tell the protocol from the same kind of answer. Both ways start by unpacking the key text in the
 * answer. For owg the text then goes through the key placement, which settles the private key,
 * fills the protocol object and makes sure there is an INI text; other protocols skip that step.
 * The result is merged into a copy of the entry. JSON objects are values here, so a change to a
 * nested one counts only once it is put back into its parent, from the inside outwards.
 */
#include "apiconfigscontroller.h"

#include "apiutils.h"
#include "containerprops.h"
#include "serversmodel.h"
#include "wireguardconfigurator.h"
#include "wireguardini.h"

#include <QDebug>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>

using qelv::ContainerProps;
using qelv::DockerContainer;
using qelv::ErrorCode;

namespace {

// Where the gateway leaves the client's private key to the client.
const QString privateKeyPlaceholder = QStringLiteral("$WIREGUARD_CLIENT_PRIVATE_KEY");
// The three defaults are texts because they go into the INI lines as they stand.
const QString defaultMtu = QStringLiteral("1376");
const QString defaultPort = QStringLiteral("55424");
const QString defaultKeepAlive = QStringLiteral("25");

// Copied from the last configuration into the protocol object as they are.
const QStringList connectionKeys{
    "client_priv_key", "client_pub_key", "server_pub_key", "psk_key", "client_ip", "mtu", "port", "hostName",
};
const QStringList obfuscationCopyOrder{
    "Jc", "Jmin", "Jmax", "S1", "S2", "H1", "H2", "H3", "H4", "S3", "S4", "I1", "I2", "I3", "I4", "I5",
};
// Their order in the INI text.
const QStringList obfuscationIniOrder{
    "Jc", "Jmin", "Jmax", "S1", "S2", "S3", "S4", "H1", "H2", "H3", "H4", "I1", "I2", "I3", "I4", "I5",
};
// Written only when they hold text.
const QStringList optionalIniKeys{
    "HeaderProtectionKey", "ContentPaddingAddition", "RekeyAfterTime", "RekeyTimeout",
    "RejectAfterTime",     "KeepaliveTimeout",       "MaxHandshakeAttempts",
};

// Text that is not a JSON object gives an empty object, so callers meet a parse failure as missing
// members.
QJsonObject parseObject(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonObject parseObject(const QString &json)
{
    return parseObject(json.toUtf8());
}

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

QString text(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString();
}

// A text, or a whole number the gateway sent as a JSON number; otherwise the default.
QString textOrNumber(const QJsonObject &object, const QString &key, const QString &fallback)
{
    const QJsonValue value = object.value(key);
    if (value.isString() && !value.toString().isEmpty())
        return value.toString();
    // A port sent as 51820 becomes "51820", while 1.5 falls back to the default. The limit of 1e15
    // keeps the number within what a double holds exactly and qint64 can take. Going through
    // qint64 also avoids the exponent form that QString::number gives large doubles.
    if (value.isDouble()) {
        const double number = value.toDouble();
        if (std::isfinite(number) && number == std::trunc(number) && std::abs(number) < 1e15)
            return QString::number(qint64(number));
    }
    return fallback;
}

struct Unpacked
{
    QByteArray text; // the configuration's JSON text
    bool empty = false;
    bool tooLarge = false;
};

// The configuration inside the answer's "vpn://" key.
Unpacked unpack(const QJsonObject &answer)
{
    Unpacked unpacked;
    const QString key = answer.value(QLatin1String("config")).toString();
    unpacked.text = ApiUtils::vpnKeyPayload(key, ApiUtils::VpnKeySource::Gateway, &unpacked.tooLarge);
    // Both callers treat an empty text as a failure. fillServerConfig looks at tooLarge first, so
    // that its log names the size as the cause.
    unpacked.empty = unpacked.text.isEmpty();
    return unpacked;
}

// Removing matters as much as copying: a member the new source lacks must not live on with its
// value from an earlier configuration.
void copyOrRemove(const QJsonObject &from, QJsonObject &to, const QString &key)
{
    if (from.contains(key))
        to.insert(key, from.value(key));
    else
        to.remove(key);
}

// The first member whose value could end its line of the INI text and start another (a
// line break before "PostUp", say); empty when every value is safe.
QString unsafeIniMember(const QJsonObject &lastConfig, const QJsonObject &configuration)
{
    // Built once, on the first call. A member that is added to the INI text from the last
    // configuration has to be added here as well, or it would reach the text unchecked.
    static const QStringList lastConfigMembers = [] {
        QStringList members{"client_priv_key", "client_ip", "mtu", "server_pub_key", "psk_key", "port",
                            "persistent_keep_alive"};
        return members + obfuscationIniOrder + optionalIniKeys;
    }();
    for (const QString &member : lastConfigMembers) {
        // Read as text or number, since mtu and port may come as either. A member that is missing
        // or of another type is checked as an empty text.
        if (!WireguardIniConfig::isSafeValue(textOrNumber(lastConfig, member, QString())))
            return member;
    }
    // These two stand in the outer configuration and not in the last configuration.
    for (const char *member : {"dns1", "hostName"}) {
        if (!WireguardIniConfig::isSafeValue(text(configuration, member)))
            return QLatin1String(member);
    }
    return QString();
}

// The INI text of an owg tunnel, from the last configuration and the configuration's
// host and DNS; every value has passed unsafeIniMember.
QStringList owgIniLines(const QJsonObject &lastConfig, const QJsonObject &configuration)
{
    QStringList lines{
        QStringLiteral("[Interface]"),
        QStringLiteral("PrivateKey = %1").arg(text(lastConfig, "client_priv_key")),
        QStringLiteral("Address = %1").arg(text(lastConfig, "client_ip")),
        QStringLiteral("MTU = %1").arg(textOrNumber(lastConfig, "mtu", defaultMtu)),
    };
    const QString dns = text(configuration, "dns1");
    if (!dns.isEmpty())
        lines.append(QStringLiteral("DNS = %1").arg(dns));
    for (const QString &key : obfuscationIniOrder)
        lines.append(QStringLiteral("%1 = %2").arg(key, text(lastConfig, key)));
    for (const QString &key : optionalIniKeys) {
        const QString value = text(lastConfig, key);
        if (!value.isEmpty())
            lines.append(QStringLiteral("%1 = %2").arg(key, value));
    }
    // The empty entry becomes the blank line between the two sections when the caller joins the
    // lines.
    lines.append(QString());
    lines.append(QStringLiteral("[Peer]"));
    lines.append(QStringLiteral("PublicKey = %1").arg(text(lastConfig, "server_pub_key")));
    const QString presharedKey = text(lastConfig, "psk_key");
    if (!presharedKey.isEmpty())
        lines.append(QStringLiteral("PresharedKey = %1").arg(presharedKey));
    // The host comes from the outer configuration and the port from the last one: a port of 443
    // gives an endpoint ending in ":443", a missing port one ending in ":55424".
    lines.append(QStringLiteral("Endpoint = %1:%2")
                     .arg(text(configuration, "hostName"), textOrNumber(lastConfig, "port", defaultPort)));
    lines.append(QStringLiteral("AllowedIPs = 0.0.0.0/0"));
    const QJsonValue keepAlive = lastConfig.value(QLatin1String("persistent_keep_alive"));
    // placeOwgClientKey makes the same choice for the protocol object. The two must change
    // together, or the INI text and the object would disagree.
    lines.append(QStringLiteral("PersistentKeepalive = %1").arg(keepAlive.isString() ? keepAlive.toString()
                                                                                      : defaultKeepAlive));
    return lines;
}

// An INI the gateway sent is kept when it names a real private key.
bool hasConcreteIni(const QString &config)
{
    static const QRegularExpression privateKeyLine(QStringLiteral("PrivateKey\\s*=\\s*(\\S+)"));
    if (!config.contains(QLatin1String("[Interface]")))
        return false;
    // The captured word is the first one after the equals sign. A leading dollar sign marks a
    // placeholder still to be filled in, so such a text counts as not concrete and is built anew.
    const QRegularExpressionMatch match = privateKeyLine.match(config);
    return match.hasMatch() && !match.captured(1).startsWith(QLatin1Char('$'));
}

// Either the configuration's text with NoError, or an empty text with the reason for the refusal.
struct PlacedKey
{
    QByteArray text;
    ErrorCode error = ErrorCode::NoError;
};

PlacedKey refusedPlacement(ErrorCode error)
{
    return {QByteArray(), error};
}

// Places the client key into an owg configuration (or keeps the one the gateway chose),
// fills the protocol object from its last configuration and rebuilds the INI text when
// the gateway sent none. The configuration's text afterwards; an error without
// containers, or when a gateway value would add a line to the INI text.
PlacedKey placeOwgClientKey(QString configText, const QString &clientPrivateKey)
{
    QString chosenKey = clientPrivateKey;

    // This first parse only finds out which key to use. Its containers are read again after the
    // replacement, because the text changes in between.
    QJsonArray containers = parseObject(configText).value(QLatin1String("containers")).toArray();
    if (!containers.isEmpty()) {
        const QJsonObject first = containers.first().toObject();
        const DockerContainer type = ContainerProps::containerFromString(text(first, "container"));
        const QJsonObject protocol = first.value(ContainerProps::containerTypeToString(type)).toObject();
        // last_config is JSON stored as text inside the protocol object, so it needs a parse of
        // its own.
        const QString gatewayKey = text(parseObject(text(protocol, "last_config")), "client_priv_key");
        // A key chosen by the gateway wins over the client's. A missing key or the bare
        // placeholder leaves the client's key in use.
        if (!gatewayKey.isEmpty() && gatewayKey != privateKeyPlaceholder) {
            // The key goes wherever the placeholder stands, the gateway's own INI text included.
            if (!WireguardIniConfig::isSafeValue(gatewayKey)) {
                qWarning() << "[API CONFIG] owg configuration refused: the value of client_priv_key"
                           << "holds a line break or a control character";
                return refusedPlacement(ErrorCode::ImportInvalidConfigError);
            }
            chosenKey = gatewayKey;
            qDebug() << "[API IMPORT] using server-provided OWG private key";
        }
    }

    // Replacing in the raw text reaches each placeholder at once, including those inside
    // last_config and the INI text, which are strings nested in the JSON.
    configText.replace(privateKeyPlaceholder, chosenKey);
    QJsonObject configuration = parseObject(configText);
    containers = configuration.value(QLatin1String("containers")).toArray();
    if (containers.isEmpty()) {
        qDebug() << "missing containers field";
        return refusedPlacement(ErrorCode::ApiConfigEmptyError);
    }

    QJsonObject first = containers.first().toObject();
    const QString containerName = text(first, "container");
    const DockerContainer type = ContainerProps::containerFromString(containerName);
    QJsonObject protocol = first.value(containerName).toObject();
    QJsonObject lastConfig = parseObject(text(protocol, "last_config"));

    const QString storedKey = text(lastConfig, "client_priv_key");
    // A last_config that held the placeholder already has the chosen key by now, so this fills in
    // one that came without a key. The public key is derived from the same private key, so the two
    // match.
    if (storedKey.isEmpty() || storedKey == privateKeyPlaceholder) {
        lastConfig.insert(QStringLiteral("client_priv_key"), chosenKey);
        lastConfig.insert(QStringLiteral("client_pub_key"), WireguardConfigurator::publicKeyFromPrivateKey(chosenKey));
        protocol.insert(QStringLiteral("last_config"), compact(lastConfig));
        qDebug() << "[API IMPORT] persisted OWG client key in last_config";
    }

    // Afterwards the protocol object agrees with the last configuration for these members: if
    // psk_key is missing there, it is removed here as well.
    for (const QString &key : connectionKeys)
        copyOrRemove(lastConfig, protocol, key);
    const QJsonValue keepAlive = lastConfig.value(QLatin1String("persistent_keep_alive"));
    protocol.insert(QStringLiteral("persistent_keep_alive"), keepAlive.isString() ? keepAlive.toString()
                                                                                  : defaultKeepAlive);
    for (const QString &key : obfuscationCopyOrder)
        copyOrRemove(lastConfig, protocol, key);

    // A text with a real key is kept as the gateway wrote it. Otherwise the members are checked
    // first and the lines built second, because owgIniLines puts the values in as they are.
    if (!hasConcreteIni(text(protocol, "config"))) {
        const QString unsafe = unsafeIniMember(lastConfig, configuration);
        if (!unsafe.isEmpty()) {
            // The log names the member and leaves out its value, which can be the private key.
            qWarning().noquote() << "[API CONFIG] owg configuration refused: the value of" << unsafe
                                 << "holds a line break or a control character";
            return refusedPlacement(ErrorCode::ImportInvalidConfigError);
        }
        const QStringList lines = owgIniLines(lastConfig, configuration);
        protocol.insert(QStringLiteral("config"), lines.join(QLatin1Char('\n')));
        qDebug() << "[API IMPORT] generated OWG INI config:" << lines.size();
    }

    // The INI text is stored twice, in the protocol object and in its last_config. This has to
    // follow the step that may build it and come before last_config is turned back into text.
    lastConfig.insert(QStringLiteral("config"), protocol.value(QLatin1String("config")));
    protocol.insert(QStringLiteral("last_config"), compact(lastConfig));

    // The edited protocol goes back into the container, the container into the array and the array
    // into the configuration. Skipping one of these steps would lose the edits without an error.
    first.insert(containerName, protocol);
    // Both owg container types also keep the protocol under "owg", whatever the container's own
    // name is.
    if (type == DockerContainer::Owg || type == DockerContainer::Owg2)
        first.insert(QStringLiteral("owg"), protocol);
    // Only the first container is rebuilt. Others keep their content, apart from the placeholder
    // replaced in the raw text.
    containers.replace(0, first);
    configuration.insert(QStringLiteral("containers"), containers);
    return {QJsonDocument(configuration).toJson(QJsonDocument::Compact), ErrorCode::NoError};
}

} // namespace

// serverConfig is both input and output: its members are the base that the answer is merged into.
// On an error code it is left untouched.
ErrorCode ApiConfigsController::fillServerConfig(const QString &serviceProtocol, const QString &clientPrivateKey,
                                                 const QByteArray &answerBody, QJsonObject &serverConfig)
{
    const QJsonObject answer = parseObject(answerBody);
    const Unpacked unpacked = unpack(answer);
    if (unpacked.tooLarge) {
        qWarning() << "[API CONFIG] the configuration expands past the import limit; refused";
        return ErrorCode::ApiConfigEmptyError;
    }
    if (unpacked.empty) {
        qDebug() << "empty vpn key";
        return ErrorCode::ApiConfigEmptyError;
    }

    QByteArray configText = unpacked.text;
    // The protocol name is brought to its canonical form first, so variants that map to "owg" take
    // this path too.
    if (ServersModel::canonicalProtocolKey(serviceProtocol) == QLatin1String("owg")) {
        const PlacedKey placed = placeOwgClientKey(QString::fromUtf8(configText), clientPrivateKey);
        if (placed.error != ErrorCode::NoError)
            return placed.error;
        configText = placed.text;
    }

    const QJsonObject configuration = parseObject(configText);
    // The merge works on a copy, which is assigned back in one step at the end.
    QJsonObject entry = serverConfig;
    // These four follow the new configuration completely: one it does not contain is taken out of
    // the entry.
    for (const char *key : {"dns1", "dns2", "containers", "hostName"})
        copyOrRemove(configuration, entry, QLatin1String(key));
    for (const char *key : {"node_ips", "endpoints"}) {
        // These lists stand in the answer itself, beside the packed key. A missing, empty or
        // wrongly typed one removes the stored list.
        const QJsonArray values = answer.value(QLatin1String(key)).toArray();
        if (values.isEmpty())
            entry.remove(QLatin1String(key));
        else
            entry.insert(QLatin1String(key), values);
    }

    const int configVersion = configuration.value(QLatin1String("config_version")).toInt();
    if (configVersion == 2) {
        entry.insert(QStringLiteral("config_version"), configVersion);
        for (const char *key : {"name", "description"}) {
            // A name or description the entry already has is kept. If the configuration has none
            // either, the inserted value is undefined, and Qt then leaves the key out.
            if (!entry.contains(QLatin1String(key)))
                entry.insert(QLatin1String(key), configuration.value(QLatin1String(key)));
        }
    } else if (!entry.contains(QLatin1String("config_version"))) {
        // For any other version, a missing one included, the entry keeps the version it has and
        // gets 2 only if it has none.
        entry.insert(QStringLiteral("config_version"), 2);
    }

    const QString defaultContainer = text(configuration, "defaultContainer");
    // Written even when empty, so a default container from an earlier configuration does not
    // remain.
    entry.insert(QStringLiteral("defaultContainer"), defaultContainer);
    QStringList containerNames;
    for (const QJsonValue &container : configuration.value(QLatin1String("containers")).toArray())
        containerNames.append(text(container.toObject(), "container"));
    qDebug().noquote() << "[API CONFIG] defaultContainer:" << defaultContainer;
    qDebug().noquote() << "[API CONFIG] containers:" << containerNames;

    QJsonObject apiConfig = entry.value(QLatin1String("api_config")).toObject();
    const QJsonObject sentApiConfig = configuration.value(QLatin1String("api_config")).toObject();
    // Merged member by member: what the gateway sent replaces the stored value, and members it did
    // not mention, such as a stored node_id, stay.
    for (auto it = sentApiConfig.begin(); it != sentApiConfig.end(); ++it)
        apiConfig.insert(it.key(), it.value());
    // Comes after the merge so that the entry's own auth_data wins over one sent in the
    // configuration.
    if (entry.contains(QLatin1String("auth_data")))
        apiConfig.insert(QStringLiteral("auth_data"), entry.value(QLatin1String("auth_data")));
    if (configVersion == 2) {
        // For version 2 both members are written each time. If the answer lacks them, an empty
        // array and an empty object replace what was stored.
        apiConfig.insert(QStringLiteral("supported_protocols"),
                         answer.value(QLatin1String("supported_protocols")).toArray());
        apiConfig.insert(QStringLiteral("service_info"), answer.value(QLatin1String("service_info")).toObject());
    }
    entry.insert(QStringLiteral("api_config"), apiConfig);

    serverConfig = entry;
    return ErrorCode::NoError;
}

// Reads the protocol from the default container's type, without placing a key or changing an
// entry. The empty text stands for an answer that could not be unpacked as well as for a container
// type not listed here, so a caller cannot tell the two apart.
QString ApiConfigsController::detectProtocolFromVpnKey(const QByteArray &answerBody)
{
    const Unpacked unpacked = unpack(parseObject(answerBody));
    if (unpacked.tooLarge || unpacked.empty)
        return QString();
    const QString defaultContainer = text(parseObject(unpacked.text), "defaultContainer");
    switch (ContainerProps::containerFromString(defaultContainer)) {
    case DockerContainer::Owg:
    case DockerContainer::Owg2:
        return QStringLiteral("owg");
    case DockerContainer::WireGuard:
        return QStringLiteral("wireguard");
    case DockerContainer::Xray:
    case DockerContainer::SSXray:
        return QStringLiteral("vless");
    default:
        return QString();
    }
}
