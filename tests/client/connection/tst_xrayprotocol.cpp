// The Xray runner against recording stand-ins of the service's two remote objects, on the
// real socket names under a temporary folder of the test's own. Each run happens inside a
// network namespace made for it, where the tun2socks stand-in creates the real TUN "tun2"
// and the runner finds its index; `ip` judges the indexes and the adapter.

#include "ipcendpoints.h"
#include "messagelog.h"
#include "netns.h"
#include "recordingsources.h"
#include "testsupport.h"
#include "xrayprotocol.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

using qelv::ErrorCode;
using testsupport::NetworkNamespace;

namespace {

const QString mainEndpoint = QStringLiteral("local:VelmorinIpcInterface");
const QString processEndpoint = QStringLiteral("local:VelmorinIpcInterface_1");
const QString serverAddress = QStringLiteral("198.51.100.7");
const QString uplinkGateway = QStringLiteral("192.0.2.254");
// What tun2socks prints once it is up, holding both the device and the proxy marker. The port is
// that of the default configuration, so tests that change the port cannot feed this text.
const QString readyReport = QStringLiteral("[STACK] tun://tun2 <-> socks5://127.0.0.1:1080\n");
const int waitLimitMs = 15000;

// The order is part of what is checked. A stop that follows another one runs the whole list again,
// as startSequence shows.
const QStringList teardownCalls{"disableKillSwitch()", "StartRoutingIpv6()", "restoreResolvers()",
                                "deleteTun(tun2)", "xrayStop()"};
// With the kill switch on, everything but the server is blocked before the core starts.
const QStringList blockCalls{"disableAllTraffic()", "addKillSwitchAllowedRange(198.51.100.7)"};
// The tear-down after tun2socks ended under the kill switch: the block stays.
const QStringList blockedTeardownCalls{"disableAllTraffic()", "StartRoutingIpv6()", "restoreResolvers()",
                                       "deleteTun(tun2)", "xrayStop()"};

// An undefined port leaves the key out altogether, while any other value goes in with its own JSON
// type, so the rows can tell a missing port from 0 and from a text.
QJsonObject xrayClientConfig(const QJsonValue &port)
{
    QJsonObject inbound{{"listen", "127.0.0.1"}, {"protocol", "socks"}};
    if (!port.isUndefined())
        inbound.insert("port", port);
    return QJsonObject{{"inbounds", QJsonArray{inbound}},
                       {"outbounds", QJsonArray{QJsonObject{{"protocol", "vless"}, {"tag", "proxy"}}}}};
}

// A connection's configuration as the connection object hands it over, its kill-switch and
// split-tunnel keys added.
QJsonObject configuration(const QJsonObject &changes = {})
{
    QJsonObject result{{"protocol", "xray"},
                       {"hostName", serverAddress},
                       {"dns1", "1.1.1.1"},
                       {"dns2", "8.8.4.4"},
                       {"killSwitchOption", "true"},
                       {"splitTunnelType", 0},
                       {"splitTunnelSites", QJsonArray{}},
                       {"allowedDnsServers", QJsonArray{}},
                       {"xray_config_data", xrayClientConfig(1080)}};
    // A null value removes the key, as the service configuration of an SSXray connection lacks the
    // Xray key, and any other value replaces or adds one.
    for (auto it = changes.begin(); it != changes.end(); ++it) {
        if (it.value().isNull())
            result.remove(it.key());
        else
            result.insert(it.key(), it.value());
    }
    return result;
}

// QJsonObject keeps its keys sorted, so objects with equal content give equal text and can be
// compared inside the recorded call strings.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Works on a copy, so the configuration passed in stays as it was; on equal keys the added value
// wins.
QJsonObject with(QJsonObject object, const QJsonObject &added)
{
    for (auto it = added.begin(); it != added.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// -1 stands for a link that does not exist. Real indexes are positive, so callers can test for
// above 0, and tunGone waits for the -1.
int linkIndex(const NetworkNamespace &ns, const QString &name)
{
    const QJsonArray links = ns.ipJson({"link", "show", name});
    return links.isEmpty() ? -1 : links.first()["ifindex"].toInt();
}

// Asks the kernel through ip instead of trusting the call that assigned the address.
bool holdsTunnelAddress(const NetworkNamespace &ns)
{
    for (const QJsonValue &link : ns.ipJson({"-4", "addr", "show", "dev", "tun2"}))
        for (const QJsonValue &entry : link["addr_info"].toArray())
            if (entry["local"].toString() == QLatin1String(XrayProtocol::tunnelAddress))
                return true;
    return false;
}

// An uplink with a default route, so the server is reached through it, and, for runs
// without the stand-in, a TUN "tun2" the test makes itself.
bool prepareNamespace(const NetworkNamespace &ns, bool makeTun, QString *error)
{
    QList<QStringList> commands{{"link", "add", "uplink", "type", "veth", "peer", "name", "uplink-peer"},
                                {"addr", "add", "192.0.2.1/24", "dev", "uplink"},
                                {"link", "set", "uplink", "up"},
                                {"link", "set", "uplink-peer", "up"},
                                {"route", "add", "default", "via", uplinkGateway, "dev", "uplink"}};
    if (makeTun)
        commands << QStringList{"tuntap", "add", "dev", "tun2", "mode", "tun"} << QStringList{"link", "set", "tun2", "up"};
    // Stops at the first command that fails and puts the command in front of its error text, so a
    // failed test names the step.
    for (const QStringList &command : commands)
        if (!ns.ip(command, error)) {
            *error = command.join(' ') + ": " + *error;
            return false;
        }
    return true;
}

QString standInPath()
{
    return QStringLiteral(VELMORIN_TUN2SOCKS);
}

// What a run left behind, read on the test's thread afterwards.
struct Outcome
{
    // Filled on the namespace's thread and read after that thread's work is over, so no locking is
    // needed. A test looks at failure first, because the other members mean little after a broken
    // run.
    QString failure; // what the run itself could not do
    ErrorCode startResult = ErrorCode::NoError;
    QList<Vpn::ConnectionState> states;
    ErrorCode lastError = ErrorCode::NoError;
    QStringList serviceCalls;
    QStringList processCalls;
    int tunIndex = -1;         // by ip, when the runner asked for the address
    bool addressShown = false; // ip showed the tunnel address on tun2 once the runner was up
    QString routeGateway;
};

// One run: the stand-in sources served the way the service serves them, and the runner, all
// made, used and destroyed on the namespace's thread. Its createTun gives tun2 the tunnel
// address, as the service does.
class Bench
{
public:
    // Keeps references to the namespace and the outcome, so both must outlive the bench. The
    // service has to be served before the runner is made, and the handler below set before a call
    // can arrive.
    Bench(const NetworkNamespace &ns, Outcome &outcome, const QJsonObject &config, bool serviceRuns = true)
        : m_ns(ns), m_outcome(outcome)
    {
        // Runs inside the service's answer to createTun, before the runner receives it. The
        // address is therefore on tun2 by the time the runner searches the adapters for it.
        service.onCall = [this](const QString &call) {
            if (!call.startsWith(QLatin1String("createTun(")))
                return;
            m_outcome.tunIndex = linkIndex(m_ns, "tun2");
            // A stand-in that has already ended took its tun2 with it.
            QString error;
            // giveAddress switched off produces the case in which no adapter holds the tunnel
            // address. The index check keeps ip from being called for a tun2 that has already
            // vanished.
            if (giveAddress && m_outcome.tunIndex > 0 && !m_ns.ip({"addr", "add", "10.33.0.2/32", "dev", "tun2"}, &error))
                fail("cannot give tun2 its address: " + error);
            if (onCreateTun)
                onCreateTun();
        };
        if (serviceRuns) {
            // Both hosts are made before the runner so that it finds the service at once; a host
            // that cannot listen is noted as a failure, and run then skips the test's function.
            m_mainHost = std::make_unique<TestHost>(mainEndpoint, &service);
            m_processHost = std::make_unique<TestHost>(processEndpoint, &process);
            if (!m_mainHost->isListening() || !m_processHost->isListening())
                fail("cannot listen on the service's names");
        }
        runner = std::make_unique<XrayProtocol>(config);
        QObject::connect(runner.get(), &VpnProtocol::connectionStateChanged, runner.get(),
                         [this](Vpn::ConnectionState state) { m_outcome.states << state; });
        // Read straight after construction, which shows that the gateway is found before any
        // start.
        m_outcome.routeGateway = runner->routeGateway();
    }

    // The order decides what the tests see. The calls and the last error are copied first, since
    // the runner's destructor stops once more and would add a further tear-down to the lists. The
    // hosts go after the runner, so that its last calls still have a service to reach.
    ~Bench()
    {
        m_outcome.serviceCalls = service.calls;
        m_outcome.processCalls = process.calls;
        if (runner) {
            m_outcome.lastError = runner->lastError();
            // Its destructor stops it again, after the test has taken what it needs.
            runner->disconnect();
        }
        runner.reset();
        m_processHost.reset();
        m_mainHost.reset();
        // The thread does not return to an event loop after this, so objects waiting for a
        // deferred deletion have to be deleted here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // Has to be called before start, and a run that does not call it has no real process: the test
    // then feeds the output itself. A switch such as "VELMORIN_TUN2SOCKS_EXIT_CODE=3" is split at
    // its first "=", so a value may itself contain one.
    void useStandIn(const QStringList &switches = {})
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const QString &assignment : switches)
            environment.insert(assignment.section('=', 0, 0), assignment.section('=', 1));
        process.runOnStart(standInPath(), environment);
    }

    // The result is stored before it is judged, so a test that expects a refusal can ignore the
    // failure noted here and look at startResult.
    bool start()
    {
        m_outcome.startResult = runner->start();
        return m_outcome.startResult == ErrorCode::NoError || fail("start failed");
    }

    bool waitFor(const std::function<bool()> &condition, const QString &what)
    {
        return QTest::qWaitFor(condition, waitLimitMs) || fail(what + " never happened");
    }

    // Searches the whole history of states, not the current one, so a state that has already been
    // passed through still counts.
    bool waitForState(Vpn::ConnectionState state)
    {
        return waitFor([&] { return m_outcome.states.contains(state); }, VpnProtocol::textConnectionState(state));
    }

    // Counts the reads the service has seen, which is how feed knows that a chunk was taken.
    int reads() const { return int(process.calls.count("readAllStandardOutput()")); }

    // Hands the runner one chunk of output and waits until it has taken it on its own.
    bool feed(const QByteArray &chunk)
    {
        // Counted before the chunk is added, as the announcement may lead to a read at any time
        // after that. The message quotes no more than 40 bytes, because one row feeds a chunk
        // longer than the runner's whole buffer.
        const int before = reads();
        process.addStandardOutput(chunk);
        return waitFor([&] { return reads() > before; }, "a read of " + QString::fromUtf8(chunk.left(40)));
    }

    bool tunGone()
    {
        return waitFor([&] { return linkIndex(m_ns, "tun2") == -1; }, "the end of tun2");
    }

    // Useful only while the runner is up, because the stop takes tun2 away.
    void noteAddress() { m_outcome.addressShown = holdsTunnelAddress(m_ns); }

    // Keeps the first failure, since later ones are mostly its consequences. It answers false so
    // that it can stand on the right of "||" in the helpers above.
    bool fail(const QString &what)
    {
        if (m_outcome.failure.isEmpty())
            m_outcome.failure = what;
        return false;
    }

    // The two sources are declared before the runner that calls them; the destructor nevertheless
    // takes the parts down by hand, for the reasons given there.
    RecordingIpcInterface service;
    RecordingProcess process;
    std::unique_ptr<XrayProtocol> runner;
    bool giveAddress = true;
    // An additional step inside the createTun answer, with which stopDuringSetupEndsIt gets its
    // stop in while the set-up is under way.
    std::function<void()> onCreateTun;

private:
    const NetworkNamespace &m_ns;
    Outcome &m_outcome;
    std::unique_ptr<TestHost> m_mainHost;
    std::unique_ptr<TestHost> m_processHost;
};

// Runs fn with a bench on the namespace's thread, with an event loop there.
Outcome run(const NetworkNamespace &ns, const QJsonObject &config, const std::function<void(Bench &)> &fn)
{
    Outcome outcome;
    QString error;
    const bool entered = ns.runInside(
        [&] {
            QEventLoop loop; // gives the thread its event dispatcher
            // The bench lives inside this function, so its destructor has filled in the outcome by
            // the time runInside returns. It is declared after the loop and so goes before it.
            Bench bench(ns, outcome, config);
            if (outcome.failure.isEmpty())
                fn(bench);
        },
        &error);
    // If the namespace could not be entered nothing ran, and the reason for that is the failure
    // reported.
    if (!entered)
        outcome.failure = error;
    return outcome;
}

// The calls of a run from createTun on, with the configuration objects and the indexes
// the namespace gave its links.
struct Expected
{
    // Can be filled only after a run, because the kernel hands out the indexes.
    QJsonObject config;
    int tunIndex;
    int uplinkIndex;

    QString killSwitch() const
    {
        // The runner is expected to add the server's address to the configuration it passes on,
        // and to give the index of tun2, not of the uplink, as second argument.
        return QStringLiteral("enableKillSwitch(%1,%2)").arg(compact(with(config, {{"vpnServer", serverAddress}}))).arg(tunIndex);
    }
    QString peerTraffic() const
    {
        // Four keys are added to the configuration here; the gateway among them is the tunnel's
        // own address, as tun2 has no other end.
        return "enablePeerTraffic("
               + compact(with(config, {{"inetAdapterIndex", uplinkIndex}, {"vpnAdapterIndex", tunIndex},
                                       {"vpnGateway", "10.33.0.2"}, {"vpnServer", serverAddress}}))
               + ")";
    }
};

// With all traffic through the tunnel: first the server by the uplink's gateway (the core's
// own connections to it must not enter the tunnel), then the tunnel's eight prefixes.
const QString serverRoute = QStringLiteral("routeAddList(%1,%2)").arg(uplinkGateway, serverAddress);
const QString tunnelRoutes = QStringLiteral("routeAddList(10.33.0.2,1.0.0.0/8 2.0.0.0/7 4.0.0.0/6 8.0.0.0/5 16.0.0.0/4 "
                                            "32.0.0.0/3 64.0.0.0/2 128.0.0.0/1)");

// Call names alone, for rows where the arguments are not the point.
QStringList names(const QStringList &calls)
{
    // Cuts at the first bracket; a text without one would stay whole.
    QStringList result;
    for (const QString &call : calls)
        result << call.left(call.indexOf('('));
    return result;
}

} // namespace

// Every test but absentService makes its own network namespace and a new Bench in it, so links and
// routes do not carry over between rows; only the socket folder is shared. Expectations are
// compared after the run, on the test's thread, because a failed assertion inside the run's
// function could not end the test.
class TestXrayProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void startSequence_data();
    void startSequence();
    void connectedCalls_data();
    void connectedCalls();
    void stackReady_data();
    void stackReady();
    void outputAnnouncedDuringARead();
    void failedSetupTearsDown_data();
    void failedSetupTearsDown();
    void processEnd_data();
    void processEnd();
    void refusedBlockEndsTheStart_data();
    void refusedBlockEndsTheStart();
    void stopDuringSetupEndsIt();
    void absentService();

private:
    QTemporaryDir m_socketFolder;
};

void TestXrayProtocol::initTestCase()
{
    // The service's real socket names, in a folder of this test's own.
    QVERIFY(m_socketFolder.isValid());
    // Must be set before the first host or runner is made, since both take their socket path from
    // it.
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_socketFolder.path()));
    // Checked once here: a missing program ends the whole test case at once, where otherwise row
    // after row would wait for its time limit.
    QVERIFY2(QFile::exists(standInPath()), qPrintable(standInPath()));
}

void TestXrayProtocol::startSequence_data()
{
    // "xray" is the document the core should receive, "proxy" the address tun2socks should be
    // given for it.
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<QJsonObject>("xray");
    QTest::addColumn<QString>("proxy");

    // Without inbounds there is no port to take, so the runner has to fall back to its default.
    const QJsonObject noInbounds{{"outbounds", QJsonArray{QJsonObject{{"protocol", "vless"}}}}};
    QTest::newRow("first inbound on 1080: that port")
        << configuration() << xrayClientConfig(1080) << "socks5://127.0.0.1:1080";
    QTest::newRow("no inbounds: 10808") << configuration({{"xray_config_data", noInbounds}}) << noInbounds
                                        << "socks5://127.0.0.1:10808";
    QTest::newRow("inbound without a port: 10808")
        << configuration({{"xray_config_data", xrayClientConfig(QJsonValue::Undefined)}})
        << xrayClientConfig(QJsonValue::Undefined) << "socks5://127.0.0.1:10808";
    QTest::newRow("port 0: 10808") << configuration({{"xray_config_data", xrayClientConfig(0)}})
                                   << xrayClientConfig(0) << "socks5://127.0.0.1:10808";
    // A port counts only as a JSON number. Text that looks like the right port is not converted
    // and ends at 10808, just like 0 and a missing key.
    QTest::newRow("port as the text \"1080\": 10808")
        << configuration({{"xray_config_data", xrayClientConfig("1080")}}) << xrayClientConfig("1080")
        << "socks5://127.0.0.1:10808";
    // The port 1081 occurs nowhere else, which proves that it was read from the second key.
    QTest::newRow("SSXray key used when the Xray one is absent")
        << configuration({{"xray_config_data", QJsonValue::Null}, {"ssxray_config_data", xrayClientConfig(1081)}})
        << xrayClientConfig(1081) << "socks5://127.0.0.1:1081";
}

// Start to Connected to two stops, every call with its arguments, the stand-in making the
// real tun2 whose index the kill switch and the peer traffic get.
void TestXrayProtocol::startSequence()
{
    QFETCH(QJsonObject, config);
    QFETCH(QJsonObject, xray);
    QFETCH(QString, proxy);

    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QString error;
    QVERIFY2(prepareNamespace(ns, false, &error), qPrintable(error));
    // Has to exist before the run, or the messages of the start would be missed.
    testsupport::MessageLog log;

    // Waiting for the end of tun2 between the two stops makes sure that the first one is complete,
    // so the second meets a runner without a process. It still runs the full tear-down of the
    // service, which is why teardownCalls is expected twice below.
    const Outcome outcome = run(ns, config, [](Bench &bench) {
        bench.useStandIn();
        if (!bench.start() || !bench.waitForState(Vpn::Connected))
            return;
        bench.noteAddress();
        bench.runner->stop();
        bench.tunGone();
        bench.runner->stop();
    });
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure + "\n" + log.all().join('\n')));

    QVERIFY(outcome.tunIndex > 0);
    QVERIFY(outcome.addressShown);
    // The uplink stays in the namespace after the run, so its index can be asked for now; that of
    // tun2 was noted during the run.
    const Expected expected{config, outcome.tunIndex, linkIndex(ns, "uplink")};
    const QString indented = QString::fromUtf8(QJsonDocument(xray).toJson(QJsonDocument::Indented));
    // Makes sure that the expected text really is the indented form, with line breaks and four
    // spaces, before it is compared.
    QVERIFY(indented.contains("\n    \""));
    // The whole list is compared, so an additional call fails the test as well. Traffic is blocked
    // before the core starts, the kill switch comes only when tun2 has an index, and the server's
    // route precedes the prefixes that would otherwise draw the core's own traffic into the
    // tunnel.
    QCOMPARE(outcome.serviceCalls,
             blockCalls
                 + QStringList({"xrayStart(" + indented + ")", "createPrivilegedProcess()", "createTun(tun2,10.33.0.2)",
                          "updateResolvers(tun2,1.1.1.1 8.8.4.4)", expected.killSwitch(), serverRoute, tunnelRoutes,
                          "StopRoutingIpv6()", expected.peerTraffic()})
                 + teardownCalls + teardownCalls);
    // Killed once: the second stop finds no process left.
    QCOMPARE(outcome.processCalls, (QStringList{"setProgram(2)", "setArguments(-device tun://tun2 -proxy " + proxy + ")",
                                                "start()", "readAllStandardOutput()", "kill()", "close()"}));
    // The second stop repeats the calls to the service but does not report Disconnected again.
    QCOMPARE(outcome.states, (QList<Vpn::ConnectionState>{Vpn::Connected, Vpn::Disconnected}));
    QCOMPARE(outcome.lastError, ErrorCode::NoError);
    QCOMPARE(outcome.routeGateway, uplinkGateway);
    // What the stand-in printed shows the arguments reached it.
    const QString port = proxy.section(':', -1);
    QVERIFY2(log.messages(QtDebugMsg).contains("[tun2socks]: [STACK] tun://tun2 <-> socks5://127.0.0.1:" + port + "\n"),
             qPrintable(log.messages(QtDebugMsg).join('\n')));
}

void TestXrayProtocol::connectedCalls_data()
{
    QTest::addColumn<QJsonObject>("changes");
    QTest::addColumn<bool>("giveAddress");
    QTest::addColumn<QStringList>("expected"); // from createTun on; "killSwitch", "peerTraffic" stand for those calls
    QTest::addColumn<QString>("warning");

    const QString resolvers = "updateResolvers(tun2,1.1.1.1 8.8.4.4)";
    // With the kill switch off the two blocking calls before the core go as well, which the test
    // derives from the changed option.
    QTest::newRow("kill-switch option \"false\": no kill-switch call")
        << QJsonObject{{"killSwitchOption", "false"}} << true
        << QStringList{"createTun(tun2,10.33.0.2)", resolvers, serverRoute, tunnelRoutes, "StopRoutingIpv6()",
                       "peerTraffic"}
        << QString();
    // The same expectation as the row above, so only the spelling of the option is under test.
    QTest::newRow("kill-switch option \"FALSE\": off in any case")
        << QJsonObject{{"killSwitchOption", "FALSE"}} << true
        << QStringList{"createTun(tun2,10.33.0.2)", resolvers, serverRoute, tunnelRoutes, "StopRoutingIpv6()",
                       "peerTraffic"}
        << QString();
    // In a split mode the server's own route is missing too: without the eight prefixes nothing
    // draws its traffic into the tunnel.
    QTest::newRow("split mode 1: no default routes, IPv6 block and peer traffic still")
        << QJsonObject{{"splitTunnelType", 1}} << true
        << QStringList{"createTun(tun2,10.33.0.2)", resolvers, "killSwitch", "StopRoutingIpv6()", "peerTraffic"}
        << QString();
    QTest::newRow("split mode 2: no default routes")
        << QJsonObject{{"splitTunnelType", 2}} << true
        << QStringList{"createTun(tun2,10.33.0.2)", resolvers, "killSwitch", "StopRoutingIpv6()", "peerTraffic"}
        << QString();
    // The tunnel's resolver stands alone, and dns2 is left out although the configuration still
    // holds it.
    QTest::newRow("dns1 the tunnel resolver: one resolver")
        << QJsonObject{{"dns1", "172.29.172.254"}} << true
        << QStringList{"createTun(tun2,10.33.0.2)", "updateResolvers(tun2,172.29.172.254)", "killSwitch",
                       serverRoute, tunnelRoutes, "StopRoutingIpv6()", "peerTraffic"}
        << QString();
    QTest::newRow("dns1 the tunnel resolver and one more digit: two")
        << QJsonObject{{"dns1", "172.29.172.25"}, {"dns2", "9.9.9.9"}} << true
        << QStringList{"createTun(tun2,10.33.0.2)", "updateResolvers(tun2,172.29.172.25 9.9.9.9)", "killSwitch",
                       serverRoute, tunnelRoutes, "StopRoutingIpv6()", "peerTraffic"}
        << QString();
    // The adapter is found by its address, so without one there is no index. Peer traffic can be
    // given up with a warning, whereas with the kill switch on the same situation ends the set-up,
    // as a row of failedSetupTearsDown shows.
    QTest::newRow("kill switch off, no adapter holds the address: up without peer traffic")
        << QJsonObject{{"killSwitchOption", "false"}} << false
        << QStringList{"createTun(tun2,10.33.0.2)", resolvers, serverRoute, tunnelRoutes, "StopRoutingIpv6()"}
        << "Failed to get adapter indexes. Split-tunneling disabled";
}

void TestXrayProtocol::connectedCalls()
{
    QFETCH(QJsonObject, changes);
    QFETCH(bool, giveAddress);
    QFETCH(QStringList, expected);
    QFETCH(QString, warning);

    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QString error;
    QVERIFY2(prepareNamespace(ns, false, &error), qPrintable(error));
    testsupport::MessageLog log;

    const QJsonObject config = configuration(changes);
    const Outcome outcome = run(ns, config, [giveAddress](Bench &bench) {
        // Set before start, since createTun can be answered at any time after it.
        bench.giveAddress = giveAddress;
        bench.useStandIn();
        if (bench.start() && bench.waitForState(Vpn::Connected))
            bench.runner->stop();
    });
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure + "\n" + log.all().join('\n')));

    const Expected judged{config, outcome.tunIndex, linkIndex(ns, "uplink")};
    // The rows cannot know the indexes, so their two short names are replaced by the full calls
    // now that the run has given them.
    for (QString &call : expected) {
        if (call == "killSwitch")
            call = judged.killSwitch();
        else if (call == "peerTraffic")
            call = judged.peerTraffic();
    }
    // Every row that sets the option turns it off.
    const QStringList head = (changes.contains("killSwitchOption") ? QStringList() : names(blockCalls))
                             + QStringList{"xrayStart", "createPrivilegedProcess"};
    // Names are enough for this part, as startSequence checks its arguments. What comes after it
    // is compared in full, to the end of the list.
    QCOMPARE(names(outcome.serviceCalls.mid(0, head.size())), head);
    QCOMPARE(outcome.serviceCalls.mid(head.size()), expected + teardownCalls);
    QCOMPARE(outcome.states, (QList<Vpn::ConnectionState>{Vpn::Connected, Vpn::Disconnected}));
    if (!warning.isEmpty())
        QVERIFY(log.messages(QtWarningMsg).contains(warning));
}

void TestXrayProtocol::stackReady_data()
{
    QTest::addColumn<QList<QByteArray>>("chunks"); // empty: the stand-in's own output
    QTest::addColumn<QString>("standInSwitch");
    QTest::addColumn<bool>("connected");
    // Counts logged chunks, not lines of text: output taken in one read gives one message, however
    // many line breaks it has.
    QTest::addColumn<int>("loggedLines");

    const QByteArray report = readyReport.toUtf8();
    QTest::newRow("stand-in: the markers in one chunk") << QList<QByteArray>{} << QString() << true << 1;
    QTest::newRow("stand-in: the markers in two writes")
        << QList<QByteArray>{} << "VELMORIN_TUN2SOCKS_SPLIT_MARKERS=1" << true << 2;
    QTest::newRow("both markers in one read") << QList<QByteArray>{report} << QString() << true << 1;
    // The [TCP] line keeps the whole chunk out of the log, the report in it included, but the
    // search for the markers still sees it.
    QTest::newRow("a chunk with [TCP] is not logged but counts")
        << QList<QByteArray>{"[TCP] 10.33.0.2:40000 <-> 1.1.1.1:443\n" + report} << QString() << true << 0;
    QTest::newRow("one marker per read")
        << QList<QByteArray>{"[STACK] tun://tun2", " <-> socks5://127.0.0.1:1080\n"} << QString() << true << 2;
    // Neither chunk contains the complete second marker. It is found only if the output of earlier
    // reads is kept and the new text joined to it.
    QTest::newRow("a marker split between reads")
        << QList<QByteArray>{"[STACK] tun://tun2 <-> sock", "s5://127.0.0.1:1080\n"} << QString() << true << 2;
    // The filler is 100 bytes longer than what the runner keeps, so the first marker has been
    // pushed out when the second arrives. The runner must remember having seen it, not search for
    // both in the kept text.
    QTest::newRow("first marker, more than the kept output, then the second")
        << QList<QByteArray>{"[STACK] tun://tun2\n", QByteArray(XrayProtocol::maxStackOutput + 100, 'x'),
                             "<-> socks5://127.0.0.1:1080\n"}
        << QString() << true << 3;
    // Three chunks but two messages, because the [UDP] one is not logged.
    QTest::newRow("no markers ever: no Connected")
        << QList<QByteArray>{"starting\n", "[UDP] 10.33.0.2:5353 <-> 8.8.8.8:53\n", "still starting\n"} << QString()
        << false << 2;
    QTest::newRow("only the device marker: no Connected")
        << QList<QByteArray>{"[STACK] tun://tun2\n", "waiting\n"} << QString() << false << 2;
}

void TestXrayProtocol::stackReady()
{
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QString, standInSwitch);
    QFETCH(bool, connected);
    QFETCH(int, loggedLines);

    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QString error;
    // With chunks fed by the test no process creates tun2, so it is made beforehand for createTun
    // to put the address on.
    QVERIFY2(prepareNamespace(ns, !chunks.isEmpty(), &error), qPrintable(error));
    testsupport::MessageLog log;
    // Evaluated anew at each call, so it can serve as a condition to wait for as well as for the
    // final comparison.
    const auto outputLines = [&log] { return log.messages(QtDebugMsg).filter(QRegularExpression("^\\[tun2socks\\]:")); };

    const Outcome outcome = run(ns, configuration(), [&](Bench &bench) {
        if (chunks.isEmpty())
            bench.useStandIn(standInSwitch.isEmpty() ? QStringList{} : QStringList{standInSwitch});
        if (!bench.start())
            return;
        // One chunk at a time: two added together could be taken in one read, and the row would no
        // longer test a split.
        for (const QByteArray &chunk : chunks)
            if (!bench.feed(chunk))
                return;
        // To show that Connected does not come, the run first waits until the expected output has
        // been logged. Ending sooner would let a late Connected go unnoticed.
        if (connected)
            bench.waitForState(Vpn::Connected);
        else
            bench.waitFor([&] { return outputLines().size() == loggedLines; }, "the output handled");
    });
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure + "\n" + log.all().join('\n')));

    QCOMPARE(outcome.states.contains(Vpn::Connected), connected);
    // The ready report is what sets off the set-up of the tunnel, so without it createTun must not
    // be called either.
    QCOMPARE(outcome.serviceCalls.contains("createTun(tun2,10.33.0.2)"), connected);
    QCOMPARE(outputLines().size(), loggedLines);
    // One read per chunk handed over: each chunk came on its own.
    const int reads = int(outcome.processCalls.count("readAllStandardOutput()"));
    QCOMPARE(reads, chunks.isEmpty() ? loggedLines : int(chunks.size()));
    if (!standInSwitch.isEmpty())
        QCOMPARE(outputLines(), (QStringList{"[tun2socks]: [STACK] tun://tun2", "[tun2socks]:  <-> socks5://127.0.0.1:1080\n"}));
}

// Output announced while a read still waits for its reply is read after it, in order, so a
// marker split between the two is still found.
void TestXrayProtocol::outputAnnouncedDuringARead()
{
    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QString error;
    // No process runs here, so tun2 has to exist already.
    QVERIFY2(prepareNamespace(ns, true, &error), qPrintable(error));
    testsupport::MessageLog log;

    const Outcome outcome = run(ns, configuration(), [](Bench &bench) {
        // The announcement reaches the runner before this read's reply: the events that
        // carry it run here, in the middle of the answer.
        bench.process.onRead = [&bench] {
            bench.process.onRead = nullptr;
            bench.process.addStandardOutput("n2 <-> socks5://127.0.0.1:1080\n");
            // The announcement passes through a socket and so needs several turns of the event
            // loop; a generous fixed number lets it arrive while the first answer is still held
            // back.
            for (int i = 0; i < 50; ++i)
                QCoreApplication::processEvents();
        };
        if (bench.start() && bench.feed("[STACK] tun://tu"))
            bench.waitForState(Vpn::Connected);
    });
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure + "\n" + log.all().join('\n')));
    // Exactly two: the second announcement was not lost, and it did not start an additional read
    // either.
    QCOMPARE(outcome.processCalls.count("readAllStandardOutput()"), 2);
    QCOMPARE(log.messages(QtDebugMsg).filter(QRegularExpression("^\\[tun2socks\\]:")),
             (QStringList{"[tun2socks]: [STACK] tun://tu", "[tun2socks]: n2 <-> socks5://127.0.0.1:1080\n"}));
}

void TestXrayProtocol::failedSetupTearsDown_data()
{
    QTest::addColumn<QString>("failing"); // member answering false (routeAddList: 7)
    QTest::addColumn<bool>("giveAddress");
    QTest::addColumn<QStringList>("upTo"); // the calls from createTun up to the failing one
    QTest::addColumn<QString>("critical");

    // The service answers with the number of routes added. One was asked for, so 7 counts as a
    // failure, and the tunnel's prefixes are not tried after it.
    QTest::newRow("routes: another count added than asked for")
        << "routeAddList" << true
        << QStringList{"createTun", "updateResolvers", "enableKillSwitch", "routeAddList"}
        << "Failed to route the server outside the tunnel";
    QTest::newRow("address refused") << "createTun" << true << QStringList{"createTun"}
                                     << "Failed to assign IP address for TUN";
    QTest::newRow("resolvers refused") << "updateResolvers" << true << QStringList{"createTun", "updateResolvers"}
                                       << "Failed to set DNS resolvers for TUN";
    QTest::newRow("kill switch refused")
        << "enableKillSwitch" << true << QStringList{"createTun", "updateResolvers", "enableKillSwitch"}
        << "Failed to enable killswitch";
    QTest::newRow("IPv6 block refused")
        << "StopRoutingIpv6" << true
        << QStringList{"createTun", "updateResolvers", "enableKillSwitch", "routeAddList", "routeAddList",
                       "StopRoutingIpv6"}
        << "Failed to disable IPv6 routing";
    QTest::newRow("peer traffic refused")
        << "enablePeerTraffic" << true
        << QStringList{"createTun", "updateResolvers", "enableKillSwitch", "routeAddList", "routeAddList",
                       "StopRoutingIpv6", "enablePeerTraffic"}
        << "Failed to enable peer traffic";
    // No member is made to fail here. The missing address leaves the runner without an index, so
    // enableKillSwitch is not called at all.
    QTest::newRow("kill switch on, no adapter holds the address: refused, not up unprotected")
        << QString() << false << QStringList{"createTun", "updateResolvers"}
        << "Failed to get vpnAdapterIndex. The kill switch cannot be enabled";
}

// A failing step ends the set-up: the tear-down in its order, the stand-in killed and
// closed (its tun2 gone), the state Error with 101.
void TestXrayProtocol::failedSetupTearsDown()
{
    QFETCH(QString, failing);
    QFETCH(bool, giveAddress);
    QFETCH(QStringList, upTo);
    QFETCH(QString, critical);

    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QString error;
    QVERIFY2(prepareNamespace(ns, false, &error), qPrintable(error));
    testsupport::MessageLog log;

    const Outcome outcome = run(ns, configuration(), [&](Bench &bench) {
        // Other members keep their normal answers, so the step under test is the first that can
        // fail.
        if (!failing.isEmpty())
            bench.service.answers.insert(failing, failing == "routeAddList" ? 7 : 0);
        bench.giveAddress = giveAddress;
        bench.useStandIn();
        if (bench.start() && bench.waitForState(Vpn::Error))
            bench.tunGone();
    });
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure + "\n" + log.all().join('\n')));

    // Compared by name because some arguments depend on the run; the next check covers the
    // tear-down with its arguments.
    QCOMPARE(names(outcome.serviceCalls),
             names(blockCalls) + QStringList({"xrayStart", "createPrivilegedProcess"}) + upTo + names(teardownCalls));
    QCOMPARE(outcome.serviceCalls.mid(outcome.serviceCalls.size() - teardownCalls.size()), teardownCalls);
    QCOMPARE(outcome.processCalls.mid(outcome.processCalls.size() - 2), (QStringList{"kill()", "close()"}));
    // The tear-down reports Disconnected on its way, and Error follows, so the failure is the
    // state that remains. Connected must not appear at all.
    QCOMPARE(outcome.states, (QList<Vpn::ConnectionState>{Vpn::Disconnected, Vpn::Error}));
    QCOMPARE(outcome.lastError, ErrorCode::InternalError);
    QVERIFY2(log.messages(QtCriticalMsg).contains(critical), qPrintable(log.messages(QtCriticalMsg).join('\n')));
}

void TestXrayProtocol::processEnd_data()
{
    QTest::addColumn<QString>("standInSwitch"); // empty: the test reports a crash itself
    QTest::addColumn<QString>("critical");
    QTest::addColumn<QString>("killSwitchOption");
    QTest::addColumn<QStringList>("teardown");

    // Exit code 0 is no success here, since a tunnel without its process cannot carry traffic.
    QTest::newRow("exit code 0 before any report: blocked")
        << "VELMORIN_TUN2SOCKS_EXIT_CODE=0" << "Tun2socks process was closed with 0 exit code" << "true"
        << blockedTeardownCalls;
    QTest::newRow("exit code 3: blocked") << "VELMORIN_TUN2SOCKS_EXIT_CODE=3"
                                          << "Tun2socks process was closed with 3 exit code" << "true"
                                          << blockedTeardownCalls;
    QTest::newRow("crash while up: blocked") << QString() << "Tun2socks process crashed!" << "true"
                                             << blockedTeardownCalls;
    // The one row with the ordinary tear-down: where no kill switch was asked for, no block may be
    // left behind.
    QTest::newRow("crash while up, kill switch off: lifted")
        << QString() << "Tun2socks process crashed!" << "false" << teardownCalls;
}

// Any end of tun2socks ends the connection with 804, a clean exit too, and never leaves it
// reported up.
void TestXrayProtocol::processEnd()
{
    QFETCH(QString, standInSwitch);
    QFETCH(QString, critical);
    QFETCH(QString, killSwitchOption);
    QFETCH(QStringList, teardown);

    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QString error;
    QVERIFY2(prepareNamespace(ns, standInSwitch.isEmpty(), &error), qPrintable(error));
    testsupport::MessageLog log;

    const Outcome outcome = run(ns, configuration({{"killSwitchOption", killSwitchOption}}), [&](Bench &bench) {
        if (!standInSwitch.isEmpty())
            bench.useStandIn({standInSwitch});
        if (!bench.start())
            return;
        if (standInSwitch.isEmpty()) {
            // The crash has to hit a connection that is up, so the signal is sent only after
            // Connected.
            if (!bench.feed(readyReport.toUtf8()) || !bench.waitForState(Vpn::Connected))
                return;
            emit bench.process.finished(9, QProcess::CrashExit);
        }
        // Error can be reported before the call to close has reached the service, so the run waits
        // for both; the process calls would otherwise be copied too early.
        if (bench.waitForState(Vpn::Error))
            bench.waitFor([&] { return bench.process.calls.contains("close()"); }, "the close of the process");
    });
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure + "\n" + log.all().join('\n')));

    QCOMPARE(outcome.lastError, ErrorCode::Tun2SockExecutableCrashed);
    QCOMPARE(outcome.states.last(), Vpn::Error);
    // Only the last two states are compared, because the crash rows have Connected before them and
    // the exit rows do not.
    QCOMPARE(outcome.states.mid(outcome.states.size() - 2), (QList<Vpn::ConnectionState>{Vpn::Disconnected, Vpn::Error}));
    QCOMPARE(outcome.serviceCalls.mid(outcome.serviceCalls.size() - teardown.size()), teardown);
    QCOMPARE(outcome.processCalls.mid(outcome.processCalls.size() - 2), (QStringList{"kill()", "close()"}));
    // Exactly once, so an end that is noticed in more than one way is still reported a single
    // time.
    QCOMPARE(log.messages(QtCriticalMsg).count(critical), 1);
}

void TestXrayProtocol::refusedBlockEndsTheStart_data()
{
    QTest::addColumn<QString>("refused");
    QTest::addColumn<QStringList>("calls");

    // The lists hold everything the service was asked: after a refusal comes neither xrayStart nor
    // a tear-down.
    QTest::newRow("block refused") << "disableAllTraffic" << QStringList{"disableAllTraffic()"};
    QTest::newRow("server exception refused") << "addKillSwitchAllowedRange" << blockCalls;
}

// Without its block the kill switch would let traffic out while tun2socks comes up, so
// the core is never started.
void TestXrayProtocol::refusedBlockEndsTheStart()
{
    QFETCH(QString, refused);
    QFETCH(QStringList, calls);

    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QString error;
    QVERIFY2(prepareNamespace(ns, false, &error), qPrintable(error));
    testsupport::MessageLog log;

    const Outcome outcome = run(ns, configuration(), [&](Bench &bench) {
        bench.service.answers.insert(refused, 0);
        bench.start();
    });
    QCOMPARE(outcome.startResult, ErrorCode::InternalError);
    QCOMPARE(outcome.serviceCalls, calls);
    QVERIFY(outcome.processCalls.isEmpty());
    QCOMPARE(log.messages(QtCriticalMsg), QStringList{"Failed to block traffic for the kill switch"});
}

// A stop that runs while the set-up waits for the service ends the set-up: nothing after
// it is set up and the runner is never reported up.
void TestXrayProtocol::stopDuringSetupEndsIt()
{
    NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QString error;
    QVERIFY2(prepareNamespace(ns, false, &error), qPrintable(error));
    testsupport::MessageLog log;

    const Outcome outcome = run(ns, configuration(), [](Bench &bench) {
        // Queued from the service's answer, so it runs while the runner waits for it.
        bench.onCreateTun = [&bench] {
            // Called directly, the stop would run inside the service's own answer. Queued, it
            // waits for the runner's wait to turn the event loop, which is the situation under
            // test.
            QMetaObject::invokeMethod(bench.runner.get(), [&bench] { bench.runner->stop(); }, Qt::QueuedConnection);
        };
        bench.useStandIn();
        if (bench.start() && bench.waitForState(Vpn::Disconnected))
            bench.tunGone();
    });
    QVERIFY2(outcome.failure.isEmpty(), qPrintable(outcome.failure + "\n" + log.all().join('\n')));

    // The list ends with one tear-down: the set-up, on noticing the stop, must not add a second or
    // go on to the resolvers.
    QCOMPARE(names(outcome.serviceCalls), names(blockCalls)
                                              + QStringList({"xrayStart", "createPrivilegedProcess", "createTun"})
                                              + names(teardownCalls));
    // No Error either, as a stop that was asked for is not a failure.
    QCOMPARE(outcome.states, QList<Vpn::ConnectionState>{Vpn::Disconnected});
    QCOMPARE(outcome.lastError, ErrorCode::NoError);
}

void TestXrayProtocol::absentService()
{
    // Needs no namespace or Bench: nothing listens in the socket folder now, so the runner cannot
    // get as far as the network.
    testsupport::MessageLog log;
    XrayProtocol runner(configuration());
    QList<Vpn::ConnectionState> states;
    connect(&runner, &VpnProtocol::connectionStateChanged, this, [&states](Vpn::ConnectionState state) { states << state; });

    QElapsedTimer timer;
    timer.start();
    // The error a WireGuard row meets without the service, kept as the runner's last error.
    QCOMPARE(runner.start(), ErrorCode::VelmorinServiceNotRunning);
    QCOMPARE(runner.lastError(), ErrorCode::VelmorinServiceNotRunning);
    // Only the wait for the service to answer; the framework's coarse timer may end it early.
    QVERIFY2(timer.elapsed() < IpcClient::sourceWaitMs + 1500, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(log.messages(QtWarningMsg),
             QStringList{"[CONNECT] The service does not answer; the Xray core cannot be started"});
    log.clear();
    QCOMPARE(log.messages(QtCriticalMsg), QStringList());
    // The failure is returned by start alone; a runner that never began reports no change of
    // state.
    QVERIFY(states.isEmpty());

    // The log was cleared above, so the list below holds the warnings of the stop alone: one for
    // the whole tear-down, not one for each call it would have made.
    runner.stop();
    QCOMPARE(log.messages(QtWarningMsg), QStringList{"IpcClient::withInterface(): Service is not running"});
    QCOMPARE(states, QList<Vpn::ConnectionState>{Vpn::Disconnected});
}

// The core application is enough and no child mode is needed, because the namespaces are entered
// by a thread and not by a process of their own.
QTEST_GUILESS_MAIN(TestXrayProtocol)
#include "tst_xrayprotocol.moc"
