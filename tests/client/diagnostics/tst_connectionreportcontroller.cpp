// The connection report controller over a real server store and settings: its property
// contract, the report documents, the probe chain and the endpoint scan. Probes reach only
// this process's own network namespace: loopback listeners and closed ports, and an address
// the test's nft table drops (with a counter of the connects sent to it).

#include "connectionreportcontroller.h"

#include "localdnsserver.h"
#include "loopbackfixtures.h"
#include "privatenetns.h"
#include "scriptedhealthcheck.h"
#include "serverstesting.h"
#include "testsupport.h"

#include <QClipboard>
#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

using serverstesting::json;

namespace {

// A server entry of a protocol that is probed over TCP. It has no node addresses, so the host is
// the one address to probe. Tests pass an empty host to get the "no current server" report at
// once, without a probe.
QJsonObject tcpRow(const QString &host, int port)
{
    return QJsonObject{{"hostName", host},
                       {"port", port},
                       {"api_config", QJsonObject{{"service_protocol", "vless"},
                                                  {"server_country_name", "Testland"},
                                                  {"server_country_code", "TL"}}}};
}

// A server entry of the WireGuard family. A node missing from nodePorts falls back to the server's
// port 51820, and without an argument the member node_ports is left out altogether.
QJsonObject owgRow(const QString &host, const QStringList &nodeIps, const QJsonObject &nodePorts = {})
{
    QJsonObject row{{"hostName", host},
                    {"port", 51820},
                    {"api_config", QJsonObject{{"service_protocol", "owg"}}},
                    {"node_ips", QJsonArray::fromStringList(nodeIps)}};
    if (!nodePorts.isEmpty())
        row.insert("node_ports", nodePorts);
    return row;
}

// The connects counted by the nft table since the last reset.
int sentConnects()
{
    // Reads the named counter that initTestCase() sets up. When the tool fails or prints something
    // else the result is -1, which cannot be mistaken for "no connects yet".
    const testsupport::ProgramResult listed = testsupport::runTool("nft", {"list", "counter", "inet", "reportdrop", "syns"});
    const QRegularExpressionMatch match = QRegularExpression("packets (\\d+)").match(QString::fromUtf8(listed.out));
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

// A file that is missing or cannot be read gives an empty object, so the comparison with a real
// document fails instead of passing unnoticed.
QJsonObject goldenDocument(const QString &name)
{
    QFile file(QFINDTESTDATA("golden/" + name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

// The members that depend on the machine and the moment, replaced by fixed marks.
QJsonObject steady(QJsonObject document)
{
    // A mark is set just for members that are there. Inserting it regardless would hide a member
    // missing from the document, which the comparison with the golden file is meant to show.
    for (const char *key : {"at", "started_at", "duration_ms", "app", "network"})
        if (document.contains(key))
            document.insert(key, "<varies>");
    return document;
}

// Gives the value of one line of the process's status file. The colon is part of the match, so a
// name does not match a longer one that begins alike, and simplified() turns the tabs and blanks
// into single spaces, as in "52340 kB".
QString statusField(const QByteArray &name)
{
    QFile file("/proc/self/status");
    if (!file.open(QIODevice::ReadOnly))
        return {};
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(name + ':'))
            return QString::fromLatin1(line.mid(name.size() + 1).simplified());
    return {};
}

// The key under which tunnelReportDnsCheck() passes the child its input and under which main()
// looks for it; the two have to use the same one.
const char childInput[] = "VELMORIN_CONNECTION_REPORT_CHILD";

// The settings store of the child run. Its name differs from the one in initTestCase(), so the
// child does not work on the store of the test that started it.
struct ChildStore : serverstesting::ServersModelFixture
{
    std::shared_ptr<Settings> make()
    {
        if (!setUpStore("tst_connectionreportcontroller-child"))
            return nullptr;
        m_settings = std::make_shared<Settings>();
        m_settings->clearSettings();
        return m_settings;
    }
};

// Inside the resolver's namespace: a tunnel report whose DNS check looks up the host given.
int runTunnelReportChild(const QJsonObject &input)
{
    // Declared first and so destroyed last: the settings and the controller below are gone before
    // the store is.
    ChildStore store;
    const std::shared_ptr<Settings> settings = store.make();
    if (!settings)
        return testsupport::writeReport({{"error", "no settings store"}});
    // No server model is given: a tunnel report is about the connection itself and needs no row.
    // The limits stay at their defaults, which the parent relies on when it compares the elapsed
    // time.
    ConnectionReportController controller(nullptr, settings);
    controller.setApiHostForTesting(input["apiHost"].toString());
    // Being connected is what makes collect() build a tunnel report, with the lookup of the API
    // host, in place of the probes. Host and state are both set before collect() for that reason.
    controller.setConnected(true);
    QSignalSpy finished(&controller, &ConnectionReportController::reportChanged);
    QElapsedTimer elapsed;
    elapsed.start();
    controller.collect();
    // QSignalSpy::wait() returns true for a signal that arrives while it waits. One emitted inside
    // collect() would not end it, so this also expects the report to come later, from the event
    // loop.
    if (!finished.wait(20000))
        return testsupport::writeReport({{"error", "no report"}});
    return testsupport::writeReport({{"session", controller.reportForTesting().value("session")},
                                     {"mode", controller.reportForTesting().value("mode")},
                                     {"elapsed", elapsed.elapsed()}});
}

} // namespace

// Holds what one test row works with: settings, model, controller and scripted health check.
// init() and cleanup() renew them around each row, while the controller and the model are made by
// the test itself through makeController(), as the rows of the server list differ. The private
// network namespace and its nft table are set up once and shared, so a test that changes
// interfaces or counters has to undo or reset that itself.
class TestConnectionReportController : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void contract_data();
    void contract();
    void collectStoresTheProcessedRow();
    void resetKeepsTheScan();
    void copyReport();
    void memorySample();

    void tunnelReportDnsCheck_data();
    void tunnelReportDnsCheck();
    void probeChain();
    void udpServerWaitsForTheHealthCheck_data();
    void udpServerWaitsForTheHealthCheck();
    void inUseEndpointComesFirst();
    void lateProbeOfACancelledReport();

    void reportDocuments();
    void configHashIgnoresMemberOrder();
    void attempts();
    void networkInfo();
    void addressLines_data();
    void addressLines();
    void udpProtocolNames_data();
    void udpProtocolNames();
    void mtuOfConfig_data();
    void mtuOfConfig();
    void pingArguments();

    void scanKeepsSixteenInFlight();
    void scanRowCap();
    void scanBudget();
    void wireGuardOnlyScan();
    void scanRefusedWhileTunnelUp();
    void cancelledScanIgnoresLateProbes();
    void scanDocument();

private:
    // The model and controller made here replace earlier ones, so after a second call in the same
    // test the health check, signal spies and connections have to be set up again.
    void makeController(const QJsonArray &rows, bool telemetry = true);
    ConnectionReportController::Limits shortLimits() const;

    std::unique_ptr<ConnectionReportController> m_controller;
    QSharedPointer<ServersModel> m_model;
    // The scripted health check writes its calls here, for example "startProbe forced". It holds a
    // pointer to the list, so tests clear the list and do not replace it.
    QStringList m_events;
    std::unique_ptr<ScriptedHealthCheck> m_health;
};

void TestConnectionReportController::initTestCase()
{
    QVERIFY(setUpStore("tst_connectionreportcontroller"));
    VELMORIN_REQUIRE_TOOL("nft");
    VELMORIN_REQUIRE_TOOL("ping");
    // Has to come before the nft call: from here on the tools run in a namespace of the test's
    // own, and the rules do not touch the network of the machine.
    VELMORIN_ENTER_PRIVATE_NETNS();
    // The output chain counts the first packet of each connect to the dropped address, and the
    // input chain then discards it. On the loopback a packet passes output before input, so it is
    // counted although it never arrives, and sentConnects() can tell how many probes went out.
    const testsupport::ProgramResult loaded = testsupport::runTool(
        "nft", {"-f", "-"},
        QStringLiteral("table inet reportdrop {\n counter syns { }\n"
                       " chain out {\n  type filter hook output priority 0;\n"
                       "  ip daddr %1 tcp flags syn counter name syns\n }\n"
                       " chain in {\n  type filter hook input priority 0;\n  ip daddr %1 drop\n }\n}\n")
            .arg(droppedAddress)
            .toUtf8());
    QVERIFY2(loaded.ok(), loaded.err.constData());
}

void TestConnectionReportController::init()
{
    m_settings = std::make_shared<Settings>();
    // Stored values outlive a Settings object, so what one row saved has to be cleared before the
    // next.
    m_settings->clearSettings();
    m_events.clear();
    m_health = std::make_unique<ScriptedHealthCheck>(&m_events);
}

void TestConnectionReportController::cleanup()
{
    // The controller goes first, because it was handed the model and the settings and holds a
    // plain pointer to the health check, which it does not own.
    m_controller.reset();
    m_model.reset();
    m_health.reset();
    m_settings.reset();
}

void TestConnectionReportController::makeController(const QJsonArray &rows, bool telemetry)
{
    // With telemetry off, collect() just stores its index and collectAll() does nothing, as the
    // contract rows show; so it is on unless a test asks otherwise.
    m_settings->setTelemetryEnabled(telemetry);
    // A fixed language keeps the documents from following the locale of the machine that runs the
    // tests.
    m_settings->setAppLanguage(QLocale(QLocale::German, QLocale::Germany));
    // modelOver() gives up its ownership here and the shared pointer takes it, so that test and
    // controller can use the same model.
    m_model = QSharedPointer<ServersModel>(modelOver(rows).release());
    m_controller = std::make_unique<ConnectionReportController>(m_model, m_settings);
    m_controller->setLimitsForTesting(shortLimits());
}

ConnectionReportController::Limits TestConnectionReportController::shortLimits() const
{
    // Starts from the defaults. Members not set below, such as scanBudgetMs, keep them, and the
    // scan tests set the ones they need on a copy of this result.
    ConnectionReportController::Limits limits;
    // Below the first retransmission of a connect, so each probe sends one.
    limits.tcpMs = 400;
    limits.udpMs = 400;
    limits.reportHealthMs = 400;
    limits.scanHealthMs = 400;
    return limits;
}

// What each operation changes, from each state: the signals it emits and the properties
// it leaves.
void TestConnectionReportController::contract_data()
{
    QTest::addColumn<QString>("setup");     // "idle", "busy" (a report waits for the health check)
    QTest::addColumn<bool>("telemetry");
    QTest::addColumn<bool>("emptyList");
    QTest::addColumn<QString>("operation"); // "collect 0", "collectAll", "cancel", "reset"
    QTest::addColumn<QStringList>("notifications");
    QTest::addColumn<bool>("busy");
    QTest::addColumn<int>("reportIndex");
    QTest::addColumn<QString>("error");

    // The running report is for row 0. Asking for row 1 moves the index but neither starts a
    // second report nor emits a signal.
    QTest::newRow("collect while busy only stores the index")
        << "busy" << true << false << "collect 1" << QStringList{} << true << 1 << QString();
    QTest::newRow("telemetry off: collect only stores the index")
        << "idle" << false << false << "collect 1" << QStringList{} << false << 1 << QString();
    QTest::newRow("telemetry off: collectAll changes nothing")
        << "idle" << false << false << "collectAll" << QStringList{} << false << 0 << QString();
    // The order matters: the send state is cleared before the new report is announced. There is no
    // busyChanged because the report is finished before the controller would become busy.
    QTest::newRow("an empty list gives the error report at once, never busy")
        << "idle" << true << true << "collect 0" << QStringList{"sendStateChanged", "reportChanged"} << false << 0
        << "no current server";
    // Cancelling ends the busy state but not the run behind it; contract() lets the health check
    // finish afterwards and expects the report then.
    QTest::newRow("cancel of a report clears busy; the report still comes")
        << "busy" << true << false << "cancel" << QStringList{"busyChanged"} << false << 0 << QString();
    QTest::newRow("cancel while idle does nothing")
        << "idle" << true << false << "cancel" << QStringList{} << false << 0 << QString();
    QTest::newRow("reset without a report does nothing")
        << "idle" << true << false << "reset" << QStringList{} << false << 0 << QString();
}

void TestConnectionReportController::contract()
{
    QFETCH(QString, setup);
    QFETCH(bool, telemetry);
    QFETCH(bool, emptyList);
    QFETCH(QString, operation);
    QFETCH(QStringList, notifications);
    QFETCH(bool, busy);
    QFETCH(int, reportIndex);
    QFETCH(QString, error);

    // Row 0 is a UDP server, so with a health check set its report waits until the test finishes
    // the run; that gives the "busy" state for as long as it is needed. Row 1 exists to be asked
    // for by index.
    makeController(emptyList ? QJsonArray{} : QJsonArray{owgRow("127.0.0.1", {"127.0.0.1"}), tcpRow("127.0.0.1", 1)},
                   telemetry);
    m_model->setSelectionForTesting(0, 0);
    m_controller->setHealthCheckController(m_health.get());
    // The setup runs before the recorders are connected, so its own signals stay out of the
    // record.
    if (setup == "busy") {
        m_controller->collect(0);
        QVERIFY(m_controller->busy());
    }
    // One ordered record of every notification.
    QStringList emitted;
    // Gives a slot that appends the signal's name. One shared list, unlike a spy for each signal,
    // keeps the order between different signals.
    const auto record = [&](const char *name) { return [&emitted, name] { emitted << name; }; };
    connect(m_controller.get(), &ConnectionReportController::busyChanged, this, record("busyChanged"));
    connect(m_controller.get(), &ConnectionReportController::scanningChanged, this, record("scanningChanged"));
    connect(m_controller.get(), &ConnectionReportController::progressChanged, this, record("progressChanged"));
    connect(m_controller.get(), &ConnectionReportController::reportChanged, this, record("reportChanged"));
    connect(m_controller.get(), &ConnectionReportController::sendStateChanged, this, record("sendStateChanged"));
    const bool hadScan = m_controller->hasScan();

    // The number after the blank is the row: "collect 1" calls collect(1).
    if (operation.startsWith("collect "))
        m_controller->collect(operation.section(' ', 1).toInt());
    else if (operation == "collectAll")
        m_controller->collectAll();
    else if (operation == "cancel")
        m_controller->cancel();
    else if (operation == "reset")
        m_controller->resetReport();

    // No event loop has run since the operation, so the list holds what was emitted before the
    // call returned.
    QCOMPARE(emitted, notifications);
    QCOMPARE(m_controller->busy(), busy);
    QCOMPARE(m_controller->scanning(), false);
    QCOMPARE(m_controller->reportIndex(), reportIndex);
    QCOMPARE(m_controller->hasScan(), hadScan);
    QCOMPARE(m_controller->reportForTesting().value("error").toString(), error);
    // The one report that can be there at this point is the error report, so having a report and
    // having an error text go together in these rows.
    QCOMPARE(m_controller->hasReport(), !error.isEmpty());
    if (operation == "cancel" && setup == "busy") {
        m_health->finish();
        QVERIFY(m_controller->hasReport());
        QVERIFY(!m_controller->busy());
    }
}

void TestConnectionReportController::collectStoresTheProcessedRow()
{
    // An empty host ends a report inside collect() with "no current server", so the indices can be
    // checked without waiting.
    makeController({tcpRow("", 1), tcpRow("", 2), tcpRow("", 3)});
    m_model->setSelectionForTesting(0, 2);
    // Without an argument the selected row is taken, here row 2, and its number is stored.
    m_controller->collect();
    QCOMPARE(m_controller->reportIndex(), 2);
    // The report stays with its row when another becomes the processed one.
    m_model->setSelectionForTesting(0, 1);
    QCOMPARE(m_controller->reportIndex(), 2);
    QCOMPARE(m_controller->reportForTesting().value("error").toString(), QStringLiteral("no current server"));
    m_controller->resetReport();
    // With the report gone, the index follows the selected row again, which is row 1 by now.
    QCOMPARE(m_controller->reportIndex(), 1);
    QVERIFY(!m_controller->hasReport());
}

void TestConnectionReportController::resetKeepsTheScan()
{
    // Nothing listens on the port, so the connect is refused at once and the scan does not wait
    // for its time limit.
    makeController({tcpRow("127.0.0.1", closedTcpPort())});
    QSignalSpy scanning(m_controller.get(), &ConnectionReportController::scanningChanged);
    m_controller->collectAll();
    QTRY_VERIFY(!m_controller->scanning());
    QVERIFY(m_controller->hasScan());
    // There is no report here: the text is that of the scan. The reset empties the text but leaves
    // the scan itself in place, as the last two checks show.
    QVERIFY(!m_controller->reportText().isEmpty());
    m_controller->resetReport();
    QVERIFY(m_controller->reportText().isEmpty());
    QVERIFY(m_controller->hasScan());
}

void TestConnectionReportController::copyReport()
{
    makeController({tcpRow("", 1)});
    QClipboard *clipboard = QGuiApplication::clipboard();
    // A known text on the clipboard shows that the refused copy below leaves it untouched.
    clipboard->setText("left alone");
    m_controller->copyReport();
    QCOMPARE(m_controller->sendState(), QStringLiteral("error"));
    QCOMPARE(m_controller->sendMessage(), QStringLiteral("nothing to copy"));
    QCOMPARE(clipboard->text(), QStringLiteral("left alone"));

    // The empty host makes the report ready as soon as the call returns.
    m_controller->collect(0);
    QVERIFY(!m_controller->reportText().isEmpty());
    m_controller->copyReport();
    QCOMPARE(clipboard->text(), m_controller->reportText());
    // The text is the report itself, indented, with a final newline.
    QVERIFY(m_controller->reportText().endsWith("}\n"));
    // Four blanks before the member and a comma after it are Qt's indented JSON form.
    QVERIFY(m_controller->reportText().contains("\n    \"error\": \"no current server\",\n"));
    QCOMPARE(QJsonDocument::fromJson(clipboard->text().toUtf8()).object(), m_controller->reportForTesting());
}

void TestConnectionReportController::memorySample()
{
    makeController({});
    // The peak is read before and after the sample. As it does not go down, the sampled peak must
    // lie between the two readings.
    const QString before = statusField("VmHWM");
    m_controller->sampleMemoryForTesting();
    const QString rssAfter = statusField("VmRSS");
    const QString peakAfter = statusField("VmHWM");
    const QRegularExpressionMatch sample =
        QRegularExpression("^rss=(\\d+) peak=(\\d+) at=(\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ)$")
            .match(m_settings->memorySample());
    QVERIFY2(sample.hasMatch(), qPrintable(m_settings->memorySample()));
    // The fields are in kB and the sample in whole MiB, rounded down: "52340 kB" gives 52340 /
    // 1024 = 51.
    const auto mib = [](const QString &field) { return field.section(' ', 0, 0).toLongLong() / 1024; };
    QVERIFY(before.endsWith(" kB") && rssAfter.endsWith(" kB"));
    // The resident set moves a little between reads; the peak only grows.
    QVERIFY(qAbs(sample.captured(1).toLongLong() - mib(rssAfter)) <= 2);
    QVERIFY(sample.captured(2).toLongLong() >= mib(before));
    QVERIFY(sample.captured(2).toLongLong() <= mib(peakAfter));
    // The time is marked as UTC. Local time written with that mark would be off by the zone's
    // offset, which the limit of one hour catches.
    QVERIFY(qAbs(QDateTime::fromString(sample.captured(3), Qt::ISODate).secsTo(QDateTime::currentDateTimeUtc())) < 3600);

    // Without settings nothing is sampled (and nothing breaks).
    ConnectionReportController bare(m_model, nullptr);
    bare.sampleMemoryForTesting();
}

// The rows differ in what the local resolver does with the name: it answers, it does not know the
// name, or it stays silent past the limit.
void TestConnectionReportController::tunnelReportDnsCheck_data()
{
    QTest::addColumn<QString>("apiHost");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("when"); // "before" or "at" the limit

    QTest::newRow("an answer, with its time") << "api.test" << "ok" << "before";
    QTest::newRow("an unknown name fails at once") << "unknown.test" << "fail" << "before";
    QTest::newRow("a silent resolver fails at the limit") << "slow.test" << "fail" << "at";
}

void TestConnectionReportController::tunnelReportDnsCheck()
{
    QFETCH(QString, apiHost);
    QFETCH(QString, check);
    QFETCH(QString, when);
    testsupport::LocalDnsServer dns;
    VELMORIN_REQUIRE_LOCAL_DNS(dns);
    QVERIFY2(dns.setAnswers({{"api.test", {"192.0.2.80"}}, {"slow.test", {"192.0.2.81"}}}),
             qPrintable(dns.errorString()));
    // The delay has to be longer than the default tunnelLookupMs; otherwise the answer would
    // arrive in time and the row would see "ok".
    dns.setDelay("slow.test", 8000);
    // Starts this program a second time inside the resolver's namespace. main() finds the input in
    // the environment and runs runTunnelReportChild() in place of the tests; its report comes back
    // through the standard output.
    const testsupport::ProgramResult child =
        dns.runSelf({}, testsupport::environmentWithChildInput(childInput, {{"apiHost", apiHost}}));
    QVERIFY2(child.ok(), (child.out + child.err).constData());
    const QJsonObject report = testsupport::reportIn(child.out);
    QCOMPARE(report["error"].toString(), QString());
    QCOMPARE(report["mode"].toString(), QStringLiteral("tunnel"));
    const QJsonObject session = report["session"].toObject();
    QCOMPARE(session["dns_check"].toString(), check);
    // A failed lookup has no time to report, so the member is left out rather than set to 0.
    QCOMPARE(session.contains("dns_ms"), check == "ok");
    // The lookup is part of the whole run, so its time cannot exceed what the child measured
    // around collect().
    if (check == "ok")
        QVERIFY(session["dns_ms"].toInteger() >= 0 && session["dns_ms"].toInteger() <= report["elapsed"].toInteger());
    // The default limit applies because the child does not shorten its limits as makeController()
    // does.
    const qint64 limit = ConnectionReportController::Limits().tunnelLookupMs;
    if (when == "at")
        QVERIFY(report["elapsed"].toInteger() >= limit);
    else
        QVERIFY2(report["elapsed"].toInteger() < limit, qPrintable(QString::number(report["elapsed"].toInteger())));
    // Shows that the name was really asked for, so that a "fail" comes from the resolver's
    // behaviour and not from a lookup that was never sent.
    QVERIFY(dns.queriedNames().contains(apiHost));
}

void TestConnectionReportController::probeChain()
{
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost));
    // A TCP server: its port and 443, both probed over TCP at the looked-up address.
    makeController({tcpRow("127.0.0.1", listener.serverPort())});
    // The health check is set to show that a TCP server leaves it alone: the list of its calls is
    // still empty after the report.
    m_controller->setHealthCheckController(m_health.get());
    QSignalSpy finished(m_controller.get(), &ConnectionReportController::reportChanged);
    m_controller->collect(0);
    QVERIFY(m_controller->busy());
    QVERIFY(finished.wait(10000));
    QVERIFY(!m_controller->busy());
    QVERIFY(m_events.isEmpty());
    const QJsonObject probe = m_controller->reportForTesting().value("probe").toObject();
    QCOMPARE(probe.value("dns").toObject().value("ips").toArray(), QJsonArray{"127.0.0.1"});
    QCOMPARE(probe.value("icmp").toObject().value("ok").toBool(), true);
    const QJsonArray tcp = probe.value("tcp").toArray();
    QCOMPARE(tcp.size(), 2);
    QCOMPARE(tcp.at(0).toObject().value("state").toString(), QStringLiteral("open"));
    QCOMPARE(tcp.at(0).toObject().value("port").toInt(), int(listener.serverPort()));
    QCOMPARE(tcp.at(0).toObject().value("address").toString(), QStringLiteral("127.0.0.1"));
    QVERIFY(tcp.at(0).toObject().value("ms").toInt() >= 0);
    QCOMPARE(tcp.at(1).toObject().value("port").toInt(), 443);
    // Nothing in this private namespace listens on 443, so the connect is answered with a refusal.
    // That is an answer too, and so the row carries a time.
    QCOMPARE(tcp.at(1).toObject().value("state").toString(), QStringLiteral("refused"));
    QVERIFY(tcp.at(1).toObject().contains("ms"));
    QCOMPARE(probe.value("udp").toArray(), QJsonArray());
    // The other half of a TCP server's report: its targets exist, but no datagram was sent to
    // them.
    for (const ReportTarget &target : m_controller->targetsForTesting())
        QCOMPARE(target.udpState, QStringLiteral("skipped"));

    // A UDP server without health checks: ICMP to a dropped address fails, the datagram
    // to an echo is answered, to the dropped address nothing comes back.
    QUdpSocket echo;
    QVERIFY(echo.bind(QHostAddress::LocalHost, 0));
    connect(&echo, &QUdpSocket::readyRead, this, [&] {
        // readyRead is not emitted again while datagrams remain unread, so the loop takes whatever
        // is pending. makeReply() swaps sender and receiver, which sends the data back to the
        // probe.
        while (echo.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = echo.receiveDatagram();
            echo.writeDatagram(datagram.makeReply(datagram.data()));
        }
    });
    // The new controller is not given a health check, and that is why this UDP server is probed
    // with datagrams and the report has no "handshake" member. Port 9 belongs to the dropped
    // address, where no answer can come back.
    makeController({owgRow(droppedAddress, {"127.0.0.1", droppedAddress},
                           QJsonObject{{"127.0.0.1", echo.localPort()}, {droppedAddress, 9}})});
    QSignalSpy udpFinished(m_controller.get(), &ConnectionReportController::reportChanged);
    m_controller->collect(0);
    QVERIFY(udpFinished.wait(15000));
    const QJsonObject udpProbe = m_controller->reportForTesting().value("probe").toObject();
    QCOMPARE(udpProbe.value("icmp").toObject().value("ok").toBool(), false);
    QCOMPARE(udpProbe.value("tcp").toArray(), QJsonArray());
    // The outer parentheses keep the commas inside the braces from being read as separators of the
    // macro's arguments.
    QCOMPARE(udpProbe.value("udp").toArray(),
             (QJsonArray{QJsonObject{{"address", "127.0.0.1"}, {"port", echo.localPort()}, {"state", "answered"}},
                         QJsonObject{{"address", droppedAddress}, {"port", 9}, {"state", "no-answer"}}}));
    QVERIFY(!udpProbe.contains("handshake"));
}

// The three ways a run can go have the same expected states: these come from the results stored in
// the model, not from how the run ended.
void TestConnectionReportController::udpServerWaitsForTheHealthCheck_data()
{
    QTest::addColumn<QString>("run"); // how the health run goes
    QTest::addColumn<QStringList>("states");

    QTest::newRow("the run's end ends the wait") << "finishes" << QStringList{"ok", "unreachable", "unknown"};
    QTest::newRow("a silent run is cut at the limit") << "silent" << QStringList{"ok", "unreachable", "unknown"};
    QTest::newRow("a refused run ends the wait at once") << "refused" << QStringList{"ok", "unreachable", "unknown"};
}

void TestConnectionReportController::udpServerWaitsForTheHealthCheck()
{
    QFETCH(QString, run);
    QFETCH(QStringList, states);
    // Two of three nodes have a port of their own. The third tests both the fallback to the
    // server's port and the state of an endpoint without a result.
    makeController({owgRow("wg.example", {"127.0.0.5", "127.0.0.6", "127.0.0.7"},
                           QJsonObject{{"127.0.0.5", 5005}, {"127.0.0.6", 5006}})});
    m_controller->setHealthCheckController(m_health.get());
    m_health->refuses = run == "refused";
    // A stored time of 23 ms becomes the state "ok" with that time, the -1 below becomes
    // "unreachable", and the third node, for which nothing is stored, shows "unknown".
    m_model->setEndpointHealthResult("127.0.0.5", 5005, 23);
    m_model->setEndpointHealthResult("127.0.0.6", 5006, -1);
    QSignalSpy finished(m_controller.get(), &ConnectionReportController::reportChanged);
    QElapsedTimer elapsed;
    elapsed.start();
    m_controller->collect(0);
    QCOMPARE(m_events, QStringList{"startProbe forced"});
    if (run == "refused") {
        // The refusal is known inside collect(), so the report has been emitted already, without a
        // turn of the event loop.
        QCOMPARE(finished.count(), 1);
    } else {
        QVERIFY(m_controller->busy());
        QCOMPARE(finished.count(), 0);
        if (run == "finishes")
            m_health->finish();
        // finish() may emit the report before it returns. wait() would then miss it and run into
        // its timeout, so the count is looked at first.
        QVERIFY(finished.count() == 1 || finished.wait(5000));
        // The report must not come before the 400 ms of reportHealthMs are over, because the
        // scripted run gave no sign that it had ended.
        if (run == "silent")
            QVERIFY(elapsed.elapsed() >= shortLimits().reportHealthMs);
    }
    QVERIFY(!m_controller->busy());
    const QJsonObject report = m_controller->reportForTesting();
    const QJsonObject probe = report.value("probe").toObject();
    QCOMPARE(probe.value("tcp").toArray(), QJsonArray());
    QCOMPARE(probe.value("udp").toArray(), QJsonArray());
    QCOMPARE(probe.value("icmp").toObject().value("ok").toBool(), false);
    const QJsonArray rows = probe.value("handshake").toArray();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(0).toObject(), (QJsonObject{{"address", "127.0.0.5"}, {"port", 5005}, {"transport", "udp"},
                                                 {"disabled_by_user", false}, {"in_use", false}, {"state", "ok"},
                                                 {"ms", 23}}));
    for (int i = 0; i < 3; ++i)
        QCOMPARE(rows.at(i).toObject().value("state").toString(), states.at(i));
    // The third node has no port of its own: the server's.
    QCOMPARE(rows.at(2).toObject().value("port").toInt(), 51820);
    // With no endpoint recorded as last connected, the first node is the report's target.
    QCOMPARE(report.value("target").toObject().value("address").toString(), QStringLiteral("127.0.0.5"));
}

void TestConnectionReportController::inUseEndpointComesFirst()
{
    makeController({owgRow("wg.example", {"127.0.0.5", "127.0.0.6", "127.0.0.7"},
                           QJsonObject{{"127.0.0.7", 5007}})});
    // The last connected endpoint is the third node. It moves to the front of the targets and
    // becomes the report's target, while the handshake rows below keep the order of node_ips,
    // where it stays at index 2.
    m_settings->setLastConnectedEndpoint("127.0.0.7");
    m_settings->setPoolDisabledEndpoints({"127.0.0.6"});
    m_controller->setHealthCheckController(m_health.get());
    // The run has nothing to check and is over at once, so the report is ready when collect()
    // returns and no waiting is needed.
    m_health->nothingToProbe = true;
    m_controller->collect(0);
    QVERIFY(!m_controller->busy());
    const QJsonObject report = m_controller->reportForTesting();
    QCOMPARE(report.value("target").toObject().value("address").toString(), QStringLiteral("127.0.0.7"));
    QCOMPARE(report.value("target").toObject().value("port").toInt(), 5007);
    const QJsonArray rows = report.value("probe").toObject().value("handshake").toArray();
    QCOMPARE(rows.at(1).toObject().value("disabled_by_user").toBool(), true);
    QCOMPARE(rows.at(2).toObject().value("in_use").toBool(), true);
    QCOMPARE(m_controller->targetsForTesting().first().address, QStringLiteral("127.0.0.7"));
    QCOMPARE(m_controller->targetsForTesting().at(1).address, QStringLiteral("127.0.0.5"));
}

// The old chain's TCP probe ends while a newer report waits for the health check.
void TestConnectionReportController::lateProbeOfACancelledReport()
{
    // Row 0 starts the chain that gets cancelled, and its probes last until their limits because
    // the address drops them. Row 1 is the report that must stay free of their results.
    makeController({tcpRow(droppedAddress, 9), owgRow("wg.example", {"127.0.0.5"})});
    // Long enough for the old chain (a ping and two probes to the dropped address) to end.
    ConnectionReportController::Limits limits = shortLimits();
    // The health run for row 1 is left silent, so its report is cut at these 4000 ms. The
    // cancelled chain's results arrive inside that time.
    limits.reportHealthMs = 4000;
    m_controller->setLimitsForTesting(limits);
    m_controller->collect(0);
    QVERIFY(m_controller->busy());
    m_controller->cancel();
    QVERIFY(!m_controller->busy());

    // Set after the first report was started, so that one runs its own probe chain and the second
    // one waits for the health check.
    m_controller->setHealthCheckController(m_health.get());
    m_controller->collect(1);
    QVERIFY(m_controller->busy());
    QSignalSpy finished(m_controller.get(), &ConnectionReportController::reportChanged);
    QVERIFY(finished.wait(10000));
    QCOMPARE(finished.count(), 1);
    const QList<ReportTarget> targets = m_controller->targetsForTesting();
    QCOMPARE(targets.size(), 1);
    // Empty states show that no late result was written into the new target, which takes the place
    // the old report's first target had.
    QVERIFY(targets.first().tcpState.isEmpty());
    QVERIFY(targets.first().udpState.isEmpty());
    const QJsonObject probe = m_controller->reportForTesting().value("probe").toObject();
    QCOMPARE(probe.value("handshake").toArray().size(), 1);
    QCOMPARE(probe.value("tcp").toArray(), QJsonArray());
    QCOMPARE(probe.value("udp").toArray(), QJsonArray());
    QCOMPARE(m_controller->reportForTesting().value("target").toObject().value("host").toString(),
             QStringLiteral("wg.example"));
}

namespace {

// A WireGuard-family server with a container that gives an MTU and a client address.
QJsonObject documentedRow()
{
    const QJsonObject lastConfig{{"mtu", "1280"}, {"config", "[Interface]\nAddress = 10.8.0.2/32, fd00::2/128\n"}};
    QJsonObject row = owgRow("wg.example", {"127.0.0.5", "127.0.0.6"}, QJsonObject{{"127.0.0.5", 5005}});
    // insert() replaces the shorter api_config that owgRow() has set.
    row.insert("api_config", QJsonObject{{"service_protocol", "owg"},
                                         {"config_rev", "r7"},
                                         {"service_protocol_version", 2},
                                         {"server_country_name", "Testland"},
                                         {"server_country_code", "TL"}});
    row.insert("containers", QJsonArray{QJsonObject{
                                 {"container", "ostrelo-owg"},
                                 {"owg", QJsonObject{{"last_config", QString::fromUtf8(QJsonDocument(lastConfig).toJson(
                                                                         QJsonDocument::Compact))}}}}});
    return row;
}

// The first 16 hexadecimal digits of the SHA-256 of the entry's compact text with sorted
// keys, and that text's length, as Python writes and hashes it.
QPair<QString, int> judgedHash(const QJsonObject &entry)
{
    // Python gives a second opinion on the hash. Sorted keys, separators without blanks and text
    // left as UTF-8 match the compact form Qt writes, so equal hashes mean equal text. The
    // indentation of the input does not matter, since the script parses it and writes it anew.
    const testsupport::ProgramResult judged = testsupport::runTool(
        "python3",
        {"-c", "import sys, json, hashlib\n"
               "t = json.dumps(json.load(sys.stdin), sort_keys=True, separators=(',', ':'), ensure_ascii=False)"
               ".encode()\nprint(hashlib.sha256(t).hexdigest()[:16], len(t))"},
        QJsonDocument(entry).toJson(QJsonDocument::Indented));
    // If the script fails there are no fields, and value() then gives an empty hash and the length
    // 0, which do not match a real entry.
    const QStringList fields = QString::fromUtf8(judged.out).trimmed().split(' ');
    return {fields.value(0), fields.value(1).toInt()};
}

} // namespace

void TestConnectionReportController::reportDocuments()
{
    VELMORIN_REQUIRE_TOOL("python3");
    makeController({documentedRow()});
    m_model->setSelectionForTesting(0, 0);
    // Two stored attempts: the first went to a node of this server, the second to an address that
    // is not in its entry. attempts() covers which of them a report keeps.
    m_settings->setConnectAttempts(QString::fromUtf8(QJsonDocument(QJsonArray{
        QJsonObject{{"at", "2026-01-02T03:04:05Z"}, {"address", "127.0.0.6"}, {"port", 5005}, {"protocol", "owg"},
                    {"outcome", "timeout"}, {"waited_ms", 8000}, {"detail", ""}},
        QJsonObject{{"at", "2026-01-02T03:04:06Z"}, {"address", "192.0.2.1"}, {"port", 443}, {"protocol", "vless"},
                    {"outcome", "ok"}, {"waited_ms", 90}, {"detail", ""}}}).toJson(QJsonDocument::Compact)));
    // From here on the settings and the model get fixed values for what the documents take from
    // them, so the golden files can hold exact numbers.
    m_settings->setLastConnectedEndpoint("127.0.0.5");
    m_settings->setLastAppliedMtu(1400);
    m_settings->setPrevSession(QJsonObject{{"duration_s", 60}});
    m_settings->rxBytesTotal = 1000;
    m_settings->txBytesTotal = 2000;
    m_model->setEndpointHealthResult("127.0.0.5", 5005, 23);
    m_controller->setHealthCheckController(m_health.get());
    m_health->nothingToProbe = true;
    m_controller->collect(0);
    QVERIFY(m_controller->hasReport());

    const QPair<QString, int> judged = judgedHash(m_model->getServerConfig(0));
    QCOMPARE(m_controller->configSummary().value("hash").toString(), judged.first);
    QCOMPARE(m_controller->configSummary().value("size").toInt(), judged.second);
    QCOMPARE(m_controller->networkInfo().value("tunnel_ip").toString(), QStringLiteral("10.8.0.2"));
    QCOMPARE(m_controller->serverMtu(), 1280);
    // Replaces hash and size, which were compared with Python's result above, by marks. A document
    // without "config" is returned as it is, so that its absence stays visible in the comparison.
    const auto withoutHash = [](QJsonObject document) {
        if (!document.contains("config"))
            return document;
        QJsonObject config = document.value("config").toObject();
        config.insert("hash", "<judged>");
        config.insert("size", "<judged>");
        document.insert("config", config);
        return document;
    };

    const QJsonObject report = m_controller->reportForTesting();
    QCOMPARE(report.value("app").toObject().value("version").toString(), ConnectionReportController::appVersion());
    QVERIFY(report.value("app").toObject().contains("build"));
    QVERIFY(report.value("app").toObject().value("memory_rss_mb").toInt() >= 1);
    QCOMPARE(report.value("network").toObject(), m_controller->networkInfo());
    QCOMPARE(steady(withoutHash(report)), goldenDocument("report.json"));

    QCOMPARE(steady(withoutHash(m_controller->buildReportHeader())), goldenDocument("header.json"));
    const QJsonObject header = m_controller->buildReportHeader().value("app").toObject();
    // The header carries less about the program than the full report: there is no "build" and no
    // memory figure. keys() gives the names in sorted order.
    QCOMPARE(header.keys(), (QStringList{"os", "platform", "version"}));
    QCOMPARE(header.value("platform").toString(), QSysInfo::productType().toLower());

    QCOMPARE(steady(withoutHash(m_controller->buildTunnelReport(true, 12))), goldenDocument("tunnel.json"));
    // The same 12 ms are passed with a failed check, and they must not show up: "dns_ms" is
    // missing. The previous session is reported even so.
    const QJsonObject failed = m_controller->buildTunnelReport(false, 12).value("session").toObject();
    QCOMPARE(failed, (QJsonObject{{"connected", false},
                                  {"samples_ok", 0},
                                  {"samples_failed", 0},
                                  {"samples", QJsonArray()},
                                  {"dns_check", "fail"},
                                  {"prev", QJsonObject{{"duration_s", 60}}}}));

    // Without settings only what needs none is there.
    ConnectionReportController bare(m_model, nullptr);
    const QJsonObject bareReport = bare.buildReport();
    QVERIFY(!bareReport.value("app").toObject().contains("build"));
    QCOMPARE(steady(withoutHash(bareReport)), goldenDocument("report-without-settings.json"));
}

void TestConnectionReportController::configHashIgnoresMemberOrder()
{
    VELMORIN_REQUIRE_TOOL("python3");
    // The same entry written with its members in two orders.
    const QByteArray first = "{\"hostName\":\"h.example\",\"port\":443,\"api_config\":{\"service_protocol\":\"vless\"}}";
    const QByteArray second = "{\"api_config\":{\"service_protocol\":\"vless\"},\"port\":443,\"hostName\":\"h.example\"}";
    QString hashes[2];
    int i = 0;
    for (const QByteArray &text : {first, second}) {
        makeController({QJsonDocument::fromJson(text).object()});
        m_model->setSelectionForTesting(0, 0);
        hashes[i++] = m_controller->configSummary().value("hash").toString();
    }
    QCOMPARE(hashes[0], hashes[1]);
    // The model is now that of the second text; as the hashes are equal, one comparison with
    // Python's result covers both.
    QCOMPARE(hashes[0], judgedHash(m_model->getServerConfig(0)).first);
    QCOMPARE(hashes[0].size(), 16);
}

void TestConnectionReportController::attempts()
{
    // Row 0 can be matched by its host or by a node address. Row 1 has neither, for the last
    // check.
    makeController({owgRow("wg.example", {"127.0.0.5", "127.0.0.6"}), owgRow("", {})});
    QJsonArray log;
    // Writes 14 entries by turns: a0 to a6 go to the host or to a node of row 0, b0 to b6 to an
    // address that belongs to no row.
    for (int i = 0; i < 7; ++i) {
        log.append(QJsonObject{{"at", QString("a%1").arg(i)}, {"address", i % 2 ? "127.0.0.5" : "wg.example"}});
        log.append(QJsonObject{{"at", QString("b%1").arg(i)}, {"address", "127.0.0.9"}});
    }
    m_settings->setConnectAttempts(QString::fromUtf8(QJsonDocument(log).toJson(QJsonDocument::Compact)));
    m_controller->setHealthCheckController(m_health.get());
    m_health->nothingToProbe = true;
    m_controller->collect(0);
    QJsonArray kept;
    // Of the seven matching entries the last five are kept, a2 to a6, in their old order. Dropping
    // the others first and then counting matters: the last five of the whole log would be b4, a5,
    // b5, a6, b6.
    for (int i = 2; i < 7; ++i)
        kept.append(QJsonObject{{"at", QString("a%1").arg(i)}, {"address", i % 2 ? "127.0.0.5" : "wg.example"}});
    QCOMPARE(m_controller->reportForTesting().value("attempts").toArray(), kept);

    // No host and no node addresses: none.
    m_controller->collect(1);
    // The member is missing altogether, not an empty list.
    QVERIFY(!m_controller->reportForTesting().contains("attempts"));
}

void TestConnectionReportController::networkInfo()
{
    VELMORIN_REQUIRE_TOOL("ip");
    VELMORIN_REQUIRE_TOOL("df");
    // In this process's namespace: a veth pair whose first end has a tunnel's name and an
    // IPv4 address, then a pair of which one end has the addresses.
    for (const QStringList &command : QList<QStringList>{
             {"link", "add", "tunrep0", "type", "veth", "peer", "name", "tunrep1"},
             {"addr", "add", "10.9.0.1/24", "dev", "tunrep0"},
             {"link", "set", "tunrep0", "up"},
             {"link", "set", "tunrep1", "up"},
             {"link", "add", "vethrep0", "type", "veth", "peer", "name", "vethrep1"},
             {"addr", "add", "10.20.0.1/24", "dev", "vethrep0"},
             {"addr", "add", "fd00:20::1/64", "dev", "vethrep0", "nodad"},
             {"link", "set", "vethrep0", "up"},
             {"link", "set", "vethrep1", "up"}}) {
        // Both ends of a pair are set up, since a veth end has no carrier while its peer is down.
        // The option nodad skips the check for duplicate IPv6 addresses, so that address is usable
        // without a delay.
        const testsupport::ProgramResult done = testsupport::runTool("ip", command);
        QVERIFY2(done.ok(), done.err.constData());
    }
    // The address is read back with the ip tool, so that the expected value comes from the system
    // and not from the controller.
    const QJsonArray addresses =
        QJsonDocument::fromJson(testsupport::runTool("ip", {"-j", "-4", "addr", "show", "vethrep0"}).out).array();
    const QString judgedAddress =
        addresses.at(0).toObject().value("addr_info").toArray().at(0).toObject().value("local").toString();
    // The running state follows the commands a little later, and the controller is asked only
    // after both interfaces have it.
    for (const char *name : {"tunrep0", "vethrep0"})
        QTRY_VERIFY(QNetworkInterface::interfaceFromName(name).flags().testFlag(QNetworkInterface::IsRunning));

    makeController({owgRow("wg.example", {})});
    // The first line of the output is the heading, the second the number of free bytes; 1048576
    // bytes are one MiB. A missing line gives 0.
    const auto judgedFreeMb = [] {
        const QStringList df = QString::fromUtf8(testsupport::runTool("df", {"-B1", "--output=avail", "/"}).out)
                                   .split('\n', Qt::SkipEmptyParts);
        return df.value(1).trimmed().toLongLong() / 1048576;
    };
    const qint64 freeBefore = judgedFreeMb();
    const QJsonObject network = m_controller->networkInfo();
    const qint64 freeAfter = judgedFreeMb();
    QCOMPARE(network.value("local_ip").toString(), judgedAddress);
    // The interface tunrep0 was made first and is up with an IPv4 address as well, so the choice
    // of vethrep0 shows that a tunnel's name rules an interface out.
    QCOMPARE(network.value("iface").toString(), QStringLiteral("vethrep0"));
    QCOMPARE(network.value("iface_type").toString(), QStringLiteral("ethernet"));
    QCOMPARE(network.value("ipv6_available").toBool(), true);
    QVERIFY(!network.contains("tunnel_ip"));
    // Builds running beside the tests fill and free the disk by hundreds of MiB a second:
    // within 5% of df's readings, which still tells MiB from KiB or bytes.
    const qint64 freeMb = network.value("disk_free_mb").toInteger();
    // With 100000 MiB before and 99000 after, the slack is 100000 / 20 + 1 = 5001, and values from
    // 93999 to 105001 pass. The added 1 leaves room for rounding on a nearly full disk.
    const qint64 slack = qMax(freeBefore, freeAfter) / 20 + 1;
    QVERIFY2(freeMb >= qMin(freeBefore, freeAfter) - slack && freeMb <= qMax(freeBefore, freeAfter) + slack,
             qPrintable(QString("%1 against %2 and %3").arg(freeMb).arg(freeBefore).arg(freeAfter)));

    // Only the tunnel-named interface left with an IPv4 address: no local address.
    QVERIFY(testsupport::runTool("ip", {"link", "del", "vethrep0"}).ok());
    const QJsonObject tunnelOnly = m_controller->networkInfo();
    QVERIFY(!tunnelOnly.contains("local_ip"));
    QVERIFY(!tunnelOnly.contains("iface"));
    QVERIFY(!tunnelOnly.contains("iface_type"));
    // The address fd00:20::1 went with vethrep0; deleting one end of a veth pair removes the other
    // too.
    QCOMPARE(tunnelOnly.value("ipv6_available").toBool(), false);
    // The namespace is shared with the tests that follow, so the interfaces are taken away again.
    QVERIFY(testsupport::runTool("ip", {"link", "del", "tunrep0"}).ok());
}

void TestConnectionReportController::addressLines_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("address");

    QTest::newRow("an IPv4 range before an IPv6 one") << "[Interface]\nAddress = 10.8.0.2/32, fd00::2/128\n"
                                                      << "10.8.0.2";
    QTest::newRow("IPv6 first") << "Address = fd00::2/128,10.8.0.3/24" << "10.8.0.3";
    // An IPv6 address is not used as a substitute; the result is empty.
    QTest::newRow("IPv6 ranges only") << "Address = fd00::2/128, fd00::3/128" << "";
    QTest::newRow("indented, no spaces") << "  Address=10.1.2.3" << "10.1.2.3";
    // A line counts when it has the key Address, written just so, with an equals sign; this row
    // and the next one miss one of the two.
    QTest::newRow("no equals sign") << "Address 10.1.2.3" << "";
    QTest::newRow("lower-case key") << "address = 10.1.2.3" << "";
    QTest::newRow("the second of two lines") << "DNS = 1.1.1.1\nAddress = 10.4.0.9/32" << "10.4.0.9";
    QTest::newRow("no configuration") << "" << "";
}

void TestConnectionReportController::addressLines()
{
    QFETCH(QString, config);
    QFETCH(QString, address);
    QCOMPARE(ConnectionReportController::clientAddressOfConfig(QJsonObject{{"config", config}}), address);
    // The same text inside "last_config" counts as well.
    const QString last = QString::fromUtf8(QJsonDocument(QJsonObject{{"config", config}}).toJson());
    // The configuration may stand in the object itself or in the JSON text of "last_config", and
    // both places have to give the same address.
    QCOMPARE(ConnectionReportController::clientAddressOfConfig(QJsonObject{{"last_config", last}}), address);
    // A stated client address wins over the lines.
    QCOMPARE(ConnectionReportController::clientAddressOfConfig(QJsonObject{{"config", config}, {"client_ip", "10.0.0.7"}}),
             QStringLiteral("10.0.0.7"));
}

void TestConnectionReportController::udpProtocolNames_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<bool>("udp");      // probed as UDP, no TCP scan rows
    QTest::addColumn<bool>("udpName");  // no extra 443, handshake rows in a scan

    QTest::newRow("owg") << "owg" << true << true;
    QTest::newRow("owg-mobile") << "owg-mobile" << true << true;
    // Names are compared without regard to case, as this row and the next show.
    QTest::newRow("ostrelowgmobile") << "OstreloWGMobile" << true << true;
    QTest::newRow("wireguard") << "WireGuard" << true << true;
    QTest::newRow("hysteria2") << "hysteria2" << true << true;
    // The one kind of name where the two functions differ: it is probed as UDP, yet 443 still
    // joins its ports, because that rule asks isUdpProtocolName().
    QTest::newRow("hysteria alone: UDP, but not a UDP name") << "hysteria" << true << false;
    QTest::newRow("a name containing owg") << "owg-next" << true << false;
    QTest::newRow("vless") << "vless" << false << false;
    QTest::newRow("openvpn") << "openvpn" << false << false;
    QTest::newRow("empty") << "" << false << false;
}

void TestConnectionReportController::udpProtocolNames()
{
    QFETCH(QString, protocol);
    QFETCH(bool, udp);
    QFETCH(bool, udpName);
    QCOMPARE(ConnectionReportController::isUdpProtocol(protocol), udp);
    QCOMPARE(ConnectionReportController::isUdpProtocolName(protocol), udpName);
    // 443 joins the probed ports of every server but those named UDP.
    QJsonObject row = tcpRow("h.example", 8443);
    // The entry holds the name in lower case, while the two functions above were given it as
    // written in the row.
    row.insert("api_config", QJsonObject{{"service_protocol", protocol.toLower()}});
    makeController({row});
    m_model->setSelectionForTesting(0, 0);
    // A UDP name leaves just the server's port, 8443. Otherwise 443 follows it, in this order.
    QCOMPARE(m_controller->reportPorts(), udpName ? QList<int>({8443}) : QList<int>({8443, 443}));
}

void TestConnectionReportController::mtuOfConfig_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<int>("mtu");

    QTest::newRow("text in last_config") << QJsonObject{{"last_config", "{\"mtu\":\"1280\"}"}} << 1280;
    // The value inside "last_config" wins over the object's own, so 1300 is taken and not 1400.
    QTest::newRow("number in last_config over the object's") << QJsonObject{{"last_config", "{\"mtu\":1300}"},
                                                                            {"mtu", 1400}}
                                                              << 1300;
    // A 0 counts as "not stated", so the search goes on to the object's own value, which may be
    // text.
    QTest::newRow("0 in last_config, the object's own") << QJsonObject{{"last_config", "{\"mtu\":0}"}, {"mtu", "1420"}}
                                                        << 1420;
    QTest::newRow("none anywhere") << QJsonObject{{"last_config", "not json"}} << 0;
}

void TestConnectionReportController::mtuOfConfig()
{
    QFETCH(QJsonObject, config);
    QFETCH(int, mtu);
    QCOMPARE(ConnectionReportController::mtuOfConfig(config), mtu);
}

void TestConnectionReportController::pingArguments()
{
    // In the Windows ping these options mean one echo request and a wait of 1200 milliseconds for
    // the answer.
    QCOMPARE(ConnectionReportController::pingArguments("10.0.0.2"), (QStringList{"-n", "1", "-w", "1200", "10.0.0.2"}));
}

void TestConnectionReportController::scanKeepsSixteenInFlight()
{
    // 40 connects to the dropped address: each one a single SYN, each waiting for its limit.
    QJsonArray rows;
    // Each of the 20 rows is scanned on its own port and on 443, which makes the 40 probes.
    for (int i = 0; i < 20; ++i)
        rows.append(tcpRow(droppedAddress, 1000 + i));
    makeController(rows);
    // The counter still holds the connects of earlier tests, and the checks below compare it with
    // exact numbers.
    QVERIFY(testsupport::runTool("nft", {"reset", "counter", "inet", "reportdrop", "syns"}).ok());
    int mostInFlight = 0;
    connect(m_controller.get(), &ConnectionReportController::progressChanged, this, [&] {
        // Connects sent minus probes done is the number in flight. This holds because a probe
        // sends a single packet: its limit of 400 ms ends before the first repetition. The largest
        // value seen is kept for the check after the scan.
        if (m_controller->progressTotal() > 0)
            mostInFlight = qMax(mostInFlight, sentConnects() - m_controller->progressDone());
    });
    m_controller->collectAll();
    QCOMPARE(m_controller->progressTotal(), 40);
    // At first no probe has ended, so the counter rises to the limit and rests there until the
    // first ones time out.
    QTRY_COMPARE(sentConnects(), ConnectionReportController::maxScanProbesInFlight);
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->scanning(), 20000);
    // Each probe sent its one connect: none was left out and none was repeated.
    QCOMPARE(sentConnects(), 40);
    QVERIFY2(mostInFlight <= ConnectionReportController::maxScanProbesInFlight, qPrintable(QString::number(mostInFlight)));
    QCOMPARE(m_controller->progressDone(), 40);
    for (const QJsonValue &result : m_controller->scanForTesting().value("results").toArray())
        QCOMPARE(result.toObject().value("tcp").toString(), QStringLiteral("timeout"));
}

void TestConnectionReportController::scanRowCap()
{
    // 40 hosts with 13 node addresses each, every address with the row's port and 443:
    // 1120 combinations, the first 512 kept. No probe starts: the budget is spent first.
    ConnectionReportController::Limits limits = shortLimits();
    // A budget below zero is spent before the scan begins, so collectAll() builds its rows, starts
    // no probe and has finished when it returns. The addresses made up below are thus never
    // contacted.
    limits.scanBudgetMs = -1;
    QJsonArray wide;
    for (int i = 0; i < 40; ++i) {
        QStringList ips;
        for (int j = 0; j < 13; ++j)
            ips.append(QString("10.2.%1.%2").arg(i).arg(j + 1));
        QJsonObject row = tcpRow(QString("10.1.%1.1").arg(i), 8443);
        row.insert("node_ips", QJsonArray::fromStringList(ips));
        wide.append(row);
    }
    makeController(wide);
    m_controller->setLimitsForTesting(limits);
    m_controller->collectAll();
    QVERIFY(!m_controller->scanning());
    const QList<ScanRow> scanRows = m_controller->scanRowsForTesting();
    QCOMPARE(scanRows.size(), ConnectionReportController::maxScanRows);
    // Target, address, port order: each host's node addresses, then the host itself, each
    // with its port and 443.
    int n = 0;
    // A host gives 14 addresses with two ports, 28 rows. Eighteen hosts fill 504 of the 512
    // places, so the cut falls into the host with i = 18, after four of its node addresses.
    for (int i = 0; i < 40 && n < 512; ++i) {
        QStringList addresses;
        for (int j = 0; j < 13; ++j)
            addresses.append(QString("10.2.%1.%2").arg(i).arg(j + 1));
        addresses.append(QString("10.1.%1.1").arg(i));
        for (const QString &address : addresses)
            for (int port : {8443, 443}) {
                if (n == 512)
                    break;
                QCOMPARE(scanRows.at(n).address, address);
                QCOMPARE(int(scanRows.at(n).port), port);
                ++n;
            }
    }
    const QJsonArray results = m_controller->scanForTesting().value("results").toArray();
    QCOMPARE(results.size(), 512);
    for (const QJsonValue &result : results) {
        // A row that was not probed stays in the document as "skipped", and it has no time.
        QCOMPARE(result.toObject().value("tcp").toString(), QStringLiteral("skipped"));
        QVERIFY(!result.toObject().contains("rtt_ms"));
    }
}

void TestConnectionReportController::scanBudget()
{
    // 20 rows to the dropped address, 16 started at once. The first to time out finds the
    // budget spent and ends the scan: it alone has a result, the rest show "skipped".
    QJsonArray rows;
    for (int i = 0; i < 10; ++i)
        rows.append(tcpRow(droppedAddress, 2000 + i));
    makeController(rows);
    ConnectionReportController::Limits limits = shortLimits();
    // Half of tcpMs is 200 ms. No probe has ended by then, so the budget runs out while the first
    // 16 are in flight, and the first timeout at about 400 ms notices it.
    limits.scanBudgetMs = limits.tcpMs / 2;
    m_controller->setLimitsForTesting(limits);
    m_controller->collectAll();
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->scanning(), 10000);
    QStringList states;
    for (const QJsonValue &result : m_controller->scanForTesting().value("results").toArray())
        states.append(result.toObject().value("tcp").toString());
    QCOMPARE(states.size(), 20);
    // The other 15 probes in flight count as skipped too, since the scan was over when they ended:
    // 15 and the 4 never started make 19.
    QCOMPARE(states.count("timeout"), 1);
    QCOMPARE(states.count("skipped"), 19);
    // Rows 16 to 19 are the ones beyond the limit of probes in flight, so they had not been
    // started.
    QCOMPARE(states.mid(16), QStringList(4, "skipped"));
}

void TestConnectionReportController::wireGuardOnlyScan()
{
    // The first node has a port of its own; the second node and the host fall back to 51820, and
    // the scan is to have a row for each of the three.
    makeController({owgRow("127.0.0.8", {"127.0.0.5", "127.0.0.6"}, QJsonObject{{"127.0.0.5", 5005}})});
    m_model->setEndpointHealthResult("127.0.0.5", 5005, 31);
    m_controller->setHealthCheckController(m_health.get());
    QSignalSpy progress(m_controller.get(), &ConnectionReportController::progressChanged);
    m_controller->collectAll();
    // Progress counts TCP probes, and a WireGuard server has none. The scan still stays open until
    // the health run ends.
    QCOMPARE(m_controller->progressTotal(), 0);
    QCOMPARE(m_events, QStringList{"startProbe forced"});
    QVERIFY(m_controller->scanning());
    m_health->finish();
    QVERIFY(!m_controller->scanning());
    QVERIFY(!m_controller->busy());
    const QJsonArray results = m_controller->scanForTesting().value("results").toArray();
    QCOMPARE(results.size(), 3);
    QStringList seen;
    for (const QJsonValue &result : results) {
        const QJsonObject row = result.toObject();
        QCOMPARE(row.value("transport").toString(), QStringLiteral("handshake"));
        seen.append(QString("%1:%2 %3 %4")
                        .arg(row.value("address").toString())
                        .arg(row.value("port").toInt())
                        .arg(row.value("udp").toString())
                        .arg(row.contains("rtt_ms") ? row.value("rtt_ms").toInt() : -99));
    }
    QCOMPARE(seen, (QStringList{"127.0.0.5:5005 ok 31", "127.0.0.6:51820 unknown -99", "127.0.0.8:51820 unknown -99"}));

    // A silent health run is cut at the scan's limit.
    m_events.clear();
    QElapsedTimer elapsed;
    elapsed.start();
    // The second scan starts the health check again, but nobody calls finish() this time, so the
    // limit of 400 ms has to end it.
    m_controller->collectAll();
    QVERIFY(m_controller->scanning());
    QTRY_VERIFY(!m_controller->scanning());
    QVERIFY(elapsed.elapsed() >= shortLimits().scanHealthMs);
}

void TestConnectionReportController::scanRefusedWhileTunnelUp()
{
    makeController({owgRow("127.0.0.8", {"127.0.0.5"})});
    m_controller->setHealthCheckController(m_health.get());
    // The health checks refuse a run while a tunnel is up; the scan ends without waiting.
    m_health->refuses = true;
    QSignalSpy scanning(m_controller.get(), &ConnectionReportController::scanningChanged);
    m_controller->collectAll();
    // The two signals are the start and the end of the scan, both emitted inside collectAll().
    QCOMPARE(scanning.count(), 2);
    QVERIFY(!m_controller->scanning());
    QVERIFY(m_controller->hasScan());
    QCOMPARE(m_events, QStringList{"startProbe forced"});

    // While connected the scan does not start at all.
    m_controller->setConnected(true);
    m_controller->collectAll();
    // The count is unchanged, so the scan was not even begun and ended; it was turned down before
    // a signal.
    QCOMPARE(scanning.count(), 2);
}

void TestConnectionReportController::cancelledScanIgnoresLateProbes()
{
    QJsonArray rows;
    for (int i = 0; i < 3; ++i)
        rows.append(tcpRow(droppedAddress, 3000 + i));
    makeController(rows);
    m_controller->collectAll();
    QVERIFY(m_controller->scanning());
    // The probes are still waiting for their limit here. The scan is closed without them, and its
    // document lists the three rows with two ports each as skipped.
    m_controller->cancel();
    QVERIFY(!m_controller->scanning());
    QVERIFY(!m_controller->busy());
    const QJsonObject partial = m_controller->scanForTesting();
    QCOMPARE(partial.value("results").toArray().size(), 6);
    for (const QJsonValue &result : partial.value("results").toArray())
        QCOMPARE(result.toObject().value("tcp").toString(), QStringLiteral("skipped"));

    // A newer scan of fewer rows, whose probes last longer than the cancelled one's: the
    // old probes end first, into rows that are not there any more.
    QVERIFY(m_model->removeServer(2));
    // Removed from the end towards the front, so that the index of the next row to remove stays
    // right.
    QVERIFY(m_model->removeServer(1));
    ConnectionReportController::Limits limits = shortLimits();
    // The old probes end about 400 ms after their start and the new ones need 1200 ms, so the old
    // results arrive while the new scan is running.
    limits.tcpMs = 3 * shortLimits().tcpMs;
    m_controller->setLimitsForTesting(limits);
    m_controller->collectAll();
    QVERIFY(m_controller->scanning());
    QCOMPARE(m_controller->progressTotal(), 2);
    QSignalSpy progress(m_controller.get(), &ConnectionReportController::progressChanged);
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->scanning(), 10000);
    QCOMPARE(m_controller->progressDone(), 2);
    // Two signals for two probes: the late ends of the six cancelled ones must not be counted as
    // progress of this scan.
    QCOMPARE(progress.count(), 2);
    for (const ScanRow &row : m_controller->scanRowsForTesting())
        QCOMPARE(row.tcpState, QStringLiteral("timeout"));
}

void TestConnectionReportController::scanDocument()
{
    // Fixed ports: nothing but this test listens in its own namespace.
    QTcpServer listener;
    QVERIFY(listener.listen(QHostAddress::LocalHost, 8080));
    // By the columns of udpProtocolNames_data() this protocol gets no TCP rows, being UDP, and no
    // handshake rows, not being a UDP name.
    QJsonObject hysteria{{"hostName", "127.0.0.9"}, {"port", 7000}, {"api_config", QJsonObject{{"service_protocol", "hysteria"}}}};
    makeController({tcpRow("127.0.0.1", 8080), owgRow("127.0.0.8", {"127.0.0.5"}, QJsonObject{{"127.0.0.5", 5005}}),
                    hysteria, tcpRow("", 9)});
    m_settings->setPoolDisabledEndpoints({"127.0.0.5"});
    m_settings->setLastConnectedEndpoint("127.0.0.1");
    m_settings->setDiagBuild("build-7");
    m_model->setEndpointHealthResult("127.0.0.5", 5005, 23);
    m_controller->setHealthCheckController(m_health.get());
    m_health->nothingToProbe = true;
    m_controller->collectAll();
    QTRY_VERIFY(!m_controller->scanning());
    QJsonObject scan = m_controller->scanForTesting();
    // Without a report the text is that of the scan, written in the same form as a report's.
    QCOMPARE(m_controller->reportText(), ConnectionReportController::reportTextOf(scan));
    QVERIFY(!m_controller->hasReport());
    QCOMPARE(QDateTime::fromString(scan.value("started_at").toString(), Qt::ISODate).timeSpec(), Qt::UTC);
    QVERIFY(scan.value("duration_ms").toInteger() >= 0);
    QCOMPARE(scan.value("network").toObject().value("mobile").toBool(), false);
    // The connect times vary; that there is one does not.
    QJsonArray results = scan.value("results").toArray();
    // Values that change from run to run are checked here and then replaced by marks, so that the
    // whole document can be compared with the golden file. objects in a QJsonArray are copies, so
    // the changed row has to be put back.
    for (int i = 0; i < results.size(); ++i) {
        QJsonObject row = results.at(i).toObject();
        if (row.value("transport") == "tcp" && row.contains("rtt_ms")) {
            QVERIFY(row.value("rtt_ms").toInt() >= 0);
            row.insert("rtt_ms", "<ms>");
        }
        if (row.contains("config_hash")) {
            // The hash is compared with that of row 1, the WireGuard server, so a result of
            // another server carrying one would fail here.
            QCOMPARE(row.value("config_hash").toString(), judgedHash(m_model->getServerConfig(1)).first);
            row.insert("config_hash", "<judged>");
        }
        results.replace(i, row);
    }
    scan.insert("results", results);
    QCOMPARE(steady(scan), goldenDocument("scan.json"));
}

int main(int argc, char **argv)
{
    // A QGuiApplication is needed for the clipboard in copyReport(); the event loop the spies wait
    // in needs an application object too.
    QGuiApplication app(argc, argv);
    // Comes before the tests: in a child run the input is there and the tunnel report is made
    // instead of them. It comes after the application object, because that report needs the event
    // loop.
    testsupport::runChildIfAsked(childInput, runTunnelReportChild);
    TestConnectionReportController test;
    // Tells Qt Test where the sources are, so that QFINDTESTDATA finds the golden files; a main()
    // written by hand has to do this itself.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectionreportcontroller.moc"
