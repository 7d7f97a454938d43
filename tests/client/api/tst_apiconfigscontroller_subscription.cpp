/*
 * Drives the API configs controller against a scripted test gateway and checks how a subscription
 * becomes installed server rows. A fetch asks the gateway for the services, requests a
 * configuration for each connection it can't serve from a stored row, and leaves the results as
 * entries; installing then writes those entries into the settings' server list. The tests script
 * replies first, make a controller, run it, and compare the requests the gateway recorded with the
 * controller's entries, signals and stored rows. One harness is shared by the tests and reset
 * before each run, so replies and stored rows have to be set up inside the test.
 */
#include "apiconfigscontroller.h"
#include "buildconstants.h"
#include "messagelog.h"
#include "subscriptionharness.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QThread>

using namespace subscriptiontest;
using qelv::ErrorCode;
using testsupport::MessageLog;

namespace {

// Stands in a subscription key; no log line may carry it whole.
const QString subscriptionId = QStringLiteral("5f0c2a9d-41aa-4d7e-9b1e-2c3d4e5f6a7b");
// Used for rows that agree with the tested subscription in everything but their owner, so a match
// on connection and node alone shows up as a failure.
const QString otherSubscription = QStringLiteral("0d1e2f3a-4b5c-4d6e-8f70-819203a4b5c6");

// The index goes into both names, so connections(3) gives c0/n0, c1/n1 and c2/n2. The expected
// failure keys such as "c1|n1" and the default hosts such as "c1.host" rely on this numbering.
QJsonArray connections(int count)
{
    QJsonArray list;
    for (int i = 0; i < count; ++i)
        list.append(connection(QStringLiteral("c%1").arg(i), QStringLiteral("n%1").arg(i)));
    return list;
}

// Keeps the controller's order and does not sort, because some tests check that order. An entry
// without a host gives an empty string rather than being left out, so the list is as long as the
// entry list.
QStringList entryHosts(const ApiConfigsController &controller)
{
    QStringList hosts;
    for (const QVariant &entry : controller.getSubscriptionConfigs())
        hosts << entry.toMap().value("hostName").toString();
    return hosts;
}

} // namespace

// QtTest calls init() before every test function and again before every data row, so no row may
// count on what an earlier one stored or requested.
class TestApiConfigsControllerSubscription : public QObject
{
    Q_OBJECT

private:
    // Lives as long as the test object. The tests reach the settings, the servers model and the
    // gateway through it, while each test makes its own controller.
    Harness m_harness;
    TestGateway &gateway() { return m_harness.gateway; }

    // Runs the user's fetch to its end; false when it did not end once.
    bool fetch(ApiConfigsController &controller, bool *success, bool shared = false,
               const QString &id = subscriptionId)
    {
        // The spy has to exist before the call, or a signal emitted during the call would be lost.
        QSignalSpy finished(&controller, &ApiConfigsController::fetchSubscriptionConfigsFinished);
        controller.fetchSubscriptionConfigs(id, shared);
        // wait() reports only a signal that arrives while it waits. If the fetch already finished
        // inside the call, wait() times out, and the isEmpty() test keeps that from counting as a
        // failure.
        if (!finished.wait(waitMs) && finished.isEmpty())
            return false;
        *success = finished.first().first().toBool();
        // A second finished signal makes the run fail even though the first result has already
        // been written to success.
        return finished.size() == 1;
    }

private slots:
    // When this check fails, QtTest runs none of the test functions, so they can take a started
    // gateway for granted.
    void initTestCase() { QVERIFY(m_harness.start("apisubscription")); }
    void cleanupTestCase() { m_harness.stop(); }
    // Several tests compare absolute request counts, for example zero configuration requests, and
    // therefore need a gateway that starts every run without earlier requests.
    void init() { m_harness.reset(); }

    void tenConnectionsFourAtATime();
    // QtTest finds the data function by its name: the test's name with "_data" added. Renaming one
    // without the other leaves the QFETCH calls without data.
    void connectionOutcomes_data();
    void connectionOutcomes();
    void storedRowsReused_data();
    void storedRowsReused();
    void serviceShapes_data();
    void serviceShapes();
    void servicesFailures_data();
    void servicesFailures();
    void fetchFromAnotherThread();
    void serviceCatalogue_data();
    void serviceCatalogue();
    void findingTheSubscriptionId_data();
    void findingTheSubscriptionId();
    void settingTheSubscriptionId();

    void installingAnEntry_data();
    void installingAnEntry();
    void installingAFetchTwice();
    void installingAnIndexOutOfRange();
};

// Covers the parallel limit, the order of the entries, the exact fields of both requests and what
// may be logged. Ten connections at four a time need at least three rounds (4 + 4 + 2), so about
// three reply delays have to fit into the waitMs that fetch() allows.
void TestApiConfigsControllerSubscription::tenConnectionsFourAtATime()
{
    gateway().setReply(servicesPath, servicesReply({vlessService(connections(10))}));
    // Answers come late enough that every request the client sends meanwhile is seen.
    RepliesByName slow;
    for (int i = 0; i < 10; ++i)
        slow.insert(QStringLiteral("c%1").arg(i), configReply(QStringLiteral("c%1.host").arg(i)).delayed(700));
    answerConnections(gateway(), slow);
    // The region is part of the locale here but not of the requests: both must carry "ru" as their
    // language.
    m_harness.settings->setAppLanguage(QLocale("ru_RU"));

    const auto controller = m_harness.makeController();
    // Has to be created before the fetch, since the checks at the end read the lines written while
    // it runs.
    MessageLog log;
    bool success = false;
    QVERIFY(fetch(*controller, &success));
    QVERIFY(success);
    QCOMPARE(gateway().requestsTo(configPath).size(), 10);
    // An exact comparison, so the test fails when the client exceeds four requests at once and
    // also when it sends them one after another.
    QCOMPARE(gateway().peakInFlight(), 4);
    // Entries keep the order of the connections, whatever order the answers came in.
    QStringList expected;
    for (int i = 0; i < 10; ++i)
        expected << QStringLiteral("c%1.host").arg(i);
    QCOMPARE(entryHosts(*controller), expected);

    const QJsonObject services = gateway().requestsTo(servicesPath).first().payloadJson();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. Comparing the
    // whole list makes an added field fail as well as a missing one.
    QCOMPARE(services.keys(), (QStringList{"app_language", "auth_data", "os_version"}));
    // Without the shared flag the subscription id travels twice, as the key and as the id.
    QCOMPARE(services.value("auth_data").toObject(),
             (QJsonObject{{"api_key", subscriptionId}, {"id", subscriptionId}}));
    QCOMPARE(services.value("os_version").toString(), QSysInfo::productType());
    QCOMPARE(services.value("app_language").toString(), "ru");

    // It does not matter which connection's request came first: connections() varies the
    // connection and node ids by index, and neither value is compared below.
    const QJsonObject config = gateway().requestsTo(configPath).first().payloadJson();
    QCOMPARE(config.keys(), (QStringList{"app_language", "app_version", "auth_data", "connection_id",
                                         "installation_uuid", "node_id", "os_version", "public_key",
                                         "server_country_code", "service_protocol", "service_type",
                                         "user_country_code"}));
    QCOMPARE(config.value("user_country_code").toString(), "nl");
    QCOMPARE(config.value("server_country_code").toString(), "de");
    QCOMPARE(config.value("service_type").toString(), "qelv-access");
    QCOMPARE(config.value("service_protocol").toString(), "vless");
    QCOMPARE(config.value("app_version").toString(), qelv::build::version);
    QCOMPARE(config.value("app_language").toString(), "ru");
    QCOMPARE(config.value("installation_uuid").toString(), m_harness.settings->getInstallationUuid(false));
    // A VLESS client is named by a fresh UUID of its own.
    QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                .match(config.value("public_key").toString())
                .hasMatch());

    // The lines are joined so that one search covers the whole log. The next check still expects
    // the part of the id before its first hyphen, so a shortened id is allowed in a debug line.
    QVERIFY(!log.all().join('\n').contains(subscriptionId));
    QVERIFY(!log.messages(QtDebugMsg).filter("[SUBSCRIPTION] fetching configs for 5f0c2a9d").isEmpty());
}

// Each row scripts three connections, c0 to c2. Together the rows fix the rule for success: a
// fetch succeeds when at least one configuration arrived or when no connection failed. Having no
// configuration is an answer, not a failure, so it never puts a connection on the failed list.
void TestApiConfigsControllerSubscription::connectionOutcomes_data()
{
    QTest::addColumn<RepliesByName>("replies"); // by connection; others are served
    QTest::addColumn<bool>("success");
    QTest::addColumn<QStringList>("hosts");
    QTest::addColumn<QStringList>("failed");

    const Reply none = noConfigurationReply();
    QTest::newRow("every connection answers that it has no configuration")
        << RepliesByName{{"c0", none}, {"c1", none}, {"c2", none}} << true << QStringList() << QStringList();
    QTest::newRow("one has no configuration, the others are served")
        << RepliesByName{{"c1", none}} << true << QStringList{"c0.host", "c2.host"} << QStringList();
    // The gateway holds this request open, so the fetch ends through the client's own time-out.
    // That has to be shorter than waitMs, or fetch() returns false.
    QTest::newRow("a time-out puts the connection on the failed list")
        << RepliesByName{{"c1", Reply::stalled()}} << true << QStringList{"c0.host", "c2.host"}
        << QStringList{"c1|n1"};
    QTest::newRow("so does a connection closed without an answer")
        << RepliesByName{{"c1", Reply::closed()}} << true << QStringList{"c0.host", "c2.host"}
        << QStringList{"c1|n1"};
    QTest::newRow("so does an unexplained gateway error")
        << RepliesByName{{"c1", Reply::json(QJsonObject{{"http_status", 400}}, 400)}} << true
        << QStringList{"c0.host", "c2.host"} << QStringList{"c1|n1"};
    // For a single connection the limit is just another failure. The same answer to the services
    // request ends the fetch with an error of its own, as servicesFailures() checks.
    QTest::newRow("so does the gateway's limit")
        << RepliesByName{{"c1", Reply::json(QJsonObject{{"http_status", 409}}, 409)}} << true
        << QStringList{"c0.host", "c2.host"} << QStringList{"c1|n1"};
    // The answer is valid JSON and arrives without an error status; it is the value, a prefix with
    // nothing behind it, that yields no configuration. The failure therefore has to be noticed
    // after the download.
    QTest::newRow("so does a configuration that cannot be read")
        << RepliesByName{{"c1", Reply::json(QJsonObject{{"config", "vpn://"}})}} << true
        << QStringList{"c0.host", "c2.host"} << QStringList{"c1|n1"};
    QTest::newRow("no answer at all is no success")
        << RepliesByName{{"c0", Reply::closed()}, {"c1", Reply::closed()}, {"c2", Reply::stalled()}}
        << false << QStringList() << QStringList{"c0|n0", "c1|n1", "c2|n2"};
    // The two connections without a configuration neither save the fetch nor join the failed list;
    // c1 alone decides the result.
    QTest::newRow("no configuration and a failure is no success")
        << RepliesByName{{"c0", none}, {"c1", Reply::closed()}, {"c2", none}} << false << QStringList()
        << QStringList{"c1|n1"};
}

// Runs one scripted set of replies and checks the result, the entries and the failed connections
// together, since a connection has to end up in the right one of these places.
void TestApiConfigsControllerSubscription::connectionOutcomes()
{
    QFETCH(RepliesByName, replies);
    QFETCH(bool, success);
    QFETCH(QStringList, hosts);
    QFETCH(QStringList, failed);

    gateway().setReply(servicesPath, servicesReply({vlessService(connections(3))}));
    answerConnections(gateway(), replies);
    const auto controller = m_harness.makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    // Starts as the opposite of the expected value, so the comparison passes only if the signal's
    // value was really written.
    bool succeeded = !success;
    QVERIFY(fetch(*controller, &succeeded));
    QCOMPARE(succeeded, success);
    QCOMPARE(entryHosts(*controller), hosts);
    QStringList failedKeys = controller->failedConnectionKeysForTesting();
    // Connections can fail in any order, so the keys are sorted to match the expected lists, which
    // are written in sorted order. The hosts above stay unsorted because their order is part of
    // the check.
    failedKeys.sort();
    QCOMPARE(failedKeys, failed);
    // Failed connections are reported through the list and the finished signal alone, even in the
    // rows where the whole fetch is unsuccessful.
    QCOMPARE(errors.size(), 0);
}

// A stored row replaces a request only if subscription, connection and node match, it has
// containers and a host, and its revision equals a non-empty announced one. The first row meets
// all of this; each later row breaks one condition.
void TestApiConfigsControllerSubscription::storedRowsReused_data()
{
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QString>("announced"); // the revision "v1/services" gives
    QTest::addColumn<bool>("shared");
    QTest::addColumn<bool>("fetched");

    const QJsonObject row = storedRow(subscriptionId, "c0", "n0", "stored.host", "r1");
    // Qt's JSON objects behave as values, so changing this copy leaves the complete row untouched
    // for the other cases.
    QJsonObject withoutContainers = row;
    withoutContainers.insert("containers", QJsonArray());
    QJsonObject withoutHost = row;
    withoutHost.insert("hostName", "");
    QJsonObject otherNode = storedRow(subscriptionId, "c0", "n9", "stored.host", "r1");
    QJsonObject otherSubscriptionRow = storedRow(otherSubscription, "c0", "n0", "stored.host", "r1");

    QTest::newRow("an unchanged revision sends no request") << row << "r1" << false << false;
    QTest::newRow("a changed revision is fetched") << row << "r2" << false << true;
    // Without an announced revision there is nothing to show that the stored row is current, so it
    // has to be requested again.
    QTest::newRow("no announced revision is fetched") << row << "" << false << true;
    QTest::newRow("a stored row without containers is fetched") << withoutContainers << "r1" << false << true;
    QTest::newRow("a stored row without a host is fetched") << withoutHost << "r1" << false << true;
    QTest::newRow("a row of another node is not this connection's") << otherNode << "r1" << false << true;
    QTest::newRow("a row of another subscription is not reused") << otherSubscriptionRow << "r1" << false << true;
    // Same stored row and revision as in the first case; the shared flag alone forces the request.
    QTest::newRow("a shared feed never reuses rows") << row << "r1" << true << true;
}

// Tells reuse from download in two ways: by the number of configuration requests and by the host
// and revision of the resulting entry.
void TestApiConfigsControllerSubscription::storedRowsReused()
{
    QFETCH(QJsonObject, stored);
    QFETCH(QString, announced);
    QFETCH(bool, shared);
    QFETCH(bool, fetched);

    m_harness.storeRows({stored});
    gateway().setReply(servicesPath, servicesReply({vlessService({connection("c0", "n0", announced)})}));
    // "r7" differs from the stored "r1" and from the announced "r1" or "r2", so the revision in
    // the entry shows that it was taken from the answer and not from the announcement.
    answerConnections(gateway(), {{"c0", configReply("fresh.host", "r7")}});
    const auto controller = m_harness.makeController();
    bool success = false;
    QVERIFY(fetch(*controller, &success, shared));
    QVERIFY(success);
    QCOMPARE(gateway().requestsTo(configPath).size(), fetched ? 1 : 0);

    const QList<QVariant> entries = controller->getSubscriptionConfigs();
    QCOMPARE(entries.size(), 1);
    const QVariantMap entry = entries.first().toMap();
    const QVariantMap apiConfig = entry.value("api_config").toMap();
    // A fetched entry carries the answer's own revision; a reused one the stored row's
    // configuration under the new names.
    QCOMPARE(entry.value("hostName").toString(), fetched ? "fresh.host" : "stored.host");
    QCOMPARE(apiConfig.value("config_rev").toString(), fetched ? "r7" : "r1");
    QCOMPARE(entry.value("name").toString(), "Label c0");
    // The entry carries the credentials of this fetch: a shared feed passes the id on as a share
    // token, with no key beside it.
    const QVariantMap auth = shared ? QVariantMap{{"share_token", subscriptionId}}
                                    : QVariantMap{{"api_key", subscriptionId}, {"id", subscriptionId}};
    QCOMPARE(entry.value("auth_data").toMap(), auth);
}

// A service is expanded into connections by precedence: its connections, else one request per
// available country, else a single request for the user's country. The expected countries are
// listed in sorted order.
void TestApiConfigsControllerSubscription::serviceShapes_data()
{
    QTest::addColumn<QJsonObject>("service");
    QTest::addColumn<QStringList>("countries"); // "server_country_code" of each request
    QTest::addColumn<QStringList>("connectionIds");

    QJsonObject countriesOnly = vlessService({});
    countriesOnly.insert("available_countries", QJsonArray{QJsonObject{{"country_code", "fi"}},
                                                           QJsonObject{{"country_code", "se"}}});
    QTest::newRow("a service without connections offers its countries")
        << countriesOnly << QStringList{"fi", "se"} << QStringList{"", ""};
    QTest::newRow("a service with neither is one connection in the user's country")
        << vlessService({}) << QStringList{"nl"} << QStringList{""};
    // The expected "de" comes from the connection; a request for "fi" would mean that the country
    // list was used too. The object is built in a lambda because it needs an insert before it can
    // be streamed as one value.
    QTest::newRow("connections come before countries")
        << [] {
               QJsonObject both = vlessService({connection("c0", "n0")});
               both.insert("available_countries", QJsonArray{QJsonObject{{"country_code", "fi"}}});
               return both;
           }()
        << QStringList{"de"} << QStringList{"c0"};
}

void TestApiConfigsControllerSubscription::serviceShapes()
{
    QFETCH(QJsonObject, service);
    QFETCH(QStringList, countries);
    QFETCH(QStringList, connectionIds);

    gateway().setReply(servicesPath, servicesReply({service}));
    // One reply serves every request to this path, which is enough here because the requests are
    // told apart by what was sent, not by their answers.
    gateway().setReply(configPath, configReply("any.host"));
    const auto controller = m_harness.makeController();
    bool success = false;
    QVERIFY(fetch(*controller, &success));
    QVERIFY(success);
    QStringList sentCountries;
    QStringList sentIds;
    for (const TestGateway::Request &request : gateway().requestsTo(configPath)) {
        sentCountries << request.payloadJson().value("server_country_code").toString();
        sentIds << request.payloadJson().value("connection_id").toString();
    }
    // The requests may reach the gateway in any order. The ids can stay unsorted because within
    // each row they are all equal; a row with different ids would need them sorted too.
    sentCountries.sort();
    QCOMPARE(sentCountries, countries);
    QCOMPARE(sentIds, connectionIds);
    QCOMPARE(controller->getSubscriptionConfigs().size(), countries.size());
}

// The codes are held as int in the table and cast back for the comparison. An unreadable answer
// counts like an empty service list, while a lost connection is a download error.
void TestApiConfigsControllerSubscription::servicesFailures_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("error");

    QTest::newRow("no services") << servicesReply({}) << int(ErrorCode::ApiConfigEmptyError);
    QTest::newRow("an answer that is no JSON")
        << Reply::json(QByteArray("not json")) << int(ErrorCode::ApiConfigEmptyError);
    QTest::newRow("a closed connection") << Reply::closed() << int(ErrorCode::ApiConfigDownloadError);
    QTest::newRow("the gateway's limit") << Reply::json(QJsonObject{{"http_status", 409}}, 409)
                                         << int(ErrorCode::ApiConfigLimitError);
}

// A failure at this first step ends the fetch: one error signal, an unsuccessful finish, no
// entries and no configuration request.
void TestApiConfigsControllerSubscription::servicesFailures()
{
    QFETCH(Reply, reply);
    QFETCH(int, error);

    gateway().setReply(servicesPath, reply);
    const auto controller = m_harness.makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    // Starts true so that the false checked below must have come from the finished signal.
    bool success = true;
    QVERIFY(fetch(*controller, &success));
    QVERIFY(!success);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<ErrorCode>(), ErrorCode(error));
    QCOMPARE(controller->getSubscriptionConfigs().size(), 0);
    QCOMPARE(gateway().requestsTo(configPath).size(), 0);
}

// The fetch is started from a thread other than the one that made the controller, and must still
// finish once and leave its entry.
void TestApiConfigsControllerSubscription::fetchFromAnotherThread()
{
    gateway().setReply(servicesPath, servicesReply({vlessService(connections(1))}));
    answerConnections(gateway());
    const auto controller = m_harness.makeController();
    QSignalSpy finished(controller.get(), &ApiConfigsController::fetchSubscriptionConfigsFinished);
    // A thread made this way runs the function and ends without an event loop of its own, so the
    // network work cannot depend on this thread after the call returns.
    QThread *caller = QThread::create([&controller] { controller->fetchSubscriptionConfigs(subscriptionId); });
    caller->start();
    // This blocks the test's thread without running its event loop. The call therefore has to
    // return without waiting for that loop, or both threads would stand still until the time
    // limit.
    QVERIFY(caller->wait(waitMs));
    delete caller;
    // Keeps processing events while it checks, which lets work queued for the test's thread
    // proceed.
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, waitMs);
    QVERIFY(finished.first().first().toBool());
    QCOMPARE(entryHosts(*controller), QStringList{"c0.host"});
}

// Covers the service list requested without a subscription. An answer lacking the services field
// has its own error, apart from the one for a failed download.
void TestApiConfigsControllerSubscription::serviceCatalogue_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("error"); // 0: none
    QTest::addColumn<int>("rows");

    const QJsonObject two{{"services", QJsonArray{QJsonObject{{"service_type", "qelv-access"}},
                                                  QJsonObject{{"service_type", "other"}}}}};
    QTest::newRow("the catalogue") << Reply::json(two) << true << 0 << 2;
    QTest::newRow("an answer without services") << Reply::json(QJsonObject{{"other", 1}}) << false
                                                << int(ErrorCode::ApiServicesMissingError) << 0;
    QTest::newRow("a gateway failure") << Reply::closed() << false << int(ErrorCode::ApiConfigDownloadError) << 0;
}

void TestApiConfigsControllerSubscription::serviceCatalogue()
{
    QFETCH(Reply, reply);
    QFETCH(bool, result);
    QFETCH(int, error);
    QFETCH(int, rows);

    gateway().setReply(servicesPath, reply);
    const auto controller = m_harness.makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    // The result is compared straight from the call, so the model and the error spy can be checked
    // right after it without waiting for a signal.
    QCOMPARE(controller->fillAvailableServices(), result);
    QCOMPARE(errors.size(), error ? 1 : 0);
    if (error)
        QCOMPARE(errors.first().first().value<ErrorCode>(), ErrorCode(error));
    QCOMPARE(m_harness.servicesModel->rowCount(), rows);
    // The test selects nothing itself, so this is the type the model reports after filling; in the
    // scripted answer it belongs to the first service.
    if (rows > 0)
        QCOMPARE(m_harness.servicesModel->getSelectedServiceType(), "qelv-access");
    const QJsonObject sent = gateway().requestsTo(servicesPath).first().payloadJson();
    // The path is the one a subscription fetch uses, but here no auth_data may be sent.
    QCOMPARE(sent.keys(), (QStringList{"app_language", "os_version"}));
}

// Fixes the order of the search: the explicit id, then the first row that has both a
// connection_uuid and an api_key, then a row's peerSubscriptionId, else an empty string. Within a
// row the key may stand in the service's auth data or at the top level.
void TestApiConfigsControllerSubscription::findingTheSubscriptionId_data()
{
    QTest::addColumn<QJsonArray>("rows");
    QTest::addColumn<QString>("explicitId");
    QTest::addColumn<QString>("expected");

    const QJsonObject own{{"hostName", "192.0.2.1"}};
    // Has a key but no connection_uuid, so the search must pass over it.
    const QJsonObject noUuid{{"api_config", QJsonObject{{"auth_data", QJsonObject{{"api_key", "no-uuid"}}}}}};
    const QJsonObject serviceKey{
        {"api_config", QJsonObject{{"connection_uuid", "c1"}, {"auth_data", QJsonObject{{"api_key", "service-key"}}}}}};
    const QJsonObject topLevelKey{{"api_config", QJsonObject{{"connection_uuid", "c2"}}},
                                  {"auth_data", QJsonObject{{"api_key", "top-key"}}}};
    const QJsonObject idOnly{{"api_config", QJsonObject{{"connection_uuid", "c3"}}},
                             {"auth_data", QJsonObject{{"id", "id-only"}}}};
    const QJsonObject peer{{"peerSubscriptionId", "peer-sub"}};

    QTest::newRow("the explicit id wins") << QJsonArray{serviceKey} << "explicit" << "explicit";
    QTest::newRow("the key of the service's auth data") << QJsonArray{own, noUuid, serviceKey} << "" << "service-key";
    // The order of the rows decides: the top-level key of the first row wins over the service key
    // of the second.
    QTest::newRow("else the row's own key") << QJsonArray{topLevelKey, serviceKey} << "" << "top-key";
    QTest::newRow("an id without a key does not count") << QJsonArray{idOnly, peer} << "" << "peer-sub";
    // The peer row stands first and still loses, so a peer id may be used only after the rows have
    // been searched for a key.
    QTest::newRow("rows with a key come before peer rows") << QJsonArray{peer, serviceKey} << "" << "service-key";
    QTest::newRow("nothing") << QJsonArray{own, noUuid} << "" << "";
}

void TestApiConfigsControllerSubscription::findingTheSubscriptionId()
{
    QFETCH(QJsonArray, rows);
    QFETCH(QString, explicitId);
    QFETCH(QString, expected);

    m_harness.storeRows(rows);
    const auto controller = m_harness.makeController();
    // An empty explicit id counts as not set, which is how the rows with "" reach the search
    // through the stored rows.
    controller->setSubscriptionId(explicitId);
    QCOMPARE(controller->getSubscriptionId(), expected);
    QCOMPARE(controller->property("subscriptionId").toString(), expected);
}

// The change signal follows real changes only: setting the empty id on a new controller is silent,
// and setting the same id twice signals once.
void TestApiConfigsControllerSubscription::settingTheSubscriptionId()
{
    const auto controller = m_harness.makeController();
    QSignalSpy changed(controller.get(), &ApiConfigsController::subscriptionIdChanged);
    controller->setSubscriptionId("");
    QCOMPARE(changed.size(), 0);
    controller->setSubscriptionId(subscriptionId);
    controller->setSubscriptionId(subscriptionId);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(controller->getSubscriptionId(), subscriptionId);
}

// An entry replaces a stored row when subscription, connection and node id all agree; otherwise it
// is appended. Each case lists the complete expected array, so the position and the untouched keys
// of the rows are checked as well.
void TestApiConfigsControllerSubscription::installingAnEntry_data()
{
    QTest::addColumn<QJsonArray>("stored");
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QJsonArray>("expected");

    const QJsonObject auth{{"api_key", subscriptionId}, {"id", subscriptionId}};
    const QJsonObject own{{"hostName", "192.0.2.1"}, {"name", "Own"}};
    QJsonObject row = storedRow(subscriptionId, "c1", "n1", "old.host");
    // A key the entry does not have. It stays in every updated row below, which shows that an
    // update merges into the row instead of replacing it.
    row.insert("peerCardId", "kept-as-it-is");
    row.insert("endpoints", QJsonArray{QJsonObject{{"ip", "192.0.2.9"}, {"port", 443}}});
    row.insert("node_ips", QJsonArray{"192.0.2.9"});
    QJsonObject entry = storedRow(subscriptionId, "c1", "n1", "new.host", "r2");
    entry.insert("name", "New name");
    entry.insert("description", "New description");
    entry.insert("displayInfo", QJsonObject{{"protocol", "VLESS"}});

    // The update: host, containers, identity and display data come from the entry; the
    // row keeps its other keys and, without endpoints in the entry, loses its node arrays.
    QJsonObject updated = row;
    for (const char *key : {"hostName", "api_config", "displayInfo", "name", "description"})
        updated.insert(key, entry.value(key));
    updated.remove("endpoints");
    updated.remove("node_ips");
    QTest::newRow("the same connection is updated in place")
        << QJsonArray{own, row} << entry << true << QJsonArray{own, updated};

    // The flag protects the name alone: the host and the description are still taken from the
    // entry.
    QJsonObject named = row;
    named.insert("name", "Mine");
    named.insert("nameOverriddenByUser", true);
    QJsonObject namedUpdated = updated;
    namedUpdated.insert("name", "Mine");
    namedUpdated.insert("nameOverriddenByUser", true);
    QTest::newRow("a name the user gave is kept") << QJsonArray{named} << entry << true << QJsonArray{namedUpdated};

    QJsonObject quiet = entry;
    quiet.insert("description", "");
    quiet.insert("name", "");
    QJsonObject quietUpdated = updated;
    quietUpdated.insert("description", row.value("description"));
    quietUpdated.insert("name", row.value("name"));
    QTest::newRow("an empty description or name keeps the stored one")
        << QJsonArray{row} << quiet << true << QJsonArray{quietUpdated};

    QJsonObject withEndpoints = entry;
    withEndpoints.insert("endpoints", QJsonArray{QJsonObject{{"ip", "192.0.2.10"}, {"port", 8443}}});
    QJsonObject endpointsUpdated = updated;
    endpointsUpdated.insert("endpoints", withEndpoints.value("endpoints"));
    endpointsUpdated.insert("node_ips", QJsonArray{"192.0.2.10"});
    endpointsUpdated.insert("node_ports", QJsonObject{{"192.0.2.10", 8443}});
    QTest::newRow("endpoints of the entry replace the row's")
        << QJsonArray{row} << withEndpoints << true << QJsonArray{endpointsUpdated};

    // Same subscription and connection as the stored row, but n2 instead of n1, so the node id
    // alone makes it a new row.
    const QJsonObject otherNode = storedRow(subscriptionId, "c1", "n2", "new.host", "r2");
    QTest::newRow("another node id adds a row") << QJsonArray{row} << otherNode << true
                                                << QJsonArray{row, otherNode};
    const QJsonObject otherSub = storedRow(otherSubscription, "c1", "n1", "new.host", "r2");
    QTest::newRow("the same connection of another subscription adds a row")
        << QJsonArray{row} << otherSub << true << QJsonArray{row, otherSub};

    // The credentials stand in two places, at the top level and inside api_config. Both start with
    // the id alone, and both must be stored with the key filled in from it.
    QJsonObject idOnly = entry;
    idOnly.insert("auth_data", QJsonObject{{"id", subscriptionId}});
    QJsonObject idOnlyApi = idOnly.value("api_config").toObject();
    idOnlyApi.insert("auth_data", QJsonObject{{"id", subscriptionId}});
    idOnly.insert("api_config", idOnlyApi);
    QJsonObject normalised = idOnly;
    normalised.insert("auth_data", auth);
    QJsonObject normalisedApi = idOnlyApi;
    normalisedApi.insert("auth_data", auth);
    normalised.insert("api_config", normalisedApi);
    QTest::newRow("an id alone is also stored as the key") << QJsonArray{own} << idOnly << true
                                                           << QJsonArray{own, normalised};

    // The entry holds the token at the top level only. Installing must copy it into api_config as
    // well, but must not derive a key or an id from it.
    QJsonObject shareEntry = entry;
    shareEntry.insert("auth_data", QJsonObject{{"share_token", "token"}});
    QJsonObject shareApi = shareEntry.value("api_config").toObject();
    shareApi.remove("auth_data");
    shareEntry.insert("api_config", shareApi);
    QJsonObject shareStored = shareEntry;
    shareApi.insert("auth_data", QJsonObject{{"share_token", "token"}});
    shareStored.insert("api_config", shareApi);
    QTest::newRow("a share token is stored as it is") << QJsonArray() << shareEntry << true
                                                       << QJsonArray{shareStored};

    // With an empty connection_uuid there is nothing to match by, so even an identical stored row
    // is not taken as the same connection and the list ends with two equal rows.
    QJsonObject noUuid = entry;
    QJsonObject noUuidApi = noUuid.value("api_config").toObject();
    noUuidApi.insert("connection_uuid", "");
    noUuid.insert("api_config", noUuidApi);
    QTest::newRow("an entry without a connection is always added")
        << QJsonArray{noUuid} << noUuid << true << QJsonArray{noUuid, noUuid};
}

// Installs one entry into a prepared list and compares the whole array, first in the running
// settings and then in newly created ones.
void TestApiConfigsControllerSubscription::installingAnEntry()
{
    QFETCH(QJsonArray, stored);
    QFETCH(QJsonObject, entry);
    QFETCH(bool, result);
    QFETCH(QJsonArray, expected);

    m_harness.storeRows(stored);
    const auto controller = m_harness.makeController();
    QCOMPARE(controller->installSubscriptionEntryForTesting(entry), result);
    QCOMPARE(m_harness.settings->serversArray(), expected);

    // After a restart the list is the same.
    auto restartedSettings = std::make_shared<Settings>();
    // The comparison comes after this model has loaded its rows, so it would also reveal a change
    // made by loading itself.
    ServersModel restarted(restartedSettings);
    restarted.resetModel();
    QCOMPARE(restartedSettings->serversArray(), expected);
    QCOMPARE(restarted.getServersCount(), int(expected.size()));
}

// The user's way: fetch, install everything, and again; the second time every connection
// finds its row.
void TestApiConfigsControllerSubscription::installingAFetchTwice()
{
    // This row belongs to no subscription. It has neither connection nor node, so its key below is
    // "|", and it moves the installed rows to indexes 1 to 3.
    m_harness.storeRows({QJsonObject{{"hostName", "192.0.2.1"}, {"name", "Own"}}});
    gateway().setReply(servicesPath, servicesReply({vlessService(connections(3))}));
    answerConnections(gateway());
    const auto controller = m_harness.makeController();
    bool success = false;
    QVERIFY(fetch(*controller, &success));
    QVERIFY(success);

    QCOMPARE(controller->installAllSubscriptionConfigs(), 3);
    QCOMPARE(m_harness.rowKeys(), (QStringList{"|", "c0|n0", "c1|n1", "c2|n2"}));
    const QJsonArray firstRows = m_harness.settings->serversArray();
    QCOMPARE(firstRows.at(1).toObject().value("hostName").toString(), "c0.host");

    // The user renames one row; another fetch with changed configurations updates it in place.
    m_harness.serversModel->setData(m_harness.serversModel->index(2), "My row", ServersModel::NameRole);
    // Only c1 gets a new answer; c0 and c2 fall back to the default ones.
    answerConnections(gateway(), {{"c1", configReply("moved.host")}});
    QVERIFY(fetch(*controller, &success));
    // Updated rows count as installed too, so the result is again 3 although the list does not
    // grow.
    QCOMPARE(controller->installAllSubscriptionConfigs(), 3);
    QCOMPARE(m_harness.rowKeys(), (QStringList{"|", "c0|n0", "c1|n1", "c2|n2"}));
    QCOMPARE(m_harness.serversModel->getServerConfig(2).value("hostName").toString(), "moved.host");
    // The rename through the model has to mark the name as the user's own; otherwise this second
    // installation would put the fetched name back.
    QCOMPARE(m_harness.serversModel->getServerConfig(2).value("name").toString(), "My row");

    auto restartedSettings = std::make_shared<Settings>();
    QCOMPARE(restartedSettings->serversArray(), m_harness.settings->serversArray());
}

// Nothing has been fetched, so index 0 is already past the end and -1 lies before the start. Both
// are refused with a log line. Installing everything from an empty list tries no index, which
// keeps the count of those lines at 2, but still logs its summary.
void TestApiConfigsControllerSubscription::installingAnIndexOutOfRange()
{
    const auto controller = m_harness.makeController();
    MessageLog log;
    QVERIFY(!controller->installSubscriptionConfig(0));
    QVERIFY(!controller->installSubscriptionConfig(-1));
    QCOMPARE(controller->installAllSubscriptionConfigs(), 0);
    QCOMPARE(log.messages(QtDebugMsg).filter("[SUBSCRIPTION] invalid index").size(), 2);
    QCOMPARE(log.messages(QtDebugMsg).filter("[SUBSCRIPTION] install all: imported 0 of 0").size(), 1);
    QCOMPARE(m_harness.serversModel->getServersCount(), 0);
}

// Supplies main() with the application object whose event loop the signals and network replies
// need. The moc file is included below because the Q_OBJECT class is defined in a source file
// instead of a header.
QTEST_MAIN(TestApiConfigsControllerSubscription)
#include "tst_apiconfigscontroller_subscription.moc"
