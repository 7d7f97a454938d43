/*
 * Tests WireguardUtilsWindows from single control messages up to a tunnel that carries traffic.
 * The first cases answer its requests from a FakeControlPipe on the tunnel's socket; the later
 * ones bring up an adapter through the service and compare it with what ip, wg and the firewall
 * model show. initTestCase() builds what the run shares, isolation first, because processes
 * started afterwards inherit it. init() and cleanup() make and remove the firewall around each
 * case. m_logMark marks where a case's own log lines begin, and newLines() reads from there.
 */
#include "wireguardutilswindows.h"

#include "fakecontrolpipe.h"
#include "firewall/filterengine.h"
#include "knownfolders/knownfolders.h"
#include "killswitch.h"
#include "logger.h"
#include "nftablescheck.h"
#include "privatenetns.h"
#include "registry/machinekey.h"
#include "servicelog.h"
#include "servicestate.h"
#include "systemstate.h"
#include "testsupport.h"
#include "tunnelprobe.h"
#include "tunnelserver.h"
#include "windowsfirewall.h"
#include "wireguardfirewallwindows.h"
#include "wireguardgo.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <csignal>
#include <memory>

// The WireGuard back end in this test's own network namespace (A) and with a WireGuard
// socket folder of its own. Its tunnel comes up as the per-tunnel service, under the
// service manager's host in a registry of the test's own, whose program is the tunnel child
// stand-in running the tunnel library. The server is a wireguard-go of its own in a peer
// namespace (B) behind a veth pair: A has 10.77.0.1 and its default route through B's
// 10.77.0.2. Where no tunnel is needed, a control pipe the test answers stands in for it.
// "ip", "wg", "ping", nft and the firewall model judge.

namespace probe = testsupport::tunnelprobe;

namespace {

using testsupport::filterTexts;

// The service name and the socket path below both contain this name, so the three have to change
// together.
const QString tunnelName = QStringLiteral("Velmorin");
const QString tunnelServiceName = QStringLiteral("VelmorinWGTunnel$Velmorin");
const QString socketPath = QStringLiteral("/var/run/wireguard/Velmorin.sock");
constexpr quint16 serverPort = testsupport::TunnelServer::port;
// The longest a polling check waits, not a fixed delay: such a check goes on as soon as its
// condition holds.
constexpr int upWaitMs = 10000;

// Literal keys: 32 bytes 0x01..0x20 and 32 x 0xff.
const QString countingKey = QStringLiteral("AQIDBAUGBwgJCgsMDQ4PEBESExQVFhcYGRobHB0eHyA=");
const QString countingHex = QStringLiteral("0102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20");
const QString onesKey = QStringLiteral("//////////////////////////////////////////8=");
const QString onesHex = QString(64, u'f');

testsupport::ProgramResult run(const QString &tool, const QStringList &arguments)
{
    return testsupport::runProgram(testsupport::findTool(tool), arguments);
}

// The routes of one family on a device, as "destination" or "destination via gateway",
// with " metric M" when there is one.
QStringList routesOn(const QString &family, const QString &device)
{
    QStringList routes;
    const testsupport::ProgramResult shown = run("ip", {"-j", family, "route", "show", "dev", device});
    for (const QJsonValue &route : QJsonDocument::fromJson(shown.out).array()) {
        QString text = route["dst"].toString();
        if (route.toObject().contains("gateway"))
            text += " via " + route["gateway"].toString();
        if (route.toObject().contains("metric"))
            text += QStringLiteral(" metric %1").arg(route["metric"].toInt());
        routes << text;
    }
    return routes;
}

// One line per peer: key, handshake in milliseconds, received bytes, sent bytes. Received comes
// first here, although the answers in peerStatus_data() name the sent bytes first.
QString status(const WireguardUtils::PeerStatus &peer)
{
    return QStringLiteral("%1 %2 %3 %4").arg(peer.publicKey).arg(peer.handshake).arg(peer.rxBytes).arg(peer.txBytes);
}

QStringList statuses(const QList<WireguardUtils::PeerStatus> &peers)
{
    QStringList texts;
    for (const WireguardUtils::PeerStatus &peer : peers)
        texts << status(peer);
    return texts;
}

// Holds only what describes the peer. The key and the addresses of the interface stay unset, so
// this serves updatePeer() and deletePeer() but not addInterface().
InterfaceConfig peerConfig(const QString &ipv4, const QString &ipv6, const QString &presharedKey,
                           const QList<IPAddress> &ranges)
{
    InterfaceConfig config;
    config.serverPublicKey = countingKey;
    config.serverPskKey = presharedKey;
    config.serverIpv4AddrIn = ipv4;
    config.serverIpv6AddrIn = ipv6;
    config.serverPort = serverPort;
    config.allowedIPAddressRanges = ranges;
    return config;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration, so the pipe cases come before
// those that need a tunnel, and the search of the log comes after them all.
class TestWireguardUtilsWindows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void exchange_data();
    void exchange();
    void creationNeedsAFirewall();
    void withoutATunnelThereIsNoAnswerAndNoLine();
    void aTunnelThatNeverAnswersFailsTheCallInTime();
    void anEndlessAnswerIsDropped();
    void peerMessages_data();
    void peerMessages();
    void refusedPeers_data();
    void refusedPeers();
    void peerStatus_data();
    void peerStatus();

    void tunnelComesUpAndCarriesTraffic();
    void theTunnelGetsTheWholeInterfaceSection();
    void routesOnTheTunnel();
    void localNetworksAreExcludedUntilTheInterfaceGoes();
    void killSwitchMovesToTheAdapterInOneTransaction();
    void aTunnelThatCannotComeUpIsRefused();
    void withoutTheFirewallTheTunnelRunsAndItsLossIsReported();
    // Last: it reads the log of the whole run.
    void noLogLineHoldsAPrivateKey();

private:
    std::unique_ptr<WireguardUtilsWindows> makeUtils();
    // The interface of a fresh configuration with the client key, brought up.
    InterfaceConfig tunnelConfig() const;
    // The module's lines since m_logMark, each as its level and text without the module's name.
    QStringList newLines(const QString &module) const;

    std::unique_ptr<ServiceLog> m_log;
    std::unique_ptr<testsupport::TemporaryServiceRegistry> m_registry;
    std::unique_ptr<testsupport::ScopedEnvironment> m_environment;
    std::unique_ptr<testsupport::TunnelServer> m_tunnelServer;
    QTemporaryDir m_programFiles;
    QTemporaryDir m_machineKeys;
    // Not owned here: cleanup() removes it together with the daemon's firewall, and init() sets a
    // new one for the next case.
    WireguardFirewallWindows *m_firewall = nullptr;
    // The number of log lines when the case began. Some cases move it on after their setup to look
    // at the lines of one call.
    qsizetype m_logMark = 0;
};

void TestWireguardUtilsWindows::initTestCase()
{
    // What the cases cannot do without is checked before anything is set up.
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_REQUIRE_TOOL("ping");
    VELMORIN_REQUIRE_TOOL("nft");
    VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE();
    // Comes before the registry and the server, because a process stays in the network namespace
    // it was started in; a child started earlier would work on the machine's own network.
    VELMORIN_ENTER_PRIVATE_NETNS();

    m_log = std::make_unique<ServiceLog>();
    m_registry = std::make_unique<testsupport::TemporaryServiceRegistry>();
    QVERIFY(m_registry->isValid() && m_programFiles.isValid() && m_machineKeys.isValid());
    m_environment = std::make_unique<testsupport::ScopedEnvironment>();
    // These variables lead the configuration files and the machine keys into temporary folders.
    // They have to be set before the first back end or firewall is made.
    m_environment->set(knownfolders::programFilesOverride, m_programFiles.path());
    m_environment->set(registry::machineKeyRootVariable, m_machineKeys.path());
    m_environment->set("VELMORIN_TUNNELCHILD_LIBRARY", QStringLiteral(VELMORIN_TUNNEL_LIBRARY));
    // Left set by the caller, these two would make the child fail at its start or write a report
    // nobody asked for.
    m_environment->unset("VELMORIN_TUNNELCHILD_EXIT");
    m_environment->unset("VELMORIN_TUNNELCHILD_REPORT");

    m_tunnelServer = std::make_unique<testsupport::TunnelServer>();
    QVERIFY2(m_tunnelServer->isValid(), qPrintable(m_tunnelServer->errorString()));
}

void TestWireguardUtilsWindows::init()
{
    // Filters left by an earlier case would show up in the exact lists that the cases compare, so
    // the model is emptied before the firewall is made.
    fwpm::resetForTesting();
    m_firewall = WireguardFirewallWindows::create(WindowsFirewall::create(this));
    QVERIFY(m_firewall);
    // Taken last, so the lines written while the firewall was made do not count as the case's own.
    m_logMark = m_log->lines().size();
}

void TestWireguardUtilsWindows::cleanup()
{
    // Done before the delete below, so that the firewall's own cleaning up meets no failures set
    // for a case.
    fwpm::clearInjectedFailuresForTesting();
    delete WindowsFirewall::create(nullptr); // with the back end's part of it
    // Clears an adapter left by a case that stopped halfway, or the bridge that one case makes.
    // The result is not looked at, as there is often nothing left to delete.
    run("ip", {"link", "delete", tunnelName});
}

void TestWireguardUtilsWindows::cleanupTestCase()
{
    m_tunnelServer.reset();
}

// The caller owns the result, and as a local of the case it goes before cleanup() deletes the
// firewall it was built on.
std::unique_ptr<WireguardUtilsWindows> TestWireguardUtilsWindows::makeUtils()
{
    std::unique_ptr<WireguardUtilsWindows> utils(WireguardUtilsWindows::create(m_firewall, nullptr));
    // The child program is set before the object is handed out, since addInterface() registers and
    // starts whatever is set by then. create() can return null, hence the check.
    if (utils)
        utils->tunnelServiceForTesting().setServiceProgramForTesting(QStringLiteral(VELMORIN_TUNNEL_CHILD));
    return utils;
}

InterfaceConfig TestWireguardUtilsWindows::tunnelConfig() const
{
    InterfaceConfig config;
    // Both keys and the preshared key come from the running server, so the two ends agree and a
    // handshake can succeed.
    config.privateKey = m_tunnelServer->clientKeys().privateKey;
    config.deviceIpv4Address = QStringLiteral("10.8.0.2/32");
    config.deviceIpv6Address = QStringLiteral("fd08::2/128");
    config.deviceMTU = 1380;
    config.primaryDnsServer = QStringLiteral("10.8.0.1");
    config.serverPublicKey = m_tunnelServer->serverKeys().publicKey;
    config.serverPskKey = m_tunnelServer->presharedKey();
    // The server's end of the veth pair, outside the tunnel; 10.8.0.x is used inside it.
    config.serverIpv4AddrIn = QStringLiteral("10.77.0.2");
    config.serverPort = serverPort;
    config.allowedIPAddressRanges = {IPAddress(QHostAddress("10.8.0.0"), 24)};
    return config;
}

QStringList TestWireguardUtilsWindows::newLines(const QString &module) const
{
    // With the module WireguardUtilsWindows, "[DEBUG] WireguardUtilsWindows : Registration
    // completed" becomes "[DEBUG] Registration completed".
    const QString infix = QStringLiteral(" %1 : ").arg(module);
    QStringList lines;
    for (const QString &line : m_log->lines().mid(m_logMark)) {
        const qsizetype at = line.indexOf(infix);
        // The module has to follow the level directly, so its separator must hold the line's first
        // space. A message of another module that only quotes the name has an earlier space and is
        // left out.
        if (at > 0 && line.indexOf(u' ') == at)
            lines << line.left(at) + u' ' + line.mid(at + infix.size());
    }
    return lines;
}

void TestWireguardUtilsWindows::exchange_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QList<QByteArray>>("answer");
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QString>("received");

    // 20 lines of 76 bytes and 9 bytes at the end make 1529 bytes.
    const QByteArray longAnswer = QByteArray("public_key=" + countingHex.toLatin1() + "\n").repeated(20) + "errno=0\n\n";
    // The first three rows give requests with no, two and one line end. Each goes out with exactly
    // two, because an empty line ends a message of this protocol. The answer comes back without
    // its line ends.
    QTest::newRow("get=1 gets its empty line") << "get=1" << QList<QByteArray>{"errno=0\n\n"} << QByteArray("get=1\n\n")
                                               << "errno=0";
    QTest::newRow("a request ending in an empty line is sent unchanged")
        << "set=1\nremove=true\n\n" << QList<QByteArray>{"errno=0\n\n"} << QByteArray("set=1\nremove=true\n\n")
        << "errno=0";
    QTest::newRow("a request with one line end gets one more")
        << "set=1\n" << QList<QByteArray>{"errno=0\n\n"} << QByteArray("set=1\n\n") << "errno=0";
    // The cuts fall inside a number and between the last two line ends, so the end of the answer
    // has to be looked for in the joined text and not in each piece.
    QTest::newRow("an answer in pieces is joined")
        << "get=1" << QList<QByteArray>{"listen_port=5", "1820\n", "errno=0\n", "\n"} << QByteArray("get=1\n\n")
        << "listen_port=51820\nerrno=0";
    QTest::newRow("an answer longer than a read block is read whole")
        << "get=1" << QList<QByteArray>{longAnswer} << QByteArray("get=1\n\n") << QString::fromLatin1(longAnswer.trimmed());
    // Here the empty line never comes. The closed connection ends the answer, and what was read
    // until then still counts.
    QTest::newRow("what came before the tunnel closed its end is the answer")
        << "get=1" << QList<QByteArray>{"errno=0\n"} << QByteArray("get=1\n\n") << "errno=0";
}

void TestWireguardUtilsWindows::exchange()
{
    QFETCH(QString, request);
    QFETCH(QList<QByteArray>, answer);
    QFETCH(QByteArray, sent);
    QFETCH(QString, received);
    FakeControlPipe pipe(socketPath);
    QVERIFY(pipe.isListening());
    pipe.answer(answer);
    // The service is never started: uapiCommand() needs only something that listens on the socket.
    WindowsTunnelService tunnel;
    QCOMPARE(tunnel.uapiCommand(request), received);
    QCOMPARE(pipe.requests(), QList<QByteArray>{sent});
}

void TestWireguardUtilsWindows::creationNeedsAFirewall()
{
    // A null firewall must give a null result and a line in the log, not an object that fails
    // later.
    QCOMPARE(WireguardUtilsWindows::create(nullptr, nullptr), nullptr);
    QVERIFY(newLines("WireguardUtilsWindows").contains("[ERROR] WireguardUtilsWindows::create: no wfp handle"));
}

void TestWireguardUtilsWindows::withoutATunnelThereIsNoAnswerAndNoLine()
{
    const std::unique_ptr<WireguardUtilsWindows> utils = makeUtils();
    // Moved on after makeUtils(), so that lines from the construction do not count below.
    m_logMark = m_log->lines().size();
    QCOMPARE(utils->tunnelServiceForTesting().uapiCommand("get=1"), QString());
    QVERIFY(utils->getPeerStatus().isEmpty());
    // The whole log is compared, whatever the module. Asking for the status without a tunnel is a
    // normal state and must stay quiet; the two peer calls below still have to fail.
    QCOMPARE(m_log->lines().mid(m_logMark), QStringList());
    // A peer the tunnel never took is no success.
    QVERIFY(!utils->updatePeer(peerConfig("203.0.113.9", QString(), QString(), {})));
    QVERIFY(!utils->deletePeer(peerConfig("203.0.113.9", QString(), QString(), {})));
}

void TestWireguardUtilsWindows::aTunnelThatNeverAnswersFailsTheCallInTime()
{
    FakeControlPipe pipe(socketPath);
    QVERIFY(pipe.isListening());
    // The pipe takes the request and sends nothing back, so only the caller's own limit can end
    // the wait.
    pipe.beSilent();
    const std::unique_ptr<WireguardUtilsWindows> utils = makeUtils();
    bool timerRan = false;
    // Fires at the next turn of the event loop; the check further down gives it one after the two
    // blocked calls.
    QTimer::singleShot(0, this, [&timerRan] { timerRan = true; });

    QElapsedTimer clock;
    clock.start();
    QVERIFY(utils->getPeerStatus().isEmpty());
    // Read before the second call, so it measures a single wait.
    const qint64 statusMs = clock.elapsed();
    QVERIFY(!utils->updatePeer(peerConfig("203.0.113.9", QString(), QString(), {})));
    // The limit is 3000 ms for each; the margin is for a loaded machine.
    QVERIFY2(statusMs >= 2900 && statusMs < 20000, qPrintable(QString::number(statusMs)));
    // Both messages went out although the first was never answered: one timeout does not stop the
    // next request.
    QCOMPARE(pipe.requests().size(), 2);
    QCOMPARE(newLines("WindowsUtils").filter("The tunnel did not answer in time - The wait operation timed out.").size(), 2);

    // The service goes on: its events run, and a tunnel that answers again is heard.
    QTRY_VERIFY(timerRan);
    // The same utils object is used again, so a timeout must leave nothing behind that spoils a
    // later call.
    pipe.answer({"errno=0\n\n"});
    QVERIFY(utils->updatePeer(peerConfig("203.0.113.9", QString(), QString(), {})));
}

void TestWireguardUtilsWindows::anEndlessAnswerIsDropped()
{
    FakeControlPipe pipe(socketPath);
    QVERIFY(pipe.isListening());
    // 1126400 bytes, which is 77824 above the limit of 1048576. There is no empty line in them, so
    // nothing in the text itself ends the answer.
    pipe.answer({QByteArray(1100 * 1024, 'x')});
    WindowsTunnelService tunnel;
    m_logMark = m_log->lines().size();
    QCOMPARE(tunnel.uapiCommand("get=1"), QString());
    QVERIFY(newLines("WindowsTunnelService").contains("[ERROR] The tunnel's answer is longer than 1048576 bytes; dropped"));
}

void TestWireguardUtilsWindows::peerMessages_data()
{
    QTest::addColumn<InterfaceConfig>("config");
    QTest::addColumn<QByteArray>("sent");

    // One range of each family and one with prefix length 0, which must still be written out with
    // its "/0".
    const QList<IPAddress> ranges = {IPAddress(QHostAddress("10.8.0.0"), 24), IPAddress(QHostAddress("fd08::"), 64),
                                     IPAddress(QHostAddress("0.0.0.0"), 0)};
    // Both endpoints are set and only the IPv4 one is sent. The keys go out in hexadecimal, and
    // the ranges keep their order.
    QTest::newRow("IPv4 endpoint with a preshared key, one line per range")
        << peerConfig("203.0.113.9", "2001:db8::9", onesKey, ranges)
        << QByteArray("set=1\npublic_key=" + countingHex.toLatin1() + "\npreshared_key=" + onesHex.toLatin1()
                      + "\nendpoint=203.0.113.9:51820\nreplace_allowed_ips=true\npersistent_keepalive_interval=60\n"
                        "allowed_ip=10.8.0.0/24\nallowed_ip=fd08::/64\nallowed_ip=0.0.0.0/0\n\n");
    // The IPv6 address gets brackets, as its own colons would otherwise run into the port. Without
    // a preshared key the whole line is left out, not sent empty.
    QTest::newRow("IPv6 endpoint only, no preshared key")
        << peerConfig(QString(), "2001:db8::9", QString(), {ranges.first()})
        << QByteArray("set=1\npublic_key=" + countingHex.toLatin1()
                      + "\nendpoint=[2001:db8::9]:51820\nreplace_allowed_ips=true\npersistent_keepalive_interval=60\n"
                        "allowed_ip=10.8.0.0/24\n\n");
    // replace_allowed_ips is sent even without ranges, so a peer that had some before ends up with
    // none.
    QTest::newRow("no ranges") << peerConfig("203.0.113.9", QString(), QString(), {})
                               << QByteArray("set=1\npublic_key=" + countingHex.toLatin1()
                                             + "\nendpoint=203.0.113.9:51820\nreplace_allowed_ips=true\n"
                                               "persistent_keepalive_interval=60\n\n");
}

void TestWireguardUtilsWindows::peerMessages()
{
    QFETCH(InterfaceConfig, config);
    QFETCH(QByteArray, sent);
    FakeControlPipe pipe(socketPath);
    QVERIFY(pipe.isListening());
    // One answer serves both requests below, the update and the removal.
    pipe.answer({"errno=0\n\n"});
    const std::unique_ptr<WireguardUtilsWindows> utils = makeUtils();
    QVERIFY(utils->updatePeer(config));
    QVERIFY(utils->deletePeer(config));
    // The removal names only the key. Endpoint, preshared key and ranges of the same configuration
    // play no part in it.
    QCOMPARE(pipe.requests(),
             (QList<QByteArray>{sent, "set=1\npublic_key=" + countingHex.toLatin1() + "\nremove=true\n\n"}));
    // In the row without an IPv4 address nothing follows "via", so the space at the end is trimmed
    // from the expected text too.
    QVERIFY(newLines("WireguardUtilsWindows")
                .contains(QString("[DEBUG] Configuring peer " + countingHex + " via " + config.serverIpv4AddrIn).trimmed()));
    // One line for each answer, so the update and the removal make two.
    QCOMPARE(newLines("WireguardUtilsWindows").filter("[DEBUG] DATA: errno=0").size(), 2);
}

void TestWireguardUtilsWindows::refusedPeers_data()
{
    QTest::addColumn<InterfaceConfig>("config");
    QTest::addColumn<QByteArray>("answer");
    // 0 where the configuration is refused before anything is sent, 1 where the tunnel itself has
    // to say no.
    QTest::addColumn<int>("sentMessages");
    QTest::addColumn<QString>("line");

    InterfaceConfig badKey = peerConfig("203.0.113.9", QString(), QString(), {});
    // Four Base64 characters hold at most 3 bytes, and a key has 32.
    badKey.serverPublicKey = QStringLiteral("AQID");
    InterfaceConfig badPresharedKey = peerConfig("203.0.113.9", QString(), QStringLiteral("not a key"), {});
    QTest::newRow("neither endpoint") << peerConfig(QString(), QString(), QString(), {}) << QByteArray("errno=0\n\n") << 0
                                      << "[WARNING] Failed to create peer with no endpoints";
    // The pipe would answer "errno=0", so the refusal has to come from the check before sending.
    // Sent as it stands, the text after the line break would be a setting of its own.
    QTest::newRow("an endpoint that would add a line")
        << peerConfig("203.0.113.9:1\nallowed_ip=0.0.0.0/0", QString(), QString(), {}) << QByteArray("errno=0\n\n") << 0
        << "[ERROR] serverIpv4AddrIn holds a line break or control character; the peer is not set";
    QTest::newRow("a server key that is no key") << badKey << QByteArray("errno=0\n\n") << 0
                                                 << "[ERROR] serverPublicKey is not a key";
    QTest::newRow("a preshared key that is no key") << badPresharedKey << QByteArray("errno=0\n\n") << 0
                                                    << "[ERROR] serverPskKey is not a key";
    QTest::newRow("the tunnel refuses it") << peerConfig("203.0.113.9", QString(), QString(), {})
                                           << QByteArray("errno=22\n\n") << 1 << "[ERROR] The tunnel did not take the peer";
    // Success needs an "errno=0" in the answer; the lack of an error is not enough.
    QTest::newRow("an answer without a result") << peerConfig("203.0.113.9", QString(), QString(), {})
                                                << QByteArray("protocol_version=1\n\n") << 1
                                                << "[ERROR] The tunnel did not take the peer";
}

void TestWireguardUtilsWindows::refusedPeers()
{
    QFETCH(InterfaceConfig, config);
    QFETCH(QByteArray, answer);
    QFETCH(int, sentMessages);
    QFETCH(QString, line);
    FakeControlPipe pipe(socketPath);
    QVERIFY(pipe.isListening());
    pipe.answer({answer});
    const std::unique_ptr<WireguardUtilsWindows> utils = makeUtils();
    QVERIFY(!utils->updatePeer(config));
    QCOMPARE(pipe.requests().size(), sentMessages);
    QVERIFY2(newLines("WireguardUtilsWindows").contains(line), qPrintable(newLines("WireguardUtilsWindows").join('\n')));
}

void TestWireguardUtilsWindows::peerStatus_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QStringList>("peers");

    // noLogLineHoldsAPrivateKey() searches the log for the same 64 letters, so a leak of this
    // answer would be found there as well.
    const QByteArray interface = "private_key=" + QByteArray(64, 'a') + "\nlisten_port=51820\n";
    // Each public_key line opens a new peer. The first handshake is 1700000000 s times 1000 plus
    // 250000000 ns divided by 1000000, so 1700000000250 ms; the second peer has no handshake lines
    // and gets 0.
    QTest::newRow("two peers in the order of the answer")
        << interface + "public_key=" + countingHex.toLatin1()
               + "\nendpoint=10.77.0.2:51820\nlast_handshake_time_sec=1700000000\nlast_handshake_time_nsec=250000000\n"
                 "tx_bytes=1184\nrx_bytes=92\npublic_key="
               + onesHex.toLatin1() + "\ntx_bytes=7\nrx_bytes=8\nerrno=0\n\n"
        << QStringList{countingKey + " 1700000000250 92 1184", onesKey + " 0 8 7"};
    // 1 s and 999999999 ns give 1000 + 999 = 1999 ms: the rest is cut off, as rounding would give
    // 2000.
    QTest::newRow("nanoseconds just under a second add 999 ms")
        << "public_key=" + countingHex.toLatin1() + "\nlast_handshake_time_sec=1\nlast_handshake_time_nsec=999999999\nerrno=0\n\n"
        << QStringList{countingKey + " 1999 0 0"};
    // The values read before any public_key line must not be carried over into the first peer.
    QTest::newRow("counters before the first peer belong to none")
        << "tx_bytes=5\nrx_bytes=6\nlast_handshake_time_sec=9\npublic_key=" + countingHex.toLatin1() + "\nerrno=0\n\n"
        << QStringList{countingKey + " 0 0 0"};
    // 12.9 becomes 12 and 3e3 becomes 3000, so the text is read as a floating-point number and
    // then cut to a whole one.
    QTest::newRow("counters read as numbers with a fraction are cut")
        << "public_key=" + countingHex.toLatin1() + "\ntx_bytes=12.9\nrx_bytes=3e3\nerrno=0\n\n"
        << QStringList{countingKey + " 0 3000 12"};
    // In "=tx_bytes=4" the first equals sign comes at the very start, so the name is empty and the
    // sent bytes stay 0.
    QTest::newRow("lines without a name or a value sign are passed over")
        << "=x\nnonsense\npublic_key=" + countingHex.toLatin1() + "\n=tx_bytes=4\nrx_bytes=2\nerrno=0\n\n"
        << QStringList{countingKey + " 0 2 0"};
    QTest::newRow("an empty answer") << QByteArray("\n\n") << QStringList();
}

void TestWireguardUtilsWindows::peerStatus()
{
    QFETCH(QByteArray, answer);
    QFETCH(QStringList, peers);
    FakeControlPipe pipe(socketPath);
    QVERIFY(pipe.isListening());
    pipe.answer({answer});
    const std::unique_ptr<WireguardUtilsWindows> utils = makeUtils();
    m_logMark = m_log->lines().size();
    QCOMPARE(statuses(utils->getPeerStatus()), peers);
    // One request is enough for all peers, and it is sent just once.
    QCOMPARE(pipe.requests(), QList<QByteArray>{"get=1\n\n"});
    QCOMPARE(m_log->lines().mid(m_logMark), QStringList()); // the answer holds a private key
}

void TestWireguardUtilsWindows::tunnelComesUpAndCarriesTraffic()
{
    const std::unique_ptr<WireguardUtilsWindows> utils = makeUtils();
    QVERIFY(!utils->interfaceExists());
    QCOMPARE(utils->interfaceName(), tunnelName);
    const InterfaceConfig config = tunnelConfig();
    // The link is checked right after this call without waiting, so it may return true only once
    // the adapter is up with its addresses and MTU.
    QVERIFY(utils->addInterface(config));
    QVERIFY(utils->interfaceExists());
    QVERIFY(newLines("WireguardUtilsWindows").contains("[DEBUG] Registration completed"));

    const QJsonObject link = probe::link(tunnelName);
    QVERIFY(probe::isUp(link));
    QCOMPARE(link.value("mtu").toInt(), 1380);
    QCOMPARE(probe::addresses(link), (QStringList{"10.8.0.2/32", "fd08::2/128"}));
    QCOMPARE(QString::fromLatin1(run("wg", {"show", tunnelName, "private-key"}).out.trimmed()), m_tunnelServer->clientKeys().privateKey);
    // Kept for the end of the case, where the process must be dead after deleteInterface().
    const qint64 child = testsupport::services::statusOf(tunnelServiceName).processId;
    QVERIFY(child > 0);
    const QByteArray rawKey = QByteArray::fromBase64(m_tunnelServer->clientKeys().privateKey.toLatin1());
    // Both spellings are searched for, as the configuration file has the key in Base64 and the
    // control messages have it in hexadecimal digits.
    const QStringList holders = probe::processesHolding(child, {m_tunnelServer->clientKeys().privateKey.toLatin1(), rawKey.toHex()});
    QVERIFY2(holders.isEmpty(), qPrintable(holders.join(", ")));

    QVERIFY(utils->updatePeer(config));
    QList<QStringList> dump = probe::dump(tunnelName);
    // wg prints one line for the interface and one for each peer, so two lines mean one peer.
    QCOMPARE(dump.size(), 2);
    // public key, preshared key, endpoint, allowed ips, latest handshake, rx, tx, keepalive
    QCOMPARE(dump.at(1).value(0), m_tunnelServer->serverKeys().publicKey);
    QCOMPARE(dump.at(1).value(1), m_tunnelServer->presharedKey());
    QCOMPARE(dump.at(1).value(2), QStringLiteral("10.77.0.2:51820"));
    QCOMPARE(dump.at(1).value(3), QStringLiteral("10.8.0.0/24"));
    QCOMPARE(dump.at(1).value(7), QStringLiteral("60"));

    QVERIFY(utils->updateRoutePrefix(IPAddress(QHostAddress("10.8.0.0"), 24)));
    QVERIFY(routesOn("-4", tunnelName).contains("10.8.0.0/24"));
    // The server itself stays outside the tunnel, on the link that reaches it.
    QVERIFY(routesOn("-4", "vlink0").contains("10.77.0.2 metric 24178"));
    // One packet with up to 5 s for its answer. It is also the first traffic, so it starts the
    // handshake that the next checks wait for.
    const testsupport::ProgramResult ping = run("ping", {"-c", "1", "-W", "5", "10.8.0.1"});
    QVERIFY2(ping.ok(), ping.out.constData());

    // What the tunnel reports, as wg shows it; its nanoseconds as the tunnel answers them.
    QTRY_VERIFY_WITH_TIMEOUT(probe::dump(tunnelName).value(1).value(4) != "0", upWaitMs);
    QList<WireguardUtils::PeerStatus> peers;
    QStringList shown;
    // Traffic can change the counters between two reads, so the status is taken between two dumps
    // and kept only if both are equal; otherwise the attempt is repeated.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QStringList before = probe::dump(tunnelName).value(1);
            peers = utils->getPeerStatus();
            shown = probe::dump(tunnelName).value(1);
            return before == shown && peers.size() == 1;
        }(),
        upWaitMs);
    QCOMPARE(peers.first().publicKey, m_tunnelServer->serverKeys().publicKey);
    // wg shows whole seconds and the back end milliseconds, so the last three digits are cut off
    // here and checked further down.
    QCOMPARE(peers.first().handshake / 1000, shown.value(4).toLongLong());
    QCOMPARE(peers.first().rxBytes, shown.value(5).toLongLong());
    QCOMPARE(peers.first().txBytes, shown.value(6).toLongLong());
    QVERIFY(peers.first().rxBytes > 0 && peers.first().txBytes > 0);
    // A connection of the test's own, because wg does not print the nanoseconds and the code under
    // test cannot vouch for itself.
    QLocalSocket raw;
    raw.connectToServer(socketPath);
    QVERIFY(raw.waitForConnected(5000));
    raw.write("get=1\n\n");
    QByteArray answer;
    // Reads on until the empty line that ends the answer, or until 5 s pass without new data.
    while (!answer.contains("\n\n") && raw.waitForReadyRead(5000))
        answer += raw.readAll();
    const qsizetype nsecAt = answer.indexOf("last_handshake_time_nsec=");
    QVERIFY(nsecAt > 0);
    // 25 is the length of "last_handshake_time_nsec=", so this takes the digits between the equals
    // sign and the end of the line.
    const qint64 nanoseconds = answer.mid(nsecAt + 25, answer.indexOf('\n', nsecAt) - nsecAt - 25).toLongLong();
    // 250000000 ns must show up as 250, the part of the handshake below one second.
    QCOMPARE(peers.first().handshake % 1000, nanoseconds / 1000000);

    QVERIFY(utils->deletePeer(config));
    // Only the interface's line is left, so the peer is gone while the adapter stays.
    QCOMPARE(probe::dump(tunnelName).size(), 1);
    QVERIFY(!routesOn("-4", "vlink0").contains("10.77.0.2 metric 24178"));
    QVERIFY(utils->deleteRoutePrefix(IPAddress(QHostAddress("10.8.0.0"), 24)));
    QVERIFY(!routesOn("-4", tunnelName).contains("10.8.0.0/24"));

    QVERIFY(utils->deleteInterface());
    QVERIFY(!utils->interfaceExists());
    // Four traces are looked for, the adapter, the service, the socket and the process, since each
    // could outlast the others.
    QVERIFY(probe::link(tunnelName).isEmpty());
    QVERIFY(!testsupport::services::openAll(tunnelServiceName).isValid());
    QVERIFY(!testsupport::fileState(socketPath).exists);
    QVERIFY(!testsupport::processIsAlive(child));
}

// The section ends at the line that opens the peer's, not where a value holds its name.
void TestWireguardUtilsWindows::theTunnelGetsTheWholeInterfaceSection()
{
    QTemporaryDir reports;
    QVERIFY(reports.isValid());
    const QString report = reports.filePath(QStringLiteral("child-read.conf"));
    // Set before addInterface(), as the child that reads it is started in there.
    m_environment->set("VELMORIN_TUNNELCHILD_REPORT", report);
    // m_environment is shared by all cases, so the variable has to go even if a check fails. The
    // guard is declared after the folder and therefore runs before the folder is deleted.
    const auto unsetReport = qScopeGuard([this] { m_environment->unset("VELMORIN_TUNNELCHILD_REPORT"); });
    InterfaceConfig config = tunnelConfig();
    config.H3 = QStringLiteral("103 [Peer] 7");
    const QString text = config.toWgConf({{QStringLiteral("Table"), QStringLiteral("off")}});
    // Searching with the line ends on both sides finds the header line only, not the same word
    // inside the H3 value.
    const qsizetype peerLine = text.indexOf(QLatin1String("\n[Peer]\n"));
    QVERIFY(peerLine > 0);

    const std::unique_ptr<WireguardUtilsWindows> utils = makeUtils();
    QVERIFY(utils->addInterface(config));
    QFile read(report);
    QVERIFY(read.open(QIODevice::ReadOnly));
    // The one character more keeps the line end of the section's last line; the "[Peer]" line
    // itself stays out.
    QCOMPARE(QString::fromUtf8(read.readAll()), text.left(peerLine + 1));
    // Checks the expected text itself: the line with the misleading value must really stand just
    // before the end of the section.
    QVERIFY(text.left(peerLine).endsWith(QLatin1String("H3 = 103 [Peer] 7\nTable = off\n")));
    QCOMPARE(probe::link(tunnelName).value("mtu").toInt(), 1380);
    QVERIFY(utils->deleteInterface());
}

void TestWireguardUtilsWindows::routesOnTheTunnel()
{
    const std::unique_ptr<WireguardUtilsWindows> utils = makeUtils();
    // No peer is added, since routes need only the adapter.
    QVERIFY(utils->addInterface(tunnelConfig()));

    const IPAddress v4(QHostAddress("10.30.0.0"), 16);
    const IPAddress v6(QHostAddress("fd30::"), 64);
    QVERIFY(utils->updateRoutePrefix(v4));
    QVERIFY(utils->updateRoutePrefix(v6));
    QVERIFY(utils->updateRoutePrefix(v4)); // there already
    QVERIFY(routesOn("-4", tunnelName).contains("10.30.0.0/16"));
    QVERIFY(routesOn("-6", tunnelName).contains("fd30::/64 metric 1")); // the kernel keeps no IPv6 metric 0
    QVERIFY(utils->deleteRoutePrefix(v4));
    QVERIFY(utils->deleteRoutePrefix(v6));
    QVERIFY(!routesOn("-4", tunnelName).contains("10.30.0.0/16"));
    // The entries carry a metric behind the prefix, so the joined text is searched; a comparison
    // with whole entries would miss such a route.
    QVERIFY(!routesOn("-6", tunnelName).join(' ').contains("fd30::/64"));
    m_logMark = m_log->lines().size();
    QVERIFY(utils->deleteRoutePrefix(v4)); // gone already: silently
    QCOMPARE(newLines("WireguardUtilsWindows"), QStringList());

    // The tunnel's default routes carry both families past the uplink's own.
    const auto deviceFor = [](const QString &family, const QString &address) {
        // Asks the kernel which device a packet to this address would take, so it shows which
        // route wins and not just which ones exist.
        return QJsonDocument::fromJson(run("ip", {"-j", family, "route", "get", address}).out).array().first()["dev"].toString();
    };
    QVERIFY(run("ip", {"-6", "route", "replace", "default", "via", "fd77::2", "dev", "vlink0"}).ok());
    // The starting point: without the tunnel's default route this address leaves by the uplink, so
    // the change seen below is the work of updateRoutePrefix().
    QCOMPARE(deviceFor("-6", "2001:db8:66::2"), QString("vlink0"));
    QVERIFY(utils->updateRoutePrefix(IPAddress(QHostAddress("::"), 0)));
    QCOMPARE(deviceFor("-6", "2001:db8:66::2"), tunnelName);
    QVERIFY(utils->deleteRoutePrefix(IPAddress(QHostAddress("::"), 0)));
    QCOMPARE(deviceFor("-6", "2001:db8:66::2"), QString("vlink0"));
    // The route was added for this case alone and would otherwise stay in the namespace for the
    // cases after it.
    QVERIFY(run("ip", {"-6", "route", "del", "default", "via", "fd77::2", "dev", "vlink0"}).ok());

    // A default route captures the other interfaces' routes from the next change on.
    QVERIFY(utils->updateRoutePrefix(IPAddress(QHostAddress("0.0.0.0"), 0)));
    QVERIFY(routesOn("-4", tunnelName).contains("default"));
    QCOMPARE(deviceFor("-4", "198.51.100.2"), tunnelName);
    QVERIFY(run("ip", {"route", "add", "10.20.0.0/16", "via", "10.77.0.2"}).ok());
    // The copy appears only after the change has been noticed, so it is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(routesOn("-4", tunnelName).contains("10.20.0.0/16"), upWaitMs);
    QVERIFY(utils->deleteRoutePrefix(IPAddress(QHostAddress("0.0.0.0"), 0)));
    QCOMPARE(routesOn("-4", tunnelName), QStringList());
    // This works only if the uplink's own route is still there, so it also shows that the tunnel's
    // copy was removed and not the original.
    QVERIFY(run("ip", {"route", "del", "10.20.0.0/16"}).ok());
    QVERIFY(utils->deleteInterface());
}

void TestWireguardUtilsWindows::localNetworksAreExcludedUntilTheInterfaceGoes()
{
    const std::unique_ptr<WireguardUtilsWindows> utils = makeUtils();
    QVERIFY(utils->addInterface(tunnelConfig()));
    const QList<IPAddress> localNetworks = {IPAddress::create("10.0.0.0/8"), IPAddress::create("172.16.0.0/12"),
                                            IPAddress::create("192.168.0.0/16"), IPAddress::create("169.254.0.0/16")};
    QVERIFY(utils->excludeLocalNetworks(localNetworks));

    // Link-local needs no route; the others leave by the physical default route.
    QStringList exclusions = routesOn("-4", "vlink0").filter(" metric 24178");
    // Sorted because only the set of routes matters, not the order in which ip prints them.
    exclusions.sort();
    QCOMPARE(exclusions, (QStringList{"10.0.0.0/8 via 10.77.0.2 metric 24178", "172.16.0.0/12 via 10.77.0.2 metric 24178",
                                      "192.168.0.0/16 via 10.77.0.2 metric 24178"}));
    // Four networks with one filter for each direction make eight. Link-local is among them,
    // although it got no route.
    QCOMPARE(filterTexts(), (QStringList{
                                "Allow LAN bypass traffic: Permit traffic to 10.0.0.0/8",
                                "Allow LAN bypass traffic: Permit traffic from 10.0.0.0/8",
                                "Allow LAN bypass traffic: Permit traffic to 172.16.0.0/12",
                                "Allow LAN bypass traffic: Permit traffic from 172.16.0.0/12",
                                "Allow LAN bypass traffic: Permit traffic to 192.168.0.0/16",
                                "Allow LAN bypass traffic: Permit traffic from 192.168.0.0/16",
                                "Allow LAN bypass traffic: Permit traffic to 169.254.0.0/16",
                                "Allow LAN bypass traffic: Permit traffic from 169.254.0.0/16",
                            }));
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();

    // The daemon has no other way to take them back.
    QVERIFY(utils->deleteInterface());
    // deleteInterface() is the only call made since, so it has to take back the routes as well as
    // the filters.
    QCOMPARE(routesOn("-4", "vlink0").filter(" metric 24178"), QStringList());
    QCOMPARE(filterTexts(), QStringList());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
    // Without an interface there is nothing to route them by.
    QVERIFY(!utils->excludeLocalNetworks(localNetworks));
}

void TestWireguardUtilsWindows::killSwitchMovesToTheAdapterInOneTransaction()
{
    const std::unique_ptr<WireguardUtilsWindows> utils = makeUtils();
    // The block is in force before there is an interface, with four filters: each direction for
    // IPv4 and for IPv6.
    QVERIFY(KillSwitch::instance()->disableAllTraffic());
    QCOMPARE(filterTexts().filter("Block Internet").size(), 4);
    // Counted after the block is in place, so only the transactions of addInterface() make the
    // difference below.
    const int commitsBefore = fwpm::callCountForTesting(fwpm::Call::TransactionCommit);
    const int writesBefore = fwpm::callCountForTesting(fwpm::Call::RulesetWrite);

    InterfaceConfig config = tunnelConfig();
    config.killSwitchOption = true;
    QVERIFY(utils->addInterface(config));
    // Two updates, each putting its filters in and the old ones out at once: the block of
    // every address before the tunnel starts, then the adapter with the block below it. Never
    // a moment without the block.
    QCOMPARE(fwpm::callCountForTesting(fwpm::Call::TransactionCommit), commitsBefore + 2);
    // As many writes as commits, so no change reached the rules outside the two transactions.
    QCOMPARE(fwpm::callCountForTesting(fwpm::Call::RulesetWrite), writesBefore + 2);
    // The filters name the adapter by its index, which the kernel gives out when the adapter is
    // made; it can be read only now.
    const QString index = QString::number(probe::link(tunnelName).value("ifindex").toInt());
    const QStringList filters = filterTexts();
    // Still four and not eight: the old block went out in the same step that put the new one in.
    QCOMPARE(filters.filter("Block Internet").size(), 4);
    QCOMPARE(filters.filter("Allow usage of VPN Adapter"),
             (QStringList{"Allow usage of VPN Adapter: Allow out traffic on Adapter " + index,
                          "Allow usage of VPN Adapter: Allow in traffic on Adapter " + index,
                          "Allow usage of VPN Adapter: Allow out traffic on Adapter " + index,
                          "Allow usage of VPN Adapter: Allow in traffic on Adapter " + index}));
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();

    // The peer's filters go under its key, and with it.
    QVERIFY(utils->updatePeer(config));
    // The pattern takes every "Block Internet" filter, so the list also shows that the block of
    // all addresses has given way to one for the peer's range, with port 53 of the DNS server left
    // open.
    const QStringList peerFilters = filterTexts().filter(QRegularExpression("^(Block Internet|Allow DNS-Server): "));
    QCOMPARE(peerFilters, (QStringList{"Block Internet: Block traffic to 10.8.0.0/24 ", "Block Internet: Block traffic from 10.8.0.0/24 ",
                                       "Allow DNS-Server: Permit traffic to 10.8.0.1 on port 53",
                                       "Allow DNS-Server: Permit traffic from 10.8.0.1 on port 53"}));
    // As the peer's set goes, the block of every other address comes back around the adapter.
    QVERIFY(utils->deletePeer(config));
    QCOMPARE(filterTexts().filter(QRegularExpression("^(Block Internet|Allow DNS-Server): ")),
             (QStringList{"Block Internet: Block traffic to 0.0.0.0/0 ", "Block Internet: Block traffic from 0.0.0.0/0 ",
                          "Block Internet: Block traffic to ::/0 ", "Block Internet: Block traffic from ::/0 "}));

    QVERIFY(utils->deleteInterface());
    // The block set at the start by disableAllTraffic() goes as well; no filter outlasts the
    // interface.
    QCOMPARE(filterTexts(), QStringList());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
}

void TestWireguardUtilsWindows::aTunnelThatCannotComeUpIsRefused()
{
    // Another adapter holds the tunnel's name: the tunnel library cannot make its own.
    QVERIFY(run("ip", {"link", "add", tunnelName, "type", "bridge"}).ok());
    const std::unique_ptr<WireguardUtilsWindows> utils = makeUtils();
    QVERIFY(!utils->addInterface(tunnelConfig()));
    QVERIFY(!utils->interfaceExists());
    // The library's reason reaches the log, whether its process ended within the service's
    // start or only while the back end waited for the adapter.
    const QString reason = QStringLiteral("1066 - Error while creating a WinTun device.");
    // The reason can be logged by either of two modules, so the lines of both are searched.
    const QStringList lines = newLines("WindowsTunnelService") + newLines("WireguardUtilsWindows");
    QVERIFY2(lines.contains("[DEBUG] The tunnel service exited with status: " + reason)
                 || lines.contains("[ERROR] The tunnel service exited before its adapter came up: " + reason),
             qPrintable(lines.join('\n')));
    QVERIFY(testsupport::services::statusOf(tunnelServiceName).currentState != servicemanager::serviceRunning);
    // A bridge reports "ether" here, while a tunnel adapter would report "none", so the refused
    // start did not replace it.
    QCOMPARE(probe::link(tunnelName).value("link_type").toString(), QStringLiteral("ether")); // the bridge, untouched
    QVERIFY(!utils->addExclusionRoute(IPAddress::create("10.50.0.0/16"))); // no route monitor
}

void TestWireguardUtilsWindows::withoutTheFirewallTheTunnelRunsAndItsLossIsReported()
{
    // Built while the firewall still exists, since create() refuses a null one. After the delete
    // below m_firewall points to nothing and must not be used until init() sets it again.
    const std::unique_ptr<WireguardUtilsWindows> utils = makeUtils();
    // The daemon's firewall went first (as at the service's end): its steps are skipped.
    delete WindowsFirewall::create(nullptr);
    InterfaceConfig config = tunnelConfig();
    // The kill switch is asked for, yet the interface still comes up and no filter is made:
    // without the firewall there is nothing to apply it to.
    config.killSwitchOption = true;
    QVERIFY(utils->addInterface(config));
    QCOMPARE(filterTexts(), QStringList());
    // Connected before the kill, so the first report cannot be missed.
    QSignalSpy failures(utils.get(), &WireguardUtilsWindows::backendFailure);
    const qint64 child = testsupport::services::statusOf(tunnelServiceName).processId;
    QVERIFY(child > 0 && kill(pid_t(child), SIGKILL) == 0);
    // The service's watchdog looks every 2000 ms.
    QTRY_VERIFY_WITH_TIMEOUT(!failures.isEmpty(), upWaitMs);
    // The interface counts as gone although deleteInterface() has not been called; that call then
    // still has to succeed and clear what is left.
    QVERIFY(!utils->interfaceExists());
    QVERIFY(utils->deleteInterface());
}

void TestWireguardUtilsWindows::noLogLineHoldsAPrivateKey()
{
    // The log of the whole run and not only of this case, so the lines of the cases before it are
    // searched too.
    const QString log = Logger::getLogFile();
    QVERIFY(log.contains("Registration completed")); // the tunnel ran, its lines are here
    const QByteArray rawKey = QByteArray::fromBase64(m_tunnelServer->clientKeys().privateKey.toLatin1());
    // Each key is searched for as Base64 and in hexadecimal digits. The 64 letters are the private
    // key in the answer of the first peerStatus() row.
    for (const QString &secret : {m_tunnelServer->clientKeys().privateKey, QString::fromLatin1(rawKey.toHex()), m_tunnelServer->presharedKey(),
                                  QString::fromLatin1(QByteArray::fromBase64(m_tunnelServer->presharedKey().toLatin1()).toHex()),
                                  QString(64, u'a')})
        QVERIFY2(!log.contains(secret), "a key is in the log");
}

QTEST_GUILESS_MAIN(TestWireguardUtilsWindows)
#include "tst_wireguardutilswindows.moc"
