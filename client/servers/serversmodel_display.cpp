/*
 * Builds the description line of a server row and answers questions about the containers it lists.
 * Service rows, whose config version is not 0, are described by country and protocol or by their
 * stored description; other rows get at most the built-in DNS prefix. The text is computed in
 * static functions from the row and a DNS flag passed in, while the member functions add the
 * model's rows, cached flag and selected indexes. The two announce methods send a selected row's
 * container list to the views.
 */
#include "serversmodel.h"

#include "apiutils.h"
#include "containerprops.h"

#include <QHash>
#include <QJsonValue>

using namespace qelv;

namespace {

const QString ostreloDnsPrefix = QStringLiteral("Velmorin DNS | ");

QList<DockerContainer> containersOf(const QJsonObject &serverConfig)
{
    QList<DockerContainer> containers;
    for (const QJsonValue &container : serverConfig.value(QLatin1String("containers")).toArray())
        containers.append(ContainerProps::containerFromString(
            container.toObject().value(QLatin1String("container")).toString()));
    return containers;
}

} // namespace

QString ServersModel::countryCodeAlias(const QString &code)
{
    // The lookup follows trimming and upper-casing, so keys here must be upper case to match. " uk
    // " becomes "GB", while "de" has no alias and comes back as "DE".
    static const QHash<QString, QString> aliases = {
        {QStringLiteral("SWE"), QStringLiteral("SE")},     {QStringLiteral("HEL"), QStringLiteral("FI")},
        {QStringLiteral("UK"), QStringLiteral("GB")},      {QStringLiteral("EST"), QStringLiteral("EE")},
        {QStringLiteral("TLL"), QStringLiteral("EE")},     {QStringLiteral("EESTI"), QStringLiteral("EE")},
        {QStringLiteral("ESTONIA"), QStringLiteral("EE")}, {QStringLiteral("TALLINN"), QStringLiteral("EE")},
    };
    const QString normalised = code.trimmed().toUpper();
    return aliases.value(normalised, normalised);
}

QString ServersModel::serverDescriptionText(const QJsonObject &serverConfig, int serverIndex) const
{
    // The callers hand the row at that index.
    Q_UNUSED(serverIndex)
    return descriptionTextOf(serverConfig, m_useOstreloDns);
}

QString ServersModel::descriptionTextOf(const QJsonObject &serverConfig, bool useOstreloDns)
{
    // RowParts refers to the row instead of copying it; the temporary lives until the call
    // returns.
    return descriptionTextOf(RowParts(serverConfig), useOstreloDns);
}

QString ServersModel::descriptionTextOf(const RowParts &parts, bool useOstreloDns)
{
    const QJsonObject &serverConfig = parts.row;
    const int version = ApiUtils::configVersion(serverConfig);
    const QString countryCode = parts.api.value(QLatin1String("server_country_code")).toString();

    // A country name without a code is not enough: such a row falls through to its stored
    // description.
    if (version != 0 && !countryCode.isEmpty()) {
        const QString protocol = parts.api.value(QLatin1String("service_protocol")).toString().toUpper();
        const QString countryName = parts.api.value(QLatin1String("server_country_name")).toString();
        if (protocol.isEmpty())
            return countryName.isEmpty() ? countryCode.toUpper() : countryName;
        // With the name "Estonia" and protocol "owg" this gives "Estonia · OWG"; without a name,
        // the upper-cased code takes its place.
        return QStringLiteral("%1 · %2").arg(countryName.isEmpty() ? countryCode.toUpper() : countryName, protocol);
    }
    if (version != 0)
        return serverConfig.value(QLatin1String("description")).toString();

    // With write access, the prefix needs both the setting and the container. Otherwise only the
    // row's first DNS address decides, whatever the setting.
    const bool withPrefix = ServerCredentials::fromServerConfig(serverConfig).hasWriteAccess()
        ? useOstreloDns && rowHasBuiltinDnsContainer(serverConfig)
        : serverConfig.value(QLatin1String("dns1")).toString() == QLatin1String(ostreloDnsAddress);
    return withPrefix ? ostreloDnsPrefix : QString();
}

bool ServersModel::hasBuiltinDnsContainer(int serverIndex) const
{
    return rowHasBuiltinDnsContainer(rowAt(serverIndex));
}

bool ServersModel::rowHasBuiltinDnsContainer(const QJsonObject &serverConfig)
{
    const QString dns = ContainerProps::containerToString(DockerContainer::Dns);
    for (const QJsonValue &container : serverConfig.value(QLatin1String("containers")).toArray()) {
        if (container.toObject().value(QLatin1String("container")).toString() == dns)
            return true;
    }
    return false;
}

bool ServersModel::rowHasInstalledContainers(int serverIndex) const
{
    for (const DockerContainer container : containersOf(rowAt(serverIndex))) {
        // SSXray counts whatever service type it is given.
        if (ContainerProps::containerService(container) == ServiceType::Vpn || container == DockerContainer::SSXray)
            return true;
    }
    return false;
}

void ServersModel::announceProcessedContainers()
{
    // With no processed row, rowAt gives an empty object, so listeners receive an empty list.
    emit containersUpdated(rowAt(m_processedIndex).value(QLatin1String("containers")).toArray());
}

void ServersModel::announceDefaultContainers()
{
    emit defaultServerContainersUpdated(rowAt(m_defaultIndex).value(QLatin1String("containers")).toArray());
}
