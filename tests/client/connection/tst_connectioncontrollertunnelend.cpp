// A tunnel whose process ends under it, and the user's Disconnect afterwards: the
// connection controller over a running connection object with the real runners
// (runningcontroller.h). The WireGuard runner talks to a scripted daemon on the real command
// socket, which reports the tunnel's end as the service's daemon does when its tunnel
// service dies (a back-end failure, then "disconnected"); the Xray runner talks to the
// recording stand-ins of the service and of its tun2socks process, whose "connectionLose" is
// the service's word that the core has ended. Whenever the user presses, while the retry
// loop waits, while its attempt is under way or after that attempt's tunnel ended as well,
// or while the tunnel restarts after a network change, the press ends it: "Connect" on the
// button, the connection Disconnected, nothing dialled again.

#include "controllerbench.h"
#include "ipcendpoints.h"
#include "messagelog.h"
#include "runningcontroller.h"
#include "scripteddaemon.h"
#include "settingsfixture.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using qelv::ErrorCode;
using runningcontroller::RunningController;

namespace {

const QString mainEndpoint = QStringLiteral("local:VelmorinIpcInterface");
const QString processEndpoint = QStringLiteral("local:VelmorinIpcInterface_1");
const QByteArray downStatus = R"({"type":"status","connected":false})"
                              "\n";
const QByteArray handshakeEvent = R"({"type":"connected","pubkey":"SPK="})"
                                  "\n";
// What the daemon writes when the tunnel's service has ended.
const QByteArray tunnelServiceEnded = R"({"type":"backendFailure","errorCode":1})"
                                      "\n"
                                      R"({"type":"disconnected"})"
                                      "\n";
const QByteArray stackReady = "[STACK] tun://tun2 <-> socks5://127.0.0.1:10808\n";

QStringList types(const QList<QJsonObject> &lines)
{
    QStringList list;
    for (const QJsonObject &line : lines)
        list << line["type"].toString();
    return list;
}

// A WireGuard row as the import stores it: its last configuration carries the keys and the
// server's address the runner hands the daemon.
QJsonArray wireguardRows()
{
    const QJsonObject lastConfig{{"config", "[Interface]\nAddress = 10.8.0.2/32\n[Peer]\nEndpoint = 203.0.113.5:51820\n"},
                                 {"hostName", "203.0.113.5"},
                                 {"port", 51820},
                                 {"client_priv_key", "CPK="},
                                 {"client_ip", "10.8.0.2"},
                                 {"server_pub_key", "SPK="},
                                 {"mtu", "1376"},
                                 {"allowed_ips", QJsonArray{"0.0.0.0/0"}}};
    return QJsonArray{QJsonObject{
        {"name", "Home"},
        {"hostName", "203.0.113.5"},
        {"port", 51820},
        {"defaultContainer", "ostrelo-wireguard"},
        {"containers",
         QJsonArray{QJsonObject{{"container", "ostrelo-wireguard"},
                                {"wireguard", QJsonObject{{"last_config", QString::fromUtf8(QJsonDocument(lastConfig).toJson())}}}}}}}};
}

// An Xray row as the share-link import stores it.
QJsonArray xrayRows()
{
    const QJsonObject core{
        {"inbounds", QJsonArray{QJsonObject{{"listen", "127.0.0.1"}, {"port", 10808}, {"protocol", "socks"}}}},
        {"outbounds", QJsonArray{QJsonObject{{"protocol", "freedom"}}}}};
    return QJsonArray{QJsonObject{
        {"name", "Xray"},
        {"hostName", "192.0.2.60"},
        {"port", 443},
        {"defaultContainer", "ostrelo-xray"},
        {"containers",
         QJsonArray{QJsonObject{{"container", "ostrelo-xray"},
                                {"xray", QJsonObject{{"last_config", QString::fromUtf8(QJsonDocument(core).toJson())}}}}}}}};
}

} // namespace

class TestConnectionControllerTunnelEnd : public QObject, uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void wireguardTunnelEnds_data();
    void wireguardTunnelEnds();
    void xrayCoreEnds_data();
    void xrayCoreEnds();

private:
    // The press, and what it must leave: "Connect" at once while the retry loop runs, the
    // connection Disconnected, no retry and no banner.
    void pressAndExpectTheEnd(RunningController &bench, bool retryLoopRuns, const std::function<QString()> &report);

    // Short: the socket paths in it must stay within the system's limit.
    QTemporaryDir m_sockets{QDir::tempPath() + QStringLiteral("/ipc-XXXXXX")};
    std::unique_ptr<RecordingIpcInterface> m_service;
    std::unique_ptr<RecordingProcess> m_process;
    std::unique_ptr<TestHost> m_host;
    std::unique_ptr<TestHost> m_processHost;
};

void TestConnectionControllerTunnelEnd::initTestCase()
{
    QVERIFY(useOwnStore("connectioncontrollertunnelend"));
    QVERIFY(m_sockets.isValid());
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_sockets.path()));
}

void TestConnectionControllerTunnelEnd::init()
{
    m_service = std::make_unique<RecordingIpcInterface>();
    m_process = std::make_unique<RecordingProcess>();
    // Every tun2socks the runners ask for is the one stand-in.
    m_service->onCall = [this](const QString &call) {
        if (call == QLatin1String("createPrivilegedProcess()"))
            m_service->nextProcessNumber = 1;
    };
    m_host = std::make_unique<TestHost>(mainEndpoint, m_service.get());
    m_processHost = std::make_unique<TestHost>(processEndpoint, m_process.get());
    QVERIFY(m_host->isListening());
    QVERIFY(m_processHost->isListening());
    QVERIFY(freshSettings());
    m_settings->setReconnectUntilCancelled(true);
    m_settings->setKillSwitchEnabled(false);
}

void TestConnectionControllerTunnelEnd::cleanup()
{
    m_processHost.reset();
    m_host.reset();
    m_process.reset();
    m_service.reset();
}

void TestConnectionControllerTunnelEnd::pressAndExpectTheEnd(RunningController &bench, bool retryLoopRuns,
                                                              const std::function<QString()> &report)
{
    ConnectionController *controller = bench.controller.get();
    QVERIFY(bench.settle());
    const QString before = report();
    controller->toggleConnection();
    if (retryLoopRuns)
        QCOMPARE(controller->connectionStateText(), QStringLiteral("Connect"));
    QTRY_VERIFY2(bench.lastState() == Vpn::Disconnected && bench.settle(),
                 qPrintable(QStringLiteral("before the press: %1\nafter: %2").arg(before, report())));
    QCOMPARE(controller->connectionStateText(), QStringLiteral("Connect"));
    QVERIFY(!controller->isConnectionInProgress());
    QVERIFY(!controller->isConnected());
    QVERIFY(!controller->isWaitingForNetwork());
    QCOMPARE(controller->timerIntervalForTesting("retryTimer"), -1);
    QCOMPARE(controller->timerIntervalForTesting("attemptTimer"), -1);
    QVERIFY2(bench.errors.isEmpty(), qPrintable(report()));
}

void TestConnectionControllerTunnelEnd::wireguardTunnelEnds_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("the retry loop waits") << "waits";
    QTest::newRow("the retry loop's attempt is under way") << "retry under way";
    QTest::newRow("the retry's tunnel ended as well before it came up") << "retry ended";
    QTest::newRow("a network change restarts the tunnel, and its service ends before it is up") << "restart";
}

void TestConnectionControllerTunnelEnd::wireguardTunnelEnds()
{
    QFETCH(QString, when);
    testsupport::MessageLog log;
    ScriptedDaemon daemon;
    QVERIFY(daemon.listen());
    RunningController bench(m_settings, wireguardRows());
    ConnectionController *controller = bench.controller.get();
    const auto report = [&] {
        return QStringLiteral("text %1, daemon connection %2: %3\nstates %4\n%5")
            .arg(controller->connectionStateText())
            .arg(daemon.connections)
            .arg(types(daemon.lines).join(u','))
            .arg(bench.states().size())
            .arg(log.all().filter(QRegularExpression("\\[(RETRY|CONNECT|TUNNEL)")).join(u'\n'));
    };
    // A runner reaches the daemon, which answers its first status; then its activation.
    const auto activated = [&](int connection) {
        if (!QTest::qWaitFor([&] { return daemon.connections == connection && daemon.lines.size() >= 1; }, 10000))
            return false;
        daemon.sendRaw(downStatus);
        return QTest::qWaitFor([&] { return types(daemon.lines).contains("activate"); }, 10000);
    };

    controller->toggleConnection();
    QVERIFY2(activated(1), qPrintable(report()));
    daemon.sendRaw(handshakeEvent);
    QTRY_VERIFY2(controller->isConnected(), qPrintable(report()));

    if (when == "restart") {
        emit m_service->networkChanged();
        QTRY_VERIFY2(types(daemon.lines).count("activate") == 2, qPrintable(report()));
        QCOMPARE(controller->connectionStateText(), QStringLiteral("Reconnecting..."));
        daemon.sendRaw(tunnelServiceEnded);
        pressAndExpectTheEnd(bench, false, report);
        const QStringList lines = types(daemon.lines);
        QVERIFY2(lines.lastIndexOf("deactivate") > lines.lastIndexOf("activate"), qPrintable(report()));
        return;
    }

    daemon.sendRaw(tunnelServiceEnded);
    QTRY_VERIFY2(controller->isWaitingForNetwork() && controller->timerIntervalForTesting("retryTimer") > 0
                     && daemon.clientGone,
                 qPrintable(report()));
    if (when != "waits") {
        controller->fireTimerForTesting("retryTimer");
        QVERIFY2(activated(2), qPrintable(report()));
        if (when == "retry ended") {
            daemon.sendRaw(tunnelServiceEnded);
            QVERIFY(bench.settle());
        }
    }
    const int connections = daemon.connections;
    pressAndExpectTheEnd(bench, when != "retry ended", report);
    // No tunnel was asked for again, and the last one asked for was taken down.
    QCOMPARE(daemon.connections, connections);
    const QStringList lines = types(daemon.lines);
    QVERIFY2(lines.lastIndexOf("deactivate") > lines.lastIndexOf("activate"), qPrintable(report()));
}

void TestConnectionControllerTunnelEnd::xrayCoreEnds_data()
{
    QTest::addColumn<QString>("when");
    QTest::newRow("the retry loop waits") << "waits";
    QTest::newRow("the retry loop's attempt is under way") << "retry under way";
    QTest::newRow("a network change restarts the tunnel, the press comes before it is up") << "restart";
}

void TestConnectionControllerTunnelEnd::xrayCoreEnds()
{
    QFETCH(QString, when);
    testsupport::MessageLog log;
    RunningController bench(m_settings, xrayRows());
    ConnectionController *controller = bench.controller.get();
    const auto report = [&] {
        QStringList calls = m_service->calls;
        for (QString &call : calls)
            if (call.startsWith(QLatin1String("xrayStart(")))
                call = QStringLiteral("xrayStart(…)"); // the core's configuration is long and always the same
        return QStringLiteral("text %1\nservice: %2\nprocess: %3\n%4")
            .arg(controller->connectionStateText(), calls.join(u','), m_process->calls.join(u','),
                 log.all().filter(QRegularExpression("\\[(RETRY|CONNECT)|Xray|xray")).join(u'\n'));
    };
    // The last core started was stopped.
    const auto coreStopped = [&] {
        qsizetype lastStart = -1;
        for (qsizetype i = 0; i < m_service->calls.size(); ++i)
            if (m_service->calls.at(i).startsWith(QLatin1String("xrayStart(")))
                lastStart = i;
        return lastStart >= 0 && m_service->calls.lastIndexOf("xrayStop()") > lastStart;
    };
    const auto started = [&](int times) {
        return QTest::qWaitFor([&] { return m_process->calls.count("start()") == times; }, 10000);
    };

    controller->toggleConnection();
    QVERIFY2(started(1), qPrintable(report()));
    m_process->addStandardOutput(stackReady);
    QTRY_VERIFY2(controller->isConnected(), qPrintable(report()));

    if (when == "restart") {
        emit m_service->networkChanged();
        QVERIFY2(started(2), qPrintable(report()));
        QVERIFY(bench.settle());
        QCOMPARE(controller->connectionStateText(), QStringLiteral("Reconnecting..."));
        pressAndExpectTheEnd(bench, false, report);
        QVERIFY2(coreStopped(), qPrintable(report()));
        return;
    }

    emit m_service->connectionLose();
    QTRY_VERIFY2(controller->isWaitingForNetwork() && controller->timerIntervalForTesting("retryTimer") > 0,
                 qPrintable(report()));
    if (when == "retry under way") {
        controller->fireTimerForTesting("retryTimer");
        QVERIFY2(started(2), qPrintable(report()));
    }
    const qsizetype startsBefore = m_process->calls.count("start()");
    pressAndExpectTheEnd(bench, true, report);
    // No core or tun2socks was started again, and the last core started was stopped.
    QCOMPARE(m_process->calls.count("start()"), startsBefore);
    QVERIFY2(coreStopped(), qPrintable(report()));
}

QTEST_GUILESS_MAIN(TestConnectionControllerTunnelEnd)
#include "tst_connectioncontrollertunnelend.moc"
