/*
 * Shows QML the rows of a source model after filter and sorter objects have chosen and ordered
 * them. A change of a rule calls refilter() or resort(), which make Qt ask filterAcceptsRow() and
 * lessThan() again; these pass the proxy and a source row to the rules, which read their values
 * back through sourceValue(). Names become role numbers through m_roles, so that table has to be
 * current before the rules run. Between classBegin() and componentComplete() refilter() and
 * resort() do nothing.
 */
#include "sortfilterproxymodel.h"

#include <QtQml/qqml.h>

SortFilterProxyModel::SortFilterProxyModel(QObject *parent)
    : QSortFilterProxyModel(parent), m_filters(this, [this] { refilter(); }), m_sorters(this, [this] { resort(); })
{
    setDynamicSortFilter(true);
    // count follows the proxy's own signals rather than the source's, so it also reports rows that
    // a filter hides or shows. The signal may come when the number is unchanged, as after a mere
    // reordering.
    connect(this, &QAbstractItemModel::rowsInserted, this, &SortFilterProxyModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &SortFilterProxyModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &SortFilterProxyModel::countChanged);
    connect(this, &QAbstractItemModel::layoutChanged, this, &SortFilterProxyModel::countChanged);
    // The role names of a model are known once it has rows or has been reset.
    connect(this, &QAbstractProxyModel::sourceModelChanged, this, [this] {
        updateRoleNames();
        if (QAbstractItemModel *source = sourceModel()) {
            connect(source, &QAbstractItemModel::modelReset, this, [this] {
                // Names come first: a filter whose role is missing from m_roles reads an invalid
                // value for each row.
                updateRoleNames();
                refilter();
            });
            connect(source, &QAbstractItemModel::rowsInserted, this, &SortFilterProxyModel::updateRoleNames);
        }
        refilter();
        resort();
    });
}

void SortFilterProxyModel::refilter()
{
    if (!m_completed)
        return;
    invalidateFilter();
}

void SortFilterProxyModel::resort()
{
    if (!m_completed)
        return;
    // With dynamic sorting on, sort() returns early when column and order are as before. Dropping
    // the mapping first makes a changed sorter take effect.
    invalidate();
    // Column -1 gives the source's order back; column 0 sorts through lessThan, which
    // applies each sorter's own order.
    sort(m_sorters.rules().isEmpty() ? -1 : 0, Qt::AscendingOrder);
}

void SortFilterProxyModel::updateRoleNames()
{
    m_roles.clear();
    if (!sourceModel())
        return;
    const QHash<int, QByteArray> names = sourceModel()->roleNames();
    for (auto it = names.cbegin(); it != names.cend(); ++it)
        m_roles.insert(QString::fromUtf8(it.value()), it.key());
}

int SortFilterProxyModel::roleForName(const QString &roleName) const
{
    return m_roles.value(roleName, -1);
}

// Takes a row of the source, not of the proxy, because the rules run while the proxy's mapping is
// still being built.
QVariant SortFilterProxyModel::sourceValue(int sourceRow, const QString &roleName) const
{
    const int role = roleForName(roleName);
    if (role < 0 || !sourceModel())
        return QVariant();
    return sourceModel()->data(sourceModel()->index(sourceRow, 0), role);
}

QVariantMap SortFilterProxyModel::get(int row) const
{
    QVariantMap values;
    if (row < 0 || row >= rowCount())
        return values;
    const QModelIndex proxyIndex = index(row, 0);
    for (auto it = m_roles.cbegin(); it != m_roles.cend(); ++it)
        values.insert(it.key(), data(proxyIndex, it.value()));
    return values;
}

QVariant SortFilterProxyModel::get(int row, const QString &roleName) const
{
    const int role = roleForName(roleName);
    if (role < 0 || row < 0 || row >= rowCount())
        return QVariant();
    return data(index(row, 0), role);
}

// With source rows 0 to 3, row 1 filtered out and no sorters, proxy row 1 gives 2, while
// mapFromSource(1) gives -1. The base class is named in the call because this overload hides its
// version.
int SortFilterProxyModel::mapToSource(int proxyRow) const
{
    if (proxyRow < 0 || proxyRow >= rowCount())
        return -1;
    return QSortFilterProxyModel::mapToSource(index(proxyRow, 0)).row();
}

int SortFilterProxyModel::mapFromSource(int sourceRow) const
{
    if (!sourceModel())
        return -1;
    const QModelIndex proxyIndex = QSortFilterProxyModel::mapFromSource(sourceModel()->index(sourceRow, 0));
    return proxyIndex.isValid() ? proxyIndex.row() : -1;
}

void SortFilterProxyModel::classBegin()
{
    m_completed = false;
}

// Makes up for the calls skipped while the rules were being set.
void SortFilterProxyModel::componentComplete()
{
    m_completed = true;
    refilter();
    resort();
}

// The filters are joined by "and", so an empty list accepts every row.
bool SortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex &) const
{
    for (const Filter *filter : m_filters.rules()) {
        if (!filter->accepts(*this, sourceRow))
            return false;
    }
    return true;
}

// resort() asks for ascending order even when a sorter is descending, so the final tie-break by
// source row is never reversed.
bool SortFilterProxyModel::lessThan(const QModelIndex &left, const QModelIndex &right) const
{
    for (const Sorter *sorter : m_sorters.rules()) {
        if (!sorter->enabled())
            continue;
        if (const int order = sorter->compare(*this, left.row(), right.row()))
            return order < 0;
    }
    // Rows no sorter tells apart keep the source's order.
    return left.row() < right.row();
}

void registerSortFilterQmlTypes()
{
    constexpr char uri[] = "SortFilterProxyModel";
    qmlRegisterType<SortFilterProxyModel>(uri, 0, 2, "SortFilterProxyModel");
    // The abstract bases are registered so that QML knows the types its lists hold; creating one
    // there reports the text given.
    qmlRegisterUncreatableType<Filter>(uri, 0, 2, "Filter", QStringLiteral("Filter is the base of the filters"));
    qmlRegisterUncreatableType<RoleFilter>(uri, 0, 2, "RoleFilter",
                                           QStringLiteral("RoleFilter is the base of the role filters"));
    qmlRegisterType<ValueFilter>(uri, 0, 2, "ValueFilter");
    qmlRegisterType<RegExpFilter>(uri, 0, 2, "RegExpFilter");
    qmlRegisterType<AllOf>(uri, 0, 2, "AllOf");
    qmlRegisterType<AnyOf>(uri, 0, 2, "AnyOf");
    qmlRegisterUncreatableType<Sorter>(uri, 0, 2, "Sorter", QStringLiteral("Sorter is the base of the sorters"));
    qmlRegisterType<RoleSorter>(uri, 0, 2, "RoleSorter");
}
