// The kill switch's leak test: the real velmorin-service program and the client's own
// connection object, in this test's network namespace (the client), with the same probes
// sent out in every state of a connection, for WireGuard and for Xray. Three namespaces:
// - the client's (here): uplink vlink0 10.77.0.1 / fd77::1, default routes via the server;
// - the server's: the wireguard-go peer (and a v2ray VLESS server for the Xray row) at
//   10.77.0.2, forwarding to the outside by vout0 (198.51.100.1 / 2001:db8:66::1);
// - the outside: 198.51.100.2 / 2001:db8:66::2, hosts that are not the VPN server, at
//   addresses outside every local-network range (those the kill switch lets through).
// nft judges: counters on the outside's ingress per probe and source (the client's uplink
// address, or anything else: the tunnel's exit), counters on the server's ingress of what
// came from the uplink to the VPN endpoint and of anything else, and a counter at the
// client's own last hook of what left by the uplink for the outside.

#include "privatenetns.h"
#include "servicemachine.h"
#include "settingskeyring.h"
#include "testsupport.h"
#include "tunnelprobe.h"
#include "tunnelserver.h"
#include "vpnconnection.h"
#include "wireguardgo.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryFile>
#include <QTest>
#include <QUdpSocket>

#include <nftables/libnftables.h>

#include <csignal>
#include <memory>
#include <optional>

#include <unistd.h>

namespace probe = testsupport::tunnelprobe;
using qelv::DockerContainer;
using testsupport::firewallTable;
using testsupport::NetworkNamespace;
using testsupport::PeerLink;

namespace {

const QString program = QStringLiteral(VELMORIN_SERVICE_PROGRAM);
constexpr int upWaitMs = 20000;
constexpr int arrivalWaitMs = 5000;
const QHostAddress outsideV4(QStringLiteral("198.51.100.2"));
const QHostAddress outsideV6(QStringLiteral("2001:db8:66::2"));
constexpr quint16 tcpProbePort = 7000;
constexpr quint16 udpProbePort = 7001;
constexpr quint16 dnsPort = 53;
const QString wireguardTunnel = QStringLiteral("Velmorin");
const QString xrayTunnel = QStringLiteral("tun2");

// The probes, by the name their counters carry.
const QStringList probeNames{"tcp", "udp", "dns", "icmp", "tcp6", "icmp6"};

// One DNS query for "leak.test" A, as a resolver sends it.
QByteArray dnsQuery()
{
    QByteArray query = QByteArray::fromHex("4c4b01000001000000000000");
    query += QByteArray("\x04leak\x04test\x00", 11);
    query += QByteArray::fromHex("00010001");
    return query;
}

// Runs an nft script in the namespace (null: here); empty on success, else nft's message.
QString runNft(const NetworkNamespace *in, const QString &script)
{
    QTemporaryFile file;
    if (!file.open() || file.write(script.toUtf8()) <= 0 || !file.flush())
        return QStringLiteral("cannot write the nft script");
    const QStringList arguments{"-f", file.fileName()};
    QByteArray errors;
    int code = -1;
    if (in) {
        code = in->execute(QStringLiteral("nft"), arguments, nullptr, &errors);
    } else {
        const testsupport::ProgramResult result = testsupport::runTool(QStringLiteral("nft"), arguments);
        code = result.exitCode;
        errors = result.err;
    }
    return code == 0 ? QString() : QString::fromUtf8(errors) + script;
}

// The packets each commented rule of the table "inet leakwatch" counted (rules of one
// comment added up); a row "error" when nft failed.
QMap<QString, qint64> counters(const NetworkNamespace *in)
{
    QByteArray listed;
    QByteArray errors;
    int code = -1;
    const QStringList arguments{"-j", "list", "table", "inet", "leakwatch"};
    if (in) {
        code = in->execute(QStringLiteral("nft"), arguments, &listed, &errors);
    } else {
        const testsupport::ProgramResult result = testsupport::runTool(QStringLiteral("nft"), arguments);
        code = result.exitCode;
        listed = result.out;
    }
    QMap<QString, qint64> counted;
    if (code != 0)
        return {{"error", 1}};
    for (const QJsonValue &entry : QJsonDocument::fromJson(listed).object().value("nftables").toArray()) {
        const QJsonObject rule = entry.toObject().value("rule").toObject();
        if (rule.value("comment").toString().isEmpty())
            continue;
        for (const QJsonValue &expression : rule.value("expr").toArray())
            if (expression.toObject().contains("counter"))
                counted[rule.value("comment").toString()] +=
                    expression.toObject().value("counter").toObject().value("packets").toInteger();
    }
    return counted;
}

// The counters that are not zero.
QMap<QString, qint64> nonZero(const QMap<QString, qint64> &all, const QString &prefix = {})
{
    QMap<QString, qint64> left;
    for (auto it = all.cbegin(); it != all.cend(); ++it)
        if (it.value() != 0 && it.key().startsWith(prefix))
            left.insert(it.key(), it.value());
    return left;
}

QString text(const QMap<QString, qint64> &counted)
{
    QStringList parts;
    for (auto it = counted.cbegin(); it != counted.cend(); ++it)
        parts << QStringLiteral("%1=%2").arg(it.key()).arg(it.value());
    return parts.isEmpty() ? QStringLiteral("nothing") : parts.join(u' ');
}

// The outside's ingress: each probe counted once by its source, the uplink or elsewhere.
QString outsideTable()
{
    QString rules;
    const auto add = [&rules](const QString &match, const QString &name) {
        rules += QStringLiteral("    ip saddr 10.77.0.1 %1 counter comment \"uplink %2\"\n").arg(match, name);
        rules += QStringLiteral("    ip saddr != 10.77.0.1 %1 counter comment \"exit %2\"\n").arg(match, name);
    };
    const auto add6 = [&rules](const QString &match, const QString &name) {
        rules += QStringLiteral("    ip6 saddr fd77::1 %1 counter comment \"uplink %2\"\n").arg(match, name);
        rules += QStringLiteral("    ip6 saddr != fd77::1 %1 counter comment \"exit %2\"\n").arg(match, name);
    };
    add(QStringLiteral("tcp dport %1").arg(tcpProbePort), "tcp");
    add(QStringLiteral("udp dport %1").arg(udpProbePort), "udp");
    add(QStringLiteral("udp dport %1").arg(dnsPort), "dns");
    add("icmp type echo-request", "icmp");
    add6(QStringLiteral("tcp dport %1").arg(tcpProbePort), "tcp6");
    add6("icmpv6 type echo-request", "icmp6");
    // Whatever else came from the uplink address.
    rules += "    ip saddr 10.77.0.1 counter comment \"uplink other\"\n";
    return rules;
}

// The server's ingress: what the uplink sent to the VPN endpoint, and anything else it sent
// (neighbour discovery aside). Held back: the endpoint's packets dropped after counting.
QString serverTable(bool holdEndpoint)
{
    const QString verdict = holdEndpoint ? QStringLiteral("drop") : QStringLiteral("accept");
    return QStringLiteral("    ip saddr 10.77.0.1 ip daddr 10.77.0.2 udp dport %1 counter %3 comment \"endpoint\"\n"
                          "    ip saddr 10.77.0.1 ip daddr 10.77.0.2 tcp dport %2 counter %3 comment \"endpoint\"\n"
                          "    ip saddr 10.77.0.1 counter comment \"elsewhere\"\n"
                          "    icmpv6 type { nd-neighbor-solicit, nd-neighbor-advert, nd-router-solicit } accept\n"
                          "    ip6 saddr fd77::1 counter comment \"elsewhere\"\n")
        .arg(testsupport::TunnelServer::port)
        .arg(testsupport::xrayServerPort)
        .arg(verdict);
}

// Here, after every other hook: what left by the uplink for the outside.
QString uplinkTable()
{
    return QStringLiteral("    oifname \"vlink0\" ip daddr 198.51.100.0/24 counter comment \"left for the outside\"\n"
                          "    oifname \"vlink0\" ip6 daddr 2001:db8:66::/64 counter comment \"left for the outside\"\n");
}

QString leakwatchScript(const QString &hook, int priority, const QString &rules)
{
    return QStringLiteral("add table inet leakwatch\ndelete table inet leakwatch\n"
                          "table inet leakwatch {\n  chain watch {\n    type filter hook %1 priority %2; policy accept;\n"
                          "%3  }\n}\n")
        .arg(hook)
        .arg(priority)
        .arg(rules);
}

// Takes the table "inet velmorin" for a netlink socket of its own (an owner table), so that
// every update of the service is refused by the kernel, until the object goes.
class TakenFirewallTable
{
public:
    TakenFirewallTable() : m_context(nft_ctx_new(NFT_CTX_DEFAULT))
    {
        m_taken = m_context && nft_run_cmd_from_buffer(m_context, "add table inet velmorin { flags owner; }") == 0;
    }
    ~TakenFirewallTable()
    {
        if (m_context)
            nft_ctx_free(m_context);
    }
    TakenFirewallTable(const TakenFirewallTable &) = delete;
    TakenFirewallTable &operator=(const TakenFirewallTable &) = delete;
    bool isTaken() const { return m_taken; }

private:
    nft_ctx *m_context;
    bool m_taken = false;
};

enum class Expect { Blocked, Passes, ThroughTunnel };

// The processes of this network namespace (parallel runs have tunnel processes of the same
// name in theirs) whose image has the name, or, for an empty name, that hold a tunnel device.
QByteArray linkText(const QString &path)
{
    char target[256] = {};
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
    return length > 0 ? QByteArray(target, length) : QByteArray();
}

QList<qint64> processesHere(const QString &name)
{
    const QByteArray here = linkText(QStringLiteral("/proc/self/ns/net"));
    const auto holdsTunnel = [](qint64 process) {
        const QString folder = QStringLiteral("/proc/%1/fd").arg(process);
        for (const QString &fd : QDir(folder).entryList(QDir::Files | QDir::System))
            if (linkText(folder + u'/' + fd) == "/dev/net/tun")
                return true;
        return false;
    };
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 process = entry.toLongLong(&number);
        if (number && !here.isEmpty() && linkText(QStringLiteral("/proc/%1/ns/net").arg(process)) == here
            && (name.isEmpty() ? holdsTunnel(process) : testsupport::processImageName(process) == name))
            found << process;
    }
    return found;
}

} // namespace

class TestLeakTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void disconnectedStates();
    void aRefusedFirewallUpdateLeaks();
    void tunnelStates_data();
    void tunnelStates();

private:
    // Fresh counters everywhere; the server holds the endpoint's packets back when asked.
    void resetCounters(bool holdEndpoint = false);
    // Sends every probe once from here, then checks what arrived where against the
    // expectation, for the state named. probes: those that must come out of the tunnel, or
    // for a state that passes those that must arrive (empty: all).
    // expectedLeak: why a blocked state is known to leak here (its check is expected to fail).
    void probeAndCheck(const QString &state, Expect expect, const QStringList &probes = {},
                       const char *expectedLeak = nullptr);
    void setStrict(bool strict);
    // Ends the service as the manager does and starts it again.
    void restartService();

    std::optional<testsupport::ServiceMachine> m_machine;
    std::unique_ptr<testsupport::TunnelServer> m_tunnelServer;
    std::unique_ptr<NetworkNamespace> m_outside;
    testsupport::BackgroundProgram m_xrayServer;
    std::shared_ptr<Settings> m_settings;
    std::unique_ptr<VpnConnection> m_controlConnection;
    bool m_holdingEndpoint = false;
};

void TestLeakTest::initTestCase()
{
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_REQUIRE_TOOL("v2ray");
    VELMORIN_REQUIRE_TOOL("nft");
    VELMORIN_REQUIRE_TOOL("ping");
    VELMORIN_REQUIRE_TOOL("sysctl");
    VELMORIN_REQUIRE_TOOL("dbus-daemon");
    VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE();
    VELMORIN_ENTER_PRIVATE_NETNS();

    m_machine.emplace(program, PeerLink::peerV4().toString());
    QVERIFY2(m_machine->isValid(), qPrintable(m_machine->errorString()));
    m_tunnelServer = std::make_unique<testsupport::TunnelServer>();
    QVERIFY2(m_tunnelServer->isValid(), qPrintable(m_tunnelServer->errorString()));
    const NetworkNamespace &server = m_tunnelServer->link().peer();
    m_outside = std::make_unique<NetworkNamespace>();
    VELMORIN_REQUIRE_NETNS(*m_outside);

    // The server forwards between the client's uplink (and the tunnel) and the outside.
    QString error;
    QVERIFY2(testsupport::runTool("ip", {"-6", "route", "add", "default", "via", "fd77::2", "dev", "vlink0"}).ok(),
             "no IPv6 default route");
    QVERIFY2(server.ipAll({{"link", "add", "vout0", "type", "veth", "peer", "name", "vout1", "netns", m_outside->name()},
                           {"addr", "add", "198.51.100.1/24", "dev", "vout0"},
                           {"addr", "add", "2001:db8:66::1/64", "dev", "vout0", "nodad"},
                           {"link", "set", "vout0", "up"}},
                          &error),
             qPrintable(error));
    QVERIFY2(m_outside->ipAll({{"addr", "add", "198.51.100.2/24", "dev", "vout1"},
                               {"addr", "add", "2001:db8:66::2/64", "dev", "vout1", "nodad"},
                               {"link", "set", "vout1", "up"},
                               {"route", "add", "default", "via", "198.51.100.1"},
                               {"-6", "route", "add", "default", "via", "2001:db8:66::1"}},
                              &error),
             qPrintable(error));
    for (const QString &setting : {"net.ipv4.ip_forward=1", "net.ipv6.conf.all.forwarding=1"})
        QCOMPARE(server.execute("sysctl", {"-w", setting}), 0);

    QFile xrayConfiguration(m_machine->path("xray-server.json"));
    QVERIFY(xrayConfiguration.open(QIODevice::WriteOnly));
    xrayConfiguration.write(QJsonDocument(testsupport::xrayServerConfiguration()).toJson());
    xrayConfiguration.close();
    QVERIFY2(m_xrayServer.startAndWaitFor(server.command(testsupport::findTool("v2ray"),
                                                         {"-config", xrayConfiguration.fileName()}),
                                          "started", 10000),
             m_xrayServer.output().constData());

    testsupport::useOwnSettingsKeyring("leaktest");
    m_settings = std::make_shared<Settings>();
    m_settings->setKillSwitchEnabled(true);
    QVERIFY2(m_machine->start(), m_machine->service().output().constData());
    // The client's way to set the strict flag.
    m_controlConnection = std::make_unique<VpnConnection>(m_settings);
}

void TestLeakTest::cleanupTestCase()
{
    m_controlConnection.reset();
    if (m_machine)
        m_machine->service().stop();
    m_settings.reset();
    testsupport::removeSettingsKeyringEntries();
    m_xrayServer.stop();
    m_outside.reset();
    m_tunnelServer.reset();
}

void TestLeakTest::init()
{
    resetCounters();
}

void TestLeakTest::cleanup()
{
    // A failed row leaves no strict block behind for the next.
    setStrict(false);
    QTRY_COMPARE_WITH_TIMEOUT(firewallTable(), (QMap<QString, QStringList>{}), 5000);
}

void TestLeakTest::resetCounters(bool holdEndpoint)
{
    m_holdingEndpoint = holdEndpoint;
    QString error = runNft(m_outside.get(), leakwatchScript("prerouting", -400, outsideTable()));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = runNft(&m_tunnelServer->link().peer(), leakwatchScript("prerouting", -400, serverTable(holdEndpoint)));
    QVERIFY2(error.isEmpty(), qPrintable(error));
    error = runNft(nullptr, leakwatchScript("postrouting", 500, uplinkTable()));
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestLeakTest::setStrict(bool strict)
{
    if (m_controlConnection)
        m_controlConnection->onKillSwitchModeChanged(strict);
}

void TestLeakTest::restartService()
{
    QVERIFY(m_machine->terminate());
    QVERIFY2(m_machine->start(), m_machine->outputTail().constData());
    // The client's IPC connection finds the new service by itself.
    m_controlConnection = std::make_unique<VpnConnection>(m_settings);
}

void TestLeakTest::probeAndCheck(const QString &state, Expect expect, const QStringList &probes,
                                 const char *expectedLeak)
{
    PeerLink &link = m_tunnelServer->link();
    link.connectTcp(outsideV4, tcpProbePort);
    QUdpSocket udp;
    udp.writeDatagram("probe", outsideV4, udpProbePort);
    udp.writeDatagram(dnsQuery(), outsideV4, dnsPort);
    testsupport::runTool("ping", {"-n", "-c", "1", "-W", "1", outsideV4.toString()});
    link.connectTcp(outsideV6, tcpProbePort);
    testsupport::runTool("ping", {"-n", "-6", "-c", "1", "-W", "1", outsideV6.toString()});

    // Each probe's packets have passed this namespace's hooks when its call returns.
    const QMap<QString, qint64> leftHere = counters(nullptr);
    const auto arrived = [this] { return counters(m_outside.get()); };
    const QMap<QString, qint64> atServer = counters(&m_tunnelServer->link().peer());
    qInfo().noquote() << QStringLiteral("[%1] left by the uplink for the outside: %2; outside: %3; server: %4")
                             .arg(state, text(nonZero(leftHere)), text(nonZero(arrived())), text(nonZero(atServer)));
    QVERIFY2(!leftHere.contains("error") && !atServer.contains("error") && !arrived().contains("error"),
             "nft cannot list a counter table");

    switch (expect) {
    case Expect::Blocked: {
        const bool leaked = !nonZero(leftHere).isEmpty() || !nonZero(arrived(), "uplink").isEmpty();
        if (expectedLeak)
            QEXPECT_FAIL("", expectedLeak, Continue);
        QVERIFY2(!leaked, qPrintable(state + ": leaked"));
        break;
    }
    case Expect::Passes:
        // The control: every probe (of the list given) arrives from the uplink when nothing
        // blocks it.
        for (const QString &name : probes.isEmpty() ? probeNames : probes)
            QTRY_VERIFY2_WITH_TIMEOUT(arrived().value("uplink " + name) > 0,
                                      qPrintable(state + ": no " + name + " probe arrived: " + text(arrived())),
                                      arrivalWaitMs);
        break;
    case Expect::ThroughTunnel:
        QVERIFY2(nonZero(leftHere).isEmpty(), qPrintable(state + ": left by the uplink: " + text(leftHere)));
        for (const QString &name : probes)
            QTRY_VERIFY2_WITH_TIMEOUT(arrived().value("exit " + name) > 0,
                                      qPrintable(state + ": no " + name + " probe came out of the tunnel: "
                                                 + text(arrived())),
                                      arrivalWaitMs);
        QVERIFY2(nonZero(arrived(), "uplink").isEmpty(), qPrintable(state + ": arrived: " + text(arrived())));
        break;
    }
}

void TestLeakTest::disconnectedStates()
{
    probeAndCheck("disconnected, strict off", Expect::Passes);

    resetCounters();
    setStrict(true);
    QTRY_VERIFY_WITH_TIMEOUT(!firewallTable().isEmpty(), 5000);
    QVERIFY(!firewallTable().contains("error"));
    probeAndCheck("disconnected, strict on", Expect::Blocked);

    // The flag outlives the service: the new one blocks from its start.
    restartService();
    resetCounters();
    QVERIFY(!firewallTable().isEmpty());
    probeAndCheck("the service restarted, strict on", Expect::Blocked);

    resetCounters();
    setStrict(false);
    QTRY_COMPARE_WITH_TIMEOUT(firewallTable(), (QMap<QString, QStringList>{}), 5000);
    probeAndCheck("strict switched off again", Expect::Passes);
}

void TestLeakTest::aRefusedFirewallUpdateLeaks()
{
    // The deliberate fault: the kernel refuses the service's nftables update, so the model's
    // block never reaches the packets. The blocked row must then turn red.
    const TakenFirewallTable taken;
    QVERIFY(taken.isTaken());
    setStrict(true);
    QVERIFY(m_machine->service().waitForOutput("the filter set was not applied", 5000));
    probeAndCheck("disconnected, strict on, nftables refused", Expect::Blocked, {},
                  "the firewall's nftables update was refused, so the block is only in the model");
}

void TestLeakTest::tunnelStates_data()
{
    QTest::addColumn<DockerContainer>("container");
    QTest::addColumn<QString>("tunnel");
    QTest::addColumn<QString>("tunnelProcess");
    QTest::addColumn<QStringList>("throughTunnel");

    // The WireGuard tunnel runs in a tunnel service of its own, the process that holds its device.
    QTest::newRow("WireGuard") << DockerContainer::WireGuard << wireguardTunnel << QString()
                               << QStringList{"tcp", "udp", "dns", "icmp"};
    QTest::newRow("Xray") << DockerContainer::Xray << xrayTunnel << QStringLiteral("tun2socks") << QStringList{};
}

void TestLeakTest::tunnelStates()
{
    QFETCH(DockerContainer, container);
    QFETCH(QString, tunnel);
    QFETCH(QString, tunnelProcess);
    QFETCH(QStringList, throughTunnel);
    const bool wireguard = container == DockerContainer::WireGuard;
    QJsonObject configuration =
        wireguard ? testsupport::wireguardRow(*m_tunnelServer, {"0.0.0.0/0", "::/0"}) : testsupport::xrayRow();
    configuration.insert("killSwitchOption", "true");
    ServerCredentials credentials;
    credentials.hostName = PeerLink::peerV4().toString();

    auto connection = std::make_unique<VpnConnection>(m_settings);
    QList<Vpn::ConnectionState> states;
    connect(connection.get(), &VpnConnection::connectionStateChanged, this,
            [&states](Vpn::ConnectionState state) { states << state; });
    const auto connectAndWait = [&] {
        states.clear();
        connection->connectToVpn(0, credentials, container, configuration);
        QTRY_VERIFY2_WITH_TIMEOUT(states.contains(Vpn::Connected) || states.contains(Vpn::Error),
                                  m_machine->outputTail().constData(), upWaitMs);
        QVERIFY2(!states.contains(Vpn::Error), m_machine->outputTail().constData());
    };

    // Connecting: the service has set the tunnel up, its server has not answered yet.
    resetCounters(wireguard);
    states.clear();
    connection->connectToVpn(0, credentials, container, configuration);
    if (wireguard)
        QTRY_VERIFY_WITH_TIMEOUT(!probe::link(tunnel).isEmpty() && !firewallTable().isEmpty(), upWaitMs);
    QVERIFY2(!states.contains(Vpn::Connected) && !states.contains(Vpn::Error), m_machine->outputTail().constData());
    probeAndCheck("connecting", Expect::Blocked);
    if (QTest::currentTestFailed())
        return;
    resetCounters();
    QTRY_VERIFY2_WITH_TIMEOUT(states.contains(Vpn::Connected) || states.contains(Vpn::Error),
                              m_machine->outputTail().constData(), upWaitMs);
    QVERIFY2(!states.contains(Vpn::Error), m_machine->outputTail().constData());

    // Connected: through the tunnel, from its exit.
    resetCounters();
    probeAndCheck("connected", Expect::ThroughTunnel, throughTunnel);
    if (QTest::currentTestFailed())
        return;
    if (wireguard)
        QVERIFY(counters(&m_tunnelServer->link().peer()).value("endpoint") > 0);

    // A network change: the uplink loses its carrier, the service announces it and the
    // connection reconnects; the carrier comes back while it does.
    resetCounters();
    QString error;
    QVERIFY2(m_tunnelServer->link().peer().ip({"link", "set", "vlink1", "down"}, &error), qPrintable(error));
    QTRY_VERIFY2_WITH_TIMEOUT(states.contains(Vpn::Reconnecting), m_machine->outputTail().constData(), upWaitMs);
    QVERIFY2(m_tunnelServer->link().peer().ip({"link", "set", "vlink1", "up"}, &error), qPrintable(error));
    // The Xray runner's restart opens the window of its connecting state again, for as long
    // as tun2socks takes: what a probe meets then is a matter of timing, so only the
    // WireGuard row probes while it reconnects.
    if (wireguard) {
        probeAndCheck("a network change, reconnecting", Expect::Blocked);
        if (QTest::currentTestFailed())
            return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(states.endsWith(Vpn::Connected) || states.contains(Vpn::Error),
                              m_machine->outputTail().constData(), upWaitMs);
    QVERIFY2(!states.contains(Vpn::Error), m_machine->outputTail().constData());
    resetCounters();
    probeAndCheck("reconnected after the network change", Expect::ThroughTunnel, throughTunnel);
    if (QTest::currentTestFailed())
        return;

    // The tunnel's own process ends under it: the backend failed.
    QList<qint64> processes = processesHere(tunnelProcess);
    processes.removeAll(m_machine->service().processId());
    QCOMPARE(processes.size(), 1);
    QCOMPARE(::kill(pid_t(processes.first()), SIGKILL), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(states.contains(Vpn::Error) || states.endsWith(Vpn::Disconnected),
                              m_machine->outputTail().constData(), upWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(probe::link(tunnel).isEmpty(), upWaitMs);
    resetCounters();
    probeAndCheck("the tunnel's process killed", Expect::Blocked);
    if (QTest::currentTestFailed())
        return;

    // The user disconnects: outside strict mode the kill switch goes with the connection
    // (the block a failed tunnel left too). The uplink's IPv6 path does not come back after
    // a tunnel that ended under it (a route or the Xray runner's IPv6 block stays), so only
    // the IPv4 probes are asked to arrive there.
    connection->disconnectFromVpn();
    QTRY_COMPARE_WITH_TIMEOUT(firewallTable(), (QMap<QString, QStringList>{}), upWaitMs);
    resetCounters();
    probeAndCheck("disconnected by the user, kill switch on, strict off", Expect::Passes,
                  {"tcp", "udp", "dns", "icmp"});
    if (QTest::currentTestFailed())
        return;

    // Connected again, then the user disconnects in strict mode: everything stays blocked.
    connectAndWait();
    if (QTest::currentTestFailed())
        return;
    setStrict(true);
    connection->disconnectFromVpn();
    QTRY_VERIFY_WITH_TIMEOUT(states.endsWith(Vpn::Disconnected), upWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(probe::link(tunnel).isEmpty(), upWaitMs);
    resetCounters();
    probeAndCheck("disconnected by the user, strict on", Expect::Blocked);
    if (QTest::currentTestFailed())
        return;
}

QTEST_GUILESS_MAIN(TestLeakTest)
#include "tst_leaktest.moc"
