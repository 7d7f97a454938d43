// What the server pages and the home page header show: the display record of a row
// and the properties of the default server. Everything is computed from the rows and
// the list roles on each call.

#include "serversmodel.h"

#include "apiutils.h"
#include "containerprops.h"
#include "jsonfields.h"
#include "settings.h"

#include <QJsonValue>

using namespace qelv;

namespace {

// Used both ways: getDefaultServerTitleParts splits a name at it, and the collapsed description
// joins container name and host name with it.
const QString titleSeparator = QStringLiteral(" | ");
const QString flagImage = QStringLiteral("qrc:/countriesFlags/images/flagKit/%1.svg");
const QString owgLegacyName = QStringLiteral("OstreloWG Legacy");

using jsonfields::text;

// A missing key, or a value that is not an object, gives an empty object, so callers can read
// nested keys without checking each level.
QJsonObject objectOf(const QJsonObject &object, const char *key)
{
    return object.value(QLatin1String(key)).toObject();
}

// Names of the service protocols of rows from the VPN service, by lower-case key.
QString protocolDisplayName(const QString &protocol)
{
    // The keys must stay lower case because the lookup lowers the protocol first. A protocol
    // without an entry is shown in capitals: "OWG" and "owg" both give "OstreloWG", while "trojan"
    // gives "TROJAN".
    static const QHash<QString, QString> names = {
        {QStringLiteral("owg"), QStringLiteral("OstreloWG")},
        {QStringLiteral("vless"), QStringLiteral("VLESS")},
        {QStringLiteral("hysteria2"), QStringLiteral("Hysteria2")},
        {QStringLiteral("wireguard"), QStringLiteral("WireGuard")},
    };
    return names.value(protocol.toLower(), protocol.toUpper());
}

} // namespace

ServersModel::DisplayContext ServersModel::displayContext() const
{
    // Gathers what a display record needs besides the row itself. Without settings the language is
    // that of a default QLocale.
    return DisplayContext{m_settings ? m_settings->getAppLanguage() : QLocale(), m_useOstreloDns, m_rowLatency};
}

// Fills the record from the row, its parsed parts and the context. Several fields have a fallback
// source, so the order of the lookups decides which value is shown when a row carries more than
// one.
ServersModel::DisplayRecord ServersModel::displayRecordOf(const QJsonObject &row, int serverIndex,
                                                          const DisplayContext &context)
{
    const RowParts parts(row);
    // The authorisation data inside the API part wins; the object at the top level of the row is
    // read only when that one is missing or empty.
    QJsonObject auth = objectOf(parts.api, "auth_data");
    if (auth.isEmpty())
        auth = objectOf(row, "auth_data");

    DisplayRecord record;
    record.sourceIndex = serverIndex;
    record.name = nameOf(parts, context.language);
    record.pool = text(parts.display, "pool");
    record.groupName = localizedPoolName(record.pool, objectOf(parts.display, "poolTranslation"), context.language);
    // A row without a pool name is grouped under its own name, so the group name is empty only
    // when the row's name is empty too.
    if (record.groupName.isEmpty())
        record.groupName = record.name;
    // The key is preferred as subscription id, and the plain "id" is used only when there is no
    // key.
    record.subscriptionId = text(auth, "api_key");
    if (record.subscriptionId.isEmpty())
        record.subscriptionId = text(auth, "id");
    record.connectionUuid = text(parts.api, "connection_uuid");
    // Both spellings are kept: protocolRaw as the row's filter value gives it, protocol as the
    // canonical key derived from it.
    record.protocolRaw = serviceProtocolFilterOf(parts);
    record.protocol = canonicalProtocolKey(record.protocolRaw);
    record.env = connectionEnvOf(parts);
    record.countryCode = countryCodeOf(parts);
    record.countryName = countryNameOf(parts);
    record.peerCardId = text(row, "peerCardId");
    // Looked up by row index and card together, the same pair under which setHealthResult offers a
    // measurement. The card id must therefore be read before this line.
    record.healthLatency = context.latency.latency(serverIndex, record.peerCardId);
    record.healthPing = healthPingOf(serviceProtocolOf(parts));
    record.isServerFromGatewayApi = ApiUtils::configVersion(row) == 2;
    // A card id is the only mark of a pool row here; the number of variants plays no part.
    record.isPeerPool = !record.peerCardId.isEmpty();
    record.peerSubscriptionId = text(row, "peerSubscriptionId");
    record.poolKey = text(row, "peerPoolKey");
    for (const QJsonValue &value : peerVariantsOf(row)) {
        const QJsonObject variant = value.toObject();
        const QString cardId = text(variant, "cardId");
        // A variant without a card id is left out of both lists, so its protocol is not offered
        // either.
        if (cardId.isEmpty())
            continue;
        const QString protocol = text(variant, "protocol");
        // peerVariants takes every variant that has a card, with the canonical protocol key.
        // peerProtocols keeps the spelling of the row, without duplicates and in order of first
        // appearance: variants with "owg", "vless", "owg" give three entries here and the list
        // "owg", "vless" there.
        record.peerVariants.append({cardId, text(variant, "proto"), canonicalProtocolKey(protocol)});
        if (!protocol.isEmpty() && !record.peerProtocols.contains(protocol))
            record.peerProtocols.append(protocol);
    }
    record.serverDescription = descriptionTextOf(parts, context.useOstreloDns);
    return record;
}

// Turns the record into a map of named values, with the variants as a nested list of maps. The key
// strings are what readers of the map look up, so renaming one here means renaming it wherever it
// is read.
QVariantMap ServersModel::DisplayRecord::toMap() const
{
    QVariantList variants;
    for (const VariantDisplay &variant : peerVariants) {
        variants.append(QVariantMap{
            {QStringLiteral("cardId"), variant.cardId},
            {QStringLiteral("proto"), variant.proto},
            {QStringLiteral("protocol"), variant.protocol},
        });
    }
    return {
        {QStringLiteral("sourceIndex"), sourceIndex},
        {QStringLiteral("name"), name},
        {QStringLiteral("groupName"), groupName},
        {QStringLiteral("pool"), pool},
        {QStringLiteral("subscriptionId"), subscriptionId},
        {QStringLiteral("connectionUuid"), connectionUuid},
        {QStringLiteral("protocol"), protocol},
        {QStringLiteral("protocolRaw"), protocolRaw},
        {QStringLiteral("env"), env},
        {QStringLiteral("countryCode"), countryCode},
        {QStringLiteral("countryName"), countryName},
        {QStringLiteral("healthLatency"), healthLatency},
        {QStringLiteral("healthPing"), healthPing},
        {QStringLiteral("isServerFromGatewayApi"), isServerFromGatewayApi},
        {QStringLiteral("isPeerPool"), isPeerPool},
        {QStringLiteral("peerCardId"), peerCardId},
        {QStringLiteral("peerSubscriptionId"), peerSubscriptionId},
        {QStringLiteral("poolKey"), poolKey},
        {QStringLiteral("peerVariants"), variants},
        {QStringLiteral("peerProtocols"), peerProtocols},
        {QStringLiteral("serverDescription"), serverDescription},
    };
}

QVariantMap ServersModel::getServerDisplayData(int serverIndex) const
{
    // An index outside the rows gives an empty map, not a map with empty values, so a caller can
    // tell the two apart.
    if (!isRow(serverIndex))
        return {};
    return displayRecordOf(rowAt(serverIndex), serverIndex, displayContext()).toMap();
}

QString ServersModel::getDefaultServerName() const
{
    return data(m_defaultIndex, NameRole).toString();
}

QVariantMap ServersModel::getDefaultServerTitleParts() const
{
    if (!isRow(m_defaultIndex))
        return {};
    const QString name = getDefaultServerName();
    // The last separator counts, so a name may contain the separator itself: "Home | Berlin |
    // VLESS" gives the name "Home | Berlin" and the kind "VLESS".
    const qsizetype separator = name.lastIndexOf(titleSeparator);
    // There must be text on both sides. For "Berlin | VLESS" the separator is at 6, and 6 + 3 = 9
    // is below the length 14, so the name is split. A name that starts with its only separator, or
    // ends right after it, is returned whole and without a "kind" key.
    if (separator > 0 && separator + titleSeparator.size() < name.size()) {
        return {{QStringLiteral("name"), name.left(separator).trimmed()},
                {QStringLiteral("kind"), name.mid(separator + titleSeparator.size()).trimmed()}};
    }
    return {{QStringLiteral("name"), name}};
}

QString ServersModel::getDefaultServerProtocolName() const
{
    if (!isRow(m_defaultIndex))
        return QString();
    const QJsonObject row = rowAt(m_defaultIndex);
    // Rows of configuration version 0 are named after their default container. Other rows are
    // named after the service protocol found below.
    if (ApiUtils::configVersion(row) == 0) {
        return ContainerProps::containerHumanNames().value(
            ContainerProps::containerFromString(text(row, "defaultContainer")));
    }

    QString protocol = text(objectOf(row, "api_config"), "service_protocol");
    if (protocol.isEmpty())
        protocol = text(objectOf(row, "displayInfo"), "protocol");
    const QString serviceName = serviceProtocolDisplayName(protocol);
    // Getting the protocol back unchanged is taken to mean that serviceProtocolDisplayName has no
    // name for it, and the local table is asked instead. An empty protocol then stays empty.
    return serviceName != protocol ? serviceName : protocolDisplayName(protocol);
}

// Builds the name shown for a container of the default server. The container's configuration is
// read from the settings at the default index, so the result is meaningful only for a container of
// that server.
QString ServersModel::defaultContainerDisplayName(DockerContainer container) const
{
    QString name = ContainerProps::containerHumanNames().value(container);
    QString suffix;
    // Only these two containers get a version suffix, which is worked out from their stored
    // protocol configuration. The others keep their plain name.
    if (container == DockerContainer::Owg || container == DockerContainer::Owg2) {
        const QJsonObject protocolConfig =
            m_settings ? m_settings->containerConfig(m_defaultIndex, container)
                             .value(ContainerProps::containerTypeToProtocolString(container))
                             .toObject()
                       : QJsonObject();
        suffix = protocolVersionSuffix(protocolConfig);
        // The legacy name is only for Owg, not Owg2, and not for a configuration marked as
        // third-party. Without settings the configuration is empty, the mark reads as false and
        // the legacy name is used.
        if (container == DockerContainer::Owg && !protocolConfig.value(QLatin1String("isThirdPartyConfig")).toBool())
            name = owgLegacyName;
    }
    return name + suffix;
}

QString ServersModel::getDefaultServerDefaultContainerName() const
{
    return defaultContainerDisplayName(
        ContainerProps::containerFromString(text(rowAt(m_defaultIndex), "defaultContainer")));
}

QString ServersModel::getDefaultServerDescriptionCollapsed() const
{
    const QJsonObject row = rowAt(m_defaultIndex);
    const QString description = serverDescriptionText(row, m_defaultIndex);
    if (ApiUtils::configVersion(row) != 0)
        return description;
    // The description is joined directly to the container name, with nothing put between them.
    // With an empty description, the container name "WireGuard" and the host "myhost" the result
    // is "WireGuard | myhost".
    return description
        + defaultContainerDisplayName(ContainerProps::containerFromString(text(row, "defaultContainer")))
        + titleSeparator + text(row, "hostName");
}

QString ServersModel::getDefaultServerImagePathCollapsed() const
{
    const QString code = data(m_defaultIndex, CountryCodeRole).toString();
    // The code goes into the path exactly as the role returns it, so "DE" gives the file DE.svg.
    // Without a code the path is empty, so no image with a blank name is asked for.
    return code.isEmpty() ? QString() : flagImage.arg(code);
}

QString ServersModel::getDefaultServerDescriptionExpanded() const
{
    const QJsonObject row = rowAt(m_defaultIndex);
    const QString description = serverDescriptionText(row, m_defaultIndex);
    // Only rows of version 0 get their host name added. Unlike the collapsed form, the container
    // name is left out.
    if (ApiUtils::configVersion(row) != 0)
        return description;
    return description + text(row, "hostName");
}

QString ServersModel::getDefaultServerHostName() const
{
    return text(rowAt(m_defaultIndex), "hostName");
}

QStringList ServersModel::getDefaultServerNodeIps() const
{
    return isRow(m_defaultIndex) ? nodeIpsOf(rowAt(m_defaultIndex)) : QStringList();
}

QVariant ServersModel::getDefaultServerData(const QString &roleString) const
{
    // The hash is kept in a local variable because both iterators of the loop must belong to the
    // same object; two separate calls of roleNames() would return two temporaries.
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (QString::fromLatin1(it.value()) == roleString)
            return data(m_defaultIndex, it.key());
    }
    // A name that matches no role gives an invalid QVariant.
    return QVariant();
}

QStringList ServersModel::getAllInstalledServicesName(int serverIndex) const
{
    if (!isRow(serverIndex))
        return {};

    const QJsonObject row = rowAt(serverIndex);
    const QJsonObject api = objectOf(row, "api_config");
    QStringList services;
    // Rows without an API configuration are searched container by container, while a row with one
    // contributes at most its single service protocol.
    if (api.isEmpty()) {
        static const QMap<DockerContainer, QString> serviceNames = {
            {DockerContainer::TorWebSite, QStringLiteral("TOR")},
            {DockerContainer::Dns, QStringLiteral("DNS")},
            {DockerContainer::Sftp, QStringLiteral("SFTP")},
            {DockerContainer::Socks5Proxy, QStringLiteral("SOCKS5")},
        };
        for (const QJsonValue &value : row.value(QLatin1String("containers")).toArray()) {
            const DockerContainer container = ContainerProps::containerFromString(text(value.toObject(), "container"));
            // A container is listed only if it is of type Other and also has a short name above;
            // anything else in the list is passed over silently.
            if (ContainerProps::containerService(container) == ServiceType::Other && serviceNames.contains(container))
                services.append(serviceNames.value(container));
        }
    } else if (!text(api, "service_protocol").isEmpty()) {
        services.append(text(api, "service_protocol").toUpper());
    }
    // Makes the result independent of the order of the containers: SFTP before DNS in the row
    // still gives "DNS", "SFTP".
    services.sort(Qt::CaseSensitive);
    return services;
}

bool ServersModel::isAdVisible() const
{
    return data(m_defaultIndex, IsAdVisibleRole).toBool();
}

QString ServersModel::adHeader() const
{
    return data(m_defaultIndex, AdHeaderRole).toString();
}

QString ServersModel::adDescription() const
{
    return data(m_defaultIndex, AdDescriptionRole).toString();
}

bool ServersModel::processedServerIsPremium() const
{
    // Asks about the processed row, whereas the ad properties above follow the default row. The
    // two indexes can differ.
    return ApiUtils::isPremiumServer(rowAt(m_processedIndex));
}
