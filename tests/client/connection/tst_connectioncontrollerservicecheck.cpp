// The service's start-up check as the controller runs it: on a worker thread, the window
// going on meanwhile, its outcome taken up afterwards unless the user cancelled, one check
// at a time, and a controller destroyed while it runs (see controllerbench.h for the events
// and facts the tables name).

#include "controllerbench.h"
#include "reachability/networkinformation.h"
#include "settingsfixture.h"

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <atomic>
#include <memory>

using controllerbench::ControllerBench;

namespace {

// A start-up check that holds its thread until the test lets it end with an outcome. Run on
// the window's thread it would hold that one: it gives up after a while with false, so such
// a fault shows as a failed test, not a hung one.
class HeldCheck
{
public:
    std::function<bool()> hook() const
    {
        return [state = m_state] {
            ++state->calls;
            state->entered.release();
            if (!state->released.tryAcquire(1, 20000))
                return false;
            return state->outcome.load();
        };
    }
    [[nodiscard]] bool waitUntilEntered() { return m_state->entered.tryAcquire(1, 30000); }
    void release(bool outcome)
    {
        m_state->outcome = outcome;
        m_state->released.release();
    }
    int calls() const { return m_state->calls; }

private:
    struct State
    {
        QSemaphore entered;
        QSemaphore released;
        std::atomic<bool> outcome{false};
        std::atomic<int> calls{0};
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Whether a 0 ms timer started now fires: the window's thread runs its events.
bool eventsRun()
{
    bool fired = false;
    QTimer::singleShot(0, [&fired] { fired = true; });
    return QTest::qWaitFor([&fired] { return fired; }, 10000);
}

} // namespace

class TestConnectionControllerServiceCheck : public QObject, public uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void outcomeOfAHeldCheck_data();
    void outcomeOfAHeldCheck();
    void oneCheckAtATime();
    void destroyedWhileTheCheckRuns();

private:
    // The composition root's bench, the service not found and its check held; with retry,
    // a connection that came up and ended with its service, the retry loop waiting.
    std::unique_ptr<ControllerBench> makeBench(bool retry, const HeldCheck &check);
};

void TestConnectionControllerServiceCheck::initTestCase()
{
    QVERIFY(useOwnStore("connectioncontrollerservicecheck"));
}

void TestConnectionControllerServiceCheck::init()
{
    QVERIFY(freshSettings());
    reachability::NetworkInformation::setReachabilityForTesting(QNetworkInformation::Reachability::Online);
}

void TestConnectionControllerServiceCheck::cleanupTestCase()
{
    reachability::NetworkInformation::resetForTesting();
}

std::unique_ptr<ControllerBench> TestConnectionControllerServiceCheck::makeBench(bool retry, const HeldCheck &check)
{
    auto bench = std::make_unique<ControllerBench>(m_settings);
    m_settings->setReconnectUntilCancelled(retry);
    bench->attachShell();
    ControllerBench *b = bench.get();
    bench->controller->setServiceCheckForTesting([b] { return b->service == ControllerBench::Service::Running; },
                                                 check.hook());
    if (retry) {
        if (!bench->run({"open", "report Connecting", "report Connected", "report Error", "report Disconnecting",
                         "report Disconnected"})
                 .isEmpty()
            || bench->controller->timerIntervalForTesting(QStringLiteral("retryTimer")) < 0)
            return nullptr;
    }
    bench->service = ControllerBench::Service::Down;
    bench->takeEvents();
    return bench;
}

void TestConnectionControllerServiceCheck::outcomeOfAHeldCheck_data()
{
    QTest::addColumn<bool>("retry");
    // "up", "down", or "cancel": the user presses the button while the check runs.
    QTest::addColumn<QString>("ending");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("facts");

    const QStringList dialled = {"refreshNodeLoad 0", "ensureTunnel 0", "connectToVpn 0 203.0.113.5"};
    QTest::newRow("connect, the service comes up: the row is dialled")
        << false << "up" << dialled
        << QStringList{"text Preparing...",      "in progress",            "endpoint 203.0.113.5",
                       "noConnectionTimer 7000", "preparingWatchdog 7000", "attemptTimer 20000"};
    QTest::newRow("connect, the service stays down: 103, the composition root's Disconnected")
        << false << "down" << QStringList{"error 103"} << QStringList{"text Connect"};
    // The connection object answers the disconnect with Disconnected.
    QTest::newRow("connect cancelled: nothing follows the check")
        << false << "cancel" << QStringList{"disconnectFromVpn"} << QStringList{"text Connect", "user disconnect"};
    QTest::newRow("retry, the service comes up: the row is dialled")
        << true << "up" << dialled << QStringList{"text Connecting…", "waiting for network", "endpoint 203.0.113.5",
                                                   "attemptTimer 20000", "attempts 1", "last row 0"};
    QTest::newRow("retry, the service stays down: the loop waits longer")
        << true << "down" << QStringList{"disconnectFromVpn"}
        << QStringList{"text Server is not responding, retrying…", "in progress", "waiting for network",
                       "retryTimer 5000", "attempts 1", "last row 0"};
    QTest::newRow("retry cancelled: the loop ends, nothing follows the check")
        << true << "cancel" << QStringList{"disconnectFromVpn"}
        << QStringList{"text Connect", "user disconnect", "attempts 1", "last row 0"};
}

void TestConnectionControllerServiceCheck::outcomeOfAHeldCheck()
{
    QFETCH(bool, retry);
    QFETCH(QString, ending);
    QFETCH(QStringList, events);
    QFETCH(QStringList, facts);

    HeldCheck check;
    const auto bench = makeBench(retry, check);
    QVERIFY(bench);
    QCOMPARE(bench->runStep(retry ? QStringLiteral("expire retryTimer") : QStringLiteral("click")), QString());
    QVERIFY(check.waitUntilEntered());

    // The check holds its own thread, not the window's: the button turns, a timer fires.
    QVERIFY(eventsRun());
    QCOMPARE(bench->controller->connectionStateText(), QStringLiteral("Connecting…"));
    QVERIFY(bench->controller->isConnectionInProgress());
    QCOMPARE(bench->takeEvents(), retry ? QStringList() : QStringList{"prepareConfig"});

    if (ending == QLatin1String("cancel")) {
        QCOMPARE(bench->runStep(QStringLiteral("toggle")), QString());
        if (!retry)
            QCOMPARE(bench->runStep(QStringLiteral("report Disconnected")), QString());
        QCOMPARE(bench->controller->connectionStateText(), QStringLiteral("Connect"));
        QVERIFY(!bench->controller->isConnectionInProgress());
        // Even a check that brings the service up dials nothing now.
        check.release(true);
    } else {
        check.release(ending == QLatin1String("up"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!bench->controller->serviceCheckRunningForTesting(), 30000);
    QCOMPARE(bench->takeEvents(), events);
    QCOMPARE(bench->facts(), facts);
    QCOMPARE(check.calls(), 1);
}

// A second connect (the 7 s fallback's, the tray's) joins the check under way, and so does a
// new connect after a cancel: one check, one dial when it ends.
void TestConnectionControllerServiceCheck::oneCheckAtATime()
{
    HeldCheck check;
    const auto bench = makeBench(false, check);
    QVERIFY(bench);
    QCOMPARE(bench->runStep(QStringLiteral("click")), QString());
    QVERIFY(check.waitUntilEntered());
    QCOMPARE(bench->runStep(QStringLiteral("open")), QString());
    QCOMPARE(bench->runStep(QStringLiteral("toggle")), QString());
    QCOMPARE(bench->runStep(QStringLiteral("report Disconnected")), QString());
    QCOMPARE(bench->runStep(QStringLiteral("click")), QString());
    QVERIFY(eventsRun());
    QCOMPARE(bench->controller->connectionStateText(), QStringLiteral("Connecting…"));
    QCOMPARE(check.calls(), 1);

    check.release(true);
    QTRY_VERIFY_WITH_TIMEOUT(!bench->controller->serviceCheckRunningForTesting(), 30000);
    QCOMPARE(bench->takeEvents(), (QStringList{"prepareConfig", "disconnectFromVpn", "prepareConfig",
                                               "refreshNodeLoad 0", "ensureTunnel 0", "connectToVpn 0 203.0.113.5"}));
    QCOMPARE(check.calls(), 1);
}

// The program ends while the check runs: the check finishes on its thread and reaches no
// controller.
void TestConnectionControllerServiceCheck::destroyedWhileTheCheckRuns()
{
    HeldCheck check;
    const auto bench = makeBench(false, check);
    QVERIFY(bench);
    QCOMPARE(bench->runStep(QStringLiteral("click")), QString());
    QVERIFY(check.waitUntilEntered());
    bench->takeEvents();

    bench->controller.reset();
    check.release(true);
    QVERIFY(QThreadPool::globalInstance()->waitForDone(30000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(bench->takeEvents(), QStringList());
}

QTEST_GUILESS_MAIN(TestConnectionControllerServiceCheck)
#include "tst_connectioncontrollerservicecheck.moc"
