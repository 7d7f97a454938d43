/*
 * Table-driven checks that hostOfEndpoint and portOfEndpoint split an endpoint text at its last
 * colon, trim the host and give port 0 when no number follows.
 */
#include "peerendpoint.h"

#include <QTest>

class TestPeerEndpoint : public QObject
{
    Q_OBJECT

private slots:
    void splits_data();
    void splits();
};

void TestPeerEndpoint::splits_data()
{
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("host and port") << " vpn.example:51820" << "vpn.example" << 51820;
    QTest::newRow("no colon: whole text trimmed, no port") << " vpn.example " << "vpn.example" << 0;
    QTest::newRow("colon at the end") << "vpn.example:" << "vpn.example" << 0;
    // A colon in first place has no host before it, so it does not split: the whole text stays the
    // host and 443 is not read as a port.
    QTest::newRow("colon first") << ":443" << ":443" << 0;
    QTest::newRow("port not a number") << "vpn.example:https" << "vpn.example" << 0;
    QTest::newRow("bracketed IPv6 splits at the last colon") << "[2001:db8::1]:443" << "[2001:db8::1]" << 443;
    QTest::newRow("empty") << "" << "" << 0;
}

void TestPeerEndpoint::splits()
{
    QFETCH(QString, endpoint);
    QFETCH(QString, host);
    QFETCH(int, port);
    QCOMPARE(hostOfEndpoint(endpoint), host);
    QCOMPARE(portOfEndpoint(endpoint), port);
}

QTEST_GUILESS_MAIN(TestPeerEndpoint)
#include "tst_peerendpoint.moc"
