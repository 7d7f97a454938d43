/*
 * Runs the controller's row updates against a test gateway with canned replies, and checks both
 * the request body that arrived and the row left in the servers model. A typical test stores rows,
 * sets the reply for a path, makes a controller and puts signal spies on it, then starts an update
 * through notifyConnected, updateServiceFromGateway or isConfigValid. The first answers later, so
 * its tests wait for a changed host name or a log line, while the other two return with the
 * outcome. Rows, gateway, settings and model come from the fixture, which is reset before each
 * data row. Reply, spies and timeout have to be in place before the update starts.
 */
#include "apicontrollerfixture.h"
#include "configanswers.h"
#include "messagelog.h"
#include "wireguardgo.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using configanswers::compact;
using configanswers::configAnswer;
using qelv::ErrorCode;
using testsupport::MessageLog;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

// Rows of config_version 2 are updated through this path and rows of version 1 through the next
// one. The tests count requests per path to see that a row took the right one.
const QString configPath = QStringLiteral("/v1/config");
const QString proxyConfigPath = QStringLiteral("/v1/proxy_config");
// Stored rows carry this host and answers carry newHost, so the hostName of a row tells whether an
// answer was written to it.
const QString storedHost = QStringLiteral("198.51.100.10");
const QString newHost = QStringLiteral("198.51.100.20");
// Distinctive enough to search the whole log for, which the connect event test does.
const QString subscriptionKey = QStringLiteral("sub-key-5f0c2a9d41");
// An upper bound for the QTRY waits. They end as soon as their condition holds, so only a failing
// test takes this long.
constexpr int asyncWaitMs = 20000;
// Long enough for a loopback exchange on a loaded machine, short enough to wait out.
constexpr int shortTimeoutMs = 1000;

// last_config is a string that contains JSON, not a nested object, so a reader has to parse it a
// second time, as lastConfigOf does.
QJsonObject owgProtocol(const QJsonObject &lastConfig)
{
    return QJsonObject{{"last_config", QString::fromUtf8(compact(lastConfig))},
                       {"config", "[Interface]\nPrivateKey = stands-in\n"}};
}

// The same protocol object stands under two keys. lastConfigOf reads the one under "owg".
QJsonArray owgContainers(const QJsonObject &lastConfig)
{
    const QJsonObject protocol = owgProtocol(lastConfig);
    return QJsonArray{QJsonObject{{"container", "ostrelo-owg"}, {"ostrelo-owg", protocol}, {"owg", protocol}}};
}

// The owg configuration the gateway answers with: the client key left to the client,
// which stores the pair it sent.
QJsonObject owgConfiguration(const QString &host)
{
    // There is no client_priv_key or client_pub_key here, so when a test finds them in the stored
    // row, the answer did not bring them.
    const QJsonObject last{{"server_pub_key", "c2VydmVyLXB1YmxpYy1rZXktb2YtMzItYnl0ZXMhIQ=="},
                           {"client_ip", "10.8.0.7/32"}, {"port", "51820"}, {"hostName", host}};
    const QJsonObject protocol{{"last_config", QString::fromUtf8(compact(last))}};
    return QJsonObject{
        {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-owg"}, {"ostrelo-owg", protocol}, {"owg", protocol}}}},
        {"hostName", host},
        {"dns1", "1.1.1.1"},
        {"dns2", "1.0.0.1"},
        {"config_version", 2},
        {"defaultContainer", "ostrelo-owg"},
        {"api_config", QJsonObject{{"service_protocol", "owg"}, {"node_id", "node-2"}}},
    };
}

// serviceRow takes the containers of its vless rows from here too. A stored vless row and this
// answer therefore have equal containers and differ in hostName.
QJsonObject vlessConfiguration(const QString &host)
{
    return QJsonObject{
        {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-xray"},
                                              {"xray", QJsonObject{{"last_config", "{\"outbounds\": []}"}}}}}},
        {"hostName", host},
        {"config_version", 2},
        {"defaultContainer", "ostrelo-xray"},
        {"api_config", QJsonObject{{"service_protocol", "vless"}}},
    };
}

// A stored service row of a subscription; usable rows can be connected as stored.
QJsonObject serviceRow(const QString &protocol, const QString &connectionUuid, bool usable,
                       const QJsonObject &lastConfig = {})
{
    // The authentication object is put in two places, here and at the top of the row. Tests that
    // change one have to deal with the other as well.
    QJsonObject apiConfig{{"service_protocol", protocol},
                          {"service_type", "qelv-access"},
                          {"user_country_code", "de"},
                          {"auth_data", QJsonObject{{"api_key", subscriptionKey}, {"id", subscriptionKey}}}};
    // An empty connectionUuid leaves out node_id too. That gives the row without an identity that
    // the asynchronous tests need.
    if (!connectionUuid.isEmpty()) {
        apiConfig.insert("connection_uuid", connectionUuid);
        apiConfig.insert("node_id", "node-1");
    }
    QJsonObject row{{"config_version", 2},
                    {"name", "Frankfurt"},
                    {"description", "stored description"},
                    {"displayInfo", QJsonObject{{"countryCode", "DE"}}},
                    {"api_config", apiConfig},
                    {"auth_data", apiConfig.value("auth_data")}};
    // A usable row has a host, a real default container and a container list. lastConfig matters
    // for owg rows only; a vless row ignores it.
    if (usable) {
        row.insert("hostName", storedHost);
        row.insert("defaultContainer", protocol == "owg" ? "ostrelo-owg" : "ostrelo-xray");
        row.insert("containers",
                   protocol == "owg"
                       ? owgContainers(lastConfig)
                       : vlessConfiguration(storedHost).value("containers").toArray());
    } else {
        // Without hostName and containers the row still has its service data, so it can be
        // requested from the gateway but not connected as stored.
        row.insert("defaultContainer", "none");
    }
    return row;
}

// Expects the owg container to be the first one, and the list not to be empty, since first() needs
// an element. If last_config is missing or is not JSON, the result is an empty object, and a
// comparison with an expected key then fails.
QJsonObject lastConfigOf(const QJsonObject &row)
{
    const QJsonObject owg = row.value("containers").toArray().first().toObject().value("owg").toObject();
    return QJsonDocument::fromJson(owg.value("last_config").toString().toUtf8()).object();
}

} // namespace

// QObject has to be the first base class, because moc requires that under multiple inheritance.
// The fixture supplies m_gateway, m_serversModel and m_settings.
class TestApiConfigsControllerUpdate : public QObject, public ApiControllerFixture
{
    Q_OBJECT

private:

    // Gives the body of the newest request on the path. With no request it gives an empty object,
    // so comparing one of its values with an expected one fails instead of crashing.
    QJsonObject lastRequestTo(const QString &path) const
    {
        const QList<TestGateway::Request> requests = m_gateway.requestsTo(path);
        return requests.isEmpty() ? QJsonObject() : requests.last().payloadJson();
    }

private slots:
    // Qt Test calls initTestCase once before the tests and cleanupTestCase once after them, but
    // init before each data row. The exact request counts in the tests rely on that reset.
    void initTestCase();
    void cleanupTestCase();
    void init();

    void connectEventReusesTheStoredOwgKey_data();
    void connectEventReusesTheStoredOwgKey();
    void reloadUsesAFreshKey();
    void requestOfEachKind_data();
    void requestOfEachKind();
    void storedRowSurvivesAFailedUpdate_data();
    void storedRowSurvivesAFailedUpdate();
    void identicalAnswerWritesNothing();
    void answerIsMergedIntoTheRow();
    void asynchronousUpdateFollowsItsRow_data();
    void asynchronousUpdateFollowsItsRow();
    void notifyConnectedSendsNothingWithoutARowOrEndpoint();

    void configCheckOfGatewayRows_data();
    void configCheckOfGatewayRows();
    void olderVersionIsRefreshed();
    void olderVersionKeepsItsConfigurationWhenTheRefreshFails_data();
    void olderVersionKeepsItsConfigurationWhenTheRefreshFails();
};

void TestApiConfigsControllerUpdate::initTestCase()
{
    // If this fails, Qt Test does not run the test functions at all.
    QVERIFY(setUpFixture("apiconfigsupdate"));
}

void TestApiConfigsControllerUpdate::cleanupTestCase()
{
    tearDownFixture();
}

void TestApiConfigsControllerUpdate::init()
{
    resetFixture();
}

void TestApiConfigsControllerUpdate::connectEventReusesTheStoredOwgKey_data()
{
    // "wrong" stores the public key of another pair, "none" leaves the field out.
    QTest::addColumn<QString>("storedPublicKey"); // "right", "wrong" or "none"
    QTest::addColumn<bool>("storedPrivateKey");
    QTest::addColumn<int>("mismatchWarnings");

    QTest::newRow("stored pair is reused") << "right" << true << 0;
    // The private key decides: the public key is derived from it, and the contradiction is logged
    // once.
    QTest::newRow("wrong public key is derived again") << "wrong" << true << 1;
    // A missing public key is no contradiction, so it is derived without a warning.
    QTest::newRow("missing public key is derived") << "none" << true << 0;
    QTest::newRow("no stored private key: a fresh pair") << "none" << false << 0;
}

// Follows one connect event from the stored key to the sent key to the key stored afterwards. The
// three have to belong together, or the tunnel would be set up with a key the gateway does not
// know.
void TestApiConfigsControllerUpdate::connectEventReusesTheStoredOwgKey()
{
    QFETCH(QString, storedPublicKey);
    QFETCH(bool, storedPrivateKey);
    QFETCH(int, mismatchWarnings);
    VELMORIN_REQUIRE_TOOL("wg");

    // The second pair exists only to supply a valid public key that does not fit the stored
    // private key.
    const testsupport::WireguardKeys client = testsupport::generateWireguardKeys();
    const testsupport::WireguardKeys other = testsupport::generateWireguardKeys();
    QVERIFY(!client.privateKey.isEmpty() && !other.privateKey.isEmpty());
    QJsonObject last{{"client_ip", "10.8.0.7/32"}};
    if (storedPrivateKey)
        last.insert("client_priv_key", client.privateKey);
    if (storedPublicKey == "right")
        last.insert("client_pub_key", client.publicKey);
    else if (storedPublicKey == "wrong")
        last.insert("client_pub_key", other.publicKey);
    storeRows({serviceRow("owg", "conn-1", true, last)});
    m_gateway.setReply(configPath, Reply::json(configAnswer(owgConfiguration(newHost))));

    const auto controller = makeController();
    // The spies and the log have to exist before the update starts, since they record only what
    // happens after they are made.
    QSignalSpy finished(controller.get(), &ApiConfigsController::updateServerFromApiFinished);
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    MessageLog log;
    controller->notifyConnected(0, "203.0.113.5", 51820);
    // notifyConnected returns before the answer is applied. Once the new host is in the row, the
    // request has been answered and stored, so the checks below need no further wait.
    QTRY_COMPARE_WITH_TIMEOUT(m_serversModel->getServerConfig(0).value("hostName").toString(), newHost, asyncWaitMs);

    const QJsonObject request = lastRequestTo(configPath);
    // Comparing QJsonValue objects checks the type too. A port sent as the string "51820" would
    // not equal the number 51820.
    QCOMPARE(request.value("is_connect_event"), QJsonValue(true));
    QCOMPARE(request.value("endpoint"), QJsonValue("203.0.113.5"));
    QCOMPARE(request.value("endpoint_port"), QJsonValue(51820));
    QCOMPARE(request.value("connection_id"), QJsonValue("conn-1"));
    QCOMPARE(request.value("node_id"), QJsonValue("node-1"));
    // The support tag is the installation UUID from the settings.
    QCOMPARE(request.value("support_tag").toString(), m_settings->getInstallationUuid(false));
    QVERIFY(!request.contains("server_country_code"));

    const QString sent = request.value("public_key").toString();
    const QJsonObject stored = lastConfigOf(m_serversModel->getServerConfig(0));
    // This holds for "wrong" as well: the row held the other pair's public key, the request
    // carries the one derived from the private key, and the stored row is corrected to match it.
    if (storedPrivateKey) {
        QCOMPARE(sent, client.publicKey);
        QCOMPARE(stored.value("client_priv_key").toString(), client.privateKey);
        QCOMPARE(stored.value("client_pub_key").toString(), client.publicKey);
    } else {
        // With no private key to reuse, the controller has to make a pair. The pair generated
        // above was not stored, so its public key must not turn up.
        QVERIFY(!sent.isEmpty());
        QVERIFY(sent != client.publicKey);
        // The stored private key is the half of the public key that was sent.
        const QString storedKey = stored.value("client_priv_key").toString();
        // The wg tool derives the public key from the stored private key, so the check does not
        // depend on the controller's own derivation.
        QCOMPARE(testsupport::toolOutput("wg", {"pubkey"}, storedKey.toLatin1() + "\n"), sent);
        QCOMPARE(stored.value("client_pub_key").toString(), sent);
    }
    // filter() keeps the messages that contain the text, so the size is the number of warnings.
    QCOMPARE(log.messages(QtWarningMsg).filter("saved OWG public key does not match private key").size(),
             mismatchWarnings);
    // A silent refresh reports nothing.
    QCOMPARE(finished.size(), 0);
    QCOMPARE(errors.size(), 0);
    // The connect event ended with the call: a later request carries no endpoint.
    QVERIFY(controller->updateServiceFromGateway(0, QString(), QString()));
    QVERIFY(!lastRequestTo(configPath).contains("endpoint"));
    QVERIFY(!lastRequestTo(configPath).contains("endpoint_port"));
    // No key material in the log.
    for (const QString &secret : {client.privateKey, subscriptionKey})
        QVERIFY2(!log.all().join('\n').contains(secret), qPrintable(secret.left(4)));
}

// A reload ignores the stored pair even when it is complete and consistent, unlike a connect
// event, which reuses it.
void TestApiConfigsControllerUpdate::reloadUsesAFreshKey()
{
    VELMORIN_REQUIRE_TOOL("wg");
    const testsupport::WireguardKeys client = testsupport::generateWireguardKeys();
    QVERIFY(!client.privateKey.isEmpty());
    storeRows({serviceRow("owg", "conn-1", true,
                          {{"client_priv_key", client.privateKey}, {"client_pub_key", client.publicKey}})});
    m_gateway.setReply(configPath, Reply::json(configAnswer(owgConfiguration(newHost))));

    const auto controller = makeController();
    QSignalSpy reloaded(controller.get(), &ApiConfigsController::reloadServerFromApiFinished);
    // The last two arguments are reload and silent. This call returns after the answer has been
    // handled, so no wait is needed.
    QVERIFY(controller->updateServiceFromGateway(0, QString(), QString(), true, true));
    const QJsonObject request = lastRequestTo(configPath);
    // A reload is not a connect event, so the fields that go with one, the support tag among them,
    // must be absent.
    QVERIFY(!request.contains("is_connect_event"));
    QVERIFY(!request.contains("endpoint"));
    QVERIFY(!request.contains("support_tag"));
    const QString sent = request.value("public_key").toString();
    QVERIFY(!sent.isEmpty());
    QVERIFY(sent != client.publicKey);
    const QJsonObject stored = lastConfigOf(m_serversModel->getServerConfig(0));
    // The new private key has to be stored together with the request's public key. If the old one
    // stayed in the row, the pair would no longer match what the gateway was told.
    QCOMPARE(testsupport::toolOutput("wg", {"pubkey"}, stored.value("client_priv_key").toString().toLatin1() + "\n"),
             sent);
    // A silent reload still says so.
    QCOMPARE(reloaded.size(), 1);
    QCOMPARE(reloaded.first().first().toString(), "API config reloaded");
}

// Each row names the request fields that must be there, those that must not, and the one signal
// out of three that must be emitted.
void TestApiConfigsControllerUpdate::requestOfEachKind_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QString>("countryCode");
    QTest::addColumn<bool>("reload");
    QTest::addColumn<QStringList>("present");
    QTest::addColumn<QStringList>("absent");
    QTest::addColumn<QString>("signal");

    const QJsonObject vless = serviceRow("vless", "conn-1", true);
    // A country change asks for another country and so leaves out the row's current connection and
    // node.
    QTest::newRow("country change: the country, no connection or node")
        << vless << "nl" << false << QStringList{"server_country_code", "public_key"}
        << QStringList{"connection_id", "node_id", "is_connect_event"} << "changeApiCountryFinished";
    QTest::newRow("reload: the connection and node, no connect event")
        << vless << "" << true << QStringList{"connection_id", "node_id", "public_key"}
        << QStringList{"server_country_code", "is_connect_event"} << "reloadServerFromApiFinished";
    // An update that is neither a country change nor a reload counts as a connect event even when
    // it is called directly. It has no endpoint, because only notifyConnected supplies one.
    QTest::newRow("refresh: a connect event")
        << vless << "" << false << QStringList{"connection_id", "node_id", "is_connect_event", "support_tag"}
        << QStringList{"server_country_code", "endpoint"} << "updateServerFromApiFinished";

    // Qt's JSON objects are values, so the nested object is copied, changed and inserted again.
    // Changing apiConfig alone would leave the row as it was.
    QJsonObject shared = vless;
    QJsonObject apiConfig = shared.value("api_config").toObject();
    // Replaces the object inside api_config only. The copy at the top of the row keeps the
    // subscription key.
    apiConfig.insert("auth_data", QJsonObject{{"share_token", "share-token-91ac"}});
    shared.insert("api_config", apiConfig);
    QTest::newRow("share token: no public key") << shared << "" << true << QStringList{"auth_data"}
                                                << QStringList{"public_key"} << "reloadServerFromApiFinished";
}

void TestApiConfigsControllerUpdate::requestOfEachKind()
{
    QFETCH(QJsonObject, row);
    QFETCH(QString, countryCode);
    QFETCH(bool, reload);
    QFETCH(QStringList, present);
    QFETCH(QStringList, absent);
    QFETCH(QString, signal);

    storeRows({row});
    m_gateway.setReply(configPath, Reply::json(configAnswer(vlessConfiguration(newHost))));
    const auto controller = makeController();
    QSignalSpy country(controller.get(), &ApiConfigsController::changeApiCountryFinished);
    QSignalSpy reloaded(controller.get(), &ApiConfigsController::reloadServerFromApiFinished);
    QSignalSpy updated(controller.get(), &ApiConfigsController::updateServerFromApiFinished);
    QVERIFY(controller->updateServiceFromGateway(0, countryCode, countryCode.isEmpty() ? "" : "Netherlands", reload));

    const QJsonObject request = lastRequestTo(configPath);
    // Only the presence of the keys is checked here. The values that matter follow below.
    for (const QString &key : present)
        QVERIFY2(request.contains(key), qPrintable(key));
    for (const QString &key : absent)
        QVERIFY2(!request.contains(key), qPrintable(key));
    if (!countryCode.isEmpty())
        QCOMPARE(request.value("server_country_code").toString(), countryCode);
    // The user's own country stays "de" even when the server country requested is "nl". The two
    // fields are independent.
    QCOMPARE(request.value("user_country_code").toString(), "de");
    QCOMPARE(request.value("service_type").toString(), "qelv-access");
    // The version is written out, so this line and the one in olderVersionIsRefreshed have to
    // change whenever the version reported by the client does.
    QCOMPARE(request.value("app_version").toString(), "4.8.14.219");

    // The other two counts have to be 0, so an update reported as the wrong kind fails here.
    QCOMPARE(country.size(), signal == "changeApiCountryFinished" ? 1 : 0);
    QCOMPARE(reloaded.size(), signal == "reloadServerFromApiFinished" ? 1 : 0);
    QCOMPARE(updated.size(), signal == "updateServerFromApiFinished" ? 1 : 0);
    if (!country.isEmpty())
        QCOMPARE(country.first().first().toString(), "Successfully changed the country of connection to Netherlands");
}

void TestApiConfigsControllerUpdate::storedRowSurvivesAFailedUpdate_data()
{
    // What decides is whether the stored row can still be connected. If it can, a refresh that
    // times out or an answer without a full configuration gives true and no error. A reload that
    // times out and a refused request are failures all the same.
    QTest::addColumn<bool>("usable");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("kind"); // "connect", "country" or "reload"
    QTest::addColumn<bool>("silent");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("error"); // -1: no error signal, 0: some error

    const Reply stalled = Reply::stalled();
    // Has containers but no hostName. The next answer is the reverse, so each half of a
    // configuration is shown to be required.
    const Reply noHost = Reply::json(configAnswer(QJsonObject{
        {"containers", vlessConfiguration(newHost).value("containers")}, {"defaultContainer", "ostrelo-xray"}}));
    const Reply noContainers = Reply::json(configAnswer(QJsonObject{{"hostName", newHost}}));
    const Reply emptyKey = Reply::json(QByteArray(R"({"config": ""})"));
    // The status stands both in the body and in the HTTP response.
    const Reply notFound = Reply::json(QByteArray(R"({"http_status": 404})"), 404);

    QTest::newRow("usable row, silent connect event times out") << true << stalled << "connect" << true << true << -1;
    QTest::newRow("usable row, refresh times out") << true << stalled << "connect" << false << true << -1;
    QTest::newRow("usable row, country answer without host") << true << noHost << "country" << false << true << -1;
    QTest::newRow("usable row, reload answer without containers")
        << true << noContainers << "reload" << false << true << -1;
    QTest::newRow("usable row, refresh answer that does not unpack") << true << emptyKey << "connect" << false << true
                                                                   << -1;
    // The same timeout passes without an error for a refresh. A reload returns false and reports
    // it, even though the row is still usable.
    QTest::newRow("usable row, reload times out: reported") << true << stalled << "reload" << false << false << 0;
    QTest::newRow("usable row, country change refused: reported") << true << notFound << "country" << false << false
                                                                  << int(ErrorCode::ApiNotFoundError);
    // The same answer is tolerated above for a usable row. Here nothing is left to connect with,
    // so it becomes a download error.
    QTest::newRow("no usable row, answer without host: download error")
        << false << noHost << "country" << false << false << int(ErrorCode::ApiConfigDownloadError);
    // Silent suppresses the signal, not the result: the call still returns false.
    QTest::newRow("no usable row, silent: nothing reported") << false << noHost << "connect" << true << false << -1;
    QTest::newRow("no usable row, answer that does not unpack")
        << false << emptyKey << "connect" << false << false << int(ErrorCode::ApiConfigEmptyError);
    QTest::newRow("no usable row, timeout") << false << stalled << "connect" << false << false << 0;
}

void TestApiConfigsControllerUpdate::storedRowSurvivesAFailedUpdate()
{
    QFETCH(bool, usable);
    QFETCH(Reply, reply);
    QFETCH(QString, kind);
    QFETCH(bool, silent);
    QFETCH(bool, result);
    QFETCH(int, error);

    const QJsonObject row = serviceRow("vless", "conn-1", usable);
    storeRows({row});
    // Read back from the model instead of using row, because the model may change a row while
    // storing it.
    const QJsonObject before = m_serversModel->getServerConfig(0);
    m_gateway.setReply(configPath, reply);
    const auto controller = makeController();
    // Has to be set before the update. The stalled replies then end after about a second each.
    controller->setRequestTimeoutForTesting(shortTimeoutMs);
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    QSignalSpy updated(controller.get(), &ApiConfigsController::updateServerFromApiFinished);
    QSignalSpy country(controller.get(), &ApiConfigsController::changeApiCountryFinished);
    QSignalSpy reloaded(controller.get(), &ApiConfigsController::reloadServerFromApiFinished);
    // Catches any write to the model, even one that would put back equal content.
    QSignalSpy changed(m_serversModel.get(), &ServersModel::dataChanged);

    const QString code = kind == "country" ? "nl" : "";
    QCOMPARE(controller->updateServiceFromGateway(0, code, code.isEmpty() ? "" : "Netherlands", kind == "reload",
                                                  silent),
             result);
    // One request exactly: a failed update is not tried again.
    QCOMPARE(m_gateway.requestsTo(configPath).size(), 1);
    QCOMPARE(m_serversModel->getServerConfig(0), before);
    QCOMPARE(changed.size(), 0);
    // Rows that return true are included. There true means that the stored configuration can still
    // be used, not that an update took place, so no success is announced.
    QCOMPARE(updated.size() + country.size() + reloaded.size(), 0);
    if (error < 0) {
        QCOMPARE(errors.size(), 0);
    } else {
        QCOMPARE(errors.size(), 1);
        // With error 0 the test stops at "not NoError", because the exact code of a timeout is not
        // fixed here. With a positive value the code has to match.
        const int emitted = errors.first().first().value<ErrorCode>();
        QVERIFY(emitted != int(ErrorCode::NoError));
        if (error > 0)
            QCOMPARE(emitted, error);
    }
}

// Sends the same answer twice. The first one changes the row; the second has to be recognised as
// equal although the stored row no longer has the form of the answer.
void TestApiConfigsControllerUpdate::identicalAnswerWritesNothing()
{
    storeRows({serviceRow("vless", "conn-1", true)});
    // Endpoints, which the model turns into node arrays when it stores the row.
    const QJsonArray endpoints{QJsonObject{{"ip", newHost}, {"port", 8443}, {"weight", 3}},
                               QJsonObject{{"ip", "198.51.100.21"}, {"port", 8443}}};
    m_gateway.setReply(configPath, Reply::json(configAnswer(vlessConfiguration(newHost), {{"endpoints", endpoints}})));
    const auto controller = makeController();
    QVERIFY(controller->updateServiceFromGateway(0, QString(), QString()));
    // Taken after the model has converted the endpoints, so it is the form that the second answer
    // must be found equal to.
    const QJsonObject written = m_serversModel->getServerConfig(0);
    QCOMPARE(written.value("hostName").toString(), newHost);

    // Made after the first update, so that its write is not counted.
    QSignalSpy changed(m_serversModel.get(), &ServersModel::dataChanged);
    QSignalSpy updated(controller.get(), &ApiConfigsController::updateServerFromApiFinished);
    MessageLog log;
    QVERIFY(controller->updateServiceFromGateway(0, QString(), QString()));
    QCOMPARE(changed.size(), 0);
    QCOMPARE(m_serversModel->getServerConfig(0), written);
    // Skipping the write is still a success for the caller, so the finished signal is emitted.
    QCOMPARE(updated.size(), 1);
    QCOMPARE(log.messages(QtDebugMsg).filter("[UPDATE GATEWAY] config unchanged for server 0, skipping write").size(),
             1);
}

// What the answer brings and what stays the row's.
void TestApiConfigsControllerUpdate::answerIsMergedIntoTheRow()
{
    QJsonObject row = serviceRow("vless", "conn-1", true);
    // The answer has no such field, so it has to survive the merge.
    row.insert("crc", 4711);
    QJsonObject apiConfig = row.value("api_config").toObject();
    apiConfig.insert("vpn_key", "vpn://stored");
    // The answer has a plan too. For this field the gateway's value wins.
    apiConfig.insert("plan", "stored-plan");
    // Only "id" in the authentication object.
    apiConfig.insert("auth_data", QJsonObject{{"id", "install-1"}});
    row.insert("api_config", apiConfig);
    // Removed so that the check further down shows the update put the object back at the top of
    // the row.
    row.remove("auth_data");
    storeRows({row});

    QJsonObject configuration = vlessConfiguration(newHost);
    // The first three fields contradict the row and have to be ignored. The last two are the
    // gateway's to set.
    configuration.insert("api_config", QJsonObject{{"service_protocol", "hysteria2"},
                                                   {"service_type", "other"},
                                                   {"user_country_code", "fr"},
                                                   {"plan", "gateway-plan"},
                                                   {"node_id", "node-9"}});
    m_gateway.setReply(configPath,
                       Reply::json(configAnswer(configuration, {{"config_rev", "rev-3"}, {"name", "Gateway name"}})));
    const auto controller = makeController();
    QVERIFY(controller->updateServiceFromGateway(0, QString(), QString()));

    const QJsonObject sentAuth = lastRequestTo(configPath).value("auth_data").toObject();
    // The missing api_key is filled in from the id before the request is sent.
    QCOMPARE(sentAuth, (QJsonObject{{"id", "install-1"}, {"api_key", "install-1"}}));

    const QJsonObject stored = m_serversModel->getServerConfig(0);
    const QJsonObject storedApi = stored.value("api_config").toObject();
    QCOMPARE(stored.value("hostName").toString(), newHost);
    // The answer came with the name "Gateway name", but the name, description and display data
    // stay the row's.
    QCOMPARE(stored.value("name").toString(), "Frankfurt");
    QCOMPARE(stored.value("description").toString(), "stored description");
    QCOMPARE(stored.value("displayInfo").toObject(), (QJsonObject{{"countryCode", "DE"}}));
    QCOMPARE(stored.value("crc").toInt(), 4711);
    // The completed authentication object is stored in both places, not just used for the request.
    QCOMPARE(stored.value("auth_data").toObject(), sentAuth);
    QCOMPARE(storedApi.value("auth_data").toObject(), sentAuth);
    // Traced for one field: the row says "vless", the answer says "hysteria2", and "vless" stays.
    // Service type and user country follow the same rule.
    QCOMPARE(storedApi.value("service_protocol").toString(), "vless");
    QCOMPARE(storedApi.value("service_type").toString(), "qelv-access");
    QCOMPARE(storedApi.value("user_country_code").toString(), "de");
    QCOMPARE(storedApi.value("vpn_key").toString(), "vpn://stored");
    QCOMPARE(storedApi.value("plan").toString(), "gateway-plan");
    QCOMPARE(storedApi.value("node_id").toString(), "node-9");
    // The answer has no connection_uuid. Fields it leaves out are kept, so api_config is merged
    // and not replaced.
    QCOMPARE(storedApi.value("connection_uuid").toString(), "conn-1");
    // config_rev is passed to configAnswer beside the configuration, yet it ends up inside the
    // row's api_config.
    QCOMPARE(storedApi.value("config_rev").toString(), "rev-3");
}

void TestApiConfigsControllerUpdate::asynchronousUpdateFollowsItsRow_data()
{
    // Identity means that the rows have a connection_uuid. Without one the controller still has to
    // tell the rows apart.
    QTest::addColumn<bool>("identity");
    QTest::addColumn<QString>("meanwhile"); // "remove the row", "remove the row before", "replace the row"
    QTest::addColumn<int>("writtenRow");     // -1: nothing written

    QTest::newRow("row removed") << true << "remove the row" << -1;
    QTest::newRow("another row took its index") << true << "replace the row" << -1;
    // The target starts at index 1. Removing row 0 moves it to index 0, and the answer has to be
    // written there.
    QTest::newRow("row moved") << true << "remove the row before" << 0;
    QTest::newRow("row without an identity removed") << false << "remove the row" << -1;
    // The hardest case: the new row sits at the same index and differs from the target only in its
    // name, yet it must not receive the answer.
    QTest::newRow("row without an identity, another row at its index") << false << "replace the row" << -1;
    QTest::newRow("row without an identity moved") << false << "remove the row before" << 0;
}

// Changes the list between request and answer. An answer written by the old index alone could
// overwrite another server's configuration.
void TestApiConfigsControllerUpdate::asynchronousUpdateFollowsItsRow()
{
    QFETCH(bool, identity);
    QFETCH(QString, meanwhile);
    QFETCH(int, writtenRow);

    QJsonObject first = serviceRow("vless", identity ? "conn-0" : "", true);
    first.insert("name", "First");
    // Keeps the name "Frankfurt", by which the test recognises the target after it has moved.
    QJsonObject target = serviceRow("vless", identity ? "conn-1" : "", true);
    QJsonObject other = serviceRow("vless", identity ? "conn-2" : "", true);
    other.insert("name", "Other");
    storeRows({first, target});
    m_gateway.setReply(configPath, Reply::json(configAnswer(vlessConfiguration(newHost))));

    const auto controller = makeController();
    MessageLog log;
    // The list is changed before the test next waits in QTRY, so the answer meets the changed
    // list.
    controller->notifyConnected(1, "203.0.113.5", 443);
    // Before any answer can have come.
    if (meanwhile == "remove the row") {
        QVERIFY(m_serversModel->removeServer(1));
    } else if (meanwhile == "replace the row") {
        QVERIFY(m_serversModel->removeServer(1));
        // One row is left after the removal, so the added row gets index 1, the index the update
        // was started with.
        QVERIFY(m_serversModel->addServer(other));
    } else {
        QVERIFY(m_serversModel->removeServer(0));
    }
    // Taken after the list was changed, so that any later difference comes from the answer. It is
    // read from the settings and thus covers what is saved.
    const QJsonArray rowsBefore = m_settings->serversArray();

    if (writtenRow < 0) {
        // When nothing is written, no change can be waited for. The warning is the sign that the
        // answer has been handled, and only then does comparing the rows prove anything.
        QTRY_COMPARE_WITH_TIMEOUT(log.messages(QtWarningMsg).filter("is no longer in the list").size(), 1,
                                  asyncWaitMs);
        QCOMPARE(m_settings->serversArray(), rowsBefore);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(m_serversModel->getServerConfig(writtenRow).value("hostName").toString(), newHost,
                                  asyncWaitMs);
        QCOMPARE(m_serversModel->getServerConfig(writtenRow).value("name").toString(), "Frankfurt");
        // The moved row was updated in place and not added again.
        QCOMPARE(m_serversModel->getServersCount(), 1);
    }
}

// The first two calls must send nothing, which cannot be waited for. A third, valid call follows,
// and its answer marks the point at which the requests are counted.
void TestApiConfigsControllerUpdate::notifyConnectedSendsNothingWithoutARowOrEndpoint()
{
    storeRows({serviceRow("vless", "conn-1", true)});
    m_gateway.setReply(configPath, Reply::json(configAnswer(vlessConfiguration(newHost))));
    const auto controller = makeController();
    // The index -1 stands for no row.
    controller->notifyConnected(-1, "203.0.113.5", 443);
    controller->notifyConnected(0, QString(), 443);
    // A request that is sent after them is the first to arrive.
    controller->notifyConnected(0, "203.0.113.6", 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_serversModel->getServerConfig(0).value("hostName").toString(), newHost, asyncWaitMs);
    QCOMPARE(m_gateway.requestsTo(configPath).size(), 1);
    const QJsonObject request = lastRequestTo(configPath);
    // Its endpoint differs from the one in the first call, which shows that the single request
    // came from the third.
    QCOMPARE(request.value("endpoint").toString(), "203.0.113.6");
    // Port 0 is no port.
    QVERIFY(!request.contains("endpoint_port"));
}

void TestApiConfigsControllerUpdate::configCheckOfGatewayRows_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("error"); // -1: none

    // A version 2 row without a configuration is reported as an error. The check does not fetch
    // one.
    QTest::newRow("version 2 without a usable configuration")
        << serviceRow("vless", "conn-1", false) << false << int(ErrorCode::ApiLocalConfigMissingError);
    QTest::newRow("version 2 with a usable configuration") << serviceRow("vless", "conn-1", true) << true << -1;
    // Has neither config_version nor api_config, so it is no gateway row and passes the check
    // without containers.
    QJsonObject own{{"hostName", "192.0.2.9"}, {"name", "Own server"}};
    QTest::newRow("own server") << own << true << -1;
}

void TestApiConfigsControllerUpdate::configCheckOfGatewayRows()
{
    QFETCH(QJsonObject, row);
    QFETCH(bool, valid);
    QFETCH(int, error);

    storeRows({row});
    // isConfigValid takes no index and checks the default server, so the row has to be made the
    // default first.
    m_serversModel->setDefaultServerIndex(0);
    const QJsonObject before = m_serversModel->getServerConfig(0);
    const auto controller = makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    QCOMPARE(controller->isConfigValid(), valid);
    QCOMPARE(errors.size(), error < 0 ? 0 : 1);
    if (error >= 0)
        QCOMPARE(int(errors.first().first().value<ErrorCode>()), error);
    // Counts requests on all paths: for these rows the check is purely local.
    QCOMPARE(m_gateway.requests().size(), 0);
    QCOMPARE(m_serversModel->getServerConfig(0), before);
}

namespace {

// A row of the older proxy-configuration kind.
QJsonObject proxyConfigRow(bool withContainers, const QString &expiresAt)
{
    // Here the key and the endpoint stand at the top of the row, not in an auth_data object, and
    // the expiry date is nested under api_config.
    QJsonObject row{{"config_version", 1},
                    {"protocol", "wireguard"},
                    {"api_key", "legacy-key-0d3e"},
                    {"api_endpoint", "https://legacy.example/"},
                    {"name", "Legacy"},
                    {"api_config", QJsonObject{{"public_key", QJsonObject{{"expires_at", expiresAt}}}}}};
    // Without containers the row has no defaultContainer either, unlike a version 2 row, which
    // says "none".
    if (withContainers) {
        row.insert("hostName", storedHost);
        row.insert("dns1", "9.9.9.9");
        row.insert("defaultContainer", "ostrelo-wireguard");
        row.insert("containers",
                   QJsonArray{QJsonObject{{"container", "ostrelo-wireguard"},
                                          {"wireguard", QJsonObject{{"last_config", "{\"config\": \"stored\"}"}}}}});
    }
    return row;
}

// Has no config_version, so a version found in the row after the update is the one it had before.
QJsonObject wireguardConfiguration(const QString &host)
{
    return QJsonObject{
        {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-wireguard"},
                                              {"wireguard", QJsonObject{{"last_config", "{\"config\": \"new\"}"}}}}}},
        {"hostName", host},
        {"defaultContainer", "ostrelo-wireguard"},
    };
}

} // namespace

void TestApiConfigsControllerUpdate::olderVersionIsRefreshed()
{
    // The expiry date is far in the future, so it is the missing configuration that causes the
    // refresh, not the key's age.
    storeRows({proxyConfigRow(false, "2099-01-01T00:00:00Z")});
    m_serversModel->setDefaultServerIndex(0);
    m_gateway.setReply(proxyConfigPath, Reply::json(configAnswer(wireguardConfiguration(newHost))));
    const auto controller = makeController();
    QSignalSpy updated(controller.get(), &ApiConfigsController::updateServerFromApiFinished);
    // The check itself fetches the configuration and returns once it is stored, so there is
    // nothing to wait for.
    QVERIFY(controller->isConfigValid());

    QCOMPARE(m_gateway.requestsTo(proxyConfigPath).size(), 1);
    QCOMPARE(m_gateway.requestsTo(configPath).size(), 0);
    const QJsonObject request = lastRequestTo(proxyConfigPath);
    QCOMPARE(request.value("api_key").toString(), "legacy-key-0d3e");
    QCOMPARE(request.value("api_endpoint").toString(), "https://legacy.example/");
    QCOMPARE(request.value("app_version").toString(), "4.8.14.219");
    QCOMPARE(request.value("installation_uuid").toString(), m_settings->getInstallationUuid(false));
    QVERIFY(!request.value("installation_uuid").toString().isEmpty());
    QVERIFY(request.contains("os_version"));
    // A WireGuard public key is 32 bytes, sent as Base64 text. Comparing the decoded size also
    // rejects an empty or cut-off key.
    QCOMPARE(QByteArray::fromBase64(request.value("public_key").toString().toLatin1()).size(), 32);

    const QJsonObject stored = m_serversModel->getServerConfig(0);
    QCOMPARE(stored.value("hostName").toString(), newHost);
    QCOMPARE(stored.value("defaultContainer").toString(), "ostrelo-wireguard");
    // The row stays version 1 after the refresh, so its next refresh takes the proxy path again.
    QCOMPARE(stored.value("config_version").toInt(), 1);
    QCOMPARE(stored.value("name").toString(), "Legacy");
    QVERIFY(m_serversModel->serverHasUsableConfig(0));
    // The old key's expiry went with the old configuration.
    QVERIFY(!stored.value("api_config").toObject().contains("public_key"));
    QCOMPARE(updated.size(), 1);
}

void TestApiConfigsControllerUpdate::olderVersionKeepsItsConfigurationWhenTheRefreshFails_data()
{
    QTest::addColumn<bool>("withContainers");
    QTest::addColumn<Reply>("reply");

    // The row has a usable configuration, so here it is the past expiry date that causes the
    // refresh.
    QTest::newRow("expired key, refresh times out") << true << Reply::stalled();
    QTest::newRow("expired key, answer that does not unpack") << true << Reply::json(QByteArray(R"({"config": ""})"));
    // Here there is nothing to fall back on, and the row has to stay just as empty.
    QTest::newRow("no containers, refresh times out") << false << Reply::stalled();
}

void TestApiConfigsControllerUpdate::olderVersionKeepsItsConfigurationWhenTheRefreshFails()
{
    QFETCH(bool, withContainers);
    QFETCH(Reply, reply);

    // The date is in the past for all the data rows.
    storeRows({proxyConfigRow(withContainers, "2001-01-01T00:00:00Z")});
    m_serversModel->setDefaultServerIndex(0);
    const QJsonObject before = m_serversModel->getServerConfig(0);
    m_gateway.setReply(proxyConfigPath, reply);
    const auto controller = makeController();
    controller->setRequestTimeoutForTesting(shortTimeoutMs);
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    QSignalSpy updated(controller.get(), &ApiConfigsController::updateServerFromApiFinished);

    // The check fails even when the old containers are still there. A version 2 row with a usable
    // configuration passes without any request.
    QVERIFY(!controller->isConfigValid());
    QCOMPARE(m_gateway.requestsTo(proxyConfigPath).size(), 1);
    // One failed refresh gives one error and no finished signal, so the user is not told twice.
    QCOMPARE(errors.size(), 1);
    QCOMPARE(updated.size(), 0);
    const QJsonObject stored = m_serversModel->getServerConfig(0);
    QCOMPARE(stored, before);
    // The failure changes nothing about usability: a row with containers keeps them, and a row
    // without gains none.
    QCOMPARE(m_serversModel->serverHasUsableConfig(0), withContainers);
    if (withContainers)
        QCOMPARE(stored.value("hostName").toString(), storedHost);
}

// The class with Q_OBJECT is defined in a .cpp file, so the moc output has to be included at the
// end. Without it the class's meta-object would be missing when linking.
QTEST_MAIN(TestApiConfigsControllerUpdate)
#include "tst_apiconfigscontroller_update.moc"
