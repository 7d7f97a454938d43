#include "focusableitems.h"

#include "logger.h"

#include <QDebug>
#include <QQuickItem>
#include <QQuickWindow>
#include <QRectF>
#include <QSet>

#include <functional>

namespace {

Logger logger("FocusController");

// The children the walk descends into. For a Quick item these are its child items:
// the items a Repeater or a view makes have no object parent, only a parent item. For
// anything else (a window, a popup) its object children, some of which are items that
// are also child items of another child; the visited set keeps each item once.
QList<QObject *> walkChildren(QObject *object)
{
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        const QList<QQuickItem *> items = item->childItems();
        return QList<QObject *>(items.cbegin(), items.cend());
    }
    return object->children();
}

void collectFocusable(QObject *object, const std::function<bool(QObject *)> &shows, QSet<QObject *> &visited,
                      QList<QObject *> &found)
{
    for (QObject *child : walkChildren(object)) {
        if (visited.contains(child))
            continue;
        visited.insert(child);
        auto *item = qobject_cast<QQuickItem *>(child);
        if (child->property("isFocusable").toBool() && shows(child) && item && item->isEnabled()) {
            found.append(child);
            continue;
        }
        collectFocusable(child, shows, visited, found);
    }
}

QList<QObject *> collectFocusable(QObject *object, const std::function<bool(QObject *)> &shows)
{
    QList<QObject *> found;
    if (!object)
        return found;
    QSet<QObject *> visited{object};
    collectFocusable(object, shows, visited, found);
    return found;
}

// Inclusive on every edge, so that an item of no size still lies where its point is.
bool liesInside(const QRectF &inner, const QRectF &outer)
{
    return inner.left() >= outer.left() && inner.right() <= outer.right() && inner.top() >= outer.top()
           && inner.bottom() <= outer.bottom();
}

} // namespace

QPointF sceneCenterOf(const QQuickItem *item)
{
    if (!item)
        return {};
    const QPointF center(item->x() + item->width() / 2, item->y() + item->height() / 2);
    const QQuickItem *parent = item->parentItem();
    return parent ? parent->mapToScene(center) : center;
}

bool readingOrderLess(const QObject *a, const QObject *b)
{
    const QPointF first = sceneCenterOf(qobject_cast<const QQuickItem *>(a));
    const QPointF second = sceneCenterOf(qobject_cast<const QQuickItem *>(b));
    if (first.y() != second.y())
        return first.y() < second.y();
    return first.x() < second.x();
}

bool readingOrderGreater(const QObject *a, const QObject *b)
{
    const QPointF first = sceneCenterOf(qobject_cast<const QQuickItem *>(a));
    const QPointF second = sceneCenterOf(qobject_cast<const QQuickItem *>(b));
    if (first.y() != second.y())
        return first.y() > second.y();
    return first.x() > second.x();
}

bool isListView(const QObject *item)
{
    return item && item->inherits("QQuickListView");
}

bool liesWithinScene(const QObject *object)
{
    const auto *item = qobject_cast<const QQuickItem *>(object);
    if (!item) {
        logger.warning() << "Couldn't recognize object as item";
        return false;
    }
    if (!item->isVisible())
        return false;
    QQuickWindow *window = item->window();
    if (!window) {
        logger.warning() << "Couldn't get the window on the Scene check";
        return false;
    }
    QQuickItem *content = window->contentItem();
    if (!content) {
        logger.warning() << "Couldn't get the content item on the Scene check";
        return false;
    }
    // childrenRect is not const, though it only reads.
    auto *mutableItem = const_cast<QQuickItem *>(item);
    const QRectF itemRect = mutableItem->mapRectToScene(mutableItem->childrenRect());
    const QRectF sceneRect = content->mapRectToScene(content->childrenRect());
    return liesInside(itemRect, sceneRect) || isListView(item);
}

QQuickItem *pageBodyOf(const QQuickItem *item)
{
    for (QQuickItem *parent = item ? item->parentItem() : nullptr; parent; parent = parent->parentItem()) {
        if (!parent->inherits("QQuickFlickable"))
            continue;
        // A list's delegates are walked by the list walker, which scrolls the list itself.
        if (isListView(parent))
            return nullptr;
        // Only a page body scrolls what takes the focus into view; a plain Flickable does not.
        if (parent->metaObject()->indexOfMethod("ensureVisible(QVariant)") < 0)
            continue;
        if (!parent->isVisible() || !parent->window())
            return nullptr;
        QQuickItem *content = parent->window()->contentItem();
        const QRectF bodyRect = parent->mapRectToScene(QRectF(0, 0, parent->width(), parent->height()));
        return content && bodyRect.intersects(content->mapRectToScene(content->childrenRect())) ? parent : nullptr;
    }
    return nullptr;
}

bool liesInPageBody(const QObject *object)
{
    const auto *item = qobject_cast<const QQuickItem *>(object);
    if (!item || !item->isVisible())
        return false;
    QQuickItem *body = pageBodyOf(item);
    auto *content = body ? body->property("contentItem").value<QQuickItem *>() : nullptr;
    if (!content)
        return false;
    // Within the content's extent: what lies beyond it (a collapsed drawer's panel below
    // the page) is not part of the page the body scrolls over.
    constexpr qreal tolerance = 1;
    const QRectF rect = item->mapRectToItem(content, QRectF(0, 0, item->width(), item->height()));
    const qreal contentHeight = body->property("contentHeight").toReal();
    return rect.top() >= -tolerance && rect.bottom() <= contentHeight + tolerance;
}

QList<QObject *> focusableOnScene(QObject *object)
{
    return collectFocusable(object, [](QObject *child) { return liesWithinScene(child) || liesInPageBody(child); });
}

QList<QObject *> focusableVisible(QObject *object)
{
    return collectFocusable(object, [](QObject *child) { return child->property("visible").toBool(); });
}

QString describeObject(const QObject *object)
{
    QString text;
    QDebug(&text).nospace() << object;
    return text;
}
