/*
 * Checks the strict orders readingOrderLess and readingOrderGreater, and the helper sceneCenterOf,
 * on bare QQuickItems that need no window. The orders compare the centres of two items in scene
 * coordinates, by row first and by column when the rows are equal. Each data row places item a
 * under a parent of its own and item b directly in the scene, so a comparison of local positions
 * would fail the rows where that parent is moved.
 */
#include "focusableitems.h"

#include <QQuickItem>
#include <QTest>

#include <memory>

class TestFocusableItems : public QObject
{
    Q_OBJECT

private slots:
    void readingOrder_data();
    void readingOrder();
    void sceneCenterIsMappedThroughTheParents();
};

void TestFocusableItems::readingOrder_data()
{
    QTest::addColumn<QRectF>("a");
    QTest::addColumn<QPointF>("aParentAt"); // where a's parent lies in the scene
    QTest::addColumn<QRectF>("b");
    QTest::addColumn<bool>("less");
    // Two columns are needed because less and greater are not opposites: for equal centres both
    // are false.
    QTest::addColumn<bool>("greater");

    const QPointF atOrigin(0, 0);
    QTest::newRow("a above b") << QRectF(0, 0, 10, 10) << atOrigin << QRectF(0, 20, 10, 10) << true << false;
    QTest::newRow("a below b") << QRectF(0, 20, 10, 10) << atOrigin << QRectF(0, 0, 10, 10) << false << true;
    QTest::newRow("one row, a to the left") << QRectF(0, 0, 10, 10) << atOrigin << QRectF(20, 0, 10, 10) << true
                                            << false;
    QTest::newRow("one row, a to the right") << QRectF(20, 0, 10, 10) << atOrigin << QRectF(0, 0, 10, 10) << false
                                             << true;
    // The centres are (5, 35) and (105, 5), so b comes first by its smaller y although a has the
    // smaller x.
    QTest::newRow("the row goes before the column: a lower on the left")
        << QRectF(0, 30, 10, 10) << atOrigin << QRectF(100, 0, 10, 10) << false << true;
    // Both centres lie at y 15, so the items share a row and x decides, 5 before 25.
    QTest::newRow("centres, not top edges: a taller item centred on b's row")
        << QRectF(0, 0, 10, 30) << atOrigin << QRectF(20, 10, 10, 10) << true << false;
    // The centre of a is at y 20 and that of b at y 15, although a starts at y 0 and b at y 10.
    QTest::newRow("centres, not top edges: a starts higher but is centred lower")
        << QRectF(0, 0, 10, 40) << atOrigin << QRectF(20, 10, 10, 10) << false << true;
    QTest::newRow("a's parent is lower in the scene") << QRectF(0, 0, 10, 10) << QPointF(0, 100)
                                                       << QRectF(0, 50, 10, 10) << false << true;
    // In the scene a is centred at x 55 and b at x 45; by local x, 5 against 45, the result would
    // be reversed.
    QTest::newRow("a's parent is to the right on b's row") << QRectF(0, 0, 10, 10) << QPointF(50, 0)
                                                            << QRectF(40, 0, 10, 10) << false << true;
    QTest::newRow("equal centres are not ordered") << QRectF(0, 0, 10, 10) << atOrigin << QRectF(0, 0, 10, 10)
                                                   << false << false;
    QTest::newRow("equal centres of different sizes are not ordered")
        << QRectF(0, 0, 20, 20) << atOrigin << QRectF(5, 5, 10, 10) << false << false;
}

void TestFocusableItems::readingOrder()
{
    QFETCH(QRectF, a);
    QFETCH(QPointF, aParentAt);
    QFETCH(QRectF, b);
    QFETCH(bool, less);
    QFETCH(bool, greater);

    QQuickItem scene;
    scene.setSize({1000, 1000});
    QQuickItem aParent;
    aParent.setParentItem(&scene);
    aParent.setPosition(aParentAt);
    QQuickItem first;
    // Setting a parent item gives it no ownership, so the items can live on the stack, children
    // declared after their parents and destroyed before them.
    first.setParentItem(&aParent);
    first.setPosition(a.topLeft());
    first.setSize(a.size());
    QQuickItem second;
    second.setParentItem(&scene);
    second.setPosition(b.topLeft());
    second.setSize(b.size());

    QCOMPARE(readingOrderLess(&first, &second), less);
    QCOMPARE(readingOrderGreater(&first, &second), greater);
    // Both orders are strict: neither holds for an item and itself.
    QVERIFY(!readingOrderLess(&first, &first));
    QVERIFY(!readingOrderGreater(&second, &second));
}

void TestFocusableItems::sceneCenterIsMappedThroughTheParents()
{
    QQuickItem scene;
    QQuickItem outer;
    outer.setParentItem(&scene);
    outer.setPosition({100, 200});
    QQuickItem inner;
    inner.setParentItem(&outer);
    inner.setPosition({10, 20});
    QQuickItem item;
    item.setParentItem(&inner);
    item.setPosition({1, 2});
    item.setSize({40, 30});
    // The offsets of both ancestors, the item's own position and half its size add up: 100 + 10 +
    // 1 + 20 = 131 and 200 + 20 + 2 + 15 = 237.
    QCOMPARE(sceneCenterOf(&item), QPointF(131, 237));

    // An item without a parent item stands in the scene itself.
    QQuickItem alone;
    alone.setPosition({5, 5});
    alone.setSize({10, 20});
    QCOMPARE(sceneCenterOf(&alone), QPointF(10, 15));
}

QTEST_MAIN(TestFocusableItems)
#include "tst_focusableitems.moc"
