#include "iphelper/iphelper.h"
#include "lasterror/errorcodes.h"

#include "netns.h"
#include "testsupport.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QTest>
#include <QtEndian>

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace iphelper;
using namespace lasterror;

namespace {

// Two links (the ends of one veth pair, both inside the namespace) with addresses, two
// default gateways, a more specific route and an unreachable range. Nothing is sent.
bool buildTopology(const testsupport::NetworkNamespace &ns, QString *error)
{
    const QList<QStringList> commands = {
        {"link", "add", "va", "type", "veth", "peer", "name", "vb"},
        {"addr", "add", "10.1.0.1/24", "dev", "va"},
        {"addr", "add", "10.2.0.1/24", "dev", "vb"},
        {"addr", "add", "10.2.5.1/16", "dev", "vb"},
        {"addr", "add", "fd00:2::1/64", "dev", "vb", "nodad"},
        {"link", "set", "va", "up"},
        {"link", "set", "vb", "up"},
        {"route", "add", "default", "via", "10.1.0.254", "dev", "va", "metric", "200"},
        {"route", "add", "default", "via", "10.2.0.254", "dev", "vb", "metric", "100"},
        {"route", "add", "192.0.2.0/24", "via", "10.2.0.253", "dev", "vb", "metric", "7"},
        {"route", "add", "unreachable", "203.0.113.0/24"},
    };
    for (const QStringList &command : commands)
        if (!ns.ip(command, error)) {
            *error = command.join(' ') + ": " + *error;
            return false;
        }
    return true;
}

quint32 ipv4(const QString &text)
{
    return qToBigEndian(QHostAddress(text).toIPv4Address());
}

QString ipv4Text(quint32 networkOrder)
{
    return QHostAddress(qFromBigEndian(networkOrder)).toString();
}

QString socketText(const SocketAddress &address)
{
    return address.socketAddress ? QHostAddress(address.socketAddress).toString() : QString();
}

using AdapterBuffer = std::unique_ptr<IpAdapterAddresses, decltype(&free)>;

// The adapter list through the buffer protocol: a size query, then the call.
quint32 readAdapters(quint32 family, quint32 flags, AdapterBuffer *buffer)
{
    quint32 size = 0;
    quint32 result = getAdaptersAddresses(family, flags, nullptr, nullptr, &size);
    if (result != errorBufferOverflow)
        return result;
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
    VELMORIN_REQUIRE_ROOT();
    VELMORIN_REQUIRE_TOOL("ip");
    testsupport::NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QString error;
    QVERIFY2(buildTopology(ns, &error), qPrintable(error));

    MibIpForwardRow row;
    quint32 result = 0;
    quint32 bestIndex = 0;
    quint32 interfaceResult = 0;
    QVERIFY2(ns.runInside([&] {
        result = getBestRoute(ipv4(destination), 0, &row);
        interfaceResult = getBestInterface(ipv4(destination), &bestIndex);
    }, &error), qPrintable(error));

    // The kernel reads 0.0.0.0 as this host; the IP Helper answers with the best default route.
    QJsonArray used = ns.ipJson({"route", "get", destination});
    QJsonObject entry;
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
    QCOMPARE(row.forwardNextHop == 0 ? QString() : ipv4Text(row.forwardNextHop), kernel["gateway"].toString());
    QCOMPARE(row.forwardType, kernel.contains("gateway") ? MibIpRouteTypeIndirect : MibIpRouteTypeDirect);

    const QString dst = entry["dst"].toString();
    const QString network = dst == "default" ? "0.0.0.0/0" : dst.contains('/') ? dst : dst + "/32";
    const auto [address, length] = QHostAddress::parseSubnet(network);
    QCOMPARE(ipv4Text(row.forwardDest), address.toString());
    QCOMPARE(ipv4Text(row.forwardMask), QHostAddress(length == 0 ? 0 : 0xffffffffu << (32 - length)).toString());
    QCOMPARE(int(row.forwardMetric1), entry["metric"].toInt());
}

void TestIpHelper::adaptersMatchKernel_data()
{
    QTest::addColumn<quint32>("family");
    QTest::addColumn<QString>("ipFamily");
    QTest::newRow("IPv4") << AfInet << "inet";
    QTest::newRow("IPv6") << AfInet6 << "inet6";
    QTest::newRow("both") << AfUnspec << "";
}

// Names, indexes, order, addresses and default gateways as "ip" reports them.
void TestIpHelper::adaptersMatchKernel()
{
    QFETCH(quint32, family);
    QFETCH(QString, ipFamily);
    VELMORIN_REQUIRE_ROOT();
    VELMORIN_REQUIRE_TOOL("ip");
    testsupport::NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QString error;
    QVERIFY2(buildTopology(ns, &error), qPrintable(error));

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
        result = readAdapters(family, GaaFlagIncludeGateways, &buffer);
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
    QCOMPARE(seen.size(), allLinks.size());
    const QJsonArray routes = ns.ipJson(familyArgument + QStringList{"route", "show", "default"});
    for (qsizetype i = 0; i < seen.size(); ++i) {
        const QJsonObject link = allLinks.at(i).toObject();
        QCOMPARE(seen[i].index, quint32(link["ifindex"].toInt()));
        QCOMPARE(seen[i].name, link["ifname"].toString());
        QCOMPARE(seen[i].friendlyName, seen[i].name);
        QCOMPARE(seen[i].mtu, quint32(link["mtu"].toInt()));
        QCOMPARE(seen[i].up, link["flags"].toArray().contains("LOWER_UP") && link["flags"].toArray().contains("UP"));

        QStringList addresses;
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
        std::stable_sort(gateways.begin(), gateways.end());
        QStringList expected;
        for (const auto &gateway : gateways)
            expected += gateway.second;
        QCOMPARE(seen[i].gateways, expected);
    }
}

void TestIpHelper::bufferProtocol()
{
    quint32 size = 0;
    QCOMPARE(getAdaptersAddresses(AfInet, 0, nullptr, nullptr, &size), errorBufferOverflow);
    QVERIFY(size > sizeof(IpAdapterAddresses));

    // Too small by one byte: refused, and nothing written.
    QByteArray block(size, '\x5a');
    quint32 shortSize = size - 1;
    QCOMPARE(getAdaptersAddresses(AfInet, 0, nullptr, reinterpret_cast<IpAdapterAddresses *>(block.data()),
                                  &shortSize),
             errorBufferOverflow);
    QCOMPARE(shortSize, size);
    QCOMPARE(block, QByteArray(size, '\x5a'));

    AdapterBuffer buffer(static_cast<IpAdapterAddresses *>(malloc(size)), &free);
    QCOMPARE(getAdaptersAddresses(AfInet, 0, nullptr, buffer.get(), &size), errorSuccess);
    // Every pointer of the list stays inside the block it was written to.
    const char *begin = reinterpret_cast<const char *>(buffer.get());
    const auto inside = [&](const void *p) { return p >= begin && p < begin + size; };
    for (const IpAdapterAddresses *a = buffer.get(); a; a = a->next) {
        QVERIFY(inside(a) && inside(a->adapterName) && inside(a->friendlyName));
        for (const IpAdapterUnicastAddress *u = a->firstUnicastAddress; u; u = u->next)
            QVERIFY(inside(u) && inside(u->address.socketAddress));
    }

    int dummy = 0;
    QCOMPARE(getAdaptersAddresses(AfInet, 0, &dummy, buffer.get(), &size), errorInvalidParameter);
    QCOMPARE(getAdaptersAddresses(12345, 0, nullptr, buffer.get(), &size), errorInvalidParameter);
    QCOMPARE(getAdaptersAddresses(AfInet, 0, nullptr, buffer.get(), nullptr), errorInvalidParameter);
}

QTEST_GUILESS_MAIN(TestIpHelper)
#include "tst_iphelper.moc"
