#pragma once

#include <QHash>
#include <QList>
#include <QQmlListProperty>
#include <QQmlParserStatus>
#include <QSortFilterProxyModel>
#include <QVariantMap>

#include "sortfilters.h"

// The sort-and-filter proxy of the QML pages, in the QML module "SortFilterProxyModel"
// 0.2: the rows of `sourceModel` that pass every enabled filter, in the order of the
// sorters (the first that tells two rows apart decides; with none the source's order
// stays). Filters and sorters are QML objects that name the source's roles; any change of
// theirs, of the source's rows or of its role names filters and sorts again.
class SortFilterProxyModel : public QSortFilterProxyModel, public QQmlParserStatus
{
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
    Q_PROPERTY(QQmlListProperty<Filter> filters READ filtersProperty)
    Q_PROPERTY(QQmlListProperty<Sorter> sorters READ sortersProperty)

public:
    explicit SortFilterProxyModel(QObject *parent = nullptr);

    int count() const { return rowCount(); }

    QQmlListProperty<Filter> filtersProperty() { return m_filters.property(); }
    QQmlListProperty<Sorter> sortersProperty() { return m_sorters.property(); }

    // The row's value of the named role in the source model (invalid for an unknown name).
    QVariant sourceValue(int sourceRow, const QString &roleName) const;

    Q_INVOKABLE int roleForName(const QString &roleName) const;
    // A row as {role name: value}, as delegates see it; empty outside the rows.
    Q_INVOKABLE QVariantMap get(int row) const;
    Q_INVOKABLE QVariant get(int row, const QString &roleName) const;
    Q_INVOKABLE int mapToSource(int proxyRow) const;
    Q_INVOKABLE int mapFromSource(int sourceRow) const;

    void classBegin() override;
    void componentComplete() override;

signals:
    void countChanged();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex &sourceParent) const override;
    bool lessThan(const QModelIndex &left, const QModelIndex &right) const override;

private:
    void refilter();
    void resort();
    void updateRoleNames();

    RuleList<Filter> m_filters;
    RuleList<Sorter> m_sorters;
    QHash<QString, int> m_roles;
    // QML sets the rules one by one; the rows are worked out once they all are.
    bool m_completed = true;
};

// Registers the module's types; called once before QML that imports it loads.
void registerSortFilterQmlTypes();
