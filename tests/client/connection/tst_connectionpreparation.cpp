// The kill-switch and split-tunnel keys of a connection; the lookups of preset host names,
// run inside a namespace whose resolver is a dnsmasq of the test's own; and what becomes of a
// connect that is abandoned while it waits for them.

#include "connectionpreparation.h"
#include "localdnsserver.h"
#include "messagelog.h"
#include "networkutilities.h"
#include "settings.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using qelv::DockerContainer;

namespace {

// Names the environment variable that carries a scenario, as JSON, to a second run of this same
// program. The lookup tests start that run through the DNS helper, main() hands it to the free
// function runChild(), and its report comes back on standard output. A normal run of the tests has
// to start without this variable.
const char childInput[] = "VELMORIN_PREPARATION_CHILD";

// Stands in for the application shell's catalogue: the three built-in presets the engine
// groups by, then every received preset (the shell also merges presets sharing an id).
QJsonArray mergeWithTestCatalogue(const QJsonArray &received)
{
    QJsonArray merged{
        QJsonObject{{"id", "builtin-ru-direct"}, {"domains", QJsonArray{"203.0.113.1"}}},
        QJsonObject{{"id", "builtin-ru-banking"}, {"domains", QJsonArray{"203.0.113.2"}}},
        QJsonObject{{"id", "builtin-ru-vpn"}, {"domains", QJsonArray{"198.51.100.50", ""}}},
    };
    // Appended as they come, so a received preset with the id of a built-in one stands beside it
    // instead of replacing it.
    for (const QJsonValue &preset : received)
        merged.append(preset);
    return merged;
}

// applySettings() replaces values here by whole key. An override of "vpnSites" that holds just
// mode "2" therefore leaves modes 0 and 1 empty; nested objects are not merged.
const QJsonObject defaultSettings{
    {"killSwitch", false}, {"routeLan", false}, {"allowedDns", QJsonArray{}}, {"sites", false},
    {"routeMode", 0},      {"vpnSites", QJsonObject{}}, {"presets", QJsonArray{}}, {"presetsCache", ""},
    {"apps", false},       {"appsMode", 0},        {"vpnApps", QJsonObject{}}, {"localSubnets", QJsonArray{}},
};

// Lenient on purpose of its callers: a missing key or a value that is no array gives an empty
// list, and an element that is no string becomes an empty string, so the positions of the others
// are kept.
QStringList strings(const QJsonValue &value)
{
    QStringList list;
    for (const QJsonValue &element : value.toArray())
        list << element.toString();
    return list;
}

// Sets every setting the keys read: the defaults above, overridden by the row's values.
// "vpnSites" and "vpnApps" are keyed by route mode; an application is [name, package, path].
void applySettings(Settings &settings, const QJsonObject &overrides)
{
    // Starting from the full defaults matters because m_settings is shared by the rows of a table:
    // a setting that one row changed has to be put back when the next row doesn't mention it.
    QJsonObject values = defaultSettings;
    for (auto it = overrides.begin(); it != overrides.end(); ++it)
        values.insert(it.key(), it.value());
    settings.setKillSwitchEnabled(values["killSwitch"].toBool());
    settings.setRouteLanThroughVpn(values["routeLan"].toBool());
    settings.setAllowedDnsServers(strings(values["allowedDns"]));
    settings.setSitesSplitTunnelingEnabled(values["sites"].toBool());
    settings.setRouteMode(Settings::RouteMode(values["routeMode"].toInt()));
    settings.setSplitPresetsEnabled(strings(values["presets"]));
    settings.setSplitPresetsCache(values["presetsCache"].toString());
    settings.setAppsSplitTunnelingEnabled(values["apps"].toBool());
    settings.setAppsRouteMode(Settings::AppsRouteMode(values["appsMode"].toInt()));
    settings.setLocalSubnetExclusions(strings(values["localSubnets"]));
    // All three modes are written, even with empty lists, so that sites or applications stored by
    // an earlier row under another mode don't survive into this one.
    for (int mode = 0; mode < 3; ++mode) {
        QVariantMap sites;
        // The site is the map's key and its value stays empty. As a map, it sorts the sites and
        // drops duplicates, so a row can't rely on its own order of several stored sites.
        for (const QString &site : strings(values["vpnSites"].toObject()[QString::number(mode)]))
            sites.insert(site, QString());
        settings.setVpnSites(Settings::RouteMode(mode), sites);
        QList<qelv::InstalledAppInfo> apps;
        for (const QJsonValue &app : values["vpnApps"].toObject()[QString::number(mode)].toArray()) {
            const QStringList fields = strings(app);
            // value() yields an empty string past the end, so an application given with fewer than
            // three fields is stored with the rest empty.
            apps.append({fields.value(0), fields.value(1), fields.value(2)});
        }
        settings.setVpnApps(Settings::AppsRouteMode(mode), apps);
    }
}

// Site split tunnelling on in that route mode, with those stored sites.
QJsonObject sitesOn(int routeMode, const QStringList &sites)
{
    return {{"sites", true},
            {"routeMode", routeMode},
            {"vpnSites", QJsonObject{{QString::number(routeMode), QJsonArray::fromStringList(sites)}}}};
}

QString outcomeName(ConnectionPreparation::Outcome outcome)
{
    // There is no default label, so compilers that check switches over enumerations can warn when
    // an outcome is added. A value outside the enumeration falls through to the empty string,
    // which matches no expected name.
    switch (outcome) {
    case ConnectionPreparation::Outcome::Ready: return "Ready";
    case ConnectionPreparation::Outcome::NoRunner: return "NoRunner";
    case ConnectionPreparation::Outcome::Cancelled: return "Cancelled";
    }
    return {};
}

// Settings of a connect whose only wait is the lookup of one enabled preset's host name.
const QJsonObject presetConnectSettings{
    {"sites", true}, {"routeMode", 2}, {"presets", QJsonArray{"velmorin-test-preset"}},
    {"presetsCache", R"([{"id": "velmorin-test-preset", "domains": ["slow.test"]}])"},
};
// Both DNS addresses are needed by the rows for route mode 1, which expect them behind the stored
// sites. Copies are changed, never this object.
const QJsonObject xrayConfiguration{{"protocol", "xray"}, {"dns1", "10.0.0.1"}, {"dns2", "10.0.0.2"}};

// Child side, inside the namespace: one scenario, reported as one JSON line.
int runChild(const QJsonObject &input)
{
    // Comes before the Settings so that they are created with the temporary home in place, and,
    // being declared first, is destroyed after them.
    testsupport::TemporaryHome home;
    auto settings = std::make_shared<Settings>();
    applySettings(*settings, input["settings"].toObject());

    QStringList runners;
    // The factory notes the marker before it tries to create anything, so "runners" records each
    // call to it, even one that returns no runner. That is how a test can tell that an abandoned
    // connect never got as far as the factory.
    ConnectionPreparation preparation(settings, mergeWithTestCatalogue,
                                      [&runners](DockerContainer container, const QJsonObject &configuration) {
                                          runners << configuration["marker"].toString();
                                          return VpnProtocol::createVpnProtocol(container, configuration);
                                      });
    QJsonObject report;
    QElapsedTimer elapsed;

    // This scenario calls the lookup directly, without prepare(), so the measured time covers the
    // wait for the names and nothing of the settings or the runner.
    if (input["scenario"] == "resolve") {
        SitePresetGroup group{strings(input["addresses"]), strings(input["hostNames"])};
        elapsed.start();
        report["result"] = preparation.resolveSiteAddresses(group);
        report["elapsedMs"] = elapsed.elapsed();
        return testsupport::writeReport(report);
    }

    QJsonArray outcomes;
    QJsonObject excluded;
    // Shared by the first connect and by the one that may be queued into its wait. Both use the
    // same ConnectionPreparation, since the test is about one call overtaking another on the same
    // object.
    const auto connectOnce = [&](const QString &marker) {
        QJsonObject configuration = xrayConfiguration;
        // An extra key that prepare() passes through to the factory, where it tells the two
        // connects apart.
        configuration["marker"] = marker;
        const ConnectionPreparation::Prepared prepared = preparation.prepare(DockerContainer::Xray, configuration);
        // Appended when prepare() returns, so the list shows the order of finishing, not of
        // starting. A second connect nested in the first one's wait returns earlier and gives
        // "second Ready", then "first Cancelled".
        outcomes.append(marker + ' ' + outcomeName(prepared.outcome));
        // A connect without a runner leaves no entry, so the parent looks up the excluded sites
        // just for the markers it expects a runner for.
        if (prepared.runner)
            excluded[marker] = prepared.configuration["splitTunnelExcludeSites"];
    };
    // Queued now, so they run inside the first connect's wait, as calls from the GUI thread would.
    const QString interruption = input["interruption"].toString();
    // Nothing here runs an event loop before prepare() is called, so a queued call stays pending
    // until the wait inside prepare() processes events. The lambda may hold connectOnce by
    // reference because it is delivered while the first call is still on the stack. With an empty
    // interruption nothing is queued.
    if (interruption == "disconnect")
        QMetaObject::invokeMethod(&preparation, &ConnectionPreparation::cancel, Qt::QueuedConnection);
    else if (interruption == "connect")
        QMetaObject::invokeMethod(&preparation, [&connectOnce] { connectOnce("second"); }, Qt::QueuedConnection);
    // Measures the first connect from call to return, including a second one that runs inside it.
    elapsed.start();
    connectOnce("first");
    report["elapsedMs"] = elapsed.elapsed();
    report["outcomes"] = outcomes;
    report["runners"] = QJsonArray::fromStringList(runners);
    report["excluded"] = excluded;
    return testsupport::writeReport(report);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, once for each row of the matching
// _data slot, with initTestCase() before them and cleanupTestCase() after. The key and factory
// tests work in this process on m_settings; the lookup tests send their scenario to a child with
// settings of its own. runChild() is no slot, so that it isn't taken for a test.
class TestConnectionPreparation : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void keys_data();
    void keys();
    void prepareHandsTheCompletedConfigurationToTheFactory_data();
    void prepareHandsTheCompletedConfigurationToTheFactory();
    void lookupWaitLimit_data();
    void lookupWaitLimit();
    void resolveSiteAddresses_data();
    void resolveSiteAddresses();
    void abandonedConnect_data();
    void abandonedConnect();

private:
    // The child's report, or an empty object after a failed check.
    QJsonObject runChild(const QJsonObject &input);

    // Declared first and so destroyed last: the settings and the DNS server are gone before the
    // home directory is.
    std::unique_ptr<testsupport::TemporaryHome> m_home;
    std::shared_ptr<Settings> m_settings;
    // Always created, but not usable on every machine. A test that needs it checks with
    // VELMORIN_REQUIRE_LOCAL_DNS first.
    std::unique_ptr<testsupport::LocalDnsServer> m_dns;
};

// The order is part of the setup: the temporary home, then the keyring of this test, then the
// Settings, which have to find both in place.
void TestConnectionPreparation::initTestCase()
{
    m_home = std::make_unique<testsupport::TemporaryHome>();
    QVERIFY(m_home->isValid());
    testsupport::useOwnSettingsKeyring("connectionpreparation");
    m_settings = std::make_shared<Settings>();

    m_dns = std::make_unique<testsupport::LocalDnsServer>();
    // A server that couldn't be set up is no failure here, so the tests that need no lookups still
    // run.
    if (m_dns->isValid()) {
        // dual.test lists an IPv6 address ahead of its IPv4 one, outside.test and again.test share
        // an address, and missing.test, which the lookup table also asks for, has no entry. The
        // expected lists in resolveSiteAddresses_data() are built on these answers.
        QVERIFY2(m_dns->setAnswers({
                     {"inside.test", {"10.20.3.4"}},
                     {"exact.test", {"192.0.2.5"}},
                     {"outside.test", {"198.51.100.7"}},
                     {"again.test", {"198.51.100.7"}},
                     {"dual.test", {"2001:db8::5", "203.0.113.9"}},
                     {"prompt.test", {"198.51.100.20"}},
                     {"slow.test", {"203.0.113.80"}},
                     {"late.test", {"203.0.113.90"}},
                 }),
                 qPrintable(m_dns->errorString()));
    }
}

// The settings are released before their keyring entries are removed, so no live object of this
// test is left to use them.
void TestConnectionPreparation::cleanupTestCase()
{
    m_dns.reset();
    m_settings.reset();
    testsupport::removeSettingsKeyringEntries();
}

// A row gives overrides for applySettings(), the configuration before completion, and the keys
// that should differ from the defaults listed in keys(). A row with an empty third column thus
// expects all the default keys, not an unchanged configuration.
void TestConnectionPreparation::keys_data()
{
    QTest::addColumn<QJsonObject>("settings");
    QTest::addColumn<QJsonObject>("configuration");
    QTest::addColumn<QJsonObject>("expectedKeys"); // over the keys that default settings give

    const QJsonObject xray = xrayConfiguration;
    const QJsonObject fullWireguard{
        {"protocol", "wireguard"},
        {"dns1", "10.0.0.1"},
        {"dns2", "10.0.0.2"},
        {"wireguard_config_data", QJsonObject{{"allowed_ips", "10.0.0.0/8, 0.0.0.0/0"},
                                              {"persistent_keep_alive", "25"}}},
    };

    QTest::newRow("kill switch on and LAN routing off, as the strings true and false")
        << QJsonObject{{"killSwitch", true}, {"allowedDns", QJsonArray{"9.9.9.9", "1.1.1.1"}}} << xray
        << QJsonObject{{"killSwitchOption", "true"}, {"allowedDnsServers", QJsonArray{"9.9.9.9", "1.1.1.1"}}};
    // The old killSwitchOption is the boolean true and the setting is off, so the result has to be
    // the string "false"; the old "stale" has to become an empty array. Both come from the default
    // keys.
    QTest::newRow("LAN routing on; stale keys of the same names are replaced")
        << QJsonObject{{"routeLan", true}}
        << QJsonObject{{"protocol", "xray"}, {"killSwitchOption", true}, {"splitTunnelSites", "stale"}}
        << QJsonObject{{"routeLanThroughVpn", "true"}};
    // Mode 2 puts the stored site into the exclusions as well. The DNS servers of the
    // configuration are not appended, unlike in mode 1.
    QTest::newRow("allowed_ips as text becomes an array and counts as full tunnel")
        << sitesOn(2, {"198.51.100.0/24"})
        << fullWireguard
        << QJsonObject{
               {"wireguard_config_data",
                QJsonObject{{"allowed_ips", QJsonArray{"10.0.0.0/8", "0.0.0.0/0"}}, {"persistent_keep_alive", "25"}}},
               {"splitTunnelType", 2},
               {"splitTunnelSites", QJsonArray{"198.51.100.0/24"}},
               {"splitTunnelExcludeSites", QJsonArray{"198.51.100.0/24"}}};
    QTest::newRow("allowed_ips and keep-alive from the INI lines; not a full tunnel, so no sites")
        << sitesOn(2, {"198.51.100.0/24"})
        << QJsonObject{{"protocol", "wireguard"},
                       {"wireguard_config_data",
                        QJsonObject{{"config", "[Interface]\nAddress = 10.8.0.2/32\n[Peer]\nAllowedIPs = 10.8.0.0/24\n"
                                               "PersistentKeepalive = 25\n"}}}}
        << QJsonObject{{"wireguard_config_data",
                        QJsonObject{{"config", "[Interface]\nAddress = 10.8.0.2/32\n[Peer]\nAllowedIPs = 10.8.0.0/24\n"
                                               "PersistentKeepalive = 25\n"},
                                    {"allowed_ips", QJsonArray{"10.8.0.0/24"}},
                                    {"persistent_keep_alive", "25"}}},
                       {"splitTunnelType", 2}};
    // The number 5 is neither text to split nor replaced from the INI text, whose [Peer] section
    // has no AllowedIPs line, and no keep-alive key appears either.
    QTest::newRow("owg allowed_ips of another type stays, and without 0.0.0.0/0 the sites stay out")
        << sitesOn(1, {"198.51.100.0/24"})
        << QJsonObject{{"protocol", "owg"}, {"owg_config_data", QJsonObject{{"allowed_ips", 5}, {"config", "[Peer]"}}}}
        << QJsonObject{{"splitTunnelType", 1}};
    QTest::newRow("route mode 1 appends both DNS servers to the sites and includes them")
        << sitesOn(1, {"1.1.1.0/24"})
        << xray
        << QJsonObject{{"splitTunnelType", 1},
                       {"splitTunnelSites", QJsonArray{"1.1.1.0/24", "10.0.0.1", "10.0.0.2"}},
                       {"splitTunnelIncludeSites", QJsonArray{"1.1.1.0/24", "10.0.0.1", "10.0.0.2"}}};
    QTest::newRow("sites switched off: mode 0 and no sites, whatever is stored")
        << QJsonObject{{"routeMode", 2},
                       {"vpnSites", QJsonObject{{"2", QJsonArray{"198.51.100.0/24"}}}},
                       {"presets", QJsonArray{"builtin-ru-direct"}}}
        << xray << QJsonObject{};
    QTest::newRow("sites on without stored sites give mode 0; an enabled preset still fills the exclusions")
        << QJsonObject{{"sites", true}, {"routeMode", 2}, {"presets", QJsonArray{"builtin-ru-banking"}},
                       {"presetsCache", "not json"}}
        << xray << QJsonObject{{"splitTunnelExcludeSites", QJsonArray{"203.0.113.2"}}};
    QTest::newRow("CDN filter: a single address inside a range goes; the range and an outside address stay")
        << QJsonObject{{"sites", true},
                       {"routeMode", 2},
                       {"vpnSites", QJsonObject{{"2", QJsonArray{"8.8.8.8"}}}},
                       {"presets", QJsonArray{"custom"}},
                       {"presetsCache",
                        R"([{"id": "custom",
                             "domains": ["104.16.1.0/24", "104.16.1.1", "13.249.0.1", "13.252.0.1"]}])"}}
        << xray
        << QJsonObject{{"splitTunnelType", 2},
                       {"splitTunnelSites", QJsonArray{"8.8.8.8"}},
                       {"splitTunnelExcludeSites", QJsonArray{"8.8.8.8", "104.16.1.0/24", "13.252.0.1"}}};
    QTest::newRow("without an enabled preset no CDN filter runs")
        << sitesOn(2, {"104.16.1.1"})
        << xray
        << QJsonObject{{"splitTunnelType", 2},
                       {"splitTunnelSites", QJsonArray{"104.16.1.1"}},
                       {"splitTunnelExcludeSites", QJsonArray{"104.16.1.1"}}};

    const QJsonObject allGroups{
        {"sites", true},
        {"presets", QJsonArray{"builtin-ru-vpn", "builtin-ru-direct", "builtin-ru-banking", "custom"}},
        {"presetsCache", R"([{"id": "custom", "domains": ["192.0.2.77"]}, {"id": "off", "domains": ["192.0.2.99"]}])"},
        {"vpnSites", QJsonObject{{"1", QJsonArray{"192.0.2.0/24"}}, {"2", QJsonArray{"192.0.2.0/24"}}}},
    };
    QJsonObject forward = allGroups;
    forward["routeMode"] = 1;
    QTest::newRow("route mode 1 includes the other presets, then the through-tunnel ones, never the direct")
        << forward << xray
        << QJsonObject{{"splitTunnelType", 1},
                       {"splitTunnelSites", QJsonArray{"192.0.2.0/24", "10.0.0.1", "10.0.0.2"}},
                       {"splitTunnelIncludeSites",
                        QJsonArray{"192.0.2.0/24", "10.0.0.1", "10.0.0.2", "192.0.2.77", "198.51.100.50"}}};
    QJsonObject except = allGroups;
    except["routeMode"] = 2;
    QTest::newRow("route mode 2 excludes the other presets, then the direct and banking ones, never the tunnel")
        << except << xray
        << QJsonObject{{"splitTunnelType", 2},
                       {"splitTunnelSites", QJsonArray{"192.0.2.0/24"}},
                       {"splitTunnelExcludeSites",
                        QJsonArray{"192.0.2.0/24", "192.0.2.77", "203.0.113.1", "203.0.113.2"}}};

    // A has a path, so /opt/a/a is used and its package name is not; B has none and gives
    // org.example.b. C is stored for mode 2 and must not show up in mode 1.
    QTest::newRow("an application without a path contributes its package name")
        << QJsonObject{{"apps", true},
                       {"appsMode", 1},
                       {"vpnApps", QJsonObject{{"1", QJsonArray{QJsonArray{"A", "org.example.a", "/opt/a/a"},
                                                                QJsonArray{"B", "org.example.b", ""}}},
                                               {"2", QJsonArray{QJsonArray{"C", "org.example.c", "/opt/c"}}}}}}
        << xray
        << QJsonObject{{"appSplitTunnelType", 1}, {"splitTunnelApps", QJsonArray{"/opt/a/a", "org.example.b"}}};
    // The application is stored for mode 1 while mode 2 is selected, so the list is empty and the
    // type falls to 0, as it does for sites without stored entries.
    QTest::newRow("applications on without any of that mode give mode 0")
        << QJsonObject{{"apps", true},
                       {"appsMode", 2},
                       {"vpnApps", QJsonObject{{"1", QJsonArray{QJsonArray{"A", "org.example.a", "/opt/a/a"}}}}}}
        << xray << QJsonObject{};
    QTest::newRow("applications switched off give mode 0 and none")
        << QJsonObject{{"appsMode", 1},
                       {"vpnApps", QJsonObject{{"1", QJsonArray{QJsonArray{"A", "org.example.a", "/opt/a/a"}}}}}}
        << xray << QJsonObject{};
    QTest::newRow("local subnet exclusions are passed on")
        << QJsonObject{{"localSubnets", QJsonArray{"192.168.0.0/16", "10.0.0.0/8"}}} << xray
        << QJsonObject{{"localSubnetExclusions", QJsonArray{"192.168.0.0/16", "10.0.0.0/8"}}};
}

// Calls the two key-adding methods on a copy of the row's configuration and compares the whole
// object, so a key that is lost, changed or added unexpectedly fails the row as well as a wrong
// value.
void TestConnectionPreparation::keys()
{
    QFETCH(QJsonObject, settings);
    QFETCH(QJsonObject, configuration);
    QFETCH(QJsonObject, expectedKeys);

    // This table runs in the test's own process, where a lookup would leave the machine.
    const QJsonArray presets = mergeWithTestCatalogue(
        QJsonDocument::fromJson(settings["presetsCache"].toString().toUtf8()).array());
    // Just the enabled presets are checked, because a disabled one contributes no names. A new row
    // with a host name in an enabled preset fails here, before anything is asked of a resolver;
    // such a case belongs in the child scenarios.
    for (const QJsonValue &preset : presets) {
        if (!strings(settings["presets"]).contains(preset["id"].toString()))
            continue;
        for (const QString &domain : strings(preset["domains"]))
            QVERIFY2(domain.isEmpty() || NetworkUtilities::isIpv4Subnet(domain), qPrintable(domain));
    }

    applySettings(*m_settings, settings);
    ConnectionPreparation preparation(m_settings, mergeWithTestCatalogue);

    // Built in three layers, each replacing equal keys of the one before: the input, the keys that
    // default settings give, then the row's own. In the row with stale keys, killSwitchOption goes
    // from true to "false" this way, while "protocol" comes through untouched.
    QJsonObject expected = configuration;
    const QJsonObject defaultKeys{
        {"killSwitchOption", "false"},
        {"routeLanThroughVpn", "false"},
        {"allowedDnsServers", QJsonArray{}},
        {"splitTunnelType", 0},
        {"splitTunnelSites", QJsonArray{}},
        {"splitTunnelIncludeSites", QJsonArray{}},
        {"splitTunnelExcludeSites", QJsonArray{}},
        {"localSubnetExclusions", QJsonArray{}},
        {"appSplitTunnelType", 0},
        {"splitTunnelApps", QJsonArray{}},
    };
    for (const QJsonObject &layer : {defaultKeys, expectedKeys})
        for (auto it = layer.begin(); it != layer.end(); ++it)
            expected.insert(it.key(), it.value());

    // Has to exist before the calls below, whose debug messages are examined afterwards.
    testsupport::MessageLog log;
    QJsonObject completed = configuration;
    preparation.addKillSwitchKeys(completed);
    QVERIFY(preparation.addSplitTunnelKeys(completed));
    QCOMPARE(completed, expected);

    // The mode in the message is the effective one, not the stored one. With sites switched on but
    // none stored, the line reads "enabled, route mode is 0" although routeMode is 2.
    const QStringList lines = log.messages(QtDebugMsg);
    QVERIFY2(lines.contains(QStringLiteral("Site split tunneling is %1, route mode is %2")
                                .arg(settings["sites"].toBool() ? "enabled" : "disabled")
                                .arg(expected["splitTunnelType"].toInt())),
             qPrintable(lines.join('\n')));
    QVERIFY2(lines.contains(QStringLiteral("App split tunneling is %1, route mode is %2")
                                .arg(settings["apps"].toBool() ? "enabled" : "disabled")
                                .arg(expected["appSplitTunnelType"].toInt())),
             qPrintable(lines.join('\n')));
}

void TestConnectionPreparation::prepareHandsTheCompletedConfigurationToTheFactory_data()
{
    QTest::addColumn<int>("container");
    QTest::addColumn<QString>("outcome");

    QTest::newRow("a tunnel container gets its runner") << int(DockerContainer::Xray) << "Ready";
    QTest::newRow("a container without a runner") << int(DockerContainer::Dns) << "NoRunner";
}

// The factory is called once in both rows. For the container without a runner it is the factory's
// empty result that leads to NoRunner, not an earlier check, and the completed configuration is
// returned all the same.
void TestConnectionPreparation::prepareHandsTheCompletedConfigurationToTheFactory()
{
    QFETCH(int, container);
    QFETCH(QString, outcome);

    // Switched on so that the expected "true" differs from the default "false" and proves that the
    // keys were added before the factory was called.
    applySettings(*m_settings, {{"killSwitch", true}});
    QList<QJsonObject> given;
    // An empty merge function is enough here, as site split tunnelling is off and no preset is
    // enabled.
    ConnectionPreparation preparation(m_settings, {}, [&given](DockerContainer c, const QJsonObject &configuration) {
        given << configuration;
        return VpnProtocol::createVpnProtocol(c, configuration);
    });
    const ConnectionPreparation::Prepared prepared =
        preparation.prepare(DockerContainer(container), xrayConfiguration);

    QCOMPARE(outcomeName(prepared.outcome), outcome);
    QCOMPARE(given.size(), 1);
    QCOMPARE(given.first()["killSwitchOption"].toString(), "true");
    QCOMPARE(given.first()["protocol"].toString(), "xray");
    QCOMPARE(prepared.configuration, given.first());
    if (prepared.runner)
        QCOMPARE(prepared.runner->rawConfig(), given.first());
}

void TestConnectionPreparation::lookupWaitLimit_data()
{
    QTest::addColumn<int>("hostCount");
    QTest::addColumn<int>("limitMs");

    // The limit is 2500 ms plus 12 ms for each name, capped at 12000. For 791 names that is 2500 +
    // 9492 = 11992, still below the cap; for 792 it would be 12004 and is cut to 12000.
    QTest::newRow("one name") << 1 << 2512;
    QTest::newRow("two names") << 2 << 2524;
    QTest::newRow("a hundred names") << 100 << 3700;
    QTest::newRow("just under the cap") << 791 << 11992;
    QTest::newRow("at the cap") << 792 << 12000;
    QTest::newRow("far past the cap") << 10000 << 12000;
}

void TestConnectionPreparation::lookupWaitLimit()
{
    QFETCH(int, hostCount);
    QFETCH(int, limitMs);
    QCOMPARE(ConnectionPreparation::lookupWaitLimitMs(hostCount), limitMs);
}

// The parent's side of a scenario: runs this program again through the DNS helper and reads its
// report. After a failed child it still returns normally, so callers have to test
// QTest::currentTestFailed() before they use the result.
QJsonObject TestConnectionPreparation::runChild(const QJsonObject &input)
{
    const testsupport::ProgramResult child =
        m_dns->runSelf({}, testsupport::environmentWithChildInput(childInput, input));
    // QVERIFY2 leaves the function it stands in with a plain return, which a function returning an
    // object can't have. The lambda gives it a void function to leave; the failure is recorded and
    // execution goes on below.
    [&] { QVERIFY2(child.exitCode == 0, child.err.constData()); }();
    return child.exitCode == 0 ? testsupport::reportIn(child.out) : QJsonObject();
}

void TestConnectionPreparation::resolveSiteAddresses_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("hostNames");
    QTest::addColumn<QVariantMap>("delaysMs");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("limitMs"); // 12 ms for each name and 2500 ms

    QTest::newRow("answers inside the subnets go; the rest stay in order, duplicates and all")
        << QStringList{"10.20.0.0/16", "192.0.2.5"}
        << QStringList{"inside.test", "exact.test", "outside.test", "again.test", "dual.test", "missing.test"}
        << QVariantMap{}
        << QStringList{"10.20.0.0/16", "192.0.2.5", "198.51.100.7", "198.51.100.7", "203.0.113.9"} << 2572;
    QTest::newRow("an answer held back within the limit is still taken")
        << QStringList{} << QStringList{"prompt.test", "slow.test"} << QVariantMap{{"slow.test", 1000}}
        << QStringList{"198.51.100.20", "203.0.113.80"} << 2524;
    QTest::newRow("an answer held back past the limit is ignored")
        << QStringList{"192.0.2.0/24"} << QStringList{"prompt.test", "late.test"}
        << QVariantMap{{"late.test", 4500}} << QStringList{"192.0.2.0/24", "198.51.100.20"} << 2524;
}

void TestConnectionPreparation::resolveSiteAddresses()
{
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, hostNames);
    QFETCH(QVariantMap, delaysMs);
    QFETCH(QStringList, expected);
    QFETCH(int, limitMs);
    VELMORIN_REQUIRE_LOCAL_DNS(*m_dns);

    // Stays 0 for a row without delays, which then takes the branch that expects an answer within
    // the limit.
    int longestDelayMs = 0;
    for (auto it = delaysMs.cbegin(); it != delaysMs.cend(); ++it) {
        m_dns->setDelay(it.key(), it.value().toInt());
        longestDelayMs = std::max(longestDelayMs, it.value().toInt());
    }
    const QJsonObject report = runChild({{"scenario", "resolve"},
                                         {"addresses", QJsonArray::fromStringList(addresses)},
                                         {"hostNames", QJsonArray::fromStringList(hostNames)}});
    // Delays live in the server, which later rows and tests share. They are cleared before the
    // first check that could leave the function, or a failed row would slow down the following
    // ones.
    for (auto it = delaysMs.cbegin(); it != delaysMs.cend(); ++it)
        m_dns->setDelay(it.key(), 0);
    // Without this, a failed child would give an empty report and a second, misleading mismatch in
    // the comparison below.
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(strings(report["result"]), expected);
    // Every name went to the test's own resolver, all of them before the first answer came.
    const QStringList asked = m_dns->queriedNames();
    for (const QString &name : std::as_const(hostNames))
        QVERIFY2(asked.contains(name), qPrintable(asked.join(' ')));

    const qint64 elapsedMs = report["elapsedMs"].toInteger();
    // With late.test held back 4500 ms and a limit of 2524 ms, the call has to return between 2519
    // and 3524 ms. With slow.test held back 1000 ms it has to take at least those 1000 ms and less
    // than 2524.
    if (longestDelayMs > limitMs) {
        // A timer may fire a few milliseconds early by the other clock; the upper margin is
        // what a loaded machine needs to wake the thread, far below the held-back answer.
        QVERIFY2(elapsedMs >= limitMs - 5, qPrintable(QString::number(elapsedMs)));
        QVERIFY2(elapsedMs <= limitMs + 1000, qPrintable(QString::number(elapsedMs)));
    } else {
        QVERIFY2(elapsedMs >= longestDelayMs, qPrintable(QString::number(elapsedMs)));
        QVERIFY2(elapsedMs < limitMs, qPrintable(QString::number(elapsedMs)));
    }
}

void TestConnectionPreparation::abandonedConnect_data()
{
    QTest::addColumn<QString>("interruption");
    QTest::addColumn<QStringList>("outcomes");
    QTest::addColumn<QStringList>("runners");

    QTest::newRow("a connect left alone waits for its sites and creates its runner")
        << "" << QStringList{"first Ready"} << QStringList{"first"};
    QTest::newRow("a disconnect queued during the wait: the wait ends there and no runner is created")
        << "disconnect" << QStringList{"first Cancelled"} << QStringList{};
    QTest::newRow("a second connect during the wait runs once; the first stops after its wait")
        << "connect" << QStringList{"second Ready", "first Cancelled"} << QStringList{"second"};
}

void TestConnectionPreparation::abandonedConnect()
{
    QFETCH(QString, interruption);
    QFETCH(QStringList, outcomes);
    QFETCH(QStringList, runners);
    VELMORIN_REQUIRE_LOCAL_DNS(*m_dns);

    constexpr int delayMs = 1500; // below the 2512 ms limit of one name
    // Long enough for a queued call to be delivered while the name is outstanding, and short
    // enough that a connect left alone gets its answer rather than running into the limit.
    m_dns->setDelay("slow.test", delayMs);
    const QJsonObject report =
        runChild({{"scenario", "prepare"}, {"settings", presetConnectSettings}, {"interruption", interruption}});
    m_dns->setDelay("slow.test", 0);
    if (QTest::currentTestFailed())
        return;

    QCOMPARE(strings(report["outcomes"]), outcomes);
    QCOMPARE(strings(report["runners"]), runners);
    // A runner alone isn't enough: its configuration has to hold the address that slow.test
    // resolved to, which shows that the connect waited for the answer instead of going ahead
    // without it.
    for (const QString &marker : std::as_const(runners))
        QCOMPARE(strings(report["excluded"][marker]), QStringList{"203.0.113.80"});
    const qint64 elapsedMs = report["elapsedMs"].toInteger();
    // Returning before the 1500 ms are over shows that cancel() ended the wait itself. Had the
    // cancellation been noticed only after the answer came, the outcome would be the same and just
    // this check would fail.
    if (interruption == "disconnect")
        QVERIFY2(elapsedMs < delayMs, qPrintable(QString::number(elapsedMs)));
}

// The application object comes first because the child's waits and queued calls need it too. The
// child check has to stand before qExec(), or a child would run the whole test table and start
// children of its own. The runChild passed here is the free function, not the member of the same
// name.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testsupport::runChildIfAsked(childInput, runChild);
    TestConnectionPreparation test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_connectionpreparation.moc"
