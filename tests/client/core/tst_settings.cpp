/*
 * Exercises the settings facade against real files under a temporary home, mostly through Qt Test
 * data tables whose rows carry small functions that read, write or edit. Before every row the
 * native store is emptied; a test then seeds raw values through a plain QSettings where it needs
 * them, constructs a facade in m_settings and checks what it answers. To see what truly reached
 * the disk, many tests drop the facade, shift the file's time stamp and construct a second one.
 * The order matters: the temporary home has to exist before the first QSettings, and seeds have to
 * be in place before the facade that should find them.
 */
#include "settings.h"

#include "buildconstants.h"
#include "ipcendpoints.h"
#include "logger.h"
#include "recordingsources.h"
#include "secureqsettings.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <functional>
#include <memory>

namespace {

// How one key is reached through the facade: a typed read wrapped in a variant, and a write.
struct Accessor
{
    // Hands back the getter's own result type inside the variant, because keyTable compares types
    // as well as values.
    std::function<QVariant(Settings &)> read;
    // Converts the variant to the setter's argument itself, so rows with quite different setters
    // can share one table.
    std::function<void(Settings &, const QVariant &)> write;
};

// Opens the settings as a plain QSettings, without the facade's layer, so a test can plant raw
// values and see which keys the file really holds. Each call makes a new object owned by the
// caller, but Qt lets the objects of one process share cached contents of the same file; that is
// why reloadFromDisk exists.
std::unique_ptr<QSettings> nativeStore()
{
    return std::make_unique<QSettings>(QString::fromUtf8(qelv::build::organisationName),
                                       QString::fromUtf8(qelv::build::applicationName));
}

// Flattens each app to "name|package|path" so that lists can be compared as plain strings. An
// empty field leaves its place empty: "Browser||/usr/bin/browser" has no package name. The form
// can be reversed as long as no field contains the separator itself.
QStringList appTexts(const QList<qelv::InstalledAppInfo> &apps)
{
    QStringList texts;
    for (const auto &app : apps)
        texts << app.appName + '|' + app.packageName + '|' + app.appPath;
    return texts;
}

QList<qelv::InstalledAppInfo> appsFromTexts(const QStringList &texts)
{
    QList<qelv::InstalledAppInfo> apps;
    for (const QString &text : texts) {
        // split keeps empty parts, so "Mail|org.example.mail|" gives three parts with an empty
        // path, and value() returns an empty string for a part that is not there, where at() would
        // assert.
        const QStringList parts = text.split('|');
        qelv::InstalledAppInfo app;
        app.appName = parts.value(0);
        app.packageName = parts.value(1);
        app.appPath = parts.value(2);
        apps << app;
    }
    return apps;
}

// The host is the same for every entry, so a test can tell entries apart by their description
// alone.
QJsonObject serverNamed(const QString &description)
{
    return QJsonObject{{"description", description}, {"hostName", "192.0.2.1"}};
}

// Keeps the order and any repeats of the descriptions, because the edit tests judge the list by
// its sequence.
QJsonArray serversDescribed(const QStringList &descriptions)
{
    QJsonArray servers;
    for (const QString &d : descriptions)
        servers.append(serverNamed(d));
    return servers;
}

// Accessor makers for the common shapes of the table.
template <typename R, typename W>
Accessor typed(R read, W write)
{
    // The reader is captured by value since the accessor lives on in the data table after this
    // call. fromValue keeps the getter's static type: an int getter yields an int variant, a
    // qint64 getter a long long one.
    return {[read](Settings &s) { return QVariant::fromValue(read(s)); }, write};
}

// The member names are pasted into ordinary calls inside two lambdas that capture nothing, so
// overloads and default arguments are resolved as in normal code, which a pointer to member would
// not allow. Getters that need an argument, such as isDevGatewayEnv, call typed directly instead.
#define BOOL_KEY(getter, setter)                                                                   \
    typed([](Settings &s) { return s.getter(); }, [](Settings &s, const QVariant &v) { s.setter(v.toBool()); })
#define INT_KEY(getter, setter)                                                                    \
    typed([](Settings &s) { return s.getter(); }, [](Settings &s, const QVariant &v) { s.setter(v.toInt()); })
// Needed for millisecond times: 1715000000123 is far above 2147483647, the largest value a 32-bit
// int can hold.
#define INT64_KEY(getter, setter)                                                                  \
    typed([](Settings &s) { return s.getter(); },                                                   \
          [](Settings &s, const QVariant &v) { s.setter(v.toLongLong()); })
#define STRING_KEY(getter, setter)                                                                 \
    typed([](Settings &s) { return s.getter(); },                                                   \
          [](Settings &s, const QVariant &v) { s.setter(v.toString()); })
#define LIST_KEY(getter, setter)                                                                   \
    typed([](Settings &s) { return s.getter(); },                                                   \
          [](Settings &s, const QVariant &v) { s.setter(v.toStringList()); })

// For keys whose writer is another component's direct store access.
Accessor storeKey(const QString &key, const std::function<QVariant(const QVariant &)> &convert)
{
    // Both the key and the converter are copied into the lambdas, since the references would
    // dangle once the row is built. The converter gives the raw stored value the type the row
    // expects; an invalid variant turns into an empty QString through toString() and into an
    // invalid QDateTime through toDateTime().
    return {[key, convert](Settings &s) { return convert(s.store()->value(key)); },
            [key](Settings &s, const QVariant &v) { s.store()->setValue(key, v); }};
}

} // namespace

// Qt Test can pass a type through addColumn and QFETCH only if the meta type system knows it, so
// the accessor is declared to it here, outside the unnamed namespace.
Q_DECLARE_METATYPE(Accessor)

using ListEdit = std::function<bool(Settings &)>;
// Lets a whole operation with its arguments stand in a data row. The bool is the success the
// facade reported; it is checked separately from the resulting list, so an edit that changes
// nothing yet reports success is caught.
Q_DECLARE_METATYPE(ListEdit)

class TestSettings : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these three by name: the first runs once before the tests, the second once
    // after them, and init runs before every test function and again before each of its data rows.
    void initTestCase();
    void cleanupTestCase();
    void init();

    // A slot whose name ends in _data is called before the test of the same name and fills its
    // table; the two names have to be changed together.
    void keyTable_data();
    void keyTable();

    void legacyServerMigration_data();
    void legacyServerMigration();
    void oneTimeFlags();

    void nextAvailableServerName_data();
    void nextAvailableServerName();
    void serverListEdits_data();
    void serverListEdits();
    void refusedServerListWrite();
    void protocolConfig_data();
    void protocolConfig();

    void addVpnSite_data();
    void addVpnSite();
    void vpnIps_data();
    void vpnIps();
    void getKnownSubscriptions_data();
    void getKnownSubscriptions();

    void getInstallationUuid_data();
    void getInstallationUuid();
    void clearSettings();
    void serverListBackupRoundTrip();
    void setSaveLogs();

private:
    // Rewrites the settings file's time stamp so that the next store reads the file from
    // disk instead of the process's cached copy, as a new start of the client would.
    void reloadFromDisk();
    // Writes values past the facade, as a store left behind by an earlier run would hold them.
    // Keys not named in the map keep their state.
    void seedNative(const QVariantMap &values);

    // Declared before m_settings, so it is destroyed after it: the folder outlives a facade that
    // may still write while it ends.
    std::unique_ptr<testsupport::TemporaryHome> m_home;
    // The facade under test, null between a reset and the next construction. Assigning a new one
    // constructs it before the old one is destroyed, so a test that wants a clean restart has to
    // reset first, which reloadFromDisk does.
    std::unique_ptr<Settings> m_settings;
};

void TestSettings::initTestCase()
{
    // Before the first QSettings: the native store's folder is fixed on first use.
    m_home = std::make_unique<testsupport::TemporaryHome>();
    // A failed check here ends this function and makes Qt Test skip the test functions, so none of
    // them can run against the user's own home.
    QVERIFY(m_home->isValid());
    // The client reaches the service through a socket in the service's socket folder; one of
    // our own keeps other tests' stand-in services from answering the log switch, and ours
    // from reaching theirs.
    const QString sockets = m_home->path() + "/sockets";
    QVERIFY(QDir().mkpath(sockets));
    // The environment holds bytes, not QString, so the path is encoded the way Qt encodes file
    // names for the system. The variable is set here, before any test constructs a facade.
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(sockets));
    testsupport::useOwnSettingsKeyring("settings");
    qRegisterMetaType<Accessor>();
}

void TestSettings::cleanupTestCase()
{
    // The facade goes first, because its end can still write held edits of the server list, and
    // that work belongs before the keyring entries disappear.
    m_settings.reset();
    testsupport::removeSettingsKeyringEntries();
}

void TestSettings::init()
{
    // The previous test's facade must end before the store is emptied; anything it writes while
    // ending would otherwise land in the cleared file and show up as a stored value in the next
    // test.
    m_settings.reset();
    const auto native = nativeStore();
    native->clear();
    // QSettings delays its writes, so the emptied state is forced to disk now rather than whenever
    // Qt next gets round to it.
    native->sync();
}

void TestSettings::reloadFromDisk()
{
    // Ending the facade first puts its last writes into the file before the time stamp is touched;
    // a write afterwards would set the stamp anew.
    m_settings.reset();
    const QString fileName = nativeStore()->fileName();
    QFile file(fileName);
    // ReadWrite opens the file without truncating it, and setFileTime needs an open file. A failed
    // check in this helper marks the test as failed but returns only from the helper, so the
    // calling test runs on.
    QVERIFY(file.open(QIODevice::ReadWrite));
    // QSettings compares the file's modification time with the one it remembers and reads the file
    // again when they differ. A shift of a whole hour differs whatever the resolution of the file
    // system's clock.
    QVERIFY(file.setFileTime(QFileInfo(file).lastModified().addSecs(-3600), QFileDevice::FileModificationTime));
}

void TestSettings::seedNative(const QVariantMap &values)
{
    const auto native = nativeStore();
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        native->setValue(it.key(), it.value());
    // The values must be written before a facade opens the store; this also makes the seed part of
    // the file that reloadFromDisk forces to be read again.
    native->sync();
}

void TestSettings::keyTable_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<Accessor>("accessor");
    // What the getter answers while the key is not stored, in the exact type. The defaults are not
    // uniform: selectedServerIndex falls back to -1, defaultServerIndex to 0, and
    // isKillSwitchEnabled to true.
    QTest::addColumn<QVariant>("absent");
    QTest::addColumn<QVariant>("written");
    // Differs from the written value where the facade filters, normalises or parses it; the row
    // helper fills in the written value when a row leaves this out.
    QTest::addColumn<QVariant>("readBack");
    QTest::addColumn<bool>("inNativeFile");
    QTest::addColumn<bool>("inBackup");

    // Every key of the table that a backup leaves out; all others go into it.
    const QStringList leftOutOfBackup{"Conf/installationUuid",     "Conf/pendingFeedback",
                                      "Conf.endpointHealthCache",  "Conf.experimentalFeatures",
                                      "Conf.lastGoodEndpoints",    "Conf.lastProbeRunMs",      "Conf.prevSession",
                                      "QELV/darkMode",             "peers/device_name",        "peers/device_uid",
                                      "peers/pending_revoke",      "peers/wg_private_key",     "peers/wg_public_key"};
    // Most rows need just four arguments: an invalid readBack means "the same as written". The
    // backup flag is derived from the list above, so a new key counts as backed up until it is
    // added there. The key is also the row's name, and its spelling matters: "Conf/x" and "Conf.x"
    // are different keys to QSettings, since only the slash separates groups.
    auto row = [&leftOutOfBackup](const char *key, const Accessor &accessor, const QVariant &absent,
                                  const QVariant &written, const QVariant &readBack = QVariant(),
                                  bool inNativeFile = true) {
        const QString k = QString::fromLatin1(key);
        QTest::newRow(key) << k << accessor << absent << written << (readBack.isValid() ? readBack : written)
                           << inNativeFile << !leftOutOfBackup.contains(k);
    };

    const QVariantMap sites{{"example.org", "93.184.216.34"}, {"10.0.0.0/8", ""}};
    const QStringList apps{"Browser||/usr/bin/browser", "Mail|org.example.mail|"};
    // The mode is captured by value because the accessors outlive this call. appsOf below works
    // the same way but passes through the text form of the apps, which makes the values in the
    // table plain string lists.
    auto sitesOf = [](Settings::RouteMode mode) {
        return typed([mode](Settings &s) { return s.vpnSites(mode); },
                     [mode](Settings &s, const QVariant &v) { s.setVpnSites(mode, v.toMap()); });
    };
    auto appsOf = [](Settings::AppsRouteMode mode) {
        return typed([mode](Settings &s) { return appTexts(s.vpnApps(mode)); },
                     [mode](Settings &s, const QVariant &v) { s.setVpnApps(mode, appsFromTexts(v.toStringList())); });
    };
    const QDateTime enableDate(QDate(2024, 5, 6), QTime(7, 8, 9));
    const QString subscription = "2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f";
    const QJsonArray feedback{QJsonObject{{"text", "slow"}, {"at", "2024-05-06T07:08:09Z"}}};
    const QJsonObject session{{"uptimeS", 42}, {"server", "a"}};
    const QJsonArray servers{QJsonObject{{"description", "Home"}, {"hostName", "192.0.2.7"}, {"port", 22}}};

    // Preferences.
    // Switching the log file itself is the subject of setSaveLogs.
    row("Conf/saveLogs",
        typed([](Settings &s) { return s.isSaveLogs(); },
              [](Settings &s, const QVariant &v) { s.store()->setValue("Conf/saveLogs", v); }),
        false, true);
    row("Conf/logEnableDate", storeKey("Conf/logEnableDate", [](const QVariant &v) { return v.toDateTime(); }),
        QDateTime(), enableDate);
    // The default follows the machine the test runs on, so the expected value is computed from the
    // system locale's name instead of being written out.
    row("Conf/appLanguage",
        typed([](Settings &s) { return s.getAppLanguage(); },
              [](Settings &s, const QVariant &v) { s.setAppLanguage(v.toLocale()); }),
        QLocale(QLocale::system().name()), QLocale(QLocale::Ukrainian, QLocale::Ukraine));
    row("Conf/autoConnect", BOOL_KEY(isAutoConnect, setAutoConnect), false, true);
    row("Conf/startMinimized", BOOL_KEY(isStartMinimized, setStartMinimized), false, true);
    row("Conf/killSwitchEnabled", BOOL_KEY(isKillSwitchEnabled, setKillSwitchEnabled), true, false);
    row("Conf/strictKillSwitchEnabled", BOOL_KEY(isStrictKillSwitchEnabled, setStrictKillSwitchEnabled), false,
        true);
    row("Conf/useOstreloDns", BOOL_KEY(useOstreloDns, setUseOstreloDns), true, false);
    row("Conf/primaryDns", STRING_KEY(getPrimaryDns, setPrimaryDns), QString("1.1.1.1"), QString("9.9.9.9"));
    row("Conf/secondaryDns", STRING_KEY(getSecondaryDns, setSecondaryDns), QString("1.0.0.1"),
        QString("149.112.112.112"));
    row("Conf/dnsOverrideEnabled", BOOL_KEY(isDnsOverrideEnabled, setDnsOverrideEnabled), false, true);
    row("Conf/allowedDnsServers", LIST_KEY(allowedDnsServers, setAllowedDnsServers), QStringList(),
        QStringList{"8.8.8.8", "8.8.4.4"});
    row("Conf/routeLanThroughVpn", BOOL_KEY(isRouteLanThroughVpn, setRouteLanThroughVpn), false, true);
    row("Conf/localSubnetExclusions", LIST_KEY(localSubnetExclusions, setLocalSubnetExclusions), QStringList(),
        QStringList{" 10.1.2.3/24 ", "10.1.2.0/24", "abc", "192.168.1"},
        QStringList{"10.1.2.0/24", "192.168.1.0/24"});
    row("Conf/sitesSplitTunnelingEnabled",
        BOOL_KEY(isSitesSplitTunnelingEnabled, setSitesSplitTunnelingEnabled), false, true);
    row("Conf/routeMode",
        typed([](Settings &s) { return int(s.routeMode()); },
              [](Settings &s, const QVariant &v) { s.setRouteMode(Settings::RouteMode(v.toInt())); }),
        int(Settings::VpnAllSites), int(Settings::VpnAllExceptSites));
    // The three modes keep separate maps under separate keys. Since keyTable also looks for the
    // key in the native file, a mode that stored its sites under another mode's key would fail
    // here even though the facade read them back.
    row("Conf/AllSites", sitesOf(Settings::VpnAllSites), QVariantMap(), sites);
    row("Conf/ForwardSites", sitesOf(Settings::VpnOnlyForwardSites), QVariantMap(), sites);
    row("Conf/ExceptSites", sitesOf(Settings::VpnAllExceptSites), QVariantMap(), sites);
    row("Conf/appsSplitTunnelingEnabled", BOOL_KEY(isAppsSplitTunnelingEnabled, setAppsSplitTunnelingEnabled),
        false, true);
    row("Conf/appsRouteMode",
        typed([](Settings &s) { return int(s.appsRouteMode()); },
              [](Settings &s, const QVariant &v) { s.setAppsRouteMode(Settings::AppsRouteMode(v.toInt())); }),
        int(Settings::VpnAllApps), int(Settings::VpnOnlyForwardApps));
    row("Conf/AllApps", appsOf(Settings::VpnAllApps), QStringList(), apps);
    row("Conf/ForwardApps", appsOf(Settings::VpnOnlyForwardApps), QStringList(), apps);
    row("Conf/ExceptApps", appsOf(Settings::VpnAllExceptApps), QStringList(), apps);
    row("Conf/splitPresetsEnabled", LIST_KEY(splitPresetsEnabled, setSplitPresetsEnabled), QStringList(),
        QStringList{"streaming", "banking"});
    row("Conf/splitPresetsRouteMode", INT_KEY(getSplitPresetsRouteMode, setSplitPresetsRouteMode), 1, 2);
    row("Conf/autoServerSelection", BOOL_KEY(isAutoServerSelection, setAutoServerSelection), false, true);
    row("Conf/autoServerListUpdate", BOOL_KEY(isAutoServerListUpdate, setAutoServerListUpdate), true, false);
    row("Conf/reconnectUntilCancelled", BOOL_KEY(isReconnectUntilCancelled, setReconnectUntilCancelled), true,
        false);
    row("Conf/postConnectCheck", BOOL_KEY(isPostConnectCheck, setPostConnectCheck), true, false);
    row("Conf/mtuOverride", INT_KEY(mtuOverride, setMtuOverride), 0, 1280);
    row("Conf/telemetryEnabled", BOOL_KEY(isTelemetryEnabled, setTelemetryEnabled), false, true);
    row("Conf/telemetryPromptShown", BOOL_KEY(isTelemetryPromptShown, setTelemetryPromptShown), false, true);
    row("Conf/screenshotsEnabled", BOOL_KEY(isScreenshotsEnabled, setScreenshotsEnabled), false, true);
    row("Conf/showServerPingText", BOOL_KEY(isShowServerPingText, setShowServerPingText), false, true);
    // This setting can only be switched off through the facade, so the writer ignores the value it
    // is given; the row's false serves as the value expected afterwards.
    row("Conf/homeAdLabelVisible",
        typed([](Settings &s) { return s.isHomeAdLabelVisible(); },
              [](Settings &s, const QVariant &) { s.disableHomeAdLabel(); }),
        true, false);
    row("Conf/endpointTogglesAllowed", BOOL_KEY(isEndpointTogglesAllowed, setEndpointTogglesAllowed), true,
        false);
    row("Conf/poolDisabledEndpoints", LIST_KEY(poolDisabledIps, setPoolDisabledEndpoints), QStringList(),
        QStringList{"pool-a|198.51.100.1", "198.51.100.2", "pool-b|198.51.100.1", "x|"},
        QStringList{"198.51.100.1", "198.51.100.2"});
    row("Conf/devGatewayEnv",
        typed([](Settings &s) { return s.isDevGatewayEnv(false); },
              [](Settings &s, const QVariant &v) { s.setDevGatewayEnv(v.toBool()); }),
        false, true);
    row("Conf/serversEnvFilter", STRING_KEY(getServersEnvFilter, setServersEnvFilter), QString(), QString("prod"));
    row("Conf/serversProtocolFilter", STRING_KEY(getServersProtocolFilter, setServersProtocolFilter), QString(),
        QString("owg"));
    row("Conf/serversSubscriptionFilter", STRING_KEY(getServersSubscriptionFilter, setServersSubscriptionFilter),
        QString(), QString("all"));

    // Identity, flags and remembered state.
    row("Conf/installationUuid",
        typed([](Settings &s) { return s.getInstallationUuid(false); },
              [](Settings &s, const QVariant &v) { s.setInstallationUuid(v.toString()); }),
        QString(), QString(subscription));
    row("Conf/selectedServerIndex", INT_KEY(selectedServerIndex, setSelectedServerIndex), -1, 3);
    row("Conf/selectedConnectionUuid", STRING_KEY(selectedConnectionUuid, setSelectedConnectionUuid), QString(),
        QString("conn-1"));
    row("Conf/selectedNodeId", STRING_KEY(selectedNodeId, setSelectedNodeId), QString(), QString("node-7"));
    row("Conf/selectedPool", STRING_KEY(selectedPool, setSelectedPool), QString(), QString("Amsterdam"));
    row("Conf/selectedProtocol", STRING_KEY(selectedProtocol, setSelectedProtocol), QString(), QString("xray"));
    row("Conf/selectedPeerCardId", STRING_KEY(selectedPeerCardId, setSelectedPeerCardId), QString(),
        QString("ams:owg"));
    row("Conf/lastConnectedServerIndex", INT_KEY(lastConnectedServerIndex, setLastConnectedServerIndex), -1, 2);
    row("Conf/lastConnectedEndpoint", STRING_KEY(lastConnectedEndpoint, setLastConnectedEndpoint), QString(),
        QString("203.0.113.5"));
    row("Conf/lastConnectedPort", INT_KEY(lastConnectedPort, setLastConnectedPort), 0, 51820);
    row("Conf/lastAppliedMtu", INT_KEY(lastAppliedMtu, setLastAppliedMtu), 0, 1420);
    row("Conf/connectAttempts", STRING_KEY(connectAttempts, setConnectAttempts), QString(),
        QString(R"([{"outcome":"ok"}])"));
    row("Conf/lastNoData", STRING_KEY(lastNoData, setLastNoData), QString(), QString(R"({"at":"x"})"));
    row("Conf/lastAutoReportAt", STRING_KEY(lastAutoReportAt, setLastAutoReportAt), QString(),
        QString("2024-05-06T07:08:09Z"));
    row("Conf/pendingFeedback",
        typed([](Settings &s) { return s.pendingFeedback(); },
              [](Settings &s, const QVariant &v) { s.setPendingFeedback(v.toJsonArray()); }),
        QJsonArray(), feedback);
    row("Conf/memorySample", STRING_KEY(memorySample, setMemorySample), QString(),
        QString("rss=1 peak=2 at=3"));
    row("Conf/diagBuild", STRING_KEY(diagBuild, setDiagBuild), QString(), QString("diag-1"));
    // The entry "b, c" contains the character that separates list items in the INI format, so the
    // row checks that it comes back from the file as one item and not two.
    row("Conf/diagTrace", LIST_KEY(diagTrace, setDiagTrace), QStringList(), QStringList{"a", "b, c"});
    // The getter filters out what is no identifier, so of the two entries written one is read
    // back; getKnownSubscriptions covers the finer cases.
    row("Conf/knownSubscriptions", LIST_KEY(getKnownSubscriptions, setKnownSubscriptions), QStringList(),
        QStringList{subscription, "not-an-id"}, QStringList{subscription});
    // The setter takes one key and one protocol while the getter returns the whole object. The
    // pair travels as a two-item list, and the writer relies on both items being there.
    row("Conf/peerPoolProtocols",
        typed([](Settings &s) { return s.getPeerPoolProtocols(); },
              [](Settings &s, const QVariant &v) { s.setPeerPoolProtocol(v.toStringList()[0], v.toStringList()[1]); }),
        QJsonObject(), QStringList{"sub|ams", "owg"}, QJsonObject{{"sub|ams", "owg"}});
    // Built without typed because the writer puts raw JSON text straight into the store, while the
    // getter is expected to return the parsed object.
    row("Conf/peerV2Subscriptions",
        {[](Settings &s) { return QVariant(s.getPeerV2Subscriptions()); },
         [](Settings &s, const QVariant &v) { s.store()->setValue("Conf/peerV2Subscriptions", v); }},
        QJsonObject(), QString(R"({"sub":true})"), QJsonObject{{"sub", true}});
    row("Conf/absentSubscriptionNodes",
        typed([](Settings &s) { return s.absentSubscriptionNodes(); },
              [](Settings &s, const QVariant &v) { s.setAbsentSubscriptionNodes(v.toMap()); }),
        QVariantMap(), QVariantMap{{"sub", QStringList{"n1", "n2"}}});
    row("Conf/lastCatalogVersion", STRING_KEY(lastCatalogVersion, setLastCatalogVersion), QString(),
        QString("17"));
    row("Conf/lastSubscriptionRefresh", INT64_KEY(lastSubscriptionRefresh, setLastSubscriptionRefresh),
        qint64(0), qint64(1715000000123));
    row("Conf/splitPresetsCache", STRING_KEY(splitPresetsCache, setSplitPresetsCache), QString(),
        QString(R"([{"id":"streaming"}])"));
    row("Conf/splitPresetsVersion", STRING_KEY(splitPresetsVersion, setSplitPresetsVersion), QString(),
        QString("v3"));

    // Caches.
    row("Conf.endpointHealthCache", STRING_KEY(endpointHealthCache, setEndpointHealthCache), QString(),
        QString(R"({"192.0.2.1:443":{"rtt":12,"at":1}})"));
    row("Conf.lastProbeRunMs", INT64_KEY(lastProbeRunMs, setLastProbeRunMs), qint64(0), qint64(1715000000999));
    row("Conf.lastGoodEndpoints", STRING_KEY(lastGoodEndpoints, setLastGoodEndpoints), QString(),
        QString("192.0.2.1:443"));
    row("Conf.prevSession",
        typed([](Settings &s) { return s.prevSession(); },
              [](Settings &s, const QVariant &v) { s.setPrevSession(v.toJsonObject()); }),
        QJsonObject(), session);
    row("Conf.experimentalFeatures", BOOL_KEY(isExperimentalFeatures, setExperimentalFeatures), false, true);

    // Servers.
    row("Servers/serversList",
        typed([](Settings &s) { return s.serversArray(); },
              [](Settings &s, const QVariant &v) { QVERIFY(s.setServersArray(v.toJsonArray())); }),
        QJsonArray(), servers);
    row("Servers/defaultServerIndex", INT_KEY(defaultServerIndex, setDefaultServerIndex), 0, 4);
    row("Servers/defaultServerIdentity", STRING_KEY(defaultServerIdentity, setDefaultServerIdentity), QString(),
        QString("conn:ams"));

    // Peer identity: the four secrets never reach the settings file.
    auto text = [](const QVariant &v) { return v.toString(); };
    // The empty braces stand for an invalid readBack, which keeps the written value as the
    // expected one and lets the row reach the last flag. The value must still be readable after
    // the reload although the key is missing from the native file.
    row("peers/device_uid", storeKey("peers/device_uid", text), QString(), QString("device-1"), {}, false);
    row("peers/device_name", storeKey("peers/device_name", text), QString(), QString("laptop"), {}, false);
    row("peers/wg_private_key", storeKey("peers/wg_private_key", text), QString(),
        QString("yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk="), {}, false);
    row("peers/wg_public_key", storeKey("peers/wg_public_key", text), QString(),
        QString("HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw="), {}, false);
    // Unlike the four keys above, this one is expected in the settings file, yet it is left out of
    // a backup like them.
    row("peers/pending_revoke", storeKey("peers/pending_revoke", text), QString(),
        QString(R"([{"subscription_id":"s","peer_id":"p"}])"));

    row("QELV/darkMode", BOOL_KEY(isDarkMode, setDarkMode), true, false);
}

void TestSettings::keyTable()
{
    QFETCH(QString, key);
    QFETCH(Accessor, accessor);
    QFETCH(QVariant, absent);
    QFETCH(QVariant, written);
    QFETCH(QVariant, readBack);
    QFETCH(bool, inNativeFile);
    QFETCH(bool, inBackup);

    // The one-time flags are set so that construction leaves every key absent.
    seedNative({{"Conf/poolDisabledMigrated", true}, {"Conf/endpointTogglesDefaultOff", true}});
    m_settings = std::make_unique<Settings>();

    const QVariant before = accessor.read(*m_settings);
    // Comparing variants alone is too lenient: Qt converts between number types, so an int 0
    // equals a 64-bit 0. The separate check of the type catches a getter whose return type has
    // changed.
    QCOMPARE(before.metaType(), absent.metaType());
    QCOMPARE(before, absent);

    accessor.write(*m_settings, written);
    QCOMPARE(accessor.read(*m_settings), readBack);
    // Pushes delayed writes out before another QSettings looks at the file. Only the presence of
    // the key is checked there, because the raw value need not look like the one the facade
    // returns.
    m_settings->store()->sync();
    QCOMPARE(nativeStore()->contains(key), inNativeFile);

    reloadFromDisk();
    // A second facade on the reread file shows that the value was stored and not merely remembered
    // by the first one.
    m_settings = std::make_unique<Settings>();
    const QVariant after = accessor.read(*m_settings);
    QCOMPARE(after.metaType(), readBack.metaType());
    QCOMPARE(after, readBack);

    // The backup is a JSON object with the full setting names as its top-level keys. It is taken
    // from the reloaded store, so it reflects what was persisted.
    const QJsonObject backup = QJsonDocument::fromJson(m_settings->store()->backupAppConfig()).object();
    QCOMPARE(backup.contains(key), inBackup);
}

void TestSettings::legacyServerMigration_data()
{
    QTest::addColumn<QVariantMap>("stored");
    QTest::addColumn<QJsonArray>("expectedServers");
    QTest::addColumn<bool>("legacyKeysRemain");

    const QVariantMap legacy{{"Server/userName", "root"},
                             {"Server/password", "hunter2"},
                             {"Server/serverName", "192.0.2.10"},
                             {"Server/serverPort", 2222}};
    // The four separate keys become one object with new names, serverName turning into hostName.
    // The given description, "Server #1", is not of the form that nextAvailableServerName counts
    // as taken.
    QTest::newRow("complete login becomes the first entry")
        << legacy
        << QJsonArray{QJsonObject{{"userName", "root"},
                                  {"password", "hunter2"},
                                  {"hostName", "192.0.2.10"},
                                  {"port", 2222},
                                  {"description", "Server #1"}}}
        << false;

    // An empty password counts as a missing one. The legacy keys then have to stay, since removing
    // them without making an entry would lose the rest of the login.
    QVariantMap noPassword = legacy;
    noPassword["Server/password"] = "";
    QTest::newRow("empty password migrates nothing") << noPassword << QJsonArray() << true;

    QVariantMap noHost = legacy;
    noHost.remove("Server/serverName");
    QTest::newRow("missing host migrates nothing") << noHost << QJsonArray() << true;
}

void TestSettings::legacyServerMigration()
{
    QFETCH(QVariantMap, stored);
    QFETCH(QJsonArray, expectedServers);
    QFETCH(bool, legacyKeysRemain);

    // Seeded before the facade exists, so that it starts with the keys an earlier client would
    // have left.
    seedNative(stored);
    m_settings = std::make_unique<Settings>();
    QCOMPARE(m_settings->serversArray(), expectedServers);

    // What a new start finds: the entry stays, the legacy keys are gone or kept.
    reloadFromDisk();
    m_settings = std::make_unique<Settings>();
    QCOMPARE(m_settings->serversArray(), expectedServers);
    const auto native = nativeStore();
    // A key that was never seeded cannot remain, hence the second condition. In the row without a
    // host the other three keys must still be there, while "Server/serverName" must be absent.
    for (const QString &key : {"Server/userName", "Server/password", "Server/serverName", "Server/serverPort"})
        QCOMPARE(native->contains(key), legacyKeysRemain && stored.contains(key));
}

// The forced values of the first start apply once; a user's later choice survives restarts.
void TestSettings::oneTimeFlags()
{
    // In contrast to keyTable, the one-time flags are left unset, so the work of a first start
    // really runs: the stored true is forced to false and the old pool list is removed.
    seedNative({{"Conf/endpointTogglesAllowed", true}, {"Conf/poolDisabled", QStringList{"1.2.3.4"}}});
    m_settings = std::make_unique<Settings>();
    QCOMPARE(m_settings->isEndpointTogglesAllowed(), false);
    m_settings->store()->sync();
    QVERIFY(!nativeStore()->contains("Conf/poolDisabled"));

    m_settings->setEndpointTogglesAllowed(true);
    // The old key is planted a second time as a probe. If the next start did its one-time work
    // again, the key would vanish and the toggle just set to true would fall back to false; both
    // are checked below.
    seedNative({{"Conf/poolDisabled", QStringList{"5.6.7.8"}}});
    reloadFromDisk();
    m_settings = std::make_unique<Settings>();
    QCOMPARE(m_settings->isEndpointTogglesAllowed(), true);
    QVERIFY2(nativeStore()->contains("Conf/poolDisabled"), "the legacy key is removed once, not at every start");
}

void TestSettings::nextAvailableServerName_data()
{
    QTest::addColumn<QStringList>("descriptions");
    QTest::addColumn<QString>("expected");

    // The expected name carries the lowest number from 1 upwards that is not in use; neither the
    // length of the list nor the order of its entries decides it.
    QTest::newRow("empty list") << QStringList() << "Server 1";
    QTest::newRow("gap between 1 and 3") << QStringList{"Server 1", "Server 3"} << "Server 2";
    QTest::newRow("1 free while 2 is taken") << QStringList{"Server 2"} << "Server 1";
    QTest::newRow("1 and 2 taken") << QStringList{"Server 2", "Server 1"} << "Server 3";
    // Names are compared exactly: the extra "#", the small "s" and the trailing space each make a
    // different name, so number 1 is still free.
    QTest::newRow("other names do not count") << QStringList{"Server #1", "server 1", "Server 1 "} << "Server 1";
}

void TestSettings::nextAvailableServerName()
{
    QFETCH(QStringList, descriptions);
    QFETCH(QString, expected);

    m_settings = std::make_unique<Settings>();
    QVERIFY(m_settings->setServersArray(serversDescribed(descriptions)));
    QCOMPARE(m_settings->nextAvailableServerName(), expected);
}

void TestSettings::serverListEdits_data()
{
    QTest::addColumn<ListEdit>("edit");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("expected");
    // The indexes carried by serverRemoved, in order. An empty list is a demand too: the operation
    // must not announce any removal.
    QTest::addColumn<QList<int>>("removedSignals");

    QTest::newRow("add appends") << ListEdit([](Settings &s) { return s.addServer(serverNamed("C")); }) << true
                                 << QStringList{"A", "B", "C"} << QList<int>();
    QTest::newRow("add many appends in order")
        << ListEdit([](Settings &s) { return s.addServers(serversDescribed({"C", "D"})); }) << true
        << QStringList{"A", "B", "C", "D"} << QList<int>();
    QTest::newRow("edit replaces") << ListEdit([](Settings &s) { return s.editServer(1, serverNamed("X")); })
                                   << true << QStringList{"A", "X"} << QList<int>();
    // Each row starts from the two entries A and B, so the valid indexes are 0 and 1, and 2 is the
    // first one past the end.
    QTest::newRow("edit at the size is refused")
        << ListEdit([](Settings &s) { return s.editServer(2, serverNamed("X")); }) << false
        << QStringList{"A", "B"} << QList<int>();
    QTest::newRow("edit at a negative index is refused")
        << ListEdit([](Settings &s) { return s.editServer(-1, serverNamed("X")); }) << false
        << QStringList{"A", "B"} << QList<int>();
    QTest::newRow("remove announces the index") << ListEdit([](Settings &s) { return s.removeServer(0); })
                                                << true << QStringList{"B"} << QList<int>{0};
    QTest::newRow("remove past the end changes nothing")
        << ListEdit([](Settings &s) { return s.removeServer(2); }) << false << QStringList{"A", "B"}
        << QList<int>();
    QTest::newRow("containers of a missing server are not written")
        << ListEdit([](Settings &s) { return s.setContainers(5, {{qelv::DockerContainer::Xray, {}}}); })
        << false << QStringList{"A", "B"} << QList<int>();
}

void TestSettings::serverListEdits()
{
    QFETCH(ListEdit, edit);
    QFETCH(bool, result);
    QFETCH(QStringList, expected);
    QFETCH(QList<int>, removedSignals);

    m_settings = std::make_unique<Settings>();
    QVERIFY(m_settings->setServersArray(serversDescribed({"A", "B"})));
    // Attached after the list is filled, so it records signals of the edit alone. It keeps what it
    // has recorded when reloadFromDisk destroys the facade, which is why it can be read at the
    // end.
    QSignalSpy removed(m_settings.get(), &Settings::serverRemoved);

    QCOMPARE(edit(*m_settings), result);

    // Judging the list after a reload covers both outcomes: a successful edit has reached the
    // disk, and a refused one has left the stored list as it was.
    reloadFromDisk();
    m_settings = std::make_unique<Settings>();
    QStringList descriptions;
    for (const QJsonValue &server : m_settings->serversArray())
        descriptions << server.toObject().value("description").toString();
    QCOMPARE(descriptions, expected);
    QList<int> removedIndexes;
    for (const QList<QVariant> &arguments : removed)
        removedIndexes << arguments.at(0).toInt();
    QCOMPARE(removedIndexes, removedSignals);
}

// Without a credential store the store cannot encrypt the list and refuses it; every
// changing operation must say so, and a removal must not be announced. A D-Bus session
// cannot be taken away from a process that has used it, so the case runs in a child
// process of this test started without one.
void TestSettings::refusedServerListWrite()
{
    static const char childMarker[] = "VELMORIN_SETTINGS_TEST_NO_KEYRING";
    // One function serves two processes. The parent does not find the marker, starts the child and
    // returns after judging it; the child finds the marker and goes on to the real checks below.
    if (!qEnvironmentVariableIsSet(childMarker)) {
        const testsupport::ProgramResult child = testsupport::rerunCurrentTestWithoutSessionBus(childMarker);
        QVERIFY2(child.ok(), child.out.constData());
        // The exit status alone would also be good if the child had skipped the case or run
        // nothing, so the line that reports the pass is looked for. The text contains the names of
        // the class and of this function and has to follow any renaming.
        QVERIFY2(child.out.contains("PASS   : TestSettings::refusedServerListWrite()"), child.out.constData());
        return;
    }

    // A list from an older, unencrypted store still reads without the credential store.
    const QJsonArray before = serversDescribed({"A", "B"});
    // Planted as plain JSON text, which stands for the unencrypted form and needs no key to be
    // read.
    seedNative({{"Servers/serversList", QString::fromUtf8(QJsonDocument(before).toJson())}});
    m_settings = std::make_unique<Settings>();
    QCOMPARE(m_settings->serversArray(), before);
    QSignalSpy removed(m_settings.get(), &Settings::serverRemoved);

    // The indexes used from here on are valid ones, so a refusal cannot come from a range check;
    // it has to be the failed write that each operation passes on.
    QVERIFY(!m_settings->setServersArray(serversDescribed({"C"})));
    QVERIFY(!m_settings->addServer(serverNamed("C")));
    QVERIFY(!m_settings->addServers(serversDescribed({"C", "D"})));
    QVERIFY(!m_settings->editServer(0, serverNamed("C")));
    QVERIFY(!m_settings->removeServer(0));
    QVERIFY(!m_settings->setContainers(0, {{qelv::DockerContainer::Xray, {{"container", "ostrelo-xray"}}}}));
    QVERIFY(!m_settings->setProtocolConfig(0, qelv::DockerContainer::Xray, qelv::Proto::Xray, {{"port", "1"}}));
    QCOMPARE(removed.size(), 0);
    // The facade must still answer with the old list, so a refused write may not leave its new
    // entries behind in memory.
    QCOMPARE(m_settings->serversArray(), before);
}

void TestSettings::protocolConfig_data()
{
    QTest::addColumn<ListEdit>("edit");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QJsonArray>("expectedContainers");

    const QJsonObject xray{{"container", "ostrelo-xray"},
                           {"xray", QJsonObject{{"last_config", "{}"}, {"port", "443"}}}};
    const QJsonObject owg{{"container", "ostrelo-owg2"}, {"owg", QJsonObject{{"last_config", "{}"}}}};

    QTest::newRow("None changes nothing")
        << ListEdit([](Settings &s) {
               // Registered inside the edit so that it applies to this row alone and comes before
               // the call that logs. Qt Test also fails a test in which an announced message never
               // arrives, so the row checks that the error is reported, word for word.
               QTest::ignoreMessage(QtCriticalMsg,
                                    "Settings::setContainerConfig trying to set config for container == "
                                    "DockerContainer::None");
               return s.setProtocolConfig(0, qelv::DockerContainer::None, qelv::Proto::Xray, {{"port", "1"}});
           })
        << false << QJsonArray{owg, xray};
    // The protocol's object is replaced whole, not merged: the new one holds just the port, so the
    // old "last_config" is gone. The container's name and the other container stay as they are.
    QTest::newRow("a protocol object replaces its own key only")
        << ListEdit([](Settings &s) {
               return s.setProtocolConfig(0, qelv::DockerContainer::Xray, qelv::Proto::Xray, {{"port", "8443"}});
           })
        << true
        << QJsonArray{owg, QJsonObject{{"container", "ostrelo-xray"}, {"xray", QJsonObject{{"port", "8443"}}}}};
    // The new entry is not appended: WireGuard lands between the two containers already stored.
    QTest::newRow("a new container joins in container order")
        << ListEdit([](Settings &s) {
               return s.setProtocolConfig(0, qelv::DockerContainer::WireGuard, qelv::Proto::WireGuard,
                                          {{"port", "51820"}});
           })
        << true
        << QJsonArray{owg,
                      QJsonObject{{"container", "ostrelo-wireguard"}, {"wireguard", QJsonObject{{"port", "51820"}}}},
                      xray};
    // Only "last_config" is taken out, so the port 443 stays, and the container that was not named
    // keeps its own "last_config".
    QTest::newRow("last connection config cleared for every protocol")
        << ListEdit([](Settings &s) { return s.clearLastConnectionConfig(0, qelv::DockerContainer::Xray); })
        << true
        << QJsonArray{owg, QJsonObject{{"container", "ostrelo-xray"}, {"xray", QJsonObject{{"port", "443"}}}}};
}

void TestSettings::protocolConfig()
{
    QFETCH(ListEdit, edit);
    QFETCH(bool, result);
    QFETCH(QJsonArray, expectedContainers);

    // Stored in the reverse of container order, which a write puts right.
    const QJsonObject xray{{"container", "ostrelo-xray"},
                           {"xray", QJsonObject{{"last_config", "{}"}, {"port", "443"}}}};
    const QJsonObject owg{{"container", "ostrelo-owg2"}, {"owg", QJsonObject{{"last_config", "{}"}}}};
    const QJsonObject server{{"description", "A"}, {"containers", QJsonArray{owg, xray}}};
    m_settings = std::make_unique<Settings>();
    QVERIFY(m_settings->setServersArray({server}));

    QCOMPARE(edit(*m_settings), result);
    QCOMPARE(m_settings->server(0).value("containers").toArray(), expectedContainers);
    // Writing containers goes through the whole server entry, so this checks that its other fields
    // survive.
    QCOMPARE(m_settings->server(0).value("description").toString(), "A");
}

void TestSettings::addVpnSite_data()
{
    QTest::addColumn<QString>("site");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QVariantMap>("expected");

    QTest::newRow("present site, empty ip: refused") << "example.org" << "" << false
                                                     << QVariantMap{{"example.org", "93.184.216.34"}};
    QTest::newRow("present site, new ip: replaced") << "example.org" << "93.184.216.35" << true
                                                    << QVariantMap{{"example.org", "93.184.216.35"}};
    QTest::newRow("new site without ip: added") << "example.net" << "" << true
                                                << QVariantMap{{"example.org", "93.184.216.34"},
                                                               {"example.net", ""}};
}

void TestSettings::addVpnSite()
{
    QFETCH(QString, site);
    QFETCH(QString, ip);
    QFETCH(bool, result);
    QFETCH(QVariantMap, expected);

    m_settings = std::make_unique<Settings>();
    m_settings->setVpnSites(Settings::VpnOnlyForwardSites, {{"example.org", "93.184.216.34"}});
    QCOMPARE(m_settings->addVpnSite(Settings::VpnOnlyForwardSites, site, ip), result);
    QCOMPARE(m_settings->vpnSites(Settings::VpnOnlyForwardSites), expected);
    // The site was added in one mode; the map of another mode must stay empty.
    QCOMPARE(m_settings->vpnSites(Settings::VpnAllExceptSites), QVariantMap());
}

void TestSettings::vpnIps_data()
{
    QTest::addColumn<QVariantMap>("sites");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("host with address and subnet without, in key order")
        << QVariantMap{{"example.org", "93.184.216.34"}, {"10.0.0.0/8", ""}}
        << QStringList{"10.0.0.0/8", "93.184.216.34"};
    QTest::newRow("host without address contributes nothing")
        << QVariantMap{{"example.org", ""}, {"example.net", "not an address"}} << QStringList();
    // In key order the address itself comes first, then a.example and b.example, which both
    // resolve to it; three entries therefore give one address.
    QTest::newRow("repeats keep the first")
        << QVariantMap{{"a.example", "192.0.2.1"}, {"b.example", "192.0.2.1"}, {"192.0.2.1", ""}}
        << QStringList{"192.0.2.1"};
    // An IPv4 prefix has at most 32 bits, so 33 disqualifies the key, and its empty value offers
    // no address either.
    QTest::newRow("a bad subnet length is no subnet") << QVariantMap{{"10.0.0.0/33", ""}} << QStringList();
}

void TestSettings::vpnIps()
{
    QFETCH(QVariantMap, sites);
    QFETCH(QStringList, expected);

    m_settings = std::make_unique<Settings>();
    m_settings->setVpnSites(Settings::VpnAllExceptSites, sites);
    QCOMPARE(m_settings->vpnIps(Settings::VpnAllExceptSites), expected);
}

void TestSettings::getKnownSubscriptions_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<QStringList>("expected");

    const QString id = "2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f";
    // Validation and storage are separate matters: the identifier is recognised in spite of the
    // spaces, but the entry comes back exactly as it was written, not trimmed.
    QTest::newRow("spaces around a valid id are kept") << QStringList{"  " + id + " "}
                                                       << QStringList{"  " + id + " "};
    QTest::newRow("braces are a valid form") << QStringList{"{" + id + "}"} << QStringList{"{" + id + "}"};
    // The null identifier has the right form but names nothing, so it is dropped along with plain
    // text and blanks; the valid one remains.
    QTest::newRow("no uuid, null uuid and blanks are dropped")
        << QStringList{"abc", "00000000-0000-0000-0000-000000000000", "  ", id} << QStringList{id};
}

void TestSettings::getKnownSubscriptions()
{
    QFETCH(QStringList, stored);
    QFETCH(QStringList, expected);

    m_settings = std::make_unique<Settings>();
    m_settings->setKnownSubscriptions(stored);
    QCOMPARE(m_settings->getKnownSubscriptions(), expected);
}

void TestSettings::getInstallationUuid_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("create");
    QTest::addColumn<QString>("expected"); // "*" stands for a freshly made identifier
    // An invalid variant here means that the key must not be in the file at all, so a mere read
    // without creation may not store anything.
    QTest::addColumn<QVariant>("storedAfter");

    const QString id = "0b8e4d8c-7c4b-4d8e-a3a2-9f1e2d3c4b5a";
    QTest::newRow("nothing stored, not created") << QVariant() << false << "" << QVariant();
    QTest::newRow("nothing stored, created") << QVariant() << true << "*" << QVariant("*");
    // The clean form is written back as well as returned, even though creation was not asked for.
    QTest::newRow("braced value loses its braces") << QVariant("{" + id + "}") << false << id << QVariant(id);
    QTest::newRow("plain value stays") << QVariant(id) << true << id << QVariant(id);
}

void TestSettings::getInstallationUuid()
{
    QFETCH(QVariant, stored);
    QFETCH(bool, create);
    QFETCH(QString, expected);
    QFETCH(QVariant, storedAfter);

    // An invalid variant is not seeded, because setting it would create the key, and the row is
    // about a store without one.
    if (stored.isValid())
        seedNative({{"Conf/installationUuid", stored}});
    m_settings = std::make_unique<Settings>();
    const QString result = m_settings->getInstallationUuid(create);
    m_settings->store()->sync();
    const QVariant inFile = nativeStore()->value("Conf/installationUuid");

    if (expected == "*") {
        // Fixes the textual form: lower case, with dashes and without braces. The all-zero
        // identifier would match it too, hence the separate check for null below.
        static const QRegularExpression form("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
        QVERIFY2(form.match(result).hasMatch(), qPrintable(result));
        QVERIFY(!QUuid::fromString(result).isNull());
        QCOMPARE(inFile.toString(), result);
        // A second request must return the stored identifier and not make another, even with
        // creation allowed.
        QCOMPARE(m_settings->getInstallationUuid(true), result);
    } else {
        QCOMPARE(result, expected);
        QCOMPARE(inFile, storedAfter.isValid() ? QVariant(storedAfter.toString()) : QVariant());
    }
}

void TestSettings::clearSettings()
{
    m_settings = std::make_unique<Settings>();
    // The identifier is created before the reset because it is the one value here that has to
    // survive it.
    const QString id = m_settings->getInstallationUuid(true);
    QVERIFY(m_settings->setServersArray(serversDescribed({"A"})));
    // Set against its default of true, so that the return to the default can be seen after the
    // reset.
    m_settings->setKillSwitchEnabled(false);
    m_settings->setVpnSites(Settings::VpnAllSites, {{"example.org", ""}});
    QSignalSpy cleared(m_settings.get(), &Settings::settingsCleared);

    m_settings->clearSettings();

    QCOMPARE(cleared.size(), 1);
    QCOMPARE(m_settings->getInstallationUuid(false), id);
    QCOMPARE(m_settings->serversArray(), QJsonArray());
    QCOMPARE(m_settings->isKillSwitchEnabled(), true);
    QCOMPARE(m_settings->vpnSites(Settings::VpnAllSites), QVariantMap());

    // The list can be written again after the reset, and everything holds on disk.
    QVERIFY(m_settings->setServersArray(serversDescribed({"B"})));
    reloadFromDisk();
    m_settings = std::make_unique<Settings>();
    QCOMPARE(m_settings->getInstallationUuid(false), id);
    QCOMPARE(m_settings->serversArray(), serversDescribed({"B"}));
}

// The list is stored as UTF-8 text; a backup holds it as a JSON string of that text.
void TestSettings::serverListBackupRoundTrip()
{
    // Names outside ASCII show a wrong text encoding at any step, which plain Latin letters would
    // let through.
    const QJsonArray servers = serversDescribed({"Сервер «один»", "サーバー"});
    m_settings = std::make_unique<Settings>();
    QVERIFY(m_settings->setServersArray(servers));
    const QByteArray backup = m_settings->store()->backupAppConfig();
    const QJsonValue list = QJsonDocument::fromJson(backup).object().value("Servers/serversList");
    // In the backup the list is a string that itself contains JSON, not a nested array, so reading
    // it takes a second parse.
    QVERIFY(list.isString());
    QCOMPARE(QJsonDocument::fromJson(list.toString().toUtf8()).array(), servers);

    // Clearing first makes sure that the list found afterwards can only have come from the backup.
    QVERIFY(m_settings->clearSettings());
    QVERIFY(m_settings->store()->restoreAppConfig(backup));
    QCOMPARE(m_settings->serversArray(), servers);
    reloadFromDisk();
    m_settings = std::make_unique<Settings>();
    QCOMPARE(m_settings->serversArray(), servers);
}

void TestSettings::setSaveLogs()
{
    // The logger installs its own message handler and keeps it; the test's comes back after.
    const QtMessageHandler testHandler = qInstallMessageHandler(nullptr);
    // Qt has no call that merely reads the current message handler, so null is installed to learn
    // the old one, which is put back at once.
    qInstallMessageHandler(testHandler);
    // Runs on every way out, including the early return of a failed check. The logger is shut down
    // first, and the test's handler is installed after it.
    auto restoreHandler = qScopeGuard([testHandler] {
        Logger::deInit();
        qInstallMessageHandler(testHandler);
    });

    // A stand-in service on the real name, in this test's own socket folder.
    RecordingIpcInterface service;
    // Declared after the service object, so it is destroyed first and never outlives the object it
    // was given. It has to be listening before the facade is told to switch logging on.
    TestHost host(QStringLiteral("local:VelmorinIpcInterface"), &service);
    QVERIFY(host.isListening());

    m_settings = std::make_unique<Settings>();
    QSignalSpy changed(m_settings.get(), &Settings::saveLogsChanged);
    // One millisecond of slack at the lower bound, so that a stored time a hair below this reading
    // still passes.
    const QDateTime before = QDateTime::currentDateTime().addMSecs(-1);

    m_settings->setSaveLogs(true);
    QVERIFY(m_settings->isSaveLogs());
    const QDateTime enabledAt = m_settings->logEnableDate();
    QVERIFY(enabledAt >= before && enabledAt <= QDateTime::currentDateTime());
    // An ordinary Qt message is used on purpose: it reaches the log file only if the logger's
    // message handler is really in place.
    qInfo() << "line while logging is on";
    QVERIFY(Logger::getLogFile().contains("line while logging is on"));
    // The service is asked to follow (one-way: it arrives as the loop runs).
    QTRY_COMPARE_WITH_TIMEOUT(service.calls, QStringList{"setLogsEnabled(true)"}, 2000);

    m_settings->setSaveLogs(false);
    QVERIFY(!m_settings->isSaveLogs());
    // The recorder keeps its earlier calls, so the expected list grows by one. The extra
    // parentheses keep the macro from splitting its argument at the comma.
    QTRY_COMPARE_WITH_TIMEOUT(service.calls, (QStringList{"setLogsEnabled(true)", "setLogsEnabled(false)"}), 2000);
    qInfo() << "line after logging is off";
    QVERIFY(!Logger::getLogFile().contains("line after logging is off"));
    // Switching off leaves the date alone: it still tells when logging was last switched on.
    QCOMPARE(m_settings->logEnableDate(), enabledAt);

    // One signal for each switch, carrying the new state in order; a repeated or missing
    // announcement changes the count.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(changed.at(0).at(0).toBool(), true);
    QCOMPARE(changed.at(1).at(0).toBool(), false);
}

// Supplies a main with a QCoreApplication, which gives the event loop that setSaveLogs waits on
// without needing a display.
QTEST_GUILESS_MAIN(TestSettings)
#include "tst_settings.moc"
