// The network watcher over the platform's WLAN model (notifications from another thread, as
// the WLAN service sends them), its hidden power window, logind's sleep signal on a system
// bus of the test's own, and real link changes of a veth pair and a TUN device in a network
// namespace of the test's own. The service log judges the lines.

#include "networkwatcher.h"

#include "privatenetns.h"
#include "privatesystembus.h"
#include "servicelog.h"
#include "testsupport.h"
#include "window/window.h"
#include "wlan/wlanapi.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

namespace {

// One interface for all access points and notifications, so that in these tests a change can only
// come from the BSSID or the notification code, not from another adapter.
const QUuid wirelessInterface = QUuid::fromString(QStringLiteral("{3c1f4a52-8f5e-4c7a-9a43-1d2f6b7e8a90}"));

// Points made here share interface and SSID and differ in the last BSSID byte, which makes a move
// between two of them roaming within one network. The defaults are WPA2 with CCMP, a pair the
// watcher takes as secure, so only security() has to pass others. That test also searches the log
// for parts of this SSID and BSSID, so a change here must be carried over there.
wlan::AccessPointForTesting accessPoint(quint8 lastBssidByte, quint32 auth = wlan::dot11AuthAlgoRsnaPsk,
                                        quint32 cipher = wlan::dot11CipherAlgoCcmp)
{
    wlan::AccessPointForTesting point;
    point.interfaceGuid = wirelessInterface;
    point.ssid = "Cafe Wifi";
    point.bssid = {0x0a, 0x1b, 0x2c, 0x3d, 0x4e, lastBssidByte};
    point.authAlgorithm = auth;
    point.cipherAlgorithm = cipher;
    return point;
}

} // namespace

// Bus, environment and log are made once and serve all cases. The watcher and its two spies are
// made anew by startWatcher() in each case, after the case has set the failures it wants, and
// cleanup() takes them down again.
class TestNetworkWatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void accessPointChanges();
    void otherNotificationsChangeNothing_data();
    void otherNotificationsChangeNothing();
    void security_data();
    void security();
    void powerEvents_data();
    void powerEvents();
    void withoutWlanResumesAndLinksStillCount();
    void aWindowThatCannotBeMadeCostsOnlyResumes();
    void logindResumeIsAWakeup();
    void linkChanges();

private:
    void startWatcher();

    std::optional<ServiceLog> m_log;
    std::optional<testsupport::PrivateSystemBus> m_systemBus;
    std::optional<testsupport::ScopedEnvironment> m_environment;
    // Declared before the spies, so that even without cleanup() the spies are destroyed first,
    // while the watcher still exists.
    std::unique_ptr<NetworkWatcher> m_watcher;
    std::unique_ptr<QSignalSpy> m_changes;
    std::unique_ptr<QSignalSpy> m_wakeups;
};

void TestNetworkWatcher::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("dbus-daemon");
    VELMORIN_ENTER_PRIVATE_NETNS();
    // Before the first window: the power window listens to this bus for the whole process.
    m_systemBus.emplace();
    QVERIFY(m_systemBus->isValid());
    m_environment.emplace();
    m_environment->set(testsupport::PrivateSystemBus::systemBusVariable, m_systemBus->address());
    m_log.emplace();
}

// Failures set by a case are process-wide and would reach the next one. The log is cleared too,
// because the tests look for lines anywhere in it and would find those of an earlier row.
void TestNetworkWatcher::init()
{
    wlan::resetForTesting();
    window::failForTesting(window::FailureForTesting::None);
    m_log->clear();
}

// The watcher goes before the WLAN and window models are reset, so it shuts down against the state
// it was started with. withoutWlanResumesAndLinksStillCount() also calls this by hand; a second
// run does no harm, since resetting an empty pointer does nothing.
void TestNetworkWatcher::cleanup()
{
    m_changes.reset();
    m_wakeups.reset();
    m_watcher.reset();
    wlan::resetForTesting();
    window::failForTesting(window::FailureForTesting::None);
}

void TestNetworkWatcher::startWatcher()
{
    m_watcher = std::make_unique<NetworkWatcher>();
    // The spies are connected before initialize(), so a signal sent during the start would be
    // counted as well.
    m_changes = std::make_unique<QSignalSpy>(m_watcher.get(), &NetworkWatcher::networkChanged);
    m_wakeups = std::make_unique<QSignalSpy>(m_watcher.get(), &NetworkWatcher::wakeup);
    m_watcher->initialize();
    // Holds for the cases with a set failure too: a missing WLAN handle, notification or power
    // window must not keep the watcher from being active.
    QVERIFY(m_watcher->isActiveForTesting());
}

void TestNetworkWatcher::accessPointChanges()
{
    startWatcher();
    QVERIFY(m_log->lines("NetworkWatcher").contains("[DEBUG] m_impl->start() completed successfully"));

    // The signals come from the notification thread and reach the watcher's thread queued.
    wlan::connectForTesting(accessPoint(0x01));
    QTRY_COMPARE(m_changes->count(), 1);
    // Connecting to the same BSSID again must not count. The wait for 2 could be met for a moment
    // even if it did, but the total would then end at 4 and not at the 3 checked last.
    wlan::connectForTesting(accessPoint(0x01));
    wlan::connectForTesting(accessPoint(0x02)); // roaming
    QTRY_COMPARE(m_changes->count(), 2);
    wlan::connectForTesting(accessPoint(0x01));
    QTRY_COMPARE(m_changes->count(), 3);
    // Nothing more is on its way: the reconnect to 0x01 above came after an own notification.
    QCoreApplication::processEvents();
    QCOMPARE(m_changes->count(), 3);
    QCOMPARE(m_wakeups->count(), 0);
}

void TestNetworkWatcher::otherNotificationsChangeNothing_data()
{
    QTest::addColumn<quint32>("source");
    QTest::addColumn<quint32>("code");
    QTest::addColumn<QString>("line");

    // The expected line is compared whole, with both spaces before the number.
    QTest::newRow("an MSM disconnect") << wlan::notificationSourceMsm << wlan::notificationMsmDisconnected
                                       << "[DEBUG] Wlan unprocessed code:  10";
    QTest::newRow("an MSM roaming start") << wlan::notificationSourceMsm << wlan::notificationMsmRoamingStart
                                          << "[DEBUG] Wlan unprocessed code:  5";
}

void TestNetworkWatcher::otherNotificationsChangeNothing()
{
    QFETCH(quint32, source);
    QFETCH(quint32, code);
    QFETCH(QString, line);
    startWatcher();
    // The notification for this connection carries the row's code in place of the usual one, so
    // even a new access point must not count as a change.
    wlan::connectForTesting(accessPoint(0x07), code);
    wlan::notifyForTesting(wirelessInterface, source, code);
    QCoreApplication::processEvents();
    QCOMPARE(m_changes->count(), 0);
    // Two lines are expected, one for the notification sent by connectForTesting() and one for
    // that of notifyForTesting(). Both have then been received and left unprocessed.
    QTRY_COMPARE(m_log->lines("WindowsNetworkWatcher").count(line), 2);
}

// WPA with TKIP still counts as secure; the open network and the three WEP ciphers do not. The WEP
// rows all use shared key authentication, so they do not show whether the cipher or the
// authentication decides.
void TestNetworkWatcher::security_data()
{
    QTest::addColumn<quint32>("auth");
    QTest::addColumn<quint32>("cipher");
    QTest::addColumn<bool>("secure");

    QTest::newRow("WPA2 personal with CCMP") << wlan::dot11AuthAlgoRsnaPsk << wlan::dot11CipherAlgoCcmp << true;
    QTest::newRow("WPA with TKIP") << wlan::dot11AuthAlgoWpaPsk << wlan::dot11CipherAlgoTkip << true;
    QTest::newRow("an open network") << wlan::dot11AuthAlgo80211Open << wlan::dot11CipherAlgoNone << false;
    QTest::newRow("shared key with WEP-40") << wlan::dot11AuthAlgo80211SharedKey << wlan::dot11CipherAlgoWep40 << false;
    QTest::newRow("WEP-104") << wlan::dot11AuthAlgo80211SharedKey << wlan::dot11CipherAlgoWep104 << false;
    QTest::newRow("WEP of any length") << wlan::dot11AuthAlgo80211SharedKey << wlan::dot11CipherAlgoWep << false;
}

void TestNetworkWatcher::security()
{
    QFETCH(quint32, auth);
    QFETCH(quint32, cipher);
    QFETCH(bool, secure);
    startWatcher();
    wlan::connectForTesting(accessPoint(0x09, auth, cipher));
    // A connection is a change of the network whether it is secure or not. The watcher is new in
    // each row, so its first access point always gives exactly one.
    QTRY_COMPARE(m_changes->count(), 1);

    const QStringList impl = m_log->lines("WindowsNetworkWatcher");
    const QStringList watcher = m_log->lines("NetworkWatcher");
    if (secure) {
        QVERIFY(impl.contains("[DEBUG] The network is secure enough"));
        QVERIFY(!watcher.contains("[DEBUG] Disabled. Ignoring unsecured network"));
        return;
    }
    // Name and BSSID only masked.
    QVERIFY2(impl.contains("[DEBUG] Unsecure network: XXXXXXXX id: XXXXXXXX"), qPrintable(impl.join('\n')));
    // The watcher writes this line in a step of its own that may come after the change was
    // counted, so it is waited for, while the line of the implementation is read at once.
    QTRY_VERIFY(m_log->lines("NetworkWatcher").contains("[DEBUG] Unsecured network: XXXXXXXX id: XXXXXXXX"));
    const QStringList lines = m_log->lines("NetworkWatcher");
    // The line about ignoring the network must follow directly. At the end of the list value()
    // gives an empty string, so a missing line fails the comparison instead of reading past the
    // end.
    QCOMPARE(lines.value(lines.indexOf("[DEBUG] Unsecured network: XXXXXXXX id: XXXXXXXX") + 1),
             QStringLiteral("[DEBUG] Disabled. Ignoring unsecured network"));
    // The log of every module is searched, not just those of the two watchers: neither the start
    // of the SSID nor the first two BSSID bytes may appear in it.
    const QString all = m_log->lines().join('\n');
    QVERIFY(!all.contains("Cafe") && !all.contains("0A-1B"));
}

// The wakeups column counts what the event itself causes. The test adds one for the resume it
// sends afterwards, so a suspend ends at 0 + 1 = 1 and a resume at 1 + 1 = 2.
void TestNetworkWatcher::powerEvents_data()
{
    QTest::addColumn<quint32>("event");
    QTest::addColumn<int>("wakeups");

    QTest::newRow("resume from suspend") << window::pbtApmResumeSuspend << 1;
    QTest::newRow("suspend") << window::pbtApmSuspend << 0;
    // Windows sends the automatic event on every resume and follows it with the suspend one when a
    // user is there. Counting both would report one resume twice.
    QTest::newRow("automatic resume") << window::pbtApmResumeAutomatic << 0;
    QTest::newRow("power status change") << window::pbtApmPowerStatusChange << 0;
}

void TestNetworkWatcher::powerEvents()
{
    QFETCH(quint32, event);
    QFETCH(int, wakeups);
    startWatcher();
    window::broadcastPowerEventForTesting(event);
    // A resume that follows shows that the first broadcast has been delivered.
    window::broadcastPowerEventForTesting(window::pbtApmResumeSuspend);
    QTRY_COMPARE(m_wakeups->count(), wakeups + 1);
    QCoreApplication::processEvents();
    QCOMPARE(m_wakeups->count(), wakeups + 1);
    QCOMPARE(m_changes->count(), 0);
}

void TestNetworkWatcher::withoutWlanResumesAndLinksStillCount()
{
    // Set before startWatcher(), as the handle is opened while the watcher initializes.
    wlan::failForTesting(wlan::FailureForTesting::OpenHandle);
    startWatcher();
    QVERIFY(m_log->lines("WindowsUtils").contains("[ERROR] Failed to open the WLAN handle - The service has not been started."));
    window::broadcastPowerEventForTesting(window::pbtApmResumeSuspend);
    QTRY_COMPARE(m_wakeups->count(), 1);
    wlan::failForTesting(wlan::FailureForTesting::None);
    // The WLAN model works again, but the running watcher has no handle and does not open one
    // later, so this connection goes unnoticed.
    wlan::connectForTesting(accessPoint(0x03));
    QCoreApplication::processEvents();
    QCOMPARE(m_changes->count(), 0);

    m_log->clear();
    // The second half needs a fresh watcher and a spy that starts at 0. The next failure has to be
    // set after this call, which would otherwise clear it.
    cleanup();
    wlan::failForTesting(wlan::FailureForTesting::RegisterNotification);
    startWatcher();
    QVERIFY(m_log->lines("WindowsUtils").contains("[ERROR] Failed to register a wlan callback - The service has not been started."));
    window::broadcastPowerEventForTesting(window::pbtApmResumeSuspend);
    QTRY_COMPARE(m_wakeups->count(), 1);
}

void TestNetworkWatcher::aWindowThatCannotBeMadeCostsOnlyResumes()
{
    window::failForTesting(window::FailureForTesting::CreateWindow);
    startWatcher();
    QVERIFY(m_log->lines("WindowsNetworkWatcher").contains("[DEBUG] Failed to create window in createPowerMonitorWindow."));
    window::broadcastPowerEventForTesting(window::pbtApmResumeSuspend);
    wlan::connectForTesting(accessPoint(0x04));
    // This change was sent after the resume, so once it has arrived and the remaining events are
    // handled, a wakeup would have been seen.
    QTRY_COMPARE(m_changes->count(), 1);
    QCoreApplication::processEvents();
    QCOMPARE(m_wakeups->count(), 0);
}

void TestNetworkWatcher::logindResumeIsAWakeup()
{
    startWatcher();
    QDBusConnection stranger = m_systemBus->connect(QStringLiteral("stranger"));
    // Owning the name is the only difference between the two connections; both send the same
    // signal.
    QDBusConnection logind = m_systemBus->connect(QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
    QVERIFY(stranger.isConnected() && logind.isConnected());

    // Only the owner of logind's name is heard.
    QVERIFY(testsupport::PrivateSystemBus::announceSleep(stranger, false));
    // logind sends true before the machine sleeps and false after it has woken. Of the three
    // signals so far only the last counts: the first has the wrong sender, the second announces
    // the sleep.
    QVERIFY(testsupport::PrivateSystemBus::announceSleep(logind, true));
    QVERIFY(testsupport::PrivateSystemBus::announceSleep(logind, false));
    QTRY_COMPARE(m_wakeups->count(), 1);
    // The stranger's came first; a second resume shows nothing else is still on its way.
    QVERIFY(testsupport::PrivateSystemBus::announceSleep(logind, false));
    QTRY_COMPARE(m_wakeups->count(), 2);
    QCoreApplication::processEvents();
    QCOMPARE(m_wakeups->count(), 2);
    // Qt keeps named connections in a table for the whole process, beyond the life of these
    // variables. They are closed by name, which also gives up logind's name on the bus.
    QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
}

void TestNetworkWatcher::linkChanges()
{
    VELMORIN_REQUIRE_TOOL("ip");
    const QString ip = testsupport::findTool("ip");
    // Gives an empty string on success, otherwise the command with its error output, so callers
    // test for emptiness and can show the text.
    const auto run = [&ip](const QStringList &arguments) {
        const testsupport::ProgramResult result = testsupport::runProgram(ip, arguments);
        return result.ok() ? QString() : arguments.join(' ') + ": " + QString::fromUtf8(result.err);
    };
    // The log names links by interface index, so the number is read from the JSON of ip, an array
    // with one object for the one name asked for. An unknown name would give 0.
    const auto index = [&ip](const QString &name) {
        const QJsonDocument links = QJsonDocument::fromJson(testsupport::runProgram(ip, {"-j", "link", "show", name}).out);
        return links.array().first()["ifindex"].toInt();
    };
    for (const QStringList &command : {QStringList{"link", "add", "wired0", "type", "veth", "peer", "name", "wired1"},
                                       QStringList{"link", "set", "wired1", "up"},
                                       QStringList{"link", "set", "wired0", "up"}}) {
        const QString error = run(command);
        QVERIFY2(error.isEmpty(), qPrintable(error));
    }
    // An end of a veth pair has carrier only while both ends are up. Waiting for it before the
    // watcher starts makes "connected" the first state it sees, so setting up the pair adds no
    // changes.
    QTRY_VERIFY(testsupport::runProgram(ip, {"link", "show", "wired0"}).out.contains("LOWER_UP"));
    startWatcher();
    const QString lines = QStringLiteral("[DEBUG] Network link %1 %2");
    const QStringList wired{QString::number(index("wired0")), QString::number(index("wired1"))};

    // Loopback going down and up first is no change of the network; the changes of the pair
    // that follow come after it.
    QVERIFY(run({"link", "set", "lo", "down"}).isEmpty());
    QVERIFY(run({"link", "set", "lo", "up"}).isEmpty());
    // Both ends of the pair lose the connection (one down, the other without carrier), then
    // get it back.
    QVERIFY(run({"link", "set", "wired1", "down"}).isEmpty());
    QVERIFY(run({"link", "set", "wired1", "up"}).isEmpty());
    // Both ends were connected at the start, so a "connected" line can only follow a
    // "disconnected" one. Once both are there, all four changes have been logged.
    QTRY_VERIFY(m_log->lines("WindowsNetworkWatcher").contains(lines.arg(wired[0], "connected"))
                && m_log->lines("WindowsNetworkWatcher").contains(lines.arg(wired[1], "connected")));
    const QStringList changes = m_log->lines("WindowsNetworkWatcher").filter("Network link");
    // Compared as a set because the two ends may report in either order. A line for loopback would
    // make the set differ, and the size check below catches a line written twice, which a set
    // would hide.
    QCOMPARE(QSet<QString>(changes.cbegin(), changes.cend()),
             (QSet<QString>{lines.arg(wired[0], "disconnected"), lines.arg(wired[1], "disconnected"),
                            lines.arg(wired[0], "connected"), lines.arg(wired[1], "connected")}));
    QCOMPARE(changes.size(), 4);
    QTRY_COMPARE(m_changes->count(), 4);
    // Deleting one end of a veth pair removes the other with it.
    run({"link", "delete", "wired0"});
    QCOMPARE(m_wakeups->count(), 0);
}

QTEST_GUILESS_MAIN(TestNetworkWatcher)
#include "tst_networkwatcher.moc"
