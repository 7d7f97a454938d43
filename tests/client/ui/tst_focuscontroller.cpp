#include "focuscontroller.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

// The walk over the program's own kind of root: a window loaded by the application engine,
// whose controls are both object children of the window and child items of its content
// item. The QML tests of the walk stand an item in for the window.
class TestFocusController : public QObject
{
    Q_OBJECT

private slots:
    void walksTheEnginesWindow();
};

void TestFocusController::walksTheEnginesWindow()
{
    QQmlApplicationEngine engine;
    FocusController controller(&engine);
    engine.loadData(R"(
        import QtQuick
        import QtQuick.Controls
        Window {
            width: 300; height: 300; visible: true
            Item { objectName: "defaultFocusItem" }
            Column {
                Button { objectName: "first"; property bool isFocusable: true }
                Repeater { model: 1; Button { objectName: "second"; property bool isFocusable: true } }
            }
            Button { objectName: "third"; y: 200; property bool isFocusable: true }
        }
    )");
    QCOMPARE(engine.rootObjects().size(), 1);
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().constFirst());
    QVERIFY(window);
    const auto focused = [window] {
        return window->activeFocusItem() ? window->activeFocusItem()->objectName() : QString();
    };

    controller.setFocusOnDefaultItem();
    QCOMPARE(focused(), "defaultFocusItem");
    QStringList visits;
    for (int i = 0; i < 4; ++i) {
        controller.nextKeyTabItem();
        visits << focused();
    }
    QCOMPARE(visits, (QStringList{"first", "second", "third", "first"}));
    controller.previousKeyTabItem();
    QCOMPARE(focused(), "third");
}

QTEST_MAIN(TestFocusController)
#include "tst_focuscontroller.moc"
