// The connection object with scripted runners and the recording source of the service's
// main object on its real socket name, in a folder of the test's own: the states it
// announces, the service work of each state and its order, the routes of an Xray tunnel,
// reconnects on the service's events, the kill-switch refresh, and lastError read from
// another thread while runners come and go on the worker thread.
//
// No host names here: every address is a literal, so no lookup leaves the machine.

#include "ipcendpoints.h"
#include "connectionbench.h"
#include "messagelog.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QEventLoop>

#include <atomic>
#include <thread>

using namespace connectionbench;
using qelv::DockerContainer;
using qelv::ErrorCode;

namespace {

// Runs the steps through the bench and fails the current test with the bench's text if one goes
// wrong. QVERIFY2 returns from this helper alone, so the calling test carries on to its next line
// with the failure already recorded.
void runSteps(ConnectionBench &bench, const QStringList &steps)
{
    const QString error = bench.run(steps);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// Picks the requests for a wait out of the mixed event list and keeps their order. "after N" is a
// single wait and "every N" a repeating one. The "after 0" of a clean-up counts too, which is why
// rows with a disconnect or a reconnect list it.
QStringList waitsAskedFor(const QStringList &events)
{
    QStringList waits;
    for (const QString &event : events)
        if (event.startsWith("after ") || event.startsWith("every "))
            waits.append(event);
    return waits;
}

// The first Connecting comes from the connection itself, since it is also announced for a
// container without a runner. The second is the runner's own report after its start. The runner
// number is fixed at 1, so the list fits the first connect of a bench; later connects are spelled
// out in the rows.
const QStringList wireguardUp{"state Connecting", "runner 1 start", "state Connecting",
                              "resetIpStack()",   "flushDns()",     "state Connected"};
// These calls do not belong to the announcement of the state. They appear once the zero-time wait
// is fired, so a row without "fire 0" does not list them.
const QStringList cleanUp{"flushDns()", "clearSavedRoutes()"};

} // namespace

class TestVpnConnection : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void sequences_data();
    void sequences();
    void serviceWorkLines_data();
    void serviceWorkLines();
    void connectedRoutes_data();
    void connectedRoutes();
    void routesFollowTheContainerThatIsUp_data();
    void routesFollowTheContainerThatIsUp();
    void refreshOfAddressesAlone();
    void serviceEventsReconnect_data();
    void serviceEventsReconnect();
    void killSwitchRefresh_data();
    void killSwitchRefresh();
    void runnerReportsAndDisconnectSlots();
    void lastErrorFromAnotherThread();

private:
    QTemporaryDir m_socketFolder;
    std::unique_ptr<testsupport::TemporaryHome> m_home;
    std::shared_ptr<Settings> m_settings;
    // Lives on the main thread, so its answers go out when that thread's event loop runs. The
    // thread test depends on this.
    std::unique_ptr<ServiceStandIn> m_standIn;
};

void TestVpnConnection::initTestCase()
{
    // The service's real socket names, in a folder of this test's own.
    QVERIFY(m_socketFolder.isValid());
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_socketFolder.path()));
    m_home = std::make_unique<testsupport::TemporaryHome>();
    QVERIFY(m_home->isValid());
    // The home folder and the keyring are redirected before the first Settings object exists, so
    // that object starts on the test's own storage and not on the user's.
    testsupport::useOwnSettingsKeyring("vpnconnection");
    m_settings = std::make_shared<Settings>();
    m_standIn = std::make_unique<ServiceStandIn>();
    QVERIFY(m_standIn->host.isListening());
}

void TestVpnConnection::cleanupTestCase()
{
    // The Settings object is let go before its keyring entries are removed, so nothing of this
    // class still holds them when they are deleted.
    m_standIn.reset();
    m_settings.reset();
    testsupport::removeSettingsKeyringEntries();
}

void TestVpnConnection::init()
{
    // Several tests change the route mode, the site lists or the servers in the shared object.
    // Resetting here keeps one row's choices from deciding the outcome of the next.
    resetSettings(*m_settings);
}

void TestVpnConnection::sequences_data()
{
    // A row is a script, the complete list of events it must produce, and the code lastError()
    // gives after the last step. In the rows below + binds tighter than <<, so a sum of lists such
    // as wireguardUp + QStringList{...} + cleanUp fills a single cell.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("lastError");

    QTest::newRow("connect: Connecting, the runner's states; Connected after the one-way reset and the waited flush")
        << QStringList{"connect WireGuard"} << wireguardUp << int(ErrorCode::NoError);
    // The wait is asked for before the state is announced, so "after 0" stands in front of "state
    // Disconnected" here and in the rows below. With no runner to ask, lastError() answers
    // InternalError.
    QTest::newRow("disconnect without a runner: Disconnected at once; the clean-up from a zero-time wait")
        << QStringList{"disconnect", "fire 0"}
        << QStringList{"after 0", "state Disconnected"} + cleanUp << int(ErrorCode::InternalError);
    // The runner's stop reports Disconnected, which the connection passes on. Once the disconnect
    // has returned the runner is gone, so lastError() changes from NoError to InternalError.
    QTest::newRow("disconnect: Disconnecting, the runner's stop and the Disconnected it reports")
        << QStringList{"connect WireGuard", "disconnect", "fire 0"}
        << wireguardUp + QStringList{"state Disconnecting", "runner 1 stop", "after 0", "state Disconnected"} + cleanUp
        << int(ErrorCode::InternalError);
    // The same runner is stopped and started again, so it stays number 1 and lastError() still has
    // a runner to ask. The "after 0" is the one trace of the stop's Disconnected. Its clean-up
    // runs at "fire 0", after the restart has reached Connected.
    QTest::newRow("reconnect while connected: Reconnecting and the restart's states; the stop's Disconnected "
                  "is not announced, yet cleans up")
        << QStringList{"connect WireGuard", "reconnect", "fire 0"}
        << wireguardUp
               + QStringList{"state Reconnecting", "runner 1 stop", "after 0", "runner 1 start", "state Connecting",
                             "resetIpStack()", "flushDns()", "state Connected"}
               + cleanUp
        << int(ErrorCode::NoError);
    // Unlike a reconnect, this replaces the runner: number 1 stops before Connecting is announced
    // and number 2 starts. The clean-up has to stay behind the wait, otherwise its flush and route
    // calls would fall in the middle of the new connect.
    QTest::newRow("connect while connected: the old runner's Disconnected from its stop, then Connecting and the "
                  "new runner's states; the old one's clean-up waits until the connect has returned")
        << QStringList{"connect WireGuard", "connect WireGuard", "fire 0"}
        << wireguardUp
               + QStringList{"runner 1 stop", "after 0", "state Disconnected", "state Connecting", "runner 2 start",
                             "state Connecting", "resetIpStack()", "flushDns()", "state Connected"}
               + cleanUp
        << int(ErrorCode::NoError);
    // The runner reports Connecting and then its start fails with code 200, which is
    // ServerCheckFailed. The code is announced as an event of its own after the state, and the
    // failed runner still answers lastError().
    QTest::newRow("a failed start: Error, then the runner's code")
        << QStringList{"next start 200", "connect Xray", "fire 0"}
        << QStringList{"state Connecting", "runner 1 start", "state Connecting", "after 0", "state Error", "error 200"}
               + cleanUp
        << int(ErrorCode::ServerCheckFailed);
    QTest::newRow("a container without a runner: Connecting, Error and no protocol error; lastError 101")
        << QStringList{"connect Dns", "fire 0"}
        << QStringList{"state Connecting", "after 0", "state Error"} + cleanUp << int(ErrorCode::InternalError);
    // Compare the failed start above: an error reported later brings the Error state but no "error
    // 603" event, so the code can be learned from lastError() alone.
    QTest::newRow("a runner's error after its start: Error, and lastError answers the runner's code")
        << QStringList{"connect WireGuard", "fail 603", "fire 0"}
        << wireguardUp + QStringList{"after 0", "state Error"} + cleanUp
        << int(ErrorCode::VelmorinServiceConnectionFailed);
    // Two Disconnected announcements are expected: one when the tunnel ends by itself and one for
    // the disconnect. The stop reports nothing the second time, so the connection has to supply
    // the state itself. Each announcement asks for its own zero-time wait, hence two "fire 0"
    // steps and two clean-ups.
    QTest::newRow("a disconnect after the runner's tunnel ended by itself: the stop reports nothing, the "
                  "connection announces Disconnected, once")
        << QStringList{"connect WireGuard", "report Disconnected", "disconnect", "fire 0", "fire 0"}
        << wireguardUp
               + QStringList{"after 0", "state Disconnected", "state Disconnecting", "runner 1 stop", "after 0",
                             "state Disconnected"}
               + cleanUp + cleanUp
        << int(ErrorCode::InternalError);
    // The quiet start reports no state, so the connection is still in its reconnect when the
    // disconnect arrives. The Disconnected of the reconnect's stop is held back, but the one that
    // ends the disconnect must be announced. Both asked for a wait, so there are two clean-ups.
    QTest::newRow("a disconnect while a reconnect's restart has not come up: Disconnected all the same")
        << QStringList{"connect WireGuard", "next start quiet", "reconnect", "disconnect", "fire 0", "fire 0"}
        << wireguardUp
               + QStringList{"state Reconnecting", "runner 1 stop", "after 0", "runner 1 start", "state Disconnecting",
                             "runner 1 stop", "after 0", "state Disconnected"}
               + cleanUp + cleanUp
        << int(ErrorCode::InternalError);
    // The disconnect runs nested inside the second connect, while that connect is stopping runner
    // 1. This is why "runner 1 stop" appears twice. When control returns to the connect it must
    // notice the disconnect: neither a further Connecting nor a start of runner 2 may follow.
    QTest::newRow("a disconnect inside a connect's stop of the tunnel before: the connect goes no further")
        << QStringList{"connect WireGuard", "disconnect at stop", "connect WireGuard", "fire 0"}
        << wireguardUp
               + QStringList{"runner 1 stop", "state Disconnecting", "runner 1 stop", "after 0", "state Disconnected"}
               + cleanUp
        << int(ErrorCode::InternalError);
    // The flush is a waited call, so other work can run before it returns, here a disconnect. The
    // handling of Connected has to look at the state again afterwards. Xray is used because it
    // would otherwise send a DNS route next.
    QTest::newRow("a disconnect while the Connected flush waits: Connected is never announced, no route is sent")
        << QStringList{"disconnect at flush", "connect Xray", "fire 0"}
        << QStringList{"state Connecting", "runner 1 start", "state Connecting", "resetIpStack()", "flushDns()",
                       "state Disconnecting", "runner 1 stop", "after 0", "state Disconnected"}
               + cleanUp
        << int(ErrorCode::InternalError);
}

void TestVpnConnection::sequences()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);
    QFETCH(int, lastError);

    ConnectionBench bench(m_standIn->service, m_settings);
    runSteps(bench, steps);
    // The whole list is compared, so an extra, missing or swapped event fails the row just as a
    // wrong one does.
    QCOMPARE(bench.events, expected);
    QCOMPARE(int(bench.connection->lastError()), lastError);
}

void TestVpnConnection::serviceWorkLines_data()
{
    QTest::addColumn<QVariantMap>("answers");
    QTest::addColumn<QStringList>("debugLines");
    QTest::addColumn<QStringList>("warnings");

    const QString flushed = "VpnConnection::onConnectionStateChanged: Successfully flushed DNS";
    const QString notFlushed = "VpnConnection::onConnectionStateChanged: Failed to flush DNS";
    const QString cleared = "VpnConnection::onConnectionStateChanged: Successfully cleared saved routes";
    const QString notCleared = "VpnConnection::onConnectionStateChanged: Failed to clear saved routes";

    // A connect, a disconnect and its clean-up: two flushes and one route clean-up.
    QTest::newRow("both answer true") << QVariantMap{} << QStringList{flushed, flushed, cleared} << QStringList{};
    // The one entry holds for every flush of the row. The connect and the clean-up each flush
    // once, which gives two warnings, while the route clean-up still runs after the refused flush.
    QTest::newRow("a refused flush only warns, on Connected and at the clean-up")
        << QVariantMap{{"flushDns", 0}} << QStringList{cleared} << QStringList{notFlushed, notFlushed};
    QTest::newRow("a refused route clean-up only warns")
        << QVariantMap{{"clearSavedRoutes", 0}} << QStringList{flushed, flushed} << QStringList{notCleared};
}

void TestVpnConnection::serviceWorkLines()
{
    QFETCH(QVariantMap, answers);
    QFETCH(QStringList, debugLines);
    QFETCH(QStringList, warnings);

    ConnectionBench bench(m_standIn->service, m_settings);
    for (auto it = answers.cbegin(); it != answers.cend(); ++it)
        m_standIn->service.answers.insert(it.key(), it.value().toInt());

    // The log starts after the bench is built and the answers are set, so it holds the lines of
    // the three steps and none from the set-up.
    testsupport::MessageLog log;
    runSteps(bench, {"connect WireGuard", "disconnect", "fire 0"});

    // Whatever the service answers, the states go on.
    QCOMPARE(bench.events.filter("state "),
             QStringList({"state Connecting", "state Connecting", "state Connected", "state Disconnecting",
                          "state Disconnected"}));
    // The filter keeps lines containing the class name, so messages from Qt or from the bench do
    // not disturb the comparison. The order of the remaining lines counts.
    QCOMPARE(log.messages(QtDebugMsg).filter("VpnConnection::"), debugLines);
    QCOMPARE(log.messages(QtWarningMsg).filter("VpnConnection::"), warnings);
}

void TestVpnConnection::connectedRoutes_data()
{
    QTest::addColumn<QString>("container");
    QTest::addColumn<bool>("sitesOn");
    QTest::addColumn<int>("routeMode");
    QTest::addColumn<QStringList>("steps"); // after the connect
    QTest::addColumn<QStringList>("routes"); // the calls after the reset and the flush
    QTest::addColumn<QStringList>("waits");

    const QString dnsRoute = "routeAddList(10.33.0.2,1.1.1.1 8.8.4.4)";
    const QString noDefaultRoute = "routeDeleteList(10.33.0.2,0.0.0.0)";
    const QString sitesThroughTunnel = "routeAddList(10.33.0.2,192.0.2.77 198.51.100.0/24)";
    const QStringList exceptRoutes{dnsRoute,
                                   noDefaultRoute,
                                   "routeAddList(10.33.0.2,0.0.0.0/1)",
                                   "routeAddList(10.33.0.2,128.0.0.0/1)",
                                   "routeAddList(192.0.2.254,203.0.113.10)",
                                   "routeAddList(192.0.2.254,192.0.2.77 198.51.100.0/24)"};

    QTest::newRow("sites off: the DNS servers through the tunnel, nothing more")
        << "Xray" << false << 2 << QStringList{} << QStringList{dnsRoute} << QStringList{};
    QTest::newRow("SSXray, sites off: the same") << "SSXray" << false << 1 << QStringList{} << QStringList{dnsRoute}
                                                 << QStringList{};
    QTest::newRow("sites on in route mode 0: the tunnel's default route taken out, no site work")
        << "Xray" << true << 0 << QStringList{} << QStringList{dnsRoute, noDefaultRoute} << QStringList{};
    // The refresh is asked for first and the site routes second, hence "after 60000" before "after
    // 1000". Without the "fire 1000" step the third route call would not be there.
    QTest::newRow("route mode 1: the sites through the tunnel 1000 ms later; the first refresh in 60000 ms")
        << "Xray" << true << 1 << QStringList{"fire 1000"} << QStringList{dnsRoute, noDefaultRoute, sitesThroughTunnel}
        << QStringList{"after 60000", "after 1000"};
    // The disconnect leaves the 1000 ms wait pending, and firing it must find that its tunnel is
    // gone. The clean-up calls are missing from the routes because the row does not fire its
    // "after 0".
    QTest::newRow("route mode 1 and a disconnect within the 1000 ms: no site routes")
        << "Xray" << true << 1 << QStringList{"disconnect", "fire 1000"} << QStringList{dnsRoute, noDefaultRoute}
        << QStringList{"after 60000", "after 1000", "after 0"};
    // Two 1000 ms waits are pending when "fire 1000" runs the older one. It belongs to the tunnel
    // before the reconnect and must send nothing, even though a tunnel is up again. The newer wait
    // is left unfired, so no site routes appear. The reconnect's own reset and flush are part of
    // this list because only the first two calls are checked apart.
    QTest::newRow("route mode 1 and a reconnect within the 1000 ms: the old delay routes nothing")
        << "Xray" << true << 1 << QStringList{"reconnect", "fire 1000"}
        << QStringList{dnsRoute, noDefaultRoute, "resetIpStack()", "flushDns()", dnsRoute, noDefaultRoute}
        << QStringList{"after 60000", "after 1000", "after 0", "after 60000", "after 1000"};
    QTest::newRow("route mode 2: both halves through the tunnel, the server and the sites outside it")
        << "Xray" << true << 2 << QStringList{} << exceptRoutes << QStringList{"after 60000"};
    // The first refresh is a single wait, and running it starts the repeating one of 300000 ms.
    // The site addresses are literals and already routed, so the refresh adds no call to the list.
    QTest::newRow("route mode 2, then 60000 ms: the refresh runs and its period starts")
        << "Xray" << true << 2 << QStringList{"fire 60000"} << exceptRoutes
        << QStringList{"after 60000", "every 300000"};
    QTest::newRow("route mode 2 and a disconnect before the 60000 ms: no refresh period")
        << "Xray" << true << 2 << QStringList{"disconnect", "fire 60000"} << exceptRoutes
        << QStringList{"after 60000", "after 0"};
    // The empty list of waits matters as well: without route work of its own, the connection asks
    // for no refresh either.
    QTest::newRow("WireGuard in route mode 2: the daemon routes its tunnel, nothing is sent")
        << "WireGuard" << true << 2 << QStringList{} << QStringList{} << QStringList{};
    QTest::newRow("owg in route mode 1: nothing is sent") << "Owg2" << true << 1 << QStringList{} << QStringList{}
                                                          << QStringList{};
}

void TestVpnConnection::connectedRoutes()
{
    QFETCH(QString, container);
    QFETCH(bool, sitesOn);
    QFETCH(int, routeMode);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, routes);
    QFETCH(QStringList, waits);

    m_settings->setSitesSplitTunnelingEnabled(sitesOn);
    m_settings->setRouteMode(Settings::RouteMode(routeMode));
    for (const Settings::RouteMode mode : {Settings::VpnOnlyForwardSites, Settings::VpnAllExceptSites})
        m_settings->setVpnSites(mode, {{"198.51.100.0/24", QString()}, {"192.0.2.77", QString()}});

    ConnectionBench bench(m_standIn->service, m_settings);
    runSteps(bench, QStringList{"connect " + container} + steps);

    const QStringList calls = bench.calls();
    // The reset and the flush have to come before any route call: a route sent earlier could be
    // lost in the reset. The remaining calls, from the third on, are the row's routes.
    QCOMPARE(calls.mid(0, 2), QStringList({"resetIpStack()", "flushDns()"}));
    QCOMPARE(calls.mid(2), routes);
    QCOMPARE(waitsAskedFor(bench.events), waits);
}

void TestVpnConnection::routesFollowTheContainerThatIsUp_data()
{
    // The choice between sending routes and sending none must rest on the container being
    // connected, not on the default one in the settings. Each row makes the two disagree, so using
    // the wrong one gives the opposite result.
    QTest::addColumn<QString>("defaultRowContainer");
    QTest::addColumn<QString>("connected");
    QTest::addColumn<QStringList>("routes");

    QTest::newRow("an Xray row connected while the default row is WireGuard gets the Xray routes")
        << "ostrelo-wireguard" << "Xray" << QStringList{"routeAddList(10.33.0.2,1.1.1.1 8.8.4.4)"};
    QTest::newRow("a WireGuard row connected while the default row is Xray gets none")
        << "ostrelo-xray" << "WireGuard" << QStringList{};
}

void TestVpnConnection::routesFollowTheContainerThatIsUp()
{
    QFETCH(QString, defaultRowContainer);
    QFETCH(QString, connected);
    QFETCH(QStringList, routes);

    // Entry 0 is the default server with the row's default container. Entry 1 has the address
    // being connected to and holds the other container, which is the one the row connects.
    const QString otherContainer = defaultRowContainer == "ostrelo-xray" ? "ostrelo-wireguard" : "ostrelo-xray";
    const QJsonArray servers{
        QJsonObject{{"hostName", "198.51.100.1"},
                    {"defaultContainer", defaultRowContainer},
                    {"containers", QJsonArray{QJsonObject{{"container", defaultRowContainer}}}}},
        QJsonObject{{"hostName", serverAddress},
                    {"defaultContainer", otherContainer},
                    {"containers", QJsonArray{QJsonObject{{"container", otherContainer}}}}},
    };
    QVERIFY(m_settings->setServersArray(servers));
    m_settings->setDefaultServerIndex(0);
    // Checks the premise: if the settings did not report the intended default container, the
    // comparison of the routes below would show nothing about which container was used.
    QCOMPARE(qelv::ContainerProps::containerToString(m_settings->defaultContainer(m_settings->defaultServerIndex())),
             defaultRowContainer);

    ConnectionBench bench(m_standIn->service, m_settings);
    bench.connectTo(containerOfKey(connected), 1);
    // connectTo() is called directly here and not as a bench step, so the test itself waits until
    // the calls sent to the service have arrived before it reads them.
    QVERIFY(ConnectionBench::sync());
    QCOMPARE(bench.calls(), QStringList({"resetIpStack()", "flushDns()"}) + routes);
    // The servers are taken out again because the Settings object is shared with the tests that
    // follow.
    QVERIFY(m_settings->setServersArray({}));
}

void TestVpnConnection::refreshOfAddressesAlone()
{
    // Only addresses and subnets: the refresh needs no lookup and, the sets being equal,
    // applies at once without a route call.
    m_settings->setSitesSplitTunnelingEnabled(true);
    m_settings->setRouteMode(Settings::VpnAllExceptSites);
    m_settings->setVpnSites(Settings::VpnAllExceptSites, {{"198.51.100.0/24", QString()}, {"192.0.2.77", QString()}});
    ConnectionBench bench(m_standIn->service, m_settings);
    // Firing the 60000 ms wait runs the first refresh and starts the repeating timer, which the
    // "refresh period" steps below rely on.
    runSteps(bench, {"connect Xray", "fire 60000"});
    const QStringList before = bench.calls();

    testsupport::MessageLog log;
    runSteps(bench, {"refresh period"});
    QCOMPARE(bench.calls(), before);
    // The blank before the comma is the one qDebug() puts between streamed values, so it belongs
    // to the expected text.
    QCOMPARE(log.messages(QtDebugMsg).filter("[SPLIT REFRESH]"), QStringList{"[SPLIT REFRESH] added 0 , removed 0"});
    QCOMPARE(bench.connection->appliedSiteIpsForTesting(), QSet<QString>({"198.51.100.0/24", "192.0.2.77"}));

    // The user changes the list while connected: the next period sends the difference only.
    m_settings->setVpnSites(Settings::VpnAllExceptSites,
                            {{"198.51.100.0/24", QString()}, {"172.16.0.0/12", QString()}});
    log.clear();
    runSteps(bench, {"refresh period"});
    QCOMPARE(bench.calls().mid(before.size()),
             QStringList({"routeAddList(192.0.2.254,172.16.0.0/12)", "routeDeleteList(192.0.2.254,192.0.2.77)"}));
    QCOMPARE(log.messages(QtDebugMsg).filter("[SPLIT REFRESH]"), QStringList{"[SPLIT REFRESH] added 1 , removed 1"});

    // Any other state cancels: no refresh period, no routed set, and a later period does nothing.
    runSteps(bench, {"disconnect"});
    // A timer left repeating would go on changing routes for a tunnel that is down, and a set left
    // behind would make the next connect compare with routes that no longer exist.
    QVERIFY(!bench.timers->isRepeating());
    QVERIFY(bench.connection->appliedSiteIpsForTesting().isEmpty());
}

void TestVpnConnection::serviceEventsReconnect_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("signal");
    QTest::addColumn<QStringList>("expected"); // the events the signal brings
    QTest::addColumn<QString>("warning");

    // The second connect has replaced the first runner, so runner 2 is the one restarted. The
    // clean-up is absent because the steps do not fire its "after 0".
    const QStringList reconnect{"state Reconnecting", "runner 2 stop",   "after 0",   "runner 2 start",
                                "state Connecting",   "resetIpStack()", "flushDns()", "state Connected"};
    // The two connects are the point of the row: if each one subscribed to the service's signal
    // again, a single network change would restart the tunnel twice.
    QTest::newRow("two connects, one network change: one reconnect")
        << QStringList{"connect WireGuard", "connect WireGuard"} << "networkChanged" << reconnect << "";
    QTest::newRow("two connects, one wake-up: one reconnect")
        << QStringList{"connect WireGuard", "connect WireGuard"} << "wakeup" << reconnect << "";
    // The runner's start leaves the connection at Connecting. A reconnect would cut off an attempt
    // still under way, so it is refused with a line in the log and no event.
    QTest::newRow("while Connecting: only the warning")
        << QStringList{"next start 0", "connect WireGuard"} << "networkChanged" << QStringList{}
        << "VpnConnection::reconnectToVpn: reconnect ignored, the connection is Connecting";
    QTest::newRow("after a disconnect, without a runner: nothing at all")
        << QStringList{"connect WireGuard", "disconnect"} << "networkChanged" << QStringList{} << "";
}

void TestVpnConnection::serviceEventsReconnect()
{
    QFETCH(QStringList, steps);
    QFETCH(QString, signal);
    QFETCH(QStringList, expected);
    QFETCH(QString, warning);

    ConnectionBench bench(m_standIn->service, m_settings);
    runSteps(bench, steps);
    // Marks where the set-up ends, so that the comparison covers just what the signal brought.
    const qsizetype before = bench.events.size();

    testsupport::MessageLog log;
    if (signal == "wakeup")
        emit m_standIn->service.wakeup();
    else
        emit m_standIn->service.networkChanged();
    // The event reaches the replica before the answer to a later call; the reconnect it
    // queues runs once the loop gets to it.
    QVERIFY(ConnectionBench::sync());
    // Delivers the queued reconnect now. The second sync() then waits for the service calls which
    // that reconnect made.
    QCoreApplication::sendPostedEvents();
    QVERIFY(ConnectionBench::sync());

    QCOMPARE(bench.events.mid(before), expected);
    QStringList warnings = log.messages(QtWarningMsg).filter("VpnConnection::");
    // A row with an empty warning demands that the connection warns about nothing, so an
    // unexpected line fails it too.
    QCOMPARE(warnings, warning.isEmpty() ? QStringList{} : QStringList{warning});
}

void TestVpnConnection::killSwitchRefresh_data()
{
    // The answer is what the service returns, 1 for success and 0 for a refusal. Of the two text
    // columns one is empty in each row, meaning that no such line may be logged.
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("debugLine");
    QTest::addColumn<QString>("warning");

    QTest::newRow("refreshed on") << true << 1 << "refreshKillSwitch(true)"
                                  << "VpnConnection::onKillSwitchModeChanged: Killswitch refreshed" << "";
    QTest::newRow("refreshed off") << false << 1 << "refreshKillSwitch(false)"
                                   << "VpnConnection::onKillSwitchModeChanged: Killswitch refreshed" << "";
    QTest::newRow("the service refuses: the warning only")
        << true << 0 << "refreshKillSwitch(true)" << ""
        << "VpnConnection::onKillSwitchModeChanged: Failed to execute remote refreshKillSwitch call";
}

void TestVpnConnection::killSwitchRefresh()
{
    QFETCH(bool, enabled);
    QFETCH(int, answer);
    QFETCH(QString, call);
    QFETCH(QString, debugLine);
    QFETCH(QString, warning);

    ConnectionBench bench(m_standIn->service, m_settings);
    m_standIn->service.answers.insert("refreshKillSwitch", answer);
    testsupport::MessageLog log;
    // The slot is called directly and without a connect before it. The event list must then hold
    // the one service call and no state: the refresh does not need a tunnel and does not touch
    // one.
    bench.connection->onKillSwitchModeChanged(enabled);

    QCOMPARE(bench.events, QStringList{call});
    // Turns an empty cell into an empty list. QStringList{""} would instead demand one line
    // without text.
    const auto lines = [](const QString &line) { return line.isEmpty() ? QStringList{} : QStringList{line}; };
    QCOMPARE(log.messages(QtDebugMsg).filter("VpnConnection::"), lines(debugLine));
    QCOMPARE(log.messages(QtWarningMsg).filter("VpnConnection::"), lines(warning));
}

void TestVpnConnection::runnerReportsAndDisconnectSlots()
{
    ConnectionBench bench(m_standIn->service, m_settings);
    // The spy listens to the connection, not to the runner, so it counts what has been passed on.
    QSignalSpy bytes(bench.connection.get(), &VpnConnection::bytesChanged);
    runSteps(bench, {"connect WireGuard"});
    bench.runner()->reportBytes(1000, 500);
    QCOMPARE(bytes.size(), 1);
    QCOMPARE(bytes.first(), QVariantList({1000ULL, 500ULL}));

    // At shut-down: nothing the runner reports reaches anyone any more, its stop's
    // Disconnected included; the connection announces its own end.
    bench.connection->disconnectSlots();
    bench.runner()->reportBytes(1, 1);
    QCOMPARE(bytes.size(), 1);
    const qsizetype before = bench.events.size();
    runSteps(bench, {"disconnect", "fire 0"});
    QCOMPARE(bench.events.mid(before),
             QStringList({"state Disconnecting", "runner 1 stop", "after 0", "state Disconnected"}) + cleanUp);
    QCOMPARE(bench.runners.size(), 1);
    QVERIFY(bench.runners.first().isNull()); // released all the same
}

void TestVpnConnection::lastErrorFromAnotherThread()
{
    // A worker thread makes the connection and drives connects and disconnects, so runners
    // are made, replaced and freed there as in the program; the main thread serves the
    // service; a third thread reads lastError all the while. Run under the address or the
    // thread sanitizer (VELMORIN_SANITIZE) this shows that no read touches a runner being
    // freed. The threads are plain ones, started with their work: the thread sanitizer cannot
    // see how an uninstrumented Qt hands work and ends between threads.
    std::atomic<VpnConnection *> shared = nullptr;
    std::atomic<bool> stopReading = false;
    std::atomic<bool> readerStopped = false;
    std::atomic<bool> done = false;
    QStringList failures; // the worker's, read once it has ended
    int made = 0;

    const auto work = [&] {
        QEventLoop loop; // gives the thread its event dispatcher
        // Declared before the connection, so it is destroyed after it: the runners keep a pointer
        // to this list and the last of them may go with the connection.
        QStringList runnerEvents;
        // Returning nullptr for a container without a runner is what makes the Dns rounds end in
        // Error with InternalError. The SSXray script makes the start fail after Connecting, and
        // the default script leads to Connected.
        const auto createRunner = [&](DockerContainer container, const QJsonObject &config) -> VpnProtocol * {
            if (!ConnectionBench::hasRunner(container))
                return nullptr;
            ++made;
            RunnerScript script;
            if (container == DockerContainer::SSXray)
                script = {{Vpn::Connecting}, ErrorCode::ServerCheckFailed};
            return new ScriptedRunner(config, script, &runnerEvents, QStringLiteral("runner %1").arg(made));
        };
        VpnConnection connection(m_settings, {}, createRunner);
        QList<QPair<Vpn::ConnectionState, int>> seen; // each state and lastError as it is announced
        // Emitter and receiver are on the worker thread, so the slot runs inside the announcement
        // and records lastError() at that very moment, not when the list is looked at later.
        QObject::connect(&connection, &VpnConnection::connectionStateChanged, &connection,
                         [&](Vpn::ConnectionState state) { seen.append({state, int(connection.lastError())}); });
        // Published last, once the connection is built and watched, since the reader uses it as
        // soon as it is not null.
        shared = &connection;

        // Waits up to 10 seconds for the state to be the latest one seen, and handles the worker's
        // events meanwhile. An earlier round's state cannot satisfy it, because each round ends
        // with Disconnected as its last state. Problems are collected as text, since the test's
        // verdict is given on the main thread.
        const auto expect = [&](int round, Vpn::ConnectionState state, ErrorCode error) {
            if (!QTest::qWaitFor([&] { return !seen.isEmpty() && seen.last().first == state; }, 10000))
                failures << QStringLiteral("round %1: never %2").arg(round).arg(stateKey(state));
            else if (seen.last().second != int(error))
                failures << QStringLiteral("round %1: %2 with lastError %3")
                                .arg(round)
                                .arg(stateKey(state))
                                .arg(seen.last().second);
        };
        ServerCredentials credentials;
        credentials.hostName = serverAddress;
        const QJsonObject configuration{{"protocol", "xray"}, {"dns1", "1.1.1.1"}};
        constexpr int rounds = 60;
        // The loop ends at the first failure. At most one 10 second wait can therefore run out,
        // well within the 120 seconds the main thread allows.
        for (int round = 0; round < rounds && failures.isEmpty(); ++round) {
            switch (round % 4) {
            case 0:
                connection.connectToVpn(0, credentials, DockerContainer::Xray, configuration);
                expect(round, Vpn::Connected, ErrorCode::NoError);
                break;
            case 1:
                connection.connectToVpn(0, credentials, DockerContainer::Dns, configuration);
                // With no runner made, the announcement of Error already finds nothing to ask, so
                // the code is InternalError and not one from a runner.
                expect(round, Vpn::Error, ErrorCode::InternalError);
                break;
            case 2:
                connection.connectToVpn(0, credentials, DockerContainer::SSXray, configuration);
                expect(round, Vpn::Error, ErrorCode::ServerCheckFailed);
                break;
            case 3: // replaced while connected: the first runner is freed inside the second connect
                connection.connectToVpn(0, credentials, DockerContainer::Xray, configuration);
                connection.connectToVpn(0, credentials, DockerContainer::Xray, configuration);
                expect(round, Vpn::Connected, ErrorCode::NoError);
                break;
            }
            // The runner's stop reports Disconnected while it is still the current one; once
            // the disconnect has returned it is gone.
            connection.disconnectFromVpn();
            // There is no wait here: the disconnect has to finish before it returns, with
            // Disconnected announced and the runner released.
            if (seen.last().first != Vpn::Disconnected || connection.lastError() != ErrorCode::InternalError)
                failures << QStringLiteral("round %1: after the disconnect %2 with lastError %3")
                                .arg(round).arg(stateKey(seen.last().first)).arg(int(connection.lastError()));
        }
        // The reader lets go of the connection before it goes.
        stopReading = true;
        while (!readerStopped)
            std::this_thread::yield();
        // Each four rounds make a runner for Xray, SSXray and two for the replacement.
        if (failures.isEmpty() && made != rounds / 4 * 4)
            failures << QStringLiteral("%1 runners made").arg(made);
        done = true;
    };

    std::atomic<long> reads = 0;
    // -1 means that no surprising code was read; otherwise it holds the latest one.
    std::atomic<int> unexpected = -1;
    std::thread reader([&] {
        // The codes the rounds can produce: NoError with a working runner, InternalError without a
        // runner, and ServerCheckFailed from the SSXray script. A value read from a freed runner
        // would probably be none of these.
        const QSet<int> possible{int(ErrorCode::NoError), int(ErrorCode::InternalError),
                                 int(ErrorCode::ServerCheckFailed)};
        while (!stopReading) {
            VpnConnection *connection = shared;
            if (!connection)
                continue;
            // Runs at any point of a connect or a disconnect, including the moment when the worker
            // replaces or frees the runner.
            const int error = int(connection->lastError());
            if (!possible.contains(error))
                unexpected = error;
            ++reads;
        }
        // Set after the last use of the connection; the worker may destroy it from here on.
        readerStopped = true;
    });
    std::thread worker(work);
    // The service's answers come from this thread's event loop.
    const bool ended = QTest::qWaitFor([&] { return done.load(); }, 120000);
    if (!ended) // the worker is stuck; it must not outlive the test's state
        qFatal("the connection's worker thread did not end");
    reader.join();
    worker.join();

    QVERIFY(ended);
    // Reading the list without a lock is allowed here because join() orders all of the worker's
    // writes before it.
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    QCOMPARE(unexpected.load(), -1);
    // Without at least one read, the check for unexpected codes would pass and show nothing.
    QVERIFY(reads.load() > 0);
}

// The guiless main makes a QCoreApplication, which supplies the event loop for the sockets and
// waits without needing a display.
QTEST_GUILESS_MAIN(TestVpnConnection)

#include "tst_vpnconnection.moc"
