// The composition root: what it publishes and in which order, how it answers a connection
// request and a connection-state change, the automatic connection, the language and the
// catalogue timer.

#include "../servers/serverstesting.h"

#include "connectionqmltypes.h"
#include "containersmodel.h"
#include "corecontroller.h"
#include "importcontroller.h"
#include "secureqsettings.h"
#include "serversmodel.h"
#include "systemcontroller.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>
#include <QtQml/private/qqmlcontextdata_p.h>
#include <QtTest>

using namespace serverstesting;

namespace {

// The context names in the order the models, then the controllers and services, are made.
const QStringList publishedNames = {
    "ContainersModel", "DefaultServerContainersModel", "ServersModel", "LanguageModel", "SitesModel",
    "AllowedDnsModel", "LocalSubnetExclusionsModel", "AppSplitTunnelingModel", "ApiServicesModel", "ApiCountryModel",
    "ApiAccountInfoModel", "ApiDevicesModel",
    "ConnectionController", "PageController", "FocusController", "InstallController", "ImportController",
    "SettingsController", "SitesController", "AllowedDnsController", "LocalSubnetExclusionsController",
    "AppSplitTunnelingController", "SystemController", "ApiSettingsController", "ApiConfigsController",
    "PeersImportController", "SubscriptionsInfoController", "ConnectionReportController", "KeyActivationController",
    "SplitPresetsModel", "HealthCheckController", "ServerTestController"};

QJsonObject usableRow()
{
    return json("{'name': 'usable', 'hostName': '192.0.2.1', 'defaultContainer': 'ostrelo-wireguard',"
                " 'containers': [{'container': 'ostrelo-wireguard', 'wireguard': {'last_config': '{}'}}]}");
}

QJsonObject rowWithoutConfig()
{
    return json("{'name': 'bare', 'hostName': '192.0.2.2', 'defaultContainer': 'ostrelo-wireguard',"
                " 'containers': [{'container': 'ostrelo-wireguard', 'wireguard': {'port': '51820'}}]}");
}

QJsonObject peerCardRow()
{
    return json("{'name': 'card', 'peerCardId': 'card-1', 'peerSubscriptionId': 'sub-1'}");
}

} // namespace

class TestCoreController : public QObject, public ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void publishesEveryObjectInOrder();
    void handsControllersToOneAnother();
    void prepareConfig_data();
    void prepareConfig();
    void configCheckAnswer_data();
    void configCheckAnswer();
    void connectionErrorShowsBannerThenDisconnected();
    void stateEffects_data();
    void stateEffects();
    void autoConnect_data();
    void autoConnect();
    void openConnectionByIndex();
    void translator_data();
    void translator();
    void catalogueTimer();
    void destructionReleasesEverything();

private:
    void storeRows(const QJsonArray &rows, int defaultIndex = -1);
    void makeRoot();
    template <typename T>
    T *published(const char *name) const
    {
        return qobject_cast<T *>(m_engine->rootContext()->contextProperty(QLatin1String(name)).value<QObject *>());
    }

    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QSharedPointer<VpnConnection> m_vpn;
    std::unique_ptr<CoreController> m_core;
};

void TestCoreController::initTestCase()
{
    QVERIFY(setUpStore("corecontroller"));
    registerConnectionQmlTypes();
}

void TestCoreController::init()
{
    m_settings = std::make_shared<Settings>();
    QVERIFY(m_settings->clearSettings());
}

void TestCoreController::cleanup()
{
    m_core.reset();
    m_engine.reset();
    m_vpn.reset();
    m_settings.reset();
}

void TestCoreController::storeRows(const QJsonArray &rows, int defaultIndex)
{
    QVERIFY(m_settings->setServersArray(rows));
    if (defaultIndex >= 0) {
        ServersModel model(m_settings);
        model.resetModel();
        model.setDefaultServerIndex(defaultIndex);
    }
}

void TestCoreController::makeRoot()
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_vpn.reset(new VpnConnection(m_settings));
    m_core = std::make_unique<CoreController>(m_vpn, m_settings, m_engine.get());
}

void TestCoreController::publishesEveryObjectInOrder()
{
    makeRoot();
    const QQmlRefPointer<QQmlContextData> context = QQmlContextData::get(m_engine->rootContext());
    int previous = -1;
    for (const QString &name : publishedNames) {
        QVERIFY2(m_engine->rootContext()->contextProperty(name).value<QObject *>(), qPrintable(name));
        const int index = context->propertyIndex(name);
        QVERIFY2(index > previous, qPrintable(name + " is published out of order"));
        previous = index;
    }
    QVERIFY(published<ServersModel>("ServersModel"));
    QVERIFY(published<ImportController>("ImportController"));
    QVERIFY(published<SystemController>("SystemController"));
    QVERIFY(published<ContainersModel>("ContainersModel") != published<ContainersModel>("DefaultServerContainersModel"));
    QCOMPARE(m_core->pageController().data(), published<PageController>("PageController"));
}

void TestCoreController::handsControllersToOneAnother()
{
    m_settings->store()->setValue(QStringLiteral("Conf/peerV2Subscriptions"), QStringLiteral("{\"sub-cards\": true}"));
    makeRoot();

    const QStringList injected =
        published<ConnectionController>("ConnectionController")->callsForTesting().filter(QRegularExpression("^set"));
    QCOMPARE(injected, QStringList({"setApiConfigsController", "setPeersImportController", "setHealthCheckController"}));
    QCOMPARE(published<ConnectionReportController>("ConnectionReportController")->callsForTesting(),
             QStringList{"setHealthCheckController"});
    QCOMPARE(published<ServerTestController>("ServerTestController")->callsForTesting(),
             QStringList{"setPeersImportController"});

    // Subscriptions served by location cards are not fetched through the service list.
    auto *api = published<ApiConfigsController>("ApiConfigsController");
    QVERIFY(!api->isLegacyFetchAllowedForTesting("sub-cards"));
    QVERIFY(api->isLegacyFetchAllowedForTesting("sub-list"));
}

void TestCoreController::prepareConfig_data()
{
    QTest::addColumn<bool>("autoSelection");
    QTest::addColumn<QJsonArray>("rows");
    QTest::addColumn<int>("processed");
    QTest::addColumn<bool>("serviceConfigValid");
    QTest::addColumn<QStringList>("connectionCalls");
    QTest::addColumn<bool>("validationAsked");
    QTest::addColumn<QList<int>>("states");

    const QList<int> preparing = {Vpn::Preparing};
    const QList<int> preparingThenDisconnected = {Vpn::Preparing, Vpn::Disconnected};
    QTest::newRow("automatic selection opens whatever is processed")
        << true << QJsonArray{rowWithoutConfig()} << 0 << false << QStringList{"openConnection"} << false << preparing;
    QTest::newRow("a usable configuration opens")
        << false << QJsonArray{rowWithoutConfig(), usableRow()} << 1 << false << QStringList{"openConnection"} << false
        << preparing;
    QTest::newRow("a peer card without configuration opens")
        << false << QJsonArray{usableRow(), peerCardRow()} << 1 << false << QStringList{"openConnection"} << false
        << preparing;
    QTest::newRow("no usable configuration, the service check passes: the configuration is validated")
        << false << QJsonArray{rowWithoutConfig()} << 0 << true << QStringList{} << true << preparing;
    QTest::newRow("no usable configuration, the service check fails: disconnected")
        << false << QJsonArray{rowWithoutConfig()} << 0 << false << QStringList{} << false
        << preparingThenDisconnected;
    QTest::newRow("no processed server: disconnected")
        << false << QJsonArray{} << -1 << false << QStringList{} << false << preparingThenDisconnected;
}

void TestCoreController::prepareConfig()
{
    QFETCH(bool, autoSelection);
    QFETCH(QJsonArray, rows);
    QFETCH(int, processed);
    QFETCH(bool, serviceConfigValid);
    QFETCH(QStringList, connectionCalls);
    QFETCH(bool, validationAsked);
    QFETCH(QList<int>, states);

    storeRows(rows);
    m_settings->store()->setValue(QStringLiteral("Conf/autoServerSelection"), autoSelection);
    makeRoot();
    auto *servers = published<ServersModel>("ServersModel");
    servers->setProcessedServerIndex(processed);
    QCOMPARE(servers->getProcessedServerIndex(), processed);
    auto *connection = published<ConnectionController>("ConnectionController");
    auto *install = published<InstallController>("InstallController");
    published<ApiConfigsController>("ApiConfigsController")->setConfigValidForTesting(serviceConfigValid);
    connection->clearCallsForTesting();
    QSignalSpy announced(m_vpn.data(), &VpnConnection::connectionStateChanged);

    emit connection->prepareConfig();

    QCOMPARE(connection->callsForTesting(), connectionCalls);
    QCOMPARE(install->callsForTesting().contains("validateConfig"), validationAsked);
    QList<int> seen;
    for (const QList<QVariant> &arguments : announced)
        seen << arguments.at(0).value<Vpn::ConnectionState>();
    QCOMPARE(seen, states);
}

void TestCoreController::configCheckAnswer_data()
{
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QStringList>("connectionCalls");
    QTest::addColumn<int>("disconnectedAnnouncements");

    QTest::newRow("a valid configuration opens") << true << QStringList{"openConnection"} << 0;
    QTest::newRow("an invalid one ends in disconnected") << false << QStringList{} << 1;
}

void TestCoreController::configCheckAnswer()
{
    QFETCH(bool, valid);
    QFETCH(QStringList, connectionCalls);
    QFETCH(int, disconnectedAnnouncements);

    makeRoot();
    auto *connection = published<ConnectionController>("ConnectionController");
    connection->clearCallsForTesting();
    QSignalSpy announced(m_vpn.data(), &VpnConnection::connectionStateChanged);

    emit published<InstallController>("InstallController")->configValidated(valid);

    QCOMPARE(connection->callsForTesting(), connectionCalls);
    QCOMPARE(announced.count(), disconnectedAnnouncements);
    if (disconnectedAnnouncements)
        QCOMPARE(announced.at(0).at(0).value<Vpn::ConnectionState>(), Vpn::Disconnected);
}

void TestCoreController::connectionErrorShowsBannerThenDisconnected()
{
    makeRoot();
    QStringList order;
    connect(m_core->pageController().data(), qOverload<qelv::ErrorCode>(&PageController::showErrorMessage), this,
            [&order](qelv::ErrorCode code) { order << QStringLiteral("banner %1").arg(int(code)); });
    connect(m_vpn.data(), &VpnConnection::connectionStateChanged, this,
            [&order](Vpn::ConnectionState state) { order << QStringLiteral("state %1").arg(int(state)); });

    emit published<ConnectionController>("ConnectionController")
        ->connectionErrorOccurred(qelv::ErrorCode::NoInstalledContainersError);
    emit published<ApiConfigsController>("ApiConfigsController")->errorOccurred(qelv::ErrorCode::ApiConfigEmptyError);

    QCOMPARE(order, QStringList({"banner 902", QStringLiteral("state %1").arg(int(Vpn::Disconnected)), "banner 1102"}));
}

void TestCoreController::stateEffects_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("userDisconnect");
    QTest::addColumn<QStringList>("health");
    QTest::addColumn<QStringList>("serverTest");
    QTest::addColumn<QStringList>("report");

    const auto report = [](int state, bool connected, bool user) {
        return QStringList{QStringLiteral("setConnected(%1)").arg(connected ? "true" : "false"),
                           QStringLiteral("onConnectionStateChanged(%1, 101, %2)").arg(state).arg(user ? "true" : "false")};
    };
    QTest::newRow("connecting stops the probe; the test stops")
        << int(Vpn::Connecting) << false << QStringList({"stopProbe", "setTunnelActive(false)"})
        << QStringList{"setTunnelActive(true)"} << report(Vpn::Connecting, false, false);
    QTest::newRow("connected stops the probe and blocks it")
        << int(Vpn::Connected) << false << QStringList({"stopProbe", "setTunnelActive(true)"})
        << QStringList{"setTunnelActive(true)"} << report(Vpn::Connected, true, false);
    QTest::newRow("disconnected frees the probe and the test")
        << int(Vpn::Disconnected) << false << QStringList{"setTunnelActive(false)"}
        << QStringList{"setTunnelActive(false)"} << report(Vpn::Disconnected, false, false);
    QTest::newRow("a user's disconnect is told to the report")
        << int(Vpn::Disconnected) << true << QStringList{"setTunnelActive(false)"}
        << QStringList{"setTunnelActive(false)"} << report(Vpn::Disconnected, false, true);
    QTest::newRow("preparing changes no flag")
        << int(Vpn::Preparing) << false << QStringList{"setTunnelActive(false)"}
        << QStringList{"setTunnelActive(false)"} << report(Vpn::Preparing, false, false);
    QTest::newRow("reconnecting counts as no tunnel")
        << int(Vpn::Reconnecting) << false << QStringList{"setTunnelActive(false)"}
        << QStringList{"setTunnelActive(false)"} << report(Vpn::Reconnecting, false, false);
    QTest::newRow("an error counts as no tunnel")
        << int(Vpn::Error) << false << QStringList{"setTunnelActive(false)"} << QStringList{"setTunnelActive(false)"}
        << report(Vpn::Error, false, false);
}

void TestCoreController::stateEffects()
{
    QFETCH(int, state);
    QFETCH(bool, userDisconnect);
    QFETCH(QStringList, health);
    QFETCH(QStringList, serverTest);
    QFETCH(QStringList, report);

    makeRoot();
    auto *healthCheck = published<HealthCheckController>("HealthCheckController");
    auto *test = published<ServerTestController>("ServerTestController");
    auto *reports = published<ConnectionReportController>("ConnectionReportController");
    published<ConnectionController>("ConnectionController")->setUserDisconnectRequestedForTesting(userDisconnect);
    for (PendingComponent *component : std::initializer_list<PendingComponent *>{healthCheck, test, reports})
        component->clearCallsForTesting();

    emit m_vpn->connectionStateChanged(Vpn::ConnectionState(state));

    QCOMPARE(healthCheck->callsForTesting(), health);
    QCOMPARE(test->callsForTesting(), serverTest);
    QCOMPARE(reports->callsForTesting(), report);
}

void TestCoreController::autoConnect_data()
{
    QTest::addColumn<bool>("autoConnect");
    QTest::addColumn<QJsonArray>("rows");
    QTest::addColumn<bool>("opens");

    QTest::newRow("switched on with a default server") << true << QJsonArray{usableRow()} << true;
    QTest::newRow("a fresh installation has no server to open") << true << QJsonArray{} << false;
    QTest::newRow("switched off") << false << QJsonArray{usableRow()} << false;
}

void TestCoreController::autoConnect()
{
    QFETCH(bool, autoConnect);
    QFETCH(QJsonArray, rows);
    QFETCH(bool, opens);

    storeRows(rows, rows.isEmpty() ? -1 : 0);
    m_settings->setAutoConnect(autoConnect);
    QElapsedTimer sinceStart;
    sinceStart.start();
    makeRoot();
    auto *connection = published<ConnectionController>("ConnectionController");
    QCoreApplication::processEvents();
    QVERIFY(!connection->callsForTesting().contains("openConnection"));

    if (opens) {
        QTRY_VERIFY_WITH_TIMEOUT(connection->callsForTesting().contains("openConnection"), 10000);
        QVERIFY2(sinceStart.elapsed() >= CoreController::autoConnectDelayMs, qPrintable(QString::number(sinceStart.elapsed())));
        return;
    }
    // Past the moment it would have fired.
    QTimer past;
    past.setSingleShot(true);
    QSignalSpy passed(&past, &QTimer::timeout);
    past.start(CoreController::autoConnectDelayMs + 200);
    QVERIFY(passed.wait(10000));
    QVERIFY(!connection->callsForTesting().contains("openConnection"));
}

void TestCoreController::openConnectionByIndex()
{
    storeRows({usableRow(), rowWithoutConfig(), usableRow()}, 0);
    makeRoot();
    auto *connection = published<ConnectionController>("ConnectionController");
    connection->clearCallsForTesting();

    m_core->openConnectionByIndex(2);

    auto *servers = published<ServersModel>("ServersModel");
    QCOMPARE(servers->getProcessedServerIndex(), 2);
    QCOMPARE(servers->getDefaultServerIndex(), 2);
    QCOMPARE(m_settings->defaultServerIndex(), 2);
    QCOMPARE(connection->callsForTesting(), QStringList{"toggleConnection"});
}

void TestCoreController::translator_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("file");

    QTest::newRow("German has no catalogue: English stays") << "de_DE" << QString();
    QTest::newRow("British English takes the English catalogue") << "en_GB" << ":/translations/velmorin_en.qm";
    QTest::newRow("Russian") << "ru_RU" << ":/translations/velmorin_ru.qm";
    QTest::newRow("Ukrainian") << "uk_UA" << ":/translations/velmorin_uk.qm";
}

void TestCoreController::translator()
{
    QFETCH(QString, locale);
    QFETCH(QString, file);

    m_settings->setAppLanguage(QLocale(QLocale::French, QLocale::France));
    makeRoot();
    const QString before = m_settings->store()->value(QStringLiteral("Conf/appLanguage")).toString();
    QCOMPARE(before, QLocale(QLocale::English).name()); // French has no catalogue either
    auto *language = published<LanguageModel>("LanguageModel");
    auto *connection = published<ConnectionController>("ConnectionController");
    connection->clearCallsForTesting();
    QSignalSpy updated(m_core.get(), &CoreController::translationsUpdated);
    QSignalSpy relayed(language, &LanguageModel::translationsUpdated);
    QSignalSpy website(m_core.get(), &CoreController::websiteUrlChanged);

    // The language page asks through the model.
    emit language->updateTranslations(QLocale(locale));

    const QTranslator *translator = m_core->translatorForTesting();
    QCOMPARE(translator->filePath(), file);
    const QString stored = m_settings->store()->value(QStringLiteral("Conf/appLanguage")).toString();
    if (file.isEmpty())
        QCOMPARE(stored, QLocale(QLocale::English).name());
    else // kept when the catalogue has no text yet, so nothing was installed
        QCOMPARE(stored, translator->isEmpty() ? before : locale);
    QCOMPARE(updated.count(), 1);
    QCOMPARE(relayed.count(), 1);
    QCOMPARE(website.count(), 1);
    QCOMPARE(website.at(0).at(0).toString(), language->getCurrentSiteUrl());
    QCOMPARE(connection->callsForTesting(), QStringList{"onTranslationsUpdated"});
}

void TestCoreController::catalogueTimer()
{
    makeRoot();
    auto *api = published<ApiConfigsController>("ApiConfigsController");
    QCOMPARE(api->callsForTesting(), QStringList{});
    QTRY_COMPARE(api->callsForTesting(), QStringList{"checkCatalogVersion"}); // once at start-up

    QTimer *catalogue = nullptr;
    for (QTimer *timer : m_core->findChildren<QTimer *>()) {
        if (timer->isActive() && !timer->isSingleShot()) {
            QVERIFY2(!catalogue, "one repeating timer");
            catalogue = timer;
        }
    }
    QVERIFY(catalogue);
    QCOMPARE(catalogue->interval(), 1800000);
    QVERIFY(QMetaObject::invokeMethod(catalogue, "timeout"));
    QCOMPARE(api->callsForTesting(), QStringList({"checkCatalogVersion", "checkCatalogVersion"}));
}

void TestCoreController::destructionReleasesEverything()
{
    storeRows({usableRow()}, 0);
    makeRoot();
    QStringList destroyed;
    for (const QString &name : publishedNames) {
        QObject *object = m_engine->rootContext()->contextProperty(name).value<QObject *>();
        connect(object, &QObject::destroyed, this, [&destroyed, name] { destroyed << name; });
    }
    QPointer<QTranslator> translator(m_core->translatorForTesting());

    m_core.reset();

    QCOMPARE(QSet<QString>(destroyed.cbegin(), destroyed.cend()),
             QSet<QString>(publishedNames.cbegin(), publishedNames.cend()));
    // The shared objects the test still holds outlive the root.
    QCOMPARE(m_vpn->lastError(), qelv::ErrorCode::InternalError);
    QVERIFY(m_settings->store());
}

QTEST_MAIN(TestCoreController)
#include "tst_corecontroller.moc"
