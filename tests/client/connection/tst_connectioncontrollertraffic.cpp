// The connection controller's watch over a connection that is up: speeds from the byte
// reports, confirmation by received bytes, the one-way record, the liveness probes against
// listeners of the test's own network namespace, and the post-connect lookup of the API
// host through a resolver of the test's own (see controllerbench.h for the events and
// facts the tables name).

#include "controllerbench.h"
#include "localdnsserver.h"
#include "messagelog.h"
#include "privatenetns.h"
#include "reachability/networkinformation.h"
#include "settingsfixture.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTest>

#include <functional>

using controllerbench::ControllerBench;

namespace {

const char childInput[] = "VELMORIN_CONNECTION_TRAFFIC_CHILD";

// Row 0 of the bench, dialled by "open".
const QString dialledEndpoint = QStringLiteral("203.0.113.5");
constexpr int dialledPort = 51820;

QJsonObject lastNoData(const Settings &settings)
{
    return QJsonDocument::fromJson(settings.lastNoData().toUtf8()).object();
}

// The record with its time checked and taken out; {"bad at": ...} when the time is wrong.
QJsonObject recordWithoutTime(QJsonObject record)
{
    static const QRegularExpression utc(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$)"));
    const QString at = record.take(QStringLiteral("at")).toString();
    if (!utc.match(at).hasMatch())
        return QJsonObject{{"bad at", at}};
    return record;
}

QJsonObject noDataRecord(const char *reason, qint64 received, qint64 sent)
{
    return QJsonObject{{"address", dialledEndpoint},
                       {"port", dialledPort},
                       {"reason", reason},
                       {"rx_bytes", received},
                       {"tx_bytes", sent}};
}

// The settings store of a child, in a home and keyring service of its own.
struct ChildStore : uitesting::SettingsFixture
{
    std::shared_ptr<Settings> make()
    {
        if (!useOwnStore("connectioncontrollertraffic-child") || !freshSettings())
            return nullptr;
        return m_settings;
    }
};

// Child side, inside the namespace of the test's resolver: a connection to row 0 comes up
// and its post-connect check looks up the API host given.
int runChild(const QJsonObject &input)
{
    reachability::NetworkInformation::setReachabilityForTesting(QNetworkInformation::Reachability::Online);
    ChildStore store;
    const std::shared_ptr<Settings> settings = store.make();
    if (!settings)
        return testsupport::writeReport({{"error", "no settings store"}});
    QJsonObject report;
    {
        ControllerBench bench(settings);
        testsupport::MessageLog log;
        bench.controller->setApiHostForTesting(input["apiHost"].toString());
        report["error"] = bench.run({"open", "report Connected", "fire 2000"});
        const bool decided = QTest::qWaitFor(
            [&] {
                return !settings->lastNoData().isEmpty()
                       || bench.controller->timerIntervalForTesting(QStringLiteral("postConnectTimer")) < 0;
            },
            20000);
        report["decided"] = decided;
        report["text"] = bench.controller->connectionStateText();
        report["lastNoData"] = settings->lastNoData();
        QStringList lines = log.messages(QtDebugMsg).filter("[TUNNEL]") + log.messages(QtWarningMsg).filter("[NODATA]");
        report["lines"] = QJsonArray::fromStringList(lines);
    }
    return testsupport::writeReport(report);
}

} // namespace

class TestConnectionControllerTraffic : public QObject, public uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void speeds_data();
    void speeds();
    void bytesFeedTheTotals();
    void trafficConfirmation_data();
    void trafficConfirmation();
    void oneWayRecord_data();
    void oneWayRecord();
    void liveness_data();
    void liveness();
    void unansweredProbe();
    void postConnectLookup_data();
    void postConnectLookup();

private:
    bool requirePrivateNetns();
    // Ends one liveness probe: the one outstanding, else one the timer starts now.
    bool endProbe(ControllerBench &bench);

    bool m_privateNetns = false;
    QString m_privateNetnsFailure;
};

void TestConnectionControllerTraffic::initTestCase()
{
    QVERIFY(useOwnStore("connectioncontrollertraffic"));
    reachability::NetworkInformation::setReachabilityForTesting(QNetworkInformation::Reachability::Online);
    // The liveness listeners live in a namespace of this test's own: nothing else answers
    // on its loopback, and a port where nothing listens is refused for certain.
    m_privateNetns = testsupport::enterPrivateNetworkNamespace(&m_privateNetnsFailure);
}

void TestConnectionControllerTraffic::init()
{
    QVERIFY(freshSettings());
}

void TestConnectionControllerTraffic::cleanupTestCase()
{
    reachability::NetworkInformation::resetForTesting();
}

// Byte reports 1000 ms apart unless the row says otherwise, the first only starting the
// clock. Speeds are whole bytes per second through the unit boundaries.
void TestConnectionControllerTraffic::speeds_data()
{
    QTest::addColumn<bool>("connected");
    QTest::addColumn<qint64>("intervalMs");
    QTest::addColumn<quint64>("received");
    QTest::addColumn<quint64>("sent");
    QTest::addColumn<QString>("download"); // empty: no speed shown
    QTest::addColumn<QString>("upload");

    QTest::newRow("1023 B/s is bytes") << true << qint64(1000) << quint64(1023) << quint64(0) << "1023 B/s"
                                       << "0 B/s";
    QTest::newRow("1024 B/s is one kilobyte") << true << qint64(1000) << quint64(1024) << quint64(512)
                                              << "1.0 KB/s" << "512 B/s";
    QTest::newRow("1048575 B/s is still kilobytes") << true << qint64(1000) << quint64(1048575) << quint64(1536)
                                                    << "1024.0 KB/s" << "1.5 KB/s";
    QTest::newRow("1048576 B/s is one megabyte") << true << qint64(1000) << quint64(0) << quint64(1048576)
                                                 << "0 B/s" << "1.0 MB/s";
    QTest::newRow("over 1 ms") << true << qint64(1) << quint64(3) << quint64(1) << "2.9 KB/s" << "1000 B/s";
    QTest::newRow("over 5000 ms") << true << qint64(5000) << quint64(5 * 2048) << quint64(5) << "2.0 KB/s"
                                  << "1 B/s";
    QTest::newRow("over 5001 ms: too long to tell") << true << qint64(5001) << quint64(5001) << quint64(0)
                                                    << QString() << QString();
    QTest::newRow("no time between the reports") << true << qint64(0) << quint64(5000) << quint64(0) << QString()
                                                 << QString();
    QTest::newRow("10 GiB/s is the most believed")
        << true << qint64(1000) << quint64(10737418240ULL) << quint64(0) << "10240.0 MB/s" << "0 B/s";
    QTest::newRow("above 10 GiB/s is a counter reset, not traffic")
        << true << qint64(1000) << quint64(10737418241ULL) << quint64(0) << QString() << QString();
    QTest::newRow("not connected: no speeds") << false << qint64(1000) << quint64(2048) << quint64(0) << QString()
                                              << QString();
}

void TestConnectionControllerTraffic::speeds()
{
    QFETCH(bool, connected);
    QFETCH(qint64, intervalMs);
    QFETCH(quint64, received);
    QFETCH(quint64, sent);
    QFETCH(QString, download);
    QFETCH(QString, upload);

    ControllerBench bench(m_settings);
    qint64 now = 1000;
    bench.controller->setSpeedClockForTesting([&now] { return now; });
    if (connected)
        QCOMPARE(bench.run({"report Connected"}), QString());
    emit bench.vpn->bytesChanged(100, 100);
    now += intervalMs;
    emit bench.vpn->bytesChanged(received, sent);

    QCOMPARE(bench.controller->property("downloadSpeed").toString(), download);
    QCOMPARE(bench.controller->property("uploadSpeed").toString(), upload);
    QCOMPARE(bench.takeEvents().contains("speedChanged"), !download.isEmpty());

    // The same speeds again change nothing.
    if (!download.isEmpty()) {
        now += intervalMs;
        emit bench.vpn->bytesChanged(received, sent);
        QVERIFY(!bench.takeEvents().contains("speedChanged"));
    }
}

// The connection report reads what the connection moved from the settings object.
void TestConnectionControllerTraffic::bytesFeedTheTotals()
{
    ControllerBench bench(m_settings);
    QCOMPARE(bench.run({"open", "report Connected"}), QString());
    emit bench.vpn->bytesChanged(1500, 700);
    emit bench.vpn->bytesChanged(500, 0);
    QCOMPARE(m_settings->rxBytesTotal.load(), quint64(2000));
    QCOMPARE(m_settings->txBytesTotal.load(), quint64(700));

    // A new dial counts from nothing again.
    QCOMPARE(bench.run({"report Disconnected", "open"}), QString());
    emit bench.vpn->bytesChanged(10, 20);
    QCOMPARE(m_settings->rxBytesTotal.load(), quint64(10));
    QCOMPARE(m_settings->txBytesTotal.load(), quint64(20));
}

// A pool address or a candidate whose protocol gives no handshake signal (row 3, Xray) is
// confirmed by the first received bytes; sent bytes alone prove nothing.
void TestConnectionControllerTraffic::trafficConfirmation_data()
{
    QTest::addColumn<QString>("seed");
    QTest::addColumn<quint64>("received");
    QTest::addColumn<QStringList>("facts");
    QTest::addColumn<int>("defaultRow");

    const QStringList waitingForPool = {"text Connected", "connected", "noTrafficTimer 8000", "pingTimer 3000",
                                        "last row 3"};
    const QStringList waitingForCandidate = {"text Connected",         "connected",      "in progress",
                                             "autoCandidateTimer 8000", "pingTimer 3000", "last row 0"};
    QTest::newRow("pool address, only sent: still waiting") << "seed pool 3" << quint64(0) << waitingForPool << 0;
    QTest::newRow("pool address, received: the walk is over")
        << "seed pool 3" << quint64(1)
        << QStringList{"text Connected", "connected", "pingTimer 3000", "last row 3"} << 0;
    QTest::newRow("candidate, only sent: still waiting") << "seed candidate 3" << quint64(0) << waitingForCandidate
                                                         << 0;
    QTest::newRow("candidate, received: the winner, the new default row")
        << "seed candidate 3" << quint64(1)
        << QStringList{"text Connected", "connected", "pingTimer 3000", "last row 0"} << 3;
}

void TestConnectionControllerTraffic::trafficConfirmation()
{
    QFETCH(QString, seed);
    QFETCH(quint64, received);
    QFETCH(QStringList, facts);
    QFETCH(int, defaultRow);

    ControllerBench bench(m_settings, controllerbench::standardRowsWithXray());
    QCOMPARE(bench.run({seed, "report Connected"}), QString());
    emit bench.vpn->bytesChanged(received, 4096);
    QCOMPARE(bench.facts(), facts);
    QCOMPARE(bench.servers->getDefaultServerIndex(), defaultRow);
}

// The post-connect check of a connection to row 0 (its lookup held back by the event loop
// until the bytes have come), then byte reports; "expire" lets the 30 s run out.
void TestConnectionControllerTraffic::oneWayRecord_data()
{
    QTest::addColumn<QList<quint64>>("reports"); // received, sent, received, sent...
    QTest::addColumn<bool>("expire");
    QTest::addColumn<QJsonObject>("record"); // empty: none stored

    QTest::newRow("over 20000 bytes sent and none received: one-way")
        << QList<quint64>{0, 15000, 0, 5001} << false << noDataRecord("one-way", 0, 20001);
    QTest::newRow("20000 bytes sent is not yet one-way") << QList<quint64>{0, 20000} << true << QJsonObject();
    QTest::newRow("a received byte clears it") << QList<quint64>{1, 0, 0, 30000} << true << QJsonObject();
    QTest::newRow("at most one record per check")
        << QList<quint64>{0, 25000, 0, 25000} << false << noDataRecord("one-way", 0, 25000);
    QTest::newRow("the check ends at 30 s: later one-way traffic is not recorded")
        << QList<quint64>{0, 100} << true << QJsonObject();
}

void TestConnectionControllerTraffic::oneWayRecord()
{
    QFETCH(QList<quint64>, reports);
    QFETCH(bool, expire);
    QFETCH(QJsonObject, record);

    ControllerBench bench(m_settings);
    bench.controller->setApiHostForTesting(QStringLiteral("127.0.0.1"));
    QCOMPARE(bench.run({"open", "report Connected", "fire 2000"}), QString());
    QCOMPARE(bench.controller->timerIntervalForTesting(QStringLiteral("postConnectTimer")), 30000);
    // The record of a one-way flow is queued; the lookup's answer may land meanwhile too,
    // after the first bytes.
    for (qsizetype i = 0; i + 1 < reports.size(); i += 2) {
        emit bench.vpn->bytesChanged(reports.at(i), reports.at(i + 1));
        QCoreApplication::processEvents();
    }
    if (expire) {
        QCOMPARE(bench.run({"expire postConnectTimer"}), QString());
        emit bench.vpn->bytesChanged(0, 50000);
        QCoreApplication::processEvents();
    }

    if (record.isEmpty())
        QCOMPARE(m_settings->lastNoData(), QString());
    else
        QCOMPARE(recordWithoutTime(lastNoData(*m_settings)), record);
    QCOMPARE(bench.controller->timerIntervalForTesting(QStringLiteral("postConnectTimer")), -1);
}

bool TestConnectionControllerTraffic::requirePrivateNetns()
{
    if (m_privateNetns)
        return true;
    const QString reason = QStringLiteral("no network namespace of its own: %1").arg(m_privateNetnsFailure);
    if (testsupport::toolsRequired() && testsupport::isRoot())
        QTest::qFail(qPrintable(reason), __FILE__, __LINE__);
    else
        QTest::qSkip(qPrintable(reason), __FILE__, __LINE__);
    return false;
}

bool TestConnectionControllerTraffic::endProbe(ControllerBench &bench)
{
    if (!bench.controller->livenessProbePendingForTesting())
        bench.controller->fireTimerForTesting(QStringLiteral("pingTimer"));
    if (!bench.controller->livenessProbePendingForTesting())
        return false;
    return QTest::qWaitFor([&] { return !bench.controller->livenessProbePendingForTesting(); }, 10000);
}

// Every probe fails until the last step. Each series is 9 failed probes; the restarted
// tunnel comes up again after each restart; the fourth series comes that long after the
// first.
void TestConnectionControllerTraffic::liveness_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<qint64>("fourthSeriesAfterMs");
    QTest::addColumn<QStringList>("texts");    // after each series
    QTest::addColumn<QStringList>("warnings"); // every [LIVENESS] warning
    QTest::addColumn<int>("dials");

    const auto restart = [](int n) {
        return QStringLiteral("[LIVENESS] tunnel is not passing traffic — restarting (attempt %1 of 3 )").arg(n);
    };
    QTest::newRow("three restarts, then the fourth series 10 min after the first shows no internet")
        << true << qint64(600000)
        << QStringList{"Reconnecting…", "Reconnecting…", "Reconnecting…", "Connected — no internet"}
        << QStringList{restart(1), restart(2), restart(3),
                       "[LIVENESS] tunnel dead, auto-restart budget exhausted 3 in 10 min"}
        << 3;
    QTest::newRow("a fourth series over 10 min after the first starts a new budget")
        << true << qint64(600001)
        << QStringList{"Reconnecting…", "Reconnecting…", "Reconnecting…", "Reconnecting…"}
        << QStringList{restart(1), restart(2), restart(3), restart(1)} << 4;
    QTest::newRow("without reconnection until cancelled: no internet at once, said once")
        << false << qint64(1000)
        << QStringList{"Connected — no internet", "Connected — no internet", "Connected — no internet",
                       "Connected — no internet"}
        << QStringList{"[LIVENESS] no traffic through the tunnel — reporting 'no internet'"} << 0;
}

void TestConnectionControllerTraffic::liveness()
{
    QFETCH(bool, reconnect);
    QFETCH(qint64, fourthSeriesAfterMs);
    QFETCH(QStringList, texts);
    QFETCH(QStringList, warnings);
    QFETCH(int, dials);
    if (!requirePrivateNetns())
        return;

    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    const std::pair<QHostAddress, quint16> alive{QHostAddress::LocalHost, listener.serverPort()};
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    const std::pair<QHostAddress, quint16> refused{QHostAddress::LocalHost, closed.serverPort()};
    closed.close();

    ControllerBench bench(m_settings);
    m_settings->setReconnectUntilCancelled(reconnect);
    qint64 now = 1'700'000'000'000;
    bench.controller->setClockForTesting([&now] { return now; });
    bench.controller->setLivenessTargetsForTesting({refused, refused});
    QCOMPARE(bench.run({"open", "report Connected"}), QString());
    // Only the test starts probes from here on (the first is already out).
    bench.controller->setLivenessPeriodForTesting(3600000);
    bench.takeEvents();

    testsupport::MessageLog log;
    QStringList textsSeen;
    for (int series = 0; series < 4; ++series) {
        if (series == 3)
            now += fourthSeriesAfterMs;
        for (int probe = 0; probe < 9; ++probe)
            QVERIFY2(endProbe(bench), qPrintable(QStringLiteral("series %1 probe %2").arg(series).arg(probe)));
        textsSeen << bench.controller->connectionStateText();
        QVERIFY(bench.controller->isConnected());
        // The restarted tunnel comes up again.
        if (textsSeen.last() == QStringLiteral("Reconnecting…"))
            QCOMPARE(bench.run({"report Connected"}), QString());
    }
    QCOMPARE(textsSeen, texts);
    QCOMPARE(log.messages(QtWarningMsg).filter("[LIVENESS]"), warnings);
    const QStringList dialled = bench.takeEvents().filter("connectToVpn");
    QCOMPARE(dialled, QStringList(dials, QStringLiteral("connectToVpn 0 ") + dialledEndpoint));

    // One probe that passes gives the connection back its plain state and a round trip.
    if (!reconnect || fourthSeriesAfterMs < 600000) {
        bench.controller->setLivenessTargetsForTesting({alive});
        QVERIFY(endProbe(bench));
        QCOMPARE(bench.controller->connectionStateText(), QStringLiteral("Connected"));
        QVERIFY(bench.controller->property("ping").toString().toInt() >= 1);
        QCOMPARE(log.messages(QtDebugMsg).filter("[LIVENESS]"),
                 QStringList{"[LIVENESS] tunnel is passing traffic again"});
    }
}

// A target whose answer never comes (routed to the loopback, which takes in only its own
// addresses and drops the rest): the probe fails at its 4 s limit, and the next probe
// tries the next target.
void TestConnectionControllerTraffic::unansweredProbe()
{
    if (!requirePrivateNetns())
        return;
    VELMORIN_REQUIRE_TOOL("ip");
    const testsupport::ProgramResult route =
        testsupport::runTool("ip", {"route", "replace", "198.18.0.0/24", "dev", "lo"});
    QVERIFY2(route.ok(), route.err.constData());
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));

    ControllerBench bench(m_settings);
    bench.controller->setLivenessTargetsForTesting(
        {{QHostAddress(QStringLiteral("198.18.0.2")), 443}, {QHostAddress::LocalHost, listener.serverPort()}});
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(bench.run({"report Connected"}), QString());
    bench.controller->setLivenessPeriodForTesting(3600000);
    QVERIFY(bench.controller->livenessProbePendingForTesting());
    QVERIFY(QTest::qWaitFor([&] { return !bench.controller->livenessProbePendingForTesting(); }, 20000));
    // A coarse timer of 4 s may fire up to 5 % early.
    QVERIFY2(clock.elapsed() >= 3800, qPrintable(QString::number(clock.elapsed())));
    QCOMPARE(bench.controller->property("ping").toString(), QString());

    QVERIFY(endProbe(bench));
    QVERIFY(bench.controller->property("ping").toString().toInt() >= 1);
    QCOMPARE(bench.controller->connectionStateText(), QStringLiteral("Connected"));
}

void TestConnectionControllerTraffic::postConnectLookup_data()
{
    QTest::addColumn<QString>("apiHost");
    QTest::addColumn<QJsonObject>("record"); // empty: none stored
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("the resolver refuses the API host: dns")
        << "api-refused.test:8443" << noDataRecord("dns", 0, 0)
        << QStringList{"[NODATA] suspected one-way traffic on 203.0.113.5 51820 reason: dns rx: 0 tx: 0"};
    QTest::newRow("an answer through the tunnel counts as traffic")
        << "api.test" << QJsonObject() << QStringList{"[TUNNEL] confirmed with data on 203.0.113.5 51820"};
}

void TestConnectionControllerTraffic::postConnectLookup()
{
    QFETCH(QString, apiHost);
    QFETCH(QJsonObject, record);
    QFETCH(QStringList, lines);

    testsupport::LocalDnsServer dns;
    VELMORIN_REQUIRE_LOCAL_DNS(dns);
    QVERIFY2(dns.setAnswers({{"api.test", {"192.0.2.80"}}}), qPrintable(dns.errorString()));

    const testsupport::ProgramResult child =
        dns.runSelf({}, testsupport::environmentWithChildInput(childInput, {{"apiHost", apiHost}}));
    QVERIFY2(child.exitCode == 0, child.err.constData());
    const QJsonObject report = testsupport::reportIn(child.out);
    QCOMPARE(report["error"].toString(), QString());
    QVERIFY(report["decided"].toBool());
    QCOMPARE(report["text"].toString(), QStringLiteral("Connected"));
    QStringList seen;
    for (const QJsonValue &line : report["lines"].toArray())
        seen << line.toString();
    QCOMPARE(seen, lines);
    const QJsonObject stored = QJsonDocument::fromJson(report["lastNoData"].toString().toUtf8()).object();
    QCOMPARE(stored.isEmpty() ? stored : recordWithoutTime(stored), record);
    // The name itself went to the test's resolver, without its port.
    QVERIFY2(dns.queriedNames().contains(apiHost.section(u':', 0, 0)), qPrintable(dns.queriedNames().join(u' ')));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testsupport::runChildIfAsked(childInput, runChild);
    TestConnectionControllerTraffic test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectioncontrollertraffic.moc"
