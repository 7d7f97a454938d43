// What happens to an attempt that does not come up: the fast-fail retry and the walk over a
// row's pool addresses, the traffic wait of rows without a handshake signal, the 7-second
// fallbacks, the repairs of a stale peer, the offline retry loop, the attempt records and
// a reload of the server list during automatic selection (see controllerbench.h for the
// events and facts the tables name).

#include "controllerbench.h"
#include "messagelog.h"
#include "reachability/networkinformation.h"
#include "settingsfixture.h"

#include <QTest>

#include <algorithm>

using controllerbench::ControllerBench;

namespace {

QJsonObject row(const char *name, const char *container, const QJsonArray &nodes)
{
    // The protocol's key is the container name without its prefix: "ostrelo-xray" loses its first
    // 8 characters and gives "xray". The prefix is cut by length and not compared, so a container
    // name that lacks it would give a wrong key without any error.
    const QString key = QLatin1String(container).mid(QLatin1String("ostrelo-").size());
    // last_config holds JSON as text, hence the string "{}" and not a nested object.
    return QJsonObject{{"name", name},
                       {"hostName", "192.0.2.90"},
                       {"port", 443},
                       {"defaultContainer", container},
                       {"node_ips", nodes},
                       {"containers", QJsonArray{QJsonObject{{"container", container},
                                                             {key, QJsonObject{{"last_config", "{}"}}}}}}};
}

// The standard rows, then 3: an Xray pool of two; 4: a WireGuard pool of two whose second
// address the health probe found unreachable.
QJsonArray supervisionRows()
{
    // Order matters: the steps name rows by index ("default 3", "default 4"), so a row put in
    // before these two would shift what the tables dial. New rows belong at the end.
    QJsonArray rows = controllerbench::standardRows();
    rows.append(row("Xray pool", "ostrelo-xray", QJsonArray{"192.0.2.61", "192.0.2.62"}));
    rows.append(row("WireGuard pool", "ostrelo-wireguard", QJsonArray{"192.0.2.71", "192.0.2.72"}));
    return rows;
}

// Compares only the start of a line, so a caller can leave out the changing rest of a message. An
// empty log gives false.
bool hasMessage(const testsupport::MessageLog &log, const QString &start)
{
    // Kept in a local so that begin and end belong to the same list.
    const QStringList all = log.all();
    return std::any_of(all.begin(), all.end(), [&](const QString &line) { return line.startsWith(start); });
}

} // namespace

// Each test, and each row of a data table, makes its own bench, so controllers and timers are not
// shared between them. What they do share is m_settings and the static reachability value, and
// init() sets both anew.
class TestConnectionControllerSupervision : public QObject, public uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    // Qt Test finds the slots by name: these three run around the tests, and a slot ending in
    // _data fills the table of the test whose name it extends. A renamed test needs its _data slot
    // renamed with it.
    void initTestCase();
    void init();
    void cleanupTestCase();

    void attempts_data();
    void attempts();
    void noConnectionFallback();
    void retryDelays();
    void retryStartsTheServiceAgain_data();
    void retryStartsTheServiceAgain();
    void attemptRecordsSurviveARestart();
    void serverListReloadDuringSelection_data();
    void serverListReloadDuringSelection();

private:
    // The bench over the supervision rows with the service API and peer-card stand-ins
    // (no answers of the composition root).
    std::unique_ptr<ControllerBench> makeBench(bool reconnectUntilCancelled);
};

void TestConnectionControllerSupervision::initTestCase()
{
    // If this fails, Qt Test runs none of the tests, so they do not go on to write into some other
    // store.
    QVERIFY(useOwnStore("connectioncontrollersupervision"));
}

void TestConnectionControllerSupervision::init()
{
    // Qt Test calls init() before each data row too, not just once per test. The stored attempts,
    // the default row and the reconnect setting of one row therefore do not reach the next, and a
    // row that took the network offline is followed by one that starts online.
    QVERIFY(freshSettings());
    reachability::NetworkInformation::setReachabilityForTesting(QNetworkInformation::Reachability::Online);
}

void TestConnectionControllerSupervision::cleanupTestCase()
{
    // The forced value is static and outlives the benches. Once at the end is enough, as init()
    // sets it again before each test.
    reachability::NetworkInformation::resetForTesting();
}

// The caller gets a bench with nothing dialled yet and an empty event list. Answers for the peers,
// such as acceptsRepairs or waitingRows, are set by the tests afterwards, before they run their
// steps.
std::unique_ptr<ControllerBench> TestConnectionControllerSupervision::makeBench(bool reconnectUntilCancelled)
{
    auto bench = std::make_unique<ControllerBench>(m_settings, supervisionRows());
    m_settings->setReconnectUntilCancelled(reconnectUntilCancelled);
    bench->attachControllers();
    bench->servers->setEndpointHealthResult(QStringLiteral("192.0.2.72"), 443, -1);
    // Drops what the set-up itself recorded, so that the expected lists begin with the first step
    // of a test.
    bench->takeEvents();
    return bench;
}

// Each row gives the steps fed to the controller, then all the events they must cause, in order,
// and the facts that must hold at the end. Both lists are compared whole: a timer missing from the
// facts is one that must not be running, and an extra event fails the row as a missing one does.
void TestConnectionControllerSupervision::attempts_data()
{
    // The values of each row below follow this order. QFETCH in attempts() asks for them by the
    // same names and types, so a changed column has to be changed there too.
    QTest::addColumn<bool>("reconnect");
    QTest::addColumn<bool>("repairs");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("facts");

    // The events of a full start: the node load, the tunnel, then the connection. A new open, the
    // end of a retry wait and a repaired peer go through all three.
    const auto dial = [](int row, const char *host) {
        return QStringList{QStringLiteral("refreshNodeLoad %1").arg(row), QStringLiteral("ensureTunnel %1").arg(row),
                           QStringLiteral("connectToVpn %1 %2").arg(row).arg(QLatin1String(host))};
    };
    // A further dial within the same attempt, to the same address or the next one of the pool,
    // skips the first two steps. A row expecting this instead of dial() thus also checks that the
    // attempt was carried on and not started over.
    const auto dialAgain = [](int row, const char *host) {
        return QStringList{QStringLiteral("connectToVpn %1 %2").arg(row).arg(QLatin1String(host))};
    };

    // Fast failures: row 4 has one usable address and one in its fallback list.
    const QStringList fastFail = {"default 4", "open", "report Connecting", "report Error"};
    // The Error after Connecting only schedules the retry ("after 500"); the second connectToVpn
    // comes from "fire 500". One failure is recorded by then, hence attempts 1 while the second
    // dial is still under way.
    QTest::newRow("fast fail: the same address once more, after 500 ms")
        << false << false << fastFail + QStringList{"fire 500"}
        << dial(4, "192.0.2.71") + QStringList{"after 500"} + dialAgain(4, "192.0.2.71")
        << QStringList{"text Connecting...", "in progress", "endpoint 192.0.2.71", "noConnectionTimer 7000",
                       "attemptTimer 20000", "attempts 1"};
    const QStringList twice = fastFail + QStringList{"fire 500", "report Connecting", "report Error"};
    QTest::newRow("fast fail twice on one address: no second retry, the fallback address")
        << false << false << twice
        << dial(4, "192.0.2.71") + QStringList{"after 500"} + dialAgain(4, "192.0.2.71")
               + dialAgain(4, "192.0.2.72")
        << QStringList{"text Connecting...", "in progress", "endpoint 192.0.2.72", "noConnectionTimer 7000",
                       "attemptTimer 20000", "attempts 2"};
    // Two addresses with two dials each make the 4 attempts. 101 is raised once, after the last of
    // them, and the failures before it raise no error. The 7 s timer started with the attempt is
    // still running at this point.
    QTest::newRow("the fallback address has its own retry, then the last error")
        << false << false
        << twice + QStringList{"report Connecting", "report Error", "fire 500", "report Connecting", "report Error"}
        << dial(4, "192.0.2.71") + QStringList{"after 500"} + dialAgain(4, "192.0.2.71")
               + dialAgain(4, "192.0.2.72") + QStringList{"after 500"} + dialAgain(4, "192.0.2.72")
               + QStringList{"error 101"}
        << QStringList{"text Connect", "endpoint 192.0.2.72", "noConnectionTimer 7000", "attempts 4"};

    // The traffic wait.
    const QStringList xrayUp = {"default 3", "open", "report Connecting", "report Connected"};
    // Connected ends noConnectionTimer and attemptTimer, which are therefore missing from the
    // facts. In their place noTrafficTimer runs, since the report alone does not settle that this
    // address works.
    QTest::newRow("Xray pool address up: 8 s for received bytes")
        << false << false << xrayUp << dial(3, "192.0.2.61") + QStringList{"after 2000"}
        << QStringList{"text Connected", "connected", "endpoint 192.0.2.61", "noTrafficTimer 8000", "pingTimer 3000",
                       "attempts 1", "last row 3"};
    // The next address is dialled over the tunnel that is up, without a disconnectFromVpn first,
    // so "connected" stays among the facts beside the text Connecting... The new address gets a
    // full 20 s of its own.
    QTest::newRow("Xray pool address without bytes in 8 s: the next address")
        << false << false << xrayUp + QStringList{"expire noTrafficTimer"}
        << dial(3, "192.0.2.61") + QStringList{"after 2000"} + dialAgain(3, "192.0.2.62")
        << QStringList{"text Connecting...", "connected", "endpoint 192.0.2.62", "attemptTimer 20000",
                       "pingTimer 3000", "attempts 1", "last row 3"};
    // Each address was reported Connected once, hence 2 attempts; running out of traffic time adds
    // none. With no address left the tunnel is stopped before the error is raised. The text stays
    // Connected because no step reports the disconnect.
    QTest::newRow("the last Xray address without bytes either: the tunnel stopped, the last error")
        << false << false
        << xrayUp + QStringList{"expire noTrafficTimer", "report Connected", "expire noTrafficTimer"}
        << dial(3, "192.0.2.61") + QStringList{"after 2000"} + dialAgain(3, "192.0.2.62")
               + QStringList{"after 2000", "disconnectFromVpn", "error 101"}
        << QStringList{"text Connected", "connected", "endpoint 192.0.2.62", "pingTimer 3000", "attempts 2",
                       "last row 3"};
    QTest::newRow("WireGuard pool address: the handshake is enough, the walk is over")
        << false << false << QStringList{"default 4", "open", "report Connecting", "report Connected"}
        << dial(4, "192.0.2.71") + QStringList{"after 2000"}
        << QStringList{"text Connected", "connected", "endpoint 192.0.2.71", "pingTimer 3000", "attempts 1",
                       "last row 4"};

    // Time limits.
    QTest::newRow("an attempt out of time with an address left: that address")
        << false << false << QStringList{"default 1", "open", "expire attemptTimer"}
        << dial(1, "198.51.100.7") + dialAgain(1, "198.51.100.8")
        << QStringList{"text Connecting...", "endpoint 198.51.100.8", "noConnectionTimer 7000", "attemptTimer 20000"};
    // Row 0 has a single address, so the time-out ends the attempt. The code differs from the 101
    // of a reported Error, and the time-out counts as one attempt. With the retry loop on, the
    // same steps raise no error and start a wait, as the rows further down show.
    QTest::newRow("an attempt out of time with none left, no retry loop: the tunnel stopped, 1300")
        << false << false << QStringList{"open", "expire attemptTimer"}
        << dial(0, "203.0.113.5") + QStringList{"disconnectFromVpn", "error 1300"}
        << QStringList{"text Connect", "endpoint 203.0.113.5", "noConnectionTimer 7000", "attempts 1"};
    // There is no "open" among the steps: the watchdog started by the Preparing report makes the
    // dial itself. Its attempt limit is 6000 ms where a normal dial has 20000.
    QTest::newRow("stuck in Preparing for 7 s: dialled without validation, 6 s for the address")
        << false << false << QStringList{"report Preparing", "expire preparingWatchdog"} << dial(0, "203.0.113.5")
        << QStringList{"text Preparing...", "in progress", "endpoint 203.0.113.5", "noConnectionTimer 7000",
                       "attemptTimer 6000"};
    // The dial of "open" is still within its 20 s, so the expired timer must not add a second one
    // beside it. noConnectionFallback() covers the other case, where the attempt has already
    // ended.
    QTest::newRow("the 7 s without a connection while an attempt is under way: nothing")
        << false << false << QStringList{"report Preparing", "open", "expire noConnectionTimer"}
        << dial(0, "203.0.113.5")
        << QStringList{"text Preparing...", "in progress", "endpoint 203.0.113.5", "preparingWatchdog 7000",
                       "attemptTimer 20000"};

    // A stale peer: resync, then reprovision, then the retry loop.
    const QStringList peerFails = {"default 2", "open", "report Error"};
    // The repair comes before the retry loop even with the loop on: no disconnect and no
    // retryTimer yet. No attemptTimer runs either while the resync is awaited.
    QTest::newRow("stale peer, first failure: a resync")
        << true << true << peerFails << dial(2, "192.0.2.40") + QStringList{"resyncPeerRow 2"}
        << QStringList{"text Connecting...", "in progress", "endpoint 192.0.2.40", "noConnectionTimer 7000"};
    // A successful resync leads to a full new dial by itself, without another "open"; the second
    // Error is the answer to that dial.
    const QStringList resynced = peerFails + QStringList{"peers resynced 2", "report Error"};
    // The resync is not asked for twice: it has had its turn in this attempt, so the next failure
    // goes one step further.
    QTest::newRow("stale peer, second failure after the resync: a reprovision")
        << true << true << resynced << dial(2, "192.0.2.40") + QStringList{"resyncPeerRow 2"} + dial(2, "192.0.2.40")
               + QStringList{"reprovisionPeerRow 2 forced"}
        << QStringList{"text Connecting...", "in progress", "endpoint 192.0.2.40", "noConnectionTimer 7000"};
    // With both repairs used up, the failure is treated like that of other rows. The loop begins
    // with its shortest wait, 3000 ms, so the two repaired dials before it do not count as
    // failures of the loop.
    QTest::newRow("stale peer, third failure: the retry loop")
        << true << true << resynced + QStringList{"peers reprovisioned 2", "report Error"}
        << dial(2, "192.0.2.40") + QStringList{"resyncPeerRow 2"} + dial(2, "192.0.2.40")
               + QStringList{"reprovisionPeerRow 2 forced"} + dial(2, "192.0.2.40") + QStringList{"disconnectFromVpn"}
        << QStringList{"text Server is not responding, retrying…", "in progress", "waiting for network",
                       "endpoint 192.0.2.40", "noConnectionTimer 7000", "retryTimer 3000"};
    // An empty resync changed nothing, so there is no dial between the two requests. When the
    // reprovision fails as well, the error follows without a further dial.
    QTest::newRow("stale peer, nothing to resync: a reprovision at once; its failure ends in the error")
        << false << true << peerFails + QStringList{"peers resync empty 2", "peers reprovision failed 2 {}"}
        << dial(2, "192.0.2.40") + QStringList{"resyncPeerRow 2", "reprovisionPeerRow 2 forced", "error 101"}
        << QStringList{"text Connecting...", "in progress", "endpoint 192.0.2.40", "noConnectionTimer 7000"};
    // A refusal goes on to the next repair at once, so one Error runs through resync, reprovision
    // and 101. The second "open" asks for both again: "once" holds for an attempt and not for the
    // row.
    QTest::newRow("repairs refused: both asked once, then the error")
        << false << false << peerFails + QStringList{"open", "report Error"}
        << dial(2, "192.0.2.40") + QStringList{"resyncPeerRow 2", "reprovisionPeerRow 2 forced", "error 101"}
               + dial(2, "192.0.2.40") + QStringList{"resyncPeerRow 2", "reprovisionPeerRow 2 forced", "error 101"}
        << QStringList{"text Connect", "endpoint 192.0.2.40", "noConnectionTimer 7000"};
    // Repairs would be accepted here, which shows that it is the row, and not a refusal, that
    // keeps them from being asked for.
    QTest::newRow("a row without a peer card is not repaired")
        << false << true << QStringList{"open", "report Error"} << dial(0, "203.0.113.5") + QStringList{"error 101"}
        << QStringList{"text Connect", "endpoint 203.0.113.5", "noConnectionTimer 7000"};

    // Offline: the waiting text until the loop's own disconnect has been reported.
    const QStringList offline = {"network offline", "open", "expire attemptTimer"};
    // Being offline does not hold back the first dial. Only when its time is out does the loop
    // take over, and the network state then decides the text.
    QTest::newRow("offline, the attempt out of time: waiting for the network")
        << true << false << offline << dial(0, "203.0.113.5") + QStringList{"disconnectFromVpn"}
        << QStringList{"text Waiting for network…", "in progress", "waiting for network", "endpoint 203.0.113.5",
                       "noConnectionTimer 7000", "retryTimer 3000", "attempts 1"};
    // The report changes the text alone; the loop and its running wait are left as they were.
    QTest::newRow("offline: the loop's own disconnect reported")
        << true << false << offline + QStringList{"report Disconnecting"}
        << dial(0, "203.0.113.5") + QStringList{"disconnectFromVpn"}
        << QStringList{"text Disconnecting...", "in progress", "waiting for network", "endpoint 203.0.113.5",
                       "noConnectionTimer 7000", "retryTimer 3000", "attempts 1"};
    // The loop's own disconnect carried through to its end, the starting point of the rows below
    // that wait, poll, resume or cancel.
    const QStringList down = offline + QStringList{"report Disconnecting", "report Disconnected"};
    // Disconnected clears the endpoint, the progress and noConnectionTimer, but must not end the
    // loop: retryTimer keeps its 3000 ms.
    QTest::newRow("offline: its Disconnected leaves Connecting...")
        << true << false << down << dial(0, "203.0.113.5") + QStringList{"disconnectFromVpn"}
        << QStringList{"text Connecting...", "waiting for network", "retryTimer 3000", "attempts 1"};
    // Without a network the end of the wait is not taken as a failed attempt: attempts stays 1,
    // and the interval goes from 3000 straight to 30000 instead of the 5000 that a second failure
    // gives.
    QTest::newRow("still offline when the wait ends: polled every 30 s, nothing dialled")
        << true << false << down + QStringList{"expire retryTimer"}
        << dial(0, "203.0.113.5") + QStringList{"disconnectFromVpn"}
        << QStringList{"text Connecting...", "waiting for network", "retryTimer 30000", "attempts 1"};
    // No second "expire retryTimer" is needed: the network's return cuts the 30 s short. The text
    // of a dial made by the loop ends in the single character "…", while others end in three dots.
    // The comparison is exact, so the two spellings must not be made alike here.
    QTest::newRow("back online: dialled at once")
        << true << false << down + QStringList{"expire retryTimer", "network online"}
        << dial(0, "203.0.113.5") + QStringList{"disconnectFromVpn"} + dial(0, "203.0.113.5")
        << QStringList{"text Connecting…", "waiting for network", "endpoint 203.0.113.5", "attemptTimer 20000",
                       "attempts 1"};

    // Without a reachability backend the network counts as present: the server is what
    // does not answer, and the loop dials at each wait's end.
    const QStringList noBackend = {"network none", "open", "expire attemptTimer"};
    // The same steps as in the offline row, with only the text differing.
    QTest::newRow("no reachability backend, the attempt out of time: the server is not responding")
        << true << false << noBackend << dial(0, "203.0.113.5") + QStringList{"disconnectFromVpn"}
        << QStringList{"text Server is not responding, retrying…", "in progress", "waiting for network",
                       "endpoint 203.0.113.5", "noConnectionTimer 7000", "retryTimer 3000", "attempts 1"};
    // Here the end of the wait leads to a dial, where the offline row only polls.
    QTest::newRow("no reachability backend: the wait's end dials again")
        << true << false << noBackend + QStringList{"report Disconnecting", "report Disconnected", "expire retryTimer"}
        << dial(0, "203.0.113.5") + QStringList{"disconnectFromVpn"} + dial(0, "203.0.113.5")
        << QStringList{"text Connecting…", "waiting for network", "endpoint 203.0.113.5", "attemptTimer 20000",
                       "attempts 1"};
    // A WireGuard tunnel that was up and died reports Error with the runner's code.
    QTest::newRow("a tunnel that dies after it was up enters the retry loop")
        << true << false << QStringList{"open", "report Connecting", "report Connected", "report Error"}
        << dial(0, "203.0.113.5") + QStringList{"after 2000", "disconnectFromVpn"}
        << QStringList{"text Server is not responding, retrying…", "in progress", "waiting for network",
                       "endpoint 203.0.113.5", "retryTimer 3000", "attempts 1", "last row 0"};
    // The first disconnectFromVpn is the loop's own, the second the user's. After it neither
    // retryTimer nor "waiting for network" may be left, or the loop would dial again later.
    QTest::newRow("the user cancels the wait")
        << true << false << down + QStringList{"close"}
        << dial(0, "203.0.113.5") + QStringList{"disconnectFromVpn", "disconnectFromVpn"}
        << QStringList{"text Connect", "user disconnect", "attempts 1"};
    // Disconnected has been reported by now, so the tunnel's state alone would make the button
    // mean "connect". The waiting loop has to count as a connection under way for the press to end
    // it.
    QTest::newRow("the user presses the button while the loop waits: it ends, no attempt starts beside it")
        << true << false << down + QStringList{"toggle"}
        << dial(0, "203.0.113.5") + QStringList{"disconnectFromVpn", "disconnectFromVpn"}
        << QStringList{"text Connect", "user disconnect", "attempts 1"};

    // What an attempt left pending dials nothing after the user's close.
    QTest::newRow("a close while the same-address retry waits its 500 ms: not dialled")
        << false << false << fastFail + QStringList{"close", "fire 500", "report Disconnecting", "report Disconnected"}
        << dial(4, "192.0.2.71") + QStringList{"after 500", "disconnectFromVpn"}
        << QStringList{"text Connect", "user disconnect", "attempts 1"};
    // The second "open" stops row 0's tunnel and leaves row 1 waiting for its end; "close" then
    // adds its own disconnect. The final Disconnected is the moment at which row 1 would have been
    // dialled. It never came up, hence last row 0.
    QTest::newRow("a close while a switch waits for the old tunnel's end: the new row is not dialled")
        << false << false
        << QStringList{"open",  "report Connecting",    "report Connected",   "default 1",
                       "open",  "close",                "report Disconnecting", "report Disconnected"}
        << dial(0, "203.0.113.5") + QStringList{"after 2000", "disconnectFromVpn", "disconnectFromVpn"}
        << QStringList{"text Connect", "user disconnect", "attempts 1", "last row 0"};
}

// Runs one row of the table on a bench of its own. No real waiting is involved: the limits pass by
// "expire" and "fire" steps, so the order of the steps is the order in which things happen.
void TestConnectionControllerSupervision::attempts()
{
    QFETCH(bool, reconnect);
    QFETCH(bool, repairs);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, events);
    QFETCH(QStringList, facts);

    const auto bench = makeBench(reconnect);
    bench->peers.acceptsRepairs = repairs;
    // run() gives back an empty string when the steps went through; comparing it, rather than
    // testing for empty, puts the returned text into the failure message.
    QCOMPARE(bench->run(steps), QString());
    QCOMPARE(bench->takeEvents(), events);
    QCOMPARE(bench->facts(), facts);
}

// Preparing was reported, and the attempt ended without a connection (here the peer of the
// row could not be made): 7 s after the start the row is dialled again without probes or
// validation, with the short limit for the address.
void TestConnectionControllerSupervision::noConnectionFallback()
{
    // With row 2 among the waiting rows, ensureTunnel is followed by a wait ("after 15000") and
    // not by a dial. The failed tunnel then ends the attempt with 1100 before any connectToVpn,
    // while the 7 s timer goes on.
    const auto bench = makeBench(false);
    bench->peers.waitingRows = {2};
    QCOMPARE(bench->run({"default 2", "report Preparing", "open", "tunnel failed 2 500 {}"}), QString());
    QCOMPARE(bench->takeEvents(), (QStringList{"refreshNodeLoad 2", "ensureTunnel 2", "after 15000", "error 1100"}));

    // Made only now, so that the message looked for belongs to the expired timer and not to the
    // first attempt.
    testsupport::MessageLog log;
    QCOMPARE(bench->run({"expire noConnectionTimer"}), QString());
    QVERIFY(hasMessage(log, QStringLiteral("[CONNECT] 7s without a connection")));
    QCOMPARE(bench->takeEvents(), (QStringList{"refreshNodeLoad 2", "ensureTunnel 2", "after 15000"}));
    // The ready tunnel sends the attempt through the whole start again, ensureTunnel included.
    // Were row 2 still waiting, that second pass would wait once more instead of dialling.
    bench->peers.waitingRows = {};
    QCOMPARE(bench->run({"tunnel ready 2"}), QString());
    QCOMPARE(bench->takeEvents(), (QStringList{"refreshNodeLoad 2", "ensureTunnel 2", "connectToVpn 2 192.0.2.40"}));
    // The short limit has to survive the wait for the peer: the dial came from "tunnel ready", not
    // directly from the expired timer, and still gets 6000 instead of 20000 ms.
    QCOMPARE(bench->controller->timerIntervalForTesting(QStringLiteral("attemptTimer")), 6000);
    // The time-out has had its turn in this attempt.
    QCOMPARE(bench->controller->timerIntervalForTesting(QStringLiteral("noConnectionTimer")), -1);
}

// Each failure of the retry loop waits longer, up to 30 s; a connection starts it over.
void TestConnectionControllerSupervision::retryDelays()
{
    // Nothing is reported inside the loop below; the two timers alone drive it. Each round lets
    // the dial run out of time, reads the wait chosen, then ends that wait, which dials again.
    const auto bench = makeBench(true);
    testsupport::MessageLog log;
    QCOMPARE(bench->run({"open"}), QString());
    QList<int> delays;
    // Five rounds reach the 30 s limit, and the sixth shows that the wait stays there.
    for (int i = 0; i < 6; ++i) {
        QCOMPARE(bench->run({"expire attemptTimer"}), QString());
        QCOMPARE(bench->controller->connectionStateText(), QStringLiteral("Server is not responding, retrying…"));
        delays << bench->controller->timerIntervalForTesting(QStringLiteral("retryTimer"));
        QCOMPARE(bench->run({"expire retryTimer"}), QString());
        QCOMPARE(bench->controller->connectionStateText(), QStringLiteral("Connecting…"));
    }
    QCOMPARE(delays, (QList<int>{3000, 5000, 10000, 20000, 30000, 30000}));
    QVERIFY(hasMessage(log, QStringLiteral("[RETRY] attempt 6 in 30000 ms, network up: true")));
    // One dial from "open" and one at the end of each of the 6 waits.
    QCOMPARE(bench->takeEvents().count(QStringLiteral("connectToVpn 0 203.0.113.5")), 7);

    // Connected answers the seventh dial, which was still under way. The next time-out then waits
    // 3000 ms; had the count not started over, it would be 30000.
    QCOMPARE(bench->run({"report Connected", "report Disconnected", "open", "expire attemptTimer"}), QString());
    QCOMPARE(bench->controller->timerIntervalForTesting(QStringLiteral("retryTimer")), 3000);
}

void TestConnectionControllerSupervision::retryStartsTheServiceAgain_data()
{
    QTest::addColumn<bool>("recovers");
    QTest::newRow("the service is started again: the row is dialled") << true;
    QTest::newRow("the service cannot be started: the loop waits longer, nothing dialled") << false;
}

// The tunnel died with the service (killed): each retry makes sure of the service first, as
// a new attempt does, instead of dialling a service that is not there.
void TestConnectionControllerSupervision::retryStartsTheServiceAgain()
{
    QFETCH(bool, recovers);
    const auto bench = makeBench(true);
    QCOMPARE(bench->run({"open", "report Connecting", "report Connected"}), QString());
    // Changed while the tunnel is up and before its Error, so the first dial still found the
    // service and only the retry meets its absence.
    bench->service = recovers ? ControllerBench::Service::Recovers : ControllerBench::Service::Down;
    QCOMPARE(bench->run({"report Error", "report Disconnecting", "report Disconnected"}), QString());
    // Drops the first connection and the loop's disconnect, leaving only what the end of the wait
    // causes.
    bench->takeEvents();
    QCOMPARE(bench->run({"expire retryTimer"}), QString());
    if (recovers) {
        QCOMPARE(bench->takeEvents(), (QStringList{"refreshNodeLoad 0", "ensureTunnel 0", "connectToVpn 0 203.0.113.5"}));
        QCOMPARE(bench->controller->connectionStateText(), QStringLiteral("Connecting…"));
    } else {
        // Neither refreshNodeLoad nor ensureTunnel appears: the service is seen to before the row
        // is touched. The failed start counts as a failure of the loop, so the second wait of 5000
        // ms follows the first of 3000.
        QCOMPARE(bench->takeEvents(), QStringList{"disconnectFromVpn"});
        QCOMPARE(bench->controller->connectionStateText(), QStringLiteral("Server is not responding, retrying…"));
        QCOMPARE(bench->controller->timerIntervalForTesting(QStringLiteral("retryTimer")), 5000);
    }
}

// The records live in the settings store: a controller made anew over it goes on with them.
void TestConnectionControllerSupervision::attemptRecordsSurviveARestart()
{
    {
        // The block destroys the first bench, and its controller with it, before the settings are
        // replaced.
        const auto bench = makeBench(false);
        QCOMPARE(bench->run({"open", "expire attemptTimer"}), QString());
    }
    // The program ends and starts again over the same store.
    m_settings.reset();
    // The reset above comes first on purpose: a plain assignment would construct the new Settings
    // while the old object still existed, which is not how a restart goes.
    m_settings = std::make_shared<Settings>();
    ControllerBench bench(m_settings, supervisionRows());
    QCOMPARE(bench.run({"open", "report Connected"}), QString());

    QStringList outcomes;
    // Text that is not a JSON array gives an empty one here, so unreadable records show as a
    // failed comparison below and not as a crash.
    for (const QJsonValue &value : QJsonDocument::fromJson(m_settings->connectAttempts().toUtf8()).array()) {
        const QJsonObject record = value.toObject();
        // The time differs from run to run, so only its form is checked: the closing Z marks it as
        // UTC.
        QVERIFY(record.value("at").toString().endsWith(u'Z'));
        outcomes << record.value("outcome").toString() + u' ' + record.value("address").toString();
    }
    // Oldest first: the time-out comes from the first controller, the success from the second,
    // which added to the list instead of replacing it.
    QCOMPARE(outcomes, (QStringList{"timeout 203.0.113.5", "ok 203.0.113.5"}));
}

// A candidate of automatic selection is being dialled when the server list is reloaded.
void TestConnectionControllerSupervision::serverListReloadDuringSelection_data()
{
    // The standard rows kept by the reload, by their old index and in their new order. {1, 0, 2}
    // puts old row 1 at index 0. A defaultAfterConnected of -1 means that the default must stay as
    // it was just before the connection.
    QTest::addColumn<QList<int>>("reloaded");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("defaultAfterConnected");

    QTest::newRow("the candidate moved: re-bound, and its new row becomes the default")
        << QList<int>{1, 0, 2} << "[AUTO] candidates re-bound after a model refresh, row 0" << 0;
    // With row 1 gone, old row 2 takes index 1. A candidate known by its index alone would now
    // point at that other row, and Connected would make the wrong one the default.
    QTest::newRow("the candidate is gone: selection starts again, the winner is not taken")
        << QList<int>{0, 2} << "[AUTO] the row being dialled is gone after a model refresh — re-selecting" << -1;
    // The message is not looked at in this case, as the test returns before it.
    QTest::newRow("the list is empty: the attempt ends") << QList<int>{} << "" << -1;
}

void TestConnectionControllerSupervision::serverListReloadDuringSelection()
{
    QFETCH(QList<int>, reloaded);
    QFETCH(QString, message);
    QFETCH(int, defaultAfterConnected);

    const auto bench = makeBench(false);
    // A row other than the candidate, so that taking the winner shows as a change of the default.
    QCOMPARE(bench->run({"default 2"}), QString());
    // Puts the controller into the middle of a selection, with row 1 as the candidate being
    // dialled, without running the selection itself. The last value is what lets the candidate be
    // found again after its index has changed.
    bench->controller->seedAttemptForTesting({}, {AutoCandidate{1, 2, 20, QStringLiteral("uuid:uuid-service")}});
    const QJsonArray rows = controllerbench::standardRows();
    QJsonArray stored;
    for (const int index : reloaded)
        stored.append(rows.at(index));
    // This changes only the stored list. The model and the controller learn of it through
    // resetModel() below, after the log has been set up to catch the message.
    QVERIFY(m_settings->setServersArray(stored));

    testsupport::MessageLog log;
    bench->servers->resetModel();
    // With no rows left there is nothing to select again: the attempt is stopped at once, without
    // waiting for a report, and no connection follows that could be checked.
    if (reloaded.isEmpty()) {
        QCOMPARE(bench->takeEvents(), QStringList{"disconnectFromVpn"});
        QVERIFY(!bench->controller->isConnectionInProgress());
        QCOMPARE(bench->controller->connectionStateText(), QStringLiteral("Connect"));
        return;
    }
    QVERIFY2(hasMessage(log, message), qPrintable(log.all().join(u'\n')));
    // Read after the reload, since that may itself move the default; the comparison is to show
    // only what Connected does.
    const int defaultBefore = bench->servers->getDefaultServerIndex();
    QCOMPARE(bench->run({"report Connected"}), QString());
    QCOMPARE(bench->servers->getDefaultServerIndex(),
             defaultAfterConnected >= 0 ? defaultAfterConnected : defaultBefore);
}

// Runs the tests under a QCoreApplication, so no display is needed. The moc file has to be
// included below because the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestConnectionControllerSupervision)
#include "tst_connectioncontrollersupervision.moc"
