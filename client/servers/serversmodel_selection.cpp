// The default and the processed server: both survive restarts and changes of the list,
// so each is kept as an index and, for rows of the VPN service, as an identity that
// finds the row again after the service renumbered its rows.

#include "serversmodel.h"

#include "jsonfields.h"
#include "logger.h"
#include "settings.h"

#include <QJsonValue>

namespace {

Logger logger("ServersModel");

const QLatin1String peerPrefix("peer:");

using qelv::jsonfields::text;

QJsonObject apiOf(const QJsonObject &row)
{
    // A row without "api_config" gives an empty object, so callers need no check of their own.
    return row.value(QLatin1String("api_config")).toObject();
}

} // namespace

// Index and identity are stored together, since a reload trusts the identity before the index. An
// index that is no row stores an empty identity, which keeps an older one from bringing back the
// former default.
void ServersModel::setDefaultServerIndex(int index)
{
    if (m_settings) {
        m_settings->setDefaultServerIndex(index);
        m_settings->setDefaultServerIdentity(isRow(index) ? selectionIdentity(rowAt(index)) : QString());
        // Read back, so the member holds the value that the settings report.
        m_defaultIndex = m_settings->defaultServerIndex();
    } else {
        m_defaultIndex = index;
    }
    emit defaultServerIndexChanged(m_defaultIndex);

    // A new default also becomes the processed server. The reverse does not hold:
    // setProcessedServerIndex leaves the default alone.
    if (isRow(index) && index != m_processedIndex)
        setProcessedServerIndex(index);
}

int ServersModel::getDefaultServerIndex() const
{
    return m_defaultIndex;
}

void ServersModel::setProcessedServerIndex(int index)
{
    // A negative index changes the member but leaves the saved selection untouched;
    // forgetSelectedRow is what clears it. The fields saved here are the ones restoreSelectedRow
    // searches by, so the two must change together.
    if (index >= 0 && m_settings) {
        const QJsonObject row = rowAt(index);
        const QJsonObject api = apiOf(row);
        m_settings->setSelectedServerIndex(index);
        m_settings->setSelectedConnectionUuid(text(api, "connection_uuid"));
        m_settings->setSelectedNodeId(text(api, "node_id"));
        m_settings->setSelectedPool(text(api, "pool"));
        m_settings->setSelectedProtocol(text(api, "service_protocol"));
        m_settings->setSelectedPeerCardId(text(row, "peerCardId"));
    }
    m_processedIndex = index;

    announceProcessedContainers();
    if (isRow(index) && data(index, IsServerFromGatewayApiRole).toBool()) {
        if (data(index, IsCountrySelectionAvailableRole).toBool())
            emit updateApiCountryModel();
        emit updateApiServicesModel();
    }
    emit processedServerIndexChanged(m_processedIndex);
}

int ServersModel::getProcessedServerIndex() const
{
    return m_processedIndex;
}

// Sets both members without storing anything or emitting signals.
void ServersModel::setSelectionForTesting(int defaultIndex, int processedIndex)
{
    m_defaultIndex = defaultIndex;
    m_processedIndex = processedIndex;
}

void ServersModel::persistDefaultServerForTesting(int index)
{
    persistDefaultServer(index);
}

QString ServersModel::rowIdentity(int serverIndex) const
{
    return selectionIdentity(rowAt(serverIndex));
}

QString ServersModel::defaultServerIdentity() const
{
    return m_settings ? m_settings->defaultServerIdentity() : QString();
}

int ServersModel::rowForIdentity(const QString &identity) const
{
    // An own server has no identity, so an empty string would match the first such row.
    if (identity.isEmpty())
        return -1;
    // An exact match anywhere in the list goes before the pool match below, even if a card of the
    // same pool stands earlier.
    for (int i = 0; i < m_rows.size(); ++i) {
        if (selectionIdentity(rowAt(i)) == identity)
            return i;
    }

    // The service replaces a pool's cards over time; another card of the same pool
    // stands for the same choice of the user.
    if (identity.startsWith(peerPrefix)) {
        // The pool of a card id is read as the pool of a row holding only that card.
        const QString cardId = identity.mid(peerPrefix.size()).trimmed();
        const QString poolKey = peerPoolKeyOf(QJsonObject{{QStringLiteral("peerCardId"), cardId}});
        // Without this check an empty key would match the first row that belongs to no pool.
        if (!poolKey.isEmpty()) {
            for (int i = 0; i < m_rows.size(); ++i) {
                if (peerPoolKeyOf(rowAt(i)) == poolKey)
                    return i;
            }
        }
    }
    return -1;
}

int ServersModel::rowIndexForDefaultIdentity() const
{
    const QString identity = defaultServerIdentity();
    return identity.isEmpty() ? -1 : rowForIdentity(identity);
}

// Searches from the most exact saved key to the loosest: card id, connection with node, connection
// with pool, pool alone, and last the bare index, which may point to another row after a
// renumbering. A step runs only if the earlier ones found nothing; -1 means that none did.
int ServersModel::restoreSelectedRow() const
{
    if (!m_settings)
        return -1;

    const QString cardId = m_settings->selectedPeerCardId();
    const QString uuid = m_settings->selectedConnectionUuid();
    const QString nodeId = m_settings->selectedNodeId();
    const QString pool = m_settings->selectedPool();
    const QString protocol = m_settings->selectedProtocol();

    // If several rows match, the one with the lowest index wins.
    const auto firstRow = [this](const auto &matches) {
        for (int i = 0; i < m_rows.size(); ++i) {
            const QJsonObject row = rowAt(i);
            if (matches(row, apiOf(row)))
                return i;
        }
        return -1;
    };
    const auto protocolMatches = [&protocol](const QJsonObject &api) {
        // An empty saved protocol accepts any row, so a missing value does not block the pool
        // searches.
        return protocol.isEmpty() || text(api, "service_protocol") == protocol;
    };

    int row = -1;
    if (!cardId.isEmpty())
        row = firstRow([&](const QJsonObject &r, const QJsonObject &) { return text(r, "peerCardId") == cardId; });
    if (row < 0 && !uuid.isEmpty() && !nodeId.isEmpty()) {
        row = firstRow([&](const QJsonObject &, const QJsonObject &api) {
            return text(api, "connection_uuid") == uuid && text(api, "node_id") == nodeId;
        });
    }
    if (row < 0 && !uuid.isEmpty() && !pool.isEmpty()) {
        row = firstRow([&](const QJsonObject &, const QJsonObject &api) {
            return text(api, "connection_uuid") == uuid && text(api, "pool") == pool && protocolMatches(api);
        });
    }
    if (row < 0 && !pool.isEmpty()) {
        row = firstRow([&](const QJsonObject &, const QJsonObject &api) {
            return text(api, "pool") == pool && protocolMatches(api);
        });
    }
    if (row < 0 && isRow(m_settings->selectedServerIndex()))
        row = m_settings->selectedServerIndex();
    return row;
}

// Picks both rows from the reloaded list and stores the default. Both are -1 when the list is
// empty. The caller passes the processed index from before the reload as a fallback.
std::pair<int, int> ServersModel::chooseSelectionAtReload(int oldProcessedIndex)
{
    const QString identity = defaultServerIdentity();
    const int byIdentity = rowIndexForDefaultIdentity();
    const int selected = restoreSelectedRow();
    const int storedDefault = m_settings ? m_settings->defaultServerIndex() : -1;

    // The stored index counts only if no identity is saved. An identity that finds no row means
    // that the list has changed, and the old index could now be a different server, so the
    // selected row is tried next.
    int defaultRow = -1;
    if (isRow(byIdentity))
        defaultRow = byIdentity;
    else if (identity.isEmpty() && isRow(storedDefault))
        defaultRow = storedDefault;
    else if (isRow(selected))
        defaultRow = selected;
    else if (isRow(oldProcessedIndex))
        defaultRow = oldProcessedIndex;
    else if (!m_rows.isEmpty())
        defaultRow = 0;

    // The processed server follows the saved selection first, so it may differ from the default:
    // with default 0 and selected row 2 the result is {0, 2}.
    int processedRow = defaultRow;
    if (isRow(selected))
        processedRow = selected;
    else if (isRow(oldProcessedIndex))
        processedRow = oldProcessedIndex;

    // The server that was last selected and last connected becomes the default again:
    // an own server has no identity, and its stored index may have gone stale.
    const int lastConnected = m_settings ? m_settings->lastConnectedServerIndex() : -1;
    // For example, with no identity, stored default 0, and both the selected and the last
    // connected row 2, the default becomes 2. With a saved identity the choice above stands.
    if (identity.isEmpty() && isRow(selected) && selected == lastConnected && defaultRow != selected) {
        logger.debug() << "[SELECTION] default reconciled on startup:" << defaultRow << "->" << selected;
        defaultRow = selected;
    }

    persistDefaultServer(defaultRow);
    return {defaultRow, processedRow};
}

// Clears the default alone; the processed index and the saved selection are left to the caller.
void ServersModel::storeNoDefaultServer()
{
    if (m_settings) {
        m_settings->setDefaultServerIndex(-1);
        m_settings->setDefaultServerIdentity(QString());
    }
    m_defaultIndex = m_settings ? m_settings->defaultServerIndex() : -1;
    emit defaultServerIndexChanged(m_defaultIndex);
}

// All six values have to go together. A pool left behind, for example, would let
// restoreSelectedRow pick a row of that pool from servers added later.
void ServersModel::forgetSelectedRow()
{
    if (!m_settings)
        return;
    m_settings->setSelectedServerIndex(-1);
    m_settings->setSelectedConnectionUuid(QString());
    m_settings->setSelectedNodeId(QString());
    m_settings->setSelectedPool(QString());
    m_settings->setSelectedProtocol(QString());
    m_settings->setSelectedPeerCardId(QString());
}
