/*
 * Tests the API configuration controller at two levels. The static helpers for protocol keys,
 * request members and subscription rows are called directly with tables of input. Plans, protocol
 * queries and gateway requests go through a controller that each test makes for itself on the
 * fixture's shared settings and models. Before a test runs, the fixture empties the gateway and
 * the rows and points the settings at the gateway, so a test first sets its replies or settings
 * and then sends. Request tests compare what the caller got, what the gateway received and what
 * was logged.
 */
#include "apicontrollerfixture.h"
#include "gatewayrequestdata.h"
#include "messagelog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <memory>

using qelv::ErrorCode;
using testsupport::MessageLog;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

// The macro specialises a template of Qt's own, so it has to stand at global scope, outside the
// unnamed namespace below.
Q_DECLARE_METATYPE(ProtocolKeys)

namespace {

// The endpoint replaces "%1" and brings its own trailing slash, which is why none stands before
// "v1". With an empty endpoint the result is just "v1/config", which the test purchase case relies
// on.
const QString configTemplate = QStringLiteral("%1v1/config");
// The same address as the gateway sees it, with the leading slash; replies are set and requests
// looked up under this form.
const QString configPath = QStringLiteral("/v1/config");
// An upper bound, not a delay: the QTRY macros go on as soon as their condition holds.
constexpr int asyncWaitMs = 20000;
// Stands in the request's auth data; no log line may carry it.
const QString subscriptionKey = QStringLiteral("sub-key-5f0c2a9d41");

// Text that does not parse gives an empty object without any message, so the literals in the
// tables must be well-formed JSON.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Called once to send and again to compare, so building it has to give an equal object each time;
// a random or time-based member would break the payload checks.
QJsonObject samplePayload()
{
    GatewayRequestData data;
    data.osVersion = QStringLiteral("windows");
    data.appLanguage = QStringLiteral("en");
    data.serviceType = QStringLiteral("qelv-access");
    data.authData = QJsonObject{{QStringLiteral("api_key"), subscriptionKey}};
    return data.buildGatewayRequestJson();
}

// With the abort flag a wrong character makes the decoded result empty, so its size is 0 and the
// check fails instead of skipping the character. A WireGuard key is 32 bytes, or 44 characters of
// padded Base64.
bool isBase64Key(const QString &key)
{
    return QByteArray::fromBase64(key.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).size() == 32;
}

} // namespace

// QObject has to be the first base, as moc requires with multiple inheritance. The fixture is a
// plain class, and its members serve all slots of this one object.
class TestApiConfigsController : public QObject, public ApiControllerFixture
{
    Q_OBJECT

private:


private slots:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test calls this before each test function and again before each row of a data table, so
    // rows do not see one another's settings or requests.
    void init();

    void plans();
    void selectingPlans_data();
    void selectingPlans();
    void storePurchasesDoNothing();

    void protocolKeys_data();
    void protocolKeys();
    void publicKeyInTheRequest_data();
    void publicKeyInTheRequest();

    void subscriptionServers_data();
    void subscriptionServers();
    void processedServerProtocol_data();
    void processedServerProtocol();

    void gatewayClientOfARequest_data();
    void gatewayClientOfARequest();
    void requestReachesTheConfiguredGateway();
    void testPurchaseGoesToTheDevelopmentGateway();
    void asynchronousRequest();
    void asynchronousRequestOutlivedByNoCallback();
};

void TestApiConfigsController::initTestCase()
{
    // When this check fails, Qt Test runs none of the test functions, so none of them meets
    // settings or models that were never made.
    QVERIFY(setUpFixture("apiconfigs"));
}

void TestApiConfigsController::cleanupTestCase()
{
    tearDownFixture();
}

void TestApiConfigsController::init()
{
    resetFixture();
}

// The maps are compared whole, so a further key in a plan fails the test just as a changed value
// does. Price and currency are present but empty.
void TestApiConfigsController::plans()
{
    const auto controller = makeController();
    const QVariantList expected{
        QVariantMap{{"productId", "qelv_premium_1_month"}, {"months", 1}, {"price", ""}, {"currency", ""}},
        QVariantMap{{"productId", "qelv_premium_3_month"}, {"months", 3}, {"price", ""}, {"currency", ""}},
        QVariantMap{{"productId", "qelv_premium_6_month"}, {"months", 6}, {"price", ""}, {"currency", ""}},
        QVariantMap{{"productId", "qelv_premium_12_month"}, {"months", 12}, {"price", ""}, {"currency", ""}},
    };
    QCOMPARE(controller->subscriptionPlans(), expected);
    // The same values through the meta-object, the way QML reads them; this catches a property
    // bound to another getter.
    QCOMPARE(controller->property("subscriptionPlans").toList(), expected);
    // Counted from 0, index 2 is the six-month plan.
    QCOMPARE(controller->selectedPlanIndex(), 2);
    QCOMPARE(controller->property("selectedPlanIndex").toInt(), 2);
}

// Four plans make 0 to 3 the valid indexes. An index outside them is ignored and not clamped: 4
// leaves the default 2 in place and does not become 3.
void TestApiConfigsController::selectingPlans_data()
{
    QTest::addColumn<QList<int>>("indexes");
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("emitted");

    QTest::newRow("past the last plan") << QList<int>{4} << 2 << 0;
    QTest::newRow("negative") << QList<int>{-1} << 2 << 0;
    QTest::newRow("the default again") << QList<int>{2} << 2 << 0;
    QTest::newRow("another plan") << QList<int>{3} << 3 << 1;
    // From the default 2, the first 0 is a change and emits; the second 0 changes nothing and 7 is
    // refused, so the selection ends at 0 after one signal.
    QTest::newRow("the first plan, then the same, then out of range") << QList<int>{0, 0, 7} << 0 << 1;
}

void TestApiConfigsController::selectingPlans()
{
    QFETCH(QList<int>, indexes);
    QFETCH(int, selected);
    QFETCH(int, emitted);

    const auto controller = makeController();
    QSignalSpy changed(controller.get(), &ApiConfigsController::selectedPlanIndexChanged);
    QSignalSpy plansChanged(controller.get(), &ApiConfigsController::subscriptionPlansChanged);
    for (int index : indexes)
        controller->setSelectedPlanIndex(index);
    QCOMPARE(controller->selectedPlanIndex(), selected);
    QCOMPARE(changed.size(), emitted);
    // Choosing a plan must not announce a new list, which would make views rebuild it.
    QCOMPARE(plansChanged.size(), 0);
}

void TestApiConfigsController::storePurchasesDoNothing()
{
    const auto controller = makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    bool result = false;
    // The method is looked up by this text at run time, so the spelling has to match the
    // controller's exactly; after a rename this still compiles but the call fails.
    QVERIFY(QMetaObject::invokeMethod(controller.get(), "importSerivceFromAppStore", Q_RETURN_ARG(bool, result)));
    QVERIFY(result);
    // Set back, so that the second check cannot pass on the first call's answer.
    result = false;
    QVERIFY(QMetaObject::invokeMethod(controller.get(), "restoreSerivceFromAppStore", Q_RETURN_ARG(bool, result)));
    QVERIFY(result);
    // Returning true is not enough: neither call may report an error or send anything to the
    // gateway.
    QCOMPARE(errors.size(), 0);
    QCOMPARE(m_gateway.requests().size(), 0);
}

// Names are matched by exact case: "wireguard" gives a key pair while "WireGuard" gives nothing,
// and "vless" gives an id while "Vless" does not.
void TestApiConfigsController::protocolKeys_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("kind"); // "pair", "uuid" or "none"

    QTest::newRow("owg") << "owg" << "pair";
    QTest::newRow("owg-mobile is owg") << "owg-mobile" << "pair";
    QTest::newRow("OstreloWgMobile is owg") << "OstreloWgMobile" << "pair";
    QTest::newRow("wireguard") << "wireguard" << "pair";
    QTest::newRow("vless") << "vless" << "uuid";
    QTest::newRow("Vless in another case") << "Vless" << "none";
    QTest::newRow("WireGuard in another case") << "WireGuard" << "none";
    QTest::newRow("hysteria2") << "hysteria2" << "none";
    QTest::newRow("xray") << "xray" << "none";
    QTest::newRow("empty") << "" << "none";
}

void TestApiConfigsController::protocolKeys()
{
    QFETCH(QString, protocol);
    QFETCH(QString, kind);

    const ProtocolKeys keys = ApiConfigsController::generateProtocolKeys(protocol);
    if (kind == "pair") {
        VELMORIN_REQUIRE_TOOL("wg");
        QVERIFY(isBase64Key(keys.privateKey));
        QVERIFY(isBase64Key(keys.publicKey));
        // "wg pubkey" reads a private key from its input and prints the public key that belongs to
        // it. This shows that the two halves match, which the length checks above cannot.
        QCOMPARE(testsupport::toolOutput("wg", {"pubkey"}, keys.privateKey.toLatin1() + "\n"), keys.publicKey);
        QCOMPARE(keys.clientId, "");
        // A second call must give another key, which rules out a fixed or cached pair.
        QVERIFY(ApiConfigsController::generateProtocolKeys(protocol).privateKey != keys.privateKey);
    } else if (kind == "uuid") {
        QCOMPARE(keys.privateKey, "");
        QCOMPARE(keys.publicKey, "");
        // The form of a random UUID: the third group starts with 4 and the fourth with 8, 9, a or
        // b. The anchors also rule out the braces QUuid writes by default and capital letters.
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(keys.clientId)
                    .hasMatch());
        QVERIFY(ApiConfigsController::generateProtocolKeys(protocol).clientId != keys.clientId);
    } else {
        // An unknown protocol is no error here; the caller gets three empty texts.
        QCOMPARE(keys.privateKey, "");
        QCOMPARE(keys.publicKey, "");
        QCOMPARE(keys.clientId, "");
    }
}

// The request has one member, "public_key", for both kinds of identity: the WireGuard family puts
// its public key there and vless its client id.
void TestApiConfigsController::publicKeyInTheRequest_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QJsonValue>("publicKey"); // undefined: not added

    QTest::newRow("owg sends the public key") << "owg" << QJsonValue("pub-key");
    QTest::newRow("owg-mobile sends the public key") << "owg-mobile" << QJsonValue("pub-key");
    QTest::newRow("wireguard sends the public key") << "wireguard" << QJsonValue("pub-key");
    QTest::newRow("vless sends the client id") << "vless" << QJsonValue("client-id");
    QTest::newRow("xray sends nothing") << "xray" << QJsonValue(QJsonValue::Undefined);
    QTest::newRow("VLESS in capitals sends nothing") << "VLESS" << QJsonValue(QJsonValue::Undefined);
}

void TestApiConfigsController::publicKeyInTheRequest()
{
    QFETCH(QString, protocol);
    QFETCH(QJsonValue, publicKey);

    // Three different values, so that sending the wrong one shows, above all the private key.
    const ProtocolKeys keys{"private-key", "pub-key", "client-id"};
    const QJsonObject before{{"service_protocol", protocol}};
    QJsonObject request = before;
    ApiConfigsController::addProtocolPublicKey(protocol, keys, request);
    QJsonObject expected = before;
    if (!publicKey.isUndefined())
        expected.insert("public_key", publicKey);
    // Comparing whole objects also proves that the protocol already in the request stays and that
    // nothing else is added.
    QCOMPARE(request, expected);
}

// A row counts as a subscription when its version is 2 or not given as a number, its connection
// uuid is a text that is not empty, it is not marked shared, and neither set of auth data has a
// share token. The subscription id is empty for a row that fails this, even when an api key is
// there.
void TestApiConfigsController::subscriptionServers_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<bool>("subscription");
    QTest::addColumn<QString>("subscriptionId");

    QTest::newRow("subscription row") << json(R"({"config_version": 2, "api_config": {"connection_uuid": "c1",
        "auth_data": {"api_key": "key-1", "id": "id-1"}}})") << true << "key-1";
    QTest::newRow("version absent") << json(R"({"api_config": {"connection_uuid": "c1",
        "auth_data": {"api_key": "key-1"}}})") << true << "key-1";
    // The text "1" is ignored, while the number 1 in the next row rules the row out.
    QTest::newRow("version given as text counts as absent") << json(R"({"config_version": "1",
        "api_config": {"connection_uuid": "c1", "auth_data": {"api_key": "key-1"}}})") << true << "key-1";
    QTest::newRow("version 1") << json(R"({"config_version": 1, "api_config": {"connection_uuid": "c1",
        "auth_data": {"api_key": "key-1"}}})") << false << "";
    QTest::newRow("version 3") << json(R"({"config_version": 3, "api_config": {"connection_uuid": "c1",
        "auth_data": {"api_key": "key-1"}}})") << false << "";
    QTest::newRow("no connection uuid") << json(R"({"config_version": 2, "api_config": {
        "auth_data": {"api_key": "key-1"}}})") << false << "";
    QTest::newRow("empty connection uuid") << json(R"({"config_version": 2, "api_config": {"connection_uuid": "",
        "auth_data": {"api_key": "key-1"}}})") << false << "";
    QTest::newRow("connection uuid that is no text") << json(R"({"config_version": 2, "api_config": {
        "connection_uuid": 7, "auth_data": {"api_key": "key-1"}}})") << false << "";
    QTest::newRow("shared connection") << json(R"({"config_version": 2, "api_config": {"connection_uuid": "c1",
        "shared": true, "auth_data": {"api_key": "key-1"}}})") << false << "";
    QTest::newRow("shared false") << json(R"({"config_version": 2, "api_config": {"connection_uuid": "c1",
        "shared": false, "auth_data": {"api_key": "key-1"}}})") << true << "key-1";
    QTest::newRow("share token in the service auth data") << json(R"({"config_version": 2, "api_config": {
        "connection_uuid": "c1", "auth_data": {"share_token": "t", "api_key": "key-1"}}})") << false << "";
    // The token's presence decides, not its value, and the top level counts as much as the service
    // part.
    QTest::newRow("empty share token at the top level") << json(R"({"config_version": 2, "api_config": {
        "connection_uuid": "c1", "auth_data": {"api_key": "key-1"}}, "auth_data": {"share_token": ""}})")
                                                        << false << "";
    // An empty api key is passed over as if it were absent, and the id beside it is used.
    QTest::newRow("empty api key gives the id") << json(R"({"config_version": 2, "api_config": {
        "connection_uuid": "c1", "auth_data": {"api_key": "", "id": "id-1"}}})") << true << "id-1";
    // The top-level auth data is the second choice; the next row shows that it does not override
    // the service's own.
    QTest::newRow("no service auth data: the top-level one") << json(R"({"config_version": 2, "api_config": {
        "connection_uuid": "c1"}, "auth_data": {"id": "id-2"}})") << true << "id-2";
    QTest::newRow("the service auth data wins") << json(R"({"config_version": 2, "api_config": {
        "connection_uuid": "c1", "auth_data": {"api_key": "key-1"}}, "auth_data": {"api_key": "key-2"}})")
                                                << true << "key-1";
    // Being a subscription does not promise an id: such a row answers true with an empty id, so
    // the two answers have to be checked separately.
    QTest::newRow("no auth data at all") << json(R"({"config_version": 2, "api_config": {"connection_uuid": "c1"}})")
                                         << true << "";
}

void TestApiConfigsController::subscriptionServers()
{
    QFETCH(QJsonObject, row);
    QFETCH(bool, subscription);
    QFETCH(QString, subscriptionId);

    QCOMPARE(ApiConfigsController::isSubscriptionServer(row), subscription);
    QCOMPARE(ApiConfigsController::subscriptionIdOfServer(row), subscriptionId);
}

void TestApiConfigsController::processedServerProtocol_data()
{
    QTest::addColumn<QJsonValue>("protocol"); // undefined: no service protocol
    QTest::addColumn<int>("processed");
    QTest::addColumn<bool>("owg");
    QTest::addColumn<bool>("vless");

    QTest::newRow("owg") << QJsonValue("owg") << 1 << true << false;
    QTest::newRow("OstreloWgMobile is owg") << QJsonValue("OstreloWgMobile") << 1 << true << false;
    QTest::newRow("owg-mobile is owg") << QJsonValue("owg-mobile") << 1 << true << false;
    QTest::newRow("OWG in capitals is not") << QJsonValue("OWG") << 1 << false << false;
    QTest::newRow("vless") << QJsonValue("vless") << 1 << false << true;
    QTest::newRow("VLESS in capitals is not") << QJsonValue("VLESS") << 1 << false << false;
    QTest::newRow("no service protocol") << QJsonValue(QJsonValue::Undefined) << 1 << false << false;
    QTest::newRow("protocol that is no text") << QJsonValue(1) << 1 << false << false;
    // With no processed server both answers are false, although the stored row at index 1 says
    // owg.
    QTest::newRow("no processed server") << QJsonValue("owg") << -1 << false << false;
}

void TestApiConfigsController::processedServerProtocol()
{
    QFETCH(QJsonValue, protocol);
    QFETCH(int, processed);
    QFETCH(bool, owg);
    QFETCH(bool, vless);

    QJsonObject apiConfig;
    if (!protocol.isUndefined())
        apiConfig.insert("service_protocol", protocol);
    // The row at index 0 says vless, so a controller that read the first row and not the processed
    // one would answer wrongly in the owg cases.
    const QJsonObject other{{"hostName", "192.0.2.1"}, {"api_config", QJsonObject{{"service_protocol", "vless"}}}};
    const QJsonObject row{{"hostName", "192.0.2.2"}, {"api_config", apiConfig}};
    QVERIFY(m_settings->setServersArray(QJsonArray{other, row}));
    m_serversModel->resetModel();
    // Set after the rows are stored and the model has reloaded them, so that index 1 means the
    // second of these two rows.
    m_serversModel->setProcessedServerIndex(processed);

    const auto controller = makeController();
    QCOMPARE(controller->isOwgProtocol(), owg);
    QCOMPARE(controller->isVlessProtocol(), vless);
}

// The first three columns are input, the last three the expected client. A test purchase forces
// the development environment and drops the settings' endpoint and the fallback, but the strict
// kill switch still follows the setting.
void TestApiConfigsController::gatewayClientOfARequest_data()
{
    QTest::addColumn<bool>("testPurchase");
    QTest::addColumn<bool>("devSetting");
    QTest::addColumn<bool>("strict");
    QTest::addColumn<bool>("development");
    QTest::addColumn<bool>("primaryFromSettings");
    QTest::addColumn<bool>("withFallback");

    QTest::newRow("a request goes where the settings say") << false << false << false << false << true << true;
    // The development setting changes only the flag: endpoint and fallback stay those of an
    // ordinary request.
    QTest::newRow("the development setting is passed on") << false << true << true << true << true << true;
    QTest::newRow("a test purchase: development gateway, whatever the setting")
        << true << false << false << true << false << false;
    QTest::newRow("a test purchase keeps the strict kill switch") << true << true << true << true << false << false;
}

void TestApiConfigsController::gatewayClientOfARequest()
{
    QFETCH(bool, testPurchase);
    QFETCH(bool, devSetting);
    QFETCH(bool, strict);
    QFETCH(bool, development);
    QFETCH(bool, primaryFromSettings);
    QFETCH(bool, withFallback);

    m_settings->setDevGatewayEnv(devSetting);
    m_settings->setStrictKillSwitchEnabled(strict);
    // Made after the settings are written, so the client is built from this row's values.
    const auto controller = makeController();
    const GatewayClientSettings client = controller->gatewayClientSettingsForTesting(testPurchase);
    // For a test purchase the endpoint is the development one, which is empty in this build.
    QCOMPARE(client.endpoint, primaryFromSettings ? m_gateway.baseUrl() : QString());
    QCOMPARE(client.isDevEnvironment, development);
    QCOMPARE(client.requestTimeoutMs, 45000);
    QCOMPARE(client.isStrictKillSwitchEnabled, strict);
    // The test build's fallback: a loopback port where nothing listens.
    QCOMPARE(client.fallbackEndpoint, withFallback ? QString("https://127.0.0.1:1/fallback/") : QString());
}

void TestApiConfigsController::requestReachesTheConfiguredGateway()
{
    const QByteArray answer = R"({"config": "vpn://abc"})";
    m_gateway.setReply(configPath, Reply::json(answer));
    const auto controller = makeController();
    // It has to exist before the request is sent, since the checks below read the lines logged
    // meanwhile.
    MessageLog log;
    QByteArray body;
    QCOMPARE(controller->executeRequestForTesting(configTemplate, samplePayload(), body, false), ErrorCode::NoError);
    QCOMPARE(body, answer);

    const QList<TestGateway::Request> requests = m_gateway.requestsTo(configPath);
    QCOMPARE(requests.size(), 1);
    // Checked ahead of the payload, so that a problem with the envelope is reported as such and
    // not as a payload that differs.
    QCOMPARE(requests.first().envelopeError, "");
    QCOMPARE(requests.first().payloadJson(), samplePayload());

    // The tag includes the closing bracket, so a line tagged "[OGW EXECUTE ASYNC]" is not counted
    // here.
    const QStringList lines = log.messages(QtDebugMsg).filter("[OGW EXECUTE]");
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith("[OGW EXECUTE] endpoint: " + m_gateway.baseUrl() + "v1/config payload keys:"),
             qPrintable(lines.first()));
    for (const QString &key : {"app_language", "auth_data", "os_version", "service_type"})
        QVERIFY2(lines.first().contains(key), qPrintable(key));
    // The log may name the payload's keys but not their values. All captured messages are
    // searched, not just the request line, for the subscription key and for the service type as a
    // sample of an ordinary value.
    for (const QString &value : {subscriptionKey, QString("qelv-access")})
        QVERIFY2(!log.all().join('\n').contains(value), qPrintable(value));
}

// The settings point at the test gateway and say nothing of a development gateway; a test
// purchase still goes to the development gateway, whose base URL is empty here, and has
// no fallback: nothing reaches the test gateway or the fallback port.
void TestApiConfigsController::testPurchaseGoesToTheDevelopmentGateway()
{
    // With a good answer waiting, a request sent here by mistake would succeed, and the error
    // expected below would not come.
    m_gateway.setReply(configPath, Reply::json(QByteArray(R"({"config": "vpn://abc"})")));
    const auto controller = makeController();
    MessageLog log;
    QByteArray body = "untouched";
    QVERIFY(controller->executeRequestForTesting(configTemplate, samplePayload(), body, true) != ErrorCode::NoError);
    // A failed request leaves the caller's buffer as it was.
    QCOMPARE(body, "untouched");
    QCOMPARE(m_gateway.requests().size(), 0);
    const QStringList lines = log.messages(QtDebugMsg).filter("[OGW EXECUTE]");
    QCOMPARE(lines.size(), 1);
    // The endpoint part is empty, so the template shrinks to "v1/config" with nothing in front of
    // it.
    QVERIFY2(lines.first().startsWith("[OGW EXECUTE] endpoint: v1/config payload keys:"), qPrintable(lines.first()));
    // A warning that mentions the fallback would mean one was tried.
    QVERIFY(log.messages(QtWarningMsg).filter("fallback").isEmpty());

    // The same request without the test purchase reaches it.
    QCOMPARE(controller->executeRequestForTesting(configTemplate, samplePayload(), body, false), ErrorCode::NoError);
    // The count covers the whole test, so 1 also confirms that the test purchase added none.
    QCOMPARE(m_gateway.requests().size(), 1);
}

void TestApiConfigsController::asynchronousRequest()
{
    const QByteArray answer = R"({"config": "vpn://async"})";
    m_gateway.setReply(configPath, Reply::json(answer).delayed(50));
    const auto controller = makeController();
    MessageLog log;

    int calls = 0;
    // Starts as an error, so that NoError below can only come from the callback.
    ErrorCode code = ErrorCode::UnknownError;
    QByteArray body;
    QThread *thread = nullptr;
    controller->executeRequestAsyncForTesting(configTemplate, samplePayload(), false,
                                              [&](ErrorCode result, const QByteArray &bytes) {
                                                  ++calls;
                                                  code = result;
                                                  body = bytes;
                                                  thread = QThread::currentThread();
                                              });
    // It returns before anything was sent.
    QCOMPARE(calls, 0);
    QCOMPARE(m_gateway.requests().size(), 0);
    // The wait runs the event loop, which the request needs in order to be sent and answered.
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, asyncWaitMs);
    QCOMPARE(code, ErrorCode::NoError);
    QCOMPARE(body, answer);
    // The callback runs in the controller's own thread, so it may use objects that live there.
    QCOMPARE(thread, controller->thread());
    QCOMPARE(m_gateway.requestsTo(configPath).size(), 1);
    QCOMPARE(m_gateway.requestsTo(configPath).first().payloadJson(), samplePayload());
    const QStringList lines = log.messages(QtDebugMsg).filter("[OGW EXECUTE ASYNC]");
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines.first().startsWith("[OGW EXECUTE ASYNC] endpoint: " + m_gateway.baseUrl() + "v1/config payload keys:"));

    // A failure reaches the callback with its code.
    const testsupport::RefusedPort refused;
    // The same controller is used again, so the new endpoint takes effect only if it is read for
    // each request and not kept from construction.
    m_settings->setGatewayEndpoint(refused.baseUrl());
    calls = 0;
    controller->executeRequestAsyncForTesting(configTemplate, samplePayload(), false,
                                              [&](ErrorCode result, const QByteArray &bytes) {
                                                  ++calls;
                                                  code = result;
                                                  body = bytes;
                                              });
    QTRY_COMPARE_WITH_TIMEOUT(calls, 1, asyncWaitMs);
    QCOMPARE(code, ErrorCode::ApiConfigDownloadError);
    // On failure the callback gets an empty body, so the first answer must not come through again.
    // The blocking call differs: it leaves its buffer alone.
    QCOMPARE(body, "");
}

// Destroying a controller while its request is under way must drop the callback, which may refer
// to things that are gone by then.
void TestApiConfigsController::asynchronousRequestOutlivedByNoCallback()
{
    // Replies are handed out in order: the first goes to the abandoned request after 300 ms, the
    // second to the later one after 600 ms.
    m_gateway.queueReply(configPath, Reply::json(QByteArray(R"({"first": true})")).delayed(300));
    m_gateway.queueReply(configPath, Reply::json(QByteArray(R"({"second": true})")).delayed(600));
    // Declared outside the inner scope, so a callback that came late would still write to a living
    // variable and be noticed.
    bool called = false;
    {
        const auto controller = makeController();
        controller->executeRequestAsyncForTesting(configTemplate, samplePayload(), false,
                                                  [&](ErrorCode, const QByteArray &) { called = true; });
        // The gateway must have the request before the controller goes; otherwise the test would
        // cover a request that was never sent. The reply's 300 ms leave time to destroy the
        // controller first.
        QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requests().size(), 1, asyncWaitMs);
    }
    // A second request's answer comes well after the first one's was due; events flow
    // meanwhile, so a callback left behind would have run by then.
    QByteArray body;
    QCOMPARE(makeController()->executeRequestForTesting(configTemplate, samplePayload(), body, false),
             ErrorCode::NoError);
    // Getting the second reply confirms that the first was used up by the abandoned request.
    QCOMPARE(body, R"({"second": true})");
    // Delivers what is still queued, so a pending callback gets its last chance before the check.
    QCoreApplication::processEvents();
    QVERIFY(!called);
}

// The macro creates the application object before the test object, so the fixture's members and
// the event loop waits have one to work with.
QTEST_MAIN(TestApiConfigsController)
#include "tst_apiconfigscontroller.moc"
