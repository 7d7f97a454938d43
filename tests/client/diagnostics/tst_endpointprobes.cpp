// The reachability probes of reports and scans against real ends: loopback listeners and
// closed ports, ports the test's nft table drops, a UDP echo, a name that a dnsmasq in a
// namespace does not know, and a peer namespace joined by a veth pair for ICMP, where echo
// requests to one of its addresses are dropped. This process runs in a network namespace of
// its own.

#include "endpointprobes.h"

#include "localdnsserver.h"
#include "loopbackfixtures.h"
#include "peerlink.h"
#include "privatenetns.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QUdpSocket>

#include <optional>

using testsupport::PeerLink;

namespace {

// Once a probe has ended its socket or process and its timer go, so nothing of it can
// report again.
bool releasedEverything(const QObject &probe)
{
    // An object given to deleteLater() stays a child until its deferred-delete event is delivered.
    // Delivering those events here removes it at once, so a child that remains is one the probe
    // did not let go.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return probe.children().isEmpty();
}

const char childInput[] = "VELMORIN_ENDPOINT_PROBE_CHILD";

// Inside the resolver's namespace: one TCP probe of the host name, its outcome reported.
int runProbeChild(const QJsonObject &input)
{
    TcpConnectProbe probe;
    QSignalSpy finished(&probe, &TcpConnectProbe::finished);
    probe.start(input["host"].toString(), 443);
    // wait() runs the event loop that the probe's socket needs. "none" is not the state the parent
    // expects, so a probe that does not end shows up as a mismatch instead of a hang.
    if (!finished.wait(3 * TcpConnectProbe::defaultLimitMs))
        return testsupport::writeReport({{"state", "none"}});
    return testsupport::writeReport(
        {{"state", finished.first().at(0).toString()}, {"ms", finished.first().at(1).toLongLong()}});
}

} // namespace

class TestEndpointProbes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void tcp_data();
    void tcp();
    void tcpToAnUnknownName();
    void udp_data();
    void udp();
    void icmp_data();
    void icmp();
    void pingArguments();

private:
    // Empty until initTestCase() has entered the private namespace, since this side of the veth
    // pair has to be made there.
    std::optional<PeerLink> m_link;
};

void TestEndpointProbes::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("ping");
    VELMORIN_REQUIRE_TOOL("nft");
    // Has to come before the table and the link: with the order turned round, both would land in
    // the namespace the program was started from.
    VELMORIN_ENTER_PRIVATE_NETNS();
    // Dropping in the input hook sends neither a reset nor an ICMP error, so a probe meets only
    // silence. The rule matches the address and no port, hence port 9 in the data rows could be
    // any other.
    const testsupport::ProgramResult loaded = testsupport::runTool(
        "nft", {"-f", "-"},
        QStringLiteral("table inet probedrop {\n chain in {\n  type filter hook input priority 0;\n"
                       "  ip daddr %1 drop\n }\n}\n")
            .arg(droppedAddress)
            .toUtf8());
    QVERIFY2(loaded.ok(), loaded.err.constData());
    m_link.emplace();
    QVERIFY2(m_link->isValid(), qPrintable(m_link->errorString()));
    QByteArray errorOutput;
    // The peer's own namespace gets this rule, so the requests cross the link and end on arrival.
    // Only echo requests to the second address match; the first address goes on answering for the
    // row that expects a reply.
    const QString rules = QStringLiteral("add table inet peerdrop; add chain inet peerdrop input { type filter hook "
                                         "input priority 0; }; add rule inet peerdrop input ip daddr %1 icmp type "
                                         "echo-request drop")
                              .arg(PeerLink::otherPeerV4().toString());
    QVERIFY2(m_link->peer().execute(testsupport::findTool("nft"), {rules}, nullptr, &errorOutput) == 0,
             errorOutput.constData());
}

void TestEndpointProbes::tcp_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("port"); // 0: a listener's
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("timed");

    QTest::newRow("a listener") << QStringLiteral("127.0.0.1") << 0 << QStringLiteral("open") << true;
    QTest::newRow("a listener over IPv6") << QStringLiteral("::1") << 0 << QStringLiteral("open") << true;
    QTest::newRow("a closed port") << QStringLiteral("127.0.0.1") << int(closedTcpPort()) << QStringLiteral("refused")
                                   << true;
    QTest::newRow("a dropped port, at the limit") << droppedAddress << 9 << QStringLiteral("timeout") << false;
}

void TestEndpointProbes::tcp()
{
    QFETCH(QString, target);
    QFETCH(int, port);
    QFETCH(QString, state);
    QFETCH(bool, timed);
    QTcpServer listener;
    if (port == 0) {
        QVERIFY(listener.listen(QHostAddress(target)));
        port = listener.serverPort();
    }
    QVERIFY(port > 0);

    TcpConnectProbe probe;
    QSignalSpy finished(&probe, &TcpConnectProbe::finished);
    QElapsedTimer elapsed;
    // Started before the probe, so that took is an upper bound for the time the probe reports
    // about itself.
    elapsed.start();
    probe.start(target, quint16(port));
    QVERIFY(finished.wait(3 * TcpConnectProbe::defaultLimitMs));
    const qint64 took = elapsed.elapsed();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toString(), state);
    const qint64 ms = finished.first().at(1).toLongLong();
    if (timed) {
        // Its own time, no more than the test saw pass.
        QVERIFY2(ms >= 0 && ms <= took, qPrintable(QString::number(ms)));
    } else {
        QCOMPARE(ms, qint64(-1));
        QVERIFY(took >= TcpConnectProbe::defaultLimitMs);
    }
    QVERIFY(releasedEverything(probe));
}

void TestEndpointProbes::tcpToAnUnknownName()
{
    testsupport::LocalDnsServer dns;
    VELMORIN_REQUIRE_LOCAL_DNS(dns);
    QVERIFY2(dns.setAnswers({{"known.test", {"127.0.0.1"}}}), qPrintable(dns.errorString()));
    // The DNS server is reached from inside its namespace, so this program runs itself again there
    // and main() hands over to runProbeChild().
    const testsupport::ProgramResult child =
        dns.runSelf({}, testsupport::environmentWithChildInput(childInput, {{"host", "unknown.test"}}));
    QVERIFY2(child.ok(), (child.out + child.err).constData());
    const QJsonObject report = testsupport::reportIn(child.out);
    QCOMPARE(report["state"].toString(), QStringLiteral("no-host"));
    QCOMPARE(report["ms"].toInteger(), qint64(-1));
    // Shows that the lookup went to this server, so no-host is the outcome of its answer and not
    // of a resolver that was never asked.
    QVERIFY(dns.queriedNames().contains("unknown.test"));
}

void TestEndpointProbes::udp_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port"); // 0: the echo's
    QTest::addColumn<QString>("state");

    QTest::newRow("an echo") << QStringLiteral("127.0.0.1") << 0 << QStringLiteral("answered");
    // The ICMP port unreachable error comes back to the sender's socket, which lets the probe tell
    // this case from silence.
    QTest::newRow("a closed port answers unreachable") << QStringLiteral("127.0.0.1") << int(closedUdpPort())
                                                       << QStringLiteral("closed");
    QTest::newRow("a dropped port") << droppedAddress << 9 << QStringLiteral("no-answer");
}

void TestEndpointProbes::udp()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QString, state);
    QUdpSocket echo;
    QByteArray echoed;
    if (port == 0) {
        QVERIFY(echo.bind(QHostAddress::LocalHost, 0));
        port = echo.localPort();
        // The lambda runs inside finished.wait() below, on this same thread, so echoed needs no
        // lock. makeReply() turns the sender of the datagram into its destination.
        connect(&echo, &QUdpSocket::readyRead, this, [&] {
            while (echo.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = echo.receiveDatagram();
                echoed = datagram.data();
                echo.writeDatagram(datagram.makeReply(datagram.data()));
            }
        });
    }
    QVERIFY(port > 0);

    UdpExchangeProbe probe;
    QSignalSpy finished(&probe, &UdpExchangeProbe::finished);
    QElapsedTimer elapsed;
    elapsed.start();
    probe.start(address, quint16(port));
    QVERIFY(finished.wait(3 * UdpExchangeProbe::defaultLimitMs));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toString(), state);
    if (state == QLatin1String("answered"))
        QCOMPARE(echoed.size(), 32);
    if (state == QLatin1String("no-answer"))
        QVERIFY(elapsed.elapsed() >= UdpExchangeProbe::defaultLimitMs);
    QVERIFY(releasedEverything(probe));
}

void TestEndpointProbes::icmp_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("answered");

    QTest::newRow("the peer answers") << PeerLink::peerV4().toString() << true;
    QTest::newRow("echo requests dropped on the way in") << PeerLink::otherPeerV4().toString() << false;
    // Taken as options by ping, this would be -f with -c 100000, a flood of requests, so the probe
    // has to hold it back before a process gets it.
    QTest::newRow("a name that reads as an option never reaches the program") << QStringLiteral("-fc100000") << false;
    // localhost would normally answer a ping, so false shows that the name was not handed on.
    QTest::newRow("a host name is not looked up by the program") << QStringLiteral("localhost") << false;
}

void TestEndpointProbes::icmp()
{
    QFETCH(QString, address);
    QFETCH(bool, answered);
    IcmpPingProbe probe;
    QSignalSpy finished(&probe, &IcmpPingProbe::finished);
    probe.start(address);
    QVERIFY(finished.wait(3 * IcmpPingProbe::defaultLimitMs));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), answered);
    QVERIFY(releasedEverything(probe));
}

void TestEndpointProbes::pingArguments()
{
    QCOMPARE(IcmpPingProbe::pingArguments("10.0.0.2"), (QStringList{"-n", "1", "-w", "1200", "10.0.0.2"}));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Has to come after the application object, whose event loop the child's probe needs, and
    // before the tests, which the child is not meant to run. This step is why the program has a
    // main() of its own instead of a QTest macro.
    testsupport::runChildIfAsked(childInput, runProbeChild);
    TestEndpointProbes test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_endpointprobes.moc"
