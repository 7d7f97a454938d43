// The gateway ping with real traffic: echo requests across a veth pair to a peer namespace
// (this process runs in a network namespace of its own), and the DNS probe against a dnsmasq
// in a namespace and against crafted answers on the loopback.
//
// The peer answers echo requests to 10.77.0.2; for requests to 10.99.0.1 it has an unreachable
// route, so it answers "host unreachable"; requests to 10.98.0.1 it drops without a word.
// 10.97.0.1 has no route here at all.

#include "dnspingsender.h"
#include "localdnsserver.h"
#include "peerlink.h"
#include "pinghelper.h"
#include "privatenetns.h"
#include "servicelog.h"
#include "testsupport.h"
#include "windowspingsender.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QNetworkDatagram>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

#include <optional>

using testsupport::PeerLink;

namespace {

const QString unreachableGateway = QStringLiteral("10.99.0.1");
const QString silentGateway = QStringLiteral("10.98.0.1");
const QString unroutedGateway = QStringLiteral("10.97.0.1");
const QString connectedRoute = QStringLiteral("10.77.0.0/24");
constexpr char pingGroupRange[] = "/proc/sys/net/ipv4/ping_group_range";
constexpr int testIntervalMs = 50;

bool ip(const QStringList &arguments)
{
    return testsupport::runProgram(testsupport::findTool("ip"), arguments).ok();
}

bool setPingGroupRange(const QByteArray &range)
{
    QFile file(QString::fromLatin1(pingGroupRange));
    return file.open(QIODevice::WriteOnly) && file.write(range) == range.size();
}

QList<quint16> sequences(const QSignalSpy &spy)
{
    QList<quint16> result;
    for (const QList<QVariant> &arguments : spy)
        result << arguments.at(0).value<quint16>();
    return result;
}

// The 17 bytes of the probe for id 0x1234, field by field.
const QByteArray probeFor0x1234 = QByteArray::fromHex("1234" "0000" "0001" "0000" "0000" "0000" "00" "0001" "0001");

} // namespace

class TestPingHelper : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void repliesComeInSequence();
    void sequencesWrapAround();
    void hardErrorsAreReportedEveryTime_data();
    void hardErrorsAreReportedEveryTime();
    void startAgainReplacesTheSender();
    void timeOutsStaySilent();
    void outstandingRequestsKeepTheirReplies();
    void oldAndRepeatedReplies();
    void withoutEchoTheDnsProbeIsTaken();
    void dnsProbeAgainstDnsmasq();
    void dnsAnswersAreChecked_data();
    void dnsAnswersAreChecked();

private:
    std::optional<PeerLink> m_link;
};

void TestPingHelper::initTestCase()
{
    VELMORIN_ENTER_PRIVATE_NETNS();
    m_link.emplace();
    QVERIFY2(m_link->isValid(), qPrintable(m_link->errorString()));
    // Echo sockets for every group, in this namespace only.
    QVERIFY(setPingGroupRange("0 2147483647"));
    // The peer forwards, so its routes decide, and reports errors without the per-host limit
    // (the route's own limit still allows a burst and then one a second).
    bool configured = false;
    QVERIFY(m_link->peer().runInside([&configured] {
        const auto write = [](const char *path, const QByteArray &value) {
            QFile file(QString::fromLatin1(path)); // the namespace's, as this thread opens it
            return file.open(QIODevice::WriteOnly) && file.write(value) == value.size();
        };
        configured = write("/proc/sys/net/ipv4/ip_forward", "1") && write("/proc/sys/net/ipv4/icmp_ratelimit", "0");
    }));
    QVERIFY(configured);
    QVERIFY(m_link->peer().ip({"route", "add", "unreachable", "10.99.0.0/24"}));
    QVERIFY(m_link->peer().ip({"route", "add", "blackhole", "10.98.0.0/24"}));
    QVERIFY(ip({"route", "add", "10.99.0.0/24", "via", "10.77.0.2"}));
    QVERIFY(ip({"route", "add", "10.98.0.0/24", "via", "10.77.0.2"}));
}

void TestPingHelper::cleanup()
{
    QVERIFY(setPingGroupRange("0 2147483647"));
    ip({"route", "add", connectedRoute, "dev", "vlink0", "src", "10.77.0.1"}); // when a case took it away
}

void TestPingHelper::repliesComeInSequence()
{
    PingHelper helper;
    helper.setIntervalForTesting(testIntervalMs);
    QSignalSpy measured(&helper, &PingHelper::pingSentAndReceived);
    helper.start(PeerLink::peerV4().toString(), QStringLiteral("10.77.0.1/32"));
    QVERIFY(qobject_cast<WindowsPingSender *>(helper.senderForTesting()));
    QSignalSpy replies(helper.senderForTesting(), &PingSender::recvPing);

    QTRY_VERIFY_WITH_TIMEOUT(replies.size() >= 3, 10000);
    QCOMPARE(sequences(replies).mid(0, 3), (QList<quint16>{0, 1, 2}));
    QTRY_VERIFY(measured.size() >= 3);
    for (const QList<QVariant> &latency : measured)
        QVERIFY(latency.at(0).toLongLong() >= 0);

    helper.stop();
    QVERIFY(!helper.senderForTesting());
}

void TestPingHelper::sequencesWrapAround()
{
    PingHelper helper;
    helper.setIntervalForTesting(testIntervalMs);
    QSignalSpy measured(&helper, &PingHelper::pingSentAndReceived);
    helper.start(PeerLink::peerV4().toString(), QStringLiteral("10.77.0.1"));
    helper.setNextSequenceForTesting(65534);
    QSignalSpy replies(helper.senderForTesting(), &PingSender::recvPing);

    QTRY_VERIFY_WITH_TIMEOUT(replies.size() >= 4, 10000);
    QCOMPARE(sequences(replies).mid(0, 4), (QList<quint16>{65534, 65535, 0, 1}));
    // Each of them was matched to its request, the last two in the ring's first records.
    QTRY_VERIFY(measured.size() >= 4);
}

void TestPingHelper::hardErrorsAreReportedEveryTime_data()
{
    QTest::addColumn<QString>("gateway");
    QTest::addColumn<bool>("deleteRoute");
    QTest::addColumn<quint32>("code");

    QTest::newRow("the route to the gateway is deleted: no way there")
        << PeerLink::peerV4().toString() << true << quint32(11002);
    QTest::newRow("the gateway's router answers host unreachable") << unreachableGateway << false << quint32(11003);
}

void TestPingHelper::hardErrorsAreReportedEveryTime()
{
    QFETCH(QString, gateway);
    QFETCH(bool, deleteRoute);
    QFETCH(quint32, code);

    ServiceLog log;
    PingHelper helper;
    helper.setIntervalForTesting(testIntervalMs);
    QSignalSpy lost(&helper, &PingHelper::connectionLose);
    helper.start(gateway, QStringLiteral("10.77.0.1/32"));
    QSignalSpy replies(helper.senderForTesting(), &PingSender::recvPing);
    if (deleteRoute) {
        QTRY_VERIFY_WITH_TIMEOUT(!replies.isEmpty(), 10000);
        QVERIFY(lost.isEmpty());
        QVERIFY(ip({"route", "del", connectedRoute, "dev", "vlink0"}));
        QTRY_VERIFY_WITH_TIMEOUT(lost.size() >= 3, 10000);
        helper.stop();
        // One line, and one signal, for each unreachable reply.
        const QStringList errors = log.lines("WindowsPingSender").filter(QRegularExpression(
            QStringLiteral("^\\[ERROR\\] No ping reply\\. Code: %1 Message: .+").arg(code)));
        QCOMPARE(errors.size(), lost.size());
        QCOMPARE(log.lines("PingHelper").filter("[INFO] Encountered Unrecoverable ping error").size(), lost.size());
        return;
    }
    // Every error report that comes is one loss.
    QTRY_VERIFY_WITH_TIMEOUT(lost.size() >= 3, 10000);
    helper.stop();
    QVERIFY(replies.isEmpty());
    const QStringList errors = log.lines("WindowsPingSender");
    QVERIFY(!errors.isEmpty());
    QCOMPARE(errors.filter(QStringLiteral("[ERROR] No ping reply. Code: %1 Message: ").arg(code)).size(), errors.size());
    QCOMPARE(errors.size(), lost.size());
}

void TestPingHelper::startAgainReplacesTheSender()
{
    PingHelper helper;
    helper.setIntervalForTesting(testIntervalMs);
    QSignalSpy lost(&helper, &PingHelper::connectionLose);
    helper.start(unroutedGateway, QStringLiteral("10.77.0.1/32"));
    const QPointer<PingSender> first = helper.senderForTesting();
    QTRY_VERIFY_WITH_TIMEOUT(!lost.isEmpty(), 10000);

    ServiceLog log;
    helper.start(unroutedGateway, QStringLiteral("10.77.0.1/32"));
    lost.clear();
    QVERIFY(first.isNull());
    QCOMPARE(helper.findChildren<PingSender *>().size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(lost.size() >= 5, 10000);
    helper.stop();
    // One sender's errors only: each ping of the new one is reported once.
    QCOMPARE(log.lines("WindowsPingSender").filter("No ping reply. Code: 11002").size(), lost.size());
}

void TestPingHelper::timeOutsStaySilent()
{
    ServiceLog log;
    WindowsPingSender sender(PeerLink::localV4());
    QVERIFY(sender.isValid());
    sender.setTimeoutForTesting(300);
    QSignalSpy replies(&sender, &PingSender::recvPing);
    QSignalSpy errors(&sender, &PingSender::criticalPingError);
    sender.sendPing(QHostAddress(silentGateway), 7);
    QCOMPARE(sender.outstandingRequestsForTesting(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(sender.outstandingRequestsForTesting(), 0, 10000);
    QVERIFY(replies.isEmpty());
    QVERIFY(errors.isEmpty());
    QCOMPARE(log.lines("WindowsPingSender"), QStringList());
}

void TestPingHelper::outstandingRequestsKeepTheirReplies()
{
    WindowsPingSender sender(PeerLink::localV4());
    QSignalSpy replies(&sender, &PingSender::recvPing);
    // One request that stays unanswered while the others come and go.
    sender.setTimeoutForTesting(5000);
    sender.sendPing(QHostAddress(silentGateway), 1);
    for (quint16 sequence = 2; sequence <= 6; ++sequence)
        sender.sendPing(PeerLink::peerV4(), sequence);
    QCOMPARE(sender.outstandingRequestsForTesting(), 6);

    QTRY_COMPARE_WITH_TIMEOUT(replies.size(), 5, 10000);
    QList<quint16> received = sequences(replies);
    std::sort(received.begin(), received.end());
    QCOMPARE(received, (QList<quint16>{2, 3, 4, 5, 6}));
    QCOMPARE(sender.outstandingRequestsForTesting(), 1);
}

void TestPingHelper::oldAndRepeatedReplies()
{
    PingHelper helper;
    // Slow enough that sequence 72 keeps its record (until sequence 104) while the test acts.
    helper.setIntervalForTesting(300);
    QSignalSpy measured(&helper, &PingHelper::pingSentAndReceived);
    helper.start(silentGateway, QStringLiteral("10.77.0.1/32"));
    helper.setNextSequenceForTesting(72);
    auto *sender = qobject_cast<WindowsPingSender *>(helper.senderForTesting());
    QVERIFY(sender);
    QTRY_VERIFY(sender->outstandingRequestsForTesting() > 0); // 72 went out

    // Replies reach the helper queued: each batch is delivered before it is judged. Sequence
    // 40 shares the record of 72; a reply that comes twice is measured twice.
    emit sender->recvPing(40);
    emit sender->recvPing(72);
    emit sender->recvPing(72);
    QCoreApplication::sendPostedEvents(&helper, QEvent::MetaCall);
    QCOMPARE(measured.size(), 2);
    // Never sent since the start: no record to measure against.
    emit sender->recvPing(5);
    QCoreApplication::sendPostedEvents(&helper, QEvent::MetaCall);
    QCOMPARE(measured.size(), 2);
}

void TestPingHelper::withoutEchoTheDnsProbeIsTaken()
{
    // Echo sockets for no group: the system refuses them.
    QVERIFY(setPingGroupRange("1 0"));
    ServiceLog log;
    WindowsPingSender refused(PeerLink::localV4());
    QVERIFY(!refused.isValid());
    refused.sendPing(PeerLink::peerV4(), 1);
    QCOMPARE(refused.outstandingRequestsForTesting(), 0);
    QCOMPARE(log.lines("WindowsUtils"), QStringList{"[ERROR] IcmpCreateFile failed - Access is denied."});

    PingHelper helper;
    helper.start(PeerLink::peerV4().toString(), QStringLiteral("10.77.0.1/32"));
    QVERIFY(qobject_cast<DnsPingSender *>(helper.senderForTesting()));
    QCOMPARE(helper.findChildren<PingSender *>().size(), 1);
}

void TestPingHelper::dnsProbeAgainstDnsmasq()
{
    testsupport::LocalDnsServer dns;
    VELMORIN_REQUIRE_LOCAL_DNS(dns);
    QList<quint16> received;
    QVERIFY(dns.networkNamespace().runInside([&received] {
        QEventLoop events; // gives this thread the dispatcher its sockets need
        const QHostAddress resolver(QHostAddress::LocalHost);
        DnsPingSender sender(resolver);
        QSignalSpy replies(&sender, &PingSender::recvPing);
        sender.sendPing(resolver, 4242);
        sender.sendPing(resolver, 65535);
        if (QTest::qWaitFor([&replies] { return replies.size() >= 2; }, 10000))
            received = sequences(replies);
    }));
    std::sort(received.begin(), received.end());
    QCOMPARE(received, (QList<quint16>{4242, 65535}));
    // dnsmasq got two questions, each for the root name.
    QCOMPARE(dns.queriedNames(), (QStringList{QString(), QString()}));
}

void TestPingHelper::dnsAnswersAreChecked_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("fromTheProbedAddress");
    QTest::addColumn<QString>("line"); // empty: the answer counts

    // id 0x1234, QR set, OPCODE 0, RCODE 3 (no such name), the question echoed.
    const QByteArray valid = QByteArray::fromHex("1234" "8183" "0001" "0000" "0000" "0000" "00" "0001" "0001");
    QTest::newRow("QR set and OPCODE 0 counts, whatever the RCODE") << valid << true << QString();
    QTest::newRow("only the header counts") << valid.left(12) << true << QString();
    QTest::newRow("shorter than a header") << valid.left(11) << true << "Received bogus DNS reply: truncated header";
    QTest::newRow("a query, not an answer")
        << QByteArray::fromHex("1234" "0100" "0001" "0000" "0000" "0000") << true
        << "Received bogus DNS reply: QR == query";
    QTest::newRow("OPCODE 2 (status)") << QByteArray::fromHex("1234" "9000" "0001" "0000" "0000" "0000") << true
                                       << "Received bogus DNS reply: OPCODE != query";
    QTest::newRow("a valid answer from an address that was not probed")
        << valid << false << "Received DNS reply from an address that was not probed";
}

void TestPingHelper::dnsAnswersAreChecked()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, fromTheProbedAddress);
    QFETCH(QString, line);

    // The probed server on this namespace's loopback, and a second address that answers too.
    QUdpSocket server;
    QVERIFY(server.bind(QHostAddress::LocalHost, DnsPingSender::dnsPort));
    QUdpSocket other;
    QVERIFY(other.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));

    ServiceLog log;
    DnsPingSender sender(QHostAddress::LocalHost);
    QSignalSpy replies(&sender, &PingSender::recvPing);
    sender.sendPing(QHostAddress::LocalHost, 0x1234);
    QTRY_VERIFY(server.hasPendingDatagrams());
    const QNetworkDatagram query = server.receiveDatagram();
    QCOMPARE(query.data(), probeFor0x1234);

    QUdpSocket &from = fromTheProbedAddress ? server : other;
    QCOMPARE(from.writeDatagram(answer, query.senderAddress(), quint16(query.senderPort())), qint64(answer.size()));
    // A valid answer with another id from the probed server marks the end of what came.
    const QByteArray fence = QByteArray::fromHex("0007" "8000" "0000" "0000" "0000" "0000");
    QCOMPARE(server.writeDatagram(fence, query.senderAddress(), quint16(query.senderPort())), qint64(fence.size()));

    QTRY_VERIFY(!replies.isEmpty() && sequences(replies).last() == 7);
    QCOMPARE(sequences(replies), line.isEmpty() ? (QList<quint16>{0x1234, 7}) : QList<quint16>{7});
    const QStringList lines = log.lines("DnsPingSender");
    QCOMPARE(lines.filter("[DEBUG] Received valid DNS reply").size(), line.isEmpty() ? 2 : 1);
    if (!line.isEmpty())
        QCOMPARE(lines.filter(line).size(), 1);
}

QTEST_GUILESS_MAIN(TestPingHelper)
#include "tst_pinghelper.moc"
