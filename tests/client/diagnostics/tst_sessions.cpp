// Connected sessions and automatic failure reports over a real settings store, on a clock of
// the test's own. The only pings go to loopback; reports go to the test gateway.

#include "connectionreportcontroller.h"

#include "buildconstants.h"
#include "endpointprobes.h"
#include "messagelog.h"
#include "registry/userkey.h"
#include "scriptedhealthcheck.h"
#include "serverstesting.h"
#include "testgateway.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QSignalSpy>
#include <QTest>

using testsupport::MessageLog;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

// init() gives this path an empty JSON object as its reply, and the tests count sent reports by
// the requests that reach it.
const QString blockPath = QStringLiteral("/v1/report/block");
const QString apiKey = QStringLiteral("0b7d5a2c-1e3f-4a6b-8c9d-2e4f6a8b0c1d");
// A whole second in UTC. iso() prints no milliseconds, so a time built from this one with
// addSecs() turns into text and back without loss, and the tests can compare the strings exactly.
const QDateTime start = QDateTime::fromString(QStringLiteral("2026-06-01T12:00:00Z"), Qt::ISODate);
// Upper limit for the QTRY_ checks. They return as soon as their condition holds, so a large value
// costs time when a test fails and not when it passes.
constexpr int waitMs = 30000;

// Builds one server entry for the model. An empty host stands for having no usable server: the
// report then says "no current server" and needs no network. With "owg" the second insert() of
// "port" replaces 443, and the node address is loopback, so nothing outside the machine is
// contacted.
QJsonObject row(const QString &host, const QString &protocol = QStringLiteral("vless"))
{
    QJsonObject api{{"service_protocol", protocol}, {"auth_data", QJsonObject{{"api_key", apiKey}}}};
    QJsonObject entry{{"hostName", host}, {"port", 443}, {"api_config", api}};
    if (protocol == "owg") {
        entry.insert("port", 51820);
        entry.insert("node_ips", QJsonArray{"127.0.0.1"});
    }
    return entry;
}

QString iso(const QDateTime &time)
{
    return time.toString(Qt::ISODate);
}

// Read past the store under test, in its own format (Qt shares one parsed copy of a file
// among the settings objects of a process, whatever their format).
std::unique_ptr<QSettings> settingsFile()
{
    // Each call opens a new settings object, which the caller owns, so a helper below does not
    // hold on to one that an earlier check used.
    return registry::openUserKey(QString::fromUtf8(qelv::build::organisationName),
                                 QString::fromUtf8(qelv::build::applicationName));
}

// A key that is not there gives an empty string.
QString storedText(const char *key)
{
    return settingsFile()->value(key).toString();
}

// What the file holds on disk, written or not by this process's settings objects.
QByteArray fileText()
{
    QFile file(settingsFile()->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Missing or malformed text ends as an empty object, because fromJson() then returns a null
// document. sessionRecord() relies on this: an empty object is what it expects when no record was
// written.
QJsonObject storedObject(const char *key)
{
    return QJsonDocument::fromJson(storedText(key).toUtf8()).object();
}

} // namespace

// Each test builds a controller over one server row, feeds it connection states through
// changeState() and moves time by assigning m_now. Results are read in three places: the
// controller's own accessors, the settings as stored, and the requests that arrived at the local
// gateway. init() and cleanup() run around every data row, so no row sees the settings, clock or
// requests of another.
class TestSessions : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void parsePingOutput_data();
    void parsePingOutput();
    void summary_data();
    void summary();
    void sixtyFirstSampleDropsTheFirst();
    void sampling();
    void sessionRecord_data();
    void sessionRecord();

    void autoReports_data();
    void autoReports();
    void onceAWindow_data();
    void onceAWindow();
    void failuresApart_data();
    void failuresApart();
    void automaticReportIsSent_data();
    void automaticReportIsSent();
    void noAutomaticReportWhileBusy();

private:
    void makeController(const QJsonArray &rows, bool telemetry = true);
    // What the composition root does on a change of the connection state.
    void changeState(Vpn::ConnectionState state, qelv::ErrorCode error = qelv::ErrorCode::NoError,
                     bool userDisconnect = false);

    TestGateway m_gateway;
    // The controller's clock reads this member at each call, so assigning it moves time at once
    // and no test has to sleep through a session or a report window.
    QDateTime m_now;
    QSharedPointer<ServersModel> m_model;
    std::unique_ptr<ConnectionReportController> m_controller;
    // The scripted health check gets a pointer to this list, so the list is declared first and
    // outlives it.
    QStringList m_events;
    std::unique_ptr<ScriptedHealthCheck> m_health;
};

// A failed check here makes Qt Test skip the test functions, so none of them runs without its own
// store or without the gateway listening.
void TestSessions::initTestCase()
{
    QVERIFY(setUpStore("tst_sessions"));
    QVERIFY(m_gateway.start());
}

// Runs before every data row as well as every plain test. The gateway address is set after
// clearSettings(), so it is in place whatever the clearing removes. The controller is left to
// makeController(), because telemetry and the server row differ from test to test.
void TestSessions::init()
{
    m_gateway.clear();
    m_gateway.setReply(blockPath, Reply::json(QJsonObject()));
    m_settings = std::make_shared<Settings>();
    m_settings->clearSettings();
    m_settings->setGatewayEndpoint(m_gateway.baseUrl());
    m_now = start;
    m_events.clear();
    m_health = std::make_unique<ScriptedHealthCheck>(&m_events);
}

// The controller goes first, since it works with the model, the settings and, in some tests, the
// health check. Ping probes still running are its children and are destroyed along with it.
void TestSessions::cleanup()
{
    m_controller.reset();
    m_model.reset();
    m_health.reset();
    m_settings.reset();
}

// Needs the settings made by init(). Telemetry and the selected server are set before the
// controller exists, so it meets them from its first call. release() passes the ownership of the
// model to the shared pointer, which the controller and the test then share.
void TestSessions::makeController(const QJsonArray &rows, bool telemetry)
{
    m_settings->setTelemetryEnabled(telemetry);
    m_model = QSharedPointer<ServersModel>(modelOver(rows).release());
    m_model->setSelectionForTesting(0, 0);
    m_controller = std::make_unique<ConnectionReportController>(m_model, m_settings);
    // The lambda captures this and not the time, so later changes to m_now are seen.
    m_controller->setClockForTesting([this] { return m_now; });
}

// The connected flag is updated before the state is reported, so the handler finds it already
// matching the new state. Every state except Connected, Reconnecting included, clears it.
void TestSessions::changeState(Vpn::ConnectionState state, qelv::ErrorCode error, bool userDisconnect)
{
    m_controller->setConnected(state == Vpn::Connected);
    m_controller->onConnectionStateChanged(state, error, userDisconnect);
}

// The sample is the round trip in whole milliseconds, or -1 for a failed ping. Zero is a good
// sample, so code that uses these values has to test for a negative number and not for zero.
void TestSessions::parsePingOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<bool>("normalExit");
    QTest::addColumn<int>("sample");

    QTest::newRow("Windows, English") << QByteArray("\r\nPinging 192.0.2.10 with 32 bytes of data:\r\n"
                                                    "Reply from 192.0.2.10: bytes=32 time=15ms TTL=57\r\n\r\n"
                                                    "Ping statistics for 192.0.2.10:\r\n"
                                                    "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n"
                                                    "Approximate round trip times in milli-seconds:\r\n"
                                                    "    Minimum = 15ms, Maximum = 15ms, Average = 15ms\r\n")
                                      << true << 15;
    // "<1" is taken as 1, the upper bound that ping prints, and not as 0.
    QTest::newRow("Windows, below a millisecond")
        << QByteArray("Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n") << true << 1;
    // The word for time and the unit are both translated here, while TTL stays as it is.
    // Recognising an answer by the TTL field therefore works in either language.
    QTest::newRow("Windows, Russian") << QByteArray("\r\nОбмен пакетами с 192.0.2.10 по с 32 байтами данных:\r\n"
                                                    "Ответ от 192.0.2.10: число байт=32 время=15мс TTL=57\r\n")
                                      << true << 15;
    QTest::newRow("Russian, below a millisecond")
        << QByteArray("Ответ от 127.0.0.1: число байт=32 время<1мс TTL=128\r\n") << true << 1;
    // The comma is read as a decimal point: 0,5 rounds up to 1, and 2,4 in the next row goes down
    // to 2.
    QTest::newRow("a decimal comma, half rounds away from zero")
        << QByteArray("Reply from 192.0.2.10: bytes=32 time=0,5 ms TTL=57\r\n") << true << 1;
    QTest::newRow("a decimal comma below half") << QByteArray("Ответ от 192.0.2.10: время=2,4мс TTL=57\r\n") << true << 2;
    // 0.045 ms rounds to 0 and still counts as an answer. The field is lower-case "ttl" here, so
    // its case must not matter.
    QTest::newRow("Linux iputils")
        << QByteArray("PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
                      "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms\n\n"
                      "--- 127.0.0.1 ping statistics ---\n"
                      "1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
                      "rtt min/avg/max/mdev = 0.045/0.045/0.045/0.000 ms\n")
        << true << 0;
    QTest::newRow("Linux iputils, a longer trip")
        << QByteArray("64 bytes from 198.51.100.4: icmp_seq=1 ttl=52 time=23.5 ms\n") << true << 24;
    // The TTL field proves that an answer came, so the ping is a success even though its time is
    // unknown, and it is recorded as 0.
    QTest::newRow("a TTL field without any milliseconds")
        << QByteArray("Reply from 192.0.2.10: bytes=32 TTL=57\r\n") << true << 0;
    // The process ended normally, but nothing answered. The exit status alone is thus not enough
    // for a good sample.
    QTest::newRow("a normal exit without a TTL field")
        << QByteArray("Request timed out.\r\n\r\nPing statistics for 192.0.2.10:\r\n"
                      "    Packets: Sent = 1, Received = 0, Lost = 1 (100% loss),\r\n")
        << true << -1;
    // The closing statistics contain "time 0ms" even when nothing came back. Without a ttl field
    // that must not be taken for a reading of 0.
    QTest::newRow("Linux iputils without an answer")
        << QByteArray("PING 192.0.2.10 (192.0.2.10) 56(84) bytes of data.\n\n--- 192.0.2.10 ping statistics ---\n"
                      "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n")
        << true << -1;
    // The value is rejected as a failed sample and is neither clamped nor wrapped. The next row
    // pins the other side of the limit: 2147483647, the largest 32-bit int, is kept.
    QTest::newRow("a reading past what an int holds is dropped")
        << QByteArray("64 bytes from 198.51.100.4: icmp_seq=1 ttl=52 time=83000000000000000000000000000000 ms\n")
        << true << -1;
    QTest::newRow("the largest reading an int holds")
        << QByteArray("64 bytes from 198.51.100.4: icmp_seq=1 ttl=52 time=2147483647 ms\n") << true << 2147483647;
    // The same text gives 15 after a normal exit, as in the first row, so the exit status is what
    // decides here.
    QTest::newRow("a crash counts as failed whatever it printed")
        << QByteArray("Reply from 192.0.2.10: bytes=32 time=15ms TTL=57\r\n") << false << -1;
}

void TestSessions::parsePingOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(bool, normalExit);
    QFETCH(int, sample);

    QCOMPARE(ConnectionReportController::parsePingOutput(normalExit ? QProcess::NormalExit : QProcess::CrashExit,
                                                         output),
             sample);
}

// The rows fix which fields appear when. The loss is given from three samples on, the two
// round-trip figures need at least one good sample, and "samples" lists the good ones in the order
// they came. The counts are there even when they are zero.
void TestSessions::summary_data()
{
    QTest::addColumn<QList<int>>("samples");
    QTest::addColumn<QString>("lastNoData");
    QTest::addColumn<QJsonObject>("summary");

    // 2 of 5 failed, which gives 40 percent. The average is (10 + 20 + 30) / 3 = 20, so failed
    // samples take no part in it, and their -1 does not pull it down.
    QTest::newRow("two failures in five") << QList<int>{10, -1, 20, -1, 30} << ""
                                          << QJsonObject{{"connected", false},
                                                         {"loss_pct", 40},
                                                         {"samples_ok", 3},
                                                         {"samples_failed", 2},
                                                         {"rtt_ms_avg", 20},
                                                         {"rtt_ms_p95", 30},
                                                         {"samples", QJsonArray{10, 20, 30}}};
    QTest::newRow("two samples give no loss") << QList<int>{10, -1} << ""
                                              << QJsonObject{{"connected", false},
                                                             {"samples_ok", 1},
                                                             {"samples_failed", 1},
                                                             {"rtt_ms_avg", 10},
                                                             {"rtt_ms_p95", 10},
                                                             {"samples", QJsonArray{10}}};
    // 21 / 2 is 10.5 and is reported as 10: the average is cut, unlike a ping reading, where a
    // half rounds up.
    QTest::newRow("the average drops its remainder") << QList<int>{10, 11} << ""
                                                     << QJsonObject{{"connected", false},
                                                                    {"samples_ok", 2},
                                                                    {"samples_failed", 0},
                                                                    {"rtt_ms_avg", 10},
                                                                    {"rtt_ms_p95", 11},
                                                                    {"samples", QJsonArray{10, 11}}};
    // The sum is 550, so the average is 55. With ten values the 95th percentile is the largest,
    // 100, although it came first; finding it takes a sorted order, yet the reported list must
    // keep the order of arrival.
    QTest::newRow("p95 of ten, unsorted") << QList<int>{100, 20, 30, 40, 50, 60, 70, 80, 90, 10} << ""
                                          << QJsonObject{{"connected", false},
                                                         {"loss_pct", 0},
                                                         {"samples_ok", 10},
                                                         {"samples_failed", 0},
                                                         {"rtt_ms_avg", 55},
                                                         {"rtt_ms_p95", 100},
                                                         {"samples", QJsonArray{100, 20, 30, 40, 50, 60, 70, 80, 90, 10}}};
    QTest::newRow("one good sample") << QList<int>{42} << ""
                                     << QJsonObject{{"connected", false},
                                                    {"samples_ok", 1},
                                                    {"samples_failed", 0},
                                                    {"rtt_ms_avg", 42},
                                                    {"rtt_ms_p95", 42},
                                                    {"samples", QJsonArray{42}}};
    // The loss stays a fraction, 33.33..., while the average of 5 and 7 is a whole 6. The expected
    // value is computed as a double so that the comparison is exact.
    QTest::newRow("one failure in three, not rounded") << QList<int>{5, -1, 7} << ""
                                                       << QJsonObject{{"connected", false},
                                                                      {"loss_pct", 100.0 / 3},
                                                                      {"samples_ok", 2},
                                                                      {"samples_failed", 1},
                                                                      {"rtt_ms_avg", 6},
                                                                      {"rtt_ms_p95", 7},
                                                                      {"samples", QJsonArray{5, 7}}};
    // With no good sample there is nothing to average, so both round-trip fields are left out and
    // not set to 0, which would read as a perfect connection.
    QTest::newRow("only failures") << QList<int>{-1, -1, -1} << ""
                                   << QJsonObject{{"connected", false},
                                                  {"loss_pct", 100},
                                                  {"samples_ok", 0},
                                                  {"samples_failed", 3},
                                                  {"samples", QJsonArray{}}};
    // The setting holds JSON text, and the summary embeds it as an object, not as a string. It
    // appears without any samples.
    QTest::newRow("the last one-way suspicion") << QList<int>{} << R"({"at":"2026-06-01T11:00:00Z","tx":900})"
                                                << QJsonObject{{"connected", false},
                                                               {"samples_ok", 0},
                                                               {"samples_failed", 0},
                                                               {"samples", QJsonArray{}},
                                                               {"last_no_data", QJsonObject{{"at", "2026-06-01T11:00:00Z"},
                                                                                            {"tx", 900}}}};
    // "[1]" is valid JSON, but an array. The field is then dropped and the rest of the summary is
    // unchanged.
    QTest::newRow("a suspicion that is no object is left out")
        << QList<int>{} << "[1]"
        << QJsonObject{{"connected", false}, {"samples_ok", 0}, {"samples_failed", 0}, {"samples", QJsonArray{}}};
}

void TestSessions::summary()
{
    QFETCH(QList<int>, samples);
    QFETCH(QString, lastNoData);
    QFETCH(QJsonObject, summary);

    makeController({row("")});
    m_settings->setLastNoData(lastNoData);
    // Samples go in directly, without a ping and without a session, which is why every row expects
    // "connected" to be false.
    for (int sample : samples)
        m_controller->recordSessionSampleForTesting(sample);
    QCOMPARE(m_controller->buildSessionSummary(), summary);
    // The connection report carries it once there are samples.
    m_controller->collect(0);
    // Without samples the report has no session part at all, even in the row where the summary
    // itself carries a one-way suspicion. The report is complete when collect() returns, because
    // the row has no host to probe.
    QCOMPARE(m_controller->reportForTesting().value("session").toObject(),
             samples.isEmpty() ? QJsonObject() : summary);
}

// The list holds 60 samples. After 1 to 61 are recorded, 2 to 61 remain in order, so it is the
// oldest value that makes room for the newest.
void TestSessions::sixtyFirstSampleDropsTheFirst()
{
    makeController({row("")});
    QList<int> expected;
    for (int i = 1; i <= 61; ++i) {
        m_controller->recordSessionSampleForTesting(i);
        if (i > 1)
            expected << i;
    }
    QCOMPARE(m_controller->sessionSamplesForTesting(), expected);
}

// A real ping of loopback at the start of a session; one that ends after the next state
// change is dropped.
void TestSessions::sampling()
{
    VELMORIN_REQUIRE_TOOL("ping");
    makeController({row("127.0.0.1")});
    changeState(Vpn::Connected);
    // The first ping starts within the change to Connected, before the event loop runs again.
    QCOMPARE(m_controller->samplesInFlightForTesting(), 1);
    // One at a time.
    m_controller->sampleSessionForTesting();
    // The second request came while the first ping was still running, so it must not have created
    // another probe.
    QCOMPARE(m_controller->findChildren<IcmpPingProbe *>().size(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->sessionSamplesForTesting().size(), 1, waitMs);
    // A loopback trip can round to 0, so the check is for "not -1" and not for a positive time.
    QVERIFY2(m_controller->sessionSamplesForTesting().first() >= 0, "loopback answers the ping");
    QCOMPARE(m_controller->samplesInFlightForTesting(), 0);

    m_controller->sampleSessionForTesting();
    QCOMPARE(m_controller->samplesInFlightForTesting(), 1);
    // The count of running samples falls to 0 at once, though the ping process may still be alive.
    // The test then waits for the probe object to disappear before it looks at the list, so a late
    // result has had its chance to be added.
    changeState(Vpn::Disconnected);
    QCOMPARE(m_controller->samplesInFlightForTesting(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->findChildren<IcmpPingProbe *>().isEmpty(), waitMs);
    QCOMPARE(m_controller->sessionSamplesForTesting().size(), 1);
    // The samples outlast the session: the summary still counts the good one after the disconnect.
    QCOMPARE(m_controller->buildSessionSummary().value("samples_ok").toInt(), 1);
}

// Telemetry matters at both ends: at the start it decides whether a session begins, and at the end
// whether the session leaves a record.
void TestSessions::sessionRecord_data()
{
    QTest::addColumn<bool>("telemetryAtStart");
    QTest::addColumn<bool>("telemetryAtEnd");
    QTest::addColumn<bool>("recorded");

    QTest::newRow("telemetry on: recorded") << true << true << true;
    QTest::newRow("telemetry off: nothing") << false << false << false;
    QTest::newRow("telemetry switched off meanwhile: ended without a record") << true << false << false;
}

void TestSessions::sessionRecord()
{
    QFETCH(bool, telemetryAtStart);
    QFETCH(bool, telemetryAtEnd);
    QFETCH(bool, recorded);

    makeController({row("")}, telemetryAtStart);
    // The record takes its endpoint from this setting, not from the server row, whose host is
    // empty here.
    m_settings->setLastConnectedEndpoint("198.51.100.7");
    changeState(Vpn::Connecting);
    changeState(Vpn::Connected);
    QCOMPARE(m_controller->sessionActiveForTesting(), telemetryAtStart);
    // The uptime is the difference between two readings of the test clock, so 65 s pass without
    // waiting.
    m_now = start.addSecs(65);
    m_settings->setTelemetryEnabled(telemetryAtEnd);
    changeState(Vpn::Disconnected);
    // The session ends in every row, also when telemetry was switched off meanwhile; what differs
    // is whether anything is stored.
    QVERIFY(!m_controller->sessionActiveForTesting());

    const QJsonObject record{{"connected_at", iso(start)},
                             {"uptime_s", 65},
                             {"endpoint", "198.51.100.7"},
                             {"reason", "disconnected"}};
    // Written to the file at once: the next start still has it.
    QCOMPARE(storedObject("Conf.prevSession"), recorded ? record : QJsonObject());
    // Looks at the bytes on disk as well, since a value that had reached just the shared in-memory
    // copy would satisfy the check before it.
    QCOMPARE(fileText().contains("prevSession"), recorded);
    if (!recorded)
        return;
    // The clock moves well past the end of the session. The uptime below must remain 65 and the
    // disconnect time start + 65 s, which shows that both were fixed when the session ended and do
    // not grow with the time of asking.
    m_now = start.addSecs(500);
    QCOMPARE(m_controller->buildSessionSummary(),
             (QJsonObject{{"connected", false},
                          {"connected_at", iso(start)},
                          {"uptime_s", 65},
                          {"samples_ok", 0},
                          {"samples_failed", 0},
                          {"samples", QJsonArray{}},
                          {"disconnect", QJsonObject{{"at", iso(start.addSecs(65))}}}}));
    // The second argument comes back as "dns_ms". The stored record is nested under "prev", while
    // the summary fields stay at the top level of the session.
    const QJsonObject session = m_controller->buildTunnelReport(true, 7).value("session").toObject();
    QCOMPARE(session.value("prev").toObject(), record);
    QCOMPARE(session.value("uptime_s").toInt(), 65);
    QCOMPARE(session.value("dns_ms").toInt(), 7);
}

// Two kinds of failure lead to a report: an attempt that ends with an error, and an established
// session that drops. The rows cover the limits of each, and how the user's own disconnect affects
// them differently.
void TestSessions::autoReports_data()
{
    QTest::addColumn<bool>("telemetry");
    // States by name; "+N" moves the clock on N seconds; "!error" gives the state an error,
    // "!user" a disconnect the user asked for.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("reports");

    QTest::newRow("a session dropped after 4 s is no failure")
        << true << QStringList{"Connecting", "Connected", "+4", "Disconnected"} << 0;
    // Five seconds is the first length that counts as a dropped session; the row before stops one
    // second short.
    QTest::newRow("a session dropped after 5 s is one")
        << true << QStringList{"Connecting", "Connected", "+5", "Disconnected"} << 1;
    QTest::newRow("a disconnect the user asked for never counts")
        << true << QStringList{"Connecting", "Connected", "+60", "Disconnecting", "Disconnected!user"} << 0;
    // The user flag excuses the drop of a working session but not an attempt that ended with an
    // error.
    QTest::newRow("a failed attempt counts, asked for or not")
        << true << QStringList{"Connecting", "Disconnected!error!user"} << 1;
    QTest::newRow("an attempt ended without an error is no failure")
        << true << QStringList{"Preparing", "Connecting", "Disconnected"} << 0;
    // The Error state is a failure by itself: this step passes NoError and still gives a report.
    QTest::newRow("the error state counts") << true << QStringList{"Connecting", "Error"} << 1;
    // Two seconds is too short for a drop report, so the single report must come from the
    // reconnection that failed.
    QTest::newRow("a failed reconnection counts")
        << true << QStringList{"Connected", "+2", "Reconnecting", "Disconnected!error"} << 1;
    // The 700 s gap is longer than the 600 s report window, so the window is not what holds back a
    // second report. The first Disconnected has used up the session, and the repeated one finds
    // none to report.
    QTest::newRow("one session gives at most one drop report")
        << true << QStringList{"Connected", "+60", "Disconnected", "+700", "Disconnected"} << 1;
    QTest::newRow("unknown and disconnecting end there")
        << true << QStringList{"Connecting", "Unknown!error", "Disconnecting!error"} << 0;
    QTest::newRow("telemetry off: nothing")
        << false << QStringList{"Connecting", "Disconnected!error", "Error"} << 0;
}

void TestSessions::autoReports()
{
    QFETCH(bool, telemetry);
    QFETCH(QStringList, steps);
    QFETCH(int, reports);

    makeController({row("")}, telemetry);
    // The signal marks the moment a report time is recorded, so counting it counts the failures
    // that were accepted for reporting.
    QSignalSpy reported(m_controller.get(), &ConnectionReportController::lastAutoReportAtChanged);
    const QMetaEnum states = QMetaEnum::fromType<Vpn::ConnectionState>();
    for (const QString &step : std::as_const(steps)) {
        if (step.startsWith('+')) {
            m_now = m_now.addSecs(step.mid(1).toInt());
            continue;
        }
        // The first part is the state and the rest are flags in any order:
        // "Disconnected!error!user" gives an error and a user disconnect together.
        const QStringList parts = step.split('!');
        bool known = false;
        const auto state = Vpn::ConnectionState(states.keyToValue(parts.first().toLatin1(), &known));
        // A misspelt state name stops the test here. Otherwise keyToValue() would hand on -1, and
        // a row expecting no reports could pass for the wrong reason.
        QVERIFY2(known, qPrintable(step));
        changeState(state, parts.contains("error") ? qelv::ErrorCode::ApiConfigDownloadError : qelv::ErrorCode::NoError,
                    parts.contains("user"));
    }
    // The signals have all come by now, since they are sent within the state change. The requests
    // travel over a socket, so the next check has to wait for them.
    QCOMPARE(reported.count(), reports);
    QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requestsTo(blockPath).size(), reports, waitMs);
}

// A report is held back while the last one is less than 600 s old. A time 30 s ahead gives a
// negative age, which is also below the limit, and text that cannot be parsed is treated like no
// earlier report.
void TestSessions::onceAWindow_data()
{
    QTest::addColumn<QString>("last");
    QTest::addColumn<bool>("reported");

    QTest::newRow("none before") << "" << true;
    QTest::newRow("599 s before: just inside the window") << iso(start.addSecs(-599)) << false;
    QTest::newRow("600 s before: at the limit") << iso(start.addSecs(-600)) << true;
    QTest::newRow("a time in the future counts as inside") << iso(start.addSecs(30)) << false;
    QTest::newRow("an unreadable time does not block") << "yesterday" << true;
}

void TestSessions::onceAWindow()
{
    QFETCH(QString, last);
    QFETCH(bool, reported);

    makeController({row("")});
    // Set before the spy is created, so that the spy counts only what the state change causes.
    m_settings->setLastAutoReportAt(last);
    QSignalSpy changed(m_controller.get(), &ConnectionReportController::lastAutoReportAtChanged);
    changeState(Vpn::Error, qelv::ErrorCode::ApiConfigTimeoutError);
    QCOMPARE(changed.count(), reported ? 1 : 0);
    // A failure that is held back leaves the stored time as it was. If it moved the time on, a run
    // of frequent failures could keep the window closed for good.
    QCOMPARE(m_controller->lastAutoReportAt(), reported ? iso(start) : last);
}

void TestSessions::failuresApart_data()
{
    QTest::addColumn<int>("gapS");
    QTest::addColumn<int>("reports");

    QTest::newRow("599 s apart: one") << 599 << 1;
    QTest::newRow("600 s apart: two") << 600 << 2;
}

void TestSessions::failuresApart()
{
    QFETCH(int, gapS);
    QFETCH(int, reports);

    makeController({row("")});
    QSignalSpy changed(m_controller.get(), &ConnectionReportController::lastAutoReportAtChanged);
    changeState(Vpn::Connecting);
    changeState(Vpn::Disconnected, qelv::ErrorCode::ApiConfigTimeoutError);
    // The gap runs from the first failure, which was reported at start. At 599 s the second
    // failure falls inside the window; at 600 s it is reported too.
    m_now = start.addSecs(gapS);
    changeState(Vpn::Connecting);
    changeState(Vpn::Disconnected, qelv::ErrorCode::ApiConfigTimeoutError);
    QCOMPARE(changed.count(), reports);
    // Kept across restarts: a new controller over the same settings keeps to the window.
    QCOMPARE(storedText("Conf/lastAutoReportAt"),
             iso(reports == 2 ? start.addSecs(gapS) : start));
}

void TestSessions::automaticReportIsSent_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("host");

    QTest::newRow("without a server: the error report at once") << "vless" << "";
    QTest::newRow("an owg server: after the health check") << "owg" << "127.0.0.1";
}

void TestSessions::automaticReportIsSent()
{
    QFETCH(QString, protocol);
    QFETCH(QString, host);

    makeController({row(host, protocol)});
    m_controller->setHealthCheckController(m_health.get());
    // Created before the state changes so that it catches the debug line they write.
    MessageLog log;
    changeState(Vpn::Connecting);
    // The user flag is set on purpose: an attempt that ended with an error is reported all the
    // same.
    changeState(Vpn::Disconnected, qelv::ErrorCode::ApiConfigTimeoutError, true);
    QCOMPARE(log.messages(QtDebugMsg).filter("[TELEMETRY]"),
             QStringList{"[TELEMETRY] connection failed (state 1 error 1103 ), collecting and sending auto report"});
    // The time is recorded when the report is begun, not when it has been sent: in the "owg" row
    // the gateway has not received anything yet at this point.
    QCOMPARE(storedText("Conf/lastAutoReportAt"), iso(start));
    if (protocol == "owg") {
        // The report waits for the scripted health check, which ends when the test calls finish().
        // Until then the controller is busy, the check has been started once, and no request has
        // gone out.
        QVERIFY(m_controller->busy());
        QCOMPARE(m_events, QStringList{"startProbe forced"});
        QCOMPARE(m_gateway.requests().size(), 0);
        m_health->finish();
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->sendState(), QStringLiteral("sent"), waitMs);
    const QList<TestGateway::Request> posted = m_gateway.requestsTo(blockPath);
    QCOMPARE(posted.size(), 1);
    const QJsonObject report = posted.first().payloadJson().value("report").toObject();
    // What was posted is the same report the controller still holds, so the user can be shown
    // exactly what was sent.
    QCOMPARE(report, m_controller->reportForTesting());
    // For a server with a host the "error" field is expected to be missing or empty; either reads
    // as an empty string.
    QCOMPARE(report.value("error").toString(), host.isEmpty() ? QStringLiteral("no current server") : QString());
    QCOMPARE(report["target"]["host"].toString(), host);

    // A report the user collects next is not sent on its own.
    m_controller->collect(0);
    // Without a server no health check was started, so there is none to finish.
    if (protocol == "owg")
        m_health->finish();
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->busy(), waitMs);
    // The new report resets the state from "sent" to "idle", and the total over all paths stays at
    // one. The wish to send belongs to a single automatic report and must not carry over to the
    // next one collected.
    QCOMPARE(m_controller->sendState(), QStringLiteral("idle"));
    QCOMPARE(m_gateway.requests().size(), 1);
}

// A failure that arrives while a report is being collected is skipped. It neither records a time,
// which would close the window without a report having gone out, nor turns the user's running
// report into one that is sent.
void TestSessions::noAutomaticReportWhileBusy()
{
    makeController({row("127.0.0.1", "owg")});
    m_controller->setHealthCheckController(m_health.get());
    m_controller->collect(0);
    QVERIFY(m_controller->busy());
    QSignalSpy changed(m_controller.get(), &ConnectionReportController::lastAutoReportAtChanged);
    changeState(Vpn::Error, qelv::ErrorCode::ApiConfigTimeoutError);
    QCOMPARE(changed.count(), 0);
    // Ending the check completes the report at once, so the controller is free again without
    // waiting. Had the failure left a request to send behind, the state would not be "idle" now.
    m_health->finish();
    QVERIFY(!m_controller->busy());
    QCOMPARE(m_controller->sendState(), QStringLiteral("idle"));
    QCOMPARE(m_controller->lastAutoReportAt(), QString());
}

// Runs with a QCoreApplication, which gives the sockets, processes and timers their event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestSessions)

#include "tst_sessions.moc"
