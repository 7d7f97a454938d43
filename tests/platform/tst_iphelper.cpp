/*
 * Checks an IP Helper style layer against the kernel it runs on, using the JSON that the "ip" tool
 * prints as the reference. The tests that need a network build a namespace with a known topology,
 * call the layer inside it through runInside and copy what it returns into locals. The comparisons
 * come afterwards, outside the lambda, because a failing QCOMPARE returns only from the function
 * it stands in. Table calls follow a two-step protocol: a first call without a buffer yields the
 * size, a second fills it.
 */
#include "iphelper/iphelper.h"
#include "lasterror/errorcodes.h"

#include "netns.h"
#include "routingtopology.h"
#include "testsupport.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <chrono>
#include <condition_variable>
#include <mutex>

using namespace iphelper;
using namespace lasterror;

namespace {

quint32 ipv4(const QString &text)
{
    return qToBigEndian(QHostAddress(text).toIPv4Address());
}

QString ipv4Text(quint32 networkOrder)
{
    return QHostAddress(qFromBigEndian(networkOrder)).toString();
}

// A null socket address gives an empty string, so a missing address shows up as a mismatch in a
// comparison instead of a crash.
QString socketText(const SocketAddress &address)
{
    return address.socketAddress ? QHostAddress(address.socketAddress).toString() : QString();
}

} // namespace

namespace {

using AdapterBuffer = std::unique_ptr<IpAdapterAddresses, decltype(&free)>;

// The adapter list through the buffer protocol: a size query, then the call.
quint32 readAdapters(quint32 family, quint32 flags, AdapterBuffer *buffer)
{
    quint32 size = 0;
    quint32 result = getAdaptersAddresses(family, flags, nullptr, nullptr, &size);
    // Any other result, success included, goes back with the buffer still unset, so callers must
    // check both the result and the pointer before walking the list.
    if (result != errorBufferOverflow)
        return result;
    // Allocated with malloc because AdapterBuffer releases with free; the two have to stay paired.
    // The list is one block, so a single free releases every node and string in it.
    buffer->reset(static_cast<IpAdapterAddresses *>(malloc(size)));
    return getAdaptersAddresses(family, flags, nullptr, buffer->get(), &size);
}

} // namespace

class TestIpHelper : public QObject
{
    Q_OBJECT

private slots:
    void bestRoute_data();
    void bestRoute();
    void adaptersMatchKernel_data();
    void adaptersMatchKernel();
    void bufferProtocol();
    void forwardTableMatchesKernel();
    void addressTableMatchesKernel();
    void forwardEntries_data();
    void forwardEntries();
    void interfaceRows();
    void unicastAddressAndNotification();
};

void TestIpHelper::bestRoute_data()
{
    QTest::addColumn<QString>("destination");
    QTest::newRow("default route of the lower metric") << "198.51.100.7";
    QTest::newRow("more specific route") << "192.0.2.9";
    QTest::newRow("on-link subnet") << "10.1.0.77";
    QTest::newRow("own address") << "10.2.0.1";
    QTest::newRow("unreachable range") << "203.0.113.5";
    QTest::newRow("0.0.0.0 stands for the default route") << "0.0.0.0";
}

// The row must say what the kernel's own "ip route get" says for the same destination.
void TestIpHelper::bestRoute()
{
    QFETCH(QString, destination);
    NAMESPACE_WITH_TOPOLOGY(ns);
    QString error;

    MibIpForwardRow row;
    quint32 result = 0;
    quint32 bestIndex = 0;
    quint32 interfaceResult = 0;
    // Both calls share one visit to the namespace, so the row and the interface index come from
    // the same routing state and can be compared with each other below.
    QVERIFY2(ns.runInside([&] {
        result = getBestRoute(ipv4(destination), 0, &row);
        interfaceResult = getBestInterface(ipv4(destination), &bestIndex);
    }, &error), qPrintable(error));

    // The kernel reads 0.0.0.0 as this host; the IP Helper answers with the best default route.
    QJsonArray used = ns.ipJson({"route", "get", destination});
    QJsonObject entry;
    // Here "used" and "entry" are the same object, the default route of the smallest metric. A
    // route printed without a metric counts as 0 and therefore wins.
    if (destination == "0.0.0.0") {
        const QJsonArray defaults = ns.ipJson({"route", "show", "default"});
        const auto best = std::min_element(defaults.begin(), defaults.end(), [](const QJsonValue &a, const QJsonValue &b) {
            return a["metric"].toInt() < b["metric"].toInt();
        });
        used = QJsonArray{*best};
        entry = best->toObject();
    } else if (!used.isEmpty()) {
        entry = ns.ipJson({"route", "get", "fibmatch", destination}).first().toObject();
    }
    // No route in the kernel's answer means both calls must fail with the same code; the row is
    // not looked at in that case.
    if (used.isEmpty()) {
        QCOMPARE(result, errorNetworkUnreachable);
        QCOMPARE(interfaceResult, errorNetworkUnreachable);
        return;
    }
    QCOMPARE(result, errorSuccess);
    const QJsonObject kernel = used.first().toObject();
    const QJsonArray link = ns.ipJson({"link", "show", "dev", kernel["dev"].toString()});
    QCOMPARE(int(row.forwardIfIndex), link.first()["ifindex"].toInt());
    QCOMPARE(bestIndex, row.forwardIfIndex);
    // A next hop of 0 means on-link. It is mapped to an empty string because a missing "gateway"
    // key also reads as an empty string.
    QCOMPARE(row.forwardNextHop == 0 ? QString() : ipv4Text(row.forwardNextHop), kernel["gateway"].toString());
    QCOMPARE(row.forwardType, kernel.contains("gateway") ? mibIpRouteTypeIndirect : mibIpRouteTypeDirect);

    const QString dst = entry["dst"].toString();
    const QString network = dst == "default" ? "0.0.0.0/0" : dst.contains('/') ? dst : dst + "/32";
    const auto [address, length] = QHostAddress::parseSubnet(network);
    QCOMPARE(ipv4Text(row.forwardDest), address.toString());
    // Length 0 is handled apart because shifting a 32-bit value by 32 is undefined. For /24 the
    // shift is by 8 and gives 0xffffff00, which is 255.255.255.0.
    QCOMPARE(ipv4Text(row.forwardMask), QHostAddress(length == 0 ? 0 : 0xffffffffu << (32 - length)).toString());
    QCOMPARE(int(row.forwardMetric1), entry["metric"].toInt());
}

// The second column selects the option for "ip": "inet" becomes -4, "inet6" becomes -6, and an
// empty string leaves the option out so that both families are listed.
void TestIpHelper::adaptersMatchKernel_data()
{
    QTest::addColumn<quint32>("family");
    QTest::addColumn<QString>("ipFamily");
    QTest::newRow("IPv4") << afInet << "inet";
    QTest::newRow("IPv6") << afInet6 << "inet6";
    QTest::newRow("both") << afUnspec << "";
}

// Names, indexes, order, addresses and default gateways as "ip" reports them.
void TestIpHelper::adaptersMatchKernel()
{
    QFETCH(quint32, family);
    QFETCH(QString, ipFamily);
    NAMESPACE_WITH_TOPOLOGY(ns);
    QString error;

    // An owned copy of one adapter. The list's strings and addresses lie in a buffer that is freed
    // when the lambda ends, so nothing kept for the comparison may point into it.
    struct Seen
    {
        quint32 index;
        QString name;
        QString friendlyName;
        QStringList addresses;
        QStringList gateways;
        quint32 mtu;
        bool up;
    };
    QList<Seen> seen;
    quint32 result = 0;
    QVERIFY2(ns.runInside([&] {
        AdapterBuffer buffer(nullptr, &free);
        result = readAdapters(family, gaaFlagIncludeGateways, &buffer);
        // The result is part of the loop condition because after a failed call the buffer may be
        // null or hold no valid list.
        for (const IpAdapterAddresses *a = buffer.get(); result == errorSuccess && a; a = a->next) {
            Seen adapter{a->ifIndex, QString::fromUtf8(a->adapterName), QString::fromUtf16(a->friendlyName),
                         {}, {}, a->mtu, a->operStatus == IfOperStatus::Up};
            for (const IpAdapterUnicastAddress *u = a->firstUnicastAddress; u; u = u->next)
                adapter.addresses += socketText(u->address) + '/' + QString::number(u->onLinkPrefixLength);
            for (const IpAdapterGatewayAddress *g = a->firstGatewayAddress; g; g = g->next)
                adapter.gateways += socketText(g->address);
            seen.append(adapter);
        }
    }, &error), qPrintable(error));
    QCOMPARE(result, errorSuccess);

    QStringList familyArgument;
    if (!ipFamily.isEmpty())
        familyArgument = {ipFamily == "inet" ? "-4" : "-6"};
    const QJsonArray links = ns.ipJson(familyArgument + QStringList{"addr", "show"});
    const QJsonArray allLinks = ns.ipJson({"link", "show"});
    // Compared with all links, not with those having an address of the family: an adapter without
    // such an address must still be listed, with an empty address list.
    QCOMPARE(seen.size(), allLinks.size());
    // "ip route" alone shows IPv4 only.
    QJsonArray routes;
    for (const QString &option : familyArgument.isEmpty() ? QStringList{"-4", "-6"} : familyArgument)
        for (const QJsonValue &route : ns.ipJson({option, "route", "show", "default"}))
            routes.append(route);
    // Walking both lists by the same position makes the order part of the check: the adapters have
    // to come in the order of "ip link show".
    for (qsizetype i = 0; i < seen.size(); ++i) {
        const QJsonObject link = allLinks.at(i).toObject();
        QCOMPARE(seen[i].index, quint32(link["ifindex"].toInt()));
        QCOMPARE(seen[i].name, link["ifname"].toString());
        QCOMPARE(seen[i].friendlyName, seen[i].name);
        QCOMPARE(seen[i].mtu, quint32(link["mtu"].toInt()));
        // Up needs both flags, the administrative UP and the carrier's LOWER_UP; an interface that
        // is enabled but has no carrier must not be reported as up.
        QCOMPARE(seen[i].up, link["flags"].toArray().contains("LOWER_UP") && link["flags"].toArray().contains("UP"));

        QStringList addresses;
        // Matched by index and not by position, since the address listing for one family can leave
        // out links that allLinks contains. Passing the text through QHostAddress gives both sides
        // the same spelling of an IPv6 address.
        for (const QJsonValue &withAddresses : links)
            if (withAddresses["ifindex"].toInt() == link["ifindex"].toInt())
                for (const QJsonValue &info : withAddresses["addr_info"].toArray())
                    addresses += QHostAddress(info["local"].toString()).toString() + '/'
                                 + QString::number(info["prefixlen"].toInt());
        QCOMPARE(seen[i].addresses, addresses);

        QList<QPair<int, QString>> gateways;
        for (const QJsonValue &route : routes)
            if (route["dev"].toString() == seen[i].name)
                gateways.append({route["metric"].toInt(), route["gateway"].toString()});
        // Pairs compare by metric first and by gateway text second, so gateways are expected in
        // rising metric order: one of metric 50 comes before one of metric 100.
        std::stable_sort(gateways.begin(), gateways.end());
        QStringList expected;
        for (const auto &gateway : gateways)
            expected += gateway.second;
        QCOMPARE(seen[i].gateways, expected);
    }
}

// Runs in the process's own network, without a namespace, since it checks only sizes, error codes
// and pointers and no particular adapter.
void TestIpHelper::bufferProtocol()
{
    quint32 size = 0;
    // A null buffer with size 0 is the size query: the call reports overflow and stores the number
    // of bytes needed in size.
    QCOMPARE(getAdaptersAddresses(afInet, 0, nullptr, nullptr, &size), errorBufferOverflow);
    QVERIFY(size > sizeof(IpAdapterAddresses));

    // Too small by one byte: refused, and nothing written.
    QByteArray block(size, '\x5a');
    quint32 shortSize = size - 1;
    QCOMPARE(getAdaptersAddresses(afInet, 0, nullptr, reinterpret_cast<IpAdapterAddresses *>(block.data()),
                                  &shortSize),
             errorBufferOverflow);
    // The refused call must also correct the caller's size to the full amount, so that a retry
    // with that value can succeed.
    QCOMPARE(shortSize, size);
    // The block was filled with 0x5a beforehand, so a single byte written by the refused call
    // would show here.
    QCOMPARE(block, QByteArray(size, '\x5a'));

    AdapterBuffer buffer(static_cast<IpAdapterAddresses *>(malloc(size)), &free);
    QCOMPARE(getAdaptersAddresses(afInet, 0, nullptr, buffer.get(), &size), errorSuccess);
    // Every pointer of the list stays inside the block it was written to.
    const char *begin = reinterpret_cast<const char *>(buffer.get());
    // Captures size by reference and so uses the value left by the successful call. It tests where
    // an object starts, not where it ends.
    const auto inside = [&](const void *p) { return p >= begin && p < begin + size; };
    for (const IpAdapterAddresses *a = buffer.get(); a; a = a->next) {
        QVERIFY(inside(a) && inside(a->adapterName) && inside(a->friendlyName));
        for (const IpAdapterUnicastAddress *u = a->firstUnicastAddress; u; u = u->next)
            QVERIFY(inside(u) && inside(u->address.socketAddress));
    }

    // The third parameter is reserved and must be null. The buffer and size are otherwise valid in
    // the first two calls, so only the argument under test can cause the refusal.
    int dummy = 0;
    QCOMPARE(getAdaptersAddresses(afInet, 0, &dummy, buffer.get(), &size), errorInvalidParameter);
    QCOMPARE(getAdaptersAddresses(12345, 0, nullptr, buffer.get(), &size), errorInvalidParameter);
    QCOMPARE(getAdaptersAddresses(afInet, 0, nullptr, buffer.get(), nullptr), errorInvalidParameter);
}

// Every row of the main table as "ip route" shows it: destination, next hop, device, metric.
void TestIpHelper::forwardTableMatchesKernel()
{
    NAMESPACE_WITH_TOPOLOGY(ns);
    QString error;
    // A route with two next hops, which the topology is extended with so that the table has to
    // split one kernel route into two rows, one through va and one through vb.
    QVERIFY(ns.ip({"route", "add", "198.18.0.0/15", "nexthop", "via", "10.1.0.9", "dev", "va", "nexthop", "via",
                   "10.2.0.9", "dev", "vb"}));

    QStringList seen;
    quint32 shortResult = 0;
    quint32 result = 0;
    QVERIFY2(ns.runInside([&] {
        quint32 size = 0;
        // The size query for this table answers with errorInsufficientBuffer, not with the
        // errorBufferOverflow of the adapter list.
        shortResult = getIpForwardTable(nullptr, &size, true);
        QByteArray buffer(int(size), '\0');
        result = getIpForwardTable(reinterpret_cast<MibIpForwardTable *>(buffer.data()), &size, true);
        const auto *table = reinterpret_cast<const MibIpForwardTable *>(buffer.constData());
        for (quint32 i = 0; result == errorSuccess && i < table->numEntries; ++i) {
            const MibIpForwardRow &row = table->table[i];
            seen.append(QStringLiteral("%1/%2 %3 %4 %5")
                            .arg(ipv4Text(row.forwardDest))
                            .arg(__builtin_popcount(row.forwardMask))
                            .arg(row.forwardNextHop ? ipv4Text(row.forwardNextHop) : "on-link")
                            .arg(row.forwardIfIndex)
                            .arg(row.forwardMetric1));
        }
    }, &error), qPrintable(error));
    QCOMPARE(shortResult, errorInsufficientBuffer);
    QCOMPARE(result, errorSuccess);

    QStringList expected;
    for (const QJsonValue &route : ns.ipJson({"route", "show", "table", "main"})) {
        if (route.toObject().contains("type"))
            continue; // unreachable, blackhole...: no forward rows
        const QString dst = route["dst"].toString() == "default" ? "0.0.0.0/0" : route["dst"].toString();
        const QString network = dst.contains('/') ? dst : dst + "/32";
        QJsonArray hops = route["nexthops"].toArray();
        // A route with a single next hop has no "nexthops" array, so the route itself stands in as
        // its only hop; "dev" and "gateway" have the same names in both places.
        if (hops.isEmpty())
            hops.append(route);
        for (const QJsonValue &hop : hops) {
            const int index = ns.ipJson({"link", "show", "dev", hop["dev"].toString()}).first()["ifindex"].toInt();
            expected.append(QStringLiteral("%1 %2 %3 %4")
                                .arg(network, hop["gateway"].toString("on-link"))
                                .arg(index)
                                .arg(route["metric"].toInt()));
        }
    }
    // Both sides are sorted as text, so this test checks the set of rows and says nothing about
    // the order the table returns them in.
    std::sort(seen.begin(), seen.end());
    std::sort(expected.begin(), expected.end());
    QCOMPARE(seen, expected);
}

// Every IPv4 address with its interface and mask as "ip -4 addr" shows them, sorted by address.
void TestIpHelper::addressTableMatchesKernel()
{
    NAMESPACE_WITH_TOPOLOGY(ns);
    QString error;
    QStringList seen;
    quint32 shortResult = 0;
    quint32 result = 0;
    QVERIFY2(ns.runInside([&] {
        quint32 size = 0;
        shortResult = getIpAddrTable(nullptr, &size, true);
        QByteArray buffer(int(size), '\0');
        result = getIpAddrTable(reinterpret_cast<MibIpAddrTable *>(buffer.data()), &size, true);
        const auto *table = reinterpret_cast<const MibIpAddrTable *>(buffer.constData());
        // The rows are kept in table order and never sorted here, because the order by address is
        // part of what is checked.
        for (quint32 i = 0; result == errorSuccess && i < table->numEntries; ++i)
            seen.append(QStringLiteral("%1 %2 %3")
                            .arg(ipv4Text(table->table[i].addr))
                            .arg(table->table[i].index)
                            .arg(ipv4Text(table->table[i].mask)));
    }, &error), qPrintable(error));
    QCOMPARE(shortResult, errorInsufficientBuffer);
    QCOMPARE(result, errorSuccess);

    QList<QPair<quint32, QString>> expected;
    for (const QJsonValue &link : ns.ipJson({"-4", "addr", "show"}))
        for (const QJsonValue &info : link["addr_info"].toArray()) {
            const QHostAddress address(info["local"].toString());
            const int prefix = info["prefixlen"].toInt();
            const quint32 mask = prefix == 0 ? 0 : ~quint32(0) << (32 - prefix);
            expected.append({address.toIPv4Address(), QStringLiteral("%1 %2 %3")
                                                          .arg(address.toString())
                                                          .arg(link["ifindex"].toInt())
                                                          .arg(QHostAddress(mask).toString())});
        }
    std::sort(expected.begin(), expected.end());
    QStringList expectedRows;
    for (const auto &row : expected)
        expectedRows.append(row.second);
    QCOMPARE(seen, expectedRows);
    QVERIFY(expectedRows.contains("10.2.5.1 " + QString::number(ns.ipJson({"link", "show", "dev", "vb"}).first()["ifindex"].toInt()) + " 255.255.0.0"));
}

// "added" is the code createIpForwardEntry must return. An empty "kernel" marks a refused row, for
// which forwardEntries() stops after checking that code.
void TestIpHelper::forwardEntries_data()
{
    QTest::addColumn<QString>("destination");
    QTest::addColumn<QString>("mask");
    QTest::addColumn<QString>("nextHop");
    QTest::addColumn<QString>("device");
    QTest::addColumn<quint32>("added");
    QTest::addColumn<QString>("kernel"); // "ip route show <destination>" afterwards, dev and gateway/src
    QTest::newRow("through a gateway") << "198.51.100.0" << "255.255.255.0" << "10.1.0.254" << "va" << errorSuccess
                                       << "va via 10.1.0.254 metric 5";
    QTest::newRow("an identical route exists") << "192.0.2.0" << "255.255.255.0" << "10.2.0.253" << "vb"
                                               << errorObjectAlreadyExists << "vb via 10.2.0.253 metric 7";
    QTest::newRow("the device's own address as next hop")
        << "198.51.100.0" << "255.255.255.0" << "10.2.0.1" << "lo" << errorSuccess << "vb src 10.2.0.1 metric 5";
    QTest::newRow("a mask with a hole") << "198.51.100.0" << "255.0.255.0" << "10.1.0.254" << "va"
                                        << errorInvalidParameter << "";
    QTest::newRow("host bits past the mask") << "198.51.100.7" << "255.255.255.0" << "10.1.0.254" << "va"
                                             << errorInvalidParameter << "";
}

// What createIpForwardEntry makes is what the kernel shows; the table reports it back with
// the row's own next hop, so deleting that row removes it, and a second delete finds nothing.
void TestIpHelper::forwardEntries()
{
    QFETCH(QString, destination);
    QFETCH(QString, mask);
    QFETCH(QString, nextHop);
    QFETCH(QString, device);
    QFETCH(quint32, added);
    QFETCH(QString, kernel);
    NAMESPACE_WITH_TOPOLOGY(ns);
    QString error;

    MibIpForwardRow row;
    row.forwardDest = ipv4(destination);
    row.forwardMask = ipv4(mask);
    row.forwardNextHop = ipv4(nextHop);
    row.forwardIfIndex = quint32(ns.ipJson({"link", "show", "dev", device}).first()["ifindex"].toInt());
    row.forwardType = mibIpRouteTypeIndirect;
    row.forwardProto = mibIpProtoNetmgmt;
    row.forwardMetric1 = added == errorObjectAlreadyExists ? 7 : 5;
    quint32 created = 0;
    QVERIFY2(ns.runInside([&] { created = createIpForwardEntry(&row); }, &error), qPrintable(error));
    QCOMPARE(created, added);
    if (kernel.isEmpty())
        return;

    // The fixed /24 holds because every data row that gets this far has the mask 255.255.255.0.
    const QJsonArray routes = ns.ipJson({"route", "show", destination + "/24"});
    QCOMPARE(routes.size(), 1);
    const QJsonObject route = routes.first().toObject();
    const QString shown = route.contains("gateway") ? "via " + route["gateway"].toString()
                                                    : "src " + route["prefsrc"].toString();
    QCOMPARE(QStringLiteral("%1 %2 metric %3").arg(route["dev"].toString(), shown).arg(route["metric"].toInt()),
             kernel);

    // Back from the table with the row's next hop, and deleted by it.
    bool listed = false;
    quint32 deleted = 0;
    quint32 deletedAgain = 0;
    QVERIFY2(ns.runInside([&] {
        quint32 size = 0;
        getIpForwardTable(nullptr, &size, false);
        QByteArray buffer(int(size), '\0');
        auto *table = reinterpret_cast<MibIpForwardTable *>(buffer.data());
        // Leaving early keeps "listed" false, so a failed table call makes the QVERIFY after the
        // lambda fail.
        if (getIpForwardTable(table, &size, false) != errorSuccess)
            return;
        for (quint32 i = 0; i < table->numEntries; ++i) {
            const MibIpForwardRow &read = table->table[i];
            if (read.forwardDest == row.forwardDest && read.forwardMask == row.forwardMask
                && read.forwardNextHop == row.forwardNextHop && read.forwardType == mibIpRouteTypeIndirect) {
                listed = true;
                // "read" refers to the buffer copied earlier, so it stays valid after the route is
                // gone and can be passed a second time to provoke errorNotFound.
                deleted = deleteIpForwardEntry(&read);
                deletedAgain = deleteIpForwardEntry(&read);
            }
        }
    }, &error), qPrintable(error));
    QVERIFY(listed);
    QCOMPARE(deleted, errorSuccess);
    QCOMPARE(deletedAgain, errorNotFound);
    QVERIFY(ns.ipJson({"route", "show", destination + "/24"}).isEmpty());
}

void TestIpHelper::interfaceRows()
{
    NAMESPACE_WITH_TOPOLOGY(ns);
    QString error;
    // The tun device is created but not brought up, which gives the test an interface that is down
    // and virtual beside va, an Ethernet one that is up.
    QVERIFY(ns.ip({"tuntap", "add", "dev", "tun5", "mode", "tun"}));
    const QJsonObject va = ns.ipJson({"link", "show", "dev", "va"}).first().toObject();
    const QJsonObject tun = ns.ipJson({"link", "show", "dev", "tun5"}).first().toObject();

    quint64 luid = 0;
    quint32 unknownAlias = 0;
    MibIfRow2 tunRow;
    MibIfRow2 vaRow;
    MibIfRow2 goneRow;
    MibIpInterfaceRow automatic;
    MibIpInterfaceRow stored;
    MibIpInterfaceRow tunInterface;
    QVERIFY2(ns.runInside([&] {
        quint64 ignored = 0;
        unknownAlias = convertInterfaceAliasToLuid("nosuch0", &ignored);
        convertInterfaceAliasToLuid("tun5", &luid);
        // The two lookups use different keys: this row carries only the LUID, the one for va only
        // the interface index. getIfEntry2 has to fill the rest from either.
        tunRow.interfaceLuid = luid;
        getIfEntry2(&tunRow);
        vaRow.interfaceIndex = quint32(va["ifindex"].toInt());
        getIfEntry2(&vaRow);
        goneRow.interfaceIndex = 4000;
        // The type field is borrowed to carry the return code out of the lambda. The assignment
        // happens after the call, so it replaces anything the call left there.
        goneRow.type = getIfEntry2(&goneRow);

        initializeIpInterfaceEntry(&automatic);
        automatic.family = afInet;
        automatic.interfaceIndex = vaRow.interfaceIndex;
        getIpInterfaceEntry(&automatic);
        // Keeps "automatic" as first read, since its fields are checked later; only the copy is
        // changed, to a fixed metric of 35.
        MibIpInterfaceRow set = automatic;
        set.useAutomaticMetric = false;
        set.metric = 35;
        setIpInterfaceEntry(&set);
        // The copy supplies the family and index that the lookup needs. Its metric of 0 must then
        // be overwritten, so reading 35 below proves that the value was stored.
        stored = automatic;
        getIpInterfaceEntry(&stored);
        set.useAutomaticMetric = true;
        setIpInterfaceEntry(&set);

        initializeIpInterfaceEntry(&tunInterface);
        tunInterface.family = afInet;
        tunInterface.interfaceLuid = luid;
        getIpInterfaceEntry(&tunInterface);
    }, &error), qPrintable(error));

    QCOMPARE(unknownAlias, errorInvalidParameter);
    // The layer's LUID is simply the interface index, which unicastAddressAndNotification() relies
    // on when it fills interfaceLuid.
    QCOMPARE(luid, quint64(tun["ifindex"].toInt()));
    QCOMPARE(tunRow.alias, QString("tun5"));
    QCOMPARE(tunRow.type, ifTypePropVirtual);
    QCOMPARE(vaRow.type, ifTypeEthernetCsmacd);
    QCOMPARE(vaRow.physicalAddress.toHex(':'), va["address"].toString().toLatin1());
    QVERIFY(!tunRow.interfaceGuid.isNull() && tunRow.interfaceGuid != vaRow.interfaceGuid);
    QCOMPARE(goneRow.type, errorFileNotFound);

    QVERIFY(automatic.useAutomaticMetric);
    QCOMPARE(automatic.metric, 0u);
    QVERIFY(automatic.connected); // up, with the peer's carrier
    QVERIFY(!stored.useAutomaticMetric);
    QCOMPARE(stored.metric, 35u);
    QVERIFY(!tunInterface.connected); // down, no carrier
}

// What a listener's callback and the test share. The mutex guards rows, and changed wakes the
// waiting test. The callback receives a plain pointer to it, so it must outlive the registration.
struct SeenAddresses
{
    std::mutex mutex;
    std::condition_variable changed;
    QStringList rows;
};

void recordAddress(void *context, const MibUnicastIpAddressRow *row, MibNotificationType type)
{
    auto *seen = static_cast<SeenAddresses *>(context);
    std::lock_guard lock(seen->mutex);
    // A null row is the first notification asked for at registration. It returns without waking
    // anyone, which is enough because the test waits for three rows and this is only one of them.
    if (!row) {
        seen->rows.append(QStringLiteral("initial %1").arg(int(type)));
        return;
    }
    const QString address = row->address.family == AF_INET
                                ? ipv4Text(row->address.ipv4.sin_addr.s_addr)
                                : QHostAddress(reinterpret_cast<const quint8 *>(&row->address.ipv6.sin6_addr)).toString();
    seen->rows.append(QStringLiteral("%1 %2/%3 on %4")
                          .arg(type == MibNotificationType::AddInstance ? "add" : "delete", address)
                          .arg(row->onLinkPrefixLength)
                          .arg(row->interfaceIndex));
    seen->changed.notify_all();
}

// An address made through the layer appears on the interface and is announced, on the
// listener's own thread, only to a listener of its family.
void TestIpHelper::unicastAddressAndNotification()
{
    NAMESPACE_WITH_TOPOLOGY(ns);
    QString error;
    const quint32 index = quint32(ns.ipJson({"link", "show", "dev", "va"}).first()["ifindex"].toInt());

    SeenAddresses ipv4Seen;
    SeenAddresses ipv6Seen;
    quint32 created = 0;
    quint32 again = 0;
    quint32 removed = 0;
    QVERIFY2(ns.runInside([&] {
        NotificationHandle ipv4Handle = nullptr;
        NotificationHandle ipv6Handle = nullptr;
        // Only the IPv4 listener asks for the initial notification. The IPv6 one passes false, so
        // a single row in its list would mean that it heard an event of the other family.
        notifyUnicastIpAddressChange(afInet, recordAddress, &ipv4Seen, true, &ipv4Handle);
        notifyUnicastIpAddressChange(afInet6, recordAddress, &ipv6Seen, false, &ipv6Handle);
        MibUnicastIpAddressRow row;
        initializeUnicastIpAddressEntry(&row);
        row.interfaceLuid = index;
        row.address.ipv4.sin_family = AF_INET;
        row.address.ipv4.sin_addr.s_addr = ipv4("10.33.0.2");
        row.onLinkPrefixLength = 32;
        row.dadState = DadState::Preferred;
        created = createUnicastIpAddressEntry(&row);
        again = createUnicastIpAddressEntry(&row);
        removed = deleteUnicastIpAddressEntry(&row);
        {
            std::unique_lock lock(ipv4Seen.mutex);
            // Three rows are the initial one, the add and the delete. After ten seconds the wait
            // gives up, and the comparison of rows below then fails.
            ipv4Seen.changed.wait_for(lock, std::chrono::seconds(10), [&] { return ipv4Seen.rows.size() >= 3; });
        }
        // Cancelled only after the inner block has released the mutex, which a callback still
        // running would need, and before the rows are read without a lock.
        cancelMibChangeNotify2(ipv4Handle);
        cancelMibChangeNotify2(ipv6Handle);
    }, &error), qPrintable(error));

    QCOMPARE(created, errorSuccess);
    QCOMPARE(again, errorObjectAlreadyExists);
    QCOMPARE(removed, errorSuccess);
    const QString on = QStringLiteral(" on %1").arg(index);
    // The exact list also shows that the second, refused creation was not announced: it would have
    // added a fourth row.
    QCOMPARE(ipv4Seen.rows, QStringList({"initial 3", "add 10.33.0.2/32" + on, "delete 10.33.0.2/32" + on}));
    QVERIFY(ipv6Seen.rows.isEmpty());
}

QTEST_GUILESS_MAIN(TestIpHelper)
#include "tst_iphelper.moc"
