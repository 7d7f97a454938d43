// The server test page and the two explanation pages in the whole client: the bottom
// button while connected and what it does (the disconnect first, the pass only once the
// tunnel is down), the ways between the pages, and a screenshot of each. The node
// directory is asked of a closed loopback port, so a pass finds no targets and ends.

#include "pagebench.h"

#include "connectioncontroller.h"
#include "pagecontroller.h"
#include "servertestcontroller.h"
#include "settings.h"
#include "velmorinapplication.h"

#include <QQuickItem>
#include <QSignalSpy>
#include <QTest>

using Target = ServerTestController::Target;

namespace {

constexpr int waitMs = 10000;

Target measured(const QString &pool, const QString &host, const QString &label, quint16 port, int rtt, double mbps)
{
    Target t;
    t.pool = pool;
    t.hostname = host;
    t.label = label;
    t.protocol = QStringLiteral("owg");
    t.address = QStringLiteral("10.1.0.%1").arg(port % 100);
    t.port = port;
    if (rtt >= 0) {
        t.samples = {rtt - 1, rtt, rtt + 1};
        t.answered = 3;
        t.rtt = rtt;
        t.jitter = 2;
    }
    t.mbps = mbps;
    t.speedBytes = mbps > 0 ? 9437184 : 0;
    t.speedMs = mbps > 0 ? 800 : 0;
    return t;
}

} // namespace

class TestServerTestPages : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    // First, while the stack holds nothing but these pages.
    void screenshots();
    void disconnectAndMeasureWaitsForTheTunnel();
    void measureWhileDisconnectedStartsAtOnce();
    void waysBetweenThePages();

private:
    PageBench &bench = PageBench::instance();
    ServerTestController *controller = nullptr;
    ConnectionController *connection = nullptr;
};

void TestServerTestPages::initTestCase()
{
    controller = bench.published<ServerTestController>("ServerTestController");
    connection = bench.published<ConnectionController>("ConnectionController");
    QVERIFY(controller && connection);
    controller->setApiHostForTesting(QStringLiteral("127.0.0.1:1"));
    // The one-time telemetry question would cover the pages after the first connection.
    bench.app().settingsForTesting()->setTelemetryPromptShown(true);
}

void TestServerTestPages::cleanup()
{
    if (connection->isConnected())
        QVERIFY(bench.reportConnectionState(Vpn::Disconnected));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->isRunning(), waitMs);
    bench.goToStartPage();
}

void TestServerTestPages::disconnectAndMeasureWaitsForTheTunnel()
{
    // A scope with a node, as the page's preparation would leave it: with no targets the
    // status line says so before anything else.
    controller->setTargetsForTesting({measured("eu", "de1.test", "Frankfurt 1", 51820, -1, 0)}, "eu", "owg", {});
    QVERIFY(bench.reportConnectionState(Vpn::Connected));
    QVERIFY(connection->isConnected());
    QQuickItem *page = bench.goToPage(PageLoader::PageServerTest);
    QVERIFY(page);
    QQuickItem *button = bench.find(page, "measureButton");
    QVERIFY(button);
    QCOMPARE(button->property("text").toString(), QStringLiteral("Disconnect and measure"));
    QVERIFY(button->isEnabled());
    QCOMPARE(bench.find(page, "statusText")->property("text").toString(),
             QStringLiteral("Disconnect first: with the tunnel up every probe goes through the exit"));

    // What the controller went through, with the tunnel's state at each step.
    QStringList steps;
    connect(controller, &ServerTestController::resultsChanged, this, [&] {
        if (controller->status() == QLatin1String("waitingForTunnelOff"))
            steps.append(QStringLiteral("waiting, connected %1").arg(connection->isConnected()));
    });
    connect(controller, &ServerTestController::runningChanged, this, [&] {
        steps.append(
            QStringLiteral("running %1, connected %2").arg(controller->isRunning()).arg(connection->isConnected()));
    });
    QSignalSpy finished(controller, &ServerTestController::finished);

    bench.service().takeCalls(0, 0);

    QVERIFY(bench.click(button));
    QVERIFY(finished.wait(waitMs));
    disconnect(controller, nullptr, this, nullptr);
    QVERIFY(!connection->isConnected());
    QCOMPARE(steps, (QStringList{"waiting, connected 1", "running 1, connected 0", "running 0, connected 0"}));
    // The tunnel went down through the connection object, which cleaned up at the service.
    QStringList serviceCalls;
    QTRY_VERIFY_WITH_TIMEOUT((serviceCalls += bench.service().takeCalls(0, 0),
                              serviceCalls.contains(QStringLiteral("clearSavedRoutes()"))),
                             waitMs);
    QCOMPARE(controller->status(), QStringLiteral("done"));
    QCOMPARE(button->property("text").toString(), QStringLiteral("Measure"));
    QCOMPARE(bench.find(page, "statusText")->property("text").toString(),
             QStringLiteral("This subscription has no pooled nodes to test"));
}

void TestServerTestPages::measureWhileDisconnectedStartsAtOnce()
{
    QVERIFY(!connection->isConnected());
    QQuickItem *page = bench.goToPage(PageLoader::PageServerTest);
    QVERIFY(page);
    QQuickItem *button = bench.find(page, "measureButton");
    QCOMPARE(button->property("text").toString(), QStringLiteral("Measure"));
    QSignalSpy toggled(connection, &ConnectionController::connectButtonClicked);
    QSignalSpy running(controller, &ServerTestController::runningChanged);
    QVERIFY(bench.click(button));
    // Nothing to disconnect: the pass starts within the click.
    QCOMPARE(toggled.count(), 0);
    QVERIFY(running.count() >= 1);
    QTRY_VERIFY_WITH_TIMEOUT(!controller->isRunning(), waitMs);
}

void TestServerTestPages::waysBetweenThePages()
{
    QQuickItem *page = bench.goToPage(PageLoader::PageServerTest);
    QVERIFY(page);
    QQuickItem *stack = bench.find("tabBarStackView");
    QVERIFY(stack);
    const auto settled = [stack] { return !stack->property("busy").toBool(); };
    QVERIFY(bench.click(bench.find(page, "infoButton")));
    QTRY_VERIFY(bench.showsPage("PageServerTestInfo") && settled());
    QVERIFY(bench.click(bench.find(bench.currentPage(), "backButton")));
    QTRY_VERIFY(bench.showsPage("PageServerTest") && settled());

    QQuickItem *how = bench.goToPage(PageLoader::PageHowItWorks);
    QVERIFY(how);
    QSignalSpy pushed(bench.pages(), &PageController::goToPage);
    QQuickItem *choose = bench.find(how, "chooseServerButton");
    QVERIFY(choose);
    QMetaObject::invokeMethod(choose, "clicked");
    QCOMPARE(pushed.count(), 1);
    QCOMPARE(pushed.first().first().value<PageLoader::PageEnum>(), PageLoader::PageSettingsServersList);

    QSignalSpy closed(bench.pages(), &PageController::closePage);
    QMetaObject::invokeMethod(bench.find(how, "gotItButton"), "clicked");
    QCOMPARE(closed.count(), 1);
}

void TestServerTestPages::screenshots()
{
    controller->setTargetsForTesting({measured("eu", "de1.test", "Frankfurt 1", 51820, 38, 143.2),
                                      measured("eu", "de2.test", "Frankfurt 2", 51821, 171, 31.5),
                                      measured("eu", "de3.test", "Frankfurt 3", 51822, -1, 0),
                                      measured("nl", "nl1.test", "Amsterdam", 51823, 95, 8.4)},
                                     "eu", "owg", {});
    QQuickItem *page = bench.goToPage(PageLoader::PageServerTest);
    QVERIFY(page);
    QTRY_VERIFY(bench.find(page, "row_1_0", true));
    QCOMPARE(bench.find(page, "copyButton", true) != nullptr, true);
    QVERIFY(!bench.screenshot("PageServerTest").isNull());

    QVERIFY(bench.goToPage(PageLoader::PageServerTestInfo));
    QVERIFY(bench.find(bench.currentPage(), "infoSection_5"));
    QVERIFY(!bench.screenshot("PageServerTestInfo").isNull());

    QQuickItem *how = bench.goToPage(PageLoader::PageHowItWorks);
    QVERIFY(how);
    // The CDN-fronted pool is named by its brand.
    bool brandShown = false;
    for (QQuickItem *name : PageBench::findAll(how, "protocolName"))
        brandShown = brandShown || name->property("text").toString().endsWith(QStringLiteral(" · VLESS CDN"));
    QVERIFY(brandShown);
    QVERIFY(!bench.screenshot("PageHowItWorks").isNull());
}

VELMORIN_PAGE_TEST_MAIN(TestServerTestPages)

#include "tst_servertestpages.moc"
