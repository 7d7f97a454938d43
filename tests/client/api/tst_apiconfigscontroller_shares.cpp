/*
 * Drives ApiConfigsController through sharing, listing and revoking connections and through
 * deactivating devices, with a test gateway standing in for the network. A test stores server
 * rows, scripts the gateway's reply for a path, builds the controller and calls it. It then checks
 * the emitted signals, the returned value, the JSON that was sent and the rows left in the model.
 * The gateway, settings and servers model come from the fixture and are shared by the tests, so
 * they are reset before each run. Replies must be scripted and signal spies created before the
 * controller is called.
 */
#include "apicontrollerfixture.h"
#include "apiutils.h"
#include "messagelog.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using qelv::ErrorCode;
using testsupport::MessageLog;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

const QString sharePath = QStringLiteral("/v1/share");
const QString sharesPath = QStringLiteral("/v1/shares");
const QString revokeSharePath = QStringLiteral("/v1/share/revoke");
const QString revokeConfigPath = QStringLiteral("/v1/revoke_config");
// The status is given in the body as well as in the second argument. The revocation tests expect
// this reply to count as success, since what was to be revoked is already gone.
const Reply notFound = Reply::json(QByteArray(R"({"http_status": 404})"), 404);
// Unlike the 404 reply, this one must surface as an error; the share tests expect
// ApiConfigDownloadError for it.
const Reply failed = Reply::json(QByteArray(R"({"http_status": 500})"), 500);

// A subscription row: one connection of one node, with the authentication objects given.
QJsonObject subscriptionRow(const QJsonObject &innerAuth, const QJsonObject &topAuth,
                            const QString &serviceType = QStringLiteral("qelv-access"))
{
    QJsonObject apiConfig{{"service_type", serviceType},
                          {"service_protocol", "owg"},
                          {"user_country_code", "ru"},
                          {"server_country_code", "nl"},
                          {"connection_uuid", "conn-1"},
                          {"node_id", "node-1"}};
    // An empty object leaves the key out altogether, so the row has no auth_data here instead of
    // an empty one. The same holds for the top-level object below.
    if (!innerAuth.isEmpty())
        apiConfig.insert("auth_data", innerAuth);
    QJsonObject row{{"config_version", 2},
                    {"name", "NL"},
                    {"hostName", "198.51.100.7"},
                    {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-owg"}}}},
                    {"api_config", apiConfig}};
    if (!topAuth.isEmpty())
        row.insert("auth_data", topAuth);
    return row;
}

// Holds both api_key and id, so the tests can expect it in a request unchanged, with nothing
// filled in.
const QJsonObject subscriptionAuth{{"api_key", "sub-key-1"}, {"id", "sub-key-1"}};

} // namespace

// QObject has to be the first base for moc to accept the class. Qt Test runs the private slots in
// the order declared, and a slot with a matching _data slot runs once for each row that one adds.
class TestApiConfigsControllerShares : public QObject, public ApiControllerFixture
{
    Q_OBJECT

private:
    // Gives the payload of the request to this path if exactly one was sent, otherwise an empty
    // object. None or a duplicate therefore fails the value comparisons that follow. A check that
    // a key is absent would pass on the empty object, so pair it with a check for a value that
    // must be there.
    QJsonObject onlyRequestTo(const QString &path)
    {
        const QList<TestGateway::Request> sent = m_gateway.requestsTo(path);
        return sent.size() == 1 ? sent.first().payloadJson() : QJsonObject();
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void shareSendsTheConnection();
    void rowsThatCannotBeShared_data();
    void rowsThatCannotBeShared();
    void shareFailure();
    void listShares_data();
    void listShares();
    void withoutSubscriptionIdNothingIsSent();
    void revokeShare_data();
    void revokeShare();

    void freeRowsNeedNoRevocation_data();
    void freeRowsNeedNoRevocation();
    void deactivateDevice_data();
    void deactivateDevice();
    void deactivateExternalDevice_data();
    void deactivateExternalDevice();
};

void TestApiConfigsControllerShares::initTestCase()
{
    // A failure here makes Qt Test skip the test functions, so none of them runs on a half-built
    // fixture.
    QVERIFY(setUpFixture("apiconfigsshares"));
}

void TestApiConfigsControllerShares::cleanupTestCase()
{
    tearDownFixture();
}

// Qt Test calls this before every data row too, not just once per function. The tests count
// requests from zero and address rows by index, so nothing may carry over.
void TestApiConfigsControllerShares::init()
{
    resetFixture();
}

void TestApiConfigsControllerShares::shareSendsTheConnection()
{
    // The inner authentication is empty: the top-level one goes, its id doubling as key.
    storeRows({subscriptionRow({}, {{"id", "sub-key-9"}})});
    m_gateway.setReply(sharePath, Reply::json(QJsonObject{{"share_token", "tok-1"},
                                                          {"share_url", "https://s.example/tok-1"}}));
    const auto controller = makeController();
    // A spy records only what is emitted after its construction. The checks follow the call
    // without waiting, so the signals must arrive before shareConnection returns.
    QSignalSpy created(controller.get(), &ApiConfigsController::connectionShareCreated);
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    MessageLog log;
    controller->shareConnection(0, QString());

    QCOMPARE(errors.size(), 0);
    // QCOMPARE leaves the function on failure, so this count also guards the first() calls below,
    // which need a non-empty list.
    QCOMPARE(created.size(), 1);
    QCOMPARE(created.first().at(0).toString(), "https://s.example/tok-1");
    QCOMPARE(created.first().at(1).toString(), "tok-1");
    const QJsonObject request = onlyRequestTo(sharePath);
    QCOMPARE(request.value("auth_data").toObject(), (QJsonObject{{"id", "sub-key-9"}, {"api_key", "sub-key-9"}}));
    // An empty label must still be sent, as a string. Calling toString() on a missing key would
    // also give an empty string, so presence and type are checked instead.
    QVERIFY(request.contains("label"));
    QCOMPARE(request.value("label"), QJsonValue(QString()));
    QCOMPARE(request.value("connection_uuid").toString(), "conn-1");
    QCOMPARE(request.value("node_id").toString(), "node-1");
    QCOMPARE(request.value("service_type").toString(), "qelv-access");
    QCOMPARE(request.value("service_protocol").toString(), "owg");
    QCOMPARE(request.value("server_country_code").toString(), "nl");
    QCOMPARE(request.value("user_country_code").toString(), "ru");
    QCOMPARE(request.value("installation_uuid").toString(), m_settings->getInstallationUuid(false));
    // The stored entry is not changed by the copy of its key.
    QVERIFY(!m_serversModel->getServerConfig(0).value("auth_data").toObject().contains("api_key"));
    // Neither the share token nor the key may reach the log, whatever the message level. The share
    // URL contains tok-1, so the first test covers it as well.
    for (const QString &message : log.all())
        QVERIFY2(!message.contains("tok-1") && !message.contains("sub-key-9"), qPrintable(message));
}

void TestApiConfigsControllerShares::rowsThatCannotBeShared_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QString>("warning");

    // The warning ends in 0 because each case stores its row alone, at index 0.
    const QString noKey = "[SHARE] server has no api_key, cannot be shared, serverIndex: 0";
    // Authentication is present in both places, but neither object has an api_key or an id to take
    // its place.
    QTest::newRow("a row imported from a share")
        << subscriptionRow({{"share_token", "tok-7"}}, {{"share_token", "tok-7"}}) << noKey;
    QTest::newRow("no authentication at all") << subscriptionRow({}, {}) << noKey;
    QJsonObject noNode = subscriptionRow(subscriptionAuth, {});
    // value() returns a copy, so the shortened api_config has to be inserted back for the row to
    // change.
    QJsonObject apiConfig = noNode.value("api_config").toObject();
    apiConfig.remove("node_id");
    noNode.insert("api_config", apiConfig);
    // The row keeps its connection_uuid and a usable key, which shows that one missing identifier
    // is enough to refuse.
    QTest::newRow("no node id")
        << noNode << "[SHARE] server has no connection_uuid/node_id, cannot be shared, serverIndex: 0";
}

// The refusal has to happen before the gateway is contacted: one error, one warning and no
// request.
void TestApiConfigsControllerShares::rowsThatCannotBeShared()
{
    QFETCH(QJsonObject, row);
    QFETCH(QString, warning);
    storeRows({row});
    const auto controller = makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    QSignalSpy created(controller.get(), &ApiConfigsController::connectionShareCreated);
    MessageLog log;
    controller->shareConnection(0, "for a friend");
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<ErrorCode>(), ErrorCode::ApiConfigEmptyError);
    QCOMPARE(created.size(), 0);
    // Comparing the whole list makes an additional warning fail too, not just a wrong text.
    QCOMPARE(log.messages(QtWarningMsg), QStringList{warning});
    QCOMPARE(m_gateway.requests().size(), 0);
}

void TestApiConfigsControllerShares::shareFailure()
{
    storeRows({subscriptionRow(subscriptionAuth, {})});
    m_gateway.setReply(sharePath, failed);
    const auto controller = makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    QSignalSpy created(controller.get(), &ApiConfigsController::connectionShareCreated);
    controller->shareConnection(0, "friend");
    QCOMPARE(created.size(), 0);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<ErrorCode>(), ErrorCode::ApiConfigDownloadError);
    // The label in the request proves that the error came from the gateway's reply and not from an
    // earlier refusal.
    QCOMPARE(onlyRequestTo(sharePath).value("label").toString(), "friend");
}

void TestApiConfigsControllerShares::listShares_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QJsonArray>("shares");

    // The two entries have different keys, so equality shows that they are passed on as received,
    // with nothing added or dropped.
    const QJsonArray two{QJsonObject{{"share_token", "tok-1"}, {"node_id", "node-1"}},
                         QJsonObject{{"share_token", "tok-2"}, {"label", "x"}}};
    QTest::newRow("the gateway's shares") << QJsonDocument(QJsonObject{{"shares", two}}).toJson() << two;
    // A reply without a usable array still counts as an answer: sharesListed is expected once,
    // with an empty array. The next row expects the same when shares is an object.
    QTest::newRow("an answer without shares") << QByteArray(R"({"status":"ok"})") << QJsonArray();
    QTest::newRow("shares that are no array") << QByteArray(R"({"shares":{"a":1}})") << QJsonArray();
}

void TestApiConfigsControllerShares::listShares()
{
    QFETCH(QByteArray, answer);
    QFETCH(QJsonArray, shares);
    storeRows({subscriptionRow(subscriptionAuth, {})});
    m_gateway.setReply(sharesPath, Reply::json(answer));
    const auto controller = makeController();
    QSignalSpy listed(controller.get(), &ApiConfigsController::sharesListed);
    controller->listShares();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed.first().first().toJsonArray(), shares);

    const QJsonObject request = onlyRequestTo(sharesPath);
    QCOMPARE(request.value("auth_data").toObject(), subscriptionAuth);
    QCOMPARE(request.value("installation_uuid").toString(), m_settings->getInstallationUuid(false));
    // Listing concerns the whole subscription, so no details of a single connection are sent. The
    // auth_data comparison above has already ruled out the empty fallback object, which would pass
    // this loop.
    for (const char *absent : {"service_type", "service_protocol", "server_country_code", "user_country_code"})
        QVERIFY2(!request.contains(absent), absent);
}

void TestApiConfigsControllerShares::withoutSubscriptionIdNothingIsSent()
{
    // This row has neither api_config nor auth_data, so there is no subscription to list or revoke
    // for.
    storeRows({QJsonObject{{"name", "own server"}, {"hostName", "198.51.100.9"}}});
    const auto controller = makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    QSignalSpy listed(controller.get(), &ApiConfigsController::sharesListed);
    QSignalSpy revoked(controller.get(), &ApiConfigsController::shareRevoked);
    MessageLog log;
    controller->listShares();
    controller->revokeShare("tok-1");
    // Both calls feed the same spies, so two errors mean one from each call. The warnings below
    // must likewise come in call order, listing first.
    QCOMPARE(errors.size(), 2);
    for (const QList<QVariant> &error : errors)
        QCOMPARE(error.first().value<ErrorCode>(), ErrorCode::ApiConfigEmptyError);
    QCOMPARE(listed.size() + revoked.size(), 0);
    QCOMPARE(log.messages(QtWarningMsg), (QStringList{"[SHARE] no subscription id, cannot list shares",
                                                      "[SHARE] no subscription id, cannot revoke a share"}));
    QCOMPARE(m_gateway.requests().size(), 0);
}

void TestApiConfigsControllerShares::revokeShare_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("revoked");

    QTest::newRow("revoked") << Reply::json(QJsonObject()) << true;
    // The share is gone either way, so the caller is told that it was revoked.
    QTest::newRow("a share the gateway no longer knows (1109)") << notFound << true;
    QTest::newRow("a gateway failure") << failed << false;
}

void TestApiConfigsControllerShares::revokeShare()
{
    QFETCH(Reply, reply);
    QFETCH(bool, revoked);
    storeRows({subscriptionRow(subscriptionAuth, {})});
    m_gateway.setReply(revokeSharePath, reply);
    const auto controller = makeController();
    QSignalSpy revokedSpy(controller.get(), &ApiConfigsController::shareRevoked);
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    controller->revokeShare("tok-3");
    // Exactly one of the two signals is expected: shareRevoked on success, errorOccurred on
    // failure. The branch below reads just the spy that has an entry, as first() on an empty one
    // is invalid.
    QCOMPARE(revokedSpy.size(), revoked ? 1 : 0);
    QCOMPARE(errors.size(), revoked ? 0 : 1);
    if (revoked)
        QCOMPARE(revokedSpy.first().first().toString(), "tok-3");
    else
        QCOMPARE(errors.first().first().value<ErrorCode>(), ErrorCode::ApiConfigDownloadError);
    const QJsonObject request = onlyRequestTo(revokeSharePath);
    QCOMPARE(request.value("share_token").toString(), "tok-3");
    QCOMPARE(request.value("auth_data").toObject(), subscriptionAuth);
}

void TestApiConfigsControllerShares::freeRowsNeedNoRevocation_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<bool>("isRemoveEvent");
    // The row has full authentication, so it is the service type that makes revocation
    // unnecessary, not a missing key.
    QTest::newRow("the free service") << subscriptionRow(subscriptionAuth, {}, ApiUtils::freePlanId()) << false;
    QTest::newRow("the free service, as a removal") << subscriptionRow(subscriptionAuth, {}, ApiUtils::freePlanId())
                                                    << true;
    QTest::newRow("an own server") << QJsonObject{{"name", "own"}, {"hostName", "198.51.100.9"}} << false;
}

void TestApiConfigsControllerShares::freeRowsNeedNoRevocation()
{
    QFETCH(QJsonObject, row);
    QFETCH(bool, isRemoveEvent);
    storeRows({row});
    // The deactivation calls take no row index; they work on the row marked as processed in the
    // model, so it must be set beforehand.
    m_serversModel->setProcessedServerIndex(0);
    const auto controller = makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    // Having nothing to revoke counts as success: both calls return true without a request or an
    // error, and the row keeps its containers.
    QVERIFY(controller->deactivateDevice(isRemoveEvent));
    QVERIFY(controller->deactivateExternalDevice("other-installation", "de"));
    QCOMPARE(errors.size(), 0);
    QCOMPARE(m_gateway.requests().size(), 0);
    QCOMPARE(m_serversModel->getServerConfig(0), row);
}

void TestApiConfigsControllerShares::deactivateDevice_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("isRemoveEvent");
    QTest::addColumn<bool>("result");

    QTest::newRow("revoked") << Reply::json(QJsonObject()) << false << true;
    // The flag changes neither the result nor what is expected of the row: the containers go in
    // this case too.
    QTest::newRow("revoked, as a removal") << Reply::json(QJsonObject()) << true << true;
    QTest::newRow("a device the gateway does not know (1109)") << notFound << false << true;
    QTest::newRow("a gateway failure") << failed << false << false;
}

void TestApiConfigsControllerShares::deactivateDevice()
{
    QFETCH(Reply, reply);
    QFETCH(bool, isRemoveEvent);
    QFETCH(bool, result);
    // The key differs from the inner sub-key-1, so the request shows which object was used. With
    // both present, the top-level one is expected.
    const QJsonObject topAuth{{"api_key", "top-key"}};
    const QJsonObject row = subscriptionRow(subscriptionAuth, topAuth);
    // The subscription sits at index 1 behind another row, so code that took the first row instead
    // of the processed one would be noticed.
    storeRows({QJsonObject{{"name", "own"}}, row});
    m_serversModel->setProcessedServerIndex(1);
    m_gateway.setReply(revokeConfigPath, reply);

    const auto controller = makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    QCOMPARE(controller->deactivateDevice(isRemoveEvent), result);
    QCOMPARE(errors.size(), result ? 0 : 1);

    // Success removes the containers and nothing else, so the row keeps its name, api_config and
    // authentication. After a gateway failure it must be unchanged.
    QJsonObject expected = row;
    if (result)
        expected.remove("containers");
    QCOMPARE(m_serversModel->getServersCount(), 2);
    QCOMPARE(m_serversModel->getServerConfig(1), expected);
    // The settings are compared as well as the model, so the change must have been stored and not
    // just made in memory.
    QCOMPARE(m_settings->serversArray().at(1).toObject(), expected);

    const QJsonObject request = onlyRequestTo(revokeConfigPath);
    QCOMPARE(request.value("installation_uuid").toString(), m_settings->getInstallationUuid(false));
    QCOMPARE(request.value("server_country_code").toString(), "nl");
    QCOMPARE(request.value("user_country_code").toString(), "ru");
    QCOMPARE(request.value("service_type").toString(), "qelv-access");
    QCOMPARE(request.value("auth_data").toObject(), topAuth);
    // The sharing request carries service_protocol, but this one must not.
    QVERIFY(!request.contains("service_protocol"));
}

void TestApiConfigsControllerShares::deactivateExternalDevice_data()
{
    QTest::addColumn<bool>("ownInstallation");
    QTest::addColumn<Reply>("reply");
    QTest::newRow("another installation leaves the row as it is") << false << Reply::json(QJsonObject());
    // As with this device, an installation unknown to the gateway counts as revoked.
    QTest::newRow("another installation the gateway does not know") << false << notFound;
    QTest::newRow("this installation drops the connection data") << true << Reply::json(QJsonObject());
}

void TestApiConfigsControllerShares::deactivateExternalDevice()
{
    QFETCH(bool, ownInstallation);
    QFETCH(Reply, reply);
    const QJsonObject row = subscriptionRow(subscriptionAuth, {{"api_key", "top-key"}});
    storeRows({row});
    m_serversModel->setProcessedServerIndex(0);
    m_gateway.setReply(revokeConfigPath, reply);
    // The same call is made with either this installation's own id or a foreign one; the id alone
    // decides whether the local row may change.
    const QString uuid = ownInstallation ? m_settings->getInstallationUuid(true) : QStringLiteral("other-device-7");

    const auto controller = makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    // The row's own server country is nl, so finding de in the request shows that the argument is
    // used here and not the stored value.
    QVERIFY(controller->deactivateExternalDevice(uuid, "de"));
    QCOMPARE(errors.size(), 0);
    QJsonObject expected = row;
    // Revoking another device leaves this one's connection usable, so the containers are dropped
    // just for its own id.
    if (ownInstallation)
        expected.remove("containers");
    QCOMPARE(m_serversModel->getServerConfig(0), expected);

    const QJsonObject request = onlyRequestTo(revokeConfigPath);
    QCOMPARE(request.value("installation_uuid").toString(), uuid);
    QCOMPARE(request.value("server_country_code").toString(), "de");
}

// Runs the tests on a QCoreApplication, without a GUI. The moc output is included below because
// the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestApiConfigsControllerShares)
#include "tst_apiconfigscontroller_shares.moc"
