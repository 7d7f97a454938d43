/*
 * Checks a route monitor against the kernel's own routing table: the tests change routes, links
 * and metrics with "ip" and read the main table back to see which exclusion routes and clones
 * stand there. A test function first runs in the parent process, where inside() is false and
 * runInNamespace() builds the network and reruns the same case in a child; the code after that
 * check runs in the child. Effects of the monitor's own calls are compared at once, effects of
 * outside changes are awaited, because they arrive as notifications queued to the main thread. The
 * last test drives the monitor through a daemon instead of calling it directly.
 */
#include "windowsroutemonitor.h"

#include "daemon.h"
#include "dnsutils.h"
#include "wireguardutils.h"

#include "iphelper/iphelper.h"

#include "netns.h"
#include "servicelog.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <memory>

// Every case runs as a child of this test inside a network namespace of its own ("ip netns
// exec"), so that the monitor's notification thread and the main thread it queues to see
// only that namespace. The namespace has two uplinks, up1 (192.168.50.2, fd00:50::2; default
// gateways .1 with metric 100) and up2 (192.168.60.2, fd00:60::2; metric 200), veth pairs
// whose other ends sit in a second namespace, and the tunnel stand-in, the TUN device
// "velm0", which holds the two halves of the address space of each family. The routing
// table as "ip" shows it is the judge.

namespace {

// Set for the child by runInNamespace(). Its presence is what counts; the value is not read.
constexpr char insideVariable[] = "VELMORIN_ROUTEMONITOR_INSIDE";
// Carries the name of the far-side namespace to the child, where ip() hands it to "ip -n".
constexpr char upstreamVariable[] = "VELMORIN_ROUTEMONITOR_UPSTREAM";
const QString tunnelName = QStringLiteral("velm0");
// Upper limit for an awaited effect. The QTRY macros return as soon as the condition holds, so a
// larger value costs time just in a failing run.
constexpr int routeWaitMs = 5000;

// Tells the two roles of the process apart. Without this check the route commands of a test would
// act on the network of the host.
bool inside()
{
    return qEnvironmentVariableIsSet(insideVariable);
}

// "ip ARGUMENTS" in this namespace, or in the uplinks' far side for "upstream: ARGUMENTS".
bool ip(const QString &command)
{
    // Splits at spaces with no quoting, so an argument cannot contain a space, and the command
    // must not be empty because first() needs an element.
    QStringList arguments = command.split(' ', Qt::SkipEmptyParts);
    // "upstream: link set p1 down" becomes "-n NAME link set p1 down".
    if (arguments.first() == "upstream:")
        arguments = QStringList{"-n", qEnvironmentVariable(upstreamVariable)} + arguments.mid(1);
    const testsupport::ProgramResult result = testsupport::runProgram(testsupport::findTool("ip"), arguments);
    if (!result.ok())
        qWarning("ip %s: %s", qPrintable(command), result.err.constData());
    return result.ok();
}

// "-N" prints protocols as numbers, which is why the callers compare with "3" and not with a name.
// Output that is not JSON gives an empty array, which the callers read as no routes.
QJsonArray mainRoutes(const QString &family)
{
    const testsupport::ProgramResult result =
        testsupport::runProgram(testsupport::findTool("ip"), {"-j", "-N", "-d", family, "route", "show", "table", "main"});
    return QJsonDocument::fromJson(result.out).array();
}

// The routes with the exclusion marks (protocol 3, metric 24178) of both families, each as
// "destination via gateway dev device" or "destination dev device".
QStringList exclusionRoutes()
{
    // IPv4 comes first, then IPv6, each in the order "ip" lists them. Nothing is sorted here, so
    // expected lists must be written in that order.
    QStringList routes;
    for (const QString &family : {"-4", "-6"})
        for (const QJsonValue &route : mainRoutes(family)) {
            // Both marks are needed: routes added by hand with "ip route add" carry protocol 3 as
            // well, and the metric tells them from the exclusions. A route without a metric reads
            // as 0 and is skipped.
            if (route["protocol"].toString() != "3" || route["metric"].toInt() != 24178)
                continue;
            QString text = route["dst"].toString();
            if (route.toObject().contains("gateway"))
                text += " via " + route["gateway"].toString();
            routes.append(text + " dev " + route["dev"].toString());
        }
    return routes;
}

// The routes of the tunnel other than its own halves of the address space, each as
// "destination metric M protocol P", sorted.
QStringList clones(const QString &family)
{
    // The halves are put on the tunnel by runInNamespace(), so they are left out here; otherwise
    // no list of clones would ever be empty.
    static const QStringList halves = {"0.0.0.0/1", "128.0.0.0/1", "::/1", "8000::/1"};
    QStringList routes;
    for (const QJsonValue &route : mainRoutes(family))
        if (route["dev"].toString() == tunnelName && !halves.contains(route["dst"].toString()))
            routes.append(QStringLiteral("%1 metric %2 protocol %3")
                              .arg(route["dst"].toString())
                              .arg(route["metric"].toInt())
                              .arg(route["protocol"].toString()));
    // Sorted as text, so the result does not depend on the table's order and a test can drop the
    // first entry with mid(1).
    routes.sort();
    return routes;
}

// The device is looked up by name in the namespace of the calling process, so this is of use in
// the child, where velm0 exists.
quint64 tunnelLuid()
{
    quint64 luid = 0;
    iphelper::convertInterfaceAliasToLuid(tunnelName, &luid);
    return luid;
}

// Changes the IPv4 entry of the device and leaves IPv6 alone. The automatic metric is switched off
// along with it, so that the given value is the one that counts.
void setInterfaceMetric(const QString &device, quint32 metric)
{
    quint64 luid = 0;
    iphelper::convertInterfaceAliasToLuid(device, &luid);
    iphelper::MibIpInterfaceRow row;
    iphelper::initializeIpInterfaceEntry(&row);
    row.family = iphelper::afInet;
    row.interfaceLuid = luid;
    row.useAutomaticMetric = false;
    row.metric = metric;
    iphelper::setIpInterfaceEntry(&row);
}

// count() compares whole lines, so one line stands for one wake of the monitor and a longer line
// with the same start is not counted.
int routesChangedLines(const ServiceLog &log)
{
    return int(log.lines("WindowsRouteMonitor").count("[DEBUG] Routes changed"));
}

// Stops at the first command that fails. Order matters to the callers: a link has to be up before
// a default route through it can be added.
bool runAll(const QStringList &commands)
{
    return std::all_of(commands.begin(), commands.end(), [](const QString &command) { return ip(command); });
}

} // namespace

// There are no fields and no init(): a case gets its state from namespaces built anew for it, so
// cases do not depend on one another. The slots ending in _data fill the rows of the slot with the
// same name.
class TestWindowsRouteMonitor : public QObject
{
    Q_OBJECT

private slots:
    void addExclusionRoute_data();
    void addExclusionRoute();
    void duplicateAndDelete();
    void lowerMetricSumWins_data();
    void lowerMetricSumWins();
    void followsTheBestRoute_data();
    void followsTheBestRoute();
    void defaultRouteCapture();
    void ownChangesDoNotWake();
    void uninstallableExclusionIsRetried_data();
    void uninstallableExclusionIsRetried();
    void aServerSwitchKeepsARepeatedExclusionThatComesLate();

private:
    // Parent side: builds the namespaces and runs the current case inside.
    void runInNamespace();
};

// Both namespaces are locals of this function, so they last until the child has ended and its
// result is known. The far side is set up before the default routes go in, and the routes come
// last because a gateway is accepted once its network is on a link that is up.
void TestWindowsRouteMonitor::runInNamespace()
{
    VELMORIN_REQUIRE_ROOT();
    VELMORIN_REQUIRE_TOOL("ip");
    testsupport::NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    testsupport::NetworkNamespace upstream;
    VELMORIN_REQUIRE_NETNS(upstream);
    // Both veth pairs are created here and their p ends then moved out, so the two namespaces must
    // exist already. "nodad" skips duplicate address detection, which would leave the IPv6
    // addresses unusable for a moment.
    const QList<QStringList> topology = {
        {"link", "add", "up1", "type", "veth", "peer", "name", "p1"},
        {"link", "add", "up2", "type", "veth", "peer", "name", "p2"},
        {"link", "set", "p1", "netns", upstream.name()},
        {"link", "set", "p2", "netns", upstream.name()},
        {"addr", "add", "192.168.50.2/24", "dev", "up1"},
        {"addr", "add", "fd00:50::2/64", "dev", "up1", "nodad"},
        {"addr", "add", "192.168.60.2/24", "dev", "up2"},
        {"addr", "add", "fd00:60::2/64", "dev", "up2", "nodad"},
        {"link", "set", "up1", "up"},
        {"link", "set", "up2", "up"},
        {"tuntap", "add", "dev", tunnelName, "mode", "tun"},
        {"link", "set", tunnelName, "up"},
    };
    // A veth end has a carrier while its peer is up. Bringing p1 and p2 up here gives up1 and up2
    // theirs, and a test takes it away again by setting p1 down.
    const QList<QStringList> upstreamTopology = {
        {"addr", "add", "192.168.50.1/24", "dev", "p1"},
        {"addr", "add", "fd00:50::1/64", "dev", "p1", "nodad"},
        {"addr", "add", "192.168.60.1/24", "dev", "p2"},
        {"addr", "add", "fd00:60::1/64", "dev", "p2", "nodad"},
        {"link", "set", "p1", "up"},
        {"link", "set", "p2", "up"},
    };
    const QList<QStringList> routes = {
        {"route", "add", "default", "via", "192.168.50.1", "dev", "up1", "metric", "100"},
        {"route", "add", "default", "via", "192.168.60.1", "dev", "up2", "metric", "200"},
        {"-6", "route", "add", "default", "via", "fd00:50::1", "dev", "up1", "metric", "100"},
        {"-6", "route", "add", "default", "via", "fd00:60::1", "dev", "up2", "metric", "200"},
        {"route", "add", "0.0.0.0/1", "dev", tunnelName},
        {"route", "add", "128.0.0.0/1", "dev", tunnelName},
        {"-6", "route", "add", "::/1", "dev", tunnelName},
        {"-6", "route", "add", "8000::/1", "dev", tunnelName},
    };
    QString error;
    QVERIFY2(ns.ipAll(topology, &error), qPrintable(error));
    QVERIFY2(upstream.ipAll(upstreamTopology, &error), qPrintable(error));
    QVERIFY2(ns.ipAll(routes, &error), qPrintable(error));

    // The child inherits the whole environment and gets two variables more. Without the first it
    // would take itself for the parent and build namespaces again.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(insideVariable, "1");
    environment.insert(upstreamVariable, upstream.name());
    // The comparisons that can fail run in the child, so its output goes into the failure message;
    // the parent alone knows just that something failed.
    const testsupport::ProgramResult child = ns.rerunCurrentTest(environment);
    if (!child.ok())
        QFAIL(testsupport::failureReport(child.out).constData());
}

void TestWindowsRouteMonitor::addExclusionRoute_data()
{
    // "result" is the return value and "installed" the exclusion routes afterwards. True with an
    // empty list means that the request is accepted and needs no route.
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("installed");
    QTest::newRow("link-local range: nothing to do") << "169.254.0.0/16" << true << QStringList();
    QTest::newRow("loopback: nothing to do") << "127.0.0.1/32" << true << QStringList();
    QTest::newRow("IPv6 link-local: nothing to do") << "fe80::1/128" << true << QStringList();
    QTest::newRow("multicast: nothing to do") << "224.0.0.251/32" << true << QStringList();
    QTest::newRow("an uplink route serves exactly that prefix") << "192.168.60.0/24" << true << QStringList();
    QTest::newRow("a host: through the best default gateway, not the tunnel")
        << "203.0.113.7/32" << true << QStringList{"203.0.113.7 via 192.168.50.1 dev up1"};
    QTest::newRow("a host on an uplink's own network: on that link")
        << "192.168.60.9/32" << true << QStringList{"192.168.60.9 dev up2"};
    QTest::newRow("part of an uplink's network") << "192.168.60.128/25" << true
                                                 << QStringList{"192.168.60.128/25 dev up2"};
    QTest::newRow("an IPv6 host") << "2001:db8::7/128" << true << QStringList{"2001:db8::7 via fd00:50::1 dev up1"};
    QTest::newRow("no address") << "" << false << QStringList();
}

void TestWindowsRouteMonitor::addExclusionRoute()
{
    QFETCH(QString, prefix);
    QFETCH(bool, result);
    QFETCH(QStringList, installed);
    if (!inside())
        return runInNamespace();
    // The log is created before the monitor and outlives the inner scope, so it holds both the
    // first and the last line of the monitor's life.
    ServiceLog log;
    {
        WindowsRouteMonitor monitor(tunnelLuid());
        QCOMPARE(monitor.addExclusionRoute(IPAddress::create(prefix)), result);
        QCOMPARE(exclusionRoutes(), installed);
    }
    // Destroying the monitor takes its exclusion routes out, with no call to
    // deleteExclusionRoute().
    QCOMPARE(exclusionRoutes(), QStringList());
    const QStringList lines = log.lines("WindowsRouteMonitor");
    QCOMPARE(lines.first(), QString("[DEBUG] WindowsRouteMonitor created."));
    QCOMPARE(lines.last(), QString("[DEBUG] WindowsRouteMonitor destroyed."));
    // Expected for all rows, also those that install nothing or return false, so the line must not
    // depend on the outcome.
    QVERIFY(lines.contains("[DEBUG] Adding exclusion route for " + IPAddress::create(prefix).toString()));
}

void TestWindowsRouteMonitor::duplicateAndDelete()
{
    if (!inside())
        return runInNamespace();
    ServiceLog log;
    WindowsRouteMonitor monitor(tunnelLuid());
    const IPAddress server = IPAddress::create("203.0.113.7");
    QVERIFY(monitor.addExclusionRoute(server));
    // The second request is refused and leaves the first route as it was; the comparison below
    // still finds exactly one.
    QVERIFY(!monitor.addExclusionRoute(server));
    QVERIFY(log.lines("WindowsRouteMonitor").contains("[WARNING] Exclusion route already exists"));
    QCOMPARE(exclusionRoutes(), QStringList{"203.0.113.7 via 192.168.50.1 dev up1"});

    QVERIFY(monitor.deleteExclusionRoute(server));
    QCOMPARE(exclusionRoutes(), QStringList());
    QVERIFY(log.lines("WindowsRouteMonitor").contains("[DEBUG] Deleting exclusion route for 203.0.113.7"));
    // Deleting is repeatable: a prefix that is already gone counts as success, so a caller need
    // not know whether it is still held.
    QVERIFY(monitor.deleteExclusionRoute(server));
    QVERIFY(monitor.deleteExclusionRoute(IPAddress::create("198.51.100.0/24"))); // never added
    QVERIFY(monitor.addExclusionRoute(server)); // a deleted prefix can come back
    QCOMPARE(exclusionRoutes(), QStringList{"203.0.113.7 via 192.168.50.1 dev up1"});
}

void TestWindowsRouteMonitor::lowerMetricSumWins_data()
{
    // The monitor compares route metric plus interface metric of the uplinks, and the lower sum
    // wins.
    QTest::addColumn<int>("routeMetric1");
    QTest::addColumn<int>("interfaceMetric1");
    QTest::addColumn<int>("routeMetric2");
    QTest::addColumn<int>("interfaceMetric2");
    QTest::addColumn<bool>("up1Connected");
    QTest::addColumn<QString>("device");
    QTest::newRow("route metrics alone") << 100 << 0 << 200 << 0 << true << "up1";
    // up1 has 100 + 150 = 250 and up2 has 200 + 0 = 200, so up2 wins in spite of its higher route
    // metric.
    QTest::newRow("the interface metric turns it") << 100 << 150 << 200 << 0 << true << "up2";
    // Both sums are 200, here and in the next row. The kernel lists the lower route metric first,
    // and that place in the table decides.
    QTest::newRow("equal sums: the first in the table (up1's lower route metric)") << 100 << 100 << 150 << 50 << true
                                                                                  << "up1";
    QTest::newRow("equal sums: the first in the table (up2's lower route metric)") << 150 << 50 << 100 << 100 << true
                                                                                  << "up2";
    // up1 has the lower sum, 100 against 200, and still loses: the carrier is checked besides the
    // metrics.
    QTest::newRow("an uplink without carrier is never chosen") << 100 << 0 << 200 << 0 << false << "up2";
}

void TestWindowsRouteMonitor::lowerMetricSumWins()
{
    QFETCH(int, routeMetric1);
    QFETCH(int, interfaceMetric1);
    QFETCH(int, routeMetric2);
    QFETCH(int, interfaceMetric2);
    QFETCH(bool, up1Connected);
    QFETCH(QString, device);
    if (!inside())
        return runInNamespace();
    // The old defaults go first, so that just the two routes with the row's metrics remain. They
    // are added in the same order for all rows, which leaves their place in the table to the
    // metric.
    QVERIFY(runAll({"route del default via 192.168.50.1", "route del default via 192.168.60.1",
                    QStringLiteral("route add default via 192.168.50.1 dev up1 metric %1").arg(routeMetric1),
                    QStringLiteral("route add default via 192.168.60.1 dev up2 metric %1").arg(routeMetric2)}));
    // Takes the carrier from up1 while up1 itself stays up and keeps its routes, so the table
    // alone does not show the loss.
    if (!up1Connected)
        QVERIFY(ip("upstream: link set p1 down"));
    setInterfaceMetric("up1", quint32(interfaceMetric1));
    setInterfaceMetric("up2", quint32(interfaceMetric2));

    // Created after all changes, so the first choice must already be right; no wake is needed and
    // the result is compared without waiting.
    WindowsRouteMonitor monitor(tunnelLuid());
    QVERIFY(monitor.addExclusionRoute(IPAddress::create("203.0.113.7/32")));
    const QString gateway = device == "up1" ? "192.168.50.1" : "192.168.60.1";
    QCOMPARE(exclusionRoutes(), QStringList{"203.0.113.7 via " + gateway + " dev " + device});
}

void TestWindowsRouteMonitor::followsTheBestRoute_data()
{
    // "change" and "restore" are commands for runAll(). The two device columns say where each
    // family must end up, as one can move while the other stays.
    QTest::addColumn<QStringList>("change");
    QTest::addColumn<QString>("ipv4Device");
    QTest::addColumn<QString>("ipv6Device");
    QTest::addColumn<QStringList>("restore");
    QTest::newRow("up1's IPv4 default route goes")
        << QStringList{"route del default via 192.168.50.1"} << "up2" << "up1"
        << QStringList{"route add default via 192.168.50.1 dev up1 metric 100"};
    QTest::newRow("up1's IPv6 default route goes: IPv6 changes wake the monitor")
        << QStringList{"-6 route del default via fd00:50::1"} << "up1" << "up2"
        << QStringList{"-6 route add default via fd00:50::1 dev up1 metric 100"};
    // On link down the kernel drops the IPv6 address too but keeps the IPv4 one. That is why the
    // restore list adds fd00:50::2 again before the default routes.
    QTest::newRow("up1 goes down: the kernel drops its IPv4 routes silently")
        << QStringList{"link set up1 down"} << "up2" << "up2"
        << QStringList{"link set up1 up", "-6 addr add fd00:50::2/64 dev up1 nodad",
                       "route add default via 192.168.50.1 dev up1 metric 100",
                       "-6 route add default via fd00:50::1 dev up1 metric 100"};
    // The routes stay in the table, so giving the carrier back is all the restoring needed.
    // Watching route changes alone would miss this case.
    QTest::newRow("up1 loses its carrier: no route changes at all")
        << QStringList{"upstream: link set p1 down"} << "up2" << "up2" << QStringList{"upstream: link set p1 up"};
}

// The second uplink takes over in each of these ways, and the first takes the exclusions
// back when it returns.
void TestWindowsRouteMonitor::followsTheBestRoute()
{
    QFETCH(QStringList, change);
    QFETCH(QString, ipv4Device);
    QFETCH(QString, ipv6Device);
    QFETCH(QStringList, restore);
    if (!inside())
        return runInNamespace();
    // Builds the full list in the order of exclusionRoutes(). Both entries are required, so an
    // exclusion that gets lost on the way fails the test as well.
    const auto expected = [](const QString &ipv4, const QString &ipv6) {
        return QStringList{"203.0.113.7 via " + QString(ipv4 == "up1" ? "192.168.50.1" : "192.168.60.1") + " dev " + ipv4,
                           "2001:db8::7 via " + QString(ipv6 == "up1" ? "fd00:50::1" : "fd00:60::1") + " dev " + ipv6};
    };
    WindowsRouteMonitor monitor(tunnelLuid());
    QVERIFY(monitor.addExclusionRoute(IPAddress::create("203.0.113.7")));
    QVERIFY(monitor.addExclusionRoute(IPAddress::create("2001:db8::7")));
    QCOMPARE(exclusionRoutes(), expected("up1", "up1"));

    QVERIFY(runAll(change));
    // The wait processes events, which lets the wake queued to this thread run; a plain sleep
    // would hold it back.
    QTRY_COMPARE_WITH_TIMEOUT(exclusionRoutes(), expected(ipv4Device, ipv6Device), routeWaitMs);
    QVERIFY(runAll(restore));
    QTRY_COMPARE_WITH_TIMEOUT(exclusionRoutes(), expected("up1", "up1"), routeWaitMs);
}

void TestWindowsRouteMonitor::defaultRouteCapture()
{
    if (!inside())
        return runInNamespace();
    ServiceLog log;
    const QString boundary = "route add 10.40.0.0/16 via 192.168.60.1 dev up2";
    // Held by pointer so that the test can destroy the monitor midway and look at the table
    // afterwards.
    auto monitor = std::make_unique<WindowsRouteMonitor>(tunnelLuid());
    QVERIFY(monitor->addExclusionRoute(IPAddress::create("203.0.113.7")));
    QVERIFY(monitor->addExclusionRoute(IPAddress::create("10.30.0.0/16")));
    monitor->setDefaultRouteCapture(true);
    QCOMPARE(clones("-4"), QStringList()); // nothing until the next change

    QVERIFY(runAll({"route add 10.20.0.0/16 via 192.168.50.1 dev up1", "route add 10.30.1.0/24 via 192.168.60.1 dev up2",
                    "-6 route add fd00:70::/64 via fd00:60::1 dev up2"}));
    // Every route of the uplinks but the default routes and what lies inside an exclusion,
    // on the tunnel's link (an IPv6 route of metric 0 gets 1, the lowest the kernel keeps).
    const QStringList ipv4 = {"10.20.0.0/16 metric 0 protocol 3", "192.168.50.0/24 metric 0 protocol 3",
                              "192.168.60.0/24 metric 0 protocol 3"};
    const QStringList ipv6 = {"fd00:50::/64 metric 1 protocol 3", "fd00:60::/64 metric 1 protocol 3",
                              "fd00:70::/64 metric 1 protocol 3"};
    QTRY_COMPARE_WITH_TIMEOUT(clones("-4"), ipv4, routeWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(clones("-6"), ipv6, routeWaitMs);
    QVERIFY(log.lines("WindowsRouteMonitor").contains("[DEBUG] Capturing route to 10.20.0.0/16"));

    QVERIFY(ip("route del 10.20.0.0/16 via 192.168.50.1"));
    QTRY_COMPARE_WITH_TIMEOUT(clones("-4"), ipv4.mid(1), routeWaitMs);
    QVERIFY(log.lines("WindowsRouteMonitor").contains("[DEBUG] Removing route capture for 10.20.0.0/16"));
    QCOMPARE(clones("-6"), ipv6);

    // What the exclusion kept out is captured as soon as the exclusion goes, and released as
    // soon as it comes back.
    QVERIFY(monitor->deleteExclusionRoute(IPAddress::create("10.30.0.0/16")));
    // Compared without waiting, since the clone must be in place when deleteExclusionRoute()
    // returns.
    QCOMPARE(clones("-4"), QStringList({"10.30.1.0/24 metric 0 protocol 3"}) + ipv4.mid(1));
    QVERIFY(monitor->addExclusionRoute(IPAddress::create("10.30.0.0/16")));
    QCOMPARE(clones("-4"), ipv4.mid(1));

    // Switching capture off works at once, unlike switching it on, and removes the clones of both
    // families while the exclusions stay.
    monitor->setDefaultRouteCapture(false);
    QCOMPARE(clones("-4"), QStringList());
    QCOMPARE(clones("-6"), QStringList());
    QCOMPARE(exclusionRoutes(),
             QStringList({"10.30.0.0/16 via 192.168.50.1 dev up1", "203.0.113.7 via 192.168.50.1 dev up1"}));

    monitor->setDefaultRouteCapture(true);
    QVERIFY(ip(boundary));
    QTRY_VERIFY_WITH_TIMEOUT(clones("-4").contains("10.40.0.0/16 metric 0 protocol 3"), routeWaitMs);
    // Makes sure that there are IPv6 clones before the monitor goes; otherwise finding none
    // afterwards would prove nothing.
    QVERIFY(!clones("-6").isEmpty());
    // Capture is still on here, so the destructor itself has to remove clones and exclusions.
    monitor.reset();
    QCOMPARE(clones("-4"), QStringList());
    QCOMPARE(clones("-6"), QStringList());
    QCOMPARE(exclusionRoutes(), QStringList());
}

// Each outside change wakes the monitor once; what it installs and removes itself (exclusion
// routes, clones on the tunnel) wakes it never. Each outside change is followed until its
// effect shows, so every wake queued before it has run by then.
void TestWindowsRouteMonitor::ownChangesDoNotWake()
{
    if (!inside())
        return runInNamespace();
    ServiceLog log;
    WindowsRouteMonitor monitor(tunnelLuid());
    // Capture is on so that the monitor also makes clones; these and the two exclusion routes are
    // the own changes that must not be counted.
    monitor.setDefaultRouteCapture(true);
    QVERIFY(monitor.addExclusionRoute(IPAddress::create("203.0.113.7")));
    QVERIFY(monitor.addExclusionRoute(IPAddress::create("2001:db8::7")));

    QVERIFY(ip("route add 198.18.1.0/24 via 192.168.50.1 dev up1"));
    QTRY_VERIFY_WITH_TIMEOUT(clones("-4").contains("198.18.1.0/24 metric 0 protocol 3"), routeWaitMs);
    QVERIFY(ip("route add 198.18.2.0/24 via 192.168.50.1 dev up1"));
    QTRY_VERIFY_WITH_TIMEOUT(clones("-4").contains("198.18.2.0/24 metric 0 protocol 3"), routeWaitMs);
    // One wake for each of the two added routes. Had a clone or an exclusion woken the monitor,
    // the count would be higher.
    QCOMPARE(routesChangedLines(log), 2);

    // Removes one exclusion and all clones, again own changes. The IPv6 change that follows is the
    // one outside event, which takes the count from 2 to 3.
    QVERIFY(monitor.deleteExclusionRoute(IPAddress::create("203.0.113.7")));
    monitor.setDefaultRouteCapture(false);
    QVERIFY(ip("-6 route del default via fd00:50::1"));
    QTRY_COMPARE_WITH_TIMEOUT(exclusionRoutes(), QStringList{"2001:db8::7 via fd00:60::1 dev up2"}, routeWaitMs);
    QCOMPARE(routesChangedLines(log), 3);
}

void TestWindowsRouteMonitor::uninstallableExclusionIsRetried_data()
{
    QTest::addColumn<QStringList>("breakUplinks");
    QTest::addColumn<QString>("line"); // the start of the line that says why
    QTest::addColumn<QStringList>("mend");
    QTest::addColumn<QString>("installed");
    QTest::newRow("the only uplink is down")
        << QStringList{"route del default via 192.168.60.1", "link set up1 down"}
        << "[WARNING] No route outside the tunnel for 203.0.113.7/32"
        << QStringList{"link set up1 up", "route add default via 192.168.50.1 dev up1 metric 100"}
        << "203.0.113.7 via 192.168.50.1 dev up1";
    // The same choice again: only a retry of the failed installation brings the route.
    QTest::newRow("the system refuses the route: its gateway is not on the uplink's network yet")
        << QStringList{"route del default via 192.168.50.1", "route del default via 192.168.60.1",
                       "route add default via 10.99.0.1 dev up1 onlink metric 100"}
        << "[ERROR] Failed to update route:" << QStringList{"addr add 10.99.0.2/24 dev up1"}
        << "203.0.113.7 via 10.99.0.1 dev up1";
}

void TestWindowsRouteMonitor::uninstallableExclusionIsRetried()
{
    QFETCH(QStringList, breakUplinks);
    QFETCH(QString, line);
    QFETCH(QStringList, mend);
    QFETCH(QString, installed);
    if (!inside())
        return runInNamespace();
    QVERIFY(runAll(breakUplinks));
    ServiceLog log;
    WindowsRouteMonitor monitor(tunnelLuid());
    // Held from now on, though its route cannot go in yet.
    QVERIFY(monitor.addExclusionRoute(IPAddress::create("203.0.113.7")));
    QCOMPARE(exclusionRoutes(), QStringList());
    const QStringList lines = log.lines("WindowsRouteMonitor");
    QVERIFY2(std::any_of(lines.begin(), lines.end(), [&](const QString &text) { return text.startsWith(line); }),
             qPrintable(lines.join('\n')));

    QVERIFY(runAll(mend));
    QTRY_COMPARE_WITH_TIMEOUT(exclusionRoutes(), QStringList{installed}, routeWaitMs);
}

namespace {

// The daemon's WireGuard back end with this namespace's monitor for its exclusions; every
// other step just succeeds.
class MonitorBackedUtils : public WireguardUtils
{
public:
    bool interfaceExists() override { return m_up; }
    QString interfaceName() override { return tunnelName; }
    // The monitor lives as long as the interface counts as up. No device is created: velm0 is
    // already there from runInNamespace().
    bool addInterface(const InterfaceConfig &) override
    {
        m_up = true;
        monitor = std::make_unique<WindowsRouteMonitor>(tunnelLuid());
        return true;
    }
    bool deleteInterface() override
    {
        // Destroying the monitor removes its routes, which is how the table ends up empty after
        // the daemon is deactivated.
        monitor.reset();
        m_up = false;
        return true;
    }
    bool updatePeer(const InterfaceConfig &) override { return true; }
    bool deletePeer(const InterfaceConfig &) override { return true; }
    QList<PeerStatus> getPeerStatus() override { return {}; }
    bool updateRoutePrefix(const IPAddress &) override { return true; }
    bool deleteRoutePrefix(const IPAddress &) override { return true; }
    // Without an interface there is no monitor, and the request fails instead of using a null
    // pointer.
    bool addExclusionRoute(const IPAddress &prefix) override { return monitor && monitor->addExclusionRoute(prefix); }
    bool deleteExclusionRoute(const IPAddress &prefix) override
    {
        return monitor && monitor->deleteExclusionRoute(prefix);
    }
    bool excludeLocalNetworks(const QList<IPAddress> &) override { return true; }

    std::unique_ptr<WindowsRouteMonitor> monitor;

private:
    bool m_up = false;
};

// Accepts all resolver changes without making them, so the daemon's steps go on and no DNS
// settings are touched.
class AnyDns : public DnsUtils
{
public:
    bool updateResolvers(const QString &, const QList<QHostAddress> &) override { return true; }
    bool restoreResolvers() override { return true; }
};

class MonitorDaemon : public Daemon
{
public:
    WireguardUtils *wgutils() const override { return &m_wg; }
    DnsUtils *dnsutils() const override { return &m_dns; }
    MonitorBackedUtils &utils() { return m_wg; }

private:
    // Mutable because the const accessors above hand out non-const pointers to these members.
    mutable MonitorBackedUtils m_wg;
    mutable AnyDns m_dns;
};

InterfaceConfig serverWithExclusion(const QString &serverKey, const QString &server)
{
    InterfaceConfig config;
    config.privateKey = QStringLiteral("CPK=");
    config.deviceIpv4Address = QStringLiteral("10.8.0.2/32");
    config.serverIpv4Gateway = QStringLiteral("10.8.0.1");
    config.serverPublicKey = serverKey;
    config.serverIpv4AddrIn = server;
    config.serverPort = 51820;
    config.primaryDnsServer = QStringLiteral("10.8.0.1");
    config.routeLanThroughVpn = true;
    config.allowedIPAddressRanges = {IPAddress::create("0.0.0.0/0")};
    config.excludedAddresses = {server, QStringLiteral("203.0.113.7")};
    return config;
}

} // namespace

void TestWindowsRouteMonitor::aServerSwitchKeepsARepeatedExclusionThatComesLate()
{
    if (!inside())
        return runInNamespace();
    // No physical route yet: the exclusions are held, not installed.
    QVERIFY(runAll({"route del default via 192.168.60.1", "link set up1 down"}));
    MonitorDaemon daemon;
    // Activation succeeds without a physical route, because the monitor accepts exclusions that it
    // cannot install yet.
    QVERIFY(daemon.activate(serverWithExclusion("SPK1=", "198.51.100.10")));
    QCOMPARE(exclusionRoutes(), QStringList());
    // Another server, the same excluded address: the old server's release must not take the
    // exclusion the new one holds.
    QVERIFY(daemon.supportServerSwitching(serverWithExclusion("SPK2=", "198.51.100.20")));
    QVERIFY(daemon.activate(serverWithExclusion("SPK2=", "198.51.100.20")));

    QVERIFY(runAll({"link set up1 up", "route add default via 192.168.50.1 dev up1 metric 100"}));
    QStringList expected = {"198.51.100.20 via 192.168.50.1 dev up1", "203.0.113.7 via 192.168.50.1 dev up1"};
    QTRY_COMPARE_WITH_TIMEOUT(exclusionRoutes(), expected, routeWaitMs);
    QVERIFY(daemon.deactivate(false));
    QCOMPARE(exclusionRoutes(), QStringList());
}

// Gives the tests an application object without a display; its event handling is what delivers the
// queued wakes.
QTEST_GUILESS_MAIN(TestWindowsRouteMonitor)
#include "tst_windowsroutemonitor.moc"
