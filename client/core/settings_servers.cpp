// The server list: one JSON array stored whole (and encrypted by the store) under one key.
// Every change reads the list, changes it in memory and writes it back whole.

#include "settings.h"

#include <QJsonDocument>

#include "secureqsettings.h"
#include "settingskeys.h"

namespace keys = qelv::settingskeys;

namespace {
const QString containersKey = QStringLiteral("containers");
const QString containerKey = QStringLiteral("container");
const QString defaultContainerKey = QStringLiteral("defaultContainer");
const QString descriptionKey = QStringLiteral("description");
const QString lastConfigKey = QStringLiteral("last_config");
} // namespace

QJsonArray Settings::serversArray() const
{
    // A list that cannot be read (undecryptable, not JSON) is an empty list, never a crash.
    return QJsonDocument::fromJson(value(keys::serversList).toByteArray()).array();
}

bool Settings::isServerListReadable() const
{
    return m_store->isReadable(QString::fromLatin1(keys::serversList));
}

bool Settings::setServersArray(const QJsonArray &servers)
{
    // The text is kept as its UTF-8 bytes: as a QString it would be twice the size in
    // every copy the store makes to serialise, encrypt and write it.
    const bool stored = setValue(keys::serversList, QJsonDocument(servers).toJson(QJsonDocument::Indented));
    if (!stored)
        qCritical() << "[SETTINGS] the server list was not stored:" << servers.size() << "entries";
    return stored;
}

int Settings::serversCount() const
{
    return serversArray().size();
}

QJsonObject Settings::server(int index) const
{
    const QJsonArray servers = serversArray();
    if (index < 0 || index >= servers.size())
        return {};
    return servers.at(index).toObject();
}

bool Settings::addServer(const QJsonObject &server)
{
    QJsonArray servers = serversArray();
    servers.append(server);
    return setServersArray(servers);
}

bool Settings::addServers(const QJsonArray &newServers)
{
    QJsonArray servers = serversArray();
    for (const QJsonValue &server : newServers)
        servers.append(server);
    return setServersArray(servers);
}

bool Settings::editServer(int index, const QJsonObject &server)
{
    QJsonArray servers = serversArray();
    if (index < 0 || index >= servers.size())
        return false;
    servers.replace(index, server);
    return setServersArray(servers);
}

bool Settings::removeServer(int index)
{
    QJsonArray servers = serversArray();
    if (index < 0 || index >= servers.size())
        return false;
    servers.removeAt(index);
    // Listeners renumber their rows on this signal; it must not fire for a list that stayed.
    if (!setServersArray(servers))
        return false;
    emit serverRemoved(index);
    return true;
}

QMap<qelv::DockerContainer, QJsonObject> Settings::containers(int serverIndex) const
{
    QMap<qelv::DockerContainer, QJsonObject> result;
    const QJsonArray list = server(serverIndex).value(containersKey).toArray();
    for (const QJsonValue &element : list) {
        const QJsonObject container = element.toObject();
        result.insert(qelv::ContainerProps::containerFromString(container.value(containerKey).toString()),
                      container);
    }
    return result;
}

bool Settings::setContainers(int serverIndex, const QMap<qelv::DockerContainer, QJsonObject> &containers)
{
    QJsonArray servers = serversArray();
    if (serverIndex < 0 || serverIndex >= servers.size())
        return false;
    QJsonArray list;
    for (const QJsonObject &container : containers)
        list.append(container);
    QJsonObject entry = servers.at(serverIndex).toObject();
    entry.insert(containersKey, list);
    servers.replace(serverIndex, entry);
    return setServersArray(servers);
}

QJsonObject Settings::containerConfig(int serverIndex, qelv::DockerContainer container) const
{
    if (container == qelv::DockerContainer::None)
        return {};
    return containers(serverIndex).value(container);
}

bool Settings::setProtocolConfig(int serverIndex, qelv::DockerContainer container, qelv::Proto proto,
                                 const QJsonObject &config)
{
    QJsonObject containerObject = containerConfig(serverIndex, container);
    containerObject.insert(qelv::ProtocolProps::protoToString(proto), config);

    if (container == qelv::DockerContainer::None) {
        qCritical() << "Settings::setContainerConfig trying to set config for container == DockerContainer::None";
        return false;
    }

    QMap<qelv::DockerContainer, QJsonObject> map = containers(serverIndex);
    containerObject.insert(containerKey, qelv::ContainerProps::containerToString(container));
    map.insert(container, containerObject);
    return setContainers(serverIndex, map);
}

bool Settings::clearLastConnectionConfig(int serverIndex, qelv::DockerContainer container, qelv::Proto proto)
{
    if (proto == qelv::Proto::Any) {
        bool stored = true;
        for (qelv::Proto each : qelv::ContainerProps::protocolsForContainer(container))
            stored = clearLastConnectionConfig(serverIndex, container, each) && stored;
        return stored;
    }
    QJsonObject protoConfig =
        containerConfig(serverIndex, container).value(qelv::ProtocolProps::protoToString(proto)).toObject();
    protoConfig.remove(lastConfigKey);
    return setProtocolConfig(serverIndex, container, proto, protoConfig);
}

qelv::DockerContainer Settings::defaultContainer(int serverIndex) const
{
    return qelv::ContainerProps::containerFromString(server(serverIndex).value(defaultContainerKey).toString());
}

int Settings::defaultServerIndex() const
{
    return value(keys::defaultServerIndex, 0).toInt();
}

void Settings::setDefaultServerIndex(int index)
{
    setValue(keys::defaultServerIndex, index);
}

QString Settings::defaultServerIdentity() const
{
    return value(keys::defaultServerIdentity, QString()).toString();
}

void Settings::setDefaultServerIdentity(const QString &identity)
{
    if (identity.isEmpty())
        m_store->remove(QString::fromLatin1(keys::defaultServerIdentity));
    else
        setValue(keys::defaultServerIdentity, identity);
}

QString Settings::nextAvailableServerName() const
{
    for (int n = 1;; ++n) {
        const QString name = tr("Server") + ' ' + QString::number(n);
        const QJsonArray servers = serversArray();
        const bool taken = std::any_of(servers.begin(), servers.end(), [&](const QJsonValue &server) {
            return server.toObject().value(descriptionKey).toString() == name;
        });
        if (!taken)
            return name;
    }
}
