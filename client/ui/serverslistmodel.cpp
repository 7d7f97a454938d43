/*
 * Keeps a flat list of server lines in step with a ServersModel and with the view's filter,
 * selection and open groups. Changes end in requestBuild, which starts a zero timer; startBuild
 * then copies the state into a Request, compute works on that copy in a pool thread, and
 * takeResult picks up the outcome for apply to announce. One computation runs at a time: a request
 * made meanwhile sets its stop flag, and takeResult starts the next build. The members are touched
 * on the model's own thread only, apart from the shared stop flag.
 */
#include "serverslistmodel.h"

#include "serversmodel.h"

#include <QtConcurrent/QtConcurrentRun>
#include <QtQml/qqml.h>

namespace {

// roleNames numbers these from KindRole upwards, so their order has to match the role constants
// data() switches on; otherwise QML reads one value under another's name.
const char *const roleNamesInOrder[] = {
    "kind",       "itemKey", "groupKey", "groupTitle",  "groupCount", "expanded",
    "sourceIndex", "title",  "badge",    "flagSource",  "cdnPool",    "description",
    "pills",      "cardId",  "healthLatency", "healthCross", "fromGatewayApi",
};

// How often a long computation looks whether it is still wanted.
constexpr qsizetype recordsBetweenChecks = 512;

QVariantList pillsOf(const ServersListItem &item)
{
    QVariantList pills;
    for (const ServersListItem::Pill &pill : item.pills) {
        pills.append(QVariantMap{
            {QStringLiteral("cardId"), pill.cardId},
            {QStringLiteral("protocol"), pill.protocol},
            {QStringLiteral("label"), pill.label},
        });
    }
    return pills;
}

} // namespace

ServersListModel::ServersListModel(QObject *parent) : QAbstractListModel(parent)
{
    m_rowChanges.setSingleShot(true);
    m_rowChanges.setInterval(rowChangesDelayMs);
    connect(&m_rowChanges, &QTimer::timeout, this, &ServersListModel::rebuild);
    // The requests of one turn of the event loop (a reset of the store announces its rows,
    // its subscriptions and its default server) start one computation.
    m_start.setSingleShot(true);
    m_start.setInterval(0);
    connect(&m_start, &QTimer::timeout, this, [this] {
        // takeResult may have started a build since the timer was set, and that build already took
        // the request in. Starting another would replace the future being watched.
        if (m_requested && !m_watcher.isRunning())
            startBuild();
    });
    connect(&m_watcher, &QFutureWatcherBase::finished, this, &ServersListModel::takeResult);
}

ServersListModel::~ServersListModel()
{
    // The computation works on copies only; it is told to stop and left to end alone.
    if (m_superseded)
        m_superseded->store(true);
}

int ServersListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a line, and lines have no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QHash<int, QByteArray> ServersListModel::roleNames() const
{
    QHash<int, QByteArray> names;
    int role = KindRole;
    for (const char *name : roleNamesInOrder)
        names.insert(role++, name);
    return names;
}

QVariant ServersListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_items.size())
        return QVariant();
    const ServersListItem &item = *m_items.at(index.row());
    switch (role) {
    case KindRole:
        return item.kind == ServersListItem::Kind::Header ? QStringLiteral("header") : QStringLiteral("row");
    case ItemKeyRole: return item.key;
    case GroupKeyRole: return item.groupKey;
    case GroupTitleRole: return item.groupTitle;
    case GroupCountRole: return item.groupCount;
    case ExpandedRole: return item.expanded;
    case SourceIndexRole: return item.sourceIndex;
    case TitleRole: return item.title;
    case BadgeRole: return item.badge;
    case FlagSourceRole: return item.flagSource;
    case CdnPoolRole: return item.cdnPool;
    case DescriptionRole: return item.description;
    case PillsRole: return pillsOf(item);
    case CardIdRole: return item.cardId;
    case HealthLatencyRole: return item.healthLatency;
    case HealthCrossRole: return item.healthCross;
    case FromGatewayApiRole: return item.fromGatewayApi;
    default: return QVariant();
    }
}

// One line as a map from role name to value, for callers without a delegate; a row out of range
// gives an empty map.
QVariantMap ServersListModel::get(int row) const
{
    QVariantMap values;
    if (row < 0 || row >= m_items.size())
        return values;
    const QHash<int, QByteArray> names = roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        values.insert(QString::fromLatin1(it.value()), data(index(row, 0), it.key()));
    return values;
}

// While QML sets the initial properties, requests are only noted in m_requested; componentComplete
// turns them into a single build.
void ServersListModel::classBegin()
{
    m_complete = false;
}

void ServersListModel::componentComplete()
{
    m_complete = true;
    if (m_requested)
        requestBuild();
}

ServersModel *ServersListModel::servers() const
{
    return m_servers.data();
}

void ServersListModel::setServers(ServersModel *servers)
{
    if (m_servers == servers)
        return;
    // Also drops the lambdas below, as this object is their context. Otherwise the former model
    // would go on causing rebuilds.
    if (m_servers)
        disconnect(m_servers, nullptr, this, nullptr);
    m_servers = servers;
    if (servers) {
        connect(servers, &QAbstractItemModel::modelReset, this, &ServersListModel::rebuild);
        connect(servers, &QAbstractItemModel::rowsInserted, this, &ServersListModel::rebuild);
        connect(servers, &QAbstractItemModel::rowsRemoved, this, &ServersListModel::rebuild);
        connect(servers, &QAbstractItemModel::rowsMoved, this, &ServersListModel::rebuild);
        connect(servers, &QAbstractItemModel::layoutChanged, this, &ServersListModel::rebuild);
        connect(servers, &QAbstractItemModel::dataChanged, this, [this] {
            // A running timer is not restarted, so a steady stream of row changes cannot put the
            // rebuild off: it comes one interval after the first change.
            if (!m_rowChanges.isActive())
                m_rowChanges.start();
            setBuilding(true);
        });
        connect(servers, &ServersModel::availableSubscriptionsChanged, this, [this] {
            emit knownSubscriptionsChanged();
            // The wish is the same, but what it amounts to depends on the known subscriptions and
            // has to be worked out again.
            setSubscriptionFilter(m_subscriptionFilter);
            rebuild();
        });
        connect(servers, &QObject::destroyed, this, &ServersListModel::rebuild);
    }
    emit serversChanged();
    emit knownSubscriptionsChanged();
    setSubscriptionFilter(m_subscriptionFilter);
    rebuild();
}

void ServersListModel::setSelectedIndex(int index)
{
    if (m_selectedIndex == index)
        return;
    m_selectedIndex = index;
    emit selectedIndexChanged();
    // The selection decides which row a folded group shows for a protocol, so the lines themselves
    // can change.
    rebuild();
}

// Keeps the wished filter apart from the one in force. With "a" chosen and a and b known, "a"
// applies; once b is gone the active filter is empty, yet the wish stays "a" and applies again
// when b returns. Only a change of the active filter needs new lines.
void ServersListModel::setSubscriptionFilter(const QString &filter)
{
    const QString active = ServersListLayout::effectiveFilter(filter, knownSubscriptions());
    const bool changed = filter != m_subscriptionFilter;
    m_subscriptionFilter = filter;
    if (changed)
        emit subscriptionFilterChanged();
    if (active != m_activeFilter) {
        m_activeFilter = active;
        emit activeFilterChanged();
        rebuild();
    }
}

QString ServersListModel::activeFilter() const
{
    return m_activeFilter;
}

QStringList ServersListModel::knownSubscriptions() const
{
    return m_servers ? m_servers->availableSubscriptions() : QStringList();
}

// These come from the last applied result, while knownSubscriptions reads the servers model
// directly, so the two can differ during a build.
QVariantList ServersListModel::subscriptionEntries() const
{
    QVariantList entries;
    for (const ServersListLayout::FilterEntry &entry : m_entries) {
        entries.append(QVariantMap{
            {QStringLiteral("value"), entry.value},
            {QStringLiteral("tail"), entry.tail},
            {QStringLiteral("deletable"), entry.deletable},
        });
    }
    return entries;
}

void ServersListModel::setCdnPoolBrandName(const QString &name)
{
    if (m_cdnPoolBrandName == name)
        return;
    m_cdnPoolBrandName = name;
    emit cdnPoolChanged();
    rebuild();
}

void ServersListModel::setCdnPoolMarker(const QString &marker)
{
    if (m_cdnPoolMarker == marker)
        return;
    m_cdnPoolMarker = marker;
    emit cdnPoolChanged();
    rebuild();
}

void ServersListModel::toggleGroup(const QString &key)
{
    // remove() tells whether the key was there, so a group that was not open is opened here.
    if (!m_expandedGroups.remove(key))
        m_expandedGroups.insert(key);
    rebuild();
}

bool ServersListModel::isExpanded(const QString &key) const
{
    return m_expandedGroups.contains(key);
}

void ServersListModel::rebuild()
{
    // The coming build reads the current rows, which makes a pending delayed rebuild superfluous.
    m_rowChanges.stop();
    requestBuild();
}

// Notes the request and, depending on the state, leaves it to componentComplete, stops the running
// computation so that takeResult starts over, or sets the timer. m_requested stays set until
// startBuild has taken the request in.
void ServersListModel::requestBuild()
{
    m_requested = true;
    if (!m_complete)
        return;
    setBuilding(true);
    if (m_watcher.isRunning()) {
        // Its result would show a state that is already gone.
        m_superseded->store(true);
        return;
    }
    if (!m_start.isActive())
        m_start.start();
}

void ServersListModel::setBuilding(bool building)
{
    if (m_building == building)
        return;
    m_building = building;
    emit buildingChanged();
}

void ServersListModel::startBuild()
{
    m_requested = false;
    Request request;
    // Without a servers model the rows stay empty, and the build then clears the list.
    if (m_servers) {
        request.rows = m_servers->rowsSnapshot();
        request.context = m_servers->displayContext();
        request.options.knownSubscriptions = m_servers->availableSubscriptions();
    }
    request.options.filter = m_activeFilter;
    request.options.selectedIndex = m_selectedIndex;
    request.options.expandedGroups = m_expandedGroups;
    request.options.cdnPoolBrandName = m_cdnPoolBrandName;
    request.options.cdnPoolMarker = m_cdnPoolMarker;
    // The changes are worked out against exactly this list, so m_items must stay untouched until
    // apply uses them.
    request.shown = m_items;
    request.previous = m_records;
    // Each build has its own flag, so stopping one cannot stop its successor; shared ownership
    // lets the flag outlive the model.
    m_superseded = std::make_shared<std::atomic<bool>>(false);
    request.superseded = m_superseded;

    m_watcher.setFuture(QtConcurrent::run(&ServersListModel::compute, std::move(request)));
}

// Makes the display records, reusing the previous one where the same position holds an equal row.
// A row inserted at the front shifts the others, so they are mostly made anew.
ServersListModel::Records ServersListModel::recordsOf(const Request &request, const std::atomic<bool> *stop)
{
    const Records &previous = request.previous;
    const ServersModel::DisplayContext &context = request.context;
    // Records made under another language or DNS setting cannot be reused, even for equal rows.
    const bool sameContext = previous.language == context.language && previous.useOstreloDns == context.useOstreloDns;
    Records made{request.rows, context.language, context.useOstreloDns,
                 sameContext ? previous.records : QList<ServersModel::DisplayRecord>(), false};
    made.records.resize(request.rows.size());
    for (qsizetype i = 0; i < request.rows.size(); ++i) {
        // True at row 0 as well, so a build superseded before it began ends at once.
        if (i % recordsBetweenChecks == 0 && stop->load(std::memory_order_relaxed))
            return {};
        const QJsonObject row = request.rows.at(i).toObject();
        // Equal rows that share their data compare at once.
        if (sameContext && i < previous.rows.size() && previous.rows.at(i).toObject() == row) {
            // The latency comes from the context and not from the row, so it can change while the
            // row stays equal.
            const int latency = context.latency.latency(int(i), made.records.at(i).peerCardId);
            if (made.records.at(i).healthLatency != latency)
                made.records[i].healthLatency = latency;
            continue;
        }
        made.records[i] = ServersModel::displayRecordOf(row, int(i), context);
    }
    made.complete = true;
    return made;
}

ServersListModel::Result ServersListModel::compute(const Request &request)
{
    Result result;
    const std::atomic<bool> *stop = request.superseded.get();
    result.records = recordsOf(request, stop);
    if (!result.records.complete) {
        result.superseded = true;
        return result;
    }
    const QList<ServersModel::DisplayRecord> &records = result.records.records;
    result.items = ServersListLayout::items(records, request.options, stop);
    // A stopped layout is incomplete, and comparing it with the shown lines would be wasted work.
    if (!stop->load(std::memory_order_relaxed))
        result.changes = ServersListChanges::between(request.shown, result.items, stop);
    result.entries = ServersListLayout::filterEntries(records, request.options.knownSubscriptions);
    // Reads the flag once more, so a request that came during the last steps also discards this
    // result.
    result.superseded = stop->load(std::memory_order_relaxed) || result.changes.stopped;
    return result;
}

void ServersListModel::takeResult()
{
    Result result = m_watcher.future().takeResult();
    // Complete records are kept even if the lines are discarded, which spares the next build work.
    // Incomplete ones are not: recordsOf expects a record for each previous row.
    if (result.records.complete)
        m_records = std::move(result.records);
    // m_requested covers a request made after the computation ended but before this slot ran, when
    // there was nothing left to stop. The building state stays on across the restart.
    if (m_requested || result.superseded) {
        startBuild();
        return;
    }
    apply(result);
    ++m_rebuilds;
    setBuilding(false);
    // Comes last, so that handlers find the new lines in place and building already false.
    emit rebuilt();
}

void ServersListModel::apply(const Result &result)
{
    const qsizetype countBefore = m_items.size();
    const ServersListChanges &changes = result.changes;
    // Many separate announcements give way to one reset, at the price of the view's delegates.
    if (changes.removed.size() + changes.inserted.size() > maxStructuralChanges) {
        beginResetModel();
        m_items = result.items;
        endResetModel();
    } else {
        for (const ServersListChanges::Range &range : changes.removed) {
            // Qt expects the last row inclusive: the range {4, 3} covers rows 4 to 6.
            beginRemoveRows(QModelIndex(), range.first, range.first + range.count - 1);
            m_items.remove(range.first, range.count);
            endRemoveRows();
        }
        for (const ServersListChanges::Range &range : changes.inserted) {
            beginInsertRows(QModelIndex(), range.first, range.first + range.count - 1);
            // The empty pointers only make room. They must be filled before endInsertRows, when
            // views start reading, because data() dereferences them unchecked.
            m_items.insert(range.first, range.count, ServersListItemPtr());
            for (int i = range.first; i < range.first + range.count; ++i)
                m_items[i] = result.items.at(i);
            endInsertRows();
        }
        // Every line left has its place in the new list; those that stayed take their new
        // content.
        Q_ASSERT(m_items.size() == result.items.size());
        // Has to precede dataChanged, whose receivers read the new content straight away.
        m_items = result.items;
        for (const ServersListChanges::Range &range : changes.changed)
            emit dataChanged(index(range.first, 0), index(range.first + range.count - 1, 0));
    }
    if (m_items.size() != countBefore)
        emit countChanged();
    // Equal entries are not announced, so a rebuild leaves the filter chooser alone unless its
    // choices changed.
    if (result.entries != m_entries) {
        m_entries = result.entries;
        emit subscriptionEntriesChanged();
    }
}

// Has to run before QML that imports the type is loaded.
void registerServersListQmlTypes()
{
    qmlRegisterType<ServersListModel>("ServersListModel", 1, 0, "ServersListModel");
}
