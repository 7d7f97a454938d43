/*
 * Runs a WindowsDaemon in this process and steers it with the JSON messages of a PipeClient, then
 * checks the result from outside: in the kernel's links, the process table, the service registry,
 * the filter model and the log. The machine's folders and the WireGuard server are set up once and
 * serve every test, while each test starts its own daemon and pipe server through startDaemon()
 * and cleanup() takes them down. A test usually gets a client from connectedClient(), sends
 * activation() and waits for a reply by its type. Replies pile up in the client's message list, so
 * the order of events is judged by their indexes in it. The filter model, the driver model and the
 * kill switch are process-wide, which is why init() and cleanup() put them back between tests.
 */
#include "windowsdaemon.h"

#include "daemonlocalserver.h"
#include "firewall/filterengine.h"
#include "killswitch.h"
#include "knownfolders/knownfolders.h"
#include "logger.h"
#include "nftablescheck.h"
#include "pipeclient.h"
#include "privatenetns.h"
#include "registry/machinekey.h"
#include "servicelog.h"
#include "servicestate.h"
#include "splittunnel/splittunneldriver.h"
#include "splittunnel/splittunnelmodel.h"
#include "systemstate.h"
#include "testsupport.h"
#include "tunnelconfigfile.h"
#include "tunnelprobe.h"
#include "tunnelserver.h"
#include "wireguardgo.h"
#include "wireguardprotocol.h"
#include "wireguardrunnerconfiguration.h"
#include "windowsfirewall.h"
#include "wireguardutilswindows.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

// The Windows daemon behind the real command socket, in this test's own network namespace
// (A), with a WireGuard socket folder, a service registry, Program Files, ProgramData and
// machine keys of its own. "activate" brings up the per-tunnel service, whose program is the
// service program itself as the tunnel child, running the tunnel library and wireguard-go
// "Velmorin" in A. The server is a wireguard-go in a peer namespace (B) behind a veth pair:
// A has 10.77.0.1 and its default route through B's 10.77.0.2. The split-tunnel driver is
// the platform's model, present when its file lies beside this program (in a folder of its
// own). wg, ip, ping, nft, /proc and the firewall model judge.

namespace probe = testsupport::tunnelprobe;
using testsupport::filterTexts;

namespace {

// One name for three things that have to agree: the network interface, the key to
// TunnelConfigFile::path() and the part after the dollar sign in the service name below.
const QString tunnelName = QStringLiteral("Velmorin");
const QString tunnelServiceName = QStringLiteral("VelmorinWGTunnel$Velmorin");
constexpr quint16 serverPort = testsupport::TunnelServer::port;
// An upper bound, not a delay: the waits that use it end as soon as their condition holds.
constexpr int upWaitMs = 15000;
// The tunnel service's watchdog looks every 2000 ms.
constexpr int lossWaitMs = 10000;

// No file is made at this path; the tests only pass the text on to the daemon.
const QString excludedApp = QStringLiteral("C:/Apps/app.exe");

bool pingThroughTheTunnel(int count = 1)
{
    return testsupport::runProgram(testsupport::findTool("ping"),
                                   {"-c", QString::number(count), "-i", "0.2", "-W", "2", "10.8.0.1"})
        .ok();
}

// The file's presence is what counts, and it counts when the daemon is constructed. A test that
// wants the driver creates the file before startDaemon(); initTestCase() and cleanup() remove it
// for the others.
QString driverFile()
{
    return QCoreApplication::applicationDirPath() + u'/' + QLatin1String(splittunnel::driverFileName);
}

// The kill switch's block of every address, both ways and both families.
QStringList blockAllFilters()
{
    return filterTexts().filter(QRegularExpression("^Block Internet: Block traffic (to|from) (0\\.0\\.0\\.0|::)/0 "));
}

} // namespace

// Qt Test runs the private slots in the order they are declared, and the last test depends on
// that. The members from m_machine to m_tunnelServer live through the whole run; only the pipe
// server and the daemon are replaced for each test.
class TestWindowsDaemon : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void activateBringsTheTunnelUpAndDeactivateTakesItDown();
    void wireguardProtocolConnectsThroughTheDaemon();
    void aTunnelChildThatDiesIsABackendFailure();
    void excludedAppsWithoutTheDriver();
    void excludedAppsWithTheDriver();
    void failedActivations_data();
    void failedActivations();
    void aFailedServerSwitchKeepsTheTunnelAndItsKillSwitch();
    // Last: it reads the log of the whole run.
    void noLogHoldsAKey();

private:
    void startDaemon();
    QJsonObject activation(bool killSwitch = false, const QStringList &apps = {}) const;
    QJsonObject runnerConfiguration() const;
    // A client that has had the daemon's first answer.
    std::unique_ptr<PipeClient> connectedClient();
    // Looks for the type from index "from" on. Since old messages stay in the list, a caller that
    // expects a new reply of a type already seen passes the list's size, or the index of a later
    // message, to skip the earlier one.
    bool waitForType(PipeClient &client, const QString &type, int timeoutMs = upWaitMs, qsizetype from = 0);

    // Declared first and so destroyed last, after the members whose files and folders lie in it.
    QTemporaryDir m_machine;
    std::unique_ptr<ServiceLog> m_log;
    std::unique_ptr<testsupport::TemporaryServiceRegistry> m_registry;
    std::unique_ptr<testsupport::ScopedEnvironment> m_environment;
    std::unique_ptr<testsupport::TunnelServer> m_tunnelServer;
    // cleanup() resets this before m_daemon, so the command socket is gone before the daemon
    // behind it.
    std::unique_ptr<DaemonLocalServer> m_pipeServer;
    std::unique_ptr<WindowsDaemon> m_daemon;
};

void TestWindowsDaemon::initTestCase()
{
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_REQUIRE_TOOL("ping");
    VELMORIN_REQUIRE_TOOL("nft");
    VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE();
    // Has to come before the server and the first daemon: interfaces, sockets and nft tables made
    // from here on belong to the private namespace and leave the host's network alone.
    VELMORIN_ENTER_PRIVATE_NETNS();

    // The pipe server's socket folder, made by hand here; the environment variable set below
    // points both ends of the socket at it.
    QVERIFY(m_machine.isValid() && QDir().mkpath(m_machine.filePath("run")));
    m_log = std::make_unique<ServiceLog>(m_machine.filePath("ProgramData"));
    m_registry = std::make_unique<testsupport::TemporaryServiceRegistry>();
    QVERIFY(m_registry->isValid());
    m_environment = std::make_unique<testsupport::ScopedEnvironment>();
    m_environment->set(knownfolders::programFilesOverride, m_machine.filePath("Program Files"));
    m_environment->set(registry::machineKeyRootVariable, m_machine.filePath("keys"));
    m_environment->set(qelv::ipc::socketFolderVariable, m_machine.filePath("run"));
    // A file left by a run that broke off would pass for an installed driver and turn
    // excludedAppsWithoutTheDriver() into the other case.
    QFile::remove(driverFile());

    // One server for the whole run means one set of keys, so noLogHoldsAKey() can search the log
    // of all tests for the same few strings.
    m_tunnelServer = std::make_unique<testsupport::TunnelServer>();
    QVERIFY2(m_tunnelServer->isValid(), qPrintable(m_tunnelServer->errorString()));
}

void TestWindowsDaemon::init()
{
    // Both models keep their state in the process, not in the daemon. They are emptied before a
    // daemon exists, so that the filters and driver calls a test sees are its own.
    fwpm::resetForTesting();
    splittunnel::resetModelForTesting();
}

void TestWindowsDaemon::cleanup()
{
    m_pipeServer.reset();
    m_daemon.reset();
    // Takes back the strict mode that one row of failedActivations() switches on; otherwise the
    // tests after it would run under it.
    KillSwitch::instance()->refreshKillSwitch(false);
    // create() hands back the living instance if there is one, so this deletes the firewall the
    // test used and the next test gets a new one.
    delete WindowsFirewall::create(nullptr);
    QFile::remove(driverFile());
    // The result is ignored because the link is usually gone by now. It matters for
    // failedActivations(), which puts a bridge under the tunnel's name.
    testsupport::runProgram(testsupport::findTool("ip"), {"link", "delete", tunnelName});
}

void TestWindowsDaemon::cleanupTestCase()
{
    m_tunnelServer.reset();
}

// The order counts: the tunnel service is told which program to run before the pipe server starts
// to listen, so no activation can arrive while it would still start another one.
void TestWindowsDaemon::startDaemon()
{
    m_daemon = std::make_unique<WindowsDaemon>();
    QVERIFY(m_daemon->wireguardUtilsForTesting());
    m_daemon->wireguardUtilsForTesting()->tunnelServiceForTesting().setServiceProgramForTesting(
        QStringLiteral(VELMORIN_SERVICE_PROGRAM));
    m_pipeServer = std::make_unique<DaemonLocalServer>();
    QVERIFY(m_pipeServer->initialize());
}

QJsonObject TestWindowsDaemon::activation(bool killSwitch, const QStringList &apps) const
{
    return QJsonObject{
        {"type", "activate"},
        {"privateKey", m_tunnelServer->clientKeys().privateKey},
        {"deviceIpv4Address", "10.8.0.2/32"},
        {"deviceIpv6Address", "fd58:baa6:dead::1"},
        {"serverPublicKey", m_tunnelServer->serverKeys().publicKey},
        {"serverPskKey", m_tunnelServer->presharedKey()},
        {"serverIpv4AddrIn", "10.77.0.2"},
        {"serverIpv4Gateway", "10.77.0.2"},
        {"deviceMTU", "1380"},
        {"serverPort", serverPort},
        {"primaryDnsServer", "10.8.0.1"},
        {"allowedIPAddressRanges", QJsonArray{QJsonObject{{"address", "10.8.0.0"}, {"range", 24}, {"isIpv6", false}}}},
        {"excludedAddresses", QJsonArray{"10.77.0.2"}},
        {"vpnDisabledApps", QJsonArray::fromStringList(apps)},
        {"killSwitchOption", killSwitch ? "true" : "false"},
        {"routeLanThroughVpn", "false"},
    };
}

// What the connection engine hands the WireGuard runner for this server.
QJsonObject TestWindowsDaemon::runnerConfiguration() const
{
    // The same tunnel as activation() describes, in the client's own key names: the keys,
    // addresses, MTU and port have to match it, or the server would not answer.
    return testsupport::wireguardRunnerConfiguration(QJsonObject{{"client_priv_key", m_tunnelServer->clientKeys().privateKey},
                                                                 {"client_ip", "10.8.0.2"},
                                                                 {"server_pub_key", m_tunnelServer->serverKeys().publicKey},
                                                                 {"psk_key", m_tunnelServer->presharedKey()},
                                                                 {"hostName", "10.77.0.2"},
                                                                 {"mtu", "1380"},
                                                                 {"port", serverPort},
                                                                 {"allowed_ips", QJsonArray{"10.8.0.0/24"}}},
                                                     "10.77.0.2", "10.8.0.1", "10.8.0.1");
}

// Returns null when either wait runs out, so callers check the pointer first. On success the
// message list already holds a "status" reply; later searches that must not find it start at a
// higher index.
std::unique_ptr<PipeClient> TestWindowsDaemon::connectedClient()
{
    auto client = std::make_unique<PipeClient>();
    if (!QTest::qWaitFor([&client] { return client->isConnected(); }, 5000))
        return nullptr;
    // A connected socket only shows that somebody listens. The answer to this request shows that
    // commands are read and answered as well.
    client->sendType("status");
    if (!waitForType(*client, "status", 5000))
        return nullptr;
    return client;
}

bool TestWindowsDaemon::waitForType(PipeClient &client, const QString &type, int timeoutMs, qsizetype from)
{
    // qWaitFor() keeps the event loop turning, which the daemon, the pipe server and the client
    // need because they all live in this thread. A message that is already there is found at once.
    return QTest::qWaitFor([&] { return client.indexOf(type, from) >= 0; }, timeoutMs);
}

void TestWindowsDaemon::activateBringsTheTunnelUpAndDeactivateTakesItDown()
{
    startDaemon();
    const std::unique_ptr<PipeClient> client = connectedClient();
    QVERIFY(client);
    client->send(activation());
    QVERIFY(waitForType(*client, "connected"));
    // Compares the whole object, so an additional field would fail as well as a wrong key.
    QCOMPARE(client->messages.at(client->indexOf("connected")),
             (QJsonObject{{"type", "connected"}, {"pubkey", m_tunnelServer->serverKeys().publicKey}}));

    // The per-tunnel service runs the service program as the tunnel child, whose command
    // line names the section's file, not the key.
    const servicemanager::ServiceStatusProcess service = testsupport::services::statusOf(tunnelServiceName);
    QCOMPARE(service.currentState, servicemanager::serviceRunning);
    const qint64 child = service.processId;
    QCOMPARE(QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(child))).canonicalFilePath(),
             QFileInfo(QStringLiteral(VELMORIN_SERVICE_PROGRAM)).canonicalFilePath());
    const QString keyFile = TunnelConfigFile::path(tunnelName);
    const QList<QByteArray> commandLine = probe::procFile(child, "cmdline").split('\0');
    // Each argument in /proc's cmdline ends with a NUL, so splitting leaves one empty piece at the
    // end: program, "tunneldaemon", the file and an empty one. mid(1) drops the program, which was
    // checked through its exe link.
    QCOMPARE(commandLine.mid(1), (QList<QByteArray>{"tunneldaemon", QFile::encodeName(keyFile), QByteArray()}));
    const testsupport::FileState file = testsupport::fileState(keyFile);
    QVERIFY(file.regularFile);
    // The file holds the private key, hence read and write for root and nothing for anybody else.
    QCOMPARE(file.permissions, 0600u);
    QCOMPARE(file.owner, 0u);
    // WireGuard's configuration socket takes keys in hex while the client sends base64, so a leak
    // could show in either form. Both are looked for in the child and the processes that belong to
    // it.
    const QByteArray rawKey = QByteArray::fromBase64(m_tunnelServer->clientKeys().privateKey.toLatin1());
    const QStringList holders = probe::processesHolding(child, {m_tunnelServer->clientKeys().privateKey.toLatin1(), rawKey.toHex()});
    QVERIFY2(holders.isEmpty(), qPrintable(holders.join(", ")));
    // The tree starts with the child itself; its one descendant has to be wireguard-go.
    QVERIFY(probe::processTree(child).size() == 2
            && testsupport::processImageName(probe::processTree(child).at(1)) == "wireguard-go");

    // wireguard-go "Velmorin" in this namespace, with the interface section's settings and
    // the peer the daemon gave it; traffic crosses it.
    const QJsonObject link = probe::link(tunnelName);
    QVERIFY(probe::isUp(link));
    QCOMPARE(link.value("mtu").toInt(), 1380);
    QVERIFY(probe::addresses(link).contains("10.8.0.2/32"));
    // Row 0 of wg's dump is the interface and row 1 the first peer, whose column 0 is its public
    // key. value() turns a missing row into an empty text, so a tunnel without a peer fails the
    // comparison instead of reading past the end.
    QCOMPARE(probe::dump(tunnelName).value(1).value(0), m_tunnelServer->serverKeys().publicKey);
    QVERIFY(pingThroughTheTunnel());
    client->sendType("status");
    // The search starts at "connected", since the status reply from connectedClient() lies before
    // it and knows nothing of the tunnel. The ping above has already moved bytes both ways, so
    // both counters have to be above zero.
    QVERIFY(waitForType(*client, "status", 5000, client->indexOf("connected")));
    const QJsonObject status = client->messages.at(client->indexOf("status", client->indexOf("connected")));
    QCOMPARE(status.value("connected").toBool(), true);
    QVERIFY(status.value("rxBytes").toInteger() > 0 && status.value("txBytes").toInteger() > 0);

    // The child's lines and the tunnel's ring log reach the service log.
    QTRY_VERIFY_WITH_TIMEOUT(m_log->lines("tunnel.dll").contains("[INFO] Address and MTU set; the adapter is up"),
                             5000);
    QVERIFY(m_log->lines("WindowsDaemonTunnel").contains("[DEBUG] Tunnel daemon service is starting"));

    // Remembers the list's length, so that only a "disconnected" sent after the request counts.
    const qsizetype before = client->messages.size();
    client->sendType("deactivate");
    QVERIFY(waitForType(*client, "disconnected", 5000, before));
    // The link, the service and the key file have to be gone by the time "disconnected" arrives
    // and are checked without waiting. The child's end and its last log line may come a little
    // later and are polled.
    QVERIFY(probe::link(tunnelName).isEmpty());
    QVERIFY(!testsupport::services::openAll(tunnelServiceName).isValid());
    QVERIFY(!testsupport::fileState(keyFile).exists);
    QTRY_VERIFY_WITH_TIMEOUT(!testsupport::processIsAlive(child), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(m_log->lines("tunnel.dll").contains("[INFO] The tunnel service stopped"), 5000);
}

void TestWindowsDaemon::wireguardProtocolConnectsThroughTheDaemon()
{
    startDaemon();
    WireguardProtocol runner(runnerConfiguration());
    quint64 received = 0;
    // The signal carries what was added since the last one, not a total, so the test sums the
    // values.
    connect(&runner, &VpnProtocol::bytesChanged, this, [&received](qulonglong in, qulonglong) { received += in; });
    // start() only reports that the attempt began; the connection itself is seen through the state
    // polled below.
    QCOMPARE(runner.start(), qelv::ErrorCode::NoError);
    QTRY_COMPARE_WITH_TIMEOUT(runner.connectionState(), Vpn::Connected, upWaitMs);

    // The runner polls the daemon's counters every second; they grow with the traffic.
    QTRY_VERIFY_WITH_TIMEOUT(received > 0, 5000);
    // The handshake alone already gives some bytes, so the traffic of the pings is measured from
    // here. A reply is 20 bytes of IPv4 header, 8 of ICMP and ping's default 56 of data, 84 in
    // all; five make 420. WireGuard's own overhead comes on top, which makes this a lower bound.
    const quint64 idle = received;
    QVERIFY(pingThroughTheTunnel(5));
    // Five echo replies of 84 bytes, each in a WireGuard data message of its own.
    QTRY_VERIFY_WITH_TIMEOUT(received >= idle + 5 * 84, 5000);
    const QStringList shown = probe::dump(tunnelName).value(1);
    // Column 5 of the peer's row is the bytes received by wg's own count. The sum of the
    // increments may lag behind it but not pass it, as it would if one were reported twice.
    QVERIFY(received <= shown.value(5).toULongLong());

    runner.stop();
    QCOMPARE(runner.connectionState(), Vpn::Disconnected);
    QTRY_VERIFY_WITH_TIMEOUT(probe::link(tunnelName).isEmpty(), 5000);
}

void TestWindowsDaemon::aTunnelChildThatDiesIsABackendFailure()
{
    startDaemon();
    const std::unique_ptr<PipeClient> client = connectedClient();
    QVERIFY(client);
    client->send(activation());
    QVERIFY(waitForType(*client, "connected"));
    const qint64 child = testsupport::services::statusOf(tunnelServiceName).processId;
    // The check for a positive id comes first because kill() with 0 would signal this test's own
    // process group. SIGKILL leaves the child no chance to report or tidy up, so the daemon has to
    // notice the loss by itself.
    QVERIFY(child > 0 && kill(pid_t(child), SIGKILL) == 0);

    // The wait's own result is dropped: if it runs out, indexOf() gives -1 and the check below
    // fails.
    const qsizetype failure = [&] {
        waitForType(*client, "backendFailure", lossWaitMs);
        return client->indexOf("backendFailure");
    }();
    QVERIFY(failure >= 0);
    QCOMPARE(client->messages.at(failure), (QJsonObject{{"type", "backendFailure"}, {"errorCode", 1}}));
    // Searching from the index after the failure also proves the order: the reason first, then
    // "disconnected".
    QVERIFY(waitForType(*client, "disconnected", 5000, failure + 1));
    QVERIFY(m_log->lines("WindowsDaemon").contains("[WARNING] Tunnel service is down"));
    // The dead child could remove neither its service nor its key file, so the daemon has to have
    // done both.
    QVERIFY(!testsupport::services::openAll(tunnelServiceName).isValid());
    QVERIFY(!testsupport::fileState(TunnelConfigFile::path(tunnelName)).exists);
    QTRY_VERIFY_WITH_TIMEOUT(probe::link(tunnelName).isEmpty(), 5000);
}

void TestWindowsDaemon::excludedAppsWithoutTheDriver()
{
    startDaemon();
    QVERIFY(!m_daemon->hasSplitTunnelForTesting());
    const std::unique_ptr<PipeClient> client = connectedClient();
    QVERIFY(client);
    client->send(activation(false, {excludedApp}));
    QVERIFY(waitForType(*client, "connected"));
    const qsizetype failure = client->indexOf("backendFailure");
    // The missing driver is reported while the tunnel comes up, not instead of it: the failure
    // precedes "connected", and the ping below still gets through.
    QVERIFY(failure >= 0 && failure < client->indexOf("connected"));
    QCOMPARE(client->messages.at(failure), (QJsonObject{{"type", "backendFailure"}, {"errorCode", 2}}));
    QVERIFY(pingThroughTheTunnel());

    // A tunnel that is not WireGuard asks through the kill switch: the same failure.
    QList<DaemonError> failures;
    // The daemon and this object share a thread, so the slot runs inside enablePeerTraffic() and
    // the list is complete when the call returns.
    connect(m_daemon.get(), &Daemon::backendFailure, this, [&failures](DaemonError reason) { failures << reason; });
    QVERIFY(KillSwitch::instance()->enablePeerTraffic(
        QJsonObject{{"vpnServer", "10.77.0.2"}, {"splitTunnelApps", QJsonArray{excludedApp}}, {"killSwitchOption", "false"}}));
    QCOMPARE(failures, QList<DaemonError>{DaemonError::SplitTunnelUnavailable});
    QVERIFY(m_log->lines("WindowsDaemon").contains("[ERROR] Split tunnel manager is not initialized"));
}

void TestWindowsDaemon::excludedAppsWithTheDriver()
{
    {
        // An empty file is enough. The inner block closes it before startDaemon(), where the
        // daemon looks for it.
        QFile driver(driverFile());
        QVERIFY(driver.open(QIODevice::WriteOnly));
    }
    startDaemon();
    QVERIFY(m_daemon->hasSplitTunnelForTesting());
    QCOMPARE(splittunnel::stateForTesting(), qint32(splittunnel::StateInitialized));
    const std::unique_ptr<PipeClient> client = connectedClient();
    QVERIFY(client);
    client->send(activation(false, {excludedApp}));
    QVERIFY(waitForType(*client, "connected"));
    QCOMPARE(client->indexOf("backendFailure"), -1);
    // The driver splits the application off, between the tunnel's address and the one of
    // the adapter that reaches the server.
    QCOMPARE(splittunnel::stateForTesting(), qint32(splittunnel::StateRunning));
    QCOMPARE(m_daemon->inetAdapterIndexForTesting(), int(m_tunnelServer->link().localIndex()));
    QByteArray addresses;
    // Keeps the input of the last such call, in case addresses were registered more than once.
    for (const splittunnel::DeviceCall &call : splittunnel::callsForTesting())
        if (call.ioControlCode == splittunnel::ioctlRegisterAddresses)
            addresses = call.input;
    QCOMPARE(addresses.left(8), QByteArray::fromHex("0a0800020a4d0001"));

    // A deactivation stops it.
    splittunnel::clearCallsForTesting();
    client->sendType("deactivate");
    QVERIFY(waitForType(*client, "disconnected", 5000));
    QStringList codes;
    // State queries are left out, as they change nothing and their number does not matter; what
    // remains has to be exactly one control call.
    for (const splittunnel::DeviceCall &call : splittunnel::callsForTesting())
        if (call.kind == splittunnel::DeviceCall::Kind::Control && call.ioControlCode != splittunnel::ioctlGetState)
            codes << QString::number(call.ioControlCode, 16);
    QCOMPARE(codes, QStringList{"80000023"});
    QVERIFY(splittunnel::stateForTesting() != splittunnel::StateRunning);

    // A tunnel that is not WireGuard: the adapter outside is the one that reaches its server
    // when the client names none, and an activation without applications stops the split.
    QString error;
    // A TUN device stands for the other tunnel's adapter. No program has to serve it, since the
    // daemon only needs its index and address.
    QVERIFY2(testsupport::runProgram(testsupport::findTool("ip"), {"tuntap", "add", "dev", "tun2", "mode", "tun"}).ok()
                 && testsupport::runProgram(testsupport::findTool("ip"), {"address", "add", "10.33.0.2/24", "dev", "tun2"}).ok()
                 && testsupport::runProgram(testsupport::findTool("ip"), {"link", "set", "tun2", "up"}).ok(),
             "tun2");
    const int tunIndex = probe::link("tun2").value("ifindex").toInt();
    // An inetAdapterIndex of 0 is how the client names no adapter; the check after the call
    // expects the veth end's index in its place.
    const QJsonObject peerTraffic{{"vpnServer", "10.77.0.2"}, {"inetAdapterIndex", 0}, {"vpnAdapterIndex", tunIndex},
                                  {"splitTunnelApps", QJsonArray{excludedApp}}, {"killSwitchOption", "false"}};
    QVERIFY(KillSwitch::instance()->enablePeerTraffic(peerTraffic));
    QCOMPARE(m_daemon->inetAdapterIndexForTesting(), int(m_tunnelServer->link().localIndex()));
    QCOMPARE(splittunnel::stateForTesting(), qint32(splittunnel::StateRunning));
    QJsonObject withoutApps = peerTraffic;
    withoutApps["splitTunnelApps"] = QJsonArray();
    QVERIFY(KillSwitch::instance()->enablePeerTraffic(withoutApps));
    QVERIFY(splittunnel::stateForTesting() != splittunnel::StateRunning);
    // cleanup() only knows the tunnel's own name, so this link is removed here.
    testsupport::runProgram(testsupport::findTool("ip"), {"link", "delete", "tun2"});
}

void TestWindowsDaemon::failedActivations_data()
{
    QTest::addColumn<bool>("killSwitchOption");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<bool>("blocked");

    // The result is blocked when either switch is on, whichever one it is.
    QTest::newRow("with the kill-switch option everything stays blocked") << true << false << true;
    QTest::newRow("in strict mode everything stays blocked") << false << true << true;
    QTest::newRow("without either every filter is lifted") << false << false << false;
}

void TestWindowsDaemon::failedActivations()
{
    QFETCH(bool, killSwitchOption);
    QFETCH(bool, strict);
    QFETCH(bool, blocked);
    startDaemon();
    if (strict)
        QVERIFY(KillSwitch::instance()->refreshKillSwitch(true));
    else
        QVERIFY(KillSwitch::instance()->disableAllTraffic()); // what the client may have asked for before
    // A listener in the peer namespace gives the last check a real connection to try, beside the
    // filter texts.
    const quint16 port = m_tunnelServer->link().listenTcpInPeer();
    QVERIFY(port != 0);

    // Another adapter holds the tunnel's name: the tunnel cannot come up.
    QVERIFY(testsupport::runProgram(testsupport::findTool("ip"), {"link", "add", tunnelName, "type", "bridge"}).ok());
    const std::unique_ptr<PipeClient> client = connectedClient();
    QVERIFY(client);
    client->send(activation(killSwitchOption));
    // Starts at index 1, behind the status reply that connectedClient() waited for.
    QVERIFY(waitForType(*client, "disconnected", upWaitMs, 1));
    QTRY_VERIFY(m_log->lines("Daemon").contains("[ERROR] Interface creation failed."));
    // The service may be removed or merely stopped; either will do as long as it does not run.
    QVERIFY(!testsupport::services::openAll(tunnelServiceName).isValid()
            || testsupport::services::statusOf(tunnelServiceName).currentState != servicemanager::serviceRunning);

    // The 4 are both directions for both families. Without a reason to block, not just these but
    // every filter has to be gone.
    QCOMPARE(blockAllFilters().size(), blocked ? 4 : 0);
    if (!blocked)
        QCOMPARE(filterTexts(), QStringList());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
    // The connection has to succeed in exactly the row that is not blocked, so a failed activation
    // neither leaks nor cuts off a user who asked for no protection.
    QCOMPARE(m_tunnelServer->link().connectTcp(testsupport::PeerLink::peerV4(), port), !blocked);
}

void TestWindowsDaemon::aFailedServerSwitchKeepsTheTunnelAndItsKillSwitch()
{
    startDaemon();
    const std::unique_ptr<PipeClient> client = connectedClient();
    QVERIFY(client);
    client->send(activation(true));
    // Two directions for two address families make 4 filters for the tunnel's adapter. They show
    // that the activation has got as far as its kill switch.
    QTRY_VERIFY_WITH_TIMEOUT(filterTexts().filter("Allow usage of VPN Adapter").size() == 4, upWaitMs);
    // The second activation counts as a server switch only once the interface exists, and either
    // state tells that it does. The first may already have passed by the time it is looked at.
    QTRY_VERIFY_WITH_TIMEOUT(m_daemon->isAwaitingHandshakeForTesting() || client->indexOf("connected") >= 0, upWaitMs);
    const QStringList filtersBefore = filterTexts();

    // The same interface with another server, whose endpoint the tunnel cannot be given.
    QJsonObject other = activation(true);
    // The server's key and the interface stay the same; only this value is no address, so the
    // update fails on it after the switch has begun.
    other["serverIpv4AddrIn"] = "10.77.0.3\nallowed_ip=0.0.0.0/0";
    const qsizetype before = client->messages.size();
    client->send(other);
    QVERIFY(waitForType(*client, "disconnected", upWaitMs, before));
    QVERIFY(m_log->lines("Daemon").contains("[ERROR] Server switch failed to update the wireguard interface"));

    // The tunnel runs on with the first server, and the machine stays behind its kill switch.
    QVERIFY(probe::isUp(probe::link(tunnelName)));
    // Column 2 of the peer's row is its endpoint, still that of the first activation.
    QCOMPARE(probe::dump(tunnelName).value(1).value(2), QStringLiteral("10.77.0.2:51820"));
    QCOMPARE(filterTexts(), filtersBefore);
    // Unlike a failed first activation with the kill switch, this one does not end in a block of
    // every address; the tunnel's own filters, compared above, stay in charge.
    QCOMPARE(blockAllFilters(), QStringList());
    VELMORIN_VERIFY_TABLE_FOLLOWS_MODEL();
    QVERIFY(m_log->lines("WindowsDaemon").contains("[INFO] The tunnel stays up with its kill switch"));
}

void TestWindowsDaemon::noLogHoldsAKey()
{
    const QString log = Logger::getServiceLogFile();
    // Without this check an empty log, or the wrong one, would pass the search below.
    QVERIFY(log.contains("Tunnel daemon service is starting")); // the children wrote here
    const QByteArray rawKey = QByteArray::fromBase64(m_tunnelServer->clientKeys().privateKey.toLatin1());
    // Both secrets are looked for in base64, as the client sends them, and in hex, as WireGuard's
    // socket takes them. The failure message does not print the key it found.
    for (const QString &secret : {m_tunnelServer->clientKeys().privateKey, QString::fromLatin1(rawKey.toHex()), m_tunnelServer->presharedKey(),
                                  QString::fromLatin1(QByteArray::fromBase64(m_tunnelServer->presharedKey().toLatin1()).toHex())})
        QVERIFY2(!log.contains(secret), "a key is in the log");
}

// Supplies a QCoreApplication, which driverFile() and the event loop need, without a display. The
// moc file is included below because the class with Q_OBJECT is declared in this source file.
QTEST_GUILESS_MAIN(TestWindowsDaemon)
#include "tst_windowsdaemon.moc"
