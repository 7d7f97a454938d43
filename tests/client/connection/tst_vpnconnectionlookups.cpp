// The connection object's host lookups, run inside a namespace whose resolver is a dnsmasq
// of the test's own: the site routes of an Xray connection as its host names resolve, the
// refresh that moves them to the addresses that changed, the answers that come after the
// connection is gone, and a connect abandoned while its preset names resolve.
//
// Each row runs in a child of this program inside the namespace, with the connection, its
// scripted runners and the recording service source all in the child; the child reports
// what happened as one JSON line.

#include "ipcendpoints.h"
#include "connectionbench.h"
#include "localdnsserver.h"
#include "messagelog.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

using namespace connectionbench;

namespace {

// Environment variable that carries the JSON input of a row. TestVpnConnectionLookups::runChild()
// writes it and main() passes the same name to runChildIfAsked(), so both sides must use this
// constant.
const char childInput[] = "VELMORIN_CONNECTION_LOOKUPS_CHILD";
// Held back so that a step can come between the question and its answer; far below the
// 5 s after which glibc asks again.
constexpr int slowAnswerMs = 1500;

// The calls of an Xray connection in route mode 2 before its site routes.
const QStringList exceptPreamble{"resetIpStack()",
                                 "flushDns()",
                                 "routeAddList(10.33.0.2,1.1.1.1 8.8.4.4)",
                                 "routeDeleteList(10.33.0.2,0.0.0.0)",
                                 "routeAddList(10.33.0.2,0.0.0.0/1)",
                                 "routeAddList(10.33.0.2,128.0.0.0/1)",
                                 "routeAddList(192.0.2.254,203.0.113.10)"};

// A value that is no array gives an empty list, because toArray() then returns an empty array.
// siteRoutes() relies on this: it sends no "presets", and the child enables none.
QStringList strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &element : value.toArray())
        list << element.toString();
    return list;
}

// Child side, inside the namespace.
int runChild(const QJsonObject &input)
{
    // Declared first, so it is destroyed last and the settings never outlive it.
    testsupport::TemporaryHome home;
    auto settings = std::make_shared<Settings>();
    resetSettings(*settings);
    settings->setSitesSplitTunnelingEnabled(true);
    settings->setRouteMode(Settings::VpnAllExceptSites);
    settings->setVpnSites(Settings::VpnAllExceptSites, input["sites"].toObject().toVariantMap());
    settings->setSplitPresetsEnabled(strings(input["presets"]));
    settings->setSplitPresetsCache(input["presetsCache"].toString());

    ServiceStandIn standIn;
    testsupport::MessageLog log;
    QJsonObject report;
    {
        // The inner block ends the bench, and the connection with it, before the stored sites and
        // the log lines are read, so whatever its destruction stores or logs is part of the
        // report. The settings, the service and the log are declared outside because the bench
        // uses them until then.
        ConnectionBench bench(standIn.service, settings);
        bench.log = &log;
        // Empty when the steps ran through; the parent fails the row on any other text and shows
        // it.
        report["error"] = bench.run(strings(input["steps"]));
        report["events"] = QJsonArray::fromStringList(bench.events);
        QStringList applied = bench.connection->appliedSiteIpsForTesting().values();
        applied.sort();
        report["applied"] = QJsonArray::fromStringList(applied);
        report["pending"] = bench.connection->pendingSiteLookupsForTesting();
        report["runners"] = int(bench.runners.size());
    }
    report["sites"] = QJsonObject::fromVariantMap(settings->vpnSites(Settings::VpnAllExceptSites));
    // Keeps the lines that contain the tag, in the order they were logged, so the rows can expect
    // a skipped cycle before the finished one.
    report["refreshLines"] = QJsonArray::fromStringList(log.messages(QtDebugMsg).filter("[SPLIT REFRESH]"));
    return testsupport::writeReport(report);
}

} // namespace

class TestVpnConnectionLookups : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void siteRoutes_data();
    void siteRoutes();
    void abandonedConnect();

private:
    // The child's report, or an empty object after a failed check.
    QJsonObject runChild(const QJsonObject &input);

    // Declared before the DNS server and so removed after it; the folder has to exist as long as
    // children are run.
    QTemporaryDir m_socketFolder;
    std::unique_ptr<testsupport::LocalDnsServer> m_dns;
};

void TestVpnConnectionLookups::initTestCase()
{
    // The children serve the service's real socket names in a folder of this test's own.
    QVERIFY(m_socketFolder.isValid());
    // Set before the first child is started, so that it can be part of the environment a child
    // receives.
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_socketFolder.path()));
    // A server that cannot be set up does not fail here. Both test functions ask for it with
    // VELMORIN_REQUIRE_LOCAL_DNS before they start a child.
    m_dns = std::make_unique<testsupport::LocalDnsServer>();
    if (m_dns->isValid()) {
        QVERIFY2(m_dns->setAnswers({
                     {"moved.test", {"198.51.100.8"}},
                     {"same.test", {"192.0.2.5"}},
                     {"slow.test", {"198.51.100.66"}},
                     {"dual.test", {"2001:db8::7", "198.51.100.77"}},
                 }),
                 qPrintable(m_dns->errorString()));
        // Names without a delay answer at once. Rows that put a disconnect or a second refresh
        // between question and answer therefore have to use slow.test.
        m_dns->setDelay("slow.test", slowAnswerMs);
    }
}

void TestVpnConnectionLookups::cleanupTestCase()
{
    m_dns.reset();
}

// QVERIFY2 leaves its function with a plain return, which a function returning an object cannot
// contain, so both checks sit in lambdas. A failure ends just the lambda: the exit code is tested
// again before the output is parsed, and callers must ask QTest::currentTestFailed() before they
// use the result.
QJsonObject TestVpnConnectionLookups::runChild(const QJsonObject &input)
{
    const testsupport::ProgramResult child =
        m_dns->runSelf({}, testsupport::environmentWithChildInput(childInput, input));
    [&] { QVERIFY2(child.exitCode == 0, child.err.constData()); }();
    if (child.exitCode != 0)
        return {};
    const QJsonObject report = testsupport::reportIn(child.out);
    [&] { QVERIFY2(report["error"].toString().isEmpty(), qPrintable(report["error"].toString())); }();
    return report;
}

// In the steps, "wait 2 flushDns()" means the second flush: the first belongs to the preamble, the
// second follows the answers to the site lookups. Waiting for one flush would end before any name
// had resolved.
void TestVpnConnectionLookups::siteRoutes_data()
{
    QTest::addColumn<QVariantMap>("sites"); // of route mode 2: site -> stored address
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("siteCalls"); // the calls after the connection's own routes
    QTest::addColumn<QVariantMap>("storedAfter");
    QTest::addColumn<QStringList>("applied");
    QTest::addColumn<QStringList>("refreshLines");

    // Serves both as the line a step waits for and as the expected log line, so it must match the
    // connection's message word for word.
    const QString dropped = "[SPLIT REFRESH] a site lookup answered after its routes were cancelled; ignored";
    const QVariantMap moved{{"10.0.0.0/8", ""}, {"moved.test", "192.0.2.4"}};
    const QVariantMap movedAfter{{"10.0.0.0/8", ""}, {"moved.test", "198.51.100.8"}};

    QTest::newRow("the first list carries the subnet and the stored address; a changed answer gives one route "
                  "list, one stored site and a flush")
        << moved << QStringList{"connect Xray", "wait 2 flushDns()"}
        << QStringList{"routeAddList(192.0.2.254,10.0.0.0/8 192.0.2.4)", "routeAddList(192.0.2.254,198.51.100.8)",
                       "flushDns()"}
        << movedAfter << QStringList{"10.0.0.0/8", "192.0.2.4", "198.51.100.8"} << QStringList{};
    QTest::newRow("an answer equal to the stored address: no second route, still a flush")
        << QVariantMap{{"10.0.0.0/8", ""}, {"same.test", "192.0.2.5"}}
        << QStringList{"connect Xray", "wait 2 flushDns()"}
        << QStringList{"routeAddList(192.0.2.254,10.0.0.0/8 192.0.2.5)", "flushDns()"}
        << QVariantMap{{"10.0.0.0/8", ""}, {"same.test", "192.0.2.5"}} << QStringList{"10.0.0.0/8", "192.0.2.5"}
        << QStringList{};
    // With no stored address the first list is empty but is still sent, hence the call with
    // nothing after the comma. The server also holds 2001:db8::7 for this name; the route and the
    // stored value take 198.51.100.77.
    QTest::newRow("a name never resolved before is routed by its first IPv4 answer")
        << QVariantMap{{"dual.test", ""}} << QStringList{"connect Xray", "wait 2 flushDns()"}
        << QStringList{"routeAddList(192.0.2.254,)", "routeAddList(192.0.2.254,198.51.100.77)", "flushDns()"}
        << QVariantMap{{"dual.test", "198.51.100.77"}} << QStringList{"198.51.100.77"} << QStringList{};
    QTest::newRow("a refresh sends the additions and the deletions through the stored gateway")
        << moved
        << QStringList{"connect Xray", "wait 2 flushDns()", "add site 172.16.0.0/12", "fire 60000",
                       "wait line [SPLIT REFRESH] added"}
        << QStringList{"routeAddList(192.0.2.254,10.0.0.0/8 192.0.2.4)", "routeAddList(192.0.2.254,198.51.100.8)",
                       "flushDns()", "routeAddList(192.0.2.254,172.16.0.0/12)",
                       "routeDeleteList(192.0.2.254,192.0.2.4)"}
        << QVariantMap{{"10.0.0.0/8", ""}, {"172.16.0.0/12", ""}, {"moved.test", "198.51.100.8"}}
        << QStringList{"10.0.0.0/8", "172.16.0.0/12", "198.51.100.8"}
        << QStringList{"[SPLIT REFRESH] added 1 , removed 1"};
    // The summary line is written even when nothing changed, which gives the step something to
    // wait for.
    QTest::newRow("a refresh whose answers are the stored addresses sends nothing")
        << QVariantMap{{"same.test", "192.0.2.5"}}
        << QStringList{"connect Xray", "wait 2 flushDns()", "fire 60000", "wait line [SPLIT REFRESH] added"}
        << QStringList{"routeAddList(192.0.2.254,192.0.2.5)", "flushDns()"}
        << QVariantMap{{"same.test", "192.0.2.5"}} << QStringList{"192.0.2.5"}
        << QStringList{"[SPLIT REFRESH] added 0 , removed 0"};
    // The first refresh waits 1500 ms for slow.test, so the next period finds it unfinished. The
    // final wait lets the connect's own lookup end too; otherwise the flush could be absent and a
    // lookup still pending.
    QTest::newRow("a refresh while the previous one still resolves is skipped with its line")
        << QVariantMap{{"slow.test", "198.51.100.66"}}
        << QStringList{"connect Xray", "fire 60000", "refresh period", "wait line [SPLIT REFRESH] added",
                       "wait 2 flushDns()"}
        << QStringList{"routeAddList(192.0.2.254,198.51.100.66)", "flushDns()"}
        << QVariantMap{{"slow.test", "198.51.100.66"}} << QStringList{"198.51.100.66"}
        << QStringList{"[SPLIT REFRESH] previous refresh still resolving, skipping cycle",
                       "[SPLIT REFRESH] added 0 , removed 0"};
    QTest::newRow("a disconnect during a refresh drops its results")
        << QVariantMap{{"10.0.0.0/8", ""}, {"slow.test", "192.0.2.6"}}
        << QStringList{"connect Xray", "wait 2 flushDns()", "fire 60000", "disconnect", "wait line " + dropped}
        << QStringList{"routeAddList(192.0.2.254,10.0.0.0/8 192.0.2.6)", "routeAddList(192.0.2.254,198.51.100.66)",
                       "flushDns()"}
        << QVariantMap{{"10.0.0.0/8", ""}, {"slow.test", "198.51.100.66"}} << QStringList{}
        << QStringList{dropped};
    QTest::newRow("a late answer after a disconnect and its route clean-up sends nothing, stores nothing")
        << QVariantMap{{"10.0.0.0/8", ""}, {"slow.test", "192.0.2.6"}}
        << QStringList{"connect Xray", "disconnect", "fire 0", "wait line " + dropped}
        << QStringList{"routeAddList(192.0.2.254,10.0.0.0/8 192.0.2.6)", "flushDns()", "clearSavedRoutes()"}
        << QVariantMap{{"10.0.0.0/8", ""}, {"slow.test", "192.0.2.6"}} << QStringList{} << QStringList{dropped};
}

void TestVpnConnectionLookups::siteRoutes()
{
    QFETCH(QVariantMap, sites);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, siteCalls);
    QFETCH(QVariantMap, storedAfter);
    QFETCH(QStringList, applied);
    QFETCH(QStringList, refreshLines);
    VELMORIN_REQUIRE_LOCAL_DNS(*m_dns);

    const QJsonObject report = runChild({{"sites", QJsonObject::fromVariantMap(sites)},
                                         {"steps", QJsonArray::fromStringList(steps)}});
    // A failed check inside runChild() cannot end this function, so it is asked for here; going on
    // would add misleading comparisons against an empty report.
    if (QTest::currentTestFailed())
        return;

    // The events mix recorded calls with entries such as "state Connecting". The calls are told
    // apart by their parenthesis.
    QStringList calls;
    for (const QString &event : strings(report["events"]))
        if (event.contains('('))
            calls.append(event);
    // The first seven calls must be the preamble and the rest the site calls. mid() tolerates a
    // shorter list, so a connect that stopped early shows up as a failed comparison.
    QCOMPARE(calls.mid(0, exceptPreamble.size()), exceptPreamble);
    QCOMPARE(calls.mid(exceptPreamble.size()), siteCalls);
    QCOMPARE(report["sites"].toObject().toVariantMap(), storedAfter);
    QCOMPARE(strings(report["applied"]), applied);
    QCOMPARE(strings(report["refreshLines"]), refreshLines);
    // No lookup may still be counted as outstanding at the end, including those whose answers were
    // dropped.
    QCOMPARE(report["pending"].toInt(), 0);
    // Every name went to the test's own resolver.
    for (auto it = sites.cbegin(); it != sites.cend(); ++it)
        if (it.key().endsWith(".test"))
            QVERIFY2(m_dns->queriedNames().contains(it.key()), qPrintable(m_dns->queriedNames().join(' ')));
}

void TestVpnConnectionLookups::abandonedConnect()
{
    // A disconnect that comes while the connect waits for its preset names: the connect
    // ends there, with neither an Error nor a protocol error and no runner made for it.
    VELMORIN_REQUIRE_LOCAL_DNS(*m_dns);
    // The disconnect is queued ahead of the connect, so it is delivered while the connect waits.
    // The preset's one domain is slow.test, whose delay keeps that wait open, and the empty site
    // list leaves no other name to resolve.
    const QJsonObject report =
        runChild({{"sites", QJsonObject{}},
                  {"presets", QJsonArray{"velmorin-test-preset"}},
                  {"presetsCache", R"([{"id": "velmorin-test-preset", "domains": ["slow.test"]}])"},
                  {"steps", QJsonArray{"queue disconnect", "connect Xray"}}});
    if (QTest::currentTestFailed())
        return;
    // The whole list is compared, so a "state Error" or a single call to the service would fail
    // the test as well.
    QCOMPARE(strings(report["events"]), QStringList({"state Connecting", "after 0", "state Disconnected"}));
    QCOMPARE(report["runners"].toInt(), 0);
}

// Written out instead of using a QTEST macro because the child branch has to come between the
// application object and the tests. The runChild named here is the free function that works on the
// connection, not the member that starts a child.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testsupport::runChildIfAsked(childInput, runChild);
    TestVpnConnectionLookups test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_vpnconnectionlookups.moc"
