// Operations that change the set of rows or one row. Each one writes through the
// settings facade first and then takes the rows back from the stored list, so the rows
// always equal what the next start will read.

#include "serversmodel.h"

#include "logger.h"
#include "settings.h"

#include <QJsonValue>

using namespace qelv;

namespace {

Logger logger("ServersModel");

const QLatin1String containersKey("containers");
const QLatin1String containerKey("container");
const QLatin1String defaultContainerKey("defaultContainer");
const QLatin1String apiConfigKey("api_config");

DockerContainer defaultContainerOf(const QJsonObject &row)
{
    return ContainerProps::containerFromString(row.value(defaultContainerKey).toString());
}

// Replaces the first element of "containers" that names the container; false when none does.
bool replaceContainer(QJsonObject &row, DockerContainer container, const QJsonObject &config)
{
    const QString name = ContainerProps::containerToString(container);
    // This is a copy of the row's array, so the changed array has to be inserted back into the row
    // below. A row without "containers" gives an empty array and the result false.
    QJsonArray containers = row.value(containersKey).toArray();
    for (qsizetype i = 0; i < containers.size(); ++i) {
        if (containers.at(i).toObject().value(containerKey).toString() == name) {
            // The element is replaced whole, not merged. The new config must carry its own
            // "container" name, or the next lookup by name will pass it by.
            containers.replace(i, config);
            row.insert(containersKey, containers);
            return true;
        }
    }
    return false;
}

// With the default index of -1 the message leaves out the server number, which suits operations on
// several rows.
void logRefused(const char *operation, int serverIndex = -1)
{
    if (serverIndex >= 0)
        logger.warning() << "[SERVERS]" << operation << "of server" << serverIndex << "was not stored";
    else
        logger.warning() << "[SERVERS]" << operation << "was not stored";
}

} // namespace

// Without settings the list becomes empty. No signal goes out from here, so each caller in this
// file wraps the call in a model reset.
void ServersModel::reloadRows()
{
    m_rows = m_settings ? m_settings->serversArray() : QJsonArray();
}

bool ServersModel::addServer(const QJsonObject &server)
{
    return addServers(QJsonArray{server});
}

bool ServersModel::addServers(const QJsonArray &servers)
{
    if (!m_settings)
        return false;

    // Raised before each model reset in this file. editServer and clearCachedProfile replace one
    // row in place and leave it alone.
    ++m_rowsGeneration;
    beginResetModel();
    QJsonArray entries;
    for (const QJsonValue &server : servers) {
        // A value that is not an object turns into an empty object here and still counts as an
        // entry.
        QJsonObject entry = server.toObject();
        applyEndpointsToNodeArrays(entry);
        entries.append(entry);
    }
    // Exactly one entry goes through the facade's addServer; none or several go through addServers
    // as one call.
    const bool stored = entries.size() == 1 ? m_settings->addServer(entries.first().toObject())
                                            : m_settings->addServers(entries);
    // The rows are read back after a refused write too: the reset has already begun, and the views
    // must end up with what is stored.
    reloadRows();
    recomputeAvailableProtocols();
    recomputeAvailableEnvs();
    recomputeAvailableSubscriptions();
    endResetModel();

    if (!stored)
        logRefused("adding servers");
    return stored;
}

// Replaces the whole row, so a caller that changes one field starts from a copy of rowAt(), as the
// container methods below do. Row numbers stay the same, hence dataChanged instead of a reset.
// When the facade refuses the write, m_rows stays as it was and no signal goes out.
bool ServersModel::editServer(const QJsonObject &server, int serverIndex)
{
    if (!m_settings || !isRow(serverIndex))
        return false;

    QJsonObject entry = server;
    applyEndpointsToNodeArrays(entry);
    if (!m_settings->editServer(serverIndex, entry, Settings::ListWrite::Coalesced)) {
        logRefused("edit", serverIndex);
        return false;
    }
    m_rows.replace(serverIndex, m_settings->server(serverIndex));

    // Taken before any signal is emitted, because a connected slot could move m_defaultIndex; both
    // checks below then agree.
    const bool isDefault = serverIndex == m_defaultIndex;
    emit dataChanged(index(serverIndex, 0), index(serverIndex, 0));
    if (isDefault)
        announceDefaultContainers();
    announceProcessedContainers();
    if (isDefault) {
        emit defaultServerDefaultContainerChanged(data(m_defaultIndex, DefaultContainerRole).toInt());
        emit defaultServerNameChanged();
    }
    recomputeAvailableSubscriptions();
    return true;
}

bool ServersModel::removeServer()
{
    return removeServer(m_processedIndex);
}

bool ServersModel::removeServer(int serverIndex)
{
    // Removing nothing must not shift the default as a removal would.
    if (!m_settings || !isRow(serverIndex))
        return false;

    ++m_rowsGeneration;
    beginResetModel();
    m_rowLatency.clear();
    const bool removed = m_settings->removeServer(serverIndex);
    reloadRows();

    if (removed) {
        // The stored default is taken as still numbered by the list before the removal. With
        // default 3, removing row 1 makes it 2, removing row 3 makes it 0, and removing row 5
        // leaves it at 3.
        const int storedDefault = m_settings->defaultServerIndex();
        if (serverIndex == storedDefault) {
            setDefaultServerIndex(0);
        } else if (serverIndex < storedDefault) {
            setDefaultServerIndex(storedDefault - 1);
        } else {
            // The default keeps its index; its identity must still be the one of that row.
            m_settings->setDefaultServerIdentity(isRow(storedDefault) ? rowIdentity(storedDefault) : QString());
        }
        // Removing the last remaining row can leave 0 stored as the default although no row 0
        // exists. This turns it into -1 and clears the saved selection, which
        // setProcessedServerIndex(-1) would not do.
        if (m_rows.isEmpty()) {
            storeNoDefaultServer();
            forgetSelectedRow();
        }
        setProcessedServerIndex(m_defaultIndex);
    }
    recomputeAvailableSubscriptions();
    endResetModel();

    if (!removed)
        logRefused("removal", serverIndex);
    return removed;
}

bool ServersModel::removeAllServers()
{
    if (!m_settings)
        return false;

    ++m_rowsGeneration;
    beginResetModel();
    m_rowLatency.clear();
    const bool stored = m_settings->setServersArray(QJsonArray());
    reloadRows();
    // After a refused write the old rows are back in the model, so the default and the selection
    // that belong to them must stay.
    if (stored) {
        storeNoDefaultServer();
        forgetSelectedRow();
    }
    recomputeAvailableProtocols();
    recomputeAvailableEnvs();
    recomputeAvailableSubscriptions();
    endResetModel();

    if (!stored)
        logRefused("removing all servers");
    return stored;
}

// Returns true also when there was nothing to remove; false means that there are no settings or
// that the write was refused. On a refusal the stored rows are reloaded and the default keeps its
// index if that is still a row.
bool ServersModel::removeSubscription(const QString &subscriptionId)
{
    if (!m_settings)
        return false;
    // An empty id has to stop here, because it would match every row for which subscriptionIdOf
    // gives an empty string.
    if (subscriptionId.isEmpty() || m_settings->serversCount() == 0)
        return true;

    ++m_rowsGeneration;
    beginResetModel();
    m_rowLatency.clear();

    int defaultIndex = m_settings->defaultServerIndex();
    const QJsonArray stored = m_settings->serversArray();
    QList<int> removed;
    // Runs from the last row to the first, so the indexes are collected in descending order; the
    // correction of the default below depends on that.
    for (int k = int(stored.size()) - 1; k >= 0; --k) {
        if (subscriptionIdOf(stored.at(k).toObject()) == subscriptionId)
            removed.append(k);
    }
    // One write for all of them: a subscription may have hundreds of rows.
    const bool allStored = removed.isEmpty() || m_settings->removeServers(removed);
    const int removedCount = allStored ? int(removed.size()) : 0;
    // Each removed row below the default moves it down by one. With rows 3 and 1 removed and
    // default 4, 3 gives 3 and then 1 gives 2, the right row. In ascending order 1 would give 3,
    // and 3 would then wrongly count as the default itself. Once the default is -1 no further
    // index changes it.
    for (const int k : std::as_const(removed)) {
        if (!allStored)
            break;
        if (k == defaultIndex)
            defaultIndex = -1;
        else if (k < defaultIndex)
            --defaultIndex;
    }
    reloadRows();

    // If the default row itself was removed, the first remaining row takes over; an empty list has
    // no default.
    if (m_rows.isEmpty())
        defaultIndex = -1;
    else if (!isRow(defaultIndex))
        defaultIndex = 0;
    setDefaultServerIndex(defaultIndex);
    if (m_rows.isEmpty())
        forgetSelectedRow();
    // setDefaultServerIndex passes on an index to the processed server just when it is a row, so
    // -1 has to be set here.
    setProcessedServerIndex(defaultIndex);
    recomputeAvailableSubscriptions();
    endResetModel();

    // The id is a subscription key: only the count goes to the log.
    logger.info() << "[SUBSCRIPTION] removed" << removedCount << "rows of a subscription";
    if (!allStored)
        logRefused("removing rows of a subscription");
    return allStored;
}

bool ServersModel::removeApiConfig(int serverIndex)
{
    if (!isRow(serverIndex))
        return false;
    return editServer(withoutApiConfig(rowAt(serverIndex)), serverIndex);
}

QJsonObject ServersModel::withoutApiConfig(const QJsonObject &server)
{
    QJsonObject row = server;
    // The keys of the fetched configuration go, while "api_config" stays without its "public_key",
    // so the row keeps its other service fields.
    for (const char *key : {"dns1", "dns2", "containers", "hostName"})
        row.remove(QLatin1String(key));
    if (row.contains(apiConfigKey)) {
        QJsonObject api = row.value(apiConfigKey).toObject();
        api.remove(QLatin1String("public_key"));
        row.insert(apiConfigKey, api);
    }
    // The containers are gone, so the default may not go on naming one of them.
    row.insert(defaultContainerKey, ContainerProps::containerToString(DockerContainer::None));
    return row;
}

// The config is appended without looking for an element of the same name; replaceContainer would
// later find the first of them. The config is added even for an unknown containerIndex, since the
// number serves just to choose the default.
bool ServersModel::addContainerConfig(int containerIndex, const QJsonObject &config)
{
    if (!isRow(m_processedIndex))
        return false;

    QJsonObject row = rowAt(m_processedIndex);
    QJsonArray containers = row.value(containersKey).toArray();
    containers.append(config);
    row.insert(containersKey, containers);

    const std::optional<DockerContainer> container = ContainerProps::containerFromNumber(containerIndex);
    // The new container becomes the default if the row has none yet, and if it is not of the Other
    // service type and can run on this platform. A default already chosen is kept.
    if (container && defaultContainerOf(row) == DockerContainer::None
        && ContainerProps::containerService(*container) != ServiceType::Other
        && ContainerProps::isSupportedByCurrentPlatform(*container))
        row.insert(defaultContainerKey, ContainerProps::containerToString(*container));
    return editServer(row, m_processedIndex);
}

bool ServersModel::updateContainerConfig(int containerIndex, const QJsonObject &config)
{
    if (!isRow(m_processedIndex))
        return false;

    QJsonObject row = rowAt(m_processedIndex);
    // With an unknown number or no element of that name the row is written back unchanged. The
    // result tells whether the row was stored, not whether an element was replaced.
    if (const std::optional<DockerContainer> container = ContainerProps::containerFromNumber(containerIndex))
        replaceContainer(row, *container, config);
    return editServer(row, m_processedIndex);
}

bool ServersModel::setDefaultContainer(int serverIndex, int containerIndex)
{
    if (!isRow(serverIndex))
        return false;
    const std::optional<DockerContainer> container = ContainerProps::containerFromNumber(containerIndex);
    if (!container)
        return false;

    QJsonObject row = rowAt(serverIndex);
    // The row holds the container's name, not its number. Whether "containers" has such an element
    // is not checked here.
    row.insert(defaultContainerKey, ContainerProps::containerToString(*container));
    return editServer(row, serverIndex);
}

bool ServersModel::reloadDefaultServerContainerConfig()
{
    if (!m_settings || !isRow(m_defaultIndex))
        return false;

    QJsonObject row = rowAt(m_defaultIndex);
    const DockerContainer container = defaultContainerOf(row);
    // Without a default container there is nothing to reload, and an element named
    // "none" must not be replaced by the empty object the facade gives for it.
    if (container != DockerContainer::None)
        replaceContainer(row, container, m_settings->containerConfig(m_defaultIndex, container));
    // Runs without a default container too, so the row is still stored and its change signals go
    // out.
    return editServer(row, m_defaultIndex);
}

bool ServersModel::clearCachedProfile(int container)
{
    if (!m_settings || !isRow(m_processedIndex))
        return false;
    const std::optional<DockerContainer> known = ContainerProps::containerFromNumber(container);
    if (!known)
        return false;

    const bool stored = m_settings->clearLastConnectionConfig(m_processedIndex, *known, Proto::Any);
    // Unlike in editServer, the row is read back and announced even when the write was refused;
    // the result and the log tell the difference.
    m_rows.replace(m_processedIndex, m_settings->server(m_processedIndex));
    if (m_defaultIndex == m_processedIndex)
        announceDefaultContainers();
    announceProcessedContainers();

    if (!stored)
        logRefused("clearing the cached profile", m_processedIndex);
    return stored;
}

void ServersModel::resetModel()
{
    const int oldProcessedIndex = m_processedIndex;

    ++m_rowsGeneration;
    beginResetModel();
    m_rowLatency.clear();
    loadEndpointHealthCache();
    reloadRows();
    // Has to follow reloadRows, because it looks for the saved selection in m_rows. The pair goes
    // straight into the members, as the setters would emit their signals in the middle of the
    // reset.
    const auto [defaultIndex, processedIndex] = chooseSelectionAtReload(oldProcessedIndex);
    m_defaultIndex = defaultIndex;
    m_processedIndex = processedIndex;
    m_useOstreloDns = m_settings ? m_settings->useOstreloDns() : false;
    recomputeAvailableProtocols();
    recomputeAvailableEnvs();
    recomputeAvailableSubscriptions();
    endResetModel();

    // Emitted after the reset has ended, so that slots find the new rows and both indexes in
    // place, and emitted even if neither index changed.
    emit defaultServerIndexChanged(m_defaultIndex);
    emit processedServerIndexChanged(m_processedIndex);
}
