// The server test's handshake stage. Real probes go to a stock wireguard-go in a namespace of
// the test's own and to a closed UDP port there; the round trips of the statistics cases,
// the saturated pool of the watchdog cases and the blocked probes of the wave cases come
// from a scripted probe, so their lines can be compared with literal ones.

#include "servertestcontroller.h"

#include "privatenetns.h"
#include "systemstate.h"
#include "testsupport.h"
#include "wireguardgo.h"

#include <QFile>
#include <QHash>
#include <QMutex>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <memory>

using Target = ServerTestController::Target;
using testsupport::WireguardKeys;

namespace {

// The server end of the link inside the namespace; hereAddress is the test's own end, where no
// WireGuard listens, so it doubles as an address that stays silent.
const QString serverAddress = QStringLiteral("10.79.0.2");
const QString hereAddress = QStringLiteral("10.79.0.1");
constexpr quint16 serverPort = 51820;
constexpr quint16 closedUdpPort = 51999;
// One peer is taken for each row of againstWireguardGo, so this must not fall below the number of
// those rows, now three.
constexpr int peerCount = 6;
// Three own samples of up to 2500 ms and two fallbacks of 1500 ms, with room to spare.
constexpr int passTimeoutMs = 20000;

// Both keys are filler that merely has to be non-empty, because an empty one draws a "target
// without keys" warning. The scripted probe ignores them, and againstWireguardGo replaces them
// with real ones.
Target target(const QString &label, const QString &address, const QStringList &fallbacks = {},
              quint16 port = serverPort)
{
    Target t;
    t.label = label;
    t.hostname = label + QStringLiteral(".example");
    t.address = address;
    t.fallbacks = fallbacks;
    t.port = port;
    t.privateKey = QStringLiteral("client-key");
    t.serverPublicKey = QStringLiteral("server-key");
    return t;
}

// Answers each host from its script, one value per sample (-1 once the script is used up);
// the first sample of a host in blocked waits for the gate.
class ScriptedProbe
{
public:
    // Filled by the test before a pass starts; from then on the pool threads consume it under
    // m_mutex.
    QHash<QString, QList<int>> script;
    // A host listed here is held once: its entry is removed by the first sample, so the later
    // samples run straight through.
    QStringList blocked;
    // Shared by all blocked hosts: one permit frees one waiting probe, whichever gets it, not a
    // chosen host.
    QSemaphore gate;

    struct Call
    {
        QString host;
        int timeoutMs;
    };

    // The returned function keeps a pointer to this object and runs on pool threads, so the object
    // has to outlive the tasks that call it; cleanup drains the global pool before destroying it.
    ServerTestController::HandshakeProbe probe()
    {
        return [this](const QString &host, quint16, const QString &, const QString &, const QString &,
                      const QJsonObject &, int timeoutMs) {
            m_mutex.lock();
            // The decision is made under the lock, but the waiting happens after unlocking.
            // Holding the mutex at the gate would stall the other probes and calls().
            const bool wait = blocked.removeOne(host);
            m_mutex.unlock();
            if (wait)
                gate.acquire();
            QMutexLocker locker(&m_mutex);
            // Recorded after the gate, so a probe still held there does not show in calls().
            m_calls.append({host, timeoutMs});
            // A host without a script gets an empty list here and answers -1. With 40,-1,44 the
            // three calls return 40, then a lost sample, then 44.
            QList<int> &values = script[host];
            return values.isEmpty() ? -1 : values.takeFirst();
        };
    }

    QList<Call> calls()
    {
        QMutexLocker locker(&m_mutex);
        return m_calls;
    }

private:
    QMutex m_mutex;
    QList<Call> m_calls;
};

// A pool of one thread that a task holds until release.
class SaturatedPool
{
public:
    SaturatedPool()
    {
        // With one thread, taken at once by the task below, whatever a test starts later stays
        // queued until release.
        pool.setMaxThreadCount(1);
        pool.start([this] { m_hold.acquire(); });
    }
    // Releasing has to come first, or waitForDone would wait for the holding task without end. It
    // also lets tasks still queued run before the semaphore goes.
    ~SaturatedPool()
    {
        release();
        pool.waitForDone();
    }
    void release()
    {
        // Tests may release early and the destructor releases again; the flag keeps that to one
        // permit. It is not locked, so call this from the test's thread.
        if (!m_released)
            m_hold.release();
        m_released = true;
    }

    QThreadPool pool;

private:
    QSemaphore m_hold;
    bool m_released = false;
};

} // namespace

class TestServerTestHandshakes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void statistics_data();
    void statistics();
    void againstWireguardGo_data();
    void againstWireguardGo();
    void watchdogCountsASilentTaskOnce();
    void fiveTasksAtOnce();
    void warningsAndProbeLines();
    void resultsAfterStopAreIgnored();
    void resultSignalsAreCoalesced();

private:
    // Reads the current log afresh at each call. A log that cannot be opened gives an empty list,
    // the same as no matching line.
    QStringList logLines(const QString &containing) const;
    std::unique_ptr<ServerTestController> makeController();
    // Runs a pass over targets and waits for its end.
    bool runToEnd(ServerTestController &controller, const QList<Target> &targets);

    QTemporaryDir m_folder;
    QString m_logPath;
    // Gives each test function and each data row a log file of its own, so line counts start from
    // zero.
    int m_logSerial = 0;
    std::unique_ptr<testsupport::ScopedEnvironment> m_environment;
    // Borrowed from m_ownedProbe and valid from init to the end of cleanup.
    ScriptedProbe *m_probe = nullptr;
    std::unique_ptr<ScriptedProbe> m_ownedProbe;

    std::unique_ptr<testsupport::WireguardGoInNamespace> m_server;
    WireguardKeys m_serverKeys;
    // Filled together with the server's configuration and used up by againstWireguardGo, one
    // client per row.
    QList<WireguardKeys> m_peers;
};

// The private namespace is entered before the server is made, and the server is configured before
// its link comes up. setConf and upAndJoined report failure as text, with an empty string for
// success.
void TestServerTestHandshakes::initTestCase()
{
    QVERIFY(m_folder.isValid());
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_ENTER_PRIVATE_NETNS();
    VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE();

    m_serverKeys = testsupport::generateWireguardKeys();
    QVERIFY(!m_serverKeys.publicKey.isEmpty());
    // The server has to know the clients' public keys in advance, so all the peers are generated
    // into its configuration here and their key pairs kept in m_peers.
    const QString config = testsupport::serverConfigWithPeers(m_serverKeys, serverPort, peerCount, &m_peers);
    QVERIFY(!config.isEmpty());
    m_server = std::make_unique<testsupport::WireguardGoInNamespace>(QStringLiteral("vst"));
    QVERIFY2(m_server->namespaceMade(), "could not create a network namespace");
    const QString failure = m_server->setConf(config);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    const QString joined = m_server->upAndJoined(QStringLiteral("stp"), hereAddress, {serverAddress});
    QVERIFY2(joined.isEmpty(), qPrintable(joined));
}

void TestServerTestHandshakes::init()
{
    m_logPath = QStringLiteral("%1/servertest-%2.log").arg(m_folder.path()).arg(++m_logSerial);
    // Set before a test makes its controller, so that the controller's lines go to this test's
    // file; logLines reads the same path.
    m_environment = std::make_unique<testsupport::ScopedEnvironment>("VELMORIN_SERVERTEST_OUT", m_logPath);
    m_ownedProbe = std::make_unique<ScriptedProbe>();
    m_probe = m_ownedProbe.get();
}

// The order matters: open the gate, wait for the tasks, then destroy the probe they point to. This
// also runs after a failed check, when a test may have returned before opening its gate. The 100
// permits exceed the twelve hosts that the largest test blocks.
void TestServerTestHandshakes::cleanup()
{
    // Blocked scripted probes go on, and nothing of this test may be left on a pool.
    m_probe->gate.release(100);
    QThreadPool::globalInstance()->waitForDone();
    m_ownedProbe.reset();
    m_environment.reset();
}

QStringList TestServerTestHandshakes::logLines(const QString &containing) const
{
    QFile file(m_logPath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QByteArray &line : file.readAll().split('\n')) {
        // Cuts the line's first word, which literal expectations could not match. Without a space
        // indexOf gives -1 and the line is kept whole.
        const QString text = QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
        if (!line.isEmpty() && text.contains(containing))
            lines << text;
    }
    return lines;
}

// The controller gets the scripted probe and so does no network handshakes. againstWireguardGo
// builds its controller directly to keep the real probe.
std::unique_ptr<ServerTestController> TestServerTestHandshakes::makeController()
{
    auto controller = std::make_unique<ServerTestController>(nullptr, nullptr, nullptr);
    controller->setHandshakeProbeForTesting(m_probe->probe());
    return controller;
}

bool TestServerTestHandshakes::runToEnd(ServerTestController &controller, const QList<Target> &targets)
{
    // The spy has to exist before the pass starts, because finished may be emitted while
    // runHandshakesForTesting is still running. The count catches that case, where waiting would
    // only time out.
    QSignalSpy finished(&controller, &ServerTestController::finished);
    controller.runHandshakesForTesting(targets);
    return finished.count() == 1 || finished.wait(passTimeoutMs);
}

void TestServerTestHandshakes::statistics_data()
{
    QTest::addColumn<QStringList>("fallbacks");
    // Each entry is host=value,value, with -1 for a lost sample; hosts left out are silent.
    QTest::addColumn<QStringList>("hostsAndSamples");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("answered");
    QTest::addColumn<int>("rtt");
    QTest::addColumn<int>("jitter");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expectedCalls");

    // Expected calls are written host/timeout. The own address is asked three times with 2500 ms
    // whatever it answers, a fallback once with 1500 ms.
    const QStringList own3 = {"10.0.0.1/2500", "10.0.0.1/2500", "10.0.0.1/2500"};
    // The median of 30, 31, 90 is 31, where a mean would give 50; the jitter is largest minus
    // smallest, 90 - 30 = 60.
    QTest::newRow("three answers: the middle one and their spread")
        << QStringList() << QStringList{"10.0.0.1=30,31,90"} << "10.0.0.1" << 3 << 31 << 60
        << "[SERVERTEST] hs 10.0.0.1:51820 node samples=[30,31,90] med=31 jit=60 loss=0/3" << own3;
    // Lost samples stay out of the figures: an even count takes the mean of the middle two, (40 +
    // 44) / 2 = 42, and the jitter is 44 - 40 = 4. One answer is enough to leave the fallback
    // untried.
    QTest::newRow("one of three lost")
        << QStringList{"10.0.0.2"} << QStringList{"10.0.0.1=40,-1,44"} << "10.0.0.1" << 2 << 42 << 4
        << "[SERVERTEST] hs 10.0.0.1:51820 node samples=[40,x,44] med=42 jit=4 loss=1/3" << own3;
    // The fallback's single sample replaces the three lost ones, hence a loss of 0/1 and not 3/4.
    QTest::newRow("silent own address, the second fallback answers")
        << QStringList{"10.0.0.2", "10.0.0.3"} << QStringList{"10.0.0.3=55"} << "10.0.0.3" << 1 << 55 << 0
        << "[SERVERTEST] hs 10.0.0.3:51820 node samples=[55] med=55 jit=0 loss=0/1"
        << own3 + QStringList{"10.0.0.2/1500", "10.0.0.3/1500"};
    // The second fallback would be faster, 5 against 20, but list order decides and the first
    // answer ends the search.
    QTest::newRow("the first fallback answers, the second is not tried")
        << QStringList{"10.0.0.2", "10.0.0.3"} << QStringList{"10.0.0.2=20", "10.0.0.3=5"} << "10.0.0.2" << 1
        << 20 << 0 << "[SERVERTEST] hs 10.0.0.2:51820 node samples=[20] med=20 jit=0 loss=0/1"
        << own3 + QStringList{"10.0.0.2/1500"};
    // The sample list is still replaced by the last fallback's, giving 1/1, while the address
    // stays the own one because no fallback answered.
    QTest::newRow("everything silent: the last fallback's sample, own address kept")
        << QStringList{"10.0.0.2", "10.0.0.3"} << QStringList() << "10.0.0.1" << 0 << -1 << 0
        << "[SERVERTEST] hs 10.0.0.1:51820 node samples=[x] med=-1 jit=0 loss=1/1"
        << own3 + QStringList{"10.0.0.2/1500", "10.0.0.3/1500"};
    QTest::newRow("silent without fallbacks: its three samples")
        << QStringList() << QStringList() << "10.0.0.1" << 0 << -1 << 0
        << "[SERVERTEST] hs 10.0.0.1:51820 node samples=[x,x,x] med=-1 jit=0 loss=3/3" << own3;
}

void TestServerTestHandshakes::statistics()
{
    QFETCH(QStringList, fallbacks);
    QFETCH(QStringList, hostsAndSamples);
    QFETCH(QString, address);
    QFETCH(int, answered);
    QFETCH(int, rtt);
    QFETCH(int, jitter);
    QFETCH(QString, line);
    QFETCH(QStringList, expectedCalls);

    for (const QString &entry : hostsAndSamples) {
        QList<int> values;
        for (const QString &value : entry.section('=', 1).split(','))
            values << value.toInt();
        m_probe->script.insert(entry.section('=', 0, 0), values);
    }
    auto controller = makeController();
    QVERIFY(runToEnd(*controller, {target("node", "10.0.0.1", fallbacks)}));

    // value(0) yields a default Target if the list is empty, so the comparisons below fail instead
    // of the access crashing.
    const Target measured = controller->targetsForTesting().value(0);
    QCOMPARE(measured.address, address);
    QCOMPARE(measured.answered, answered);
    QCOMPARE(measured.rtt, rtt);
    QCOMPARE(measured.jitter, jitter);
    QCOMPARE(logLines("] hs "), QStringList{line});
    // A switch is logged only if a fallback answered; with everything silent the address is
    // unchanged and no such line may appear.
    QCOMPARE(logLines("fallback 10.0.0.1 ->"),
             address == "10.0.0.1" ? QStringList() : QStringList{"[SERVERTEST] fallback 10.0.0.1 -> " + address});
    // One target's samples are taken one after another, so the recorded order is fixed and can be
    // compared along with the timeouts.
    QStringList calls;
    for (const ScriptedProbe::Call &call : m_probe->calls())
        calls << QStringLiteral("%1/%2").arg(call.host).arg(call.timeoutMs);
    QCOMPARE(calls, expectedCalls);
    QCOMPARE(controller->handshakesInFlightForTesting(), 0);
}

void TestServerTestHandshakes::againstWireguardGo_data()
{
    QTest::addColumn<QString>("own");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<QStringList>("fallbacks");
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("samples");
    QTest::addColumn<bool>("answers");

    QTest::newRow("own address answers") << serverAddress << serverPort << QStringList{hereAddress} << serverAddress
                                         << 3 << true;
    // The test's own end has no server on this port, so three samples are lost before the
    // fallback's single one counts.
    QTest::newRow("closed own address, the fallback answers")
        << hereAddress << serverPort << QStringList{serverAddress} << serverAddress << 1 << true;
    // The fallback is silent as well, which leaves its one lost sample and the own address.
    QTest::newRow("closed UDP port everywhere") << serverAddress << closedUdpPort << QStringList{hereAddress}
                                                << serverAddress << 1 << false;
}

void TestServerTestHandshakes::againstWireguardGo()
{
    QFETCH(QString, own);
    QFETCH(quint16, port);
    QFETCH(QStringList, fallbacks);
    QFETCH(QString, address);
    QFETCH(int, samples);
    QFETCH(bool, answers);

    // A client not used by an earlier row is needed: the server remembers a peer's endpoint, so a
    // reused key could show one in the row that expects none.
    const WireguardKeys client = testsupport::takeFreshPeer(m_peers);
    QVERIFY(!client.privateKey.isEmpty());
    Target t = target("wg", own, fallbacks, port);
    t.privateKey = client.privateKey;
    t.serverPublicKey = m_serverKeys.publicKey;
    ServerTestController controller(nullptr, nullptr, nullptr);
    QVERIFY(runToEnd(controller, {t}));

    const Target measured = controller.targetsForTesting().value(0);
    QCOMPARE(measured.address, address);
    QCOMPARE(measured.samples.size(), samples);
    if (answers) {
        QCOMPARE(measured.answered, samples);
        // Real times vary, and a local round trip may well round down to 0 ms, so zero counts as
        // an answer.
        QVERIFY(measured.rtt >= 0);
    } else {
        QCOMPARE(measured.samples, QList<int>{-1});
        QCOMPARE(measured.rtt, -1);
    }
    // The trailing space matters: the probe line ends in "fallback)" and must not be counted as a
    // switch.
    QCOMPARE(logLines("fallback ").size(), own == address ? 0 : 1);
    // wireguard-go itself tells whether this client's initiation reached it: it learnt the
    // client's endpoint from it.
    QString endpoint;
    // In a peer's row of the dump, column 0 is the public key and column 2 the endpoint. The
    // interface's own row begins with a different key and does not match.
    for (const QStringList &line : m_server->dump())
        if (line.value(0) == client.publicKey)
            endpoint = line.value(2);
    QCOMPARE(endpoint.startsWith(hereAddress + QLatin1Char(':')), answers);
    QCOMPARE(logLines("] hs ").size(), 1);
    QVERIFY2(logLines("] hs ").value(0).startsWith(QStringLiteral("[SERVERTEST] hs %1:%2 wg samples=[")
                                                       .arg(address)
                                                       .arg(port)),
             qPrintable(logLines("] hs ").value(0)));
}

// The probe task is stuck behind the pool's holding task, so the watchdog has to end the pass.
// Afterwards the task is let through to show that its late result is dropped.
void TestServerTestHandshakes::watchdogCountsASilentTaskOnce()
{
    SaturatedPool saturated;
    auto controller = makeController();
    controller->setProbePoolForTesting(&saturated.pool);
    controller->setProbeWatchdogMsForTesting(100);
    // These answers would give a median of 12; the rtt of -1 checked at the end proves that they
    // were not taken over.
    m_probe->script.insert("10.0.0.1", {12, 12, 12});
    QSignalSpy finished(controller.get(), &ServerTestController::finished);

    controller->runHandshakesForTesting({target("late", "10.0.0.1")});
    QVERIFY(finished.wait(passTimeoutMs));
    QCOMPARE(logLines("watchdog"),
             QStringList{"[SERVERTEST] watchdog: late (10.0.0.1:51820) silent for 100 ms, counted as no answer"});
    // No sample was ever reported, so the list is empty and the loss 0/0, unlike a host that was
    // asked and stayed silent, which shows x,x,x and 3/3.
    QCOMPARE(logLines("] hs "), QStringList{"[SERVERTEST] hs 10.0.0.1:51820 late samples=[] med=-1 jit=0 loss=0/0"});
    QCOMPARE(controller->handshakesInFlightForTesting(), 0);

    // The task's own result comes after all and changes nothing.
    saturated.release();
    saturated.pool.waitForDone();
    QTRY_COMPARE(m_probe->calls().size(), 3);
    // The late result may be waiting as an event for this thread. It has to be delivered before
    // the checks, or they would pass without having tested anything.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    // A second decrement for the same task would show here as -1.
    QCOMPARE(controller->handshakesInFlightForTesting(), 0);
    QCOMPARE(logLines("] hs ").size(), 1);
    QCOMPARE(logLines("watchdog").size(), 1);
    QCOMPARE(controller->targetsForTesting().value(0).rtt, -1);
    QCOMPARE(finished.count(), 1);
}

void TestServerTestHandshakes::fiveTasksAtOnce()
{
    QThreadPool pool;
    // As many threads as targets, so the limit of five seen below comes from the controller and
    // not from the pool.
    pool.setMaxThreadCount(12);
    auto controller = makeController();
    controller->setProbePoolForTesting(&pool);
    QList<Target> targets;
    for (int i = 1; i <= 12; ++i) {
        const QString address = QStringLiteral("10.0.1.%1").arg(i);
        targets << target(QStringLiteral("n%1").arg(i), address);
        m_probe->script.insert(address, {10, 10, 10});
        // With each host held at its first sample no target can finish, which keeps the number in
        // flight steady while it is checked.
        m_probe->blocked << address;
    }
    QSignalSpy finished(controller.get(), &ServerTestController::finished);
    controller->runHandshakesForTesting(targets);
    // Checked without running the event loop: the first wave starts within the call itself.
    QCOMPARE(controller->handshakesInFlightForTesting(), 5);
    QCOMPARE(logLines("] probe ").size(), 5);
    QCOMPARE(logLines("] probe ").value(4), QStringLiteral("[SERVERTEST] probe 10.0.1.5:51820"));

    // Each recorded result lets the next queued target start.
    m_probe->gate.release();
    QTRY_COMPARE(logLines("] hs ").size(), 1);
    QTRY_COMPARE(logLines("] probe ").size(), 6);
    QCOMPARE(logLines("] probe ").value(5), QStringLiteral("[SERVERTEST] probe 10.0.1.6:51820"));
    QCOMPARE(controller->handshakesInFlightForTesting(), 5);

    // Enough for the eleven hosts still to pass the gate, including those not yet started.
    m_probe->gate.release(100);
    QVERIFY(finished.wait(passTimeoutMs) || finished.count() == 1);
    QCOMPARE(logLines("] hs ").size(), 12);
    QCOMPARE(controller->handshakesInFlightForTesting(), 0);
}

void TestServerTestHandshakes::warningsAndProbeLines()
{
    // No probe gets to run, so the log holds just what the controller writes while starting a
    // pass. Declared first, it outlives the controllers that use its pool.
    SaturatedPool saturated;
    auto controller = makeController();
    controller->setProbePoolForTesting(&saturated.pool);
    Target keyless = target("keyless", "10.0.2.2");
    keyless.serverPublicKey.clear();
    Target alsoKeyless = target("alsokeyless", "10.0.2.3");
    alsoKeyless.privateKey.clear();
    // It has no address, yet it draws neither a warning nor a probe line: speed-only targets are
    // left out of this stage.
    Target speedOnly = target("speed", QString());
    speedOnly.speedOnly = true;
    controller->runHandshakesForTesting(
        {speedOnly, target("fine", "10.0.2.1", {"10.0.2.8", "10.0.2.9"}), keyless, alsoKeyless});

    // Two targets lack a key, one the server's and the other the client's, but a pass warns about
    // the first alone. Both are probed all the same.
    QCOMPARE(logLines("WARN"), QStringList{"[SERVERTEST] WARN target without keys: keyless.example"});
    QCOMPARE(logLines("] probe "), (QStringList{"[SERVERTEST] probe 10.0.2.1:51820 (+2 fallback)",
                                                "[SERVERTEST] probe 10.0.2.2:51820",
                                                "[SERVERTEST] probe 10.0.2.3:51820"}));
    controller->stop();

    // A missing address comes first in list order and ends the scan.
    auto second = makeController();
    second->setProbePoolForTesting(&saturated.pool);
    second->runHandshakesForTesting({keyless, target("noaddress", QString(), {}, 0)});
    // All three controllers append to one log, so index 1 is the second pass's warning and index 2
    // the third's. The total of 3 shows that each pass gave a single warning.
    QCOMPARE(logLines("WARN").value(1), QStringLiteral("[SERVERTEST] WARN target without keys: keyless.example"));
    second->stop();
    auto third = makeController();
    third->setProbePoolForTesting(&saturated.pool);
    third->runHandshakesForTesting({target("noaddress", QString(), {}, 0), keyless});
    QCOMPARE(logLines("WARN").value(2), QStringLiteral("[SERVERTEST] WARN target without address: noaddress.example port=0"));
    QCOMPARE(logLines("WARN").size(), 3);
    third->stop();
}

void TestServerTestHandshakes::resultsAfterStopAreIgnored()
{
    auto controller = makeController();
    m_probe->script.insert("10.0.3.1", {10, 10, 10});
    m_probe->blocked << "10.0.3.1";
    controller->runHandshakesForTesting({target("stopped", "10.0.3.1")});
    // The task is already running or queued and its first sample cannot get past the gate, so the
    // stop surely comes before its result.
    controller->stop();
    m_probe->gate.release();
    // Stopping does not cut the task short: it still takes its three samples, and it is the result
    // that gets discarded.
    QTRY_COMPARE(m_probe->calls().size(), 3);
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    QCOMPARE(logLines("] hs ").size(), 0);
    QVERIFY(controller->targetsForTesting().value(0).samples.isEmpty());
    QCOMPARE(controller->handshakesInFlightForTesting(), 0);
}

void TestServerTestHandshakes::resultSignalsAreCoalesced()
{
    auto controller = makeController();
    QList<Target> targets;
    for (int i = 1; i <= 4; ++i) {
        const QString address = QStringLiteral("10.0.4.%1").arg(i);
        targets << target(QStringLiteral("c%1").arg(i), address);
        m_probe->script.insert(address, {10, 10, 10});
    }
    // Holding the fourth target keeps the pass open, so the notice at its end cannot mix with the
    // one for the first three results.
    m_probe->blocked << "10.0.4.4";
    QSignalSpy results(controller.get(), &ServerTestController::resultsChanged);
    controller->runHandshakesForTesting(targets);
    QTRY_COMPARE(logLines("] hs ").size(), 3);
    // Three results that came together make one notice.
    QTRY_COMPARE(results.count(), 1);
    QSignalSpy finished(controller.get(), &ServerTestController::finished);
    m_probe->gate.release();
    QVERIFY(finished.wait(passTimeoutMs));
    // The pass's end, then the window of the last result.
    QTRY_COMPARE(results.count(), 3);
}

// No window is needed, but the queued results, timers and spies need the event loop of a
// QCoreApplication, which this main provides.
QTEST_GUILESS_MAIN(TestServerTestHandshakes)
#include "tst_servertesthandshakes.moc"
