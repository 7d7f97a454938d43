// The settings controller over a store of the test's own, with the models it drives, the
// start-with-login entry in a temporary home and a recording stand-in of the service on
// the service's socket name in a folder of the test's own (so the log switches answer at
// once and can be seen).

#include "settingscontroller.h"

#include "appsplittunnelingmodel.h"
#include "autostart.h"
#include "buildconstants.h"
#include "containersmodel.h"
#include "ipcendpoints.h"
#include "languagemodel.h"
#include "listpair.h"
#include "logger.h"
#include "openedurls.h"
#include "readonlyfolder.h"
#include "recordingsources.h"
#include "secureqsettings.h"
#include "serversmodel.h"
#include "settingsfixture.h"
#include "sitesmodel.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

namespace {

// A fixed present for the log watchdog. The rows are offsets from it, so the limit of exactly 14
// days can be hit whatever the real time is.
const QDateTime now(QDate(2026, 12, 12), QTime(10, 0));

// A missing or unparsable file gives an empty object. A check that a key is absent passes on that
// too, so callers should first compare a key that must be there.
QJsonObject readJson(const QString &fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

} // namespace

class TestSettingsController : public QObject, private uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void preferences_data();
    void preferences();
    void mtuClamp_data();
    void mtuClamp();
    void endpointToggles();
    void killSwitch_data();
    void killSwitch();
    void gatewayEndpoint();
    void appVersion();
    void loggingWatchdog_data();
    void loggingWatchdog();
    void toggleAndClearLogs();
    void exportLogs();
    void autostart();
    void backup();
    void backupIntoReadOnlyFolder();
    void restore_data();
    void restore();
    void restoreErrors_data();
    void restoreErrors();
    void backupAndRestoreRoundTrip();
    void clearSettings();

private:
    // Builds the models and the controller over the one Settings object of the test, so a change
    // made through any of them is visible to the others' next read. Messages emitted while the
    // controller is being constructed are not recorded, since the connections follow.
    void makeController()
    {
        m_serversModel = std::make_shared<ServersModel>(m_settings);
        m_containersModel = std::make_shared<ContainersModel>();
        m_languageModel = std::make_shared<LanguageModel>(m_settings);
        m_sitesModel = std::make_shared<SitesModel>(m_settings);
        m_appsModel = std::make_shared<AppSplitTunnelingModel>(m_settings);
        m_controller = std::make_unique<SettingsController>(m_serversModel, m_containersModel, m_languageModel,
                                                            m_sitesModel, m_appsModel, m_settings);
        // The prefix tells which signal brought the text, so one list comparison checks kind,
        // order, number and wording together.
        connect(m_controller.get(), &SettingsController::changeSettingsErrorOccurred, this,
                [this](const QString &text) { m_messages << "error: " + text; });
        connect(m_controller.get(), &SettingsController::changeSettingsFinished, this,
                [this](const QString &text) { m_messages << "finished: " + text; });
    }
    QString writeFile(const QString &name, const QByteArray &content) const
    {
        return uitesting::writeFixtureFile(m_dir->filePath(name), content);
    }
    // The service's calls made since the last look, once the one-way ones have arrived.
    QStringList serviceCalls(int expected)
    {
        // The caller compares what came; a wait that ran out shows there.
        (void)QTest::qWaitFor([&] { return m_service.calls.size() >= expected; }, 3000);
        // Returns everything that has arrived, even beyond the expected number, so a surplus call
        // fails the caller's comparison. Emptying the record makes the next look start afresh.
        const QStringList calls = m_service.calls;
        m_service.calls.clear();
        return calls;
    }

    // Declared before m_host, which is given its address, so it is destroyed after the host.
    RecordingIpcInterface m_service;
    // Optional because the host may be built only once the socket folder is set in the
    // environment.
    std::optional<TestHost> m_host;
    // Replacing the value in init() deletes the previous test's folder and makes a new one.
    std::optional<QTemporaryDir> m_dir;
    // Kept beside the controller so that tests can check that the models follow a restore or a
    // reset, and not only the store.
    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<ContainersModel> m_containersModel;
    std::shared_ptr<LanguageModel> m_languageModel;
    std::shared_ptr<SitesModel> m_sitesModel;
    std::shared_ptr<AppSplitTunnelingModel> m_appsModel;
    std::unique_ptr<SettingsController> m_controller;
    // Texts of both message signals since init(); an empty list means that neither was emitted.
    QStringList m_messages;
};

void TestSettingsController::initTestCase()
{
    QVERIFY(useOwnStore("settingscontroller"));
    const QString sockets = m_home.path() + "/sockets";
    QVERIFY(QDir().mkpath(sockets));
    // Must come before the host is built, or the host would listen outside the folder of this
    // test.
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(sockets));
    m_host.emplace(QStringLiteral("local:VelmorinIpcInterface"), &m_service);
    QVERIFY(m_host->isListening());
}

void TestSettingsController::init()
{
    QVERIFY(freshSettings());
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_messages.clear();
    // The entry lies outside the settings store, so fresh settings do not remove it.
    Autostart::setAutostart(false);
}

void TestSettingsController::cleanup()
{
    // Releases the controller first and then the models, in the reverse of the order in which
    // makeController() built them. Qt Test calls this after a failed test as well.
    m_controller.reset();
    m_appsModel.reset();
    m_sitesModel.reset();
    m_languageModel.reset();
    m_containersModel.reset();
    m_serversModel.reset();
    // The clock is static and would outlive this controller; an empty function takes the
    // replacement away again.
    SettingsController::setClockForTesting({});
    Logger::deInit();
    // Drops calls that came in after a test's last look; the watchdog test compares this list with
    // an empty one directly.
    m_service.calls.clear();
}

void TestSettingsController::cleanupTestCase()
{
    // init() clears the entry only ahead of a test, so whatever the last one left is removed here.
    Autostart::setAutostart(false);
}

// What the pages bind to: each property reads its key's default, a write through the
// property lands under the key and announces itself once.
void TestSettingsController::preferences_data()
{
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("defaultValue");
    QTest::addColumn<QVariant>("written");

    // The property's name doubles as the row's title. Each written value differs from its default,
    // so the write is a real change and the value read back cannot be the default.
    const auto row = [](const char *property, const char *key, const QVariant &defaultValue, const QVariant &written) {
        QTest::newRow(property) << property << key << defaultValue << written;
    };
    row("primaryDns", "Conf/primaryDns", "1.1.1.1", "9.9.9.9");
    row("secondaryDns", "Conf/secondaryDns", "1.0.0.1", "149.112.112.112");
    row("dnsOverrideEnabled", "Conf/dnsOverrideEnabled", false, true);
    row("isTelemetryEnabled", "Conf/telemetryEnabled", false, true);
    row("isTelemetryPromptShown", "Conf/telemetryPromptShown", false, true);
    row("isExperimentalFeaturesEnabled", "Conf.experimentalFeatures", false, true);
    row("isReconnectUntilCancelled", "Conf/reconnectUntilCancelled", true, false);
    row("isPostConnectCheckEnabled", "Conf/postConnectCheck", true, false);
    row("isServerPingTextVisible", "Conf/showServerPingText", false, true);
    row("autoServerSelection", "Conf/autoServerSelection", false, true);
    row("autoServerListUpdateEnabled", "Conf/autoServerListUpdate", true, false);
    row("isRouteLanThroughVpn", "Conf/routeLanThroughVpn", false, true);
    row("strictKillSwitchEnabled", "Conf/strictKillSwitchEnabled", false, true);
    row("serversProtocolFilter", "Conf/serversProtocolFilter", "", "owg");
    row("serversEnvFilter", "Conf/serversEnvFilter", "", "all");
    row("serversSubscriptionFilter", "Conf/serversSubscriptionFilter", "", "all");
    // One entry has a pool prefix and one has none, so that both forms pass through the cleaning
    // on reading.
    row("poolDisabledIps", "Conf/poolDisabledEndpoints", QStringList(), QStringList{"pool|192.0.2.1", "192.0.2.2"});
}

void TestSettingsController::preferences()
{
    QFETCH(QString, property);
    QFETCH(QString, key);
    QFETCH(QVariant, defaultValue);
    QFETCH(QVariant, written);

    makeController();
    const QMetaObject *meta = m_controller->metaObject();
    // An unknown name gives index -1 and with it an invalid QMetaProperty, which the next check
    // reports instead of the test failing somewhere later.
    const QMetaProperty metaProperty = meta->property(meta->indexOfProperty(qPrintable(property)));
    // The notify signal is checked here because the spy below is built from it.
    QVERIFY(metaProperty.isValid() && metaProperty.isWritable() && metaProperty.hasNotifySignal());
    QCOMPARE(m_controller->property(qPrintable(property)), defaultValue);

    QSignalSpy notified(m_controller.get(), metaProperty.notifySignal());
    // Goes through the meta-object, as a QML binding does, and returns false when no such property
    // is declared.
    QVERIFY(m_controller->setProperty(qPrintable(property), written));
    QCOMPARE(notified.size(), 1);
    // Reads the raw key and not a getter, so a setter and getter that agree on a wrong key are
    // still caught.
    QCOMPARE(m_settings->store()->value(key), written);
    if (property == "poolDisabledIps") // read back cleaned of the pool prefix
        QCOMPARE(m_controller->property(qPrintable(property)), QVariant(QStringList{"192.0.2.1", "192.0.2.2"}));
    else
        QCOMPARE(m_controller->property(qPrintable(property)), written);
}

// Zero and below store 0, 1 to 1199 become 1200, 1200 to 1500 stay, and anything above becomes
// 1500. The rows lie on both sides of each bound, where an off-by-one would show.
void TestSettingsController::mtuClamp_data()
{
    QTest::addColumn<int>("mtu");
    QTest::addColumn<int>("stored");

    QTest::newRow("negative: off") << -5 << 0;
    QTest::newRow("0: off") << 0 << 0;
    QTest::newRow("1: the minimum") << 1 << 1200;
    QTest::newRow("576: the minimum") << 576 << 1200;
    QTest::newRow("1199: the minimum") << 1199 << 1200;
    QTest::newRow("1200: as given") << 1200 << 1200;
    QTest::newRow("1420: as given") << 1420 << 1420;
    QTest::newRow("1500: as given") << 1500 << 1500;
    QTest::newRow("1501: the maximum") << 1501 << 1500;
    QTest::newRow("9000: the maximum") << 9000 << 1500;
}

void TestSettingsController::mtuClamp()
{
    QFETCH(int, mtu);
    QFETCH(int, stored);

    makeController();
    QSignalSpy announced(m_settings.get(), &Settings::mtuOverrideChanged);
    QSignalSpy notified(m_controller.get(), &SettingsController::mtuOverrideChanged);
    m_controller->setMtuOverride(mtu);
    // The three reads must agree on the clamped value: for 9000 the store, the getter and the
    // announcement all give 1500.
    QCOMPARE(m_settings->store()->value("Conf/mtuOverride").toInt(), stored);
    QCOMPARE(m_controller->mtuOverride(), stored);
    QCOMPARE(announced.size(), 1);
    QCOMPARE(announced.first().first().toInt(), stored);
    // The controller's own signal is expected once as well, so the clamping must not lead to a
    // second round of notifications.
    QCOMPARE(notified.size(), 1);
}

void TestSettingsController::endpointToggles()
{
    // Fixes the starting value, so that the first write below changes nothing and the second one
    // does.
    m_settings->setEndpointTogglesAllowed(false);
    makeController();
    QSignalSpy announced(m_settings.get(), &Settings::endpointTogglesAllowedChanged);
    QSignalSpy notified(m_controller.get(), &SettingsController::endpointTogglesAllowedChanged);

    m_controller->setEndpointTogglesAllowed(false);
    // Writing the same value is silent in Settings, yet the controller still notifies its page.
    // Hence the counts end at 1 and 2 after two writes.
    QCOMPARE(announced.size(), 0);
    QCOMPARE(notified.size(), 1);
    m_controller->setEndpointTogglesAllowed(true);
    QCOMPARE(announced.size(), 1);
    QCOMPARE(notified.size(), 2);
    QVERIFY(m_settings->isEndpointTogglesAllowed());
}

// Strict is announced only when the kill switch is being turned on and the strict flag is stored;
// either one missing gives false.
void TestSettingsController::killSwitch_data()
{
    QTest::addColumn<bool>("strictStored");
    QTest::addColumn<bool>("enable");
    QTest::addColumn<bool>("strictAnnounced");

    QTest::newRow("off with strict stored: strict off for the connection") << true << false << false;
    QTest::newRow("on with strict stored: strict on") << true << true << true;
    QTest::newRow("on without strict: strict off") << false << true << false;
}

void TestSettingsController::killSwitch()
{
    QFETCH(bool, strictStored);
    QFETCH(bool, enable);
    QFETCH(bool, strictAnnounced);

    m_settings->setStrictKillSwitchEnabled(strictStored);
    // Starts from the opposite state, so the toggle is a change in each row.
    m_settings->setKillSwitchEnabled(!enable);
    makeController();
    QSignalSpy killSwitch(m_controller.get(), &SettingsController::killSwitchEnabledChanged);
    QSignalSpy strict(m_controller.get(), &SettingsController::strictKillSwitchEnabledChanged);
    m_controller->toggleKillSwitch(enable);

    QCOMPARE(killSwitch.size(), 1);
    QCOMPARE(strict.size(), 1);
    // The signal carries the mode in force for the connection, which may differ from the stored
    // flag: with strict stored and the switch turned off, false is announced while the flag
    // remains true.
    QCOMPARE(strict.first().first().toBool(), strictAnnounced);
    QCOMPARE(m_settings->isKillSwitchEnabled(), enable);
    // The strict flag itself stays as the user set it.
    QCOMPARE(m_settings->isStrictKillSwitchEnabled(), strictStored);
}

void TestSettingsController::gatewayEndpoint()
{
    const QString builtIn = QString::fromUtf8(qelv::build::gatewayUrl);
    // Stored before the controller exists, because its construction reads the flag, turns
    // developer mode on and empties the endpoint that is set next.
    m_settings->setDevGatewayEnv(true);
    m_settings->setGatewayEndpoint("https://elsewhere.test/");
    makeController();
    QVERIFY(m_controller->isDevModeEnabled());
    QVERIFY(m_controller->isDevGatewayEnv());
    // The getter gives a label for display here, while the settings hold an empty endpoint.
    QCOMPARE(m_controller->getGatewayEndpoint(), QStringLiteral("Dev endpoint"));
    QCOMPARE(m_settings->getGatewayEndpoint(), QString());

    QSignalSpy endpoint(m_controller.get(), &SettingsController::gatewayEndpointChanged);
    QSignalSpy devGateway(m_controller.get(), &SettingsController::devGatewayEnvChanged);
    m_controller->toggleDevGatewayEnv(false);
    QCOMPARE(m_controller->getGatewayEndpoint(), builtIn);
    // takeFirst() removes the emission it reads, so each later step looks at its own.
    QCOMPARE(endpoint.takeFirst().first().toString(), builtIn);
    QCOMPARE(devGateway.takeFirst().first().toBool(), false);
    QVERIFY(!m_settings->isDevGatewayEnv());

    m_controller->setGatewayEndpoint("https://gateway.test/");
    QCOMPARE(m_settings->getGatewayEndpoint(), QStringLiteral("https://gateway.test/"));
    QCOMPARE(endpoint.takeFirst().first().toString(), QStringLiteral("https://gateway.test/"));
    m_controller->resetGatewayEndpoint();
    QCOMPARE(endpoint.takeFirst().first().toString(), builtIn);
    // For this run only: not stored.
    m_controller->setGatewayEndpoint("https://gateway.test/");
    // A second Settings object sees only what is stored; it still gives the built-in address, so
    // the override lives in m_settings alone.
    QCOMPARE(Settings().getGatewayEndpoint(), builtIn);
    // Discards the announcement of the override just set, which would otherwise be taken for that
    // of the next toggle.
    endpoint.clear();

    m_controller->toggleDevGatewayEnv(true);
    // With the developer gateway on, the signal carries an empty text although the getter answers
    // with the label. A listener must not expect the two to be equal.
    QCOMPARE(endpoint.takeFirst().first().toString(), QString());
    QCOMPARE(m_controller->getGatewayEndpoint(), QStringLiteral("Dev endpoint"));

    // Without the developer gateway stored, developer mode starts off and the endpoint is the built-in one.
    m_controller.reset();
    // m_settings outlives the controller and still holds the flag and the endpoint of the part
    // above, so both are undone by hand before the next one is built.
    m_settings->setDevGatewayEnv(false);
    m_settings->clearGatewayEndpoint();
    makeController();
    QVERIFY(!m_controller->isDevModeEnabled());
    QCOMPARE(m_settings->getGatewayEndpoint(), builtIn);
    QSignalSpy devMode(m_controller.get(), &SettingsController::devModeEnabled);
    m_controller->enableDevMode();
    // Read by name, which also proves that the state is exposed as a property to the pages.
    QVERIFY(m_controller->property("isDevModeEnabled").toBool());
    QCOMPARE(devMode.size(), 1);
}

void TestSettingsController::appVersion()
{
    makeController();
    // The form is version, then build date and commit in brackets. A single space is allowed
    // before the day, so a one-digit day padded with two spaces would not match. The commit may be
    // empty.
    static const QRegularExpression form(QStringLiteral("^(.+) \\(([A-Z][a-z]{2} \\d{1,2} \\d{4}), (.*)\\)$"));
    const QRegularExpressionMatch match = form.match(m_controller->getAppVersion());
    QVERIFY2(match.hasMatch(), qPrintable(m_controller->getAppVersion()));
    QCOMPARE(match.captured(1), QString::fromUtf8(qelv::build::version));
    QCOMPARE(match.captured(3), QString::fromUtf8(qelv::build::commit));
    // The C locale reads English month names whatever language the system uses.
    const QDate built = QLocale::c().toDate(match.captured(2), QStringLiteral("MMM d yyyy"));
    QVERIFY2(built.isValid() && built <= QDate::currentDate(), qPrintable(match.captured(2)));
}

// The limit is inclusive: an age of 14 days switches logging off, and one minute less keeps it on.
// A missing stamp counts as expired, and with logging off even an old stamp has no effect.
void TestSettingsController::loggingWatchdog_data()
{
    QTest::addColumn<bool>("logging");
    QTest::addColumn<QDateTime>("enabledAt"); // invalid: no stamp
    QTest::addColumn<bool>("switchedOff");

    QTest::newRow("on for 15 days: off") << true << now.addDays(-15) << true;
    QTest::newRow("on for exactly 14 days: off") << true << now.addDays(-14) << true;
    QTest::newRow("on a minute short of 14 days: stays on") << true << now.addDays(-14).addSecs(60) << false;
    QTest::newRow("on since a moment ago: stays on") << true << now.addSecs(-1) << false;
    QTest::newRow("on without a stamp: off") << true << QDateTime() << true;
    QTest::newRow("off: nothing to do") << false << now.addDays(-30) << false;
}

void TestSettingsController::loggingWatchdog()
{
    QFETCH(bool, logging);
    QFETCH(QDateTime, enabledAt);
    QFETCH(bool, switchedOff);

    // The raw keys are written so that the stamp is exactly the row's; toggleLogging() would stamp
    // the current time.
    m_settings->store()->setValue("Conf/saveLogs", logging);
    m_settings->store()->remove("Conf/logEnableDate");
    if (enabledAt.isValid())
        m_settings->store()->setValue("Conf/logEnableDate", enabledAt);
    if (logging) {
        QVERIFY(Logger::init(false));
        qInfo() << "a line from before the start";
        // Proves that the line is in the file, so that its absence at the end means it was cleared
        // and not that it was never written.
        QVERIFY(Logger::getLogFile().contains("a line from before the start"));
    }
    // Set before the controller is built, since the age is checked during construction.
    SettingsController::setClockForTesting([] { return now; });
    makeController();
    QSignalSpy disabled(m_controller.get(), &SettingsController::loggingDisableByWatcher);
    QSignalSpy state(m_controller.get(), &SettingsController::loggingStateChanged);

    // The setting is already off when the constructor returns, although the signals arrive later.
    QCOMPARE(m_settings->isSaveLogs(), logging && !switchedOff);
    // The spies are attached after construction and still catch the signal, so it has to be
    // emitted later, from the event loop. Rows that expect nothing wait only 100 ms.
    QCOMPARE(disabled.wait(switchedOff ? 5000 : 100), switchedOff);
    QCOMPARE(state.size(), switchedOff ? 1 : 0);
    QCOMPARE(m_controller->isLoggingEnabled(), logging && !switchedOff);
    if (!switchedOff) {
        QCOMPARE(m_service.calls, QStringList());
        return;
    }
    // Both logs emptied: the client's here, the service's through the service.
    QVERIFY(!Logger::getLogFile().contains("a line from before the start"));
    // The order counts: the service is told to stop logging first and to empty its logs second.
    QCOMPARE(serviceCalls(2), (QStringList{"setLogsEnabled(false)", "clearLogs()"}));
}

void TestSettingsController::toggleAndClearLogs()
{
    makeController();
    QSignalSpy state(m_controller.get(), &SettingsController::loggingStateChanged);
    // One second of slack, so that a stamp kept with less precision than the clock does not appear
    // to be older than the call.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    m_controller->toggleLogging(true);
    QCOMPARE(state.size(), 1);
    QVERIFY(m_controller->isLoggingEnabled());
    QVERIFY(m_settings->logEnableDate() >= before);
    // Switching on sends the one call and clears nothing.
    QCOMPARE(serviceCalls(1), QStringList{"setLogsEnabled(true)"});
    const QString version = QString::fromUtf8(qelv::build::version);
    const QString commit = QString::fromUtf8(qelv::build::commit);
    // Switching on writes a line with version and commit, so each log tells which build it came
    // from.
    QVERIFY2(Logger::getLogFile().contains(
                 QStringLiteral("Logging has enabled on Velmorin by QELV version %1 %2").arg(version, commit)),
             qPrintable(Logger::getLogFile()));

    qInfo() << "a line to be cleared";
    m_controller->clearLogs();
    QCOMPARE(serviceCalls(1), QStringList{"clearLogs()"});
    const QString log = Logger::getLogFile();
    QVERIFY2(!log.contains("a line to be cleared"), qPrintable(log));
    // Clearing does not leave the file empty: the start lines with version, commit and SSL backend
    // are written again after it.
    QVERIFY2(log.contains(QStringLiteral("Started Velmorin by QELV version %1 %2").arg(version, commit)), qPrintable(log));
    QVERIFY2(log.contains("SSL backend: " + QSslSocket::sslLibraryVersionString()), qPrintable(log));

    // The property takes the same path as toggleLogging(): one more state signal, the setting off
    // and the service told.
    m_controller->setProperty("isLoggingEnabled", false);
    QCOMPARE(state.size(), 2);
    QVERIFY(!m_settings->isSaveLogs());
    QCOMPARE(serviceCalls(1), QStringList{"setLogsEnabled(false)"});
}

void TestSettingsController::exportLogs()
{
    makeController();
    m_controller->toggleLogging(true);
    qInfo() << "a line to export";
    // Records the URLs the controller asks to open, so the test can check them.
    testsupport::OpenedUrls folders;
    const QString fileName = m_dir->filePath("Velmorin.log");
    QVERIFY(m_controller->exportLogsFile(fileName));
    QFile exported(fileName);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QVERIFY(exported.readAll().contains("a line to export"));
    // Exactly one URL is opened, and it is the folder that holds the file, not the file itself.
    QCOMPARE(folders.urls, QList<QUrl>{QUrl::fromLocalFile(m_dir->path())});
    QVERIFY(m_messages.isEmpty());

    // The parent folder does not exist, so opening the file fails and the path has to come back in
    // the message.
    const QString unwritable = m_dir->filePath("missing/velmorin-service.log");
    QVERIFY(!m_controller->exportServiceLogsFile(unwritable));
    QCOMPARE(m_messages, QStringList{"error: Can't open file: " + unwritable});
}

void TestSettingsController::autostart()
{
    m_settings->setStartMinimized(true);
    makeController();
    m_controller->toggleAutoStart(true);
    QVERIFY(m_controller->isAutoStartEnabled());
    // Switching start with login on leaves start-minimised alone; only switching it off, below,
    // clears that too.
    QVERIFY(m_controller->isStartMinimizedEnabled());

    QSignalSpy minimized(m_controller.get(), &SettingsController::startMinimizedChanged);
    m_controller->toggleAutoStart(false);
    QVERIFY(!Autostart::isAutostart());
    QVERIFY(!m_settings->isStartMinimized());
    // The controller also has to announce the flag it cleared by itself, or a page bound to it
    // would go on showing the old state.
    QCOMPARE(minimized.size(), 1);
}

void TestSettingsController::backup()
{
    const QJsonArray servers{QJsonObject{{"hostName", "192.0.2.10"}, {"description", "Home"}}};
    QVERIFY(m_settings->setServersArray(servers));
    // Kept as text so that the finished file can be searched for it below.
    const QString uuid = m_settings->getInstallationUuid(true);
    m_settings->setStrictKillSwitchEnabled(true);
    m_settings->setRouteMode(Settings::VpnAllExceptSites);
    makeController();
    m_controller->toggleAutoStart(true);
    // A file that was readable by everyone before becomes the owner's alone.
    const QString fileName = writeFile("Velmorin.backup", "old");
    QVERIFY(QFile::setPermissions(fileName, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

    testsupport::OpenedUrls folders;
    QVERIFY(m_controller->backupAppConfig(fileName));
    QCOMPARE(m_messages, QStringList());
    // Owner read and write only. Overwriting an existing file keeps its permissions by default, so
    // the test begins with one that others could read.
    QCOMPARE(testsupport::fileState(fileName).permissions, 0600u);
    QCOMPARE(folders.urls, QList<QUrl>{QUrl::fromLocalFile(m_dir->path())});

    const QJsonObject backup = readJson(fileName);
    // Checked first because an unreadable backup would give an empty object; restoring also uses
    // this name to decide whether to keep the applications.
    QCOMPARE(backup.value("AppPlatform").toString(), QStringLiteral("Windows"));
    QVERIFY(!backup.contains("Conf/installationUuid"));
    QFile file(fileName);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Searches the raw bytes, which finds the identifier under any other key as well.
    QVERIFY(!file.readAll().contains(uuid.toUtf8()));
    // Set through toggleAutoStart(), yet it has to be in the file under a key of its own for a
    // restore to bring it back.
    QCOMPARE(backup.value("Conf/autoStart"), QJsonValue(true));
    QCOMPARE(backup.value("Conf/killSwitchEnabled"), QJsonValue(true));
    QCOMPARE(backup.value("Conf/strictKillSwitchEnabled"), QJsonValue(true));
    // Not set by this test, so the backup writes this setting's default as well.
    QCOMPARE(backup.value("Conf/useOstreloDns"), QJsonValue(true));
    // VpnAllExceptSites is written as its number.
    QCOMPARE(backup.value("Conf/routeMode").toInt(), 2);
    // The server list in the clear, as the page warns.
    QCOMPARE(QJsonDocument::fromJson(backup.value("Servers/serversList").toString().toUtf8()).array(), servers);
}

void TestSettingsController::backupIntoReadOnlyFolder()
{
    makeController();
    const QString fileName = m_dir->filePath("Velmorin.backup");
    testsupport::ReadOnlyFolder readOnly(m_dir->path());
    // Stops here if the folder could not be made read-only, since the backup would then succeed
    // and the failure below would mislead.
    QVERIFY2(readOnly.isValid(), qPrintable(readOnly.errorString()));
    testsupport::OpenedUrls folders;
    QVERIFY(!m_controller->backupAppConfig(fileName));
    QCOMPARE(m_messages, QStringList{"error: Can't open file: " + fileName});
    QVERIFY(folders.urls.isEmpty());
    // A failed backup leaves neither a partial file nor an opened folder behind.
    QVERIFY(!QFile::exists(fileName));
}

void TestSettingsController::restore_data()
{
    QTest::addColumn<QJsonObject>("backup");
    QTest::addColumn<bool>("autostartBefore");
    QTest::addColumn<bool>("autostartAfter");
    QTest::addColumn<bool>("sitesEnabled");
    QTest::addColumn<int>("sitesMode");
    QTest::addColumn<bool>("appsEnabled");
    QTest::addColumn<int>("appsListed"); // in each list after the restore
    QTest::addColumn<bool>("ostreloDns");

    // The same single application goes into both lists, so the expected size is 1 for each of them
    // or 0 for each.
    const QJsonArray apps{QJsonObject{{"appName", "app.exe"}, {"packageName", ""}, {"appPath", "C:/a/app.exe"}}};
    const QJsonObject lists{{"Conf/ExceptApps", apps}, {"Conf/ForwardApps", apps}};
    // Works on a copy of the first object and adds the second one's keys, replacing a key that
    // both have.
    auto with = [](QJsonObject object, const QJsonObject &more) {
        for (auto it = more.begin(); it != more.end(); ++it)
            object.insert(it.key(), it.value());
        return object;
    };

    // The platform matches, so both lists keep their entry; the stored application mode 1 still
    // ends as 2, while site mode 2 is taken although the sites switch stays off.
    QTest::newRow("a backup of this platform keeps its applications, the application mode ends as 2")
        << with(lists, {{"AppPlatform", "Windows"}, {"Conf/appsRouteMode", 1}, {"Conf/appsSplitTunnelingEnabled", true},
                        {"Conf/routeMode", 2}, {"Conf/autoStart", true}})
        << false << true << false << 2 << true << 1 << true;
    // The platform differs, so the entries are dropped, yet the switch stored as the text "true"
    // still turns application splitting on. With no route mode in the backup the site mode is 0.
    QTest::newRow("a backup of another platform leaves no applications in any list")
        << with(lists, {{"AppPlatform", "Linux"}, {"Conf/appsSplitTunnelingEnabled", "true"}})
        << false << false << false << 0 << true << 0 << true;
    // Case does not matter in a switch stored as text. The only row whose DNS switch is off,
    // because the other backups do not name that key and then get true.
    QTest::newRow("the text TRUE switches sites on")
        << QJsonObject{{"Conf/sitesSplitTunnelingEnabled", "TRUE"}, {"Conf/routeMode", 1}, {"Conf/useOstreloDns", false}}
        << false << false << true << 1 << false << 0 << false;
    // The one row that begins with login start on; a backup without the key has to turn it off
    // rather than leave it as it was.
    QTest::newRow("no start-with-login key: start with login off, as is start-minimised")
        << QJsonObject{{"Conf/primaryDns", "9.9.9.9"}} << true << false << false << 0 << false << 0 << true;
}

void TestSettingsController::restore()
{
    QFETCH(QJsonObject, backup);
    QFETCH(bool, autostartBefore);
    QFETCH(bool, autostartAfter);
    QFETCH(bool, sitesEnabled);
    QFETCH(int, sitesMode);
    QFETCH(bool, appsEnabled);
    QFETCH(int, appsListed);
    QFETCH(bool, ostreloDns);

    const QString uuid = m_settings->getInstallationUuid(true);
    // Switching login start off can clear this flag before the restore begins, so the row that
    // starts with it on is the one that carries the flag into the restore.
    m_settings->setStartMinimized(true);
    makeController();
    m_controller->toggleAutoStart(autostartBefore);
    // Neither the identifier nor a key outside the backup's families comes from a backup.
    backup.insert("Conf/installationUuid", "00000000-0000-0000-0000-000000000001");
    backup.insert("peers/wg_private_key", "c29tZSBrZXk=");
    backup.insert("Other/key", "value");
    // Written after the foreign keys were added, so the file really offers what must not be taken
    // over.
    const QString fileName = writeFile("settings.backup", QJsonDocument(backup).toJson());

    QSignalSpy finished(m_controller.get(), &SettingsController::restoreBackupFinished);
    QSignalSpy ostrelo(m_controller.get(), &SettingsController::ostreloDnsToggled);
    QSignalSpy language(m_languageModel.get(), &LanguageModel::updateTranslations);
    QSignalSpy serversReset(m_serversModel.get(), &QAbstractItemModel::modelReset);
    m_controller->restoreAppConfig(fileName);

    // A successful restore reports through restoreBackupFinished alone and sends no message text.
    QCOMPARE(m_messages, QStringList());
    QCOMPARE(finished.size(), 1);
    QCOMPARE(ostrelo.size(), 1);
    QCOMPARE(ostrelo.first().first().toBool(), ostreloDns);
    QCOMPARE(language.size(), 1);
    // At least one reset, since the model may reload more than once; what matters is that its
    // views are told.
    QVERIFY(serversReset.size() >= 1);
    QCOMPARE(Autostart::isAutostart(), autostartAfter);
    if (!autostartAfter)
        QVERIFY(!m_settings->isStartMinimized());
    QCOMPARE(m_settings->isSitesSplitTunnelingEnabled(), sitesEnabled);
    QCOMPARE(m_sitesModel->isSplitTunnelingEnabled(), sitesEnabled);
    QCOMPARE(m_sitesModel->getRouteMode(), sitesMode);
    QCOMPARE(m_settings->isAppsSplitTunnelingEnabled(), appsEnabled);
    // The application mode is 2 after each row's restore, including the row whose backup asks for
    // 1, and the model and the settings have to agree on it.
    QCOMPARE(m_appsModel->getRouteMode(), 2);
    QCOMPARE(m_settings->appsRouteMode(), Settings::VpnAllExceptApps);
    QCOMPARE(m_appsModel->rowCount(), appsListed);
    // An upper bound, because a mode that the backup does not list may stay empty; for the
    // platform mismatch the bound is 0, so no list may hold anything. The next check fixes the
    // exact size for the forward list.
    for (const auto mode : {Settings::VpnAllApps, Settings::VpnOnlyForwardApps, Settings::VpnAllExceptApps})
        QVERIFY(m_settings->vpnApps(mode).size() <= appsListed);
    QCOMPARE(m_settings->vpnApps(Settings::VpnOnlyForwardApps).size(), appsListed);
    // The identifier is still the one from before, not the one put into the file.
    QCOMPARE(m_settings->getInstallationUuid(false), uuid);
    QVERIFY(!m_settings->store()->value("peers/wg_private_key").isValid());
    QVERIFY(!m_settings->store()->value("Other/key").isValid());
}

void TestSettingsController::restoreErrors_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("message");    // "%1" stands for the file name

    QTest::newRow("a missing file") << QByteArray() << "error: Can't open file: %1";
    // A single blank stands in for an empty file, because an empty value in this column means that
    // no file is made.
    QTest::newRow("an empty file") << QByteArray(" ") << "error: Backup file is corrupted";
    // Valid JSON, but a backup has to be an object at the top level.
    QTest::newRow("an array") << QByteArray("[{\"Conf/primaryDns\": \"9.9.9.9\"}]") << "error: Backup file is corrupted";
    QTest::newRow("broken JSON") << QByteArray("{\"Conf/primaryDns\": ") << "error: Backup file is corrupted";
    // A readable object is refused too when none of its keys belongs to a backup.
    QTest::newRow("no key of a backup") << QByteArray(R"({"Other/primaryDns": "9.9.9.9"})")
                                        << "error: Backup file is corrupted";
}

void TestSettingsController::restoreErrors()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);

    m_settings->setPrimaryDns("8.8.8.8");
    makeController();
    const QString fileName = content.isEmpty() ? m_dir->filePath("missing.backup") : writeFile("bad.backup", content);
    QSignalSpy finished(m_controller.get(), &SettingsController::restoreBackupFinished);
    m_controller->restoreAppConfig(fileName);
    // The file name is filled in only where the text has a place for it, since QString::arg()
    // warns when there is none.
    QCOMPARE(m_messages, QStringList{message.contains("%1") ? message.arg(fileName) : message});
    QCOMPARE(finished.size(), 0);
    QCOMPARE(m_settings->getPrimaryDns(), QStringLiteral("8.8.8.8"));
}

void TestSettingsController::backupAndRestoreRoundTrip()
{
    const QJsonArray servers{QJsonObject{{"hostName", "192.0.2.10"}, {"description", "Home"}}};
    QVERIFY(m_settings->setServersArray(servers));
    m_settings->setPrimaryDns("9.9.9.9");
    m_settings->setVpnSites(Settings::VpnOnlyForwardSites, {{"site.test", "192.0.2.7"}});
    m_settings->setSitesSplitTunnelingEnabled(true);
    m_settings->setVpnApps(Settings::VpnAllExceptApps, {{"app.exe", "", "C:/a/app.exe"}});
    makeController();
    m_controller->toggleAutoStart(true);
    const QString fileName = m_dir->filePath("Velmorin.backup");
    QVERIFY(m_controller->backupAppConfig(fileName));

    // Empties the store between backup and restore, so that whatever is found afterwards came out
    // of the file.
    m_controller->clearSettings();
    QVERIFY(m_settings->serversArray().isEmpty());
    m_controller->restoreAppConfig(fileName);
    // This message comes from clearSettings(); backup and restore add none when they succeed.
    QCOMPARE(m_messages, QStringList{"finished: All settings have been reset to default values"});
    QCOMPARE(m_settings->serversArray(), servers);
    // The models have to show the restored data, so a restore that filled only the store would
    // fail here.
    QCOMPARE(m_serversModel->rowCount(), 1);
    QCOMPARE(m_settings->getPrimaryDns(), QStringLiteral("9.9.9.9"));
    QCOMPARE(m_sitesModel->getCurrentSites(), (QList<std::pair<QString, QString>>{{"site.test", "192.0.2.7"}}));
    QVERIFY(m_sitesModel->isSplitTunnelingEnabled());
    QCOMPARE(m_appsModel->rowCount(), 1);
    // The reset had switched login start off, so the entry is here again because of the backup.
    QVERIFY(Autostart::isAutostart());
}

void TestSettingsController::clearSettings()
{
    const QString uuid = m_settings->getInstallationUuid(true);
    // This value and the four that follow are moved off their defaults first, or the checks after
    // the reset would pass without it doing anything.
    m_settings->setPrimaryDns("9.9.9.9");
    m_settings->setRouteMode(Settings::VpnAllExceptSites);
    m_settings->setSitesSplitTunnelingEnabled(true);
    m_settings->setAppsRouteMode(Settings::VpnOnlyForwardApps);
    m_settings->setAppsSplitTunnelingEnabled(true);
    makeController();
    m_controller->toggleAutoStart(true);
    QSignalSpy language(m_languageModel.get(), &LanguageModel::updateTranslations);
    m_controller->clearSettings();

    QCOMPARE(m_messages, QStringList{"finished: All settings have been reset to default values"});
    // The one value that has to survive the reset.
    QCOMPARE(m_settings->getInstallationUuid(false), uuid);
    QCOMPARE(m_settings->getPrimaryDns(), QStringLiteral("1.1.1.1"));
    QCOMPARE(m_settings->routeMode(), Settings::VpnOnlyForwardSites);
    // Asked of the model, which must drop its own state along with the stored flag.
    QVERIFY(!m_sitesModel->isSplitTunnelingEnabled());
    QCOMPARE(m_settings->appsRouteMode(), Settings::VpnAllExceptApps);
    QVERIFY(!m_appsModel->isSplitTunnelingEnabled());
    QVERIFY(!Autostart::isAutostart());
    QCOMPARE(language.size(), 1);
    // The system's locale is mapped to an offered language and back, so on a system whose language
    // is not offered the expected value is whatever languageIndexOf() chooses. Only the language
    // is compared, not the territory.
    QCOMPARE(language.first().first().value<QLocale>().language(),
             LanguageModel::localeOf(LanguageSettings::AvailableLanguageEnum(
                                         LanguageModel::languageIndexOf(QLocale::system())))
                 .language());
}

// Runs on a QCoreApplication, so no display is needed, while the event loop that the waits rely on
// is still there.
QTEST_GUILESS_MAIN(TestSettingsController)
#include "tst_settingscontroller.moc"
