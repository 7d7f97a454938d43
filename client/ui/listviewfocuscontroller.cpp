/*
 * Walks the focus through one list view: header, delegates in index order, then footer, or the
 * reverse. m_section and m_delegateIndex say which part is current, and m_focusChain holds the
 * focusable items of that part. nextDelegate and previousDelegate change the part; focusNextItem
 * and focusPreviousItem move within it and step on when it has nothing left to focus. When the
 * list runs out, m_returnNeeded is set, and FocusController then drops this object and carries on
 * outside the list.
 */
#include "listviewfocuscontroller.h"

#include "focusableitems.h"
#include "logger.h"

#include <QQuickItem>

namespace {

Logger logger("FocusController");

// Past ListView's named positioning modes (0-5); ListView leaves the view where it is and
// the current index, set just before, brings the delegate into view.
constexpr int delegatePositionMode = 6;

QQuickItem *itemProperty(const QQuickItem *object, const char *name)
{
    return qvariant_cast<QQuickItem *>(object->property(name));
}

} // namespace

ListViewFocusController::ListViewFocusController(QQuickItem *listView)
    : m_listView(listView)
{
    if (m_listView) {
        // Read once here, so a header or footer the list gets later is not seen by this
        // controller.
        m_headerItem = itemProperty(m_listView, "headerItem");
        m_footerItem = itemProperty(m_listView, "footerItem");
    }
}

QQuickItem *ListViewFocusController::currentSectionItem() const
{
    switch (m_section) {
    case Section::Header: return m_headerItem;
    case Section::Footer: return m_footerItem;
    case Section::Delegate: {
        QQuickItem *delegate = nullptr;
        // ListView returns null for a row whose delegate is not created, so the step methods bring
        // the row into view before its items are looked up.
        if (m_listView)
            QMetaObject::invokeMethod(m_listView, "itemAtIndex", Q_RETURN_ARG(QQuickItem *, delegate),
                                      Q_ARG(int, m_delegateIndex));
        return delegate;
    }
    case Section::Default: break;
    }
    logger.warning() << "No elements...";
    return nullptr;
}

// Rebuilds only the chain; the focused item and its index are kept, so the walk goes on from the
// same position.
void ListViewFocusController::reloadFocusChain()
{
    m_focusChain = focusableVisible(currentSectionItem());
}

void ListViewFocusController::resetFocusChain()
{
    m_focusChain.clear();
    m_focusedItem.clear();
    // Minus one means nothing in this section has the focus yet. In a chain of three,
    // focusNextItem then takes index 0 and focusPreviousItem index 2.
    m_focusedItemIndex = -1;
}

bool ListViewFocusController::hasHeader() const
{
    // A header without a visible focusable item counts as none, so the walk passes over it.
    return m_headerItem && !focusableVisible(m_headerItem).isEmpty();
}

bool ListViewFocusController::hasFooter() const
{
    return m_footerItem && !focusableVisible(m_footerItem).isEmpty();
}

int ListViewFocusController::itemCount() const
{
    return m_listView ? m_listView->property("count").toInt() : 0;
}

void ListViewFocusController::setDelegateIndex(int index)
{
    m_delegateIndex = index;
    if (m_listView)
        m_listView->setProperty("currentIndex", index);
}

void ListViewFocusController::scrollToCurrentSection()
{
    if (!m_listView)
        return;
    switch (m_section) {
    // leaveList also ends in this section, so a step that runs out of the list moves the view back
    // to its beginning.
    case Section::Default:
    case Section::Header: QMetaObject::invokeMethod(m_listView, "positionViewAtBeginning"); break;
    case Section::Delegate:
        QMetaObject::invokeMethod(m_listView, "positionViewAtIndex", Q_ARG(int, m_delegateIndex),
                                  Q_ARG(int, delegatePositionMode));
        break;
    case Section::Footer: QMetaObject::invokeMethod(m_listView, "positionViewAtEnd"); break;
    }
}

void ListViewFocusController::leaveList()
{
    m_returnNeeded = true;
    m_section = Section::Default;
}

// False for an empty chain: a section without items is not a place to stop, and the focus methods
// step past it.
bool ListViewFocusController::isFirstFocusItemInDelegate() const
{
    return !m_focusChain.isEmpty() && m_focusedItem == m_focusChain.first();
}

bool ListViewFocusController::isLastFocusItemInDelegate() const
{
    return !m_focusChain.isEmpty() && m_focusedItem == m_focusChain.last();
}

bool ListViewFocusController::isFirstFocusItemInListView() const
{
    switch (m_section) {
    case Section::Default: return true;
    case Section::Header: return isFirstFocusItemInDelegate();
    // Nothing may come before the item, neither another delegate nor a usable header. The footer
    // case below also requires that there are no delegates at all.
    case Section::Delegate: return isFirstFocusItemInDelegate() && m_delegateIndex == 0 && !hasHeader();
    case Section::Footer: return isFirstFocusItemInDelegate() && !hasHeader() && itemCount() == 0;
    }
    logger.warning() << "Wrong section";
    return true;
}

bool ListViewFocusController::isLastFocusItemInListView() const
{
    switch (m_section) {
    case Section::Default: return !hasHeader() && itemCount() == 0 && !hasFooter();
    case Section::Header: return isLastFocusItemInDelegate() && itemCount() == 0 && !hasFooter();
    case Section::Delegate:
        // In a list of five delegates without a usable footer, this is the last item of delegate
        // 4.
        return isLastFocusItemInDelegate() && m_delegateIndex == itemCount() - 1 && !hasFooter();
    case Section::Footer: return isLastFocusItemInDelegate();
    }
    logger.warning() << "Wrong section";
    return true;
}

// The cases fall through in walking order, so a section with nothing to offer hands over to the
// next one. Coming from the header, the delegate index is used as it stands; only a step from one
// delegate to another raises it.
void ListViewFocusController::nextDelegate()
{
    const int count = itemCount();
    switch (m_section) {
    case Section::Default:
        if (hasHeader()) {
            m_section = Section::Header;
            break;
        }
        [[fallthrough]];
    case Section::Header:
        if (count > 0) {
            m_section = Section::Delegate;
            break;
        }
        [[fallthrough]];
    case Section::Delegate:
        // With three delegates, index 1 goes on to 2; at index 2 the footer follows, or the list
        // is left.
        if (m_delegateIndex < count - 1) {
            m_section = Section::Delegate;
            setDelegateIndex(m_delegateIndex + 1);
        } else if (hasFooter()) {
            m_section = Section::Footer;
        } else {
            leaveList();
        }
        break;
    case Section::Footer: leaveList(); break;
    default: logger.error() << "Current section is invalid!"; return;
    }
    scrollToCurrentSection();
}

// The same cascade in reverse: footer, delegates from last to first, header, then out of the list.
void ListViewFocusController::previousDelegate()
{
    const int count = itemCount();
    switch (m_section) {
    case Section::Header: leaveList(); break;
    case Section::Default:
        if (hasFooter()) {
            m_section = Section::Footer;
            break;
        }
        [[fallthrough]];
    case Section::Footer:
        if (count > 0) {
            // The last delegate is entered without scrolling; setting the current index
            // already brings it into view.
            m_section = Section::Delegate;
            setDelegateIndex(count - 1);
            return;
        }
        [[fallthrough]];
    case Section::Delegate:
        if (m_delegateIndex >= 1) {
            m_section = Section::Delegate;
            setDelegateIndex(m_delegateIndex - 1);
        } else if (hasHeader()) {
            m_section = Section::Header;
        } else {
            leaveList();
        }
        break;
    default: logger.error() << "Current section is invalid!"; return;
    }
    scrollToCurrentSection();
}

// The index has to lie inside the current chain; both callers check this first.
void ListViewFocusController::focusChainItem(int index)
{
    m_focusedItemIndex = index;
    m_focusedItem = qobject_cast<QQuickItem *>(m_focusChain.at(index));
    if (m_focusedItem)
        m_focusedItem->forceActiveFocus(Qt::TabFocusReason);
}

void ListViewFocusController::focusNextItem()
{
    // Ends either with an item focused or with the return flag set. The chain is read again on
    // each pass, because nextDelegate may have changed the section. In a section that is used up,
    // the reset puts the index back to -1, so the next one starts at its first item.
    while (!m_returnNeeded) {
        reloadFocusChain();
        const int next = m_focusedItemIndex + 1;
        if (next < m_focusChain.size()) {
            focusChainItem(next);
            return;
        }
        logger.warning() << "No elements found in the delegate. Going to next delegate...";
        resetFocusChain();
        nextDelegate();
    }
}

void ListViewFocusController::focusPreviousItem()
{
    while (!m_returnNeeded) {
        // A chain that is already filled is used as it is; only after a reset is it read again for
        // the new section.
        if (m_focusChain.isEmpty()) {
            logger.info() << "Empty focusChain with current delegate:" << describeObject(currentSectionItem())
                          << "Scanning for elements...";
            reloadFocusChain();
        }
        const int previous = m_focusedItemIndex == -1 ? int(m_focusChain.size()) - 1 : m_focusedItemIndex - 1;
        if (previous >= 0 && previous < m_focusChain.size()) {
            focusChainItem(previous);
            return;
        }
        logger.warning() << "No elements found in the delegate. Going to next delegate...";
        resetFocusChain();
        previousDelegate();
    }
}

// The item must not be null. When it is not in the header's chain, the section is already set to
// Header, and FocusController discards this object on that result.
bool ListViewFocusController::focusHeaderItem(QQuickItem *item)
{
    m_section = Section::Header;
    reloadFocusChain();
    const qsizetype index = m_focusChain.indexOf(item);
    if (index < 0)
        return false;
    // Kept with the item so that a following focusNextItem goes on from the header item's place.
    m_focusedItemIndex = int(index);
    scrollToCurrentSection();
    m_focusedItem = item;
    item->forceActiveFocus(Qt::TabFocusReason);
    return true;
}
