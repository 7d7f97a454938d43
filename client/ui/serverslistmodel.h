#pragma once

#include "serverslistchanges.h"
#include "serverslistlayout.h"
#include "serversmodel.h"

#include <QAbstractListModel>
#include <QFutureWatcher>
#include <QJsonArray>
#include <QLocale>
#include <QPointer>
#include <QQmlParserStatus>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <atomic>
#include <memory>


// The server list the list view shows: every stored server grouped by location or pool,
// in order, with the rows each group shows and the headers that fold a group open and
// shut (ServersListLayout). The lines are computed on the thread pool from a copy of the
// store's rows taken on the GUI thread; a request made while a computation runs makes its
// result useless, and the newest state is computed once it ends. A result reaches the
// view as the lines removed, inserted and changed since the last one (ServersListChanges),
// so a change of one server redraws only the lines of its group.
class ServersListModel : public QAbstractListModel, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)

    Q_PROPERTY(ServersModel *servers READ servers WRITE setServers NOTIFY serversChanged)
    // The default server's row.
    Q_PROPERTY(int selectedIndex READ selectedIndex WRITE setSelectedIndex NOTIFY selectedIndexChanged)
    // Empty or "all" for all, a subscription id, or "__other__".
    Q_PROPERTY(QString subscriptionFilter READ subscriptionFilter WRITE setSubscriptionFilter
                   NOTIFY subscriptionFilterChanged)
    Q_PROPERTY(QString activeFilter READ activeFilter NOTIFY activeFilterChanged)
    Q_PROPERTY(QStringList knownSubscriptions READ knownSubscriptions NOTIFY knownSubscriptionsChanged)
    // Each {value, tail, deletable}: all (empty value), the subscriptions, "__other__".
    Q_PROPERTY(QVariantList subscriptionEntries READ subscriptionEntries NOTIFY subscriptionEntriesChanged)
    Q_PROPERTY(QString cdnPoolBrandName READ cdnPoolBrandName WRITE setCdnPoolBrandName NOTIFY cdnPoolChanged)
    Q_PROPERTY(QString cdnPoolMarker READ cdnPoolMarker WRITE setCdnPoolMarker NOTIFY cdnPoolChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    // How many results were shown; `building` from a change of the store or of the view's
    // state until the list shows it.
    Q_PROPERTY(int rebuilds READ rebuilds NOTIFY rebuilt)
    Q_PROPERTY(bool building READ building NOTIFY buildingChanged)

public:
    enum Roles {
        KindRole = Qt::UserRole + 1,
        ItemKeyRole,
        GroupKeyRole,
        GroupTitleRole,
        GroupCountRole,
        ExpandedRole,
        SourceIndexRole,
        TitleRole,
        BadgeRole,
        FlagSourceRole,
        CdnPoolRole,
        DescriptionRole,
        PillsRole,
        CardIdRole,
        HealthLatencyRole,
        HealthCrossRole,
        FromGatewayApiRole,
    };
    Q_ENUM(Roles)

    // Row changes arrive one by one while a health probe runs: they are taken together.
    static constexpr int rowChangesDelayMs = 100;
    // A result that would take more separate insertions and removals than this is shown
    // as a new list.
    static constexpr int maxStructuralChanges = 256;

    explicit ServersListModel(QObject *parent = nullptr);
    ~ServersListModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QHash<int, QByteArray> roleNames() const override;

    void classBegin() override;
    void componentComplete() override;

    ServersModel *servers() const;
    void setServers(ServersModel *servers);
    int selectedIndex() const { return m_selectedIndex; }
    void setSelectedIndex(int index);
    QString subscriptionFilter() const { return m_subscriptionFilter; }
    void setSubscriptionFilter(const QString &filter);
    QString activeFilter() const;
    QStringList knownSubscriptions() const;
    QVariantList subscriptionEntries() const;
    QString cdnPoolBrandName() const { return m_cdnPoolBrandName; }
    void setCdnPoolBrandName(const QString &name);
    QString cdnPoolMarker() const { return m_cdnPoolMarker; }
    void setCdnPoolMarker(const QString &marker);
    int count() const { return int(m_items.size()); }
    int rebuilds() const { return m_rebuilds; }
    bool building() const { return m_building; }

    // The lines as they are shown now.
    const ServersListItems &items() const { return m_items; }

public slots:
    // Computes the list anew from the store's current rows.
    void rebuild();
    // Folds the group open or shut; it stays so across rebuilds.
    void toggleGroup(const QString &key);
    bool isExpanded(const QString &key) const;
    // Every role of one line by name (an empty map outside the list).
    QVariantMap get(int row) const;

signals:
    void serversChanged();
    void selectedIndexChanged();
    void subscriptionFilterChanged();
    void activeFilterChanged();
    void knownSubscriptionsChanged();
    void subscriptionEntriesChanged();
    void cdnPoolChanged();
    void countChanged();
    void rebuilt();
    void buildingChanged();

private:
    // The display records of the rows a computation read, kept for the next one: a row
    // that is still the same (it shares its data with the row read then) keeps its record.
    struct Records
    {
        QJsonArray rows;
        QLocale language;
        bool useOstreloDns = false;
        QList<ServersModel::DisplayRecord> records;
        // Made to the end (not stopped).
        bool complete = false;
    };
    // What a computation needs, all of it copies taken on the GUI thread.
    struct Request
    {
        QJsonArray rows;
        ServersModel::DisplayContext context;
        ServersListLayout::Options options;
        ServersListItems shown;
        Records previous;
        std::shared_ptr<std::atomic<bool>> superseded;
    };
    struct Result
    {
        Records records;
        ServersListItems items;
        ServersListChanges changes;
        QList<ServersListLayout::FilterEntry> entries;
        bool superseded = false;
    };
    static Records recordsOf(const Request &request, const std::atomic<bool> *stop);

    void requestBuild();
    void setBuilding(bool building);
    void startBuild();
    void takeResult();
    void apply(const Result &result);
    static Result compute(const Request &request);

    QPointer<ServersModel> m_servers;
    int m_selectedIndex = -1;
    QString m_subscriptionFilter;
    QString m_activeFilter;
    QSet<QString> m_expandedGroups;
    QString m_cdnPoolBrandName;
    QString m_cdnPoolMarker;

    ServersListItems m_items;
    QList<ServersListLayout::FilterEntry> m_entries;
    Records m_records;
    int m_rebuilds = 0;

    bool m_complete = true;
    bool m_requested = false;
    bool m_building = false;
    QFutureWatcher<Result> m_watcher;
    // Set for the running computation once a newer request came.
    std::shared_ptr<std::atomic<bool>> m_superseded;
    QTimer m_rowChanges;
    QTimer m_start;
};

// Makes ServersListModel creatable in QML ("import ServersListModel 1.0").
void registerServersListQmlTypes();
