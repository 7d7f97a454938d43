#include "router.h"
#include "routerwin.h"

#include "backgroundprogram.h"
#include "messagelog.h"
#include "netns.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

// Every case that changes routes, addresses or DNS runs as a child of this test inside a
// network namespace of its own ("ip netns exec"), so that the service's worker threads and
// the programs it starts see only that namespace. The namespace has a veth uplink
// (192.168.50.2) to a gateway (192.168.50.1) in a second namespace, and the TUN adapter
// "tun2". The child judges with
// "ip" and /proc; the parent only builds the namespace and checks that the child passed.

namespace {

constexpr char insideVariable[] = "VELMORIN_ROUTERWIN_INSIDE";
constexpr char recordsVariable[] = "VELMORIN_STANDIN_RECORD_DIR";
constexpr char resolvConfVariable[] = "VELMORIN_RESOLV_CONF";
const QByteArray namespaceResolvConf = "nameserver 192.0.2.53\n";

bool inside()
{
    return qEnvironmentVariableIsSet(insideVariable);
}

QJsonArray ipJson(const QStringList &arguments)
{
    const testsupport::ProgramResult result =
        testsupport::runProgram(testsupport::findTool("ip"), QStringList{"-j"} + arguments);
    return QJsonDocument::fromJson(result.out).array();
}

bool ip(const QStringList &arguments)
{
    return testsupport::runProgram(testsupport::findTool("ip"), arguments).ok();
}

QStringList routeDestinations(const QStringList &arguments)
{
    QStringList destinations;
    for (const QJsonValue &route : ipJson(arguments))
        destinations.append(route["dst"].toString());
    return destinations;
}

// The routes of the main table as "dst via gateway dev device".
QStringList mainRoutes()
{
    QStringList routes;
    for (const QJsonValue &route : ipJson({"route", "show", "table", "main"}))
        routes.append(QStringLiteral("%1 via %2 dev %3")
                          .arg(route["dst"].toString(), route["gateway"].toString(route["prefsrc"].toString()),
                               route["dev"].toString()));
    return routes;
}

bool hasLine(const testsupport::MessageLog &log, const QString &start)
{
    for (const QString &line : log.messages(QtCriticalMsg))
        if (line.startsWith(start))
            return true;
    return false;
}

// The stand-in for the connection manager service's process, looked up as "wcmSvc".
class ConnectionManager
{
public:
    ConnectionManager()
    {
        m_process.start({testsupport::findTool("sleep"), "600"});
        const qint64 pid = m_process.processId();
        RouterWin::setServiceProcessLookup([pid](const QString &name) { return name == "wcmSvc" ? pid : 0; });
    }
    ~ConnectionManager()
    {
        RouterWin::setServiceProcessLookup({});
        // A suspended process would hear its stop request only when resumed.
        kill(pid_t(m_process.processId()), SIGCONT);
    }
    qint64 pid() const { return m_process.processId(); }

private:
    testsupport::BackgroundProgram m_process;
};

// The recorded runs of a stand-in in the records folder: one entry per run of that kind.
QList<QByteArray> recorded(const QString &program, const QString &kind)
{
    QList<QByteArray> runs;
    const QDir folder(qEnvironmentVariable(recordsVariable));
    for (const QString &name : folder.entryList({program + "-*." + kind}, QDir::Files, QDir::Name)) {
        QFile file(folder.filePath(name));
        if (file.open(QIODevice::ReadOnly))
            runs.append(file.readAll());
    }
    return runs;
}

} // namespace

class TestRouterWin : public QObject
{
    Q_OBJECT

private slots:
    void routes();
    void routeDeleteListMatchesSavedRoutesOnly_data();
    void routeDeleteListMatchesSavedRoutesOnly();
    void manyRoutesSuspendTheConnectionManager();
    void connectionManagerLeftSuspendedIsResumedAtStart();
    void createTun_data();
    void createTun();
    void ipv6Block_data();
    void ipv6Block();
    void flushDns_data();
    void flushDns();
    void resolvers();

private:
    // Parent side: builds the namespace and runs the current case in it.
    void runInNamespace();
};

void TestRouterWin::runInNamespace()
{
    VELMORIN_REQUIRE_ROOT();
    VELMORIN_REQUIRE_TOOL("ip");
    testsupport::NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    testsupport::NetworkNamespace upstream; // holds the gateway
    VELMORIN_REQUIRE_NETNS(upstream);
    const QList<QStringList> topology = {
        {"link", "add", "uplink", "type", "veth", "peer", "name", "peer0"},
        {"link", "set", "peer0", "netns", upstream.name()},
        {"addr", "add", "192.168.50.2/24", "dev", "uplink"},
        {"link", "set", "uplink", "up"},
        {"route", "add", "default", "via", "192.168.50.1", "dev", "uplink"},
        {"tuntap", "add", "dev", "tun2", "mode", "tun"},
        {"link", "set", "tun2", "up"},
    };
    QString error;
    QVERIFY2(ns.ipAll(topology, &error), qPrintable(error));
    QVERIFY(upstream.ip({"addr", "add", "192.168.50.1/24", "dev", "peer0"}));
    QVERIFY(upstream.ip({"link", "set", "peer0", "up"}));

    // "ip netns exec" shows this file as the namespace's /etc/resolv.conf.
    const QString etcFolder = "/etc/netns/" + ns.name();
    QVERIFY(QDir().mkpath(etcFolder));
    const auto removeEtc = qScopeGuard([&] { QDir(etcFolder).removeRecursively(); });
    QFile resolvConf(etcFolder + "/resolv.conf");
    QVERIFY(resolvConf.open(QIODevice::WriteOnly) && resolvConf.write(namespaceResolvConf) > 0);
    resolvConf.close();

    QTemporaryDir records;
    QTemporaryDir programData;
    QVERIFY(records.isValid() && programData.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(insideVariable, "1");
    environment.insert(recordsVariable, records.path());
    environment.insert(resolvConfVariable, resolvConf.fileName());
    // The file's saved original goes below a data folder of the run's own.
    environment.insert("VELMORIN_PROGRAMDATA", programData.path());

    const testsupport::ProgramResult child = ns.rerunCurrentTest(environment);
    if (!child.ok())
        QFAIL(testsupport::failureReport(child.out).constData());
}

void TestRouterWin::routes()
{
    if (!inside())
        return runInNamespace();
    testsupport::MessageLog log;
    QVERIFY(Router::createTun("tun2", "10.33.0.2"));

    // The Xray path: the TUN's own address as gateway puts the routes on the TUN.
    QCOMPARE(Router::routeAddList("10.33.0.2", {"1.0.0.0/8", "128.0.0.0/1", "1234"}), 2);
    QCOMPARE(routeDestinations({"route", "show", "dev", "tun2"}), QStringList({"1.0.0.0/8", "128.0.0.0/1"}));
    QVERIFY(hasLine(log, "Critical, trying to add invalid route, ip: "));

    // A route that was there before (the one the service would make: metric 1 on an
    // interface without a metric of its own) is counted as present, but it is not the
    // service's.
    QVERIFY(ip({"route", "add", "2.0.0.0/8", "via", "192.168.50.1", "metric", "1"}));
    QCOMPARE(Router::routeAddList("192.168.50.1", {"2.0.0.0/8", "3.0.0.0/8"}), 2);
    QVERIFY(mainRoutes().contains("3.0.0.0/8 via 192.168.50.1 dev uplink"));

    QCOMPARE(Router::routeAddList("gateway", {"4.0.0.0/8"}), 0);
    QVERIFY(hasLine(log, "Trying to add invalid route, gw:  gateway"));

    QVERIFY(Router::clearSavedRoutes());
    const QStringList left = mainRoutes();
    QVERIFY2(left.contains("2.0.0.0/8 via 192.168.50.1 dev uplink"), qPrintable(left.join('\n')));
    for (const QString &gone : {"1.0.0.0/8", "128.0.0.0/1", "3.0.0.0/8"})
        QVERIFY2(!left.join('\n').contains(gone), qPrintable(left.join('\n')));
    QVERIFY(Router::clearSavedRoutes()); // nothing left to clear
}

void TestRouterWin::routeDeleteListMatchesSavedRoutesOnly_data()
{
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("deleted");
    QTest::addColumn<QStringList>("gone");
    QTest::newRow("destination, mask and next hop of a saved route")
        << "192.168.50.1" << QStringList{"5.0.0.0/8", "6.6.0.0/16"} << 2 << QStringList{"5.0.0.0/8", "6.6.0.0/16"};
    QTest::newRow("another mask") << "192.168.50.1" << QStringList{"5.0.0.0/16"} << 0 << QStringList();
    QTest::newRow("another next hop") << "192.168.50.9" << QStringList{"5.0.0.0/8"} << 0 << QStringList();
    QTest::newRow("a route the service found, not made") << "192.168.50.1" << QStringList{"7.0.0.0/8"} << 0
                                                         << QStringList();
    QTest::newRow("the TUN's on-link route by its gateway") << "10.33.0.2" << QStringList{"8.0.0.0/8"} << 1
                                                            << QStringList{"8.0.0.0/8"};
    QTest::newRow("a gateway that is no address") << "192.168.50" << QStringList{"5.0.0.0/8"} << 0 << QStringList();
}

void TestRouterWin::routeDeleteListMatchesSavedRoutesOnly()
{
    QFETCH(QString, gateway);
    QFETCH(QStringList, entries);
    QFETCH(int, deleted);
    QFETCH(QStringList, gone);
    if (!inside())
        return runInNamespace();
    QVERIFY(Router::createTun("tun2", "10.33.0.2"));
    QVERIFY(ip({"route", "add", "7.0.0.0/8", "via", "192.168.50.1", "metric", "1"}));
    QVERIFY(ip({"route", "add", "5.0.0.0/8", "via", "192.168.50.1"})); // another metric: not the service's
    QCOMPARE(Router::routeAddList("192.168.50.1", {"5.0.0.0/8", "6.6.0.0/16", "7.0.0.0/8"}), 3);
    QCOMPARE(Router::routeAddList("10.33.0.2", {"8.0.0.0/8"}), 1);
    const QStringList before = routeDestinations({"route", "show", "table", "main"});

    QCOMPARE(Router::routeDeleteList(gateway, entries), deleted);
    QStringList expected = before;
    for (const QString &route : gone)
        expected.removeOne(route);
    QCOMPARE(routeDestinations({"route", "show", "table", "main"}), expected);
    QVERIFY(mainRoutes().contains("5.0.0.0/8 via 192.168.50.1 dev uplink")); // the one of metric 0

    // A deleted route is no longer saved: deleting it again finds nothing of the service's.
    if (deleted > 0) {
        QVERIFY(ip(QStringList{"route", "add", gone.first()}
                   + (gateway == "10.33.0.2" ? QStringList{"dev", "tun2", "src", gateway}
                                             : QStringList{"via", gateway})
                   + QStringList{"metric", "1"}));
        QCOMPARE(Router::routeDeleteList(gateway, {gone.first()}), 0);
    }
}

void TestRouterWin::manyRoutesSuspendTheConnectionManager()
{
    if (!inside())
        return runInNamespace();
    ConnectionManager manager;
    const QStringList before = mainRoutes();
    QStringList hosts;
    for (int i = 0; i < 500; ++i)
        hosts.append(QStringLiteral("100.64.%1.%2").arg(i / 200).arg(i % 200 + 1));
    QCOMPARE(Router::routeAddList("192.168.50.1", hosts), 500);
    QVERIFY(testsupport::processState(manager.pid()) != 'T'); // 500 saved: not yet

    QCOMPARE(Router::routeAddList("192.168.50.1", {"100.65.0.1"}), 1);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::processState(manager.pid()), 'T', 5000);
    QCOMPARE(Router::routeAddList("192.168.50.1", {"100.65.0.2"}), 1); // still suspended, once
    QCOMPARE(testsupport::processState(manager.pid()), 'T');

    QVERIFY(Router::clearSavedRoutes());
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::processState(manager.pid()) != 'T', 5000);
    QCOMPARE(mainRoutes(), before);
}

void TestRouterWin::connectionManagerLeftSuspendedIsResumedAtStart()
{
    if (!inside())
        return runInNamespace();
    ConnectionManager manager;
    // An earlier service ended while it had the connection manager suspended.
    QCOMPARE(kill(pid_t(manager.pid()), SIGSTOP), 0);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::processState(manager.pid()), 'T', 5000);
    RouterWin::Instance();
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::processState(manager.pid()) != 'T', 5000);
}

void TestRouterWin::createTun_data()
{
    QTest::addColumn<QString>("device");
    QTest::addColumn<QStringList>("before");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("tunAddresses");
    QTest::newRow("the address is given and reported") << "tun2" << QStringList() << true
                                                       << QStringList{"10.33.0.2/32"};
    QTest::newRow("an address already there") << "tun2" << QStringList{"addr", "add", "10.33.0.2/32", "dev", "tun2"}
                                              << true << QStringList{"10.33.0.2/32"};
    QTest::newRow("an unknown device") << "tun7" << QStringList() << false << QStringList();
    QTest::newRow("an adapter the service did not create") << "uplink" << QStringList() << false << QStringList();
}

void TestRouterWin::createTun()
{
    QFETCH(QString, device);
    QFETCH(QStringList, before);
    QFETCH(bool, result);
    QFETCH(QStringList, tunAddresses);
    if (!inside())
        return runInNamespace();
    if (!before.isEmpty())
        QVERIFY(ip(before));

    QElapsedTimer timer;
    timer.start();
    QCOMPARE(Router::createTun(device, "10.33.0.2"), result);
    // Every answer here comes at once, not after the 10 s wait for a notification (which
    // a coarse timer may end 5% early): all the margin below that for a loaded machine.
    QVERIFY2(timer.elapsed() < 9000, qPrintable(QString::number(timer.elapsed())));

    QStringList addresses;
    for (const QJsonValue &link : ipJson({"-4", "addr", "show"}))
        for (const QJsonValue &info : link["addr_info"].toArray())
            if (info["local"].toString() == "10.33.0.2")
                addresses.append(link["ifname"].toString() + ' ' + info["local"].toString() + '/'
                                 + QString::number(info["prefixlen"].toInt()));
    QStringList expected;
    for (const QString &address : tunAddresses)
        expected.append("tun2 " + address);
    QCOMPARE(addresses, expected);
}

void TestRouterWin::ipv6Block_data()
{
    QTest::addColumn<QString>("failingRange");
    QTest::newRow("all three routes") << "";
    QTest::newRow("the first run fails") << "fc00::/7";
    QTest::newRow("the last run fails") << "3000::/4";
}

void TestRouterWin::ipv6Block()
{
    QFETCH(QString, failingRange);
    if (!inside())
        return runInNamespace();
    qputenv("VELMORIN_NETSH_FAIL_RANGE", failingRange.toUtf8());
    const QStringList blocked = {"fc00::/7", "2000::/4", "3000::/4"};

    QCOMPARE(Router::StopRoutingIpv6(), failingRange.isEmpty());
    QStringList routes = routeDestinations({"-6", "route", "show", "dev", "lo"});
    for (const QString &range : blocked)
        QCOMPARE(routes.contains(range), failingRange.isEmpty());
    if (!failingRange.isEmpty())
        return;

    QVERIFY(Router::StartRoutingIpv6());
    routes = routeDestinations({"-6", "route", "show", "dev", "lo"});
    for (const QString &range : blocked)
        QVERIFY(!routes.contains(range));
    // Lifting a block that is not there fails: netsh finds no route to delete.
    QVERIFY(!Router::StartRoutingIpv6());
}

void TestRouterWin::flushDns_data()
{
    QTest::addColumn<QByteArray>("exitCode");
    QTest::addColumn<bool>("result");
    QTest::newRow("the flush succeeds") << QByteArray("0") << true;
    QTest::newRow("the flush fails") << QByteArray("1") << false;
}

// Runs no route or address change: the stand-in only records its run, so it runs here.
void TestRouterWin::flushDns()
{
    QFETCH(QByteArray, exitCode);
    QFETCH(bool, result);
    QTemporaryDir records;
    QVERIFY(records.isValid());
    const auto restore = qScopeGuard([&] {
        qunsetenv(recordsVariable);
        qunsetenv("VELMORIN_IPCONFIG_EXIT_CODE");
    });
    qputenv(recordsVariable, records.path().toUtf8());
    qputenv("VELMORIN_IPCONFIG_EXIT_CODE", exitCode);

    QCOMPARE(Router::flushDns(), result);
    QCOMPARE(recorded("ipconfig", "args"), QList<QByteArray>{"/flushdns"});
}

void TestRouterWin::resolvers()
{
    if (!inside())
        return runInNamespace();
    const auto resolvConf = [] {
        QFile file("/etc/resolv.conf"); // the namespace's, as "ip netns exec" shows it
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    testsupport::MessageLog log;

    // DNS goes only on the service's own TUN adapter.
    QVERIFY(!Router::updateResolvers("uplink", {QHostAddress("10.0.0.53")}));
    QVERIFY(log.messages(QtCriticalMsg).join('\n').contains("did not create: uplink"));
    QCOMPARE(resolvConf(), namespaceResolvConf);

    QVERIFY(Router::updateResolvers("tun2", {QHostAddress("10.0.0.53"), QHostAddress("fd00::53")}));
    const QByteArray set = resolvConf();
    QVERIFY2(set.contains("nameserver 10.0.0.53\nnameserver fd00::53\n"), set.constData());
    QVERIFY(!set.contains("192.0.2.53"));

    QVERIFY(Router::restoreResolvers());
    QCOMPARE(resolvConf(), namespaceResolvConf);
}

QTEST_GUILESS_MAIN(TestRouterWin)
#include "tst_routerwin.moc"
