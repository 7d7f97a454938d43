// The WireGuard daemon client against a scripted daemon on the real command socket: the
// "activate" it builds, how it writes its commands, how it reads and parses what comes
// back, its states, retries and held activation; and one conversation with the service's
// own socket server over recording back ends.

#include "daemonlocalserver.h"
#include "daemonprotocol.h"
#include "localsocketcontroller.h"
#include "manualretrytimer.h"
#include "messagelog.h"
#include "recordingdaemon.h"
#include "scripteddaemon.h"
#include "servicelog.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include <cstdlib>
#include <ctime>

using DaemonState = LocalSocketController::DaemonState;

namespace {

// The name under which logLines() picks the controller's lines out of the service log.
const QString module = QStringLiteral("LocalSocketController");

// Ends the run on bad JSON. It already runs while the constants below are being initialized,
// before any test function exists that could fail. A parse error leaves a null document, so the
// one check covers that case as well as JSON that is no object.
QJsonObject object(const char *json)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (!document.isObject())
        qFatal("bad JSON in the test: %s (%s)", qPrintable(error.errorString()), json);
    return document.object();
}

// One message as the client writes it, without the line end. Keys come out sorted, so equal
// objects give equal bytes and the tests can compare lines as text.
QByteArray compact(const QJsonObject &message)
{
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// A WireGuard connection's configuration as the connection engine completes it, both host
// names already addresses, and the "activate" that it gives.
const QJsonObject baseConfiguration = object(R"({
    "protocol": "wireguard", "hostName": "203.0.113.5", "dns1": "10.8.0.1", "dns2": "9.9.9.9",
    "wireguard_config_data": {"client_priv_key": "CPK=", "client_ip": "10.8.0.2", "server_pub_key": "SPK=",
        "psk_key": "PSK=", "hostName": "203.0.113.5", "mtu": "1376", "port": 51820,
        "allowed_ips": ["0.0.0.0/0", "::/0"], "config": "[Interface]\nPrivateKey = CPK=\n"},
    "killSwitchOption": "true", "routeLanThroughVpn": "false", "allowedDnsServers": ["1.1.1.1"],
    "splitTunnelType": 0, "splitTunnelSites": [], "splitTunnelIncludeSites": [], "splitTunnelExcludeSites": [],
    "localSubnetExclusions": [], "appSplitTunnelType": 0, "splitTunnelApps": [], "serverIndex": 3})");

// Shows what the controller derives: the server's address also serves as gateway and as the first
// excluded address, the MTU stays text while the port is a number, and the IPv6 device address has
// no source in the configuration. The serverIndex and the INI text are not passed on.
const QJsonObject baseActivate = object(R"({
    "type": "activate", "privateKey": "CPK=", "deviceIpv4Address": "10.8.0.2",
    "deviceIpv6Address": "fd58:baa6:dead::1", "serverPublicKey": "SPK=", "serverPskKey": "PSK=",
    "serverIpv4AddrIn": "203.0.113.5", "deviceMTU": "1376", "serverPort": 51820, "serverIpv4Gateway": "203.0.113.5",
    "primaryDnsServer": "10.8.0.1", "secondaryDnsServer": "9.9.9.9",
    "allowedIPAddressRanges": [{"address": "0.0.0.0", "range": 0, "isIpv6": false},
                               {"address": "::", "range": 0, "isIpv6": true}],
    "excludedAddresses": ["203.0.113.5"], "allowedDnsServers": ["1.1.1.1"],
    "killSwitchOption": "true", "routeLanThroughVpn": "false"})");

// Marks a key for removal in a patch. A JSON null could not serve for this, because one row passes
// null as a real value and expects it to arrive.
const QString absent = QStringLiteral("<absent>");

// Works on one level only: an array or object in the patch replaces the old value as a whole and
// is not merged into it.
void applyPatch(QJsonObject &target, const QJsonObject &patch)
{
    for (auto it = patch.begin(); it != patch.end(); ++it) {
        if (it.value() == absent)
            target.remove(it.key());
        else
            target.insert(it.key(), it.value());
    }
}

// The base with the patch's keys set ("<absent>" removes one); "section" patches the
// protocol's configuration object, which moves along when "protocol" changes.
QJsonObject patched(const QJsonObject &base, const QJsonObject &patch)
{
    // The protocol's object is taken out first, so that it can be patched separately and put back
    // under another name. With "protocol": "owg" in the patch, wireguard_config_data comes back as
    // owg_config_data.
    QJsonObject result = base;
    const QString sectionKey = base["protocol"].toString() + "_config_data";
    QJsonObject section = result.take(sectionKey).toObject();
    QJsonObject topLevel = patch;
    // take() also removes "section" from the patch; otherwise it would end up as a key of the
    // result.
    applyPatch(section, topLevel.take("section").toObject());
    applyPatch(result, topLevel);
    // Asks the base, since the key has already been taken out of the result. baseActivate has no
    // protocol and no such object, so nothing is added to it.
    if (base.contains(sectionKey))
        result.insert(result["protocol"].toString() + "_config_data", section);
    return result;
}

// Builds the list with the lengths as numbers, as the daemon message carries them; the IPv6 flag
// is stated by the row and not worked out from the address.
QJsonArray ranges(const QList<std::tuple<QString, int, bool>> &entries)
{
    QJsonArray array;
    for (const auto &[address, length, isIpv6] : entries)
        array.append(QJsonObject{{"address", address}, {"range", length}, {"isIpv6", isIpv6}});
    return array;
}

QStringList repeated(const QString &text, int times)
{
    QStringList list;
    for (int i = 0; i < times; ++i)
        list << text;
    return list;
}

// A complete reply of a tunnel that is up. The gateway and the device address are the ones
// statusEvent() expects, so the two have to be changed together.
QByteArray statusMessage(qint64 tx, qint64 rx)
{
    return compact(QJsonObject{{"type", "status"},
                               {"connected", true},
                               {"serverIpv4Gateway", "10.8.0.1"},
                               {"deviceIpv4Address", "10.8.0.2"},
                               {"date", "Tue Nov 14 22:13:20 2023"},
                               {"txBytes", tx},
                               {"rxBytes", rx}});
}

// Has to match, character for character, the line that makeController() notes for statusUpdated.
QString statusEvent(qint64 tx, qint64 rx)
{
    return QStringLiteral("status gw=10.8.0.1 dev=10.8.0.2 tx=%1 rx=%2").arg(tx).arg(rx);
}

// The shortest valid first reply. makeReady() uses it to bring the controller to Ready without
// reporting a tunnel that is up.
const QByteArray downStatus = R"({"type":"status","connected":false})";

} // namespace

// init() gives each test new logs, a scripted daemon and a controller. The controller's signals,
// its critical messages and its retry waits all land in m_events, which lets a test compare their
// order in one list. Retries go off only when the test fires the timer, so no test sits through a
// real wait. Tests start either from connectToDaemon(), with the first status request unanswered,
// or from makeReady(); the ones about a missing daemon decide for themselves when it begins to
// listen.
class TestLocalSocketController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void activateMessage_data();
    void activateMessage();
    void commandsAreCompactLinesSentAtOnce();
    void reception_data();
    void reception();
    void overlongLineDropsTheConnection_data();
    void overlongLineDropsTheConnection();
    void conversation_data();
    void conversation();
    void retriesWithoutDaemon();
    void heldActivate_data();
    void heldActivate();
    void endToEndWithTheServiceSocket();

private:
    void makeController();
    void note(const QString &event);
    QStringList events();
    // The controller's log lines as "[LEVEL] text", debug ones left out unless asked for.
    QStringList logLines(bool withDebug = false) const;
    bool connectToDaemon();
    bool makeReady();
    bool waitUntilRead();
    void giveUp();

    // Holds the command socket, so the tests use a path of their own and not that of an installed
    // service.
    QTemporaryDir m_root;
    // Shared by the retry timer and the signal handlers. Compare it through events(), which first
    // adds critical messages that no event has followed yet.
    QStringList m_events;
    // How many of the critical messages collected so far are already in m_events. The message log
    // keeps its full list, so without this count each event would add the old ones again.
    qsizetype m_criticalsNoted = 0;
    std::unique_ptr<ServiceLog> m_log;
    std::unique_ptr<testsupport::MessageLog> m_messages;
    std::unique_ptr<ScriptedDaemon> m_daemon;
    std::unique_ptr<LocalSocketController> m_controller;
    // A plain pointer for firing and querying the timer handed to the controller. The test never
    // deletes it, and makeController() sets it anew for each controller.
    ManualRetryTimer *m_timer = nullptr;
};

void TestLocalSocketController::initTestCase()
{
    // Dates travel as text without a zone, so the zone is fixed to keep the results the same on
    // any machine. tzset() makes the C library take up the changed variable.
    qputenv("TZ", "UTC");
    tzset();
    QVERIFY(m_root.isValid());
    // Set before init() creates the first daemon and controller, because the variable decides
    // where both sides look for the socket. encodeName() gives the path in the file system's own
    // encoding.
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_root.path()));
}

// The logs come first, so that they are in place for whatever the daemon and the controller write.
// The event list is emptied before makeController() passes its address to the new timer.
void TestLocalSocketController::init()
{
    m_events.clear();
    m_criticalsNoted = 0;
    m_log = std::make_unique<ServiceLog>();
    m_messages = std::make_unique<testsupport::MessageLog>();
    m_daemon = std::make_unique<ScriptedDaemon>();
    makeController();
}

// The order matters. The controller goes first, so it does not see the daemon vanish and report a
// lost connection. A signal arriving after m_messages was reset would make note() use a null
// pointer.
void TestLocalSocketController::cleanup()
{
    m_controller.reset();
    m_daemon.reset();
    m_messages.reset();
    m_log.reset();
}

void TestLocalSocketController::makeController()
{
    // The timer writes its waits, such as "wait 500", into the same list as the signals, which is
    // how a test sees a wait in its place among the other events.
    m_timer = new ManualRetryTimer(&m_events);
    m_controller = std::make_unique<LocalSocketController>(m_timer);
    LocalSocketController *controller = m_controller.get();
    // An invalid date is written as "invalid"; its formatted form would be an empty string and
    // easy to miss in a failed comparison.
    connect(controller, &ControllerImpl::initialized, this, [this](bool status, bool connected, const QDateTime &date) {
        note(QStringLiteral("initialized %1 %2 %3")
                 .arg(status ? "true" : "false", connected ? "true" : "false",
                      date.isValid() ? date.toString("yyyy-MM-dd hh:mm:ss") : "invalid"));
    });
    // connected is overloaded, so the signature has to be named to choose one of the two signals.
    connect(controller, qOverload<const QString &, const QDateTime &>(&ControllerImpl::connected), this,
            [this](const QString &pubkey, const QDateTime &timestamp) {
                note("connected " + pubkey + (timestamp.isValid() ? " valid" : " invalid"));
            });
    // Noted under a text that no row expects, so a controller that emitted this overload would
    // fail the comparison.
    connect(controller, qOverload<const QString &>(&ControllerImpl::connected), this,
            [this](const QString &pubkey) { note("connected (one argument) " + pubkey); });
    connect(controller, &ControllerImpl::statusUpdated, this,
            [this](const QString &gateway, const QString &address, quint64 tx, quint64 rx) {
                note(QStringLiteral("status gw=%1 dev=%2 tx=%3 rx=%4").arg(gateway, address).arg(tx).arg(rx));
            });
    connect(controller, &ControllerImpl::disconnected, this, [this] { note("disconnected"); });
    connect(controller, &LocalSocketController::activationLost, this, [this] { note("activationLost"); });
}

// Criticals written since the last event come before it.
void TestLocalSocketController::note(const QString &event)
{
    // Critical messages arrive in a log of their own and not as signals, so they are merged here.
    // If "ControllerError" is logged and the disconnect is signalled next, the handler for the
    // disconnect first adds "critical ControllerError" and then "disconnected".
    const QStringList criticals = m_messages->messages(QtCriticalMsg);
    for (; m_criticalsNoted < criticals.size(); ++m_criticalsNoted)
        m_events << "critical " + criticals.at(m_criticalsNoted);
    // An empty event only brings in the outstanding critical messages; events() calls it that way.
    if (!event.isEmpty())
        m_events << event;
}

QStringList TestLocalSocketController::events()
{
    note(QString());
    return m_events;
}

QStringList TestLocalSocketController::logLines(bool withDebug) const
{
    QStringList lines = m_log->lines(module);
    // Debug lines are dropped because the expected logs list only what a row is about. The checks
    // for secrets ask for them as well, since a key could just as well end up in one of those.
    if (!withDebug)
        lines.removeIf([](const QString &line) { return line.startsWith("[DEBUG]"); });
    return lines;
}

bool TestLocalSocketController::connectToDaemon()
{
    // The daemon has to listen before initialize(), which tries to connect at once. A failed first
    // attempt would leave the controller waiting for a timer that only the test fires.
    if (!m_daemon->listen())
        return false;
    m_controller->initialize();
    // The first line is the controller's status request. No reply is sent, so on return the
    // connection is up and the controller is still Initializing.
    return QTest::qWaitFor([this] { return m_daemon->lines.size() >= 1; }, 5000);
}

bool TestLocalSocketController::makeReady()
{
    if (!connectToDaemon())
        return false;
    m_daemon->sendRaw(downStatus + '\n');
    // The daemon having sent its reply is not enough: the state changes only when the controller
    // has read it, which needs the event loop to turn.
    if (!QTest::qWaitFor([this] { return m_controller->daemonStateForTesting() == DaemonState::Ready; }, 5000))
        return false;
    // Drops the "initialized true false invalid" that the reply caused, so a test that starts here
    // sees only its own events. The request line stays in the daemon's list, which is why later
    // checks count from there.
    m_events.clear();
    return true;
}

bool TestLocalSocketController::waitUntilRead()
{
    // Compares the totals of both sides, so it also works when one send is read in several pieces.
    // A vanished client ends the wait too, as the rest of the bytes would then never be read.
    return QTest::qWaitFor([this] {
        return m_controller->receivedBytesForTesting() == m_daemon->sentBytes || !m_daemon->hasClient();
    }, 5000);
}

// Lets every retry fail until the controller stops trying.
void TestLocalSocketController::giveUp()
{
    // The loop relies on a failed attempt having armed the timer again by the time fire() returns.
    // The bound of 20 lies above the ten retries the controller makes and only stops a controller
    // that would go on for ever.
    for (int fired = 0; m_timer->isActive() && fired < 20; ++fired)
        m_timer->fire();
}

void TestLocalSocketController::activateMessage_data()
{
    QTest::addColumn<QJsonObject>("configuration");
    QTest::addColumn<QJsonObject>("expected");
    QTest::addColumn<QStringList>("warnings");

    // Both sides start from their base and a row gives only the differences, so "{}" twice means
    // the base configuration and the base message. Rows that build ranges with a helper call
    // newRow themselves.
    const auto row = [](const char *name, const char *configurationPatch, const char *activatePatch,
                        const QStringList &warnings = {}) {
        QTest::newRow(name) << patched(baseConfiguration, object(configurationPatch))
                            << patched(baseActivate, object(activatePatch)) << warnings;
    };

    row("WireGuard through the whole tunnel", "{}", "{}");
    // The key has to be missing altogether; an empty text in its place would fail the comparison.
    row("no pre-shared key: no serverPskKey at all", R"({"section": {"psk_key": "<absent>"}})",
        R"({"serverPskKey": "<absent>"})");
    // For this protocol an incomplete set is passed on: S2 to S4 and H2 to H4 are not in the
    // configuration and are not filled in. The null for I2 is a value too and arrives as null.
    row("owg: the obfuscation values it has pass as they are, the others stay out",
        R"({"protocol": "owg", "section": {"Jc": "4", "Jmin": "10", "Jmax": "50", "S1": "20", "H1": "1234567",
            "I1": "<b 0xf6ab3267fa>", "I2": null, "RekeyTimeout": "5", "MaxHandshakeAttempts": "3"}})",
        R"({"Jc": "4", "Jmin": "10", "Jmax": "50", "S1": "20", "H1": "1234567", "I1": "<b 0xf6ab3267fa>",
            "I2": null, "RekeyTimeout": "5", "MaxHandshakeAttempts": "3"})");
    // The eleven are Jc, Jmin and Jmax, S1 to S4 and H1 to H4. Only when they are complete does a
    // plain WireGuard configuration pass any, and then an extra one such as DisableCookies goes
    // along.
    row("WireGuard with all eleven core obfuscation values gets them and the others it has",
        R"({"section": {"Jc": "4", "Jmin": "10", "Jmax": "50", "S1": "20", "S2": "30", "S3": "40", "S4": "50",
            "H1": "11", "H2": "12", "H3": "13", "H4": "14", "DisableCookies": "1"}})",
        R"({"Jc": "4", "Jmin": "10", "Jmax": "50", "S1": "20", "S2": "30", "S3": "40", "S4": "50",
            "H1": "11", "H2": "12", "H3": "13", "H4": "14", "DisableCookies": "1"})");
    // H4 is missing here, and that keeps back the other ten and I1 as well: the message equals the
    // base.
    row("WireGuard with ten of the eleven gets none of them",
        R"({"section": {"Jc": "4", "Jmin": "10", "Jmax": "50", "S1": "20", "S2": "30", "S3": "40", "S4": "50",
            "H1": "11", "H2": "12", "H3": "13", "I1": "x"}})",
        "{}");
    // The values are picked for their conversion: 3000000000 does not fit a signed 32-bit integer
    // and must not turn into exponent form, 0 must not count as missing, and 1.5 must keep its
    // fraction.
    row("an MTU and obfuscation values stored as numbers or booleans arrive as text",
        R"({"protocol": "owg", "section": {"mtu": 1380, "Jc": 4, "S1": 0, "H1": 3000000000,
            "ContentPaddingAddition": 1.5, "DisableCookies": true}})",
        R"({"deviceMTU": "1380", "Jc": "4", "S1": "0", "H1": "3000000000", "ContentPaddingAddition": "1.5",
            "DisableCookies": "true"})");
    // No default takes the place of a missing MTU.
    row("an MTU left out stays out", R"({"section": {"mtu": "<absent>"}})", R"({"deviceMTU": "<absent>"})");

    QTest::newRow("split mode 1: each site as a range, a bare address as a host, a malformed length as 0")
        << patched(baseConfiguration,
                   object(R"({"splitTunnelType": 1,
                              "splitTunnelSites": ["1.2.3.4", "1.2.3.0/24", "1.2.3.0/x", "10.0.0.0/ 8/9"]})"))
        << patched(baseActivate, QJsonObject{{"allowedIPAddressRanges", ranges({{"1.2.3.4", 32, false},
                                                                                {"1.2.3.0", 24, false},
                                                                                {"1.2.3.0", 0, false},
                                                                                {"10.0.0.0", 8, false}})}})
        << QStringList();
    // The list is present and empty. Falling back to the whole tunnel would send through it what
    // the user had not chosen.
    row("split mode 1 without sites routes nothing", R"({"splitTunnelType": 1})",
        R"({"allowedIPAddressRanges": []})");
    // The order is fixed as well: the server's address, then the sites, then the local subnets.
    // The empty subnet text is left out.
    row("split mode 2: the whole tunnel, the sites and local subnets kept outside",
        R"({"splitTunnelType": 2, "splitTunnelSites": ["198.51.100.0/24", "192.0.2.9"],
            "localSubnetExclusions": ["192.168.1.0/24", ""]})",
        R"({"excludedAddresses": ["203.0.113.5", "198.51.100.0/24", "192.0.2.9", "192.168.1.0/24"]})");
    row("sites outside the tunnel only count in mode 2",
        R"({"splitTunnelType": 0, "splitTunnelSites": ["198.51.100.0/24"]})", "{}");
    QTest::newRow("ranges of the configuration win over the mode, an IPv6 one marked as IPv4 too")
        << patched(baseConfiguration, object(R"({"splitTunnelType": 1, "splitTunnelSites": ["1.2.3.4"],
                                                 "section": {"allowed_ips": ["10.0.0.0/8", "fd00::/8"]}})"))
        << patched(baseActivate,
                   QJsonObject{{"allowedIPAddressRanges", ranges({{"10.0.0.0", 8, false}, {"fd00::", 8, false}})}})
        << QStringList();
    row("the tunnel's internal resolver as dns1 leaves the second server out", R"({"dns1": "172.29.172.254"})",
        R"({"primaryDnsServer": "172.29.172.254", "secondaryDnsServer": "<absent>"})");
    row("so does any dns1 that holds it", R"({"dns1": "172.29.172.2545"})",
        R"({"primaryDnsServer": "172.29.172.2545", "secondaryDnsServer": "<absent>"})");
    // The activation still goes out, equal to the base; only the application list is missing.
    row("application mode 1 with applications: no list, and a warning",
        R"({"appSplitTunnelType": 1, "splitTunnelApps": ["/usr/bin/browser"]})", "{}",
        {"[WARNING] App split tunneling route mode 1 is not supported on desktop, ignoring the app list"});
    row("application mode 2 passes its list",
        R"({"appSplitTunnelType": 2, "splitTunnelApps": ["/usr/bin/browser"]})",
        R"({"vpnDisabledApps": ["/usr/bin/browser"]})");
    // Reading the port as an integer neither rounds nor cuts off: 51820.5 gives 0, not 51820.
    row("a port that is no whole number gives 0", R"({"section": {"port": 51820.5}})", R"({"serverPort": 0})");
}

void TestLocalSocketController::activateMessage()
{
    QFETCH(QJsonObject, configuration);
    QFETCH(QJsonObject, expected);
    QFETCH(QStringList, warnings);
    // The daemon has not answered yet. The activation is written all the same, so a connected
    // socket is enough and a first status reply is not required.
    QVERIFY(connectToDaemon());

    m_controller->activate(configuration);
    QTRY_COMPARE(m_daemon->lines.size(), 2);
    // Compared as a whole object, so a key too many fails just like a missing or wrong one.
    QCOMPARE(m_daemon->lines.at(1), expected);
    QCOMPARE(logLines(), warnings);
    // Nothing secret in the log.
    QVERIFY(!logLines(true).join('\n').contains("CPK="));
}

void TestLocalSocketController::commandsAreCompactLinesSentAtOnce()
{
    QVERIFY(makeReady());
    // Starts as a text that is not empty, so the comparison at the end shows that the callback
    // really ran and was given an empty answer.
    QString logs = "none";
    // The order is part of the test: cleaning comes after the log request and must answer it, and
    // the bytes expected below follow the same sequence.
    const QList<std::pair<const char *, std::function<void()>>> calls{
        {"checkStatus", [this] { m_controller->checkStatus(); }},
        {"activate", [this] { m_controller->activate(baseConfiguration); }},
        {"getBackendLogs", [this, &logs] { m_controller->getBackendLogs([&logs](const QString &text) { logs = text; }); }},
        {"cleanupBackendLogs", [this] { m_controller->cleanupBackendLogs(); }},
        {"deactivate", [this] { m_controller->deactivate(); }},
    };
    for (const auto &[name, call] : calls) {
        // The bytes received so far already end in a line feed from the command before. Only a
        // size larger than this one shows that a new line has come.
        const qsizetype before = m_daemon->raw.size();
        call();
        // Without the client's event loop turning: each command left as soon as it was made.
        while (!m_daemon->raw.endsWith('\n') || m_daemon->raw.size() == before)
            QVERIFY2(m_daemon->client()->waitForReadyRead(5000), name);
    }
    // The first status is the one initialize() sent while connecting, the second comes from
    // checkStatus(). Comparing the raw bytes also rules out blank lines or extra line ends between
    // commands.
    const QByteArray expected = R"({"type":"status"})"
                                "\n"
                                R"({"type":"status"})"
                                "\n"
                                + compact(baseActivate) + "\n"
                                + R"({"type":"logs"})"
                                  "\n"
                                  R"({"type":"cleanlogs"})"
                                  "\n"
                                  R"({"type":"deactivate"})"
                                  "\n";
    QCOMPARE(m_daemon->raw, expected);
    // No value in the base message contains a blank, so one found here could only come from the
    // formatting.
    QVERIFY(!compact(baseActivate).contains(' '));
    // The pending log request was answered with nothing when the logs were cleaned.
    QCOMPARE(logs, QString());
    // The daemon sent no reply to any of these commands, so the one event comes from deactivate()
    // itself.
    QCOMPARE(events(), QStringList{"disconnected"});
}

void TestLocalSocketController::reception_data()
{
    QTest::addColumn<QList<QByteArray>>("reads");
    QTest::addColumn<QStringList>("expectedEvents"); // "read" marks where each read was taken in
    QTest::addColumn<QStringList>("expectedLog");

    const QByteArray first = statusMessage(1, 2);
    const QByteArray second = statusMessage(3, 4);
    QTest::newRow("two messages in one read, in order")
        << QList<QByteArray>{first + "\n" + second + "\n"}
        << QStringList{statusEvent(1, 2), statusEvent(3, 4), "read"} << QStringList();
    // The cut after 30 bytes falls inside the message. The first "read" ahead of the status event
    // shows that the piece was taken in and kept without being parsed.
    QTest::newRow("a message split over two reads waits for its line end")
        << QList<QByteArray>{first.left(30), first.mid(30) + "\n"}
        << QStringList{"read", statusEvent(1, 2), "read"} << QStringList();
    QTest::newRow("the end of one message and all of the next in one read")
        << QList<QByteArray>{first.left(30), first.mid(30) + "\n" + second + "\n"}
        << QStringList{"read", statusEvent(1, 2), statusEvent(3, 4), "read"} << QStringList();
    // Two lines in fact, one of blanks and one empty. Neither may leave an error in the log, and
    // the message after them must still be read.
    QTest::newRow("a line of white space only is no message")
        << QList<QByteArray>{" \t \v\n\n" + first + "\n"} << QStringList{statusEvent(1, 2), "read"}
        << QStringList();
    QTest::newRow("lines ending in CR LF")
        << QList<QByteArray>{first + "\r\n" + second + "\r\n"}
        << QStringList{statusEvent(1, 2), statusEvent(3, 4), "read"} << QStringList();
    // An array that parses and an object that breaks off give the same error. Each costs only its
    // own line: the status that follows is still reported.
    QTest::newRow("a line that is no JSON object is skipped")
        << QList<QByteArray>{"[\"status\"]\n{\"type\":\n" + first + "\n"} << QStringList{statusEvent(1, 2), "read"}
        << QStringList{"[ERROR] Invalid JSON - object expected", "[ERROR] Invalid JSON - object expected"};
    QTest::newRow("a line without a text type is skipped")
        << QList<QByteArray>{"{\"type\":3}\n{\"kind\":\"status\"}\n" + first + "\n"}
        << QStringList{statusEvent(1, 2), "read"}
        << QStringList{"[ERROR] Invalid JSON - no type", "[ERROR] Invalid JSON - no type"};
}

void TestLocalSocketController::reception()
{
    QFETCH(QList<QByteArray>, reads);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QStringList, expectedLog);
    QVERIFY(makeReady());

    for (const QByteArray &bytes : reads) {
        m_daemon->sendRaw(bytes);
        // Sending the next piece earlier could let the controller read both at once, and the row
        // would no longer test two reads.
        QVERIFY(waitUntilRead());
        note("read");
    }
    QCOMPARE(events(), expectedEvents);
    // Shows that complete lines leave the buffer and that no remainder is carried into the next
    // read.
    QCOMPARE(m_controller->pendingBytesForTesting(), 0);
    QCOMPARE(logLines(), expectedLog);
}

void TestLocalSocketController::overlongLineDropsTheConnection_data()
{
    QTest::addColumn<bool>("ready");
    QTest::addColumn<QStringList>("expectedEvents");

    QTest::newRow("while ready") << true << QStringList{"critical ControllerError", "disconnected"};
    // The failure is reported at once, as if the retries were used up. A connection that merely
    // closes at this point would set the timer instead.
    QTest::newRow("before the first status reply, without trying again")
        << false << QStringList{"initialized false false invalid", "critical ControllerError", "disconnected"};
}

void TestLocalSocketController::overlongLineDropsTheConnection()
{
    QFETCH(bool, ready);
    QFETCH(QStringList, expectedEvents);
    QVERIFY(ready ? makeReady() : connectToDaemon());

    // Four of these pieces make exactly the limit of 1048576 bytes and are still held. The fifth
    // passes it, and the controller drops the connection after one byte of it.
    constexpr qsizetype piece = 256 * 1024;
    constexpr qsizetype limit = qelv::daemonprotocol::maxLineLength;
    // The first status reply may already be in the total, depending on the row, so only the
    // difference is checked.
    const qint64 readBefore = m_controller->receivedBytesForTesting();
    qsizetype mostPending = 0;
    // Eight pieces are twice the limit, and the loop normally ends earlier because the client is
    // gone. The count is only there to end it if the controller never drops the connection.
    for (int i = 0; i < 8 && m_daemon->hasClient(); ++i) { // 2 MiB without a line end
        m_daemon->sendRaw(QByteArray(piece, 'x'));
        QVERIFY(waitUntilRead());
        // Takes the highest value seen, because the buffer is empty again once the connection is
        // dropped and the final size would say nothing.
        mostPending = std::max(mostPending, m_controller->pendingBytesForTesting());
    }
    QTRY_VERIFY(m_daemon->clientGone);
    QVERIFY2(mostPending <= limit, qPrintable(QString::number(mostPending)));
    // It took in one byte past the limit and no more.
    QCOMPARE(m_controller->receivedBytesForTesting() - readBefore, limit + 1);
    QCOMPARE(m_controller->pendingBytesForTesting(), 0);
    QCOMPARE(events(), expectedEvents);
    // The extra parentheses keep the macro from taking the comma inside the braces as one between
    // its own arguments.
    QCOMPARE(logLines(), (QStringList{"[ERROR] More than 1048576 bytes without a line end, dropping the connection",
                                      "[ERROR] Error occurred: 1"}));
    // Ready is reached in the row that started without a reply too: the state says that
    // initializing is over, not that a daemon is connected.
    QCOMPARE(m_controller->daemonStateForTesting(), DaemonState::Ready);
    QCOMPARE(m_daemon->connections, 1);
}

void TestLocalSocketController::conversation_data()
{
    QTest::addColumn<bool>("fromReady"); // else from the moment the socket connected
    // Small commands that conversation() carries out in order: "send" and a message from the
    // daemon, "close" for the daemon hanging up, and "call" with the name of a controller method.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QStringList>("expectedLog");
    QTest::addColumn<QStringList>("expectedWritten"); // after the first "status"
    QTest::addColumn<DaemonState>("expectedState");

    const QString up = R"(send {"type":"status","connected":true,"date":"Tue Nov 14 22:13:20 2023"})";

    QTest::newRow("first status, tunnel down: initialized, then ready")
        << false << QStringList{"send " + downStatus} << QStringList{"initialized true false invalid"}
        << QStringList() << QStringList() << DaemonState::Ready;
    QTest::newRow("first status, tunnel up: initialized with the handshake date")
        << false << QStringList{up} << QStringList{"initialized true true 2023-11-14 22:13:20"} << QStringList()
        << QStringList() << DaemonState::Ready;
    // A status reply ends the initializing even when its content is refused. The error goes to the
    // log, and the missing "initialized" is the only sign in the events.
    QTest::newRow("first status without its connected flag: ready, no signal")
        << false << QStringList{R"(send {"type":"status"})"} << QStringList()
        << QStringList{"[ERROR] Invalid JSON for status - connected expected"} << QStringList()
        << DaemonState::Ready;
    QTest::newRow("first status up without a date: ready, no signal")
        << false << QStringList{R"(send {"type":"status","connected":true})"} << QStringList()
        << QStringList{"[ERROR] Invalid JSON for status - date expected"} << QStringList() << DaemonState::Ready;
    // An empty date is told apart from a missing one, each with an error of its own, and neither
    // passes for a tunnel that is up.
    QTest::newRow("first status up while the handshake is awaited: ready, no signal")
        << false << QStringList{R"(send {"type":"status","connected":true,"date":""})"} << QStringList()
        << QStringList{"[ERROR] Invalid JSON for status - date is invalid"} << QStringList()
        << DaemonState::Ready;
    // Only a status reply is accepted at this stage. The other messages are logged and dropped,
    // and the state does not move.
    QTest::newRow("an event before the first status is unexpected")
        << false << QStringList{R"(send {"type":"connected","pubkey":"SPK="})", R"(send {"type":"disconnected"})"}
        << QStringList() << QStringList{"[ERROR] Unexpected command", "[ERROR] Unexpected command"} << QStringList()
        << DaemonState::Initializing;
    QTest::newRow("deactivate before the first status writes nothing and still reports the disconnect")
        << false << QStringList{"call deactivate"} << QStringList{"disconnected"} << QStringList() << QStringList()
        << DaemonState::Initializing;
    // The single "logs " is the callback called with an empty text. The cleaning that follows
    // finds no request left to answer.
    QTest::newRow("log request before the first status: answered empty at once, nothing written")
        << false << QStringList{"call logs", "call cleanlogs"} << QStringList{"logs "} << QStringList()
        << QStringList() << DaemonState::Initializing;
    QTest::newRow("the daemon closing before its first reply: the error and the disconnect each wait 500 ms")
        << false << QStringList{"close"} << QStringList{"wait 500", "wait 500"}
        << QStringList{"[ERROR] Error occurred: 1", "[ERROR] Error occurred: 1"} << QStringList()
        << DaemonState::Initializing;

    // 5000000000 is above 4294967296, so a total cut to 32 bits anywhere on the way would show
    // here.
    QTest::newRow("status replies give the daemon's totals, 64-bit ones too")
        << true << QStringList{"send " + statusMessage(1024, 2048), "send " + statusMessage(5000000000, 7)}
        << QStringList{statusEvent(1024, 2048), statusEvent(5000000000, 7)} << QStringList() << QStringList()
        << DaemonState::Ready;
    // The same message is the normal answer before Ready. Afterwards a reply is read for the
    // gateway, the device address and the two totals, and the gateway is the first one missing.
    QTest::newRow("a status reply of a tunnel that is down is malformed once ready")
        << true << QStringList{"send " + downStatus} << QStringList()
        << QStringList{"[ERROR] Unexpected serverIpv4Gateway value"} << QStringList() << DaemonState::Ready;
    // The fields are checked in the order gateway, device address, sent, received, and the first
    // bad one ends the check, so each reply yields one error. A number written as text, as txBytes
    // is here, counts as malformed.
    QTest::newRow("each malformed status field is named")
        << true
        << QStringList{R"(send {"type":"status","serverIpv4Gateway":"g","txBytes":1,"rxBytes":2})",
                       R"(send {"type":"status","serverIpv4Gateway":"g","deviceIpv4Address":"d","txBytes":"1","rxBytes":2})",
                       R"(send {"type":"status","serverIpv4Gateway":"g","deviceIpv4Address":"d","txBytes":1})"}
        << QStringList()
        << QStringList{"[ERROR] Unexpected deviceIpv4Address value", "[ERROR] Unexpected txBytes value",
                       "[ERROR] Unexpected rxBytes value"}
        << QStringList() << DaemonState::Ready;
    QTest::newRow("the handshake event: status asked, the tunnel address reported, then connected")
        << true << QStringList{"call activate", R"(send {"type":"connected","pubkey":"SPK="})"}
        << QStringList{"status gw= dev=10.8.0.2 tx=0 rx=0", "connected SPK= invalid"} << QStringList()
        << QStringList{QString::fromUtf8(compact(baseActivate)), R"({"type":"status"})"} << DaemonState::Ready;
    QTest::newRow("a handshake event without its key is ignored")
        << true << QStringList{R"(send {"type":"connected","pubkey":7})"} << QStringList()
        << QStringList{"[ERROR] Unexpected pubkey value"} << QStringList() << DaemonState::Ready;
    QTest::newRow("the daemon's disconnect event")
        << true << QStringList{R"(send {"type":"disconnected"})"} << QStringList{"disconnected"} << QStringList()
        << QStringList() << DaemonState::Ready;
    // The command names are matched with their case, and the warning repeats the whole line.
    QTest::newRow("a type in another case is no command")
        << true << QStringList{R"(send {"type":"Status"})"} << QStringList()
        << QStringList{R"([WARNING] Invalid command received: {"type":"Status"})"} << QStringList()
        << DaemonState::Ready;
    // The codes above 255 show the masking: 260 is 256 + 4 and is logged like 4, and 257 is 256 +
    // 1 and is logged like 1. A message without a code gives the plain generic error.
    QTest::newRow("back-end failures are logged by their low byte only")
        << true
        << QStringList{R"(send {"type":"backendFailure"})", R"(send {"type":"backendFailure","errorCode":0})",
                       R"(send {"type":"backendFailure","errorCode":1})", R"(send {"type":"backendFailure","errorCode":2})",
                       R"(send {"type":"backendFailure","errorCode":3})", R"(send {"type":"backendFailure","errorCode":4})",
                       R"(send {"type":"backendFailure","errorCode":5})", R"(send {"type":"backendFailure","errorCode":260})",
                       R"(send {"type":"backendFailure","errorCode":257})"}
        << QStringList()
        << QStringList{"[ERROR] generic backend failure error",
                       "[ERROR] generic backend failure error (fatal or error none)",
                       "[ERROR] generic backend failure error (fatal or error none)",
                       "[ERROR] split tunnel backend failure error",
                       "[ERROR] split tunnel backend failure error",
                       "[ERROR] split tunnel backend failure error",
                       "[ERROR] invalid backend failure error code",
                       "[ERROR] split tunnel backend failure error",
                       "[ERROR] generic backend failure error (fatal or error none)"}
        << QStringList() << DaemonState::Ready;
    // The callback serves one reply only, so the "c" that comes later reaches nobody.
    QTest::newRow("a logs reply reaches the request with bars made line feeds, a second one nothing")
        << true << QStringList{"call logs", R"(send {"type":"logs","logs":"a|b"})", R"(send {"type":"logs","logs":"c"})"}
        << QStringList{"logs a\\nb"} << QStringList() << QStringList{R"({"type":"logs"})"} << DaemonState::Ready;
    QTest::newRow("a logs reply that is no text answers empty")
        << true << QStringList{"call logs", R"(send {"type":"logs","logs":5})"} << QStringList{"logs "}
        << QStringList() << QStringList{R"({"type":"logs"})"} << DaemonState::Ready;
    // The first callback is released with an empty text when the second request is made, and the
    // "z" belongs to the second alone.
    QTest::newRow("a new log request answers the pending one empty")
        << true << QStringList{"call logs", "call logs", R"(send {"type":"logs","logs":"z"})"}
        << QStringList{"logs ", "logs z"} << QStringList() << QStringList{R"({"type":"logs"})", R"({"type":"logs"})"}
        << DaemonState::Ready;
    // The reply that comes after the cleaning finds no request and is dropped, so the caller is
    // not answered twice.
    QTest::newRow("cleaning the logs answers a pending request empty")
        << true << QStringList{"call logs", "call cleanlogs", R"(send {"type":"logs","logs":"z"})"}
        << QStringList{"logs "} << QStringList() << QStringList{R"({"type":"logs"})", R"({"type":"cleanlogs"})"}
        << DaemonState::Ready;
    QTest::newRow("deactivate when ready writes it and reports the disconnect at once")
        << true << QStringList{"call deactivate"} << QStringList{"disconnected"} << QStringList()
        << QStringList{R"({"type":"deactivate"})"} << DaemonState::Ready;
    QTest::newRow("the daemon closing while ready: each report is an error and a disconnect, no retry")
        << true << QStringList{"close", "call checkStatus"}
        << QStringList{"critical ControllerError", "disconnected", "critical ControllerError", "disconnected"}
        << QStringList{"[ERROR] Error occurred: 1", "[ERROR] Error occurred: 1"} << QStringList()
        << DaemonState::Ready;
}

void TestLocalSocketController::conversation()
{
    QFETCH(bool, fromReady);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QStringList, expectedLog);
    QFETCH(QStringList, expectedWritten);
    QFETCH(DaemonState, expectedState);
    QVERIFY(fromReady ? makeReady() : connectToDaemon());
    // The daemon already holds the first status request, so the lines a row causes are counted
    // from here.
    const qsizetype linesBefore = m_daemon->lines.size();
    // Makes a line feed visible as \n, so a log text of several lines stays one readable event.
    const auto logCallback = [this](const QString &text) { note("logs " + QString(text).replace('\n', "\\n")); };

    for (const QString &step : std::as_const(steps)) {
        if (step.startsWith("send ")) {
            // Cuts off the five characters of "send " and adds the line end that the rows leave
            // out.
            m_daemon->sendRaw(step.mid(5).toUtf8() + '\n');
            QVERIFY(waitUntilRead());
        } else if (step == "close") {
            m_daemon->dropClient();
            // A controller that is Ready answers the loss with events, one that is still
            // Initializing by setting its timer; either shows that it has noticed.
            QTRY_VERIFY(!m_events.isEmpty() || m_timer->isActive());
        } else if (step == "call activate") {
            m_controller->activate(baseConfiguration);
        } else if (step == "call deactivate") {
            m_controller->deactivate();
        } else if (step == "call checkStatus") {
            m_controller->checkStatus();
        } else if (step == "call logs") {
            m_controller->getBackendLogs(logCallback);
        } else if (step == "call cleanlogs") {
            m_controller->cleanupBackendLogs();
        } else {
            QFAIL(qPrintable("unknown step " + step));
        }
    }
    // A last "status" shows that everything written before it has come.
    if (m_daemon->hasClient()) {
        m_controller->checkStatus();
        // The 1 is the closing status. The scripted daemon does not answer it, so it adds no event
        // of its own.
        QTRY_COMPARE(m_daemon->lines.size(), linesBefore + expectedWritten.size() + 1);
        QCOMPARE(m_daemon->lines.last(), (QJsonObject{{"type", "status"}}));
    }
    QStringList written;
    for (qsizetype i = linesBefore; i < m_daemon->lines.size(); ++i)
        written << QString::fromUtf8(compact(m_daemon->lines.at(i)));
    // Takes the closing status off again. Without a client none was sent, and removing a line
    // would then hide one that the row caused.
    if (m_daemon->hasClient())
        written.removeLast();

    QCOMPARE(events(), expectedEvents);
    QCOMPARE(logLines(), expectedLog);
    QCOMPARE(written, expectedWritten);
    QCOMPARE(m_controller->daemonStateForTesting(), expectedState);
}

void TestLocalSocketController::retriesWithoutDaemon()
{
    QCOMPARE(m_controller->daemonStateForTesting(), DaemonState::Idle);
    m_controller->initialize();
    QCOMPARE(m_controller->daemonStateForTesting(), DaemonState::Initializing);
    int fired = 0;
    // Counts the retries itself and does not use giveUp(), since the number is what is being
    // tested; 20 only keeps a faulty controller from looping for ever.
    while (m_timer->isActive() && fired < 20) {
        m_timer->fire();
        ++fired;
    }
    QCOMPARE(fired, 10);
    // Each of the first ten failures leads to a wait. The eleventh leads to none, and the failure
    // is reported instead, with "initialized false false" ahead of the disconnect.
    QCOMPARE(events(), repeated("wait 500", 10)
                           + QStringList({"initialized false false invalid", "critical ControllerError", "disconnected"}));
    // The first attempt and ten more, each failing because nothing listens.
    const QStringList lines = logLines(true);
    QCOMPARE(lines.filter("Connecting to:"),
             repeated("[DEBUG] Connecting to: " + qelv::daemonprotocol::socketPath(), 11));
    QCOMPARE(logLines(), repeated("[ERROR] Error occurred: 2", 11));
    // Ready is also the state after giving up, with no daemon there. It must not be read as a sign
    // that commands can be delivered.
    QCOMPARE(m_controller->daemonStateForTesting(), DaemonState::Ready);

    // Given up: a daemon that comes later is not tried, and no command is written.
    QVERIFY(m_daemon->listen());
    m_controller->checkStatus();
    QVERIFY(!m_timer->isActive());
    QCOMPARE(m_daemon->connections, 0);

    // Another initialize starts the count again.
    m_events.clear();
    m_controller->initialize();
    // The daemon is listening by now, so the first attempt reaches it without any retry.
    QTRY_COMPARE(m_daemon->lines.size(), 1);
    QCOMPARE(m_daemon->lines.first(), (QJsonObject{{"type", "status"}}));
    QCOMPARE(m_controller->daemonStateForTesting(), DaemonState::Initializing);
}

void TestLocalSocketController::heldActivate_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expectedEvents");
    QTest::addColumn<QStringList>("expectedWritten");

    const QString status = R"({"type":"status"})";
    const QString activate = QString::fromUtf8(compact(baseActivate));
    // Stops short of "disconnected", because the place of "activationLost" relative to it is what
    // the rows using this list differ in.
    const QStringList gaveUp = repeated("wait 500", 10)
                               + QStringList{"initialized false false invalid", "critical ControllerError"};

    QTest::newRow("made before the daemon is tried: held, then sent after the first status")
        << QStringList{"listen", "activate", "initialize"} << QStringList() << QStringList{status, activate};
    // The first "retry" still finds nobody and sets the second wait; the next one comes after
    // "listen" and connects. The activation is then written once, however many attempts failed
    // before.
    QTest::newRow("made while the daemon is away: sent after the first status once a retry reaches it")
        << QStringList{"initialize", "activate", "retry", "listen", "retry"}
        << QStringList{"wait 500", "wait 500"} << QStringList{status, activate};
    QTest::newRow("every attempt fails: the held activation is reported lost before the disconnect")
        << QStringList{"initialize", "activate", "give up"} << gaveUp + QStringList{"activationLost", "disconnected"}
        << QStringList();
    // The daemon is listening by then, but the controller no longer tries to reach it. The
    // activation is reported lost and not kept for a later initialize().
    QTest::newRow("made after giving up: lost at once")
        << QStringList{"initialize", "give up", "listen", "activate"}
        << gaveUp + QStringList{"disconnected", "activationLost"} << QStringList();
    // The connection still comes about, and only the status request is written on it. An
    // activation left over would bring up a tunnel that the user had already switched off.
    QTest::newRow("deactivate drops the held activation")
        << QStringList{"initialize", "activate", "deactivate", "listen", "retry"}
        << QStringList{"wait 500", "disconnected"} << QStringList{status};
}

void TestLocalSocketController::heldActivate()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expectedEvents);
    QFETCH(QStringList, expectedWritten);

    for (const QString &step : std::as_const(steps)) {
        if (step == "listen")
            QVERIFY(m_daemon->listen());
        else if (step == "activate")
            m_controller->activate(baseConfiguration);
        else if (step == "initialize")
            m_controller->initialize();
        else if (step == "retry")
            m_timer->fire();
        else if (step == "give up")
            giveUp();
        else if (step == "deactivate")
            m_controller->deactivate();
        else
            QFAIL(qPrintable("unknown step " + step));
    }
    // Rows that expect nothing written have no connection at their end, so there is nobody to
    // reply to; for them the empty list of lines is the whole check.
    if (!expectedWritten.isEmpty()) {
        QTRY_COMPARE(m_daemon->lines.size(), expectedWritten.size());
        // Nothing more follows once the controller has its answer.
        m_daemon->sendRaw(downStatus + '\n');
        QVERIFY(waitUntilRead());
        // Serves as a marker: it arrives after anything the reply might have set off, so a count
        // of exactly one more line shows that the activation was not sent a second time.
        m_controller->checkStatus();
        QTRY_COMPARE(m_daemon->lines.size(), expectedWritten.size() + 1);
        m_daemon->lines.removeLast();
        // The reply sent above caused this event, not the row's steps, so it is taken out before
        // the comparison.
        m_events.removeAll("initialized true false invalid");
    }
    QStringList written;
    for (const QJsonObject &line : std::as_const(m_daemon->lines))
        written << QString::fromUtf8(compact(line));
    QCOMPARE(written, expectedWritten);
    QCOMPARE(events(), expectedEvents);
    QVERIFY(!logLines(true).join('\n').contains("CPK="));
}

// One connection with the service's own command socket and daemon, over back ends that
// record what they were told: the values the client writes as text are read as such.
void TestLocalSocketController::endToEndWithTheServiceSocket()
{
    VELMORIN_REQUIRE_ROOT(); // the server lets in root and members of the service's group
    // Stands in place of the scripted daemon, which never listens in this test, so the server gets
    // the command socket's path to itself.
    RecordingDaemon daemon;
    DaemonLocalServer server;
    QVERIFY(server.initialize());

    // Mixes numbers and texts on purpose. The client turns the numbers into text, and the service
    // has to read both kinds the same way.
    QJsonObject configuration = patched(baseConfiguration, object(R"({"protocol": "owg", "section": {
        "mtu": 1380, "Jc": 4, "Jmin": "10", "Jmax": 50, "S1": 0, "S2": 0, "S3": 0, "S4": 0,
        "H1": 1234567890, "H2": "2", "H3": 3, "H4": 4, "RekeyTimeout": 120}})"));
    // Made before initialize(), so the activation is held and goes out once the connection is up.
    m_controller->activate(configuration);
    m_controller->initialize();
    // The peer line joins the key, the address with its port and both ranges, so its presence
    // shows that the activation got through the socket and the daemon to the back end.
    QTRY_VERIFY(daemon.state().contains("peer SPK= 203.0.113.5:51820 0.0.0.0/0,::/0"));
    const InterfaceConfig &config = daemon.wg->lastAdded;
    QCOMPARE(config.deviceMTU, 1380);
    QCOMPARE(QStringList({config.Jc, config.Jmin, config.Jmax, config.S1, config.H1, config.H2, config.H3,
                          config.RekeyTimeout}),
             QStringList({"4", "10", "50", "0", "1234567890", "2", "3", "120"}));
    QCOMPARE(config.serverPskKey, QString("PSK="));
    QCOMPARE(config.killSwitchOption, true);
    QTRY_COMPARE(m_controller->daemonStateForTesting(), DaemonState::Ready);

    constexpr qint64 handshakeMs = 1700000000000;
    // The two totals stand in the order received, sent: 2048 and 1024 come back in the event as
    // rx=2048 and tx=1024. Once the handshake time is there, the daemon can report the tunnel as
    // connected.
    daemon.wg->reported[QStringLiteral("SPK=")] = {QStringLiteral("SPK="), handshakeMs, 2048, 1024};
    // The four are the end of initializing, the status made from the handshake event, "connected",
    // and the reply to the status request that the event caused. Deactivating earlier could lose
    // the last one.
    QTRY_COMPARE(m_events.size(), 4);
    m_controller->deactivate();
    // deactivate() reports one disconnect at once, and the daemon's own event brings the second.
    // The gateway in the reply above is the server address that the activation sent as
    // serverIpv4Gateway.
    QTRY_COMPARE(m_events.size(), 6);
    QCOMPARE(events(), (QStringList{"initialized true false invalid", "status gw= dev=10.8.0.2 tx=0 rx=0",
                                    "connected SPK= invalid", "status gw=203.0.113.5 dev=10.8.0.2 tx=1024 rx=2048",
                                    "disconnected", "disconnected"}));
    // Nothing set up for the tunnel may be left in the back ends after the disconnect.
    QCOMPARE(daemon.state(), QStringList());
}

// The sockets and timed waits need an application object with an event loop but no display, which
// is what the guiless main provides.
QTEST_GUILESS_MAIN(TestLocalSocketController)
#include "tst_localsocketcontroller.moc"
