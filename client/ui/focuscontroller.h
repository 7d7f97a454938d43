#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

#include <memory>

class ListViewFocusController;
class QQmlApplicationEngine;
class QQuickItem;

// Moves the keyboard focus over the visible focusable items of the current root (the
// main window, or the drawer or popup open on top of it) in reading order, and through
// the inside of lists. Items a page body has scrolled out of view count too: the body
// scrolls them in as they take the focus, and Up and Down scroll the body a step where
// the next item does not show yet. The chain is rebuilt on every move, so pages may change freely
// between key presses. Problems end in a log line and the focus on the window's default
// item. GUI thread only.
class FocusController : public QObject
{
    Q_OBJECT

public:
    explicit FocusController(QQmlApplicationEngine *engine, QObject *parent = nullptr);
    ~FocusController() override;

    Q_INVOKABLE void nextKeyTabItem();
    Q_INVOKABLE void previousKeyTabItem();
    Q_INVOKABLE void nextKeyUpItem();
    Q_INVOKABLE void nextKeyDownItem();
    Q_INVOKABLE void nextKeyLeftItem();
    Q_INVOKABLE void nextKeyRightItem();

    Q_INVOKABLE void setFocusItem(QQuickItem *item);
    Q_INVOKABLE void focusListViewHeaderItem(QQuickItem *listView, QQuickItem *item);
    Q_INVOKABLE void setFocusOnDefaultItem();

    // Drawers and popups push themselves when they open and drop themselves when they close.
    Q_INVOKABLE void pushRootObject(QObject *object);
    Q_INVOKABLE void dropRootObject(QObject *object);
    Q_INVOKABLE void resetRootObject();

    // Test hook: stands in for the engine's first root object, where there is no engine.
    void setRootObjectForTesting(QObject *root);

signals:
    void focusedItemChanged();

private:
    enum class Direction { Forward, Backward };

    QObject *rootObject() const;
    void findDefaultFocusItem(QObject *root);
    void reload(Direction direction);
    void move(Direction direction);
    void moveOrScroll(Direction direction);
    void focusNextListViewItem();
    void focusPreviousListViewItem();
    void resetListView();

    QQmlApplicationEngine *m_engine;
    QPointer<QObject> m_rootForTesting;
    QList<QObject *> m_focusChain;
    QPointer<QQuickItem> m_focusedItem;
    QList<QPointer<QObject>> m_rootObjects;
    QPointer<QQuickItem> m_defaultFocusItem;
    std::unique_ptr<ListViewFocusController> m_listViewController;
};
