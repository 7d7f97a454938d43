// The composition root: what it publishes, in which order and with which parent, how it
// answers a connection request and a connection-state change, the automatic connection,
// the language, the settings switches that reach the server list and the service, the
// split presets and the catalogue timer.

#include "../servers/serverstesting.h"
#include "publishedobject.h"

#include "alloweddnscontroller.h"
#include "alloweddnsmodel.h"
#include "apiconfigscontroller.h"
#include "apiservicesmodel.h"
#include "appsplittunnelingcontroller.h"
#include "appsplittunnelingmodel.h"
#include "connectioncontroller.h"
#include "connectionqmltypes.h"
#include "containersmodel.h"
#include "contextmarkingtranslator.h"
#include "corecontroller.h"
#include "focuscontroller.h"
#include "importcontroller.h"
#include "installcontroller.h"
#include "ipcendpoints.h"
#include "keyactivationcontroller.h"
#include "languagemodel.h"
#include "localsubnetexclusionscontroller.h"
#include "localsubnetexclusionsmodel.h"
#include "pagecontroller.h"
#include "recordingsources.h"
#include "servicesocket.h"
#include "secureqsettings.h"
#include "serversmodel.h"
#include "settingscontroller.h"
#include "sitescontroller.h"
#include "sitesmodel.h"
#include "splitpresets.h"
#include "splitpresetsmodel.h"
#include "systemcontroller.h"
#include "systemtraynotificationhandler.h"
#include "testgateway.h"
#include "vpnconnection.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSignalSpy>
#include <QTimer>
#include <QTranslator>
#include <QtQml/private/qqmlcontextdata_p.h>
#include <QtTest>

#include <optional>

using namespace serverstesting;
using testsupport::TestGateway;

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

// What the tables make with the composition root as parent; everything else has none.
const QSet<QString> childrenOfTheRoot = {
    "ContainersModel", "DefaultServerContainersModel", "ServersModel", "LanguageModel", "SitesModel",
    "AllowedDnsModel", "LocalSubnetExclusionsModel", "AppSplitTunnelingModel", "ApiServicesModel", "ApiCountryModel",
    "ApiAccountInfoModel", "ApiDevicesModel", "FocusController", "SplitPresetsModel", "HealthCheckController",
    "ServerTestController"};

// The two gateway paths whose requests the tests count. Keeping them here ties each count to one
// endpoint, so a request to another path does not disturb it.
const QString splitPresetsPath = QStringLiteral("/v1/split_presets");
const QString configPath = QStringLiteral("/v1/config");

// The stored last_config inside the container is what lets this row open directly: prepareConfig
// expects an attempt for it with no configuration check at all.
QJsonObject usableRow()
{
    return json("{'name': 'usable', 'hostName': '192.0.2.1', 'defaultContainer': 'ostrelo-wireguard',"
                " 'containers': [{'container': 'ostrelo-wireguard', 'wireguard': {'last_config': '{}'}}]}");
}

// It has the same container as usableRow but only a port in place of last_config, so prepareConfig
// has to fall back to the check of the default server. The other host name also lets the tray test
// tell the two rows apart.
QJsonObject rowWithoutConfig()
{
    return json("{'name': 'bare', 'hostName': '192.0.2.2', 'defaultContainer': 'ostrelo-wireguard',"
                " 'containers': [{'container': 'ostrelo-wireguard', 'wireguard': {'port': '51820'}}]}");
}

// It has neither host nor containers, only the two card identifiers. prepareConfig still expects
// it to open without a check, which sets it apart from rowWithoutConfig.
QJsonObject peerCardRow()
{
    return json("{'name': 'card', 'peerCardId': 'card-1', 'peerSubscriptionId': 'sub-1'}");
}

// A row of a subscription of the service, connectable as stored.
QJsonObject serviceRow()
{
    // The host name comes back as the endpoint of the connect notice in
    // handsControllersToOneAnother, so the two values have to change together.
    return json("{'name': 'service', 'config_version': 2, 'hostName': '192.0.2.3', 'defaultContainer': 'ostrelo-xray',"
                " 'containers': [{'container': 'ostrelo-xray', 'xray': {'last_config': '{}'}}],"
                " 'api_config': {'service_protocol': 'vless', 'service_type': 'qelv-access', 'connection_uuid': 'conn-1',"
                " 'node_id': 'node-1', 'auth_data': {'api_key': 'key-1'}}, 'auth_data': {'api_key': 'key-1'}}");
}

} // namespace

// Drives a real CoreController against a recorded service and a local gateway. Every test fills
// the settings first and then calls makeRoot itself, because what is stored beforehand is part of
// what is tested. Signals are then emitted on the published objects or on m_vpn, and the effects
// are read from spies, from m_attempts or from the two recorders. The gateway and the service live
// for the whole run, while settings, engine, connection object and root are new for each test and
// each data row.
class TestCoreController : public QObject, public ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Qt Test calls init and cleanup around each test function and also around each data row, so
    // no row sees the settings or the root of the one before.
    void init();
    void cleanup();

    void publishesEveryObjectInOrder();
    void parentsAsTheTablesSay();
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
    void settingsSwitchesReachTheirReceivers();
    void splitPresetsFetchedAtStartAndOnExpandedStacks();
    void catalogueTimer();
    void trayIsWiredToTheRoot();
    void destructionReleasesEverything();

private:
    // With the default index of -1 only the rows are written and no default server is chosen.
    void storeRows(const QJsonArray &rows, int defaultIndex = -1);
    // Call it after the settings are filled, and before published or detachedConnection, which
    // both need the objects it makes.
    void makeRoot();
    // The test stands in for the tunnel: the connection controller's dials and disconnects
    // stop here, and each attempt it starts is counted (at its service check).
    ConnectionController *detachedConnection();
    // Looks the object up in the root context of the current engine, so it works only between
    // makeRoot and the end of the test. The context only refers to the object; the caller does not
    // own it.
    template <typename T>
    T *published(const char *name) const
    {
        return publishedIn<T>(m_engine.get(), name);
    }

    // The service's API gateway of these tests: the split presets are fetched from it.
    TestGateway m_gateway;
    // The recorder and its host are set up once in initTestCase. Only the recorded calls are
    // cleared between tests.
    RecordingIpcInterface m_service;
    std::optional<TestHost> m_host;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QSharedPointer<VpnConnection> m_vpn;
    // Declared after the engine and the connection object, so that it is also destroyed before
    // them if the members go without cleanup.
    std::unique_ptr<CoreController> m_core;
    // Counts service checks, not dials. detachedConnection sets it back to zero, so attempts made
    // before that call are not included.
    int m_attempts = 0;
};

void TestCoreController::initTestCase()
{
    // The store has to be in place before init makes the first Settings object, and the service is
    // served under the same home path.
    QVERIFY(setUpStore("corecontroller"));
    registerConnectionQmlTypes();
    QVERIFY(m_gateway.start());
    QVERIFY(serveRecordingService(m_home.path(), m_service, m_host));
}

void TestCoreController::init()
{
    // Clearing through a new Settings object removes the rows, language and switches that the
    // previous test stored, so each test starts from the defaults.
    m_settings = std::make_shared<Settings>();
    QVERIFY(m_settings->clearSettings());
    // Both recorders outlive the tests, and exact counts such as a single request in total hold
    // only if they start empty.
    m_gateway.clear();
    m_service.calls.clear();
}

void TestCoreController::cleanup()
{
    // The root goes first: it was given the engine as a plain pointer, and the connection object
    // and settings are shared with it. Qt Test also runs this after a failed or early ended test,
    // when some of these may be null, and resetting a null pointer does nothing.
    m_core.reset();
    m_engine.reset();
    m_vpn.reset();
    m_settings.reset();
}

void TestCoreController::storeRows(const QJsonArray &rows, int defaultIndex)
{
    // Stored through the settings rather than through the root's own model, so the rows are
    // already there when makeRoot builds that model.
    QVERIFY(m_settings->setServersArray(rows));
    if (defaultIndex >= 0) {
        // A short-lived model on the same settings writes the default index. It loads the rows
        // with resetModel first, so that the index refers to the rows just stored, and it is gone
        // before the root makes its own model.
        ServersModel model(m_settings);
        model.resetModel();
        model.setDefaultServerIndex(defaultIndex);
    }
}

// Builds the engine, the connection object and the root in the order in which they need each
// other. The test keeps a share of m_vpn and m_settings, which lets it emit tunnel states itself
// and read back what the root stored.
void TestCoreController::makeRoot()
{
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_vpn.reset(new VpnConnection(m_settings, &splitpresets::mergeBuiltinPresets));
    m_core = std::make_unique<CoreController>(m_vpn, m_settings, m_engine.get());
}

// Call it after makeRoot, since that is when the connections it cuts are made. It returns null
// when no controller is published, so callers verify the result before using it.
ConnectionController *TestCoreController::detachedConnection()
{
    auto *connection = published<ConnectionController>("ConnectionController");
    if (!connection)
        return nullptr;
    // Only the link to the tunnel object is cut. The controller still emits both signals, so a
    // QSignalSpy on connectToVpn keeps counting dials while no tunnel is started.
    QObject::disconnect(connection, &ConnectionController::connectToVpn, m_vpn.data(), &VpnConnection::connectToVpn);
    QObject::disconnect(connection, &ConnectionController::disconnectFromVpn, m_vpn.data(),
                        &VpnConnection::disconnectFromVpn);
    // Set back here so that a test counts only the attempts made after it took hold of the
    // controller.
    m_attempts = 0;
    // Both callbacks answer true, which lets an attempt go on as far as the dial signal. Only the
    // first one counts, so one attempt adds exactly one.
    connection->setServiceCheckForTesting(
        [this] {
            ++m_attempts;
            return true;
        },
        [] { return true; });
    return connection;
}

void TestCoreController::publishesEveryObjectInOrder()
{
    makeRoot();
    // The public QQmlContext can look a name up but does not tell its position. The private
    // context data gives each property an index in the order of publishing, which is what the
    // order check needs.
    const QQmlRefPointer<QQmlContextData> context = QQmlContextData::get(m_engine->rootContext());
    // Starts below every valid index, so the first name passes even at index 0.
    int previous = -1;
    for (const QString &name : publishedNames) {
        QVERIFY2(m_engine->rootContext()->contextProperty(name).value<QObject *>(), qPrintable(name));
        const int index = context->propertyIndex(name);
        // The index must grow from name to name but may skip values. Indexes 0, 1, 3 pass, so
        // another property may sit in between, while 0, 2, 1 fail at the third name. A new object
        // therefore has to be put at its right place in publishedNames.
        QVERIFY2(index > previous, qPrintable(name + " is published out of order"));
        previous = index;
    }
    // The built classes themselves, not stand-ins of their names.
    QVERIFY(published<ServersModel>("ServersModel"));
    QVERIFY(published<ConnectionController>("ConnectionController"));
    QVERIFY(published<KeyActivationController>("KeyActivationController"));
    QVERIFY(published<LanguageModel>("LanguageModel"));
    QVERIFY(published<SitesModel>("SitesModel"));
    QVERIFY(published<AllowedDnsModel>("AllowedDnsModel"));
    QVERIFY(published<LocalSubnetExclusionsModel>("LocalSubnetExclusionsModel"));
    QVERIFY(published<AppSplitTunnelingModel>("AppSplitTunnelingModel"));
    QVERIFY(published<ApiServicesModel>("ApiServicesModel"));
    QVERIFY(published<PageController>("PageController"));
    QVERIFY(published<FocusController>("FocusController"));
    QVERIFY(published<InstallController>("InstallController"));
    QVERIFY(published<ImportController>("ImportController"));
    QVERIFY(published<SettingsController>("SettingsController"));
    QVERIFY(published<SitesController>("SitesController"));
    QVERIFY(published<AllowedDnsController>("AllowedDnsController"));
    QVERIFY(published<LocalSubnetExclusionsController>("LocalSubnetExclusionsController"));
    QVERIFY(published<AppSplitTunnelingController>("AppSplitTunnelingController"));
    QVERIFY(published<SystemController>("SystemController"));
    QVERIFY(published<ApiConfigsController>("ApiConfigsController"));
    QVERIFY(published<SplitPresetsModel>("SplitPresetsModel"));
    // Both names carry the same class, so the type alone would not show it if one object were
    // published twice.
    QVERIFY(published<ContainersModel>("ContainersModel") != published<ContainersModel>("DefaultServerContainersModel"));
    // The accessor used by code outside QML must give the same object that QML sees, not a second
    // controller.
    QCOMPARE(m_core->pageController().data(), published<PageController>("PageController"));
}

void TestCoreController::parentsAsTheTablesSay()
{
    makeRoot();
    for (const QString &name : publishedNames) {
        QObject *object = m_engine->rootContext()->contextProperty(name).value<QObject *>();
        QVERIFY2(object, qPrintable(name));
        // A QObject parent deletes its children, so an object that has another owner must not have
        // the root as parent too. Names missing from childrenOfTheRoot are therefore required to
        // have no parent at all, not just a different one.
        QObject *expected = childrenOfTheRoot.contains(name) ? m_core.get() : nullptr;
        QVERIFY2(object->parent() == expected, qPrintable(name));
    }
}

void TestCoreController::handsControllersToOneAnother()
{
    // Written before the root is made and naming only sub-cards. The last two checks of this test
    // rest on it: sub-cards is refused the legacy fetch, and sub-list, which is not in the map, is
    // allowed it.
    m_settings->store()->setValue(QStringLiteral("Conf/peerV2Subscriptions"), QStringLiteral("{\"sub-cards\": true}"));
    storeRows({serviceRow()}, 0);
    m_settings->setTelemetryEnabled(true);
    makeRoot();
    // init has cleared the settings, so the endpoint has to be set again in each test that expects
    // requests at the local gateway.
    m_settings->setGatewayEndpoint(m_gateway.baseUrl());
    ConnectionController *connection = detachedConnection();
    QVERIFY(connection);
    QSignalSpy dialled(connection, &ConnectionController::connectToVpn);
    QVERIFY(published<PeersImportController>("PeersImportController"));

    // A service row needs no peer tunnel: the peer-card controller lets the dial go on.
    connection->openConnection();
    // No event loop runs between the call and this check, so the dial has to be emitted within
    // openConnection itself.
    QCOMPARE(dialled.count(), 1);

    // Once connected, the service API controller hears of the endpoint and tells the gateway.
    emit m_vpn->connectionStateChanged(Vpn::Connected);
    // The notice travels over a real socket, so the check retries while events are processed. It
    // also makes sure that there is exactly one request before first() reads it.
    QTRY_COMPARE(m_gateway.requestsTo(configPath).size(), 1);
    const QJsonObject notice = m_gateway.requestsTo(configPath).first().payloadJson();
    QCOMPARE(notice.value("is_connect_event"), QJsonValue(true));
    // This is the host name of serviceRow, the default server, so the endpoint has passed from the
    // connection side to the API controller.
    QCOMPARE(notice.value("endpoint"), QJsonValue("192.0.2.3"));

    // The two comparisons are of pointers: each controller must hold the very object that is
    // published, because a second instance would keep state of its own.
    QCOMPARE(published<ConnectionReportController>("ConnectionReportController")->healthCheckControllerForTesting(),
             published<HealthCheckController>("HealthCheckController"));
    QCOMPARE(published<ServerTestController>("ServerTestController")->peersImportControllerForTesting(),
             published<PeersImportController>("PeersImportController"));

    // Subscriptions served by location cards are not fetched through the service list.
    auto *api = published<ApiConfigsController>("ApiConfigsController");
    QVERIFY(!api->isLegacyFetchAllowedForTesting("sub-cards"));
    QVERIFY(api->isLegacyFetchAllowedForTesting("sub-list"));
}

void TestCoreController::prepareConfig_data()
{
    QTest::addColumn<bool>("autoSelection");
    QTest::addColumn<QJsonArray>("rows");
    QTest::addColumn<int>("defaultIndex");
    QTest::addColumn<int>("processed");
    QTest::addColumn<int>("attempts");
    // The list holds one entry for each time the check answered, so an empty list means that it
    // must not run at all.
    QTest::addColumn<QList<bool>>("validations"); // the answers of the configuration check
    QTest::addColumn<QList<int>>("states");

    // Every row starts with Preparing. Disconnected follows only where nothing could be opened, so
    // that the state does not stay at Preparing.
    const QList<int> preparing = {Vpn::Preparing};
    const QList<int> preparingThenDisconnected = {Vpn::Preparing, Vpn::Disconnected};
    QTest::newRow("automatic selection opens whatever is processed")
        << true << QJsonArray{rowWithoutConfig()} << 0 << 0 << 1 << QList<bool>{}
        << preparing;
    // The default server, row 0, has no configuration and the processed one, row 1, has. One
    // attempt without a check shows that the processed row decides.
    QTest::newRow("a usable configuration opens")
        << false << QJsonArray{rowWithoutConfig(), usableRow()} << 0 << 1 << 1
        << QList<bool>{} << preparing;
    QTest::newRow("a peer card without configuration opens")
        << false << QJsonArray{usableRow(), peerCardRow()} << 0 << 1 << 1
        << QList<bool>{} << preparing;
    // A server of the user's own passes the service check; the default server is validated.
    QTest::newRow("no usable configuration, the default server has one: validated and opened")
        << false << QJsonArray{rowWithoutConfig(), usableRow()} << 1 << 0 << 1
        << QList<bool>{true} << preparing;
    // The processed row and the default server are the same bare row here, so the check has
    // nothing to fall back on: it answers false, no attempt is made and the state ends at
    // Disconnected.
    QTest::newRow("no usable configuration, nor on the default server: disconnected")
        << false << QJsonArray{rowWithoutConfig()} << 0 << 0 << 0 << QList<bool>{false}
        << preparingThenDisconnected;
    // With no rows both indexes are -1. The request still has to be answered by a failed check and
    // a final Disconnected.
    QTest::newRow("no processed server: disconnected")
        << false << QJsonArray{} << -1 << -1 << 0 << QList<bool>{false} << preparingThenDisconnected;
}

void TestCoreController::prepareConfig()
{
    QFETCH(bool, autoSelection);
    QFETCH(QJsonArray, rows);
    QFETCH(int, defaultIndex);
    QFETCH(int, processed);
    QFETCH(int, attempts);
    QFETCH(QList<bool>, validations);
    QFETCH(QList<int>, states);

    storeRows(rows, defaultIndex);
    // Stored before the root exists and directly under its key, so the root finds the switch
    // already set.
    m_settings->store()->setValue(QStringLiteral("Conf/autoServerSelection"), autoSelection);
    makeRoot();
    auto *servers = published<ServersModel>("ServersModel");
    servers->setProcessedServerIndex(processed);
    // Confirms the starting point: the model accepted the processed index, -1 included, and
    // setting it did not move the default server.
    QCOMPARE(servers->getProcessedServerIndex(), processed);
    QCOMPARE(servers->getDefaultServerIndex(), defaultIndex);
    ConnectionController *connection = detachedConnection();
    QVERIFY(connection);
    // The spies are made only now, so signals from start-up and from setting the indexes are not
    // counted.
    QSignalSpy validated(published<InstallController>("InstallController"), &InstallController::configValidated);
    QSignalSpy announced(m_vpn.data(), &VpnConnection::connectionStateChanged);

    // The signal is emitted in place of the user's request. The root's handler runs within the
    // emit, which is why the results are compared at once without waiting.
    emit connection->prepareConfig();

    QCOMPARE(m_attempts, attempts);
    // Each spy entry is the argument list of one emission. Collecting the first arguments into a
    // list checks number, order and values in one comparison.
    QList<bool> answers;
    for (const QList<QVariant> &arguments : validated)
        answers << arguments.at(0).toBool();
    QCOMPARE(answers, validations);
    QList<int> seen;
    for (const QList<QVariant> &arguments : announced)
        seen << arguments.at(0).value<Vpn::ConnectionState>();
    QCOMPARE(seen, states);
}

void TestCoreController::configCheckAnswer_data()
{
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("disconnectedAnnouncements");

    QTest::newRow("a valid configuration opens") << true << 1 << 0;
    QTest::newRow("an invalid one ends in disconnected") << false << 0 << 1;
}

void TestCoreController::configCheckAnswer()
{
    QFETCH(bool, valid);
    QFETCH(int, attempts);
    QFETCH(int, disconnectedAnnouncements);

    storeRows({usableRow()}, 0);
    makeRoot();
    QVERIFY(detachedConnection());
    QSignalSpy announced(m_vpn.data(), &VpnConnection::connectionStateChanged);

    // The answer is announced without running the check, so only the root's reaction to it is
    // tested. The stored row is usable in both cases, which shows that an invalid answer alone is
    // enough to prevent the attempt.
    emit published<InstallController>("InstallController")->configValidated(valid);

    QCOMPARE(m_attempts, attempts);
    QCOMPARE(announced.count(), disconnectedAnnouncements);
    // The entry is read only where one is expected, and the count has been compared just before,
    // so at(0) exists.
    if (disconnectedAnnouncements)
        QCOMPARE(announced.at(0).at(0).value<Vpn::ConnectionState>(), Vpn::Disconnected);
}

void TestCoreController::connectionErrorShowsBannerThenDisconnected()
{
    makeRoot();
    // Both receivers append to one list, because two separate spies would show the counts but not
    // which signal came first.
    QStringList order;
    // showErrorMessage is overloaded, so the variant that takes an error code has to be picked
    // explicitly for the pointer to be unambiguous.
    connect(m_core->pageController().data(), qOverload<qelv::ErrorCode>(&PageController::showErrorMessage), this,
            [&order](qelv::ErrorCode code) { order << QStringLiteral("banner %1").arg(int(code)); });
    connect(m_vpn.data(), &VpnConnection::connectionStateChanged, this,
            [&order](Vpn::ConnectionState state) { order << QStringLiteral("state %1").arg(int(state)); });

    emit published<ConnectionController>("ConnectionController")
        ->connectionErrorOccurred(qelv::ErrorCode::NoInstalledContainersError);
    // An error of the service API only shows its banner. A state change would add a further entry
    // and fail the comparison below.
    emit published<ApiConfigsController>("ApiConfigsController")->errorOccurred(qelv::ErrorCode::ApiConfigEmptyError);

    // The connection error gives banner 902 and then Disconnected, and the API error adds banner
    // 1102 with nothing after it. A swapped order, a repeated banner or an extra state would all
    // change the list.
    QCOMPARE(order, QStringList({"banner 902", QStringLiteral("state %1").arg(int(Vpn::Disconnected)), "banner 1102"}));
}

void TestCoreController::stateEffects_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("userDisconnect");
    QTest::addColumn<bool>("tunnelActive");
    QTest::addColumn<bool>("testTunnel");
    // Whether the report controller was told that the tunnel is up.
    QTest::addColumn<bool>("report");
    // The only state in which the two tunnel flags differ: the server test already counts a tunnel
    // as present while the health check does not yet.
    QTest::newRow("connecting stops the probe; the test stops")
        << int(Vpn::Connecting) << false << false
        << true << false;
    QTest::newRow("connected stops the probe and blocks it")
        << int(Vpn::Connected) << false << true
        << true << true;
    QTest::newRow("disconnected frees the probe and the test")
        << int(Vpn::Disconnected) << false << false
        << false << false;
    // The expected flags equal those of the plain disconnect, so a disconnect asked for by the
    // user must leave the same state behind.
    QTest::newRow("a user's disconnect is told to the report")
        << int(Vpn::Disconnected) << true << false
        << false << false;
    QTest::newRow("preparing changes no flag")
        << int(Vpn::Preparing) << false << false
        << false << false;
    QTest::newRow("reconnecting counts as no tunnel")
        << int(Vpn::Reconnecting) << false << false
        << false << false;
    // The connection controller's failure funnel takes the error (a retry or its banner);
    // here it counts as no tunnel.
    QTest::newRow("an error counts as no tunnel")
        << int(Vpn::Error) << false << false
        << false << false;
}

void TestCoreController::stateEffects()
{
    QFETCH(int, state);
    QFETCH(bool, userDisconnect);
    QFETCH(bool, tunnelActive);
    QFETCH(bool, testTunnel);
    QFETCH(bool, report);

    makeRoot();
    auto *healthCheck = published<HealthCheckController>("HealthCheckController");
    auto *test = published<ServerTestController>("ServerTestController");
    auto *reports = published<ConnectionReportController>("ConnectionReportController");
    ConnectionController *connection = detachedConnection();
    QVERIFY(connection);
    if (userDisconnect)
        connection->closeConnection();
    // Each flag first gets the opposite of its expected value, so a handler that leaves it alone
    // cannot pass by chance. For Connected all three are expected to be true and therefore start
    // as false. This comes after closeConnection, so nothing that call does can undo the
    // preparation.
    reports->setConnected(!report);
    healthCheck->setTunnelActive(!tunnelActive);
    test->setTunnelActive(!testTunnel);

    // The test emits the state on the shared connection object, in place of a real tunnel, and all
    // three controllers have to be updated before the emit returns.
    emit m_vpn->connectionStateChanged(Vpn::ConnectionState(state));

    QCOMPARE(healthCheck->tunnelActive(), tunnelActive);
    QCOMPARE(test->tunnelActive(), testTunnel);
    QCOMPARE(reports->connectedForTesting(), report);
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
    // Started before the root is made, so the measured time covers the whole delay of the
    // automatic connection.
    QElapsedTimer sinceStart;
    sinceStart.start();
    makeRoot();
    QVERIFY(detachedConnection());
    // Handles what is already queued, so an attempt posted without the delay would show up here.
    // The controller was detached before this point, so such an attempt would be counted and not
    // dialled.
    QCoreApplication::processEvents();
    QCOMPARE(m_attempts, 0);

    if (opens) {
        QTRY_VERIFY_WITH_TIMEOUT(m_attempts == 1, 10000);
        // The attempt must not come early. The upper limit is the generous 10 seconds of the wait
        // above, so a slow machine does not fail the test.
        QVERIFY2(sinceStart.elapsed() >= CoreController::autoConnectDelayMs, qPrintable(QString::number(sinceStart.elapsed())));
        return;
    }
    // Past the moment it would have fired.
    QTimer past;
    past.setSingleShot(true);
    QSignalSpy passed(&past, &QTimer::timeout);
    // This timer starts after the root's and runs 200 ms longer, so an automatic connection would
    // have come before it ends.
    past.start(CoreController::autoConnectDelayMs + 200);
    // Waiting runs the event loop, without which no delayed attempt could fire and the zero below
    // would prove nothing.
    QVERIFY(passed.wait(10000));
    QCOMPARE(m_attempts, 0);
}

void TestCoreController::openConnectionByIndex()
{
    // The default is row 0 and the test opens row 2, so both indexes have to move. Row 1 has no
    // configuration, so an index that is off by one would not open directly.
    storeRows({usableRow(), rowWithoutConfig(), usableRow()}, 0);
    makeRoot();
    ConnectionController *connection = detachedConnection();
    QVERIFY(connection);
    // prepareConfig is a signal of the controller, so the spy shows that the request takes the
    // same way as one from the connect button's toggle.
    QSignalSpy requested(connection, &ConnectionController::prepareConfig);

    // Nothing is connected: the toggle asks for a connection, and the row has a usable one.
    m_core->openConnectionByIndex(2);

    auto *servers = published<ServersModel>("ServersModel");
    QCOMPARE(servers->getProcessedServerIndex(), 2);
    QCOMPARE(servers->getDefaultServerIndex(), 2);
    // The new default has to reach the settings as well as the model, or it would be lost at the
    // next start.
    QCOMPARE(m_settings->defaultServerIndex(), 2);
    QCOMPARE(requested.count(), 1);
    QCOMPARE(m_attempts, 1);
}

void TestCoreController::translator_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("fallback"); // no catalogue of its own: English is loaded and stored

    QTest::newRow("German has no catalogue: the English one") << "de_DE" << ":/translations/velmorin_en.qm" << true;
    QTest::newRow("the C locale has none either: the English one") << "C" << ":/translations/velmorin_en.qm" << true;
    // The file is the same as in the fallback rows, but the locale has a catalogue, so the stored
    // language may stay en_GB and is not replaced by plain English.
    QTest::newRow("British English takes the English catalogue") << "en_GB" << ":/translations/velmorin_en.qm" << false;
    QTest::newRow("Russian") << "ru_RU" << ":/translations/velmorin_ru.qm" << false;
    QTest::newRow("Ukrainian") << "uk_UA" << ":/translations/velmorin_uk.qm" << false;
}

void TestCoreController::translator()
{
    QFETCH(QString, locale);
    QFETCH(QString, file);
    QFETCH(bool, fallback);

    // French is stored before the start, so the root has to go through the fallback once while it
    // is being made.
    m_settings->setAppLanguage(QLocale(QLocale::French, QLocale::France));
    makeRoot();
    const QString before = m_settings->store()->value(QStringLiteral("Conf/appLanguage")).toString();
    QCOMPARE(before, QLocale(QLocale::English).name()); // French has no catalogue either
    auto *language = published<LanguageModel>("LanguageModel");
    // The spies come after makeRoot, so the language loaded at start-up is not counted and each
    // expected count below is exactly one.
    QSignalSpy connectionTexts(published<ConnectionController>("ConnectionController"),
                               &ConnectionController::connectionStateChanged);
    QSignalSpy updated(m_core.get(), &CoreController::translationsUpdated);
    QSignalSpy relayed(language, &LanguageModel::translationsUpdated);
    QSignalSpy website(m_core.get(), &CoreController::websiteUrlChanged);

    // The language page asks through the model.
    emit language->updateTranslations(QLocale(locale));

    const QTranslator *translator = m_core->translatorForTesting();
    // The path tells which catalogue was picked even when that catalogue holds no text and so was
    // not installed.
    QCOMPARE(translator->filePath(), file);
    const QString stored = m_settings->store()->value(QStringLiteral("Conf/appLanguage")).toString();
    if (fallback)
        QCOMPARE(stored, QLocale(QLocale::English).name());
    else // kept when the catalogue has no text yet, so nothing was installed
        QCOMPARE(stored, translator->isEmpty() ? before : locale);
    // English texts with a number read in the number's form.
    if (file.endsWith("_en.qm"))
        QCOMPARE(QCoreApplication::translate("PageSetupWizardConfigSource", "Found %n configuration(s). Add them all?",
                                             nullptr, 1),
                 QStringLiteral("Found 1 configuration. Add it?"));
    QCOMPARE(updated.count(), 1);
    QCOMPARE(relayed.count(), 1);
    QCOMPARE(website.count(), 1);
    // The address is announced for the new language: it has to match what the model gives after
    // the switch.
    QCOMPARE(website.at(0).at(0).toString(), language->getCurrentSiteUrl());
    QCOMPARE(connectionTexts.count(), 1); // its texts are translated again
}

void TestCoreController::settingsSwitchesReachTheirReceivers()
{
    makeRoot();
    auto *settings = published<SettingsController>("SettingsController");
    auto *servers = published<ServersModel>("ServersModel");

    // The DNS switch of the settings page changes what the server list describes.
    QSignalSpy described(servers, &ServersModel::defaultServerDescriptionChanged);
    // Only the signal is emitted, without changing the setting, so the test covers the link from
    // the settings controller to the server list and nothing else.
    emit settings->ostreloDnsToggled(true);
    QCOMPARE(described.count(), 1);

    // The strict kill switch reaches the service through the connection object.
    m_service.takeCalls(0);
    settings->toggleStrictKillSwitch(true);
    // Comparing with a list of one entry also fails when the call is sent twice. The argument is
    // part of the recorded text, so both directions of the switch are checked.
    QCOMPARE(m_service.takeCalls(1), QStringList{"refreshKillSwitch(true)"});
    settings->toggleStrictKillSwitch(false);
    QCOMPARE(m_service.takeCalls(1), QStringList{"refreshKillSwitch(false)"});
}

void TestCoreController::splitPresetsFetchedAtStartAndOnExpandedStacks()
{
    makeRoot();
    auto *presets = published<SplitPresetsModel>("SplitPresetsModel");
    // The start-up fetch goes to the build's gateway, where nothing answers.
    QSignalSpy finished(presets, &SplitPresetsModel::fetchPresetsFinished);
    // The fetch has to finish even though nothing answers. Waiting for it here keeps it from being
    // mixed up with the second fetch, which goes to the other endpoint.
    QTRY_COMPARE(finished.count(), 1);

    // Changed only after the first fetch is over, so that the requests counted below belong to the
    // expanded stacks.
    m_settings->setGatewayEndpoint(m_gateway.baseUrl());
    emit published<ServersModel>("ServersModel")->gatewayStacksExpanded();
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(m_gateway.requestsTo(splitPresetsPath).size(), 1);
    // One request in total and one to the presets path together mean that expanding the stacks
    // asked the gateway for nothing else.
    QCOMPARE(m_gateway.requests().size(), 1);
}

void TestCoreController::catalogueTimer()
{
    makeRoot();
    auto *api = published<ApiConfigsController>("ApiConfigsController");

    QTimer *catalogue = nullptr;
    // Only direct children are searched, so timers that belong to the controllers and models under
    // the root are not taken for the root's own.
    for (QTimer *timer : m_core->findChildren<QTimer *>(Qt::FindDirectChildrenOnly)) {
        if (timer->isActive() && !timer->isSingleShot()) {
            // A second repeating timer directly under the root would make the choice ambiguous, so
            // it fails the test instead of being picked by chance.
            QVERIFY2(!catalogue, "one repeating timer");
            catalogue = timer;
        }
    }
    QVERIFY(catalogue);
    // The interval is in milliseconds: 1800000 is 30 minutes. It is read from the timer, since
    // waiting for a timeout would take too long.
    QCOMPARE(catalogue->interval(), 1800000);
    // Each timeout checks the catalogue: undoing the connection finds it.
    QVERIFY(QObject::disconnect(catalogue, &QTimer::timeout, api, &ApiConfigsController::checkCatalogVersion));
}

void TestCoreController::trayIsWiredToTheRoot()
{
    storeRows({usableRow(), rowWithoutConfig()}, 0);
    makeRoot();
    // The handler is not published to QML and is reached through its static instance. The cast
    // gives null if another kind of handler was made.
    auto *tray = qobject_cast<SystemTrayNotificationHandler *>(NotificationHandler::instance);
    QVERIFY(tray);
    QCOMPARE(tray->websiteUrlForTesting(), published<LanguageModel>("LanguageModel")->getCurrentSiteUrl());
    ConnectionController *connection = detachedConnection();
    QVERIFY(connection);
    QMenu *menu = tray->trayIconForTesting()->contextMenu();
    // Actions are found by position: 0 is the server name and, further down, 4 is the connect
    // entry. A change in the order of the menu has to be followed here.
    QAction *serverName = menu->actions().at(0);

    // The menu asks the connection controller and the window.
    QSignalSpy dialled(connection, &ConnectionController::connectToVpn);
    emit tray->connectRequested();
    // The default server is a usable row, so the menu's request goes all the way to the dial
    // signal, which the detached controller still emits.
    QCOMPARE(dialled.count(), 1);
    emit tray->disconnectRequested();
    QVERIFY(connection->userDisconnectRequested());
    QSignalSpy raised(m_core->pageController().data(), &PageController::raiseMainWindow);
    emit tray->raiseRequested();
    QCOMPARE(raised.count(), 1);

    // The connection object's states reach the tray, with the default server's name.
    QSignalSpy shown(tray, &NotificationHandler::notificationShown);
    emit m_vpn->connectionStateChanged(Vpn::Connected);
    QCOMPARE(shown.count(), 1);
    // Servers of the user's own without a description are named by their host.
    QVERIFY(serverName->isVisible());
    // The host name of usableRow, although the row also has a name of its own.
    QCOMPARE(serverName->text(), QStringLiteral("192.0.2.1"));
    // No tunnel state is emitted after this, so the label has to follow the change of the default
    // server by itself.
    published<ServersModel>("ServersModel")->setDefaultServerIndex(1);
    QCOMPARE(serverName->text(), QStringLiteral("192.0.2.2"));

    // The language: the menu's texts and the site.
    testsupport::ContextMarkingTranslator translator;
    // This translator puts the context in front of the source text, so the expected entry shows
    // both that the menu was translated again and under which context.
    QVERIFY(QCoreApplication::installTranslator(&translator));
    emit m_core->translationsUpdated();
    // Taken out before the comparison, because a failed QCOMPARE leaves the function at once. The
    // menu has set its texts by then, so the check still sees the marked one.
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(menu->actions().at(4)->text(), QStringLiteral("SystemTrayNotificationHandler|Connect"));
    // The address is made up and given directly to the root's signal, so the tray can only have it
    // from there.
    emit m_core->websiteUrlChanged(QStringLiteral("https://velmorin.example/uk"));
    QCOMPARE(tray->websiteUrlForTesting(), QStringLiteral("https://velmorin.example/uk"));
}

void TestCoreController::destructionReleasesEverything()
{
    storeRows({usableRow()}, 0);
    makeRoot();
    QStringList destroyed;
    for (const QString &name : publishedNames) {
        QObject *object = m_engine->rootContext()->contextProperty(name).value<QObject *>();
        // The name is captured by value, because by the time destroyed is emitted the object's own
        // class has already been torn down and only its QObject part is left to ask.
        connect(object, &QObject::destroyed, this, [&destroyed, name] { destroyed << name; });
    }
    QPointer<QTranslator> translator(m_core->translatorForTesting());

    // Makes sure that the instance is set beforehand, or the null check after the destruction
    // would prove nothing.
    QVERIFY(NotificationHandler::instance);
    // The root is destroyed while engine, connection object and settings are still alive, the same
    // order as in cleanup. The reset there then finds an empty pointer and does nothing.
    m_core.reset();

    QCOMPARE(NotificationHandler::instance, nullptr);
    // Compared as sets, so the order of destruction is left open, but every published object has
    // to be gone, those without a parent included.
    QCOMPARE(QSet<QString>(destroyed.cbegin(), destroyed.cend()),
             QSet<QString>(publishedNames.cbegin(), publishedNames.cend()));
    // The shared objects the test still holds outlive the root.
    QCOMPARE(m_vpn->lastError(), qelv::ErrorCode::InternalError);
    QVERIFY(m_settings->store());
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// generates for it has to be included here, after the class.
QTEST_MAIN(TestCoreController)
#include "tst_corecontroller.moc"
