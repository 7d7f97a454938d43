// Dialling a server row: whether it can be dialled now, its IP pool laid out (switched-off
// addresses, the fallback of unreachable ones, the weighted order), and the dial itself
// with the configuration pointed at the chosen address (see controllerbench.h for the
// events and facts the tables name).

#include "controllerbench.h"
#include "messagelog.h"
#include "reachability/networkinformation.h"
#include "settingsfixture.h"

#include <QSignalSpy>
#include <algorithm>
#include <QTest>

using controllerbench::ControllerBench;

namespace {

QJsonObject wireguardRow(const char *name, const char *host, int port, const char *iniHost)
{
    // last_config is a string that holds JSON, so the line breaks inside it are escaped twice and
    // become real ones only when that JSON is parsed. The first arg fills both places of %1, the
    // second fills %2.
    const QString lastConfig =
        QStringLiteral("{\"config\":\"[Interface]\\nAddress = 10.8.0.2/32\\n[Peer]\\nEndpoint = %1:51820\\n\","
                       "\"hostName\":\"%1\",\"port\":%2}")
            .arg(QLatin1String(iniHost))
            .arg(port);
    return QJsonObject{
        {"name", name},
        {"hostName", host},
        {"port", port},
        {"defaultContainer", "ostrelo-wireguard"},
        {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-wireguard"},
                                              {"wireguard", QJsonObject{{"last_config", lastConfig}}}}}}};
}

// The row is taken by value, so calls can be nested to add several keys without touching the row
// passed in. A key already present is replaced.
QJsonObject with(QJsonObject row, const char *key, const QJsonValue &value)
{
    row.insert(QLatin1String(key), value);
    return row;
}

QJsonObject endpoint(const char *ip, int port, int weight)
{
    QJsonObject entry{{"ip", ip}};
    if (port > 0)
        entry.insert("port", port);
    if (weight > 0)
        entry.insert("weight", weight);
    return entry;
}

// 0: one stored host; 1: a pool of three nodes behind another host (the second and third
// with ports of their own, the third with half the weight); 2: a stored host with one node address; 3: an
// expired subscription; 4: a pool of two.
QJsonArray dialRows()
{
    // The position in this array is the row number used by the tables, by "default N" and in the
    // events, so a new row belongs at the end. The last row lists its nodes as plain addresses
    // under node_ips, without ports or weights; both are expected at the row's 443.
    return QJsonArray{
        wireguardRow("Home", "203.0.113.5", 51820, "203.0.113.5"),
        with(with(wireguardRow("Pool", "203.0.113.80", 443, "203.0.113.80"), "api_config",
                  QJsonObject{{"connection_uuid", "uuid-pool"}}),
             "endpoints",
             QJsonArray{endpoint("198.51.100.7", 0, 100), endpoint("198.51.100.8", 8443, 100),
                        endpoint("198.51.100.9", 9443, 50)}),
        with(wireguardRow("One node", "192.0.2.40", 51820, "192.0.2.40"), "endpoints",
             QJsonArray{endpoint("192.0.2.41", 4443, 0)}),
        with(wireguardRow("Expired", "192.0.2.50", 51820, "192.0.2.50"), "api_config",
             QJsonObject{{"subscription", QJsonObject{{"end_date", "2020-01-31"}}}}),
        with(wireguardRow("Pair", "192.0.2.60", 443, "192.0.2.60"), "node_ips",
             QJsonArray{"192.0.2.61", "192.0.2.62"}),
    };
}

// Renders the entries as "address:port" in their own order, so comparing the lists checks the
// order of dialling as well as the members.
QStringList addressesOf(const QList<PoolEntry> &entries)
{
    QStringList result;
    for (const PoolEntry &entry : entries)
        result << QStringLiteral("%1:%2").arg(entry.address).arg(entry.port);
    return result;
}

// The Endpoint line of the WireGuard configuration that was dialled.
QString dialledEndpointLine(const QJsonObject &vpnConfiguration)
{
    // A missing key gives an empty object or string here, so a configuration without WireGuard
    // data ends in the empty result below and shows up as a failed comparison.
    const QString config =
        vpnConfiguration.value("wireguard_config_data").toObject().value("config").toString();
    for (const QString &line : config.split(u'\n')) {
        if (line.startsWith(QLatin1String("Endpoint")))
            return line;
    }
    return QString();
}

} // namespace

class TestConnectionControllerDial : public QObject, public uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void dial_data();
    void dial();
    void endpointRecord();
    void addressSwitchedOffAfterThePoolWasLaidOut();
    void poolAddressSwitch();

private:
    // The bench over the dial rows with the service API and peer-card stand-ins (and no
    // answers of the composition root, so failure texts stay as the controller left
    // them).
    std::unique_ptr<ControllerBench> makeBench();
};

void TestConnectionControllerDial::initTestCase()
{
    QVERIFY(useOwnStore("connectioncontrollerdial"));
    // Reachability is forced to online so that the results do not depend on the network of the
    // machine running the tests. The override outlasts the single tests, which is why
    // cleanupTestCase takes it back.
    reachability::NetworkInformation::setReachabilityForTesting(QNetworkInformation::Reachability::Online);
}

void TestConnectionControllerDial::init()
{
    // Qt Test calls init before each data row too, so addresses switched off or an endpoint
    // remembered by one row cannot reach the next.
    QVERIFY(freshSettings());
}

void TestConnectionControllerDial::cleanupTestCase()
{
    reachability::NetworkInformation::resetForTesting();
}

std::unique_ptr<ControllerBench> TestConnectionControllerDial::makeBench()
{
    // The bench works on the fixture's settings object, so a test can change settings before or
    // after this call. Whatever the setup itself recorded is dropped before returning, and the
    // event lists in the tests start with the test's own first step.
    auto bench = std::make_unique<ControllerBench>(m_settings, dialRows());
    bench->attachControllers();
    bench->takeEvents();
    return bench;
}

void TestConnectionControllerDial::dial_data()
{
    QTest::addColumn<int>("row");
    // Switched off by the user; "host:port rtt" health results (-1: unreachable); the
    // load and peer figures of nodes ("host load peers").
    QTest::addColumn<QStringList>("disabled");
    QTest::addColumn<QStringList>("health");
    QTest::addColumn<QStringList>("loads");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("facts");
    QTest::addColumn<QStringList>("pool");
    QTest::addColumn<QStringList>("fallback");
    // The Endpoint line of the configuration handed over; empty without a dial.
    QTest::addColumn<QString>("endpointLine");

    const QStringList none;
    // The two events expected ahead of the dial, and also ahead of error 1300. The expired row
    // spells out its own list because it stops after the first of them.
    const auto dialling = [](int row) {
        return QStringList{QStringLiteral("refreshNodeLoad %1").arg(row), QStringLiteral("ensureTunnel %1").arg(row)};
    };
    // What a started dial leaves behind. The rows refused before a dial have neither the endpoint
    // nor the attemptTimer fact, only their text and noConnectionTimer.
    const auto dialledFacts = [](const char *endpoint) {
        return QStringList{"text Connect", QStringLiteral("endpoint ") + QLatin1String(endpoint),
                           "noConnectionTimer 7000", "attemptTimer 20000"};
    };

    QTest::newRow("one stored host: dialled as stored, no pool")
        << 0 << none << none << none << dialling(0) + QStringList{"connectToVpn 0 203.0.113.5"}
        << dialledFacts("203.0.113.5") << none << none << "Endpoint = 203.0.113.5:51820";
    QTest::newRow("one node address and no fallback: still the stored host, no rewrite")
        << 2 << none << none << none << dialling(2) + QStringList{"connectToVpn 2 192.0.2.40"}
        << dialledFacts("192.0.2.40") << none << none << "Endpoint = 192.0.2.40:51820";
    // Only the host in the Endpoint line is replaced: the node's port is 4443, yet the line keeps
    // 51820 from the stored configuration. The pool stays empty, as one node does not make a pool.
    QTest::newRow("the stored host switched off: its first enabled node at that node's port")
        << 2 << QStringList{"192.0.2.40"} << none << none << dialling(2) + QStringList{"connectToVpn 2 192.0.2.41"}
        << dialledFacts("192.0.2.41") << none << none << "Endpoint = 192.0.2.41:51820";
    // The entries are stored as 7, 8, 9. Node 8 answers in 60 against 250 for node 9, but its load
    // of 0.7 with 30 peers puts it last, so the expected order is 7, 9, 8. Node 9 has no load
    // figures.
    QTest::newRow("worked example: A alone preferred, then C (far), then B (overloaded)")
        << 1 << none << QStringList{"198.51.100.7:443 30", "198.51.100.8:8443 60", "198.51.100.9:9443 250"}
        << QStringList{"198.51.100.7 0.2 10", "198.51.100.8 0.7 30"}
        << dialling(1) + QStringList{"connectToVpn 1 198.51.100.7"} << dialledFacts("198.51.100.7")
        << QStringList{"198.51.100.7:443", "198.51.100.9:9443", "198.51.100.8:8443"} << none
        << "Endpoint = 198.51.100.7:51820";
    QTest::newRow("nothing measured: by weight, the draw's pick first")
        << 1 << none << none << none << dialling(1) + QStringList{"connectToVpn 1 198.51.100.7"}
        << dialledFacts("198.51.100.7")
        << QStringList{"198.51.100.7:443", "198.51.100.8:8443", "198.51.100.9:9443"} << none
        << "Endpoint = 198.51.100.7:51820";
    QTest::newRow("one address switched off: the others, each at its own port")
        << 1 << QStringList{"198.51.100.7"} << none << none << dialling(1) + QStringList{"connectToVpn 1 198.51.100.8"}
        << dialledFacts("198.51.100.8") << QStringList{"198.51.100.8:8443", "198.51.100.9:9443"} << none
        << "Endpoint = 198.51.100.8:51820";
    // The addresses are listed in another order than in the row, so the refusal cannot hang on the
    // order in which they were switched off.
    QTest::newRow("every address switched off: 1300 and its text before any dial")
        << 1 << QStringList{"198.51.100.9", "198.51.100.7", "198.51.100.8"} << none << none
        << dialling(1) + QStringList{"error 1300"} << QStringList{"text All addresses are turned off",
                                                                  "noConnectionTimer 7000"}
        << none << none << QString();
    QTest::newRow("the one stored host switched off, no node left: 1300 before any dial")
        << 0 << QStringList{"203.0.113.5"} << none << none << dialling(0) + QStringList{"error 1300"}
        << QStringList{"text All addresses are turned off", "noConnectionTimer 7000"} << none << none << QString();
    QTest::newRow("one of two unreachable: the other alone, the unreachable one the fallback")
        << 4 << none << QStringList{"192.0.2.62:443 -1"} << none << dialling(4) + QStringList{"connectToVpn 4 192.0.2.61"}
        << dialledFacts("192.0.2.61") << QStringList{"192.0.2.61:443"} << QStringList{"192.0.2.62:443"}
        << "Endpoint = 192.0.2.61:51820";
    // With nothing reachable to prefer, moving both to the fallback would leave an empty pool, so
    // they stay and the first one is dialled.
    QTest::newRow("both unreachable: both stay in the pool, no fallback")
        << 4 << none << QStringList{"192.0.2.61:443 -1", "192.0.2.62:443 -1"} << none
        << dialling(4) + QStringList{"connectToVpn 4 192.0.2.61"} << dialledFacts("192.0.2.61")
        << QStringList{"192.0.2.61:443", "192.0.2.62:443"} << none << "Endpoint = 192.0.2.61:51820";
    // The end date lies in the past for good, so the row does not change its outcome with the day
    // of the run. The refusal comes before ensureTunnel.
    QTest::newRow("an expired subscription: 1112 and its text, nothing dialled")
        << 3 << none << none << none << QStringList{"refreshNodeLoad 3", "error 1112"}
        << QStringList{"text Subscription expired", "noConnectionTimer 7000"} << none << none << QString();
}

void TestConnectionControllerDial::dial()
{
    QFETCH(int, row);
    QFETCH(QStringList, disabled);
    QFETCH(QStringList, health);
    QFETCH(QStringList, loads);
    QFETCH(QStringList, events);
    QFETCH(QStringList, facts);
    QFETCH(QStringList, pool);
    QFETCH(QStringList, fallback);
    QFETCH(QString, endpointLine);

    m_settings->setPoolDisabledEndpoints(disabled);
    const auto bench = makeBench();
    for (const QString &result : health) {
        const QStringList words = result.split(u' ');
        const qsizetype colon = words.at(0).lastIndexOf(u':');
        bench->servers->setEndpointHealthResult(words.at(0).left(colon), words.at(0).mid(colon + 1).toInt(),
                                                words.at(1).toInt());
    }
    for (const QString &load : loads) {
        const QStringList words = load.split(u' ');
        bench->api.loads.insert(words.at(0), words.at(1).toDouble());
        bench->api.peers.insert(words.at(0), words.at(2).toDouble());
    }

    QCOMPARE(bench->run({QStringLiteral("default %1").arg(row), "open"}), QString());
    QCOMPARE(bench->takeEvents(), events);
    QCOMPARE(bench->facts(), facts);
    QCOMPARE(addressesOf(bench->controller->poolEntriesForTesting()), pool);
    QCOMPARE(addressesOf(bench->controller->fallbackEntriesForTesting()), fallback);
    // Rows that end in an error hand over no configuration or credentials, so there is nothing
    // further to compare.
    if (endpointLine.isEmpty())
        return;
    QCOMPARE(dialledEndpointLine(bench->dialledConfiguration), endpointLine);
    // The configuration and the credentials name the address dialled.
    QCOMPARE(bench->dialledConfiguration.value("hostName").toString(), bench->dialledCredentials.hostName);
    QCOMPARE(m_settings->lastConnectedEndpoint(), bench->dialledCredentials.hostName);
}

// The endpoint of each dial is stored once: a port of 0 takes the row's own, and the same
// endpoint dialled again writes nothing and announces nothing.
void TestConnectionControllerDial::endpointRecord()
{
    const auto bench = makeBench();
    QSignalSpy changes(bench->controller.get(), &ConnectionController::connectionStateChanged);
    QCOMPARE(bench->run({"open"}), QString());
    QCOMPARE(bench->takeEvents(), (QStringList{"refreshNodeLoad 0", "ensureTunnel 0", "connectToVpn 0 203.0.113.5"}));
    QCOMPARE(changes.size(), 1);
    QCOMPARE(m_settings->lastConnectedEndpoint(), QStringLiteral("203.0.113.5"));
    QCOMPARE(m_settings->lastConnectedPort(), 51820);

    m_settings->setLastConnectedEndpoint(QStringLiteral("untouched"));
    m_settings->setLastConnectedPort(1);
    changes.clear();
    QCOMPARE(bench->run({"open"}), QString());
    QCOMPARE(bench->takeEvents(), (QStringList{"refreshNodeLoad 0", "ensureTunnel 0", "connectToVpn 0 203.0.113.5"}));
    QCOMPARE(changes.size(), 0);
    QCOMPARE(m_settings->lastConnectedEndpoint(), QStringLiteral("untouched"));
    QCOMPARE(m_settings->lastConnectedPort(), 1);

    // An unsupported container: its code and nothing else.
    bench->platform->unsupported = {int(qelv::DockerContainer::WireGuard)};
    changes.clear();
    // Taken after a successful dial, so the comparison below shows that the refusal leaves the
    // text, endpoint and timers of that dial as they were.
    const QStringList before = bench->facts();
    QCOMPARE(bench->run({"open"}), QString());
    QCOMPARE(bench->takeEvents(), (QStringList{"refreshNodeLoad 0", "ensureTunnel 0", "error 104"}));
    QCOMPARE(changes.size(), 0);
    QCOMPARE(bench->facts(), before);
}

// The user switches addresses off while the pool is walked: the next dial takes the first
// node address still on, at that address's own port.
void TestConnectionControllerDial::addressSwitchedOffAfterThePoolWasLaidOut()
{
    const auto bench = makeBench();
    QCOMPARE(bench->run({"default 1", "open"}), QString());
    QCOMPARE(addressesOf(bench->controller->poolEntriesForTesting()),
             (QStringList{"198.51.100.7:443", "198.51.100.8:8443", "198.51.100.9:9443"}));
    m_settings->setPoolDisabledEndpoints({"198.51.100.7", "198.51.100.8"});
    bench->takeEvents();

    testsupport::MessageLog log;
    QCOMPARE(bench->run({"expire attemptTimer"}), QString());
    QCOMPARE(bench->takeEvents(), QStringList{"connectToVpn 1 198.51.100.9"});
    QVERIFY2(log.all().contains(QStringLiteral("[IPPOOL] dial address 198.51.100.8 is switched off, using 198.51.100.9")),
             qPrintable(log.all().join(u'\n')));
    QCOMPARE(bench->controller->currentEndpoint(), QStringLiteral("198.51.100.9"));
    // The stored port is the node's own 9443, while the Endpoint line checked next still carries
    // 51820.
    QCOMPARE(m_settings->lastConnectedPort(), 9443);
    QCOMPARE(dialledEndpointLine(bench->dialledConfiguration), QStringLiteral("Endpoint = 198.51.100.9:51820"));
    QCOMPARE(bench->dialledConfiguration.value("hostName").toString(), QStringLiteral("198.51.100.9"));

    // Every node switched off by now: refused at the dial.
    m_settings->setPoolDisabledEndpoints({"198.51.100.7", "198.51.100.8", "198.51.100.9"});
    QCOMPARE(bench->run({"expire attemptTimer"}), QString());
    QCOMPARE(bench->takeEvents(), QStringList{"error 1300"});
}

void TestConnectionControllerDial::poolAddressSwitch()
{
    const auto bench = makeBench();
    ConnectionController *controller = bench->controller.get();
    QSignalSpy switched(m_settings.get(), &Settings::poolDisabledIpsChanged);
    // The call goes by name through the meta-object, so the method must stay invokable under this
    // name with these argument types. The result only says that the call was made, which is why
    // the empty address below still passes QVERIFY.
    const auto set = [controller](const char *ip, bool enabled) {
        return QMetaObject::invokeMethod(controller, "setPoolAddressEnabled", Q_ARG(QString, QLatin1String(ip)),
                                         Q_ARG(bool, enabled));
    };
    const auto isEnabled = [controller](const char *ip) {
        bool enabled = false;
        QMetaObject::invokeMethod(controller, "isPoolAddressEnabled", Q_RETURN_ARG(bool, enabled),
                                  Q_ARG(QString, QLatin1String(ip)));
        return enabled;
    };
    // Reads the key straight from the store, so the test sees what was written and not what a
    // getter of the settings makes of it.
    const auto stored = [this] {
        return m_settings->store()->value(QStringLiteral("Conf/poolDisabledEndpoints")).toStringList();
    };

    testsupport::MessageLog log;
    QVERIFY(set("198.51.100.8", false));
    QCOMPARE(stored(), QStringList{"198.51.100.8"});
    QVERIFY(!isEnabled("198.51.100.8"));
    QVERIFY(isEnabled("198.51.100.7"));
    QVERIFY(set("198.51.100.8", true));
    QCOMPARE(stored(), QStringList());
    QVERIFY(isEnabled("198.51.100.8"));
    QVERIFY(set("198.51.100.8", false));
    QVERIFY(set("198.51.100.8", false));
    QCOMPARE(stored(), QStringList{"198.51.100.8"});
    QVERIFY(set("198.51.100.9", false));
    QCOMPARE(stored(), (QStringList{"198.51.100.8", "198.51.100.9"}));
    // Off, on, off, off again and the second address off make five. The repeated switch is
    // announced too, although the stored list does not gain a duplicate.
    QCOMPARE(switched.size(), 5);
    // An empty address changes nothing.
    QVERIFY(set("", false));
    QCOMPARE(switched.size(), 5);

    QStringList lines;
    // Each trace line is cut at its "[SET] " tag, so whatever stands before the tag does not
    // matter, and lines without it are skipped.
    for (const QString &text : m_settings->diagTrace()) {
        const qsizetype start = text.indexOf(QLatin1String("[SET] "));
        if (start >= 0)
            lines << text.mid(start);
    }
    QCOMPARE(lines, (QStringList{"[SET] 198.51.100.8 disabled now=[198.51.100.8]", "[SET] 198.51.100.8 enabled now=[]",
                                 "[SET] 198.51.100.8 disabled now=[198.51.100.8]",
                                 "[SET] 198.51.100.8 disabled now=[198.51.100.8]",
                                 "[SET] 198.51.100.9 disabled now=[198.51.100.8,198.51.100.9]"}));
    const QStringList messages = log.all();
    QVERIFY(std::any_of(messages.begin(), messages.end(), [](const QString &message) {
        return message.startsWith(QLatin1String("[POOL] endpoint 198.51.100.9 disabled now:"));
    }));

    // The next dial of the pool leaves both out; with one address left the row is dialled
    // at its own stored endpoint.
    QCOMPARE(bench->run({"default 1", "open"}), QString());
    QCOMPARE(addressesOf(controller->poolEntriesForTesting()), QStringList());
    QCOMPARE(bench->takeEvents().last(), QStringLiteral("connectToVpn 1 203.0.113.80"));
}

// The guiless main creates a QCoreApplication, so the test has an event loop but needs no display.
QTEST_GUILESS_MAIN(TestConnectionControllerDial)
#include "tst_connectioncontrollerdial.moc"
