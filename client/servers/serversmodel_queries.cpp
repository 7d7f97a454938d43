/*
 * Answers questions about the stored servers: which DNS, port and credentials apply, whether keys
 * or subscriptions have expired, and whether an import is already present. Rows are read as JSON
 * copies, and some answers come from the model's roles through data(). The methods for the
 * processed or default server pass the matching index member to the general ones. Most queries
 * change nothing, but isApiKeyExpired can write an expiry into a row. Both expiry checks take the
 * time from nowMs, so a clock set for testing drives them.
 */
#include "serversmodel.h"

#include "containerprops.h"
#include "jsonfields.h"
#include "logger.h"
#include "networkutilities.h"
#include "settings.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonValue>

#include <optional>

using namespace qelv;

namespace {

Logger logger("ServersModel");

const QString vpnKeyPrefix = QStringLiteral("vpn://");

using jsonfields::text;

// A missing key or a value of another type gives an empty object, so nested lookups can be chained
// without checks in between.
QJsonObject object(const QJsonObject &parent, const char *key)
{
    return parent.value(QLatin1String(key)).toObject();
}

QJsonObject object(const QJsonObject &parent, const QString &key)
{
    return parent.value(key).toObject();
}

// Damaged texts read as empty objects, so they contribute nothing.
QJsonObject parseObject(const QString &json)
{
    return QJsonDocument::fromJson(json.toUtf8()).object();
}

DockerContainer defaultContainerOf(const QJsonObject &row)
{
    return ContainerProps::containerFromString(text(row, "defaultContainer"));
}

// The first "containers" element whose "container" is the given stored name.
std::optional<QJsonObject> containerNamed(const QJsonObject &row, const QString &name)
{
    // With duplicate names the first element wins.
    for (const QJsonValue &value : row.value(QLatin1String("containers")).toArray()) {
        const QJsonObject container = value.toObject();
        if (text(container, "container") == name)
            return container;
    }
    return std::nullopt;
}

// A port inside a LastConfig may be a number or a text of decimal digits.
int lastConfigPort(const QJsonValue &value)
{
    if (value.isString()) {
        bool ok = false;
        const int port = value.toString().toInt(&ok, 10);
        // The whole text must be a number: "51820" gives 51820, while "51820/udp" gives 0, which
        // callers take as no port.
        return ok ? port : 0;
    }
    return value.toInt();
}

// The protoConfig's own "port" counts only as a number: imports write it as text,
// and that text was never meant as the dial port.
int protoConfigPort(const QJsonObject &protoConfig)
{
    const int fromLastConfig = lastConfigPort(parseObject(text(protoConfig, "last_config")).value(QLatin1String("port")));
    if (fromLastConfig > 0)
        return fromLastConfig;
    // toInt() yields 0 for a JSON string, which is how a port written as text gets ignored here.
    return protoConfig.value(QLatin1String("port")).toInt();
}

// Searches in two passes: first the protocol objects of every container, then the outbounds of
// embedded xray configurations. The first positive port wins, and 0 means none was found.
int portFromContainers(const QJsonObject &row)
{
    const QString protocolKey = ContainerProps::containerTypeToString(defaultContainerOf(row));
    const QJsonArray containers = row.value(QLatin1String("containers")).toArray();

    for (const QJsonValue &value : containers) {
        if (!value.isObject())
            continue;
        const QJsonObject container = value.toObject();
        // The default container's protocol is tried first within each container, not across all of
        // them. A port under another protocol in the first container therefore beats one under the
        // default protocol in the second.
        if (!protocolKey.isEmpty()) {
            const QJsonObject protoConfig = object(container, protocolKey);
            if (!protoConfig.isEmpty()) {
                const int port = protoConfigPort(protoConfig);
                if (port > 0)
                    return port;
            }
        }
        for (auto it = container.constBegin(); it != container.constEnd(); ++it) {
            // "container" holds the element's name, and values that are not objects cannot carry a
            // port.
            if (it.key() == QLatin1String("container") || !it->isObject())
                continue;
            const int port = protoConfigPort(it->toObject());
            if (port > 0)
                return port;
        }
    }

    // Reached only when no protocol object gave a port. The port then sits inside the
    // configuration text, which has to be parsed.
    for (const QJsonValue &value : containers) {
        const QJsonObject xray = object(value.toObject(), "xray");
        if (xray.isEmpty())
            continue;
        const QJsonObject configuration = parseObject(text(xray, "config"));
        for (const QJsonValue &outbound : configuration.value(QLatin1String("outbounds")).toArray()) {
            const QJsonObject settings = object(outbound.toObject(), "settings");
            // An outbound may list its servers under "vnext" or carry the port directly in
            // "settings"; the list is tried first.
            for (const QJsonValue &server : settings.value(QLatin1String("vnext")).toArray()) {
                const int port = server.toObject().value(QLatin1String("port")).toInt();
                if (port >= 1)
                    return port;
            }
            const int port = settings.value(QLatin1String("port")).toInt();
            if (port >= 1)
                return port;
        }
    }
    return 0;
}

// The subscription key of a service row: the authentication object inside
// "api_config", else the row's own; its "api_key", else its "id".
QString subscriptionKeyOf(const QJsonObject &row)
{
    // Unlike subscriptionIdOf, this also returns a key for shared rows and for those with a
    // "share_token".
    QJsonObject auth = object(object(row, "api_config"), "auth_data");
    if (auth.isEmpty())
        auth = object(row, "auth_data");
    const QString apiKey = text(auth, "api_key");
    return apiKey.isEmpty() ? text(auth, "id") : apiKey;
}

} // namespace

void ServersModel::setClockForTesting(Clock clock)
{
    m_clock = std::move(clock);
}

qint64 ServersModel::nowMs() const
{
    // An unset clock means system time, so passing an empty one to setClockForTesting restores
    // normal behaviour.
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

QString ServersModel::normalizeVpnKey(const QString &vpnKey)
{
    const QString trimmed = vpnKey.trimmed();
    if (trimmed.startsWith(vpnKeyPrefix, Qt::CaseInsensitive))
        return trimmed.mid(vpnKeyPrefix.size());
    return trimmed;
}

// Picks the DNS servers in the order client override, row, settings. An index outside the rows
// gives two empty strings, even when the override is on.
std::pair<QString, QString> ServersModel::getDnsPair(int serverIndex) const
{
    if (!isRow(serverIndex))
        return {};

    if (m_settings && m_settings->isDnsOverrideEnabled()) {
        const QString primary = m_settings->getPrimaryDns();
        const QString secondary = m_settings->getSecondaryDns();
        // The override counts only as a pair. One address that is not IPv4 discards both, and the
        // row decides as if no override were set.
        if (NetworkUtilities::isIpv4Address(primary) && NetworkUtilities::isIpv4Address(secondary)) {
            logger.debug() << "VpnConfigurator::getDnsForConfig using client override" << primary << secondary;
            return {primary, secondary};
        }
        logger.warning() << "VpnConfigurator::getDnsForConfig ignoring invalid client override";
    }

    const QJsonObject row = rowAt(serverIndex);
    const bool hasDnsContainer =
        containerNamed(row, ContainerProps::containerToString(DockerContainer::Dns)).has_value();

    QString primary = text(row, "dns1");
    QString secondary = text(row, "dns2");
    // Each address falls back on its own, so a valid "dns1" is kept when "dns2" is unusable. The
    // DNS container can stand in for the primary only, and needs both the switch set by
    // toggleOstreloDns and the container in the row.
    if (!NetworkUtilities::isIpv4Address(primary)) {
        if (m_useOstreloDns && hasDnsContainer)
            primary = QLatin1String(ostreloDnsAddress);
        else
            primary = m_settings ? m_settings->getPrimaryDns() : QString();
    }
    // Without a settings object a missing address stays empty.
    if (!NetworkUtilities::isIpv4Address(secondary))
        secondary = m_settings ? m_settings->getSecondaryDns() : QString();

    logger.debug() << "VpnConfigurator::getDnsForConfig" << primary << secondary;
    return {primary, secondary};
}

ServerCredentials ServersModel::getServerCredentials(int index) const
{
    // An index outside the rows still gives a usable object, with 22 as its port.
    if (!isRow(index)) {
        ServerCredentials none;
        none.port = 22;
        return none;
    }
    return ServerCredentials::fromServerConfig(rowAt(index));
}

ServerCredentials ServersModel::getProcessedServerCredentials() const
{
    return getServerCredentials(m_processedIndex);
}

QJsonObject ServersModel::getServerConfig(int serverIndex) const
{
    return rowAt(serverIndex);
}

QJsonObject ServersModel::serverRow(int serverIndex) const
{
    return rowAt(serverIndex);
}

// Finds the role by comparing its name with every entry of roleNames. An unknown name gives an
// invalid QVariant, not an error.
QVariant ServersModel::getServerData(int serverIndex, const QString &roleString) const
{
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (QString::fromLatin1(it.value()) == roleString)
            return data(serverIndex, it.key());
    }
    return QVariant();
}

QVariant ServersModel::getProcessedServerData(const QString &roleString) const
{
    return getServerData(m_processedIndex, roleString);
}

// Goes from the most direct source to the least: the row's own port, the hysteria2 dial port, then
// the containers. The result is 0 when none has a port.
int ServersModel::serverPort(int index) const
{
    if (!isRow(index))
        return 0;
    const QJsonObject row = rowAt(index);

    const int rowPort = row.value(QLatin1String("port")).toInt();
    if (rowPort >= 1)
        return rowPort;

    // Only hysteria2 rows have this extra source; if it gives nothing, the containers are still
    // searched.
    if (data(index, ServiceProtocolFilterRole).toString() == QLatin1String("hysteria2")) {
        const int port = hysteriaDialPort(index);
        if (port > 0)
            return port;
    }
    return portFromContainers(row);
}

int ServersModel::getProcessedServerPort() const
{
    return serverPort(m_processedIndex);
}

int ServersModel::getProcessedNodePort(const QString &ip) const
{
    const int port = serverPort(m_processedIndex);
    // With no processed row there are no nodes to search, so the general result is returned.
    // Otherwise that port is handed to the node lookup along with the address.
    if (m_processedIndex < 0)
        return port;
    return portForNodeIp(rowAt(m_processedIndex), ip, port);
}

// Looks for any non-empty configuration text in the default container, without checking that it
// parses. A row just switched to an unprovisioned pool card holds only empty objects there, so it
// counts as not usable.
bool ServersModel::serverHasUsableConfig(int serverIndex) const
{
    if (!isRow(serverIndex))
        return false;
    const QJsonObject row = rowAt(serverIndex);
    // The name goes through the enum and back, so the element is matched by the name
    // ContainerProps gives the container, not by the raw text in the row.
    const std::optional<QJsonObject> container =
        containerNamed(row, ContainerProps::containerToString(defaultContainerOf(row)));
    if (!container)
        return false;

    const auto hasConfigText = [](const QJsonObject &object) {
        return !text(object, "last_config").isEmpty() || !text(object, "config").isEmpty();
    };
    for (auto it = container->constBegin(); it != container->constEnd(); ++it) {
        if (hasConfigText(it->toObject()))
            return true;
    }
    // The texts may also lie directly on the container element instead of in a protocol object.
    return hasConfigText(*container);
}

// Not const: a row without an expiry is changed and saved by this call. An index outside the rows
// counts as not expired.
bool ServersModel::isApiKeyExpired(int serverIndex)
{
    if (!isRow(serverIndex))
        return false;

    QJsonObject row = rowAt(serverIndex);
    QJsonObject apiConfig = object(row, "api_config");
    QJsonObject publicKey = object(apiConfig, "public_key");
    const QString expiresAt = text(publicKey, "expires_at");
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC);

    if (expiresAt.isEmpty()) {
        // A key without an expiry gets one day from now and passes this time. Later calls find the
        // stored text, so the same row reports expired once that day is over. The time is UTC, so
        // the text carries its zone and reads back as the same moment.
        publicKey.insert(QStringLiteral("expires_at"), now.addDays(1).toString(Qt::ISODate));
        // The objects are copies, so the change has to be put back level by level before
        // editServer gets the row.
        apiConfig.insert(QStringLiteral("public_key"), publicKey);
        row.insert(QStringLiteral("api_config"), apiConfig);
        editServer(row, serverIndex);
        return false;
    }

    // A text that does not parse is no proof of a valid key.
    const QDateTime expiry = QDateTime::fromString(expiresAt, Qt::ISODate);
    if (!expiry.isValid())
        return true;
    return expiry.toUTC() < now;
}

// A missing or unreadable end date counts as not expired, the opposite of what isApiKeyExpired
// does with an unreadable text.
bool ServersModel::isSubscriptionExpired(int index) const
{
    if (!isRow(index))
        return false;
    const QString endDate = text(object(object(rowAt(index), "api_config"), "subscription"), "end_date");
    if (endDate.isEmpty())
        return false;

    QDateTime end = QDateTime::fromString(endDate, Qt::ISODate);
    // A second attempt with the plain date format, for texts the ISO parser rejects.
    if (!end.isValid())
        end = QDateTime::fromString(endDate, QStringLiteral("yyyy-MM-dd"));
    if (!end.isValid())
        return false;
    // The end day itself still counts as valid. An end date of the 10th is read as the midnight
    // that begins it, so expiry starts after the midnight that begins the 11th.
    return end.addDays(1) < QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC);
}

bool ServersModel::isServerFromApiAlreadyExists(const QString &userCountryCode, const QString &serviceType,
                                                 const QString &serviceProtocol, const QString &subscriptionId) const
{
    for (const QJsonValue &value : m_rows) {
        const QJsonObject row = value.toObject();
        const QJsonObject api = object(row, "api_config");
        if (text(api, "user_country_code") != userCountryCode || text(api, "service_type") != serviceType
            || text(api, "service_protocol") != serviceProtocol)
            continue;
        // An empty subscription id accepts a match from any subscription; the three fields above
        // must agree in either case.
        if (subscriptionId.isEmpty() || subscriptionKeyOf(row) == subscriptionId)
            return true;
    }
    return false;
}

bool ServersModel::isServerFromApiAlreadyExists(const QString &userCountryCode, const QString &serviceType,
                                                 const QString &serviceProtocol) const
{
    return isServerFromApiAlreadyExists(userCountryCode, serviceType, serviceProtocol, QString());
}

bool ServersModel::isServerFromApiAlreadyExists(const QString &connectionUuid) const
{
    // Rows without a uuid read as empty text, so an empty argument would otherwise match them.
    if (connectionUuid.isEmpty())
        return false;
    for (const QJsonValue &value : m_rows) {
        if (text(object(value.toObject(), "api_config"), "connection_uuid") == connectionUuid)
            return true;
    }
    return false;
}

bool ServersModel::isServerFromApiAlreadyExists(ushort crc) const
{
    for (const QJsonValue &value : m_rows) {
        // A row without a checksum (an own server, or one the service sent directly) is
        // not the same entry as an import whose checksum happens to be 0.
        const QJsonValue stored = value.toObject().value(QLatin1String("crc"));
        // Only the low 16 bits are compared, since the argument has no more. A stored 65537
        // matches 1, and a stored -1 matches 65535.
        if (stored.isDouble() && (stored.toInt() & 0xFFFF) == crc)
            return true;
    }
    return false;
}

bool ServersModel::isServerFromApiAlreadyExists(const QString &name, const QString &description) const
{
    for (const QJsonValue &value : m_rows) {
        const QJsonObject row = value.toObject();
        if (text(row, "name") == name && text(row, "description") == description)
            return true;
    }
    return false;
}

bool ServersModel::hasServerWithVpnKey(const QString &vpnKey) const
{
    const QString wanted = normalizeVpnKey(vpnKey);
    // An empty key, or one that is just the prefix, identifies no server.
    if (wanted.isEmpty())
        return false;
    for (const QJsonValue &value : m_rows) {
        // The stored key is normalized as well, so it does not matter which of the two carries the
        // prefix.
        const QString stored = normalizeVpnKey(text(object(value.toObject(), "api_config"), "vpn_key"));
        if (!stored.isEmpty() && stored == wanted)
            return true;
    }
    return false;
}

bool ServersModel::hasServerWithWriteAccess() const
{
    for (int row = 0; row < m_rows.size(); ++row) {
        if (data(row, HasWriteAccessRole).toBool())
            return true;
    }
    return false;
}

bool ServersModel::isDefaultServerHasWriteAccess() const
{
    return data(m_defaultIndex, HasWriteAccessRole).toBool();
}

bool ServersModel::isProcessedServerHasWriteAccess() const
{
    return data(m_processedIndex, HasWriteAccessRole).toBool();
}

bool ServersModel::isServerFromApi(int serverIndex) const
{
    return data(serverIndex, IsServerFromTelegramApiRole).toBool()
        || data(serverIndex, IsServerFromGatewayApiRole).toBool();
}

bool ServersModel::isDefaultServerFromApi() const
{
    return isServerFromApi(m_defaultIndex);
}

bool ServersModel::isDefaultServerCurrentlyProcessed() const
{
    return m_processedIndex == m_defaultIndex;
}

// Tells whether the default container routes only part of the traffic. Containers other than
// WireGuard and the owg family give false, as does a missing container element.
bool ServersModel::isDefaultServerDefaultContainerHasSplitTunneling() const
{
    if (!isRow(m_defaultIndex))
        return false;
    const QJsonObject row = rowAt(m_defaultIndex);
    const DockerContainer container = defaultContainerOf(row);
    if (!ContainerProps::isOwgContainer(container) && container != DockerContainer::WireGuard)
        return false;
    const std::optional<QJsonObject> element = containerNamed(row, ContainerProps::containerToString(container));
    if (!element)
        return false;

    const QJsonObject protoConfig = object(*element, ContainerProps::containerTypeToProtocolString(container));
    const QString lastConfig = text(protoConfig, "last_config");
    // The stored configuration may contain WireGuard-style text, where a search is enough:
    // "AllowedIPs" without the catch-all IPv4 range anywhere means split tunneling.
    if (lastConfig.contains(QLatin1String("AllowedIPs")) && !lastConfig.contains(QLatin1String("0.0.0.0/0")))
        return true;

    const QJsonArray allowedIps = parseObject(lastConfig).value(QLatin1String("allowed_ips")).toArray();
    // For a JSON configuration the list decides. A missing or empty one is not split tunneling,
    // and neither is one that includes the catch-all range.
    if (allowedIps.isEmpty())
        return false;
    return !allowedIps.contains(QJsonValue(QStringLiteral("0.0.0.0/0")));
}

bool ServersModel::hasServersFromGatewayApi() const
{
    // Reads the sets that recomputeGatewayStacks fills, so the answer is as current as the last
    // call of that method.
    return !m_gatewayCountryCodes.isEmpty() || !m_gatewayServiceTypes.isEmpty();
}

QString ServersModel::subscriptionIdForRow(int serverIndex) const
{
    const QJsonObject row = rowAt(serverIndex);
    if (row.isEmpty())
        return QString();
    const QString subscriptionId = text(row, "peerSubscriptionId");
    // The id recorded on a pool row wins over the one derived from its authentication data. The
    // result can be empty, as for a shared row without a recorded id.
    return subscriptionId.isEmpty() ? subscriptionIdOf(row) : subscriptionId;
}

void ServersModel::toggleOstreloDns(bool enabled)
{
    // Takes effect at the next getDnsPair call and is not written to the settings here. The signal
    // goes out even when the value stays the same.
    m_useOstreloDns = enabled;
    emit defaultServerDescriptionChanged();
}
