/*
 * Joins the fixed list of container kinds from ContainerProps with the entries one server has,
 * kept in a map by container. updateModel refills that map inside a model reset; data then answers
 * every role from the map, the ContainerProps tables or the processed index. Most of the
 * per-container getters go through data, so they share its range check and its results for kinds
 * that are not installed. The processed index is separate state that a refill leaves alone.
 */
#include "containersmodel.h"

#include "serversmodel.h"

#include <QJsonValue>

using namespace qelv;

namespace {

// The owg container that the client set up itself, before third-party owg
// configurations existed, is shown as the legacy protocol.
bool isOwgLegacy(DockerContainer container, bool isThirdPartyConfig)
{
    return container == DockerContainer::Owg && !isThirdPartyConfig;
}

} // namespace

ContainersModel::ContainersModel(QObject *parent) : QAbstractListModel(parent)
{
}

// Both instances run the same slot and differ only in the signal that feeds them. Each call adds
// new connections, so a second call for the same objects would run updateModel twice per signal.
void ContainersModel::connectToServers(ServersModel *servers, ContainersModel *processedServer,
                                       ContainersModel *defaultServer)
{
    QObject::connect(servers, &ServersModel::containersUpdated, processedServer, &ContainersModel::updateModel);
    QObject::connect(servers, &ServersModel::defaultServerContainersUpdated, defaultServer,
                     &ContainersModel::updateModel);
}

int ContainersModel::rowCount(const QModelIndex &) const
{
    // The count comes from the table of all kinds, not from the installed map, so it stays the
    // same through updateModel. The cast from row to container in data holds only while the enum
    // values run from 0 without gaps.
    return int(ContainerProps::allContainers().size());
}

QHash<int, QByteArray> ContainersModel::roleNames() const
{
    // Delegates in QML reach a role by the text given here, so changing a text breaks the bindings
    // that use it, and a role missing from the table cannot be read by name.
    return {
        {NameRole, "name"},
        {DescriptionRole, "description"},
        {DetailedDescriptionRole, "detailedDescription"},
        {ServiceTypeRole, "serviceType"},
        {DockerContainerRole, "dockerContainer"},
        {ConfigRole, "config"},
        {IsThirdPartyConfigRole, "isThirdPartyConfig"},
        {IsEasySetupContainerRole, "isEasySetupContainer"},
        {EasySetupHeaderRole, "easySetupHeader"},
        {EasySetupDescriptionRole, "easySetupDescription"},
        {EasySetupOrderRole, "easySetupOrder"},
        {IsInstalledRole, "isInstalled"},
        {IsCurrentlyProcessedRole, "isCurrentlyProcessed"},
        {IsSupportedRole, "isSupported"},
        {IsShareableRole, "isShareable"},
        {IsInstallationAllowedRole, "isInstallationAllowed"},
        {InstallPageOrderRole, "installPageOrder"},
    };
}

QVariant ContainersModel::data(const QModelIndex &index, int role) const
{
    // This check must come before the cast below. The getters that take a plain number rely on it
    // as well: index() gives an invalid index for a number outside the rows, and the invalid
    // QVariant returned here then reads as an empty object or false.
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return QVariant();

    const auto container = static_cast<DockerContainer>(index.row());
    // A kind the server does not have gives an empty object, which makes its protocol
    // configuration empty and its third-party flag false. An Owg row that is not installed
    // therefore takes the legacy name and description too.
    const QJsonObject installed = m_installed.value(container);
    // The protocol settings sit one level down, under a key named after the container's protocol.
    // A missing level reads as an empty object, so no separate checks are needed.
    const QJsonObject protocolConfig =
        installed.value(ContainerProps::containerTypeToProtocolString(container)).toObject();
    const bool isThirdPartyConfig = protocolConfig.value(QLatin1String("isThirdPartyConfig")).toBool();

    switch (role) {
    case NameRole:
        if (isOwgLegacy(container, isThirdPartyConfig))
            return QStringLiteral("OstreloWG Legacy");
        return ContainerProps::containerHumanNames().value(container);
    case DescriptionRole:
        if (isOwgLegacy(container, isThirdPartyConfig))
            return tr("OstreloWG Legacy is a outdated version of OstreloWG protocol. To upgrade, install OstreloWG "
                      "and recreate users.");
        return ContainerProps::containerDescriptions().value(container);
    case DetailedDescriptionRole: return ContainerProps::containerDetailedDescriptions().value(container);
    // The enum goes out as a plain int, which is the form isServiceContainer compares with.
    case ServiceTypeRole: return int(ContainerProps::containerService(container));
    // The None row gives an empty object even if the map holds an entry under that key.
    case ConfigRole: return container == DockerContainer::None ? QJsonObject() : installed;
    case IsThirdPartyConfigRole: return isThirdPartyConfig;
    case DockerContainerRole: return int(container);
    case IsEasySetupContainerRole: return ContainerProps::isEasySetupContainer(container);
    case EasySetupHeaderRole: return ContainerProps::easySetupHeader(container);
    case EasySetupDescriptionRole: return ContainerProps::easySetupDescription(container);
    case EasySetupOrderRole: return ContainerProps::easySetupOrder(container);
    // The same rule stands in isInstallationAllowed, which takes a bare number instead of a row; a
    // change to one has to be made in the other.
    case IsInstallationAllowedRole: return container != DockerContainer::Owg;
    // Presence of the key decides, not its content, so an entry without any protocol settings
    // still counts as installed.
    case IsInstalledRole: return m_installed.contains(container);
    case IsCurrentlyProcessedRole: return int(container) == m_processedContainer;
    case IsSupportedRole: return ContainerProps::isSupportedByCurrentPlatform(container);
    case IsShareableRole: return ContainerProps::isShareable(container);
    case InstallPageOrderRole: return ContainerProps::installPageOrder(container);
    default: return QVariant();
    }
}

void ContainersModel::updateModel(const QJsonArray &containers)
{
    // The reset has to enclose both the clearing and the refilling, so that views drop what they
    // hold and read again only once the map is complete. The number of rows does not change, but
    // the installed state and configuration of any row may.
    beginResetModel();
    m_installed.clear();
    for (const QJsonValue &value : containers) {
        const QJsonObject entry = value.toObject();
        // The whole element is kept, its "container" member included, and getContainerConfig
        // returns it in that form. An element that is no object is read as an empty one and filed
        // under whatever containerFromString gives for an empty name.
        m_installed.insert(ContainerProps::containerFromString(entry.value(QLatin1String("container")).toString()),
                           entry);
    }
    endResetModel();
}

void ContainersModel::setProcessedContainerIndex(int containerIndex)
{
    // The number is stored unchecked. One outside the rows, such as the initial -1, makes
    // IsCurrentlyProcessedRole false for every row.
    m_processedContainer = containerIndex;
}

int ContainersModel::getProcessedContainerIndex() const
{
    return m_processedContainer;
}

QString ContainersModel::getProcessedContainerName() const
{
    // Any number may be set from QML; one outside the rows has no name.
    if (m_processedContainer < 0 || m_processedContainer >= rowCount())
        return QString();
    return ContainerProps::containerHumanNames().value(static_cast<DockerContainer>(m_processedContainer));
}

QJsonObject ContainersModel::getContainerConfig(int containerIndex) const
{
    return data(index(containerIndex, 0), ConfigRole).toJsonObject();
}

bool ContainersModel::isSupportedByCurrentPlatform(int containerIndex) const
{
    return data(index(containerIndex, 0), IsSupportedRole).toBool();
}

bool ContainersModel::isServiceContainer(int containerIndex) const
{
    const QVariant service = data(index(containerIndex, 0), ServiceTypeRole);
    // An invalid QVariant converts to 0, which could be mistaken for a service type with that
    // value, so validity is tested first.
    return service.isValid() && service.toInt() == int(ServiceType::Other);
}

bool ContainersModel::hasInstalledOfService(ServiceType service) const
{
    // Only the keys matter here: the service follows from the container kind, whatever its stored
    // configuration says.
    for (auto it = m_installed.cbegin(); it != m_installed.cend(); ++it) {
        if (ContainerProps::containerService(it.key()) == service)
            return true;
    }
    return false;
}

bool ContainersModel::hasInstalledServices() const
{
    return hasInstalledOfService(ServiceType::Other);
}

bool ContainersModel::hasInstalledProtocols() const
{
    return hasInstalledOfService(ServiceType::Vpn);
}

bool ContainersModel::isInstallationAllowed(int container) const
{
    // The number is turned into a known container before the comparison, since a bare "not Owg"
    // test would also allow numbers that name no container.
    const std::optional<DockerContainer> known = ContainerProps::containerFromNumber(container);
    return known && *known != DockerContainer::Owg;
}
