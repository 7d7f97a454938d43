/*
 * Turns key presses into focus changes. Tab, Left and Right go straight to move, while Up and Down
 * go through moveOrScroll, which may scroll a page body instead. Outside lists, m_focusedItem is
 * set and focusedItemChanged is emitted, and the handler connected in the constructor gives the
 * item the focus. Inside a list, m_focusedItem stays on the list itself, and m_listViewController
 * walks its header, delegates and footer and focuses their items without that signal. Code that
 * points m_focusedItem at something outside the list drops the list controller first, so the two
 * stay in step.
 */
#include "focuscontroller.h"

#include "focusableitems.h"
#include "listviewfocuscontroller.h"
#include "logger.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>

#include <algorithm>

namespace {

Logger logger("FocusController");

constexpr char defaultFocusItemName[] = "defaultFocusItem";

} // namespace

FocusController::FocusController(QQmlApplicationEngine *engine, QObject *parent)
    : QObject(parent), m_engine(engine)
{
    // The signal is what moves the real focus, so code that sets m_focusedItem outside a list has
    // to emit it as well. A null item leaves the active focus where it is.
    connect(this, &FocusController::focusedItemChanged, this, [this] {
        if (m_focusedItem)
            m_focusedItem->forceActiveFocus(Qt::TabFocusReason);
    });
    if (m_engine) {
        connect(m_engine, &QQmlApplicationEngine::objectCreated, this,
                [this](QObject *object, const QUrl &) { findDefaultFocusItem(object); });
        if (!m_engine->rootObjects().isEmpty())
            findDefaultFocusItem(m_engine->rootObjects().constFirst());
    }
}

FocusController::~FocusController() = default;

void FocusController::setRootObjectForTesting(QObject *root)
{
    m_rootForTesting = root;
    findDefaultFocusItem(root);
}

void FocusController::findDefaultFocusItem(QObject *root)
{
    // Only the first root is the main window; later objects of the engine are not.
    if (!root || m_defaultFocusItem)
        return;
    // While no default item is held, each object the engine creates is searched; the first hit
    // ends the search.
    m_defaultFocusItem = root->findChild<QQuickItem *>(QLatin1String(defaultFocusItemName));
}

QObject *FocusController::rootObject() const
{
    // The object pushed last wins. If it was destroyed without being dropped, its QPointer reads
    // as null, and reload then clears the whole stack, so the following move starts from the main
    // window again.
    if (!m_rootObjects.isEmpty())
        return m_rootObjects.constLast();
    if (m_engine && !m_engine->rootObjects().isEmpty())
        return m_engine->rootObjects().constFirst();
    return m_rootForTesting;
}

void FocusController::nextKeyTabItem()
{
    move(Direction::Forward);
}

void FocusController::previousKeyTabItem()
{
    move(Direction::Backward);
}

void FocusController::nextKeyUpItem()
{
    moveOrScroll(Direction::Backward);
}

void FocusController::nextKeyDownItem()
{
    moveOrScroll(Direction::Forward);
}

void FocusController::nextKeyLeftItem()
{
    move(Direction::Backward);
}

void FocusController::nextKeyRightItem()
{
    move(Direction::Forward);
}

// Dropping the list controller makes the next move start from this item's place in the chain. The
// signal goes out even when the item is already the focused one, which forces the focus onto it
// again.
void FocusController::setFocusItem(QQuickItem *item)
{
    resetListView();
    m_focusedItem = item;
    emit focusedItemChanged();
}

void FocusController::setFocusOnDefaultItem()
{
    setFocusItem(m_defaultFocusItem);
}

void FocusController::focusListViewHeaderItem(QQuickItem *listView, QQuickItem *item)
{
    if (!listView || !item)
        return;
    // On success m_focusedItem becomes the list, not the header item, because move recognises a
    // walk inside a list by that. No signal is emitted: it would take the focus from the header
    // item and give it to the list.
    m_listViewController = std::make_unique<ListViewFocusController>(listView);
    if (m_listViewController->focusHeaderItem(item))
        m_focusedItem = listView;
    else
        resetListView();
}

void FocusController::pushRootObject(QObject *object)
{
    m_rootObjects.append(object);
    // A list controller belongs to a list under the old root. m_focusedItem is kept; if it is not
    // in the new root's chain, the next move starts at the first entry.
    resetListView();
}

void FocusController::dropRootObject(QObject *object)
{
    if (m_rootObjects.isEmpty())
        return;
    QObject *top = m_rootObjects.constLast();
    // Roots have to be dropped in the reverse order of their pushing. Any other object is only
    // logged and the stack stays as it is.
    if (top == object) {
        m_rootObjects.removeLast();
        resetListView();
        m_focusedItem = m_defaultFocusItem;
        emit focusedItemChanged();
        return;
    }
    logger.warning() << "TRY TO DROP WRONG ROOT OBJECT:" << describeObject(top) << "SHOULD BE:"
                     << describeObject(object);
}

void FocusController::resetRootObject()
{
    m_rootObjects.clear();
}

void FocusController::resetListView()
{
    m_listViewController.reset();
}

void FocusController::reload(Direction direction)
{
    m_focusChain.clear();

    QObject *root = rootObject();
    if (!root) {
        logger.error() << "No ROOT OBJECT found!";
        resetRootObject();
        resetListView();
        return;
    }

    // Sorted so that the element after the focused one is always the next in the move's
    // direction.
    m_focusChain = focusableOnScene(root);
    // Items that compare equal keep the order in which focusableOnScene gave them.
    std::stable_sort(m_focusChain.begin(), m_focusChain.end(),
                     direction == Direction::Forward ? readingOrderLess : readingOrderGreater);

    if (m_focusChain.isEmpty()) {
        logger.warning() << "Focus chain is empty!";
        resetRootObject();
        resetListView();
    }
}

void FocusController::move(Direction direction)
{
    reload(direction);

    // When the walk reaches the end of the list, these methods drop the controller and call move
    // again. m_focusedItem is still the list then, so the second pass goes on from the list's own
    // place in the chain.
    if (m_listViewController && isListView(m_focusedItem)) {
        direction == Direction::Forward ? focusNextListViewItem() : focusPreviousListViewItem();
        return;
    }

    if (m_focusChain.isEmpty()) {
        logger.warning() << "There are no items to navigate";
        setFocusItem(m_defaultFocusItem);
        return;
    }

    const qsizetype focusedIndex = m_focusChain.indexOf(m_focusedItem.data());
    // An item missing from the chain and the last item both lead to the first entry. With A, B, C
    // on screen, a backward chain is C, B, A: from B at index 1 the target is A, and from A at
    // index 2 it wraps to C.
    const bool wraps = focusedIndex < 0 || focusedIndex == m_focusChain.size() - 1;
    QObject *target = wraps ? m_focusChain.constFirst() : m_focusChain.at(focusedIndex + 1);

    if (isListView(target)) {
        m_listViewController = std::make_unique<ListViewFocusController>(qobject_cast<QQuickItem *>(target));
        m_focusedItem = qobject_cast<QQuickItem *>(target);
        if (direction == Direction::Forward) {
            // A new controller stands before the list's first section, so it has to step into one
            // before an item can be focused. If there is nothing to enter, it asks to return and
            // the walk passes on.
            m_listViewController->nextDelegate();
            focusNextListViewItem();
        } else {
            m_listViewController->previousDelegate();
            focusPreviousListViewItem();
        }
        return;
    }

    auto *item = qobject_cast<QQuickItem *>(target);
    if (!item) {
        logger.warning() << "Failed to get item to focus on. Setting focus on default";
        setFocusItem(m_defaultFocusItem);
        return;
    }
    resetListView();
    m_focusedItem = item;
    emit focusedItemChanged();
}

void FocusController::moveOrScroll(Direction direction)
{
    // Scrolling is considered only for an item in a page body and outside a list walk. Once the
    // body is at its end in this direction, the key acts like a plain move.
    QQuickItem *body = pageBodyOf(m_focusedItem);
    if (!body || (m_listViewController && isListView(m_focusedItem))) {
        move(direction);
        return;
    }
    const bool forward = direction == Direction::Forward;
    const bool atEnd = body->property(forward ? "atYEnd" : "atYBeginning").toBool();
    if (atEnd) {
        move(direction);
        return;
    }

    reload(direction);
    const qsizetype focusedIndex = m_focusChain.indexOf(m_focusedItem.data());
    // Unlike move, this does not wrap: on the last entry next is null, so the body scrolls on
    // until it reaches its end.
    auto *next = focusedIndex >= 0 && focusedIndex + 1 < m_focusChain.size()
                     ? qobject_cast<QQuickItem *>(m_focusChain.at(focusedIndex + 1))
                     : nullptr;
    // The next item of the same body that shows whole is one step away; anything else
    // (an item further down the text, or none before the body's end) waits for the text
    // between to be scrolled through.
    if (next && pageBodyOf(next) == body) {
        const QRectF shown = next->mapRectToItem(body, QRectF(0, 0, next->width(), next->height()));
        // In a body 400 high, an item at 380 with a height of 40 ends at 420, so the text scrolls
        // a step and the focus stays.
        if (shown.top() >= 0 && shown.bottom() <= body->height()) {
            move(direction);
            return;
        }
    }
    if (next && pageBodyOf(next) != body) {
        move(direction);
        return;
    }
    QMetaObject::invokeMethod(body, "scrollStep", Q_ARG(QVariant, forward));
}

// The chain is read again before the checks, since they compare the focused item with its ends. At
// the last item of a delegate the chain is reset before the step, so that focusNextItem starts at
// the first item of the next section.
void FocusController::focusNextListViewItem()
{
    m_listViewController->reloadFocusChain();
    if (m_listViewController->isLastFocusItemInListView() || m_listViewController->isReturnNeeded()) {
        resetListView();
        move(Direction::Forward);
        return;
    }
    if (m_listViewController->isLastFocusItemInDelegate()) {
        m_listViewController->resetFocusChain();
        m_listViewController->nextDelegate();
    }
    m_listViewController->focusNextItem();
}

// The mirror of focusNextListViewItem: after the reset, focusPreviousItem starts at the last item
// of the section before.
void FocusController::focusPreviousListViewItem()
{
    m_listViewController->reloadFocusChain();
    if (m_listViewController->isFirstFocusItemInListView() || m_listViewController->isReturnNeeded()) {
        resetListView();
        move(Direction::Backward);
        return;
    }
    if (m_listViewController->isFirstFocusItemInDelegate()) {
        m_listViewController->resetFocusChain();
        m_listViewController->previousDelegate();
    }
    m_listViewController->focusPreviousItem();
}
