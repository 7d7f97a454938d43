#include "serverslistlayout.h"

#include <QCollator>
#include <QHash>
#include <QLocale>
#include <QStringBuilder>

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
        return QStringLiteral("peers|") % subscription % u'|'
            % firstNonEmpty({row.poolKey, cardPoolOf(row.peerCardId), row.pool, title});
    if (!subscription.isEmpty())
        return QStringLiteral("v1|") % subscription % u'|' % firstNonEmpty({row.pool, title});
    return QStringLiteral("v1||") % firstNonEmpty({row.pool, title}) % u'|'
        % firstNonEmpty({row.connectionUuid, QString::number(row.sourceIndex)});
}

// Whether two rows give the same group key: what groupKeyOf reads of them is the same (the
// rows of own servers, keyed by their own connection, never are).
bool sameKeyParts(const Record &a, const QString &subscriptionA, const QString &titleA, const Record &b,
                  const QString &subscriptionB, const QString &titleB)
{
    if (isPeerRow(a) != isPeerRow(b) || subscriptionA != subscriptionB || titleA != titleB || a.pool != b.pool)
        return false;
    if (isPeerRow(a))
        return a.poolKey == b.poolKey && a.peerCardId == b.peerCardId;
    return !subscriptionA.isEmpty();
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

// Whether the marker is one of the runs of a-z and 0-9 the lower-cased value is made of
// (the runs between the other characters, and an empty one before a leading or after a
// trailing separator).
bool hasToken(const QString &value, const QString &marker)
{
    const auto lower = [&value](qsizetype i) { return value.at(i).toLower(); };
    const auto separates = [](QChar c) { return !((c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9')); };
    const auto matches = [&](qsizetype start, qsizetype end) {
        if (end - start != marker.size())
            return false;
        for (qsizetype i = start; i < end; ++i) {
            if (lower(i) != marker.at(i - start))
                return false;
        }
        return true;
    };
    qsizetype start = 0;
    while (true) {
        qsizetype end = start;
        while (end < value.size() && !separates(lower(end)))
            ++end;
        if (matches(start, end))
            return true;
        if (end == value.size())
            return false;
        // One split for a run of separators.
        while (end < value.size() && separates(lower(end)))
            ++end;
        start = end;
    }
}

// The pool whose traffic is fronted by a CDN has an image of its own in place of a flag.
bool isCdnPool(const Record &row, const QString &protocol, const QString &brand, const QString &marker)
{
    if (protocol == QLatin1String("vless_xhttp_cdn") || protocol == QLatin1String("vlessxhttpcdn"))
        return true;
    for (const ServersModel::VariantDisplay &variant : row.peerVariants) {
        const QString key = variant.protocol.toLower();
        if (key == QLatin1String("vless_xhttp_cdn") || key == QLatin1String("vlessxhttpcdn"))
            return true;
    }
    if (hasToken(row.peerCardId, marker) || hasToken(row.env, marker))
        return true;
    if (brand.isEmpty())
        return false;
    for (const QString *name : {&row.name, &row.groupName, &row.pool}) {
        if (name->contains(brand, Qt::CaseInsensitive))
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
    // A group holds a few protocols: a search through the shown rows is quicker than a map.
    for (const Entry &row : rows) {
        qsizetype position = -1;
        for (qsizetype i = 0; i < shown.size(); ++i) {
            if (shown.at(i)->protocol == row.protocol) {
                position = i;
                break;
            }
        }
        if (position < 0)
            shown.append(&row);
        else if (row.record->sourceIndex == selectedIndex)
            shown[position] = &row;
    }
    return shown;
}

// The line's identity: a server of the service by its card or connection, the user's own
// by its place in the list.
QString rowIdentity(const Record &row)
{
    if (!row.peerCardId.isEmpty())
        return QStringLiteral("peer:") % row.peerCardId;
    if (!row.connectionUuid.isEmpty())
        return QStringLiteral("uuid:") % row.connectionUuid;
    return u'@' % QString::number(row.sourceIndex);
}

// What the lines of one computation share: the CDN marks and the flag of each country.
struct LineContext
{
    QString brand;
    QString marker;
    QHash<QString, QString> flags;
    QString lastTitle;
    std::pair<QString, QString> lastSplit;

    // Rows of one location mostly share their title.
    const std::pair<QString, QString> &split(const QString &title)
    {
        if (title != lastTitle || lastTitle.isNull()) {
            lastTitle = title;
            lastSplit = ServersListLayout::splitTitle(title);
        }
        return lastSplit;
    }

    QString flagOf(const QString &countryCode)
    {
        auto found = flags.constFind(countryCode);
        if (found == flags.constEnd())
            found = flags.insert(countryCode, ServersListLayout::flagSource(countryCode));
        return *found;
    }
};

// A row line's key: its group's and its own identity, each with its length so that no
// title or id can make two keys alike, and the rows of one connection in one group told
// apart by their number. Header keys begin with "H", row keys with "R".
QString rowKey(const QString &groupKey, const QString &identity, int earlier)
{
    if (earlier > 0)
        return u'R' % QString::number(groupKey.size()) % u':' % groupKey % QString::number(identity.size()) % u':'
            % identity % u'~' % QString::number(earlier);
    return u'R' % QString::number(groupKey.size()) % u':' % groupKey % QString::number(identity.size()) % u':'
        % identity;
}

std::shared_ptr<ServersListItem> rowItem(const Group &group, const Entry &entry, LineContext &context)
{
    const Record &row = *entry.record;
    auto item = std::make_shared<ServersListItem>();
    item->kind = ServersListItem::Kind::Row;
    item->groupKey = group.key;
    item->sourceIndex = row.sourceIndex;
    const auto &[title, badge] = context.split(!row.name.isEmpty() ? row.name : group.title);
    item->title = title;
    item->badge = badge;
    item->cdnPool = isCdnPool(row, entry.protocol, context.brand, context.marker);
    item->flagSource = item->cdnPool ? cdnPoolImage : context.flagOf(row.countryCode);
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
    const Record *lastRow = nullptr;
    QString lastSubscription;
    QString lastTitle;
    qsizetype lastGroup = -1;
    for (const Entry &entry : std::as_const(passing)) {
        const Record &row = *entry.record;
        const QString subscription = subscriptionOf(row);
        if (!entry.peer && !subscription.isEmpty()) {
            const auto cover = covered.constFind(subscription);
            if (cover != covered.constEnd() && cover->contains(coverageKey(entry.protocol)))
                continue;
        }
        const QString title = groupTitle(row);
        // Rows of one location come one after another: a row whose key is made of what
        // the last row's was made of goes to the same group without a look-up.
        if (!lastRow || !sameKeyParts(*lastRow, lastSubscription, lastTitle, row, subscription, title)) {
            const QString key = groupKeyOf(row, subscription, title);
            auto found = groupOf.constFind(key);
            if (found == groupOf.constEnd()) {
                found = groupOf.insert(key, groups.size());
                Group group;
                group.key = key;
                group.title = title;
                groups.append(std::move(group));
            }
            lastGroup = *found;
        }
        lastRow = &row;
        lastSubscription = subscription;
        lastTitle = title;
        Group &group = groups[lastGroup];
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
    LineContext context{options.cdnPoolBrandName.toLower(), options.cdnPoolMarker, {}, {}, {}};
    ServersListItems lines;
    lines.reserve(passing.size() + groups.size());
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
            item->key = u'H' % group.key;
            item->groupKey = group.key;
            item->groupTitle = group.title;
            item->groupCount = int(group.rows.size());
            item->expanded = group.expanded;
            lines.append(std::move(item));
        }
        // Two rows of one connection in one group stay two lines. A group shows a few rows,
        // unless it is open: a map of the keys only then.
        QStringList identities;
        QHash<QString, int> uses;
        const bool many = shown.size() > 8;
        for (const Entry *entry : shown) {
            std::shared_ptr<ServersListItem> item = rowItem(group, *entry, context);
            const QString identity = rowIdentity(*entry->record);
            const int earlier = many ? uses[identity]++ : int(identities.count(identity));
            if (!many)
                identities.append(identity);
            item->key = rowKey(group.key, identity, earlier);
            lines.append(std::move(item));
        }
    }
    if (stopped())
        return {};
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
