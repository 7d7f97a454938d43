// The server list: one JSON array stored whole (and encrypted by the store) under one key,
// kept parsed in memory. Every change is made to the list in memory and written back whole.

#include "settings.h"

#include <QJsonDocument>

#include "secureqsettings.h"
#include "servernames.h"
#include "settingskeys.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>

namespace keys = qelv::settingskeys;

namespace {
const QString containersKey = QStringLiteral("containers");
const QString containerKey = QStringLiteral("container");
const QString defaultContainerKey = QStringLiteral("defaultContainer");
const QString lastConfigKey = QStringLiteral("last_config");
} // namespace

namespace {

// Whether two values of the store are the same value, not merely equal: the store hands
// out copies of what it holds, which share its data until the value is replaced.
bool isSameValue(const QVariant &a, const QVariant &b)
{
    if (a.typeId() != b.typeId())
        return false;
    switch (a.typeId()) {
    case QMetaType::UnknownType:
        return true;
    case QMetaType::QByteArray:
        return a.toByteArray().isSharedWith(b.toByteArray());
    case QMetaType::QString:
        return a.toString().isSharedWith(b.toString());
    default:
        return false;
    }
}

} // namespace

QJsonArray Settings::serversArray() const
{
    QMutexLocker locker(&m_serversLock);
    refreshServers();
    return m_servers;
}

void Settings::refreshServers() const
{
    const QVariant stored = value(keys::serversList);
    if (m_serversLoaded && isSameValue(stored, m_serversSource))
        return;
    // Edits are only held while the list is readable and nothing else writes it: the store
    // has them written before it is restored or cleared.
    m_storedServers = parsedServers(stored);
    m_servers = m_storedServers;
    m_serversSource = stored;
    m_serversLoaded = true;
    m_heldEdits = 0;
}

QJsonArray Settings::parsedServers(const QVariant &stored) const
{
    {
        QMutexLocker locker(&m_checkedLock);
        const bool checked = isSameValue(stored, m_checkedSource);
        QJsonArray servers = checked ? m_checkedServers : QJsonArray();
        m_checkedSource = QVariant();
        m_checkedServers = QJsonArray();
        if (checked)
            return servers;
    }
    // A list that cannot be read (undecryptable, not JSON) is an empty list, never a crash.
    return QJsonDocument::fromJson(stored.toByteArray()).array();
}

bool Settings::isServerListReadable() const
{
    return m_store->isReadable(QString::fromLatin1(keys::serversList));
}

// Under the list's lock. The text is kept as its UTF-8 bytes: as a QString it would be
// twice the size in every copy the store makes to serialise, encrypt and write it.
bool Settings::writeServers(const QJsonArray &servers)
{
    const QVariant stored(QJsonDocument(servers).toJson(QJsonDocument::Indented));
    if (!setValue(keys::serversList, stored)) {
        qCritical() << "[SETTINGS] the server list was not stored:" << servers.size() << "entries";
        return false;
    }
    m_storedServers = servers;
    m_serversSource = stored;
    m_sinceListWrite.start();
    m_coalescingRefused = false;
    return true;
}

// Writes the list as it is in memory now, held edits included; a write that fails leaves
// the list as stored.
bool Settings::commitServers()
{
    int lost = 0;
    bool stored = false;
    {
        QMutexLocker locker(&m_serversLock);
        const int held = m_heldEdits;
        m_heldEdits = 0;
        stored = writeServers(m_servers);
        if (!stored) {
            m_servers = m_storedServers;
            lost = held;
        }
    }
    if (lost > 0)
        emit serversListNotStored(lost);
    return stored;
}

bool Settings::setServersArray(const QJsonArray &servers)
{
    QMutexLocker locker(&m_serversLock);
    refreshServers();
    m_servers = servers;
    return commitServers();
}

int Settings::serversCount() const
{
    return serversArray().size();
}

QJsonObject Settings::server(int index) const
{
    QMutexLocker locker(&m_serversLock);
    refreshServers();
    if (index < 0 || index >= m_servers.size())
        return {};
    return m_servers.at(index).toObject();
}

bool Settings::addServer(const QJsonObject &server)
{
    QMutexLocker locker(&m_serversLock);
    refreshServers();
    m_servers.append(server);
    return commitServers();
}

bool Settings::addServers(const QJsonArray &newServers)
{
    QMutexLocker locker(&m_serversLock);
    refreshServers();
    for (const QJsonValue &server : newServers)
        m_servers.append(server);
    return commitServers();
}

// Only edits of the facade's own thread are held: the timer that writes them lives there.
bool Settings::mayCoalesce() const
{
    return QThread::currentThread() == thread() && !m_coalescingRefused
        && (m_heldEdits > 0
            || (m_sinceListWrite.isValid() && m_sinceListWrite.elapsed() < m_coalescedWriteWindow.count()))
        && m_store->canStore(QString::fromLatin1(keys::serversList));
}

bool Settings::editServer(int index, const QJsonObject &server, ListWrite write)
{
    QMutexLocker locker(&m_serversLock);
    refreshServers();
    if (index < 0 || index >= m_servers.size())
        return false;
    m_servers.replace(index, server);
    if (write == ListWrite::Coalesced && mayCoalesce()) {
        ++m_heldEdits;
        if (!m_heldWriteTimer->isActive()) {
            const qint64 rest = m_coalescedWriteWindow.count() - m_sinceListWrite.elapsed();
            m_heldWriteTimer->start(int(std::max<qint64>(rest, 0)));
        }
        return true;
    }
    return commitServers();
}

bool Settings::flushServers()
{
    QMutexLocker locker(&m_serversLock);
    if (m_heldEdits == 0)
        return true;
    const int held = m_heldEdits;
    const bool stored = commitServers();
    if (!stored) {
        m_coalescingRefused = true;
        qCritical() << "[SETTINGS]" << held << "coalesced edits of the server list were not stored and are undone";
    }
    return stored;
}

bool Settings::removeServer(int index)
{
    return removeServers({index});
}

bool Settings::removeServers(QList<int> indexes)
{
    std::sort(indexes.begin(), indexes.end(), std::greater<int>());
    indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
    {
        QMutexLocker locker(&m_serversLock);
        refreshServers();
        if (indexes.isEmpty() || indexes.first() >= m_servers.size() || indexes.last() < 0)
            return false;
        for (const int index : std::as_const(indexes))
            m_servers.removeAt(index);
        // Listeners renumber their rows on the signal; it must not fire for a list that stayed.
        if (!commitServers())
            return false;
    }
    for (const int index : std::as_const(indexes))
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
    return ServerNames(serversArray()).next();
}
