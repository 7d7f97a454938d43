// Read-only text views of a stored entry for the server information page: the entry as
// WireGuard/owg INI text and as JSON, and the tunnel address, DNS pair, MTU and tunnel
// parameters of the processed server. None of them fails: what is missing reads empty.

#include "apiconfigscontroller.h"

#include "containerprops.h"
#include "jsonfields.h"
#include "serversmodel.h"
#include "settings.h"
#include "wireguardini.h"

#include <QDebug>
#include <QJsonDocument>
#include <QRegularExpression>

using qelv::ContainerProps;
using qelv::jsonfields::object;
using qelv::jsonfields::text;
using qelv::ContainerEnumNS::DockerContainer;

namespace {

// The two default ports are kept as text because they are joined straight onto a host name. They
// apply only after each stored place for a port has come up empty.
const QString defaultWireGuardPort = QStringLiteral("51820");
const QString defaultOwgPort = QStringLiteral("55424");
// Used when the stored keepalive is not a string.
const QString defaultKeepalive = QStringLiteral("25");

// For an owg entry these lines are written in this order, whether or not a value is stored.
const QStringList owgObfuscationKeys{"Jc", "Jmin", "Jmax", "S1", "S2", "S3", "S4", "H1",
                                     "H2", "H3", "H4", "I1", "I2", "I3", "I4", "I5"};
// Written only when set.
const QStringList owgExtendedKeys{"HeaderProtectionKey", "ContentPaddingAddition", "RekeyAfterTime", "RekeyTimeout",
                                  "RejectAfterTime",     "KeepaliveTimeout",       "MaxHandshakeAttempts"};
// The owg parameters of the tunnel summary: the obfuscation keys without I1-I5.
const QStringList summaryOwgKeys{"Jc", "Jmin", "Jmax", "S1", "S2", "S3", "S4", "H1", "H2", "H3", "H4",
                                 "HeaderProtectionKey", "ContentPaddingAddition", "RekeyAfterTime", "RekeyTimeout",
                                 "RejectAfterTime", "KeepaliveTimeout", "MaxHandshakeAttempts"};

// Both kinds get the owg keys in the INI text, the owg default port and an endpoint in the tunnel
// summary. Any other kind is written as plain WireGuard.
bool isOwg(DockerContainer kind)
{
    return kind == DockerContainer::Owg || kind == DockerContainer::Owg2;
}

// Broken JSON, empty text and a root that is not an object all give an empty object. Callers
// therefore test isEmpty() or simply read empty values from it, and no parse error is reported.
QJsonObject parsedObject(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

// MTU and port are stored as text by some writers and as numbers by others; a whole
// number counts like its text, anything else reads empty.
QString textOrWholeNumber(const QJsonObject &object, const char *key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    // A string is passed on unchecked, so it may hold something other than digits. An empty one
    // counts as missing for the callers.
    if (value.isString())
        return value.toString();
    // The fallback of -1 marks "no number", so a stored 0 still gives "0" while a negative value
    // reads empty.
    const int number = qelv::jsonfields::wholeNumber(object, key, -1);
    return number >= 0 ? QString::number(number) : QString();
}

// Uses the same separator by which clientIpOfProtoConfig splits an address line, so written and
// parsed text agree.
QString line(const QString &key, const QString &value)
{
    return key + WireguardIniConfig::separator + value;
}

// The first container of an entry: its kind and the protocol object a gateway entry
// keeps under the container's own name.
struct FirstContainer
{
    DockerContainer kind = DockerContainer::None;
    // Stays empty when the container has no object under the looked-up name; reads from it then
    // give empty text.
    QJsonObject proto;
};

// The array must not be empty, because first() has no element to return then; both callers check
// this beforehand. The flag picks the lookup name of the protocol object: false takes the
// container name as stored, true takes the string derived from the parsed kind.
FirstContainer firstContainer(const QJsonObject &entry, bool byProtocolKey)
{
    const QJsonObject first = entry.value(QLatin1String("containers")).toArray().first().toObject();
    const QString name = text(first, "container");
    FirstContainer container;
    container.kind = ContainerProps::containerFromString(name);
    container.proto = first.value(byProtocolKey ? ContainerProps::containerTypeToString(container.kind) : name)
                          .toObject();
    return container;
}

// An empty object still yields a pair of braces, not an empty string.
QString indentedJson(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

} // namespace

// Returns the stored text untouched if it has a usable key, else assembles one from last_config,
// interface section first and peer section after a blank line. The result is empty if there is no
// container, no readable last_config or a refused value.
QString ApiConfigsController::serverConfigIniForIndex(int serverIndex)
{
    const QJsonObject entry = m_serversModel->getServerConfig(serverIndex);
    if (entry.value(QLatin1String("containers")).toArray().isEmpty())
        return QString();
    const FirstContainer container = firstContainer(entry, false);
    const QJsonObject &proto = container.proto;

    // A text that carries a real key is complete as it is; one with the placeholder (or
    // none) is rebuilt from the stored parameters.
    const QString config = text(proto, "config");
    // Captures the first run of non-space characters after the equals sign. A key written as
    // "$KEY" starts with a dollar sign and leads to a rebuild, while "abc=" makes the stored text
    // the result.
    static const QRegularExpression privateKeyLine(QStringLiteral("PrivateKey\\s*=\\s*(\\S+)"));
    const QRegularExpressionMatch match = privateKeyLine.match(config);
    if (!config.isEmpty() && match.hasMatch() && !match.captured(1).startsWith(QLatin1Char('$')))
        return config;

    const QJsonObject last = parsedObject(text(proto, "last_config"));
    if (last.isEmpty())
        return QString();
    const bool owg = isOwg(container.kind);

    // Every value was stored from outside (the gateway, an import): one that could end its
    // line and start another refuses the whole text.
    QStringList lines{WireguardIniConfig::interfaceSection};
    QString unsafe;
    // Remembers only the first refused key and goes on appending; the decision falls at the end.
    // The warning then names the key but not its value, which may be a private key.
    const auto add = [&lines, &unsafe](const QString &key, const QString &value) {
        if (unsafe.isEmpty() && !WireguardIniConfig::isSafeValue(value))
            unsafe = key;
        lines.append(line(key, value));
    };
    add(WireguardIniConfig::privateKey, text(last, "client_priv_key"));
    add(WireguardIniConfig::address, text(last, "client_ip"));
    add(WireguardIniConfig::mtu, textOrWholeNumber(last, "mtu"));
    add(WireguardIniConfig::dns, text(entry, "dns1"));
    if (owg) {
        for (const QString &key : owgObfuscationKeys)
            add(key, last.value(key).toString());
        for (const QString &key : owgExtendedKeys) {
            const QString value = last.value(key).toString();
            // Without this test, each unset parameter would leave a line with an empty value.
            if (!value.isEmpty())
                add(key, value);
        }
    }
    lines.append(QString());
    lines.append(WireguardIniConfig::peerSection);
    add(WireguardIniConfig::publicKey, text(last, "server_pub_key"));
    const QString presharedKey = text(last, "psk_key");
    // A preshared key is optional in WireGuard, so an entry without one gets no line.
    if (!presharedKey.isEmpty())
        add(WireguardIniConfig::presharedKey, presharedKey);

    // The host of the entry wins over the one in last_config.
    QString host = text(entry, "hostName");
    if (host.isEmpty())
        host = text(last, "hostName");
    // The port is looked for in the protocol object, then in last_config, then falls back by kind.
    // With no port in the first and 443 in the second the result is 443; with neither, an owg
    // entry gets 55424 and a WireGuard one 51820.
    QString port = textOrWholeNumber(proto, "port");
    if (port.isEmpty())
        port = textOrWholeNumber(last, "port");
    if (port.isEmpty())
        port = owg ? defaultOwgPort : defaultWireGuardPort;
    add(WireguardIniConfig::endpoint, host + QLatin1Char(':') + port);
    // A constant needs no check, so this line bypasses add().
    lines.append(line(WireguardIniConfig::allowedIps, QStringLiteral("0.0.0.0/0")));
    const QJsonValue keepalive = last.value(QLatin1String("persistent_keep_alive"));
    add(WireguardIniConfig::persistentKeepalive, keepalive.isString() ? keepalive.toString() : defaultKeepalive);
    // Has to follow the last add(), or a refused peer value would slip through.
    if (!unsafe.isEmpty()) {
        qWarning().noquote() << "[API CONFIG] configuration text refused: the value of" << unsafe
                             << "holds a line break or a control character";
        return QString();
    }
    return lines.join(QLatin1Char('\n'));
}

QString ApiConfigsController::getCurrentServerConfigIni()
{
    return serverConfigIniForIndex(m_serversModel->getProcessedServerIndex());
}

// Nothing is filtered, so keys and authentication data held by the entry appear in the text.
QString ApiConfigsController::serverConfigJsonForIndex(int serverIndex)
{
    return indentedJson(m_serversModel->getServerConfig(serverIndex));
}

QString ApiConfigsController::getCurrentServerConfigJson()
{
    return serverConfigJsonForIndex(m_serversModel->getProcessedServerIndex());
}

// Lists the places where tunnel values may sit, in order of preference. Nested objects with a
// config or last_config come before the element holding them, so a caller that stops at the first
// hit prefers the nested value. Elements that are empty or not objects are skipped.
QList<QJsonObject> ApiConfigsController::protoConfigCandidates(const QJsonArray &containers)
{
    QList<QJsonObject> candidates;
    for (const QJsonValue &value : containers) {
        const QJsonObject element = value.toObject();
        if (element.isEmpty())
            continue;
        for (auto it = element.begin(); it != element.end(); ++it) {
            // Plain members such as the container name convert to an empty object and drop out in
            // the test below.
            const QJsonObject member = it.value().toObject();
            if (!member.isEmpty()
                && (member.contains(QLatin1String("last_config")) || member.contains(QLatin1String("config"))))
                candidates.append(member);
        }
        candidates.append(element);
    }
    return candidates;
}

// Tries the explicit client_ip first, in last_config and then in the object itself, and only then
// searches the INI text for an address line.
QString ApiConfigsController::clientIpOfProtoConfig(const QJsonObject &protoConfig)
{
    if (protoConfig.isEmpty())
        return QString();
    const QJsonObject last = parsedObject(text(protoConfig, "last_config"));
    for (const QJsonObject *source : {&last, &protoConfig}) {
        const QString ip = text(*source, "client_ip");
        if (!ip.isEmpty())
            return ip;
    }

    QString config = text(last, "config");
    if (config.isEmpty())
        config = text(protoConfig, "config");
    for (const QString &configLine : config.split(QLatin1Char('\n'))) {
        // Trimming also removes the carriage return of a text with Windows line ends.
        const QString trimmed = configLine.trimmed();
        if (!trimmed.startsWith(WireguardIniConfig::address))
            continue;
        const QStringList parts = trimmed.split(WireguardIniConfig::separator);
        // An address line without the separator is passed over and the search goes on. The value
        // is returned as written, including any mask.
        if (parts.size() >= 2)
            return parts.at(1).trimmed();
    }
    return QString();
}

QString ApiConfigsController::getCurrentServerClientIp()
{
    const QJsonObject entry = m_serversModel->getServerConfig(m_serversModel->getProcessedServerIndex());
    // Goes through every container, not just the first, until one yields an address.
    for (const QJsonObject &candidate : protoConfigCandidates(entry.value(QLatin1String("containers")).toArray())) {
        const QString ip = clientIpOfProtoConfig(candidate);
        if (!ip.isEmpty())
            return ip;
    }
    return QString();
}

QString ApiConfigsController::getCurrentServerDns()
{
    QString primary;
    QString secondary;
    // The override replaces the pair as a whole: an empty secondary setting is not filled from the
    // entry.
    if (m_settings->isDnsOverrideEnabled()) {
        primary = m_settings->getPrimaryDns();
        secondary = m_settings->getSecondaryDns();
    } else {
        const QJsonObject entry = m_serversModel->getServerConfig(m_serversModel->getProcessedServerIndex());
        primary = text(entry, "dns1");
        secondary = text(entry, "dns2");
    }
    // With one server missing, the other stands alone without a comma; with both missing the
    // result is empty.
    if (primary.isEmpty() || secondary.isEmpty())
        return primary.isEmpty() ? secondary : primary;
    return primary + QStringLiteral(", ") + secondary;
}

QString ApiConfigsController::getCurrentServerMtu()
{
    const QJsonObject entry = m_serversModel->getServerConfig(m_serversModel->getProcessedServerIndex());
    for (const QJsonObject &candidate : protoConfigCandidates(entry.value(QLatin1String("containers")).toArray())) {
        // Within a candidate, last_config is asked before the object itself, and both before the
        // next candidate.
        QString mtu = text(parsedObject(text(candidate, "last_config")), "mtu");
        if (mtu.isEmpty())
            mtu = text(candidate, "mtu");
        if (!mtu.isEmpty())
            return mtu;
    }
    return QString();
}

// Builds the summary from the entry, its api_config and the first container. The result includes
// the private and preshared keys if they are stored.
QString ApiConfigsController::getCurrentServerTunnelParams()
{
    const QJsonObject entry = m_serversModel->getServerConfig(m_serversModel->getProcessedServerIndex());
    QJsonObject params;
    // Copies the JSON value with its type, so a numeric MTU of 1280 stays a number. A missing
    // member is left out, not written as null or empty.
    const auto copy = [](QJsonObject &to, const char *toKey, const QJsonObject &from, const char *fromKey) {
        if (from.contains(QLatin1String(fromKey)))
            to.insert(QLatin1String(toKey), from.value(QLatin1String(fromKey)));
    };
    for (const char *key : {"name", "hostName", "defaultContainer", "dns1", "dns2"})
        copy(params, key, entry, key);
    const QJsonObject apiConfig = object(entry, "api_config");
    copy(params, "serviceProtocol", apiConfig, "service_protocol");
    copy(params, "userCountryCode", apiConfig, "user_country_code");
    copy(params, "serverCountryCode", apiConfig, "server_country_code");

    if (!entry.value(QLatin1String("containers")).toArray().isEmpty()) {
        const FirstContainer container = firstContainer(entry, true);
        const QJsonObject last = parsedObject(text(container.proto, "last_config"));
        copy(params, "mtu", last, "mtu");
        copy(params, "client_ip", last, "client_ip");
        QJsonObject keys;
        for (const char *key : {"client_priv_key", "client_pub_key", "server_pub_key", "psk_key"})
            copy(keys, key, last, key);
        // Inserted even when no key was found, so with a container present the "keys" object
        // exists; the same holds for "owgParams".
        params.insert(QStringLiteral("keys"), keys);
        QJsonObject owgParams;
        for (const QString &key : summaryOwgKeys) {
            if (last.contains(key))
                owgParams.insert(key, last.value(key));
        }
        params.insert(QStringLiteral("owgParams"), owgParams);

        if (isOwg(container.kind)) {
            QString port = textOrWholeNumber(container.proto, "port");
            if (port.isEmpty())
                port = textOrWholeNumber(last, "port");
            if (port.isEmpty()) {
                // Last stored source for the port: "Endpoint = host:443" gives 443. Without a
                // match the capture is empty and the default port applies.
                static const QRegularExpression endpointLine(QStringLiteral("Endpoint\\s*=\\s*([^\\s:]+):(\\d+)"));
                port = endpointLine.match(text(container.proto, "config")).captured(2);
            }
            if (port.isEmpty())
                port = defaultOwgPort;
            params.insert(QStringLiteral("endpoint"), text(entry, "hostName") + QLatin1Char(':') + port);
        }
    }
    return indentedJson(params);
}
