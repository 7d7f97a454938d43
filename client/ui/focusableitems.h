#pragma once

// Collecting and ordering the items the keyboard walk visits. An item takes part when it
// declares a property "isFocusable" that is true.

#include <QList>
#include <QPointF>
#include <QString>

class QObject;
class QQuickItem;

// The centre of the item's rectangle in scene coordinates.
QPointF sceneCenterOf(const QQuickItem *item);

// Reading order by scene centre: top to bottom, then left to right; Greater is the reverse.
// Items with equal centres are not ordered by either.
bool readingOrderLess(const QObject *a, const QObject *b);
bool readingOrderGreater(const QObject *a, const QObject *b);

bool isListView(const QObject *item);

// Whether a visible item shows inside the window (a list view always counts: its content
// is larger than its view by nature).
bool liesWithinScene(const QObject *item);

// The page body (FlickableType: a Flickable that scrolls what takes the focus into view)
// whose content holds the item, when it shows on the scene; null otherwise, and null
// inside a list view. Its items may be scrolled out of view.
QQuickItem *pageBodyOf(const QQuickItem *item);

// Whether the item lies in the content of a page body that shows: scrolled out of view or
// not, the walk may reach it, and the body scrolls it into view then.
bool liesInPageBody(const QObject *item);

// The enabled focusable items below the object that lie within the scene or in a page
// body, depth first; a focusable item is taken whole, its inside is not searched.
QList<QObject *> focusableOnScene(QObject *object);
// The same by the items' own visibility, for the inside of a list, whose delegates may be
// scrolled out of view.
QList<QObject *> focusableVisible(QObject *object);

// An object as log lines name it: its class, address and object name.
QString describeObject(const QObject *object);
