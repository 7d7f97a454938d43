// The system ping stand-in: the Windows arguments it takes and refuses, and the program it
// starts run against a peer namespace joined by a veth pair, where ICMP to one of the peer's
// addresses is dropped. This process runs in a network namespace of its own.

#include "peerlink.h"
#include "ping/systemping.h"
#include "privatenetns.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <optional>

using testsupport::PeerLink;

// Checks the translation of Windows ping arguments in two ways: against tables of expected
// argument lists, and by running the resulting command against a peer. Both go through
// systemping::command, whose empty optional means refusal. The table cases need no network, but
// the live cases depend on the link and the drop rule that initTestCase sets up once, before the
// first test.
class TestSystemPing : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void arguments_data();
    void arguments();
    void againstThePeer_data();
    void againstThePeer();

private:
    // Optional so that the link is built in initTestCase, after the private namespace is entered,
    // and not when the test object is constructed.
    std::optional<PeerLink> m_link;
};

void TestSystemPing::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("ping");
    VELMORIN_REQUIRE_TOOL("nft");
    VELMORIN_ENTER_PRIVATE_NETNS();
    // Must follow the namespace switch, or the link would be set up from the namespace the process
    // started in.
    m_link.emplace();
    QVERIFY2(m_link->isValid(), qPrintable(m_link->errorString()));
    QByteArray errorOutput;
    // The rule matches one IPv4 destination and echo requests only, so the peer's other IPv4
    // address and its IPv6 address still answer.
    const QString rules = QStringLiteral("add table inet peerdrop; add chain inet peerdrop input { type filter hook input priority 0; }; "
                                         "add rule inet peerdrop input ip daddr %1 icmp type echo-request drop")
                              .arg(PeerLink::otherPeerV4().toString());
    QVERIFY2(m_link->peer().execute(testsupport::findTool("nft"), {rules}, nullptr, &errorOutput) == 0,
             errorOutput.constData());
}

void TestSystemPing::arguments_data()
{
    QTest::addColumn<QStringList>("windows");
    QTest::addColumn<QStringList>("expected"); // empty: refused

    // The two -n differ: on Windows it takes the echo count, which becomes -c, while the leading
    // -n in the result asks for numeric output. The wait goes from milliseconds to seconds, 1200
    // to 1.200.
    QTest::newRow("one echo, 1200 ms") << QStringList{"-n", "1", "-w", "1200", "10.0.0.2"}
                                       << QStringList{"-n", "-c", "1", "-W", "1.200", "--", "10.0.0.2"};
    QTest::newRow("options in the other order") << QStringList{"-w", "250", "-n", "3", "10.0.0.2"}
                                                << QStringList{"-n", "-c", "3", "-W", "0.250", "--", "10.0.0.2"};
    QTest::newRow("an IPv6 address, written the usual way") << QStringList{"-n", "1", "-w", "1200", "FD77:0::2"}
                                                            << QStringList{"-n", "-c", "1", "-W", "1.200", "--", "fd77::2"};
    QTest::newRow("without options, what ping.exe does: four echoes, 4 s each")
        << QStringList{"10.0.0.2"} << QStringList{"-n", "-c", "4", "-W", "4.000", "--", "10.0.0.2"};
    QTest::newRow("a host name is refused") << QStringList{"-n", "1", "-w", "1200", "example.org"} << QStringList();
    // The target starts with a dash, so it must be refused and not passed on as flags.
    QTest::newRow("a name that reads as an option is refused")
        << QStringList{"-n", "1", "-w", "1200", "-fc100000"} << QStringList();
    QTest::newRow("an option ping.exe has but this does not take")
        << QStringList{"-t", "1", "10.0.0.2"} << QStringList();
    QTest::newRow("a count of 0") << QStringList{"-n", "0", "10.0.0.2"} << QStringList();
    QTest::newRow("a wait that is no number") << QStringList{"-w", "soon", "10.0.0.2"} << QStringList();
    QTest::newRow("no target") << QStringList{"-n", "1", "-w", "1200"} << QStringList();
    QTest::newRow("two targets") << QStringList{"-n", "1", "10.0.0.2", "10.0.0.3"} << QStringList();
    QTest::newRow("nothing") << QStringList() << QStringList();
}

void TestSystemPing::arguments()
{
    QFETCH(QStringList, windows);
    QFETCH(QStringList, expected);
    const std::optional<systemping::Command> command = systemping::command(windows);
    // An empty expected list stands for refusal, so a refused row must give no command at all, not
    // one with empty arguments.
    if (expected.isEmpty()) {
        QVERIFY(!command);
        return;
    }
    QVERIFY(command);
    QCOMPARE(command->program, QStringLiteral("ping"));
    QCOMPARE(command->arguments, expected);
}

void TestSystemPing::againstThePeer_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("answered");

    QTest::newRow("the peer answers") << PeerLink::peerV4().toString() << true;
    QTest::newRow("the peer over IPv6") << PeerLink::peerV6().toString() << true;
    QTest::newRow("echo requests dropped on the way in") << PeerLink::otherPeerV4().toString() << false;
}

void TestSystemPing::againstThePeer()
{
    QFETCH(QString, address);
    QFETCH(bool, answered);
    constexpr int waitMs = 1200;
    const std::optional<systemping::Command> command =
        systemping::command({"-n", "1", "-w", QString::number(waitMs), address});
    QVERIFY(command);

    QProcess ping;
    QElapsedTimer elapsed;
    // Started before the process, so the measured time includes ping's launch and cannot fall
    // short of its own wait.
    elapsed.start();
    ping.start(command->program, command->arguments);
    // The limit is well above the 1200 ms wait, so an unanswered ping can end by itself.
    QVERIFY2(ping.waitForFinished(10000), qPrintable(ping.errorString()));
    const QString output = QString::fromLocal8Bit(ping.readAllStandardOutput());
    // Checks only that ping did not crash; its exit code is not compared, as ping returns non-zero
    // when no reply comes.
    QCOMPARE(ping.exitStatus(), QProcess::NormalExit);
    // How a reply is told from none: the TTL of the reply line, in any letter case.
    QCOMPARE(output.contains(QLatin1String("TTL="), Qt::CaseInsensitive), answered);
    // Missing reply text alone would also fit a ping that failed at once. Lasting at least 1200 ms
    // shows that it waited for the dropped echo.
    if (!answered)
        QVERIFY2(elapsed.elapsed() >= waitMs, qPrintable(QString::number(elapsed.elapsed())));
}

QTEST_GUILESS_MAIN(TestSystemPing)
#include "tst_systemping.moc"
