// Close messages and the active window, on an X display of the test's own (a child of this
// test runs there) and on a platform without window messages.

#include "testsupport.h"
#include "virtualdisplay.h"
#include "windowmanager/windowmessages.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>
#include <QWindow>
#include <QtTest>

namespace {

constexpr char onDisplayMarker[] = "VELMORIN_TEST_ON_DISPLAY";

// Notes the windows of the close messages the application receives.
class CloseMessages : public QAbstractNativeEventFilter
{
public:
    QList<quintptr> windows;
    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        quintptr window = 0;
        if (windowmanager::isCloseMessage(eventType, message, &window))
            windows << window;
        return false;
    }
};

} // namespace

class TestWindowMessages : public QObject
{
    Q_OBJECT

private slots:
    void nothingWithoutADisplay();
    void onAnXDisplay();
};

void TestWindowMessages::nothingWithoutADisplay()
{
    if (qEnvironmentVariableIsSet(onDisplayMarker))
        QSKIP("runs without a display");
    QWindow window;
    window.show();
    QTRY_VERIFY(window.isExposed());
    QVERIFY(!windowmanager::postCloseMessageForTesting(window.winId()));
    QCOMPARE(windowmanager::activeWindow(), quintptr(0));
    char event[32] = {33}; // an X client message's type, which means nothing here
    QVERIFY(!windowmanager::isCloseMessage("xcb_generic_event_t", event));
}

void TestWindowMessages::onAnXDisplay()
{
    if (!qEnvironmentVariableIsSet(onDisplayMarker)) {
        VELMORIN_REQUIRE_TOOL("Xvfb");
        testsupport::VirtualDisplay display;
        QVERIFY2(display.start(), qPrintable(display.errorString()));
        QProcessEnvironment environment = display.environment();
        environment.insert(onDisplayMarker, "1");
        const testsupport::ProgramResult child = testsupport::runSelf({"onAnXDisplay"}, environment, 60000);
        QVERIFY2(child.ok(), testsupport::failureReport(child.out + child.err).constData());
        QVERIFY2(child.out.contains("PASS   : TestWindowMessages::onAnXDisplay()"), child.out.constData());
        return;
    }

    CloseMessages closes;
    qApp->installNativeEventFilter(&closes);
    QWindow first;
    QWindow second;
    for (QWindow *window : {&first, &second}) {
        window->resize(100, 100);
        window->show();
    }
    first.requestActivate();
    QTRY_COMPARE(windowmanager::activeWindow(), quintptr(first.winId()));
    second.requestActivate();
    QTRY_COMPARE(windowmanager::activeWindow(), quintptr(second.winId()));

    // A close sent through the display server arrives as one for that window (which Qt then
    // closes: the id is taken before).
    const quintptr firstId = first.winId();
    QVERIFY(windowmanager::postCloseMessageForTesting(firstId));
    QTRY_COMPARE(closes.windows, QList<quintptr>{firstId});

    // Once no window of the application has the focus, none is active.
    second.hide();
    first.hide();
    QTRY_COMPARE(windowmanager::activeWindow(), quintptr(0));
    qApp->removeNativeEventFilter(&closes);
}

QTEST_MAIN(TestWindowMessages)
#include "tst_windowmessages.moc"
