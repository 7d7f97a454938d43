#include "serverslistlayout.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

using Record = ServersModel::DisplayRecord;

namespace {

const QString titleSeparator = QStringLiteral(" | ");
const QString flagPrefix = QStringLiteral("qrc:/countriesFlags/images/flagKit/");
const QString cdnPoolImage = QStringLiteral("qrc:/images/cdn-pool.svg");
const QString fallbackTitle = QStringLiteral("QELV");

// Ranks of the groups by the kind the service names in the title's badge or the row's
// environment: self-hosted first, then the paid tiers, then everything else.
const QList<QStringList> tierWords = {
    {QStringLiteral("self-hosted"), QStringLiteral("selfhosted"), QStringLiteral("private"), QStringLiteral("own")},
    {QStringLiteral("premium")},
    {QStringLiteral("pro"), QStringLiteral("business")},
};
const QList<QStringList> tierEnvPrefixes = {
    {QStringLiteral("private"), QStringLiteral("custom")},
    {QStringLiteral("premium")},
    {QStringLiteral("pro"), QStringLiteral("business")},
};
constexpr int otherTier = 3;

bool isMobileOwg(const QString &key)
{
    return key == QLatin1String("owg-mobile") || key == QLatin1String("ostrelowgmobile");
}

// The protocol key as the list compares it: lower-case, the mobile owg in one spelling.
QString protocolOf(const Record &row)
{
    const QString key = (!row.protocolRaw.isEmpty() ? row.protocolRaw : row.protocol).toLower();
    return isMobileOwg(key) ? QStringLiteral("owg-mobile") : key;
}

// The key pools cover: the mobile owg counts as owg.
QString coverageKey(const QString &protocol)
{
    const QString key = protocol.toLower();
    return isMobileOwg(key) ? QStringLiteral("owg") : key;
}

int protocolRank(const QString &protocol)
{
    const QString key = protocol.toLower();
    if (isMobileOwg(key))
        return 0;
    if (key == QLatin1String("owg"))
        return 1;
    if (key == QLatin1String("vless"))
        return 2;
    if (key == QLatin1String("wireguard"))
        return 3;
    if (key == QLatin1String("hysteria2"))
        return 4;
    return 5;
}

QString subscriptionOf(const Record &row)
{
    return !row.subscriptionId.isEmpty() ? row.subscriptionId : row.peerSubscriptionId;
}

bool isPeerRow(const Record &row)
{
    return row.isPeerPool || !row.peerCardId.isEmpty();
}

QString firstNonEmpty(std::initializer_list<QString> values)
{
    for (const QString &value : values) {
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

QString groupTitle(const Record &row)
{
    const QString title = firstNonEmpty({row.groupName, row.name, row.countryName});
    return title.isEmpty() ? fallbackTitle : title;
}

QString cardPoolOf(const QString &cardId)
{
    const qsizetype separator = cardId.lastIndexOf(u':');
    return separator > 0 ? cardId.left(separator) : QString();
}

QString groupKeyOf(const Record &row, const QString &subscription, const QString &title)
{
    if (isPeerRow(row))
        return QStringLiteral("peers|") + subscription + u'|'
            + firstNonEmpty({row.poolKey, cardPoolOf(row.peerCardId), row.pool, title});
    QString key = QStringLiteral("v1|") + subscription + u'|' + firstNonEmpty({row.pool, title});
    if (subscription.isEmpty())
        key += u'|' + firstNonEmpty({row.connectionUuid, QString::number(row.sourceIndex)});
    return key;
}

int tierFromWords(const QString &value, const QList<QStringList> &table, bool byPrefix)
{
    const QString word = value.toLower().trimmed();
    if (word.isEmpty())
        return otherTier;
    for (int tier = 0; tier < table.size(); ++tier) {
        for (const QString &candidate : table.at(tier)) {
            if (byPrefix ? word.startsWith(candidate) : word == candidate)
                return tier;
        }
    }
    return otherTier;
}

bool hasToken(const QString &value, const QString &marker)
{
    static const QRegularExpression separators(QStringLiteral("[^a-z0-9]+"));
    return value.toLower().split(separators).contains(marker);
}

// The pool whose traffic is fronted by a CDN has an image of its own in place of a flag.
bool isCdnPool(const Record &row, const QString &protocol, const QString &brandName, const QString &marker)
{
    QStringList keys{protocol};
    for (const ServersModel::VariantDisplay &variant : row.peerVariants)
        keys.append(variant.protocol.toLower());
    for (const QString &key : std::as_const(keys)) {
        if (key == QLatin1String("vless_xhttp_cdn") || key == QLatin1String("vlessxhttpcdn"))
            return true;
    }
    if (hasToken(row.peerCardId, marker) || hasToken(row.env, marker))
        return true;
    const QString brand = brandName.toLower();
    if (brand.isEmpty())
        return false;
    for (const QString *name : {&row.name, &row.groupName, &row.pool}) {
        if (name->toLower().contains(brand))
            return true;
    }
    return false;
}

// A row as the rules read it, with what they derive from it once.
struct Entry
{
    const Record *record;
    QString protocol;
    int rank;
    bool peer;
};

struct Group
{
    QString key;
    QString title;
    bool isPool = false;
    bool hasPeerRows = false;
    bool expanded = false;
    int tier = otherTier;
    std::optional<QCollatorSortKey> titleKey;
    QList<Entry> rows;
};

int groupTier(const Group &group)
{
    const int tier = tierFromWords(ServersListLayout::splitTitle(group.title).second, tierWords, false);
    if (tier != otherTier || group.rows.isEmpty())
        return tier;
    // "custompremium" is premium, so the longer prefix is tried first.
    const QString env = group.rows.first().record->env.toLower();
    if (env.startsWith(QLatin1String("custompremium")))
        return 1;
    return tierFromWords(env, tierEnvPrefixes, true);
}

// The rows a group shows: a pool of cards one row (it switches protocols itself), an
// expanded group all, otherwise one per protocol, the selected row where it is one of them.
QList<const Entry *> visibleRows(const Group &group, bool expanded, int selectedIndex)
{
    QList<const Entry *> shown;
    const QList<Entry> &rows = group.rows;
    if (rows.isEmpty())
        return shown;
    if (group.hasPeerRows) {
        for (const Entry &row : rows) {
            if (row.peer && !row.record->peerVariants.isEmpty()) {
                shown.append(&row);
                return shown;
            }
        }
        shown.append(&rows.first());
        return shown;
    }
    if (expanded) {
        for (const Entry &row : rows)
            shown.append(&row);
        return shown;
    }
    QHash<QString, qsizetype> positionOf;
    for (const Entry &row : rows) {
        const auto known = positionOf.constFind(row.protocol);
        if (known == positionOf.constEnd()) {
            positionOf.insert(row.protocol, shown.size());
            shown.append(&row);
        } else if (row.record->sourceIndex == selectedIndex) {
            shown[*known] = &row;
        }
    }
    return shown;
}

// The line's identity: a server of the service by its card or connection, the user's own
// by its place in the list.
QString rowIdentity(const Record &row)
{
    if (!row.peerCardId.isEmpty())
        return QStringLiteral("peer:") + row.peerCardId;
    if (!row.connectionUuid.isEmpty())
        return QStringLiteral("uuid:") + row.connectionUuid;
    return QStringLiteral("@") + QString::number(row.sourceIndex);
}

std::shared_ptr<ServersListItem> rowItem(const Group &group, const Entry &entry,
                                         const ServersListLayout::Options &options)
{
    const Record &row = *entry.record;
    auto item = std::make_shared<ServersListItem>();
    item->kind = ServersListItem::Kind::Row;
    item->groupKey = group.key;
    item->sourceIndex = row.sourceIndex;
    const auto [title, badge] = ServersListLayout::splitTitle(!row.name.isEmpty() ? row.name : group.title);
    item->title = title;
    item->badge = badge;
    item->cdnPool = isCdnPool(row, entry.protocol, options.cdnPoolBrandName, options.cdnPoolMarker);
    item->flagSource = item->cdnPool ? cdnPoolImage : ServersListLayout::flagSource(row.countryCode);
    const bool hasPills = entry.peer && !row.peerVariants.isEmpty();
    if (hasPills) {
        item->description = row.isServerFromGatewayApi ? QString() : row.serverDescription;
        for (const ServersModel::VariantDisplay &variant : row.peerVariants)
            item->pills.append({variant.cardId, variant.protocol, ServersListLayout::protocolLabel(variant.protocol)});
    } else {
        item->description = ServersListLayout::protocolLabel(entry.protocol);
    }
    item->cardId = row.peerCardId;
    item->healthLatency = row.healthLatency;
    item->healthCross = row.healthLatency == -1 && !row.healthPing;
    item->fromGatewayApi = row.isServerFromGatewayApi;
    return item;
}

} // namespace

QString ServersListLayout::effectiveFilter(const QString &filter, const QStringList &knownSubscriptions)
{
    if (filter.isEmpty() || filter == QLatin1String(allFilter) || knownSubscriptions.size() < 2)
        return QString();
    if (filter == QLatin1String(otherFilter) || knownSubscriptions.contains(filter))
        return filter;
    return QString();
}

std::pair<QString, QString> ServersListLayout::splitTitle(const QString &title)
{
    const qsizetype separator = title.lastIndexOf(titleSeparator);
    if (separator > 0 && separator + titleSeparator.size() < title.size())
        return {title.left(separator).trimmed(), title.mid(separator + titleSeparator.size()).trimmed()};
    return {title, QString()};
}

QString ServersListLayout::protocolLabel(const QString &protocol)
{
    const QString key = protocol.toLower();
    if (isMobileOwg(key))
        return QStringLiteral("OstreloWG Mobile");
    if (key == QLatin1String("vless"))
        return QStringLiteral("VLESS");
    if (key == QLatin1String("hysteria2"))
        return QStringLiteral("Hysteria2");
    if (key == QLatin1String("owg"))
        return QStringLiteral("OstreloWG");
    if (key == QLatin1String("wireguard"))
        return QStringLiteral("WireGuard");
    return protocol;
}

QString ServersListLayout::flagSource(const QString &countryCode)
{
    const QString code = ServersModel::countryCodeAlias(countryCode);
    return code.isEmpty() ? QString() : flagPrefix + code + QStringLiteral(".svg");
}

ServersListItems ServersListLayout::items(const QList<Record> &records, const Options &options,
                                          const std::atomic<bool> *stop)
{
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    const QString &filter = options.filter;
    const QSet<QString> known(options.knownSubscriptions.cbegin(), options.knownSubscriptions.cend());

    // 1. The rows of the chosen subscription.
    QList<Entry> passing;
    passing.reserve(records.size());
    for (const Record &record : records) {
        if (!filter.isEmpty() && filter != QLatin1String(allFilter)) {
            const QString subscription = subscriptionOf(record);
            const bool passes = filter == QLatin1String(otherFilter) ? !known.contains(subscription)
                                                                     : subscription == filter;
            if (!passes)
                continue;
        }
        const QString protocol = protocolOf(record);
        passing.append({&record, protocol, protocolRank(protocol), isPeerRow(record)});
    }

    // 2. A pool row stands for the plain rows of its subscription that speak one of its
    // protocols.
    QHash<QString, QSet<QString>> covered;
    for (const Entry &entry : std::as_const(passing)) {
        if (!entry.peer)
            continue;
        QSet<QString> &keys = covered[subscriptionOf(*entry.record)];
        const QString own = coverageKey(entry.protocol);
        if (!own.isEmpty())
            keys.insert(own);
        for (const ServersModel::VariantDisplay &variant : entry.record->peerVariants) {
            const QString key = coverageKey(variant.protocol);
            if (!key.isEmpty())
                keys.insert(key);
        }
    }
    if (stopped())
        return {};

    // 3-4. Groups in the order their first row came.
    QList<Group> groups;
    QHash<QString, qsizetype> groupOf;
    for (const Entry &entry : std::as_const(passing)) {
        const Record &row = *entry.record;
        const QString subscription = subscriptionOf(row);
        if (!entry.peer && !subscription.isEmpty()) {
            const auto cover = covered.constFind(subscription);
            if (cover != covered.constEnd() && cover->contains(coverageKey(entry.protocol)))
                continue;
        }
        const QString title = groupTitle(row);
        const QString key = groupKeyOf(row, subscription, title);
        auto found = groupOf.constFind(key);
        if (found == groupOf.constEnd()) {
            found = groupOf.insert(key, groups.size());
            Group group;
            group.key = key;
            group.title = title;
            groups.append(std::move(group));
        }
        Group &group = groups[*found];
        group.rows.append(entry);
        if (!row.pool.isEmpty())
            group.isPool = true;
        if (entry.peer)
            group.hasPeerRows = true;
    }
    if (stopped())
        return {};

    // 5-6. Rows by protocol rank and place; groups: pools first, then by tier, title, key.
    QCollator collator{QLocale()};
    for (Group &group : groups) {
        std::sort(group.rows.begin(), group.rows.end(), [](const Entry &a, const Entry &b) {
            return a.rank != b.rank ? a.rank < b.rank : a.record->sourceIndex < b.record->sourceIndex;
        });
        group.expanded = options.expandedGroups.contains(group.key);
        group.tier = groupTier(group);
        group.titleKey = collator.sortKey(group.title);
    }
    if (stopped())
        return {};
    std::sort(groups.begin(), groups.end(), [](const Group &a, const Group &b) {
        if (a.isPool != b.isPool)
            return a.isPool;
        if (a.tier != b.tier)
            return a.tier < b.tier;
        // Titles are never empty (groupTitle).
        const int title = a.titleKey->compare(*b.titleKey);
        if (title != 0)
            return title < 0;
        return a.key < b.key;
    });
    if (stopped())
        return {};

    // The lines: a header where folding shows or hides something, then the shown rows.
    ServersListItems lines;
    lines.reserve(passing.size() + groups.size());
    QHash<QString, int> keyUses;
    for (const Group &group : std::as_const(groups)) {
        const QList<const Entry *> shown = visibleRows(group, group.expanded, options.selectedIndex);
        bool header = false;
        if (!group.hasPeerRows) {
            header = group.expanded ? group.rows.size() > 1
                                    : group.rows.size() > visibleRows(group, false, options.selectedIndex).size();
        }
        if (header) {
            auto item = std::make_shared<ServersListItem>();
            item->kind = ServersListItem::Kind::Header;
            item->key = group.key;
            item->groupKey = group.key;
            item->groupTitle = group.title;
            item->groupCount = int(group.rows.size());
            item->expanded = group.expanded;
            lines.append(std::move(item));
        }
        for (const Entry *entry : shown) {
            std::shared_ptr<ServersListItem> item = rowItem(group, *entry, options);
            QString key = group.key + u'#' + rowIdentity(*entry->record);
            // Two rows of one connection in one group stay two lines.
            const int uses = keyUses[key]++;
            if (uses > 0)
                key += u'~' + QString::number(uses);
            item->key = key;
            lines.append(std::move(item));
        }
    }
    return lines;
}

QList<ServersListLayout::FilterEntry> ServersListLayout::filterEntries(const QList<Record> &records,
                                                                       const QStringList &knownSubscriptions)
{
    QList<FilterEntry> entries{{QString(), QString(), false}};
    for (const QString &id : knownSubscriptions) {
        QString tail = id;
        tail.remove(u'-');
        entries.append({id, tail.right(8), true});
    }
    const QSet<QString> known(knownSubscriptions.cbegin(), knownSubscriptions.cend());
    for (const Record &record : records) {
        if (!known.contains(subscriptionOf(record))) {
            entries.append({QLatin1String(otherFilter), QString(), false});
            break;
        }
    }
    return entries;
}
