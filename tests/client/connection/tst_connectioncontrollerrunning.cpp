// The controller over a running connection object with scripted tunnels
// (runningcontroller.h): the states the connection really announces, in the order it
// announces them, as the controller meets them.
//
// A pool walk: the next address's attempt is not failed by the end of the tunnel before.
//
// The user's close against a liveness restart: a connection that is up stops passing
// traffic, the controller restarts its tunnel, and the user presses the button somewhere
// in the middle. Each row holds the restart at one phase (the worker thread busy, or a
// tunnel's start or stop waiting as a real one waits for the service), presses there, and
// lets it go on. Whatever the phase, the close wins: the connection ends Disconnected, every
// tunnel started is stopped, the button reads "Connect" and nothing dials again.

#include "controllerbench.h"
#include "ipcendpoints.h"
#include "messagelog.h"
#include "runningcontroller.h"
#include "settingsfixture.h"

#include <QFile>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using qelv::ErrorCode;
using runningcontroller::RunningController;
using runningcontroller::Script;

namespace {

const QString mainEndpoint = QStringLiteral("local:VelmorinIpcInterface");

// Every tunnel started has been stopped after its last start.
QString tunnelLeftRunning(const QStringList &events)
{
    QHash<QString, int> lastStart;
    QHash<QString, int> lastStop;
    for (int i = 0; i < events.size(); ++i) {
        const QString runner = events.at(i).section(u' ', 0, 1);
        (events.at(i).endsWith(QLatin1String(" start")) ? lastStart : lastStop)[runner] = i;
    }
    for (auto it = lastStart.cbegin(); it != lastStart.cend(); ++it)
        if (lastStop.value(it.key(), -1) < it.value())
            return it.key();
    return QString();
}

} // namespace

class TestConnectionControllerRunning : public QObject, uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void poolWalk();
    void closeDuringARestart_data();
    void closeDuringARestart();

private:
    QTemporaryDir m_sockets;
    std::unique_ptr<RecordingIpcInterface> m_service;
    std::unique_ptr<TestHost> m_host;
};

void TestConnectionControllerRunning::initTestCase()
{
    QVERIFY(useOwnStore("connectioncontrollerrunning"));
    QVERIFY(m_sockets.isValid());
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_sockets.path()));
    // The connection's state work reaches a service that answers at once.
    m_service = std::make_unique<RecordingIpcInterface>();
    m_host = std::make_unique<TestHost>(mainEndpoint, m_service.get());
    QVERIFY(m_host->isListening());
}

void TestConnectionControllerRunning::init()
{
    QVERIFY(freshSettings());
    m_settings->setReconnectUntilCancelled(true);
}

void TestConnectionControllerRunning::poolWalk()
{
    testsupport::MessageLog log;
    // Row 1 has two addresses: the first one's tunnel fails, the second one's comes up.
    const auto scripts = [](int runner) {
        return runner == 1 ? Script{{}, ErrorCode::VelmorinServiceConnectionFailed} : Script{};
    };
    RunningController bench(m_settings, controllerbench::standardRows(), scripts);
    ConnectionController *controller = bench.controller.get();
    bench.servers->setDefaultServerIndex(1);
    bench.servers->setProcessedServerIndex(1);
    controller->toggleConnection();
    QTRY_VERIFY2(controller->isConnected() && bench.settle(),
                 qPrintable(bench.log.events().join(u',') + u'\n' + log.all().filter("[IPPOOL]").join(u'\n')));
    QCOMPARE(controller->currentEndpoint(), QStringLiteral("198.51.100.8"));
    QCOMPARE(controller->connectionStateText(), QStringLiteral("Connected"));
    QCOMPARE(bench.log.events(), (QStringList{"runner 1 start", "runner 1 stop", "runner 2 start"}));
    QCOMPARE(bench.lastState(), Vpn::Connected);
    QVERIFY(bench.errors.isEmpty());
}

void TestConnectionControllerRunning::closeDuringARestart_data()
{
    QTest::addColumn<QString>("phase");
    QTest::addColumn<int>("row");
    QTest::newRow("the last failing probe is still out (the worker busy)") << "probe" << 0;
    QTest::newRow("the restart's dial is not yet taken by the connection") << "dial" << 0;
    QTest::newRow("the old tunnel is stopping for the restart") << "old stop" << 0;
    QTest::newRow("the new tunnel is starting") << "new start" << 0;
    QTest::newRow("the restart failed, the retry loop waits") << "retry wait" << 0;
    QTest::newRow("the retry loop dials the first of the row's two addresses") << "retry dial" << 1;
}

void TestConnectionControllerRunning::closeDuringARestart()
{
    QFETCH(QString, phase);
    QFETCH(int, row);
    testsupport::MessageLog log;
    // The first tunnel comes up. The restarted one fails at once in the retry rows; in the
    // last row the retry's tunnel is still on its way when the user presses.
    const auto scripts = [phase](int runner) {
        if (runner == 2 && phase.startsWith(QLatin1String("retry")))
            return Script{{}, ErrorCode::VelmorinServiceConnectionFailed};
        if (runner == 3 && phase == QLatin1String("retry dial"))
            return Script{{}, ErrorCode::NoError};
        return Script{};
    };
    RunningController bench(m_settings, controllerbench::standardRows(), scripts);
    ConnectionController *controller = bench.controller.get();
    bench.servers->setDefaultServerIndex(row);
    bench.servers->setProcessedServerIndex(row);

    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const std::pair<QHostAddress, quint16> refused{QHostAddress::LocalHost, closed.serverPort()};
    closed.close();

    controller->toggleConnection();
    QTRY_VERIFY2(controller->isConnected(), qPrintable(bench.log.events().join(u',')));
    bench.probeOnlyByHand(refused);
    // Eight probes fail; the ninth is the one that restarts the tunnel.
    for (int probe = 0; probe < 8; ++probe) {
        QVERIFY(bench.startProbe());
        QVERIFY(bench.endProbe());
    }
    QVERIFY(controller->isConnected());

    if (phase == "probe") {
        bench.blockWorker();
        QVERIFY(bench.startProbe());
        controller->toggleConnection();
        // The probe fails all the same (or was dropped by the close).
        QTRY_VERIFY(!controller->livenessProbePendingForTesting());
        bench.unblockWorker();
    } else if (phase == "dial") {
        bench.blockWorker();
        QVERIFY(bench.startProbe());
        QVERIFY(bench.endProbe());
        QCOMPARE(controller->connectionStateText(), QStringLiteral("Reconnecting…"));
        controller->toggleConnection();
        bench.unblockWorker();
    } else if (phase == "old stop" || phase == "new start") {
        const QString point = phase == "old stop" ? "runner 1 stop" : "runner 2 start";
        const QString nestedStop = phase == "old stop" ? "runner 1 stop" : "runner 2 stop";
        bench.hold.arm(point);
        QVERIFY(bench.startProbe());
        QVERIFY(bench.endProbe());
        QTRY_VERIFY(bench.hold.isHeld());
        const int stopsAtHold = bench.log.count(nestedStop);
        controller->toggleConnection();
        // The user's disconnect reaches the connection inside the tunnel's wait.
        QTRY_COMPARE(bench.log.count(nestedStop), stopsAtHold + 1);
        bench.hold.release();
    } else {
        QVERIFY(bench.startProbe());
        QVERIFY(bench.endProbe());
        QTRY_VERIFY(controller->isWaitingForNetwork());
        QVERIFY(bench.settle());
        QVERIFY(controller->timerIntervalForTesting("retryTimer") > 0);
        if (phase == "retry dial") {
            controller->fireTimerForTesting("retryTimer");
            QCOMPARE(controller->poolEntriesForTesting().size(), 2);
            QTRY_COMPARE(bench.log.count("runner 3 start"), 1);
            QVERIFY(bench.settle());
        }
        controller->toggleConnection();
    }

    const auto report = [&] {
        return QStringLiteral("worker: %1\nlast text: %2\n%3")
            .arg(bench.log.events().join(u','), controller->connectionStateText(),
                 log.all().filter(QRegularExpression("\\[(RETRY|LIVENESS|IPPOOL|CONNECT)")).join(u'\n'));
    };
    QVERIFY(bench.settle());
    QTRY_VERIFY2(bench.lastState() == Vpn::Disconnected && bench.settle(), qPrintable(report()));
    QVERIFY2(tunnelLeftRunning(bench.log.events()).isEmpty(), qPrintable(report()));
    QCOMPARE(controller->connectionStateText(), QStringLiteral("Connect"));
    QVERIFY(!controller->isConnected());
    QVERIFY(!controller->isConnectionInProgress());
    QVERIFY(!controller->isWaitingForNetwork());
    for (const char *timer : {"retryTimer", "attemptTimer", "pingTimer"})
        QVERIFY2(controller->timerIntervalForTesting(timer) < 0, timer);
    // No banner for what the user gave up.
    QVERIFY(bench.errors.isEmpty());
    QVERIFY(bench.settle());
    QVERIFY2(tunnelLeftRunning(bench.log.events()).isEmpty(), qPrintable(report()));
    QCOMPARE(bench.lastState(), Vpn::Disconnected);
}

QTEST_GUILESS_MAIN(TestConnectionControllerRunning)
#include "tst_connectioncontrollerrunning.moc"
