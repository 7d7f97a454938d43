/*
 * Drives ApiSettingsController against a local test gateway and checks what getAccountInfo shows,
 * when it sends a request and what becomes of the answer. Its first argument asks for the
 * gateway's data instead of the row's own, and its second forces a request even when a stored
 * answer is still fresh. The row concerned is the processed index of the servers model, so a test
 * sets that index before each call. Answers arrive asynchronously and are awaited through the
 * description in the account model, while a settable clock moves time without waiting. Counting
 * the requests at the gateway shows which calls were answered from store.
 */
#include "apiaccountinfomodel.h"
#include "apicontrollerfixture.h"
#include "apicountrymodel.h"
#include "apidevicesmodel.h"
#include "apisettingscontroller.h"
#include "messagelog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

using testsupport::MessageLog;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

const QString accountPath = QStringLiteral("/v1/account_info");
// An upper limit, not a delay: the waits end as soon as their condition holds.
constexpr int asyncWaitMs = 20000;
const QDateTime startTime = QDateTime::fromString(QStringLiteral("2026-03-01T12:00:00Z"), Qt::ISODate);

// A row of a subscription, named by its connection; the key is the secret the log must
// never show.
QJsonObject serviceRow(const QString &connection, const QJsonObject &auth, const QString &serviceType = "qelv-premium")
{
    return QJsonObject{
        {"config_version", 2},
        {"name", connection},
        {"api_config", QJsonObject{{"service_type", serviceType},
                                   {"user_country_code", "NL"},
                                   {"service_protocol", "owg"},
                                   {"connection_uuid", connection},
                                   {"auth_data", auth},
                                   {"available_countries", QJsonArray{QJsonObject{{"server_country_name", "Spain"},
                                                                                  {"server_country_code", "es"}}}},
                                   {"supported_protocols", QJsonArray{"owg"}}}},
    };
}

// The word before the first hyphen names the row in answers ("Plan of first"), and "secret" inside
// the key is what the log check searches for.
const QJsonObject firstAuth{{"api_key", "first-secret-key-0001"}, {"id", "first-secret-key-0001"}};
const QJsonObject secondAuth{{"api_key", "second-secret-key-0002"}, {"id", "second-secret-key-0002"}};

QByteArray accountAnswer(const QString &description)
{
    // The one gateway_account record gives the devices model one row. A row's own data gives it
    // none, so the device count tells the two sources apart.
    return QJsonDocument(QJsonObject{{"subscription_description", description},
                                     {"subscription_end_date", "2099-05-01T10:00:00Z"},
                                     {"active_device_count", 2},
                                     {"max_device_count", 5},
                                     {"issued_configs", QJsonArray{QJsonObject{{"source_type", "gateway_account"},
                                                                               {"installation_uuid", "device-1"}}}}})
        .toJson(QJsonDocument::Compact);
}

} // namespace

// QObject has to stay the first base class, as moc requires it; the fixture comes second and
// provides the gateway, the servers model and the settings.
class TestApiSettingsController : public QObject, public ApiControllerFixture
{
    Q_OBJECT

private:
    std::shared_ptr<ApiAccountInfoModel> m_accountModel;
    std::shared_ptr<ApiCountryModel> m_countryModel;
    std::shared_ptr<ApiDevicesModel> m_devicesModel;
    // The time the controller sees. It is read through a lambda at each use, so assigning it moves
    // the controller's clock at once.
    QDateTime m_now;

    std::unique_ptr<ApiSettingsController> makeSettingsController()
    {
        // The models are replaced with each controller, so nothing shown by an earlier test
        // remains. The test keeps them to read what the controller wrote.
        m_accountModel = std::make_shared<ApiAccountInfoModel>();
        m_countryModel = std::make_shared<ApiCountryModel>();
        m_devicesModel = std::make_shared<ApiDevicesModel>(m_settings);
        auto controller = std::make_unique<ApiSettingsController>(m_serversModel, m_accountModel, m_countryModel,
                                                                  m_devicesModel, m_settings);
        controller->setClockForTesting([this] { return m_now; });
        return controller;
    }
    QString shownDescription() const { return m_accountModel->data("serviceDescription").toString(); }
    int accountRequests() const { return int(m_gateway.requestsTo(accountPath).size()); }
    // Answers every account request with the description named by its key, so each row's
    // answer can be told apart.
    void answerByKey()
    {
        m_gateway.setReplyChooser(accountPath, [](const TestGateway::Request &request) -> std::optional<Reply> {
            // For "second-secret-key-0002" the part before the first hyphen is "second", so the
            // answer reads "Plan of second".
            const QString key = request.payloadJson().value("auth_data").toObject().value("api_key").toString();
            return Reply::json(accountAnswer("Plan of " + key.section('-', 0, 0)));
        });
    }
    // A forced request whose answer is seen: every request sent before it has arrived.
    bool forcedFetchShows(ApiSettingsController &controller, const QString &description)
    {
        // A call that is refused sends nothing, so there is no answer to wait for.
        if (!controller.getAccountInfo(true, true))
            return false;
        return QTest::qWaitFor([&] { return shownDescription() == description; }, asyncWaitMs);
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void answersWithoutAsking_data();
    void answersWithoutAsking();
    void requestCarriesTheAccountAndNoSecretIsLogged();
    void onePendingRequestPerRow();
    void answersAreFreshForAnHour();
    void answerForAnotherRowIsDropped();
    void failures_data();
    void failures();
    void removedRowsDoNotShiftAccounts();
};

void TestApiSettingsController::initTestCase()
{
    QVERIFY(setUpFixture("apisettingscontroller"));
}

void TestApiSettingsController::cleanupTestCase()
{
    // The devices model was built on the fixture's settings, so the models are released before the
    // fixture is taken down.
    m_accountModel.reset();
    m_countryModel.reset();
    m_devicesModel.reset();
    tearDownFixture();
}

void TestApiSettingsController::init()
{
    resetFixture();
    m_now = startTime;
    // Set explicitly so that the "app_language" sent to the gateway is "ru" whatever the language
    // of the machine.
    m_settings->setAppLanguage(QLocale(QLocale::Russian, QLocale::Russia));
}

void TestApiSettingsController::answersWithoutAsking_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<bool>("reload");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("description"); // what the account model shows
    QTest::addColumn<QString>("status");

    QTest::newRow("no reload: the paid row's own data")
        << serviceRow("conn-1", firstAuth) << false << true << "Quillomarven" << "Active";
    QTest::newRow("no reload: the free row's own data")
        << serviceRow("conn-1", firstAuth, "qelv-free") << false << true << "Quillomarven" << "Active";
    QTest::newRow("no reload: another service type is named as it is")
        << serviceRow("conn-1", firstAuth, "external-premium") << false << true << "External Premium subscription"
        << "Active";
    // The token sits in an "auth_data" object at the top level of the row, while the one inside
    // "api_config" is empty. The row is answered from its own data even with reload set.
    QJsonObject shared = serviceRow("conn-1", QJsonObject{});
    shared.insert("auth_data", QJsonObject{{"share_token", "token-abc"}});
    QTest::newRow("a shared connection never asks") << shared << true << true << "Quillomarven" << "Active";
    // The call returns false and the description stays empty, though the status still reads
    // "Active".
    QTest::newRow("no authentication: refused") << serviceRow("conn-1", QJsonObject{}) << true << false << ""
                                                << "Active";
}

void TestApiSettingsController::answersWithoutAsking()
{
    QFETCH(QJsonObject, row);
    QFETCH(bool, reload);
    QFETCH(bool, result);
    QFETCH(QString, description);
    QFETCH(QString, status);

    // A second row with a key of its own, used at the end to show that the tested call sent
    // nothing.
    QJsonObject probe = serviceRow("conn-probe", secondAuth);
    storeRows({row, probe});
    m_serversModel->setProcessedServerIndex(0);
    answerByKey();
    const auto controller = makeSettingsController();

    QCOMPARE(controller->getAccountInfo(reload, true), result);
    QCOMPARE(shownDescription(), description);
    QCOMPARE(m_accountModel->data("subscriptionStatus").toString(), status);
    // The end date is part of a gateway answer, so it is empty for a row's own data.
    QCOMPARE(m_accountModel->data("endDate").toString(), QString());
    if (result) {
        // The row's own countries, none issued.
        QCOMPARE(m_countryModel->rowCount(), 1);
        QCOMPARE(m_countryModel->data(m_countryModel->index(0), ApiCountryModel::IsIssuedRole).toBool(), false);
    }

    // A later request is the only one that arrives.
    m_serversModel->setProcessedServerIndex(1);
    // The absence of a request cannot be awaited, so a request that must arrive is sent after it.
    // A count of one then means that the call under test sent none.
    QVERIFY(forcedFetchShows(*controller, "Plan of second"));
    QCOMPARE(accountRequests(), 1);
}

void TestApiSettingsController::requestCarriesTheAccountAndNoSecretIsLogged()
{
    // Only "id": the request names it as "api_key" as well.
    storeProcessed(serviceRow("conn-1", QJsonObject{{"id", "first-secret-key-0001"}}));
    answerByKey();
    const auto controller = makeSettingsController();
    MessageLog log;
    QVERIFY(controller->getAccountInfo(true));
    QTRY_COMPARE_WITH_TIMEOUT(shownDescription(), QString("Plan of first"), asyncWaitMs);

    const QJsonObject request = m_gateway.requestsTo(accountPath).value(0).payloadJson();
    QStringList keys = request.keys();
    // QJsonObject returns its keys sorted, so this compares the complete set: a member added to
    // the request fails here as well as a missing one.
    QCOMPARE(keys, (QStringList{"app_language", "auth_data", "cli_version", "service_type", "user_country_code"}));
    QCOMPARE(request.value("auth_data").toObject(),
             (QJsonObject{{"id", "first-secret-key-0001"}, {"api_key", "first-secret-key-0001"}}));
    QCOMPARE(request.value("cli_version").toString(), QString("4.8.14.219"));
    QCOMPARE(request.value("app_language").toString(), QString("ru"));
    QCOMPARE(request.value("service_type").toString(), QString("qelv-premium"));
    QCOMPARE(request.value("user_country_code").toString(), QString("NL"));

    // The answer reached all three models.
    QCOMPARE(m_accountModel->data("connectedDevices").toString(), QString("2 out of 5"));
    QCOMPARE(m_devicesModel->rowCount(), 1);

    // Without this check the loop below would pass on an empty log and prove nothing.
    QVERIFY(!log.all().isEmpty());
    for (const QString &line : log.all())
        QVERIFY2(!line.contains("secret"), qPrintable(line));
}

void TestApiSettingsController::onePendingRequestPerRow()
{
    storeRows({serviceRow("conn-1", firstAuth), serviceRow("conn-2", secondAuth)});
    m_serversModel->setProcessedServerIndex(0);
    // The delay keeps the first request open while the second call is made.
    m_gateway.setReply(accountPath, Reply::json(accountAnswer("Slow plan")).delayed(300));
    const auto controller = makeSettingsController();

    QVERIFY(controller->getAccountInfo(true));
    // Returns true as well, but joins the request already on its way; the final count of two is
    // one request for each row.
    QVERIFY(controller->getAccountInfo(true));
    QTRY_COMPARE_WITH_TIMEOUT(shownDescription(), QString("Slow plan"), asyncWaitMs);
    // Another row has a request of its own.
    m_serversModel->setProcessedServerIndex(1);
    answerByKey();
    QVERIFY(forcedFetchShows(*controller, "Plan of second"));
    QCOMPARE(accountRequests(), 2);
}

void TestApiSettingsController::answersAreFreshForAnHour()
{
    storeProcessed(serviceRow("conn-1", firstAuth));
    m_gateway.setReply(accountPath, Reply::json(accountAnswer("First answer")));
    const auto controller = makeSettingsController();
    QVERIFY(controller->getAccountInfo(true));
    QTRY_COMPARE_WITH_TIMEOUT(shownDescription(), QString("First answer"), asyncWaitMs);

    // Within the hour the stored answer is shown at once.
    m_gateway.setReply(accountPath, Reply::json(accountAnswer("Second answer")));
    // One second short of an hour after the first answer, which was received at startTime.
    m_now = startTime.addSecs(3599);
    QVERIFY(controller->getAccountInfo(false));
    // Without reload the row's own data replaces the stored answer on screen, so the next call has
    // to bring that answer back.
    QCOMPARE(shownDescription(), QString("Quillomarven"));
    QVERIFY(controller->getAccountInfo(true));
    // Compared at once, without waiting: a stored answer is shown before the call returns. The
    // gateway would have said "Second answer" by now.
    QCOMPARE(shownDescription(), QString("First answer"));
    QCOMPARE(m_devicesModel->rowCount(), 1);

    // A forced refresh asks anyway; its answer is fresh from its own arrival.
    QVERIFY(forcedFetchShows(*controller, "Second answer"));
    QCOMPARE(accountRequests(), 2);
    m_gateway.setReply(accountPath, Reply::json(accountAnswer("Third answer")));
    // 7198 seconds after the start, but 3599 after the second answer. Counted from the first
    // answer it would be stale, so this shows that the forced refresh restarted the hour.
    m_now = startTime.addSecs(3599 + 3599);
    QVERIFY(controller->getAccountInfo(true));
    QCOMPARE(shownDescription(), QString("Second answer"));

    // An hour after it, the next ordinary call asks again.
    m_now = startTime.addSecs(3599 + 3600);
    QVERIFY(controller->getAccountInfo(true));
    QTRY_COMPARE_WITH_TIMEOUT(shownDescription(), QString("Third answer"), asyncWaitMs);
    // The first call, the forced one and the one after the hour. The two calls answered from store
    // add nothing.
    QCOMPARE(accountRequests(), 3);
}

void TestApiSettingsController::answerForAnotherRowIsDropped()
{
    storeRows({serviceRow("conn-1", firstAuth), serviceRow("conn-2", secondAuth)});
    m_serversModel->setProcessedServerIndex(0);
    m_gateway.setReply(accountPath, Reply::json(accountAnswer("Late plan")).delayed(300));
    const auto controller = makeSettingsController();
    MessageLog log;

    QVERIFY(controller->getAccountInfo(true));
    // The row changes while the answer for row 0 is still held back by the delay, so the answer
    // arrives when another row is shown.
    m_serversModel->setProcessedServerIndex(1);
    QVERIFY(controller->getAccountInfo(false));
    // The message is the sign that the late answer has arrived. Checking the models earlier would
    // pass even if the answer were about to overwrite them.
    QTRY_VERIFY_WITH_TIMEOUT(log.messages(QtDebugMsg).contains(
                                 "[ACCOUNT INFO] dropping stale response for serverIndex: 0"),
                             asyncWaitMs);
    QCOMPARE(shownDescription(), QString("Quillomarven"));
    QCOMPARE(m_devicesModel->rowCount(), 0);

    // Nothing was kept: going back asks again.
    m_serversModel->setProcessedServerIndex(0);
    m_gateway.setReply(accountPath, Reply::json(accountAnswer("Fresh plan")));
    // An ordinary call within the hour would be answered from store if the dropped answer had been
    // kept; the second request shows that it was not.
    QVERIFY(controller->getAccountInfo(true));
    QTRY_COMPARE_WITH_TIMEOUT(shownDescription(), QString("Fresh plan"), asyncWaitMs);
    QCOMPARE(accountRequests(), 2);
}

void TestApiSettingsController::failures_data()
{
    QTest::addColumn<bool>("forceRefresh");
    QTest::newRow("a forced refresh reports the failure") << true;
    QTest::newRow("a background refresh only logs it") << false;
}

void TestApiSettingsController::failures()
{
    QFETCH(bool, forceRefresh);
    storeProcessed(serviceRow("conn-1", firstAuth));
    const auto controller = makeSettingsController();
    m_gateway.setReply(accountPath, Reply::json(accountAnswer("Good plan")));
    QVERIFY(controller->getAccountInfo(true));
    QTRY_COMPARE_WITH_TIMEOUT(shownDescription(), QString("Good plan"), asyncWaitMs);

    const QByteArray conflict = QJsonDocument(QJsonObject{{"http_status", 409}, {"message", "limit reached"}}).toJson();
    m_gateway.setReply(accountPath, Reply::json(conflict, 409));
    // Two hours on, the stored answer is stale, so the call without force asks the gateway too and
    // both rows of the table meet the failure.
    m_now = startTime.addSecs(7200);
    QSignalSpy errors(controller.get(), &ApiSettingsController::errorOccurred);
    MessageLog log;
    // True means that the call was accepted. The failure comes later, as a signal or a log line.
    QVERIFY(controller->getAccountInfo(true, forceRefresh));
    const auto warned = [&log] {
        for (const QString &line : log.messages(QtWarningMsg)) {
            if (line.startsWith("[ACCOUNT INFO] background fetch failed:") && line.contains("1108"))
                return true;
        }
        return false;
    };
    // Each branch first waits for the report it expects and then checks that the other kind is
    // absent, since an absence checked too early would mean nothing.
    if (forceRefresh) {
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, asyncWaitMs);
        QCOMPARE(errors.first().first().value<qelv::ErrorCode>(), qelv::ErrorCode::ApiConfigLimitError);
        QVERIFY(!warned());
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(warned(), asyncWaitMs);
        QCOMPARE(errors.size(), 0);
    }
    // A failure leaves the last good answer on screen, devices included.
    QCOMPARE(shownDescription(), QString("Good plan"));
    QCOMPARE(m_devicesModel->rowCount(), 1);

    // The failure was not taken for an answer: the next call asks again.
    m_gateway.setReply(accountPath, Reply::json(accountAnswer("Later plan")));
    // Not forced, yet it asks: the clock still stands two hours after the good answer, and the
    // failure did not renew it.
    QVERIFY(controller->getAccountInfo(true));
    QTRY_COMPARE_WITH_TIMEOUT(shownDescription(), QString("Later plan"), asyncWaitMs);
}

void TestApiSettingsController::removedRowsDoNotShiftAccounts()
{
    storeRows({serviceRow("conn-1", firstAuth), serviceRow("conn-2", secondAuth)});
    answerByKey();
    const auto controller = makeSettingsController();
    m_serversModel->setProcessedServerIndex(0);
    QVERIFY(controller->getAccountInfo(true));
    QTRY_COMPARE_WITH_TIMEOUT(shownDescription(), QString("Plan of first"), asyncWaitMs);
    m_serversModel->setProcessedServerIndex(1);
    QVERIFY(controller->getAccountInfo(true));
    QTRY_COMPARE_WITH_TIMEOUT(shownDescription(), QString("Plan of second"), asyncWaitMs);

    // The second connection moves from index 1 to index 0, the place where the first one's answer
    // was fetched.
    QVERIFY(m_serversModel->removeServer(0));
    m_serversModel->setProcessedServerIndex(0);
    QVERIFY(controller->getAccountInfo(true));
    // Shown at once and without a third request: the stored answer follows its connection. Stored
    // by position, index 0 would bring up "Plan of first".
    QCOMPARE(shownDescription(), QString("Plan of second"));
    QCOMPARE(accountRequests(), 2);
}

QTEST_MAIN(TestApiSettingsController)
#include "tst_apisettingscontroller.moc"
