#pragma once

#include "serversmodel.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

// One line of the server list: the header that folds a group open and shut, or a row
// with everything its delegate shows that does not depend on the connection or the
// palette. Immutable once made; lines are shared between the list's old and new state.
struct ServersListItem
{
    struct Pill
    {
        QString cardId;
        QString protocol;
        QString label;
        bool operator==(const Pill &other) const = default;
    };

    enum class Kind { Header, Row };

    Kind kind = Kind::Row;
    // Unique in one list and stable while the line means the same group or server.
    QString key;
    QString groupKey;

    // Headers.
    QString groupTitle;
    int groupCount = 0;
    bool expanded = false;

    // Rows.
    int sourceIndex = -1;
    QString title;
    QString badge;
    QString flagSource;
    bool cdnPool = false;
    QString description;
    QList<Pill> pills;
    QString cardId;
    int healthLatency = RowLatencyTable::noLatency;
    bool healthCross = false;
    bool fromGatewayApi = false;

    bool operator==(const ServersListItem &other) const = default;
};

using ServersListItemPtr = std::shared_ptr<const ServersListItem>;
using ServersListItems = QList<ServersListItemPtr>;

// The grouping, order and choice of shown rows of the server list, a pure function of
// the rows' display records and the view's state, so that it can run on any thread.
class ServersListLayout
{
public:
    static constexpr char allFilter[] = "all";
    static constexpr char otherFilter[] = "__other__";

    struct Options
    {
        // Empty for all, a subscription id, or otherFilter: as effectiveFilter gives it.
        QString filter;
        QStringList knownSubscriptions;
        int selectedIndex = -1;
        QSet<QString> expandedGroups;
        QString cdnPoolBrandName;
        QString cdnPoolMarker;
    };

    // An entry of the subscription filter; the view names them.
    struct FilterEntry
    {
        QString value;
        // The id's last 8 characters without dashes (subscriptions only).
        QString tail;
        bool deletable = false;
        bool operator==(const FilterEntry &other) const = default;
    };

    // The filter the list applies: a subscription that is gone, or any choice while fewer
    // than two subscriptions are known (no chooser is shown then), shows everything.
    static QString effectiveFilter(const QString &filter, const QStringList &knownSubscriptions);

    // The list's lines in order. `stop`, when set, ends the work early (a newer request
    // made it useless); the result is then incomplete.
    static ServersListItems items(const QList<ServersModel::DisplayRecord> &records, const Options &options,
                                  const std::atomic<bool> *stop = nullptr);

    // All, one per known subscription, and "other" when some row belongs to none of them.
    static QList<FilterEntry> filterEntries(const QList<ServersModel::DisplayRecord> &records,
                                            const QStringList &knownSubscriptions);

    // The pieces of a "pool | kind" title; no badge when either side is empty.
    static std::pair<QString, QString> splitTitle(const QString &title);
    static QString protocolLabel(const QString &protocol);
    static QString flagSource(const QString &countryCode);
};
