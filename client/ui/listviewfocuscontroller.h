#pragma once

#include <QList>
#include <QPointer>

class QObject;
class QQuickItem;

// Walks the inside of one list view for the keyboard: the header's items, then every
// delegate's, then the footer's, and back. It lives while the walk stays in the list;
// once it has gone past either end it asks to return to the page (isReturnNeeded).
class ListViewFocusController
{
public:
    enum class Section { Default = 0, Header = 1, Delegate = 2, Footer = 3 };

    explicit ListViewFocusController(QQuickItem *listView);

    // The next or previous section or delegate, scrolling the list to it.
    void nextDelegate();
    void previousDelegate();
    void focusNextItem();
    void focusPreviousItem();

    void reloadFocusChain();
    void resetFocusChain();

    bool isFirstFocusItemInListView() const;
    bool isLastFocusItemInListView() const;
    bool isFirstFocusItemInDelegate() const;
    bool isLastFocusItemInDelegate() const;
    bool isReturnNeeded() const { return m_returnNeeded; }

    // Starts the walk on an item of the header; false when the header does not hold it.
    bool focusHeaderItem(QQuickItem *item);

private:
    QQuickItem *currentSectionItem() const;
    bool hasHeader() const;
    bool hasFooter() const;
    int itemCount() const;
    void setDelegateIndex(int index);
    void scrollToCurrentSection();
    void focusChainItem(int index);
    void leaveList();

    QPointer<QQuickItem> m_listView;
    Section m_section = Section::Default;
    QPointer<QQuickItem> m_headerItem;
    QPointer<QQuickItem> m_footerItem;
    QList<QObject *> m_focusChain;
    QPointer<QQuickItem> m_focusedItem;
    int m_focusedItemIndex = -1;
    int m_delegateIndex = 0;
    bool m_returnNeeded = false;
};
