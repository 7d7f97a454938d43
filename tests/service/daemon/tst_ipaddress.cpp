/*
 * Checks the address-range type through its public calls: parsing text, prefix lengths, the last
 * address of a range, equality and hashing. Two of the tests are table-driven: a data function
 * fills rows, and the test function of the same name runs once for each row. Every row goes
 * through IPAddress::create(), so a range is compared after its host bits are cleared. An empty
 * expected address in a row stands for a null result.
 */
#include "ipaddress.h"

#include <QHash>
#include <QTest>

class TestIPAddress : public QObject
{
    Q_OBJECT

private slots:
    void create_data();
    void create();
    void hostsGetTheFullPrefix();
    void broadcastAddress_data();
    void broadcastAddress();
    void equalityAndHash();
};

void TestIPAddress::create_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("address"); // empty: a null address
    QTest::addColumn<int>("prefixLength");
    QTest::addColumn<QString>("asText");

    QTest::newRow("host bits cleared") << "10.1.2.3/8" << "10.0.0.0" << 8 << "10.0.0.0/8";
    QTest::newRow("IPv4 netmask") << "10.1.2.3/255.255.0.0" << "10.1.0.0" << 16 << "10.1.0.0/16";
    // A /33 ends one bit into the third group, so the cut is not on a byte boundary. The text must
    // come back in compressed form.
    QTest::newRow("IPv6 host bits cleared, compressed text") << "2001:db8::1/33" << "2001:db8::" << 33
                                                             << "2001:db8::/33";
    QTest::newRow("IPv4 without a prefix is a host") << "10.1.2.3" << "10.1.2.3" << 32 << "10.1.2.3/32";
    QTest::newRow("IPv6 without a prefix is a host") << "fe80::1" << "fe80::1" << 128 << "fe80::1/128";
    QTest::newRow("a /32 stays") << "203.0.113.7/32" << "203.0.113.7" << 32 << "203.0.113.7/32";
    // Text without a slash that is no address gives a null address and 999999, while a bad prefix
    // or a bad address before a slash gives -1. Callers can therefore tell the two failures apart
    // by prefixLength().
    QTest::newRow("no address") << "vpn.example" << "" << 999999 << "/999999";
    QTest::newRow("empty text") << "" << "" << 999999 << "/999999";
    QTest::newRow("prefix past the family") << "10.1.2.3/40" << "" << -1 << "/-1";
    QTest::newRow("no address with a prefix") << "vpn.example/24" << "" << -1 << "/-1";
}

void TestIPAddress::create()
{
    QFETCH(QString, text);
    QFETCH(QString, address);
    QFETCH(int, prefixLength);
    QFETCH(QString, asText);
    const IPAddress created = IPAddress::create(text);
    QCOMPARE(created.address().isNull(), address.isEmpty());
    if (!address.isEmpty())
        QCOMPARE(created.address(), QHostAddress(address));
    QCOMPARE(created.prefixLength(), prefixLength);
    QCOMPARE(created.toString(), asText);
}

void TestIPAddress::hostsGetTheFullPrefix()
{
    QCOMPARE(IPAddress(QHostAddress(QStringLiteral("192.0.2.1"))).prefixLength(), 32);
    QCOMPARE(IPAddress(QHostAddress(QStringLiteral("2001:db8::1"))).prefixLength(), 128);
    // A null address gets 128 as well, so the prefix length alone does not show that an address is
    // present.
    QCOMPARE(IPAddress(QHostAddress()).prefixLength(), 128);
    QCOMPARE(IPAddress(QHostAddress(QStringLiteral("192.0.2.1")), 40).prefixLength(), 40); // taken as given
    QCOMPARE(IPAddress::create(QStringLiteral("192.0.2.0/24")).type(), QAbstractSocket::IPv4Protocol);
    QCOMPARE(IPAddress::create(QStringLiteral("::/0")).type(), QAbstractSocket::IPv6Protocol);
    QCOMPARE(IPAddress::create(QStringLiteral("x")).type(), QAbstractSocket::UnknownNetworkLayerProtocol);
}

void TestIPAddress::broadcastAddress_data()
{
    QTest::addColumn<QString>("range");
    QTest::addColumn<QString>("broadcast"); // empty: a null address

    QTest::newRow("IPv4 /24") << "192.168.1.0/24" << "192.168.1.255";
    // The prefix keeps the upper four bits of the second byte: 16 is 0001 0000, and setting the
    // lower four gives 0001 1111, which is 31.
    QTest::newRow("IPv4 /12") << "172.16.0.0/12" << "172.31.255.255";
    QTest::newRow("IPv4 /0") << "0.0.0.0/0" << "255.255.255.255";
    QTest::newRow("IPv4 host") << "10.1.2.3" << "10.1.2.3";
    // Bit 33 is the top bit of the third group and stays 0, so that group becomes 7fff and not
    // ffff.
    QTest::newRow("IPv6 /33") << "2001:db8::/33" << "2001:db8:7fff:ffff:ffff:ffff:ffff:ffff";
    QTest::newRow("IPv6 /64") << "fd00:1:2:3::/64" << "fd00:1:2:3:ffff:ffff:ffff:ffff";
    QTest::newRow("IPv6 /0") << "::/0" << "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff";
    QTest::newRow("IPv6 host") << "fe80::1" << "fe80::1";
    QTest::newRow("no address") << "vpn.example" << "";
}

void TestIPAddress::broadcastAddress()
{
    QFETCH(QString, range);
    QFETCH(QString, broadcast);
    const QHostAddress result = IPAddress::create(range).broadcastAddress();
    if (broadcast.isEmpty())
        QVERIFY(result.isNull());
    else
        QCOMPARE(result, QHostAddress(broadcast));
}

void TestIPAddress::equalityAndHash()
{
    const IPAddress a = IPAddress::create(QStringLiteral("10.0.0.0/8"));
    QCOMPARE(a, IPAddress(QHostAddress(QStringLiteral("10.0.0.0")), 8));
    QVERIFY(a != IPAddress(QHostAddress(QStringLiteral("10.0.0.0")), 16));
    QVERIFY(a != IPAddress::create(QStringLiteral("11.0.0.0/8")));

    QHash<IPAddress, int> counts;
    counts.insert(a, 1);
    counts.insert(IPAddress::create(QStringLiteral("10.0.0.0/16")), 2);
    counts[IPAddress::create(QStringLiteral("10.9.9.9/8"))] += 10; // the same range as a
    QCOMPARE(counts.size(), 2);
    QCOMPARE(counts.value(a), 11);
}

QTEST_GUILESS_MAIN(TestIPAddress)
#include "tst_ipaddress.moc"
