#pragma once

#include <QCollator>
#include <QList>
#include <QObject>
#include <QQmlListProperty>
#include <QRegularExpression>
#include <QString>
#include <QVariant>

#include <functional>

class SortFilterProxyModel;

// The rules a SortFilterProxyModel applies, written in QML as its filters and sorters.
// One rule object may serve several proxies at once (the containers filters are shared by
// every protocol list), so a proxy never owns the rules it is given.

// A condition on one source row. A disabled filter lets every row through; an inverted
// one keeps the rows the condition refuses.
class Filter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(bool inverted READ inverted WRITE setInverted NOTIFY invertedChanged)

public:
    using QObject::QObject;

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    bool inverted() const { return m_inverted; }
    void setInverted(bool inverted);

    // Whether the row passes, with enabled and inverted taken into account.
    bool accepts(const SortFilterProxyModel &proxy, int sourceRow) const;

signals:
    void enabledChanged();
    void invertedChanged();
    // Any change that can change which rows pass.
    void changed();

protected:
    virtual bool matches(const SortFilterProxyModel &proxy, int sourceRow) const = 0;

private:
    bool m_enabled = true;
    bool m_inverted = false;
};

// A filter on the value of one role, named as the source model names it.
class RoleFilter : public Filter
{
    Q_OBJECT
    Q_PROPERTY(QString roleName READ roleName WRITE setRoleName NOTIFY roleNameChanged)

public:
    using Filter::Filter;

    QString roleName() const { return m_roleName; }
    void setRoleName(const QString &roleName);

signals:
    void roleNameChanged();

protected:
    QVariant sourceValue(const SortFilterProxyModel &proxy, int sourceRow) const;

private:
    QString m_roleName;
    QCollator m_collator;
};

// Rows whose role equals the value; with no value set every row passes.
class ValueFilter : public RoleFilter
{
    Q_OBJECT
    Q_PROPERTY(QVariant value READ value WRITE setValue NOTIFY valueChanged)

public:
    using RoleFilter::RoleFilter;

    QVariant value() const { return m_value; }
    void setValue(const QVariant &value);

signals:
    void valueChanged();

protected:
    bool matches(const SortFilterProxyModel &proxy, int sourceRow) const override;

private:
    QVariant m_value;
};

// Rows whose role, as text, contains a match of the pattern (a search field's filter);
// an empty pattern lets every row through.
class RegExpFilter : public RoleFilter
{
    Q_OBJECT
    Q_PROPERTY(QString pattern READ pattern WRITE setPattern NOTIFY patternChanged)
    Q_PROPERTY(Qt::CaseSensitivity caseSensitivity READ caseSensitivity WRITE setCaseSensitivity
                   NOTIFY caseSensitivityChanged)

public:
    using RoleFilter::RoleFilter;

    QString pattern() const { return m_expression.pattern(); }
    void setPattern(const QString &pattern);
    Qt::CaseSensitivity caseSensitivity() const;
    void setCaseSensitivity(Qt::CaseSensitivity sensitivity);

signals:
    void patternChanged();
    void caseSensitivityChanged();

protected:
    bool matches(const SortFilterProxyModel &proxy, int sourceRow) const override;

private:
    QRegularExpression m_expression;
};

// The rules a proxy or a group is given, as QML lists them. They are not owned: a change
// of one, its removal from the list and its destruction are all reported through onChange.
template <typename Rule>
class RuleList
{
public:
    RuleList(QObject *owner, std::function<void()> onChange) : m_owner(owner), m_onChange(std::move(onChange)) {}

    QQmlListProperty<Rule> property() { return QQmlListProperty<Rule>(m_owner, this, &append, &count, &at, &clear); }
    const QList<Rule *> &rules() const { return m_rules; }

    void add(Rule *rule)
    {
        if (!rule)
            return;
        m_rules.append(rule);
        QObject::connect(rule, &Rule::changed, m_owner, m_onChange);
        QObject::connect(rule, &QObject::destroyed, m_owner, [this, rule] {
            m_rules.removeAll(rule);
            m_onChange();
        });
        m_onChange();
    }

    void clearAll()
    {
        for (Rule *rule : std::as_const(m_rules))
            QObject::disconnect(rule, nullptr, m_owner, nullptr);
        m_rules.clear();
        m_onChange();
    }

private:
    static RuleList *of(QQmlListProperty<Rule> *list) { return static_cast<RuleList *>(list->data); }
    static void append(QQmlListProperty<Rule> *list, Rule *rule) { of(list)->add(rule); }
    static qsizetype count(QQmlListProperty<Rule> *list) { return of(list)->m_rules.size(); }
    static Rule *at(QQmlListProperty<Rule> *list, qsizetype index) { return of(list)->m_rules.value(index); }
    static void clear(QQmlListProperty<Rule> *list) { of(list)->clearAll(); }

    QObject *m_owner;
    std::function<void()> m_onChange;
    QList<Rule *> m_rules;
};

// A group of filters written as its children: AllOf passes a row that every enabled child
// passes, AnyOf one that at least one enabled child passes. A group without enabled
// children passes every row.
class FilterGroup : public Filter
{
    Q_OBJECT
    Q_PROPERTY(QQmlListProperty<Filter> filters READ filtersProperty)
    Q_CLASSINFO("DefaultProperty", "filters")

public:
    explicit FilterGroup(QObject *parent = nullptr);

    QQmlListProperty<Filter> filtersProperty() { return m_filters.property(); }

protected:
    const QList<Filter *> &children() const { return m_filters.rules(); }

private:
    RuleList<Filter> m_filters;
};

class AllOf : public FilterGroup
{
    Q_OBJECT

public:
    using FilterGroup::FilterGroup;

protected:
    bool matches(const SortFilterProxyModel &proxy, int sourceRow) const override;
};

class AnyOf : public FilterGroup
{
    Q_OBJECT

public:
    using FilterGroup::FilterGroup;

protected:
    bool matches(const SortFilterProxyModel &proxy, int sourceRow) const override;
};

// An order of the rows; a disabled sorter takes no part.
class Sorter : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)
    Q_PROPERTY(Qt::SortOrder sortOrder READ sortOrder WRITE setSortOrder NOTIFY sortOrderChanged)

public:
    using QObject::QObject;

    bool enabled() const { return m_enabled; }
    void setEnabled(bool enabled);
    Qt::SortOrder sortOrder() const { return m_sortOrder; }
    void setSortOrder(Qt::SortOrder order);

    // Negative when the left row comes first, positive when the right one does, 0 when
    // this sorter does not tell them apart; the sort order is applied.
    int compare(const SortFilterProxyModel &proxy, int leftRow, int rightRow) const;

signals:
    void enabledChanged();
    void sortOrderChanged();
    void changed();

protected:
    virtual int compareAscending(const SortFilterProxyModel &proxy, int leftRow, int rightRow) const = 0;

private:
    bool m_enabled = true;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

// Orders by the value of one role: numbers as numbers, texts as the default locale orders
// them (with the digits in a text read as numbers, so "node9" comes before "node10").
class RoleSorter : public Sorter
{
    Q_OBJECT
    Q_PROPERTY(QString roleName READ roleName WRITE setRoleName NOTIFY roleNameChanged)

public:
    explicit RoleSorter(QObject *parent = nullptr);

    QString roleName() const { return m_roleName; }
    void setRoleName(const QString &roleName);

signals:
    void roleNameChanged();

protected:
    int compareAscending(const SortFilterProxyModel &proxy, int leftRow, int rightRow) const override;

private:
    QString m_roleName;
    QCollator m_collator;
};
