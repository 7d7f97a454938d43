/*
 * Reads, creates and deletes routes through the iphelper calls and checks each outcome against the
 * JSON output of the "ip" tool. Routes from both sides are reduced to the same one-line text, by
 * rowText() for table rows and kernelRows() for the kernel's view, so whole lists can be compared
 * in order. Calls under test run inside ns.runInside(), which leaves their results in local
 * variables for checks made outside. Notifications go through recordRoute() into a Seen object,
 * the one place where a callback and the waiting test share data under a lock.
 */
#include "iphelper/iphelper.h"
#include "lasterror/errorcodes.h"

#include "netns.h"
#include "routingtopology.h"
#include "testsupport.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>
#include <QtEndian>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>

// The routing-table rows of both families, their creation and removal, the interface table
// and route notifications, judged by "ip" in a namespace of the test's own holding the
// routing fixture.

using namespace iphelper;
using namespace lasterror;

namespace {

// The device has to exist, as the first entry of the answer is read without a check.
int indexOf(const testsupport::NetworkNamespace &ns, const QString &device)
{
    return ns.ipJson({"link", "show", "dev", device}).first()["ifindex"].toInt();
}

// The IPv4 address is stored in network byte order while QHostAddress takes host order, hence the
// swap. IPv6 is a plain run of 16 bytes. A scope id is not carried over, so rowText() adds it
// separately.
QHostAddress addressOf(const SockAddrInet &address)
{
    if (address.family == AF_INET)
        return QHostAddress(qFromBigEndian(quint32(address.ipv4.sin_addr.s_addr)));
    return QHostAddress(reinterpret_cast<const quint8 *>(&address.ipv6.sin6_addr));
}

// Text that does not parse as IPv4 takes the IPv6 branch. Port and scope id stay zero.
SockAddrInet socketAddress(const QString &text)
{
    SockAddrInet address;
    // Zeroing covers the bytes that neither branch sets. createAndDelete() compares next hops with
    // memcmp over the whole structure, so leftover stack bytes would make equal addresses differ.
    memset(&address, 0, sizeof address);
    const QHostAddress host(text);
    if (host.protocol() == QAbstractSocket::IPv4Protocol) {
        address.ipv4.sin_family = AF_INET;
        address.ipv4.sin_addr.s_addr = qToBigEndian(host.toIPv4Address());
    } else {
        address.ipv6.sin6_family = AF_INET6;
        memcpy(&address.ipv6.sin6_addr, host.toIPv6Address().c, 16);
    }
    return address;
}

// "dst/len via gateway|on-link index metric protocol", with " scope N" for a next hop that
// carries a scope id.
QString rowText(const MibIpForwardRow2 &row)
{
    const QHostAddress hop = addressOf(row.nextHop);
    QString text = QStringLiteral("%1/%2 %3 %4 %5 %6")
                       .arg(addressOf(row.destinationPrefix.prefix).toString())
                       .arg(row.destinationPrefix.prefixLength)
                       .arg(hop.isEqual(QHostAddress::AnyIPv4) || hop.isEqual(QHostAddress::AnyIPv6)
                                ? QStringLiteral("on-link")
                                : "via " + hop.toString())
                       .arg(row.interfaceLuid)
                       .arg(row.metric)
                       .arg(row.protocol);
    if (row.nextHop.family == AF_INET6 && row.nextHop.ipv6.sin6_scope_id != 0)
        text += QStringLiteral(" scope %1").arg(row.nextHop.ipv6.sin6_scope_id);
    return text;
}

// The same text for every unicast route of the main table as "ip -N -d" shows it.
QStringList kernelRows(const testsupport::NetworkNamespace &ns, const QString &familyOption)
{
    QStringList rows;
    // With -N the tool prints numbers in place of names, so the type and protocol can be compared
    // with the numeric values in the rows.
    for (const QJsonValue &route : ns.ipJson({familyOption, "-N", "-d", "route", "show", "table", "main"})) {
        if (route["type"].toString() != "1")
            continue; // unreachable, blackhole...: no rows
        QString dst = route["dst"].toString();
        if (dst == "default")
            dst = familyOption == "-4" ? "0.0.0.0/0" : "::/0";
        else if (!dst.contains('/'))
            dst += familyOption == "-4" ? "/32" : "/128";
        QJsonArray hops = route["nexthops"].toArray();
        // A route with a single hop carries "gateway" and "dev" itself, so it can stand in as its
        // own only hop.
        if (hops.isEmpty())
            hops.append(route);
        for (const QJsonValue &hop : hops) {
            const QString gateway = hop["gateway"].toString();
            const int index = indexOf(ns, hop["dev"].toString());
            QString text = QStringLiteral("%1 %2 %3 %4 %5")
                               .arg(dst, gateway.isEmpty() ? "on-link" : "via " + gateway)
                               .arg(index)
                               .arg(route["metric"].toInt())
                               .arg(route["protocol"].toString());
            // A link-local gateway means nothing without its interface, so the row is expected to
            // carry the interface index as scope id.
            if (gateway.startsWith("fe80:"))
                text += QStringLiteral(" scope %1").arg(index);
            rows.append(text);
        }
    }
    return rows;
}

// Collects notifications that may arrive on another thread. While a listener is registered, rows
// may only be touched with the mutex held; once the listeners are cancelled the test reads it
// directly.
struct Seen
{
    std::mutex mutex;
    std::condition_variable changed;
    QStringList rows;

    // Waits up to ten seconds and returns the last answer of the condition. The condition is
    // tested before the first wait, so rows that arrived earlier count too. It runs with the mutex
    // held and must not lock it again.
    bool waitFor(const std::function<bool(const QStringList &)> &done)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(10), [&] { return done(rows); });
    }
};

// The context is the Seen object given at registration, which has to stay alive until the listener
// is cancelled.
void recordRoute(void *context, const MibIpForwardRow2 *row, MibNotificationType type)
{
    auto *seen = static_cast<Seen *>(context);
    std::lock_guard lock(seen->mutex);
    // Indexed by the notification type, so the order has to match the values of the enum.
    static const char *const names[] = {"parameter", "add", "delete", "initial"};
    // A notification without a row is recorded by its name alone; the initial one is awaited as
    // plain "initial".
    if (!row)
        seen->rows.append(names[int(type)]);
    else if (type == MibNotificationType::ParameterNotification)
        seen->rows.append(QStringLiteral("parameter IPv%1 on %2")
                              .arg(row->destinationPrefix.prefix.family == AF_INET ? 4 : 6)
                              .arg(row->interfaceLuid));
    else
        seen->rows.append(QStringLiteral("%1 %2").arg(names[int(type)], rowText(*row)));
    // Announced under the lock, after the row was added, so a waiting test finds the row as soon
    // as it wakes.
    seen->changed.notify_all();
}

} // namespace

// Each test sets up its own namespace and topology, so routes and interfaces changed by one are
// not seen by the next.
class TestForwardTable2 : public QObject
{
    Q_OBJECT

private slots:
    void tableMatchesKernel_data();
    void tableMatchesKernel();
    void createAndDelete_data();
    void createAndDelete();
    void aRouteOfMetric0IsPreferred_data();
    void aRouteOfMetric0IsPreferred();
    void interfaceTable();
    void routeChanges();
};

void TestForwardTable2::tableMatchesKernel_data()
{
    // The options are listed in the order the rows must appear: for both families at once, all
    // IPv4 rows come before the IPv6 ones.
    QTest::addColumn<quint32>("family");
    QTest::addColumn<QStringList>("options");
    QTest::newRow("IPv4") << afInet << QStringList{"-4"};
    QTest::newRow("IPv6") << afInet6 << QStringList{"-6"};
    QTest::newRow("both, IPv4 first") << afUnspec << QStringList{"-4", "-6"};
}

void TestForwardTable2::tableMatchesKernel()
{
    QFETCH(quint32, family);
    QFETCH(QStringList, options);
    NAMESPACE_WITH_TOPOLOGY(ns);
    QString error;
    // One multipath route per family is added to the fixture, so that splitting a route into a row
    // per next hop is covered for IPv4 and IPv6.
    QVERIFY2(ns.ipAll({{"route", "add", "198.18.0.0/15", "nexthop", "via", "10.1.0.9", "dev", "va", "nexthop", "via",
                        "10.2.0.9", "dev", "vb"},
                       {"-6", "route", "add", "2001:db8:5::/64", "nexthop", "via", "fd00:1::9", "dev", "va",
                        "nexthop", "via", "fd00:2::9", "dev", "vb"}},
                      &error),
             qPrintable(error));

    QStringList seen;
    quint32 result = 0;
    quint32 badFamily = 0;
    // Only results are gathered in the lambda. A failed QCOMPARE would return from the lambda
    // alone and let the test carry on.
    QVERIFY2(ns.runInside([&] {
        MibIpForwardTable2 *table = nullptr;
        result = getIpForwardTable2(family, &table);
        // The result is part of the loop condition, so the table is not read when the call failed.
        for (quint32 i = 0; result == errorSuccess && i < table->numEntries; ++i)
            seen.append(rowText(table->table[i]));
        freeMibTable(table);
        // 12345 is no address family and must be refused, not treated as "both".
        badFamily = getIpForwardTable2(12345, &table);
    }, &error), qPrintable(error));
    QCOMPARE(result, errorSuccess);
    QCOMPARE(badFamily, errorInvalidParameter);

    // In the kernel's order, family by family.
    QStringList expected;
    for (const QString &option : options)
        expected += kernelRows(ns, option);
    // The lists are compared in order, so a row in the wrong place fails just like a missing one.
    QCOMPARE(seen, expected);
}

// Rows with an empty "kernel" text expect a refusal, and the test ends for them after comparing
// the code. The others describe the route as the tool must show it.
void TestForwardTable2::createAndDelete_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("prefixLength");
    QTest::addColumn<QString>("nextHop"); // empty: on-link
    QTest::addColumn<QString>("device");
    QTest::addColumn<quint32>("metric");
    QTest::addColumn<quint32>("protocol");
    QTest::addColumn<quint32>("lifetime");
    QTest::addColumn<quint32>("created");
    QTest::addColumn<QString>("kernel"); // "ip -N -d route show" of the destination: dev, gateway, metric, protocol

    QTest::newRow("IPv4 host through a gateway, with the exclusion marks")
        << "203.0.113.7" << 32 << "10.1.0.254" << "va" << 24178u << 3u << infiniteLifetime << errorSuccess
        << "va via 10.1.0.254 metric 24178 proto 3";
    QTest::newRow("IPv4 network on the link") << "198.51.100.0" << 24 << "" << "vb" << 0u << 3u << infiniteLifetime
                                              << errorSuccess << "vb on-link metric 0 proto 3";
    QTest::newRow("IPv6 host through a gateway")
        << "2001:db8::7" << 128 << "fd00:1::fe" << "va" << 24178u << 3u << infiniteLifetime << errorSuccess
        << "va via fd00:1::fe metric 24178 proto 3";
    QTest::newRow("IPv6 on the link with metric 0 gets 1, the lowest the kernel keeps")
        << "2001:db8:1::" << 48 << "" << "vb" << 0u << 3u << infiniteLifetime << errorSuccess
        << "vb on-link metric 1 proto 3";
    // The kernel text differs from the input here: protocol 0 goes in and 3 is what the tool must
    // show.
    QTest::newRow("protocol 0 becomes 3") << "198.51.100.0" << 24 << "10.2.0.254" << "vb" << 9u << 0u
                                          << infiniteLifetime << errorSuccess << "vb via 10.2.0.254 metric 9 proto 3";
    QTest::newRow("an identical route exists") << "192.0.2.0" << 24 << "10.2.0.253" << "vb" << 7u << 3u
                                               << infiniteLifetime << errorObjectAlreadyExists << "";
    // The last octet, 7, lies beyond the 24-bit prefix. The call must refuse it and not quietly
    // round down to 198.51.100.0.
    QTest::newRow("host bits past the prefix") << "198.51.100.7" << 24 << "" << "vb" << 0u << 3u << infiniteLifetime
                                               << errorInvalidParameter << "";
    QTest::newRow("a finite lifetime") << "198.51.100.0" << 24 << "" << "vb" << 0u << 3u << 600u
                                       << errorInvalidParameter << "";
    QTest::newRow("no interface") << "198.51.100.0" << 24 << "" << "" << 0u << 3u << infiniteLifetime
                                  << errorInvalidParameter << "";
    // A device given as a number is used directly as the interface id. This lets the row name an
    // interface that does not exist, which is reported as not found, whereas id 0 is an invalid
    // parameter.
    QTest::newRow("an unknown interface") << "198.51.100.0" << 24 << "" << "4000" << 0u << 3u << infiniteLifetime
                                          << errorNotFound << "";
}

// What createIpForwardEntry2 makes is what the kernel shows; the table reports it back, so
// deleting that row removes it, and a second delete finds nothing.
void TestForwardTable2::createAndDelete()
{
    QFETCH(QString, destination);
    QFETCH(int, prefixLength);
    QFETCH(QString, nextHop);
    QFETCH(QString, device);
    QFETCH(quint32, metric);
    QFETCH(quint32, protocol);
    QFETCH(quint32, lifetime);
    QFETCH(quint32, created);
    QFETCH(QString, kernel);
    NAMESPACE_WITH_TOPOLOGY(ns);
    QString error;

    MibIpForwardRow2 row;
    initializeIpForwardEntry(&row);
    // There are three cases: no device gives 0, a number such as "4000" stands for itself, and a
    // name such as "va" is looked up in the namespace.
    row.interfaceLuid = device.isEmpty() ? 0 : device.toUInt() != 0 ? device.toUInt() : quint64(indexOf(ns, device));
    row.destinationPrefix.prefix = socketAddress(destination);
    row.destinationPrefix.prefixLength = quint8(prefixLength);
    // An on-link route still has to state the family of its next hop; the address is left as the
    // initializer set it.
    if (nextHop.isEmpty())
        row.nextHop.family = row.destinationPrefix.prefix.family;
    else
        row.nextHop = socketAddress(nextHop);
    row.metric = metric;
    row.protocol = protocol;
    row.validLifetime = lifetime;
    quint32 result = 0;
    QVERIFY2(ns.runInside([&] { result = createIpForwardEntry2(&row); }, &error), qPrintable(error));
    QCOMPARE(result, created);
    if (kernel.isEmpty())
        return;

    const QString family = destination.contains(':') ? "-6" : "-4";
    const QString network = QStringLiteral("%1/%2").arg(destination).arg(prefixLength);
    const QJsonArray routes = ns.ipJson({family, "-N", "-d", "route", "show", network, "table", "main"});
    // Exactly one route may match, so a stray duplicate fails here as well.
    QCOMPARE(routes.size(), 1);
    const QJsonObject route = routes.first().toObject();
    QCOMPARE(QStringLiteral("%1 %2 metric %3 proto %4")
                 .arg(route["dev"].toString(),
                      route.contains("gateway") ? "via " + route["gateway"].toString() : "on-link")
                 .arg(route["metric"].toInt())
                 .arg(route["protocol"].toString()),
             kernel);

    bool listed = false;
    quint32 deleted = 0;
    quint32 deletedAgain = 0;
    QVERIFY2(ns.runInside([&] {
        MibIpForwardTable2 *table = nullptr;
        // Leaving early keeps "listed" false, so the failure is reported by the check after the
        // lambda.
        if (getIpForwardTable2(afUnspec, &table) != errorSuccess)
            return;
        for (quint32 i = 0; i < table->numEntries; ++i) {
            const MibIpForwardRow2 &read = table->table[i];
            // Metric and protocol are left out of the comparison because creation may change them:
            // an IPv6 metric 0 comes back as 1, and protocol 0 as 3. Prefix, interface and next
            // hop have to be the same.
            if (addressOf(read.destinationPrefix.prefix) == QHostAddress(destination)
                && read.destinationPrefix.prefixLength == prefixLength && read.interfaceLuid == row.interfaceLuid
                && memcmp(&read.nextHop, &row.nextHop, sizeof row.nextHop) == 0) {
                listed = true;
                // The row read from the table is passed, not the one used for creation, since it
                // holds the metric and protocol the kernel really has. It stays valid for the
                // second call because the table is freed only after the loop.
                deleted = deleteIpForwardEntry2(&read);
                deletedAgain = deleteIpForwardEntry2(&read);
            }
        }
        freeMibTable(table);
    }, &error), qPrintable(error));
    QVERIFY(listed);
    QCOMPARE(deleted, errorSuccess);
    QCOMPARE(deletedAgain, errorNotFound);
    QVERIFY(ns.ipJson({family, "route", "show", network, "table", "main"}).isEmpty());
}

// A route made on another interface for a destination and metric an uplink already has
// takes the traffic, as a tunnel's routes must.
void TestForwardTable2::aRouteOfMetric0IsPreferred_data()
{
    // "existing" is a complete command for the uplink's competing route, and "probe" is an address
    // inside the destination whose chosen device is then looked up.
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<int>("prefixLength");
    QTest::addColumn<QString>("probe");
    QTest::newRow("IPv4, over an equal route of metric 0") << QStringList{"route", "add", "10.9.0.0/16", "dev", "va"}
                                                           << "10.9.0.0" << 16 << "10.9.1.1";
    QTest::newRow("IPv4 default, over the uplink's of metric 0")
        << QStringList{"route", "replace", "default", "via", "10.1.0.254", "dev", "va", "metric", "0"} << "0.0.0.0"
        << 0 << "198.51.100.2";
    // The kernel stores an IPv6 metric 0 as 1024, and of two equal IPv6 routes the older wins.
    QTest::newRow("IPv6 default, over the uplink's of the kernel's default metric")
        << QStringList{"-6", "route", "replace", "default", "via", "fd00:1::fe", "dev", "va"} << "::" << 0
        << "2001:db8:66::2";
    QTest::newRow("IPv6 default, over the uplink's of metric 1")
        << QStringList{"-6", "route", "replace", "default", "via", "fd00:1::fe", "dev", "va", "metric", "2"} << "::" << 0
        << "2001:db8:66::2";
}

// What a tunnel relies on: its routes of metric 0 carry the traffic, whatever the uplink
// already has for the same destination.
void TestForwardTable2::aRouteOfMetric0IsPreferred()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, destination);
    QFETCH(int, prefixLength);
    QFETCH(QString, probe);
    NAMESPACE_WITH_TOPOLOGY(ns);
    QString error;
    // The uplink's route goes in first and is therefore the older one, the harder case where the
    // kernel prefers age between equals.
    QVERIFY2(ns.ip(existing, &error), qPrintable(error));
    MibIpForwardRow2 row;
    initializeIpForwardEntry(&row);
    // The metric is not assigned in this test: the row keeps the value the initializer gave it.
    row.interfaceLuid = quint64(indexOf(ns, "vb"));
    row.destinationPrefix.prefix = socketAddress(destination);
    row.destinationPrefix.prefixLength = quint8(prefixLength);
    row.nextHop.family = row.destinationPrefix.prefix.family;
    row.protocol = mibIpProtoNetmgmt;
    quint32 result = 0;
    QVERIFY2(ns.runInside([&] { result = createIpForwardEntry2(&row); }, &error), qPrintable(error));
    QCOMPARE(result, errorSuccess);
    // "route get" asks the kernel which route it would use for the address, so this checks the
    // decision and not merely that the route is listed.
    QCOMPARE(ns.ipJson({"route", "get", probe}).first()["dev"].toString(), QString("vb"));
    // Deleted as it was made: the uplink's route is what remains.
    QVERIFY2(ns.runInside([&] { result = deleteIpForwardEntry2(&row); }, &error), qPrintable(error));
    QCOMPARE(result, errorSuccess);
    // The probe going back to va proves two things: creating the new route did not replace the
    // uplink's, and deleting it did not take the wrong one.
    QCOMPARE(ns.ipJson({"route", "get", probe}).first()["dev"].toString(), QString("va"));
}

void TestForwardTable2::interfaceTable()
{
    NAMESPACE_WITH_TOPOLOGY(ns);
    QString error;
    // The device is never brought up, which gives the table an interface that must be reported as
    // not connected.
    QVERIFY(ns.ip({"tuntap", "add", "dev", "tun5", "mode", "tun"}));
    const quint32 va = quint32(indexOf(ns, "va"));

    QStringList both;
    QStringList ipv6;
    QVERIFY2(ns.runInside([&] {
        // A fixed metric of 35 is set for va in IPv4 only, before the tables are read, so that one
        // row differs from the 0 expected of the others.
        MibIpInterfaceRow metric;
        initializeIpInterfaceEntry(&metric);
        metric.family = afInet;
        metric.interfaceLuid = va;
        metric.useAutomaticMetric = false;
        metric.metric = 35;
        setIpInterfaceEntry(&metric);
        // A failed read leaves the list empty, and the comparison after the lambda then fails.
        const auto read = [](quint32 family, QStringList *rows) {
            MibIpInterfaceTable *table = nullptr;
            if (getIpInterfaceTable(family, &table) != errorSuccess)
                return;
            for (quint32 i = 0; i < table->numEntries; ++i) {
                const MibIpInterfaceRow &row = table->table[i];
                rows->append(QStringLiteral("IPv%1 %2 %3 metric %4")
                                 .arg(row.family == afInet ? 4 : 6)
                                 .arg(row.interfaceLuid)
                                 .arg(row.connected ? "connected" : "not connected")
                                 .arg(row.metric));
            }
            freeMibTable(table);
        };
        read(afUnspec, &both);
        read(afInet6, &ipv6);
        // The interface goes back to the automatic metric once both tables have been read.
        metric.useAutomaticMetric = true;
        setIpInterfaceEntry(&metric);
    }, &error), qPrintable(error));

    QStringList expectedIpv4;
    QStringList expectedIpv6;
    for (const QJsonValue &link : ns.ipJson({"link", "show"})) {
        const QJsonArray flags = link["flags"].toArray();
        const quint32 index = quint32(link["ifindex"].toInt());
        // An interface counts as connected only when it is both enabled and has a working lower
        // layer; being set up by the administrator is not enough.
        const QString state = flags.contains("UP") && flags.contains("LOWER_UP") ? "connected" : "not connected";
        expectedIpv4.append(QStringLiteral("IPv4 %1 %2 metric %3").arg(index).arg(state).arg(index == va ? 35 : 0));
        expectedIpv6.append(QStringLiteral("IPv6 %1 %2 metric 0").arg(index).arg(state));
    }
    QCOMPARE(both, expectedIpv4 + expectedIpv6);
    QCOMPARE(ipv6, expectedIpv6);
    // Makes sure the list really contains a connected interface with the changed metric, so the
    // comparison above cannot pass on trivial rows alone.
    QVERIFY(both.contains(QStringLiteral("IPv4 %1 connected metric 35").arg(va)));
}

// Changes of the listener's families arrive, one row each, on the listener's thread; an
// interface that goes down is announced for every family, although the kernel drops its
// IPv4 routes without a word.
void TestForwardTable2::routeChanges()
{
    NAMESPACE_WITH_TOPOLOGY(ns);
    QString error;
    const int va = indexOf(ns, "va");
    const int vb = indexOf(ns, "vb");

    const QString down4 = QStringLiteral("parameter IPv4 on %1").arg(va);
    const QString down6 = QStringLiteral("parameter IPv6 on %1").arg(va);
    // Both objects are handed to callbacks by address. They are declared outside the lambda and
    // the listeners are cancelled inside it, so no callback can outlive them.
    Seen both;
    Seen ipv6;
    bool bothDone = false;
    bool ipv6Done = false;
    QVERIFY2(ns.runInside([&] {
        NotificationHandle bothHandle = nullptr;
        NotificationHandle ipv6Handle = nullptr;
        // The first listener asks for an initial notification and takes both families. The second
        // takes IPv6 only and asks for none.
        notifyRouteChange2(afUnspec, recordRoute, &both, true, &bothHandle);
        notifyRouteChange2(afInet6, recordRoute, &ipv6, false, &ipv6Handle);
        // No change is made before the initial notification has arrived, so it is sure to be the
        // first row of this list.
        both.waitFor([](const QStringList &rows) { return rows.contains("initial"); });
        ns.ip({"route", "add", "198.51.100.0/24", "via", "10.2.0.254", "metric", "24178", "proto", "3"});
        ns.ip({"-6", "route", "add", "2001:db8::/64", "dev", "vb", "metric", "5"});
        ns.ip({"route", "del", "198.51.100.0/24"});
        // Taken down last, after the routes on vb were handled, so the many rows this causes come
        // behind the ones compared in exact order.
        ns.ip({"link", "set", "va", "down"});
        // Waiting for particular rows, not for a number of them, keeps the test independent of how
        // many routes va had.
        bothDone = both.waitFor([&](const QStringList &rows) { return rows.contains(down4) && rows.contains(down6); });
        ipv6Done = ipv6.waitFor([&](const QStringList &rows) { return rows.contains(down6); });
        // Cancelled before the lambda ends. From then on the rows are read below without the lock.
        cancelMibChangeNotify2(bothHandle);
        cancelMibChangeNotify2(ipv6Handle);
    }, &error), qPrintable(error));
    QVERIFY2(bothDone, qPrintable(both.rows.join('\n')));
    QVERIFY2(ipv6Done, qPrintable(ipv6.rows.join('\n')));

    // The fields after the gateway are interface, metric and protocol, as rowText() writes them.
    // The IPv6 route was added without a protocol, and the tool then uses 3.
    const QString added4 = QStringLiteral("add 198.51.100.0/24 via 10.2.0.254 %1 24178 3").arg(vb);
    const QString added6 = QStringLiteral("add 2001:db8::/64 on-link %1 5 3").arg(vb);
    const QString deleted4 = QStringLiteral("delete 198.51.100.0/24 via 10.2.0.254 %1 24178 3").arg(vb);
    // Only the first four rows have a fixed order. What follows comes from the interface going
    // down and is searched by content instead.
    QCOMPARE(both.rows.mid(0, 4), QStringList({"initial", added4, added6, deleted4}));
    // The IPv6 listener: its family only, and no initial notification.
    QCOMPARE(ipv6.rows.first(), added6);
    QVERIFY2(ipv6.rows.filter("IPv4").isEmpty() && ipv6.rows.filter("198.51.100").isEmpty(),
             qPrintable(ipv6.rows.join('\n')));
    // IPv6 routes of the interface that went down are reported gone one by one.
    QVERIFY2(ipv6.rows.contains(QStringLiteral("delete ::/0 via fd00:1::fe %1 300 3").arg(va)),
             qPrintable(ipv6.rows.join('\n')));
}

QTEST_GUILESS_MAIN(TestForwardTable2)
#include "tst_forwardtable2.moc"
