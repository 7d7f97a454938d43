/*
 * Implements the conditions and orders that a proxy applies to source rows. A setter stores the
 * value, then emits the property's own signal and changed(), on which the rule lists make their
 * proxies work again. In the other direction a proxy calls accepts() or compare(), which wrap the
 * subclass's matches() or compareAscending() with the inversion or the sort order. Rules keep no
 * results and receive the proxy with each call, which is what lets several proxies share one.
 */
#include "sortfilters.h"

#include "sortfilterproxymodel.h"

void Filter::setEnabled(bool enabled)
{
    // Setting the same value again emits nothing, so it costs no new pass over the rows.
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
    emit changed();
}

void Filter::setInverted(bool inverted)
{
    if (m_inverted == inverted)
        return;
    m_inverted = inverted;
    emit invertedChanged();
    emit changed();
}

// Disabled is tested before inversion, so a disabled inverted filter still passes every row.
// Inversion also turns a default pass round: an enabled, inverted ValueFilter without a value
// refuses every row.
bool Filter::accepts(const SortFilterProxyModel &proxy, int sourceRow) const
{
    if (!m_enabled)
        return true;
    return matches(proxy, sourceRow) != m_inverted;
}

void RoleFilter::setRoleName(const QString &roleName)
{
    if (m_roleName == roleName)
        return;
    m_roleName = roleName;
    emit roleNameChanged();
    emit changed();
}

QVariant RoleFilter::sourceValue(const SortFilterProxyModel &proxy, int sourceRow) const
{
    return proxy.sourceValue(sourceRow, m_roleName);
}

void ValueFilter::setValue(const QVariant &value)
{
    // Validity counts separately: an invalid value switches the condition off, while a valid empty
    // one is still compared with the rows.
    if (m_value == value && m_value.isValid() == value.isValid())
        return;
    m_value = value;
    emit valueChanged();
    emit changed();
}

bool ValueFilter::matches(const SortFilterProxyModel &proxy, int sourceRow) const
{
    if (!m_value.isValid())
        return true;
    // QVariant compares numbers by value, so an enum's int matches a JavaScript number.
    return sourceValue(proxy, sourceRow) == m_value;
}

void RegExpFilter::setPattern(const QString &pattern)
{
    if (m_expression.pattern() == pattern)
        return;
    m_expression.setPattern(pattern);
    emit patternChanged();
    emit changed();
}

Qt::CaseSensitivity RegExpFilter::caseSensitivity() const
{
    // The expression's options are the only store of this setting, so getter and matching cannot
    // disagree.
    return m_expression.patternOptions().testFlag(QRegularExpression::CaseInsensitiveOption) ? Qt::CaseInsensitive
                                                                                             : Qt::CaseSensitive;
}

void RegExpFilter::setCaseSensitivity(Qt::CaseSensitivity sensitivity)
{
    if (caseSensitivity() == sensitivity)
        return;
    m_expression.setPatternOptions(sensitivity == Qt::CaseInsensitive ? QRegularExpression::CaseInsensitiveOption
                                                                      : QRegularExpression::NoPatternOption);
    emit caseSensitivityChanged();
    emit changed();
}

// The pattern may match anywhere in the text. With "(" typed so far the expression is invalid and
// every row passes.
bool RegExpFilter::matches(const SortFilterProxyModel &proxy, int sourceRow) const
{
    // An unfinished pattern typed into a search field filters nothing out rather than all.
    if (m_expression.pattern().isEmpty() || !m_expression.isValid())
        return true;
    return m_expression.match(sourceValue(proxy, sourceRow).toString()).hasMatch();
}

// A child's change is emitted again as the group's own, so it climbs through nested groups to the
// proxy.
FilterGroup::FilterGroup(QObject *parent) : Filter(parent), m_filters(this, [this] { emit changed(); })
{
}

bool AllOf::matches(const SortFilterProxyModel &proxy, int sourceRow) const
{
    for (const Filter *filter : children()) {
        if (!filter->accepts(proxy, sourceRow))
            return false;
    }
    return true;
}

// Unlike AllOf, this has to skip disabled children itself: accepts() is true for them, so a single
// one would pass every row. With one disabled child and one enabled child that refuses, the result
// is false.
bool AnyOf::matches(const SortFilterProxyModel &proxy, int sourceRow) const
{
    bool anyEnabled = false;
    for (const Filter *filter : children()) {
        if (!filter->enabled())
            continue;
        anyEnabled = true;
        if (filter->accepts(proxy, sourceRow))
            return true;
    }
    return !anyEnabled;
}

void Sorter::setEnabled(bool enabled)
{
    if (m_enabled == enabled)
        return;
    m_enabled = enabled;
    emit enabledChanged();
    emit changed();
}

void Sorter::setSortOrder(Qt::SortOrder order)
{
    if (m_sortOrder == order)
        return;
    m_sortOrder = order;
    emit sortOrderChanged();
    emit changed();
}

// Does not look at enabled; lessThan() skips disabled sorters before calling it. Negation swaps -1
// and 1 and leaves 0, so ties go on to the next sorter in either order.
int Sorter::compare(const SortFilterProxyModel &proxy, int leftRow, int rightRow) const
{
    const int result = compareAscending(proxy, leftRow, rightRow);
    return m_sortOrder == Qt::AscendingOrder ? result : -result;
}

RoleSorter::RoleSorter(QObject *parent) : Sorter(parent)
{
    m_collator.setNumericMode(true);
}

void RoleSorter::setRoleName(const QString &roleName)
{
    if (m_roleName == roleName)
        return;
    m_roleName = roleName;
    emit roleNameChanged();
    emit changed();
}

namespace {

// Goes by the stored type, not the content: the text "10" is not a number here. Bool counts as
// one, which puts false before true.
bool isNumber(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Bool:
        return true;
    default:
        return false;
    }
}

} // namespace

int RoleSorter::compareAscending(const SortFilterProxyModel &proxy, int leftRow, int rightRow) const
{
    const QVariant left = proxy.sourceValue(leftRow, m_roleName);
    const QVariant right = proxy.sourceValue(rightRow, m_roleName);
    // Both sides have to be numbers. 9 and 10 give -1; a number beside a text is compared as text
    // by the collator.
    if (isNumber(left) && isNumber(right)) {
        const double a = left.toDouble();
        const double b = right.toDouble();
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    return m_collator.compare(left.toString(), right.toString());
}
