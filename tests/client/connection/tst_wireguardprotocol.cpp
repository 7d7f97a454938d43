// The WireGuard runner over a scripted daemon on the real command socket: when it counts
// as connected, its status polls, byte deltas and tunnel addresses, how stop and
// destruction take the tunnel down, a daemon that cannot be reached, and the host lookups
// of start, run inside a namespace whose resolver is the test's own.

#include "localdnsserver.h"
#include "manualretrytimer.h"
#include "scripteddaemon.h"
#include "testsupport.h"
#include "wireguardprotocol.h"
#include "wireguardrunnerconfiguration.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>

using qelv::ErrorCode;

namespace {

// Its presence in the environment turns this same program into the child that main runs instead of
// the tests, and its value is the compact JSON object with the two host names that hostNames puts
// there.
const char childInput[] = "VELMORIN_WIREGUARD_RUNNER_CHILD";

QJsonObject configuration(const QString &serverHost, const QString &entryHost)
{
    return testsupport::wireguardRunnerConfiguration(QJsonObject{{"client_priv_key", "CPK="},
                                                                 {"client_ip", "10.8.0.2"},
                                                                 {"server_pub_key", "SPK="},
                                                                 {"hostName", serverHost},
                                                                 {"mtu", "1376"},
                                                                 {"port", 51820},
                                                                 {"allowed_ips", QJsonArray{"0.0.0.0/0", "::/0"}}},
                                                     entryHost, "10.8.0.1", "9.9.9.9");
}

// Compared as a whole object, so a status request with an additional key would fail the tests.
const QJsonObject statusLine{{"type", "status"}};
const QJsonObject deactivateLine{{"type", "deactivate"}};
// The daemon's first answer: it makes the daemon client ready but leaves the runner unconnected.
const QByteArray downStatus = R"({"type":"status","connected":false})";
// The key is the server_pub_key of configuration, as the event names the peer whose handshake is
// done.
const QByteArray handshakeEvent = R"({"type":"connected","pubkey":"SPK="})";

// Builds a status reply with running totals, not deltas; the runner is expected to subtract the
// totals it saw before. The compact form has no line breaks, which matters because the callers end
// a message with a newline.
QByteArray totals(const QString &gateway, qint64 rx, qint64 tx, const QString &address = "10.8.0.2")
{
    return QJsonDocument(QJsonObject{{"type", "status"},
                                     {"connected", true},
                                     {"serverIpv4Gateway", gateway},
                                     {"deviceIpv4Address", address},
                                     {"date", "Tue Nov 14 22:13:20 2023"},
                                     {"txBytes", tx},
                                     {"rxBytes", rx}})
        .toJson(QJsonDocument::Compact);
}

// Gives the enumerator's name, such as "Connected", for the event log. A value outside the
// enumeration would give an empty text, since valueToKey returns null for it.
QString stateKey(Vpn::ConnectionState state)
{
    return QString::fromLatin1(QMetaEnum::fromType<Vpn::ConnectionState>().valueToKey(state));
}

// Reduces the daemon's lines to their types in order of arrival; a line without a type counts as
// an empty text, so it still shows up in a comparison.
QStringList types(const QList<QJsonObject> &lines)
{
    QStringList list;
    for (const QJsonObject &line : lines)
        list << line["type"].toString();
    return list;
}

// Child side, inside the namespace: one runner started with the two host names, reported
// as one JSON line.
int runChild(const QJsonObject &input)
{
    // The child inherits the parent's socket folder in its environment and replaces it with its
    // own, so its daemon does not share a name with the parent's. This has to happen before the
    // daemon listens and the runner connects. Being declared first, the folder is also removed
    // last.
    QTemporaryDir sockets;
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(sockets.path()));
    ScriptedDaemon daemon;
    // Every stage that can fail has its own exit code: 2 for the set-up, 3 for the first line from
    // the runner, 4 for the close of the socket. The parent accepts nothing but 0.
    if (!sockets.isValid() || !daemon.listen())
        return 2;
    auto runner = std::make_unique<WireguardProtocol>(
        configuration(input["serverHost"].toString(), input["entryHost"].toString()));
    // The constructor's status line shows that the socket is connected, so start is judged with a
    // reachable daemon and can fail here for a host name alone.
    if (!QTest::qWaitFor([&daemon] { return daemon.lines.size() == 1; }, 10000))
        return 3;
    QJsonObject report;
    // start comes first because it replaces the host names in the configuration with the addresses
    // it found; rawConfig read earlier would still hold the names.
    report["start"] = int(runner->start());
    report["lastError"] = int(runner->lastError());
    report["rawConfig"] = runner->rawConfig();
    // The daemon never answered, so the runner writes nothing more as it goes; once the
    // socket has closed, every line it wrote has come.
    runner.reset();
    if (!QTest::qWaitFor([&daemon] { return daemon.clientGone; }, 10000))
        return 4;
    QJsonArray lines;
    for (const QJsonObject &line : std::as_const(daemon.lines))
        lines.append(line);
    report["lines"] = lines;
    // The return value becomes the exit code of the child, so the report has to be written for the
    // parent to go on.
    return testsupport::writeReport(report);
}

} // namespace

// One runner and one daemon per test row, made afresh by init and makeRunner. Whatever the runner
// signals and the retry timer logs goes into the single list m_events, so the tests can compare
// the order across different signals. The daemon shares the thread with the runner, so lines
// travel only while the event loop turns, which the QTRY macros and qWaitFor see to.
class TestWireguardProtocol : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void connectedOnlyAfterTheHandshakeEvent();
    void pollsStatusEverySecondWhileConnected();
    void takingTheTunnelDown_data();
    void takingTheTunnelDown();
    void tunnelEndsUnderAConnection_data();
    void tunnelEndsUnderAConnection();
    void unreachableDaemon_data();
    void unreachableDaemon();
    void hostNames_data();
    void hostNames();

private:
    // The default gives addresses for both hosts, so start needs no resolver outside hostNames.
    void makeRunner(const QJsonObject &config = configuration("203.0.113.5", "203.0.113.5"));
    // Answers false instead of asserting, because a QVERIFY in a helper would leave the helper
    // alone and let the test go on.
    bool makeConnected();

    QTemporaryDir m_sockets;
    // Shared by the whole run, so its list of queried names grows from row to row.
    std::unique_ptr<testsupport::LocalDnsServer> m_dns;
    QStringList m_events;
    std::unique_ptr<ScriptedDaemon> m_daemon;
    // Declared after the daemon and so destroyed before it, the same order that cleanup follows.
    std::unique_ptr<WireguardProtocol> m_runner;
    // Made by makeRunner and handed to the runner; the tests use the pointer only while that
    // runner exists.
    ManualRetryTimer *m_timer = nullptr;
};

void TestWireguardProtocol::initTestCase()
{
    QVERIFY(m_sockets.isValid());
    // Has to be set before the first daemon or runner is made, as both find the command socket
    // through it.
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_sockets.path()));
    m_dns = std::make_unique<testsupport::LocalDnsServer>();
    // A resolver that cannot run is no failure here, since only hostNames needs it. "missing.test"
    // is left out of the answers on purpose: a row there depends on it not resolving.
    if (m_dns->isValid())
        QVERIFY2(m_dns->setAnswers({{"vpn.test", {"192.0.2.7"}}, {"entry.test", {"198.51.100.9"}}}),
                 qPrintable(m_dns->errorString()));
}

void TestWireguardProtocol::cleanupTestCase()
{
    m_dns.reset();
}

void TestWireguardProtocol::init()
{
    m_events.clear();
    // The new daemon does not listen yet. A test decides when it can be reached, and
    // unreachableDaemon relies on the first attempts failing.
    m_daemon = std::make_unique<ScriptedDaemon>();
}

void TestWireguardProtocol::cleanup()
{
    // The runner goes first, because its destruction may still write a deactivate to the daemon.
    // This runs after a failed row too, so no runner is left over for the next one.
    m_runner.reset();
    m_daemon.reset();
}

void TestWireguardProtocol::makeRunner(const QJsonObject &config)
{
    // The timer gets the event list before the runner exists, so the wait after a failed first
    // attempt is logged even if it begins in the constructor. The signals can be connected only
    // afterwards.
    m_timer = new ManualRetryTimer(&m_events);
    m_runner = std::make_unique<WireguardProtocol>(config, m_timer);
    connect(m_runner.get(), &VpnProtocol::connectionStateChanged, this,
            [this](Vpn::ConnectionState state) { m_events << "state " + stateKey(state); });
    connect(m_runner.get(), &VpnProtocol::bytesChanged, this, [this](qulonglong received, qulonglong sent) {
        m_events << QStringLiteral("bytes %1 %2").arg(received).arg(sent);
    });
    connect(m_runner.get(), &VpnProtocol::tunnelAddressesUpdated, this,
            [this](const QString &gateway, const QString &local) { m_events << "addresses " + gateway + " " + local; });
}

// Takes a runner through listen, first status request, first answer, start and handshake. On
// return m_events already holds the events of the connection, so a test that compares events
// clears the list first.
bool TestWireguardProtocol::makeConnected()
{
    if (!m_daemon->listen())
        return false;
    makeRunner();
    if (!QTest::qWaitFor([this] { return m_daemon->lines.size() == 1; }, 5000))
        return false;
    // start follows without a wait for this answer to be read; the activation does not depend on
    // it.
    m_daemon->sendRaw(downStatus + '\n');
    if (m_runner->start() != ErrorCode::NoError)
        return false;
    m_daemon->sendRaw(handshakeEvent + '\n');
    return QTest::qWaitFor([this] { return m_runner->isConnected(); }, 5000);
}

void TestWireguardProtocol::connectedOnlyAfterTheHandshakeEvent()
{
    QVERIFY(m_daemon->listen());
    makeRunner();
    // The pipe is opened by the constructor: "status" comes before any start.
    QTRY_COMPARE(m_daemon->lines.size(), 1);
    QCOMPARE(m_daemon->lines.first(), statusLine);

    // No answer has been sent yet, and still the activation arrives as the second line: start does
    // not wait for the daemon's first reply.
    QCOMPARE(m_runner->start(), ErrorCode::NoError);
    QTRY_COMPARE(m_daemon->lines.size(), 2);
    const QJsonObject activate = m_daemon->lines.at(1);
    QCOMPARE(activate["type"], "activate");
    QCOMPARE(activate["serverIpv4AddrIn"], "203.0.113.5"); // an address is sent as it is
    QCOMPARE(activate["deviceIpv4Address"], "10.8.0.2");

    // Neither the daemon's first answer nor a status poll makes the runner connected.
    m_daemon->sendRaw(downStatus + '\n');
    // The byte event of this reply proves that both replies were read, so the checks of state and
    // timer below are not made too early.
    m_daemon->sendRaw(totals("", 10, 20, "") + '\n');
    QTRY_VERIFY(!m_events.isEmpty());
    QCOMPARE(m_events, QStringList{"bytes 10 20"}); // empty addresses change nothing
    QCOMPARE(m_runner->connectionState(), Vpn::Unknown);
    QVERIFY(!m_runner->statusTimerForTesting()->isActive());
    m_events.clear();

    m_daemon->sendRaw(handshakeEvent + '\n');
    QTRY_COMPARE(m_runner->connectionState(), Vpn::Connected);
    // The tunnel address comes first, with no gateway yet; the totals start again from 0.
    QCOMPARE(m_events, (QStringList{"addresses  10.8.0.2", "bytes 0 0", "state Connected"}));
    // At least three, not exactly three, because a poll may already have followed the handshake's
    // status.
    QTRY_VERIFY(m_daemon->lines.size() >= 3);
    QCOMPARE(m_daemon->lines.at(2), statusLine);
    m_events.clear();

    // Traced from 0: 1000/400 is reported whole, then 1500/600 gives 500 and 200. 200/50 is below
    // the last totals, so the counters have restarted and it is reported whole instead of as a
    // negative difference. The last reply repeats the totals, which gives 0 and 0, but has a new
    // gateway, so addresses are reported again, ahead of the bytes.
    for (const QByteArray &reply : {totals("10.8.0.1", 1000, 400), totals("10.8.0.1", 1500, 600),
                                    totals("10.8.0.1", 200, 50), totals("10.8.0.9", 200, 50)})
        m_daemon->sendRaw(reply + '\n');
    QTRY_COMPARE(m_events.size(), 6);
    QCOMPARE(m_events, (QStringList{"addresses 10.8.0.1 10.8.0.2", "bytes 1000 400", "bytes 500 200",
                                    "bytes 200 50", "addresses 10.8.0.9 10.8.0.2", "bytes 0 0"}));
    QCOMPARE(m_runner->vpnGateway(), QString("10.8.0.9"));
    QCOMPARE(m_runner->vpnLocalAddress(), QString("10.8.0.2"));
}

void TestWireguardProtocol::pollsStatusEverySecondWhileConnected()
{
    QVERIFY(makeConnected());
    const QTimer *poll = m_runner->statusTimerForTesting();
    QVERIFY(poll->isActive());
    QCOMPARE(poll->interval(), 1000);
    QVERIFY(!poll->isSingleShot());

    // The status asked on the handshake, then two polls.
    const auto statusTimes = [this] {
        // lines and lineTimesMs run in parallel, one arrival time per line; lines of other types
        // are skipped.
        QList<qint64> times;
        for (qsizetype i = 0; i < m_daemon->lines.size(); ++i) {
            if (m_daemon->lines.at(i) == statusLine)
                times << m_daemon->lineTimesMs.at(i);
        }
        return times;
    };
    // Times 0 and 1 are the constructor's and the handshake's requests, 2 and 3 the polls, so the
    // difference between the last two is one full interval of the timer.
    QTRY_VERIFY_WITH_TIMEOUT(statusTimes().size() >= 4, 10000); // the first status, the handshake's, two polls
    const QList<qint64> times = statusTimes();
    // A coarse timer may fire a little early; the margin keeps a loaded machine's delays.
    QVERIFY2(times.at(3) - times.at(2) >= 900, qPrintable(QString::number(times.at(3) - times.at(2))));

    // An end that nobody asked for makes the state Error, and polling has to end with it.
    m_daemon->sendRaw(R"({"type":"disconnected"})"
                      "\n");
    QTRY_COMPARE(m_runner->connectionState(), Vpn::Error);
    QVERIFY(!poll->isActive());
}

void TestWireguardProtocol::takingTheTunnelDown_data()
{
    QTest::addColumn<QString>("stage");  // how far the runner got
    QTest::addColumn<QString>("action"); // "stop" or "destroy"
    QTest::addColumn<QStringList>("expectedLines");

    // The expected lines leave out the deactivate that the destruction after a stop writes; the
    // test takes that one off before it compares.
    QTest::newRow("stop before the daemon client is ready writes nothing and still ends Disconnected")
        << "constructed" << "stop" << QStringList{"status"};
    QTest::newRow("stop when ready writes deactivate and ends Disconnected")
        << "ready" << "stop" << QStringList{"status", "deactivate"};
    QTest::newRow("stop when connected writes deactivate and ends Disconnected")
        << "connected" << "stop" << QStringList{"status", "activate", "status", "deactivate"};
    QTest::newRow("destroying a connected runner writes deactivate before the socket closes")
        << "connected" << "destroy" << QStringList{"status", "activate", "status", "deactivate"};
}

void TestWireguardProtocol::takingTheTunnelDown()
{
    QFETCH(QString, stage);
    QFETCH(QString, action);
    QFETCH(QStringList, expectedLines);

    if (stage == "connected") {
        QVERIFY(makeConnected());
        // Waits for the handshake's status request too; otherwise it could arrive among the lines
        // of the stop.
        QTRY_VERIFY(m_daemon->lines.size() >= 3);
    } else {
        QVERIFY(m_daemon->listen());
        makeRunner();
        QTRY_COMPARE(m_daemon->lines.size(), 1);
        if (stage == "ready") {
            // Totals are reported only once the first answer has made the daemon client ready.
            m_daemon->sendRaw(downStatus + '\n' + totals("10.8.0.1", 1, 1) + '\n');
            QTRY_VERIFY(!m_events.isEmpty());
        }
    }
    // Nothing comes from the daemon while the runner stops, so the lines written last are
    // those of the stop itself.
    m_events.clear();
    if (action == "stop") {
        m_runner->stop();
        QCOMPARE(m_runner->connectionState(), Vpn::Disconnected);
        QCOMPARE(m_events, QStringList{"state Disconnected"});
        QVERIFY(!m_runner->statusTimerForTesting()->isActive());
        m_runner.reset(); // a closed socket shows that everything written has come
    } else {
        m_runner.reset();
        QCOMPARE(m_events, QStringList()); // a destroyed runner reports nothing more
    }
    QTRY_VERIFY(m_daemon->clientGone);
    // "stop" from the ready stage: the destruction that follows writes a second deactivate.
    QStringList lines = types(m_daemon->lines);
    // A poll that a slow machine let through in the meantime is no part of taking it down.
    for (qsizetype i = lines.size() - 1; i >= 3; --i) {
        if (lines.at(i) == "status")
            lines.removeAt(i);
    }
    if (action == "stop" && stage != "constructed")
        QCOMPARE(lines.takeLast(), QString("deactivate"));
    QCOMPARE(lines, expectedLines);
}

void TestWireguardProtocol::tunnelEndsUnderAConnection_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("the daemon reports the tunnel's end (its service died)") << "event";
    QTest::newRow("the daemon reports a back-end failure, then the end") << "failure and event";
    QTest::newRow("the pipe is lost (the service died)") << "lost pipe";
}

// A tunnel that was up and ends without a stop is a failure the controller retries or
// reports, reported once however many end reports follow; the asked-for stop still ends in
// Disconnected.
void TestWireguardProtocol::tunnelEndsUnderAConnection()
{
    QFETCH(QString, end);
    QVERIFY(makeConnected());
    m_events.clear();
    if (end == "lost pipe") {
        m_daemon->dropClient();
    } else {
        // The failure report and the two end reports together must still give a single change of
        // state.
        if (end == "failure and event")
            m_daemon->sendRaw(R"({"type":"backendFailure","errorCode":1})"
                              "\n");
        // A status reply after the two end reports shows when both have been read.
        m_daemon->sendRaw(R"({"type":"disconnected"})"
                          "\n"
                          R"({"type":"disconnected"})"
                          "\n"
                          + totals("10.8.0.1", 0, 0) + '\n');
        QTRY_VERIFY(m_events.contains("bytes 0 0"));
        // What the marker reply itself causes is taken out of the log. It brings an address event
        // because the gateway was still empty after the handshake.
        m_events.removeAll("bytes 0 0");
        m_events.removeAll("addresses 10.8.0.1 10.8.0.2");
    }
    QTRY_COMPARE(m_runner->connectionState(), Vpn::Error);
    QCOMPARE(m_runner->lastError(), ErrorCode::VelmorinServiceConnectionFailed);
    QVERIFY(!m_runner->statusTimerForTesting()->isActive());
    QVERIFY(!m_timer->isActive()); // no reconnection of its own
    QCOMPARE(m_events, QStringList{"state Error"});

    // Even from Error a stop is reported, so the controller sees the end it asked for.
    m_runner->stop();
    QCOMPARE(m_events, (QStringList{"state Error", "state Disconnected"}));
}

void TestWireguardProtocol::unreachableDaemon_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<int>("expectedStart");
    QTest::addColumn<int>("expectedError");

    // The first failed attempt starts the timer and so does a retry that fails, until the tenth
    // retry ends the attempts: ten waits and no eleventh.
    QStringList waits;
    for (int i = 0; i < 10; ++i)
        waits << "wait 500";
    QTest::newRow("every retry fails after start: the runner reports the lost activation as an error")
        << QStringList{"start", "give up"} << waits + QStringList{"state Error"} << 0
        << int(ErrorCode::VelmorinServiceConnectionFailed);
    // Here the failure comes back from start itself, and the events end in Disconnected rather
    // than Error.
    QTest::newRow("start after the daemon client gave up fails at once")
        << QStringList{"give up", "start"} << waits + QStringList{"state Disconnected"}
        << int(ErrorCode::VelmorinServiceConnectionFailed) << int(ErrorCode::VelmorinServiceConnectionFailed);
    // The first attempt and the first retry fail, which gives two waits; the second retry finds
    // the daemon listening.
    QTest::newRow("a daemon reached on a retry gets the activation")
        << QStringList{"start", "retry", "listen", "retry"} << QStringList{"wait 500", "wait 500"} << 0
        << int(ErrorCode::NoError);
}

void TestWireguardProtocol::unreachableDaemon()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expectedEvents);
    QFETCH(int, expectedStart);
    QFETCH(int, expectedError);
    makeRunner();

    // -1 is no result of start in these rows, so a row whose steps never reach start cannot pass
    // as NoError, which is 0.
    int started = -1;
    for (const QString &step : std::as_const(steps)) {
        if (step == "start") {
            started = int(m_runner->start());
        } else if (step == "retry") {
            m_timer->fire();
        } else if (step == "listen") {
            QVERIFY(m_daemon->listen());
        } else if (step == "give up") {
            // The limit of 20 lies above the ten expected retries: a runner that never gave up
            // would fail the comparison instead of hanging the test.
            for (int fired = 0; m_timer->isActive() && fired < 20; ++fired)
                m_timer->fire();
        }
    }
    QCOMPARE(started, expectedStart);
    // Compared without turning the event loop: the failed attempts and the state change happen
    // inside fire and start.
    QCOMPARE(m_events, expectedEvents);
    QCOMPARE(int(m_runner->lastError()), expectedError);
    if (expectedError == int(ErrorCode::NoError)) {
        // The activation asked for before the daemon could be reached was kept and is written
        // after the status request.
        QTRY_COMPARE(m_daemon->lines.size(), 2);
        QCOMPARE(types(m_daemon->lines), (QStringList{"status", "activate"}));
    }
    // Stop still ends the runner Disconnected.
    m_runner->stop();
    QCOMPARE(m_runner->connectionState(), Vpn::Disconnected);
}

void TestWireguardProtocol::hostNames_data()
{
    QTest::addColumn<QString>("serverHost");
    QTest::addColumn<QString>("entryHost");
    QTest::addColumn<int>("expectedStart");
    QTest::addColumn<QString>("expectedServerAddress"); // in the activation and the configuration
    QTest::addColumn<QString>("expectedEntryAddress");
    QTest::addColumn<QStringList>("expectedQueries");

    QTest::newRow("both names resolve, and the activation carries the server's address")
        << "vpn.test" << "entry.test" << 0 << "192.0.2.7" << "198.51.100.9"
        << QStringList{"vpn.test", "entry.test"};
    QTest::newRow("addresses are taken as they are, without a lookup")
        << "203.0.113.5" << "2001:db8::5" << 0 << "203.0.113.5" << "2001:db8::5" << QStringList();
    // The server is looked up first and its failure ends start, so "entry.test" is not asked for
    // and both names stay in the configuration unchanged.
    QTest::newRow("a server host that does not resolve fails start, and no activation is sent")
        << "missing.test" << "entry.test" << int(ErrorCode::ServerCheckFailed) << "missing.test" << "entry.test"
        << QStringList{"missing.test"};
}

void TestWireguardProtocol::hostNames()
{
    QFETCH(QString, serverHost);
    QFETCH(QString, entryHost);
    QFETCH(int, expectedStart);
    QFETCH(QString, expectedServerAddress);
    QFETCH(QString, expectedEntryAddress);
    QFETCH(QStringList, expectedQueries);
    VELMORIN_REQUIRE_LOCAL_DNS(*m_dns);

    // The resolver's list covers the earlier rows as well; its length now marks where this row's
    // queries begin.
    const QStringList askedBefore = m_dns->queriedNames();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(childInput, QString::fromUtf8(QJsonDocument(QJsonObject{{"serverHost", serverHost},
                                                                               {"entryHost", entryHost}})
                                                         .toJson(QJsonDocument::Compact)));
    const testsupport::ProgramResult child = m_dns->runSelf({}, environment);
    QVERIFY2(child.exitCode == 0, child.err.constData());
    const QJsonObject report = testsupport::reportIn(child.out);

    QCOMPARE(report["start"].toInt(), expectedStart);
    QCOMPARE(report["lastError"].toInt(), expectedStart);
    const QJsonObject rawConfig = report["rawConfig"].toObject();
    QCOMPARE(rawConfig["wireguard_config_data"]["hostName"].toString(), expectedServerAddress);
    QCOMPARE(rawConfig["hostName"].toString(), expectedEntryAddress);

    QStringList lineTypes;
    QJsonObject activate;
    for (const QJsonValue &line : report["lines"].toArray()) {
        lineTypes << line["type"].toString();
        if (line["type"] == "activate")
            activate = line.toObject();
    }
    // The activation carries the server's address in three places, also as gateway and as excluded
    // address; the entry address appears in none of them.
    if (expectedStart == 0) {
        QCOMPARE(lineTypes, (QStringList{"status", "activate"}));
        QCOMPARE(activate["serverIpv4AddrIn"].toString(), expectedServerAddress);
        QCOMPARE(activate["serverIpv4Gateway"].toString(), expectedServerAddress);
        QCOMPARE(activate["excludedAddresses"].toArray(), QJsonArray{expectedServerAddress});
    } else {
        QCOMPARE(lineTypes, QStringList{"status"});
    }

    // Each name went to the test's own resolver (once per address family).
    QStringList asked = m_dns->queriedNames().mid(askedBefore.size());
    // Keeps the first of equal names in place, so the order of the lookups, server before entry,
    // is still compared.
    asked.removeDuplicates();
    QCOMPARE(asked, expectedQueries);
}

// Written out because a ready-made test main would run the tests in the child as well. The
// application object comes before the branch, as both ways need an event loop for the sockets.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(childInput))
        return runChild(QJsonDocument::fromJson(qgetenv(childInput)).object());
    TestWireguardProtocol test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_wireguardprotocol.moc"
