/*
 * Checks SubscriptionsInfoController by storing server rows, scripting a test gateway and reading
 * back the list that a refresh produces. The refresh tests follow one path: store rows, set
 * replies by path, build a controller over the fixture's model and settings, call refresh() and
 * look at the rows, the signals and the requests the gateway recorded. Rows and replies have to be
 * in place before refresh(), because the first list of subscriptions is taken from them. A path
 * without a reply acts as a failed call, and several tests rely on that to reach the account
 * information fallback.
 */
#include "../api/apicontrollerfixture.h"
#include "messagelog.h"
#include "subscriptionsinfocontroller.h"
#include "systemstate.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using testsupport::MessageLog;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

// An upper bound and not a delay: the waits end as soon as the controller stops being busy, so a
// passing test doesn't take this long.
constexpr int taskWaitMs = 30000;
const QString locationsPath = QStringLiteral("/v1/locations");
const QString accountInfoPath = QStringLiteral("/v1/account_info");
// The 1LL makes the arithmetic 64-bit, so that 20 * gib doesn't overflow an int. The expected
// texts write these binary units as MB and GB: 5 * mib is "5.0 MB".
constexpr qint64 mib = 1LL << 20;
constexpr qint64 gib = 1LL << 30;

// Builds a stored row whose subscription id sits in api_config.auth_data.api_key. Keys in extra
// are set at the top level and replace a whole value there, with no merging into api_config: an
// extra auth_data ends up beside api_config, and the nested key stays.
QJsonObject subscriptionRow(const QString &apiKey, const QJsonObject &extra = {})
{
    QJsonObject row{{"config_version", 2},
                    {"name", "row of " + apiKey},
                    {"api_config", QJsonObject{{"service_type", "qelv-access"},
                                               {"user_country_code", "ru"},
                                               {"auth_data", QJsonObject{{"api_key", apiKey}}}}}};
    for (auto it = extra.begin(); it != extra.end(); ++it)
        row.insert(it.key(), it.value());
    return row;
}

// Wraps one access entry in the answer's array. The entry carries no id, so the controller must
// tie it to the subscription it asked for. An empty access array makes the controller turn to the
// account information instead.
QByteArray locationsAnswer(const QJsonObject &access)
{
    return QJsonDocument(QJsonObject{{"pools", QJsonArray()}, {"access", QJsonArray{access}}}).toJson();
}

// The query is part of the path that replies and recorded requests are looked up by, so two
// subscriptions can have separate answers.
QString shortPath(const QString &id)
{
    return "/short?subscription_id=" + id;
}

} // namespace

class TestSubscriptionsInfoController : public QObject, public ApiControllerFixture
{
    Q_OBJECT

private:
    // The host must be set before the first refresh(), so that the calls reach the test gateway.
    // The controller shares the fixture's model and settings, and so sees what storeRows() wrote.
    std::unique_ptr<SubscriptionsInfoController> makeOverview() const
    {
        auto overview = std::make_unique<SubscriptionsInfoController>(m_serversModel, m_settings);
        overview->setApiHostForTesting(m_gateway.hostAndPort());
        return overview;
    }
    // Refreshes and waits for the task's rows.
    QVariantList refreshAndWait(SubscriptionsInfoController &overview)
    {
        overview.refresh();
        // refresh() turns busy before it returns if there is anything to fetch. Not being busy
        // here means no task was started, so there is nothing to wait for.
        if (!overview.isBusy())
            return {};
        // A timeout gives a warning and not a failure, as this helper has to return a list. The
        // caller's own comparisons then decide the test.
        if (!QTest::qWaitFor([&] { return !overview.isBusy(); }, taskWaitMs))
            qWarning("the overview is still busy");
        return overview.subscriptions();
    }
    void answerEveryPlainCall(const QString &id, const QByteArray &code, const QByteArray &traffic)
    {
        m_gateway.setReply(shortPath(id), Reply::plain(code));
        m_gateway.setReply("/subscription/" + id, Reply::plain(traffic));
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void oneEntryPerSubscription();
    void noServiceRowsGiveAnEmptyList();
    void locationsAnswerFillsTheRow_data();
    void locationsAnswerFillsTheRow();
    void accountInformationFallback_data();
    void accountInformationFallback();
    void everyCallFailed();
    void zeroLimitGivesOneText_data();
    void zeroLimitGivesOneText();
    void trafficText_data();
    void trafficText();
    void refreshWhileBusyIsIgnored();
    void copyToClipboard();
};

void TestSubscriptionsInfoController::initTestCase()
{
    QVERIFY(setUpFixture("subscriptionsinfo"));
}

void TestSubscriptionsInfoController::cleanupTestCase()
{
    tearDownFixture();
}

// QTest calls this before each test function and again before each data row, so replies and
// requests from one row don't count in the next.
void TestSubscriptionsInfoController::init()
{
    resetFixture();
}

// Ids come from api_key and from peerSubscriptionId, and repeats collapse: sub-b is named by three
// rows and listed once. The row with a share_token gives no entry, and neither does the row
// without any id.
void TestSubscriptionsInfoController::oneEntryPerSubscription()
{
    storeRows({
        subscriptionRow("sub-b", {{"peerSubscriptionId", "sub-a"}}),
        // A shared connection, even with a key of its own.
        subscriptionRow("sub-c", {{"auth_data", QJsonObject{{"share_token", "tok"}, {"api_key", "sub-c"}}}}),
        subscriptionRow("sub-b"),
        QJsonObject{{"name", "own server"}},
        subscriptionRow("sub-a"),
        QJsonObject{{"name", "card row"}, {"peerSubscriptionId", "sub-b"}},
    });
    const auto overview = makeOverview();
    const QVariantList rows = refreshAndWait(*overview);
    QStringList ids;
    for (const QVariant &row : rows)
        ids << row.toMap().value("id").toString();
    QCOMPARE(ids, (QStringList{"sub-a", "sub-b"}));
    // No replies are set, so these calls fail, yet both entries were listed above. One locations
    // request per id shows that the repeated rows cause no extra calls.
    QCOMPARE(m_gateway.requestsTo(locationsPath).size(), 2);
    QCOMPARE(m_gateway.requestsTo(locationsPath).at(0).payloadJson().value("subscription_id").toString(), "sub-a");
    QVERIFY(m_gateway.requestsTo(shortPath("sub-c")).isEmpty());
}

void TestSubscriptionsInfoController::noServiceRowsGiveAnEmptyList()
{
    storeRows({QJsonObject{{"name", "own server"}, {"hostName", "198.51.100.9"}}});
    const auto overview = makeOverview();
    QSignalSpy busy(overview.get(), &SubscriptionsInfoController::busyChanged);
    QSignalSpy changed(overview.get(), &SubscriptionsInfoController::subscriptionsChanged);
    overview->refresh();
    QVERIFY(!overview->isBusy());
    QCOMPARE(busy.size(), 0);
    // The same two notifications as a refresh with work, but both are sent before refresh()
    // returns, and busyChanged isn't sent at all.
    QCOMPARE(changed.size(), 2);
    QCOMPARE(overview->subscriptions(), QVariantList());
    QCOMPARE(m_gateway.requests().size(), 0);
}

void TestSubscriptionsInfoController::locationsAnswerFillsTheRow_data()
{
    QTest::addColumn<QJsonObject>("access");
    QTest::addColumn<QByteArray>("traffic");
    QTest::addColumn<QVariantMap>("expected");

    // 22:30 UTC is 01:30 on the next day in the test's zone, hence 6 March. Downlink and uplink
    // add up to 0, which doesn't replace the 5 MiB from used_bytes.
    QTest::newRow("an empty plan title shows the plan; zero figures keep used_bytes")
        << QJsonObject{{"plan", "premium"}, {"plan_title", ""}, {"expires_at", "2030-03-05T22:30:00Z"},
                       {"traffic_limit", 20 * gib}, {"used_bytes", 5 * mib}}
        << QByteArray(R"({"downlink":0,"uplink":0})")
        << QVariantMap{{"planTitle", "premium"}, {"expiresText", "6 Mar 2030"}, {"expired", false},
                       {"usedText", "5.0 MB"}, {"limitText", "20 GB"}};
    // The sum is 1 GiB plus 512 MiB, shown as "1.5 GB" in place of the 7 bytes. The downlink has a
    // fraction, so the figure must be read as a number that need not be whole. A missing
    // traffic_limit gives an empty limit text.
    QTest::newRow("the traffic figures replace used_bytes; a past date is expired; no limit")
        << QJsonObject{{"plan", "premium"}, {"plan_title", "Premium"}, {"expires_at", "2020-01-02T10:00:00Z"},
                       {"used_bytes", 7}}
        << QByteArray(R"({"downlink":1073741824.9,"uplink":536870912})")
        << QVariantMap{{"planTitle", "Premium"}, {"expiresText", "2 Jan 2020"}, {"expired", true},
                       {"usedText", "1.5 GB"}, {"limitText", ""}};
    // Here plan_title is missing rather than empty, with the same result: the plan is shown. A
    // used_bytes of 0 still gives a text, and 1536 MiB becomes 1.5 GB.
    QTest::newRow("a failed traffic call keeps used_bytes; no date")
        << QJsonObject{{"plan", "lite"}, {"used_bytes", 0}, {"traffic_limit", 1536 * mib}} << QByteArray("<html>")
        << QVariantMap{{"planTitle", "lite"}, {"expiresText", ""}, {"expired", false},
                       {"usedText", "0.0 MB"}, {"limitText", "1.5 GB"}};
}

void TestSubscriptionsInfoController::locationsAnswerFillsTheRow()
{
    QFETCH(QJsonObject, access);
    QFETCH(QByteArray, traffic);
    QFETCH(QVariantMap, expected);
    // Names in Etc have the sign reversed, so this is three hours ahead of UTC. It must be in
    // force while the rows are built, because expiresText shows the local date.
    testsupport::ScopedTimeZone zone("Etc/GMT-3");
    storeRows({subscriptionRow("sub-a")});
    m_gateway.setReply(locationsPath, Reply::json(locationsAnswer(access)));
    // An empty code counts as absent, and short_code is used instead.
    m_gateway.setReply(shortPath("sub-a"), Reply::plain(R"({"code":"","short_code":"SHORT1"})"));
    // A body starting with '<' marks the data row whose traffic call is to fail, so the table
    // needs no column for the status.
    if (traffic.startsWith('<'))
        m_gateway.setReply("/subscription/sub-a", Reply::plain(traffic, 502));
    else
        m_gateway.setReply("/subscription/sub-a", Reply::plain(traffic));

    const auto overview = makeOverview();
    const QVariantList rows = refreshAndWait(*overview);
    QCOMPARE(rows.size(), 1);
    // The values common to all data rows are taken out of the map as they are checked. What is
    // left must equal expected exactly, so an unexpected key in the row fails the test too.
    QVariantMap row = rows.first().toMap();
    QCOMPARE(row.take("id").toString(), "sub-a");
    QCOMPARE(row.take("code").toString(), "SHORT1");
    QCOMPARE(row.take("hasTraffic").toBool(), true);
    QCOMPARE(row.take("hasDetails").toBool(), true);
    QCOMPARE(row, expected);
    // An access entry is enough, and the account information must not be asked for as well.
    QVERIFY(m_gateway.requestsTo(accountInfoPath).isEmpty());
    // value(0) gives a default request if none was recorded, so a missing call shows up as a
    // failed comparison and not as an out-of-range access.
    const TestGateway::Request trafficRequest = m_gateway.requestsTo("/subscription/sub-a").value(0);
    QCOMPARE(trafficRequest.http.method, QByteArray("GET"));
    QCOMPARE(trafficRequest.http.header("accept"), QByteArray("application/json"));
}

void TestSubscriptionsInfoController::accountInformationFallback_data()
{
    QTest::addColumn<Reply>("locations");
    QTest::addColumn<QJsonObject>("info");
    QTest::addColumn<QVariantMap>("expected");

    // The failure is given both in the body and as the status of the reply.
    const Reply failed = Reply::json(QByteArray(R"({"http_status": 500})"), 500);
    QTest::newRow("failed locations; used traffic only")
        << failed
        << QJsonObject{{"subscription_description", "Premium, 6 months"},
                       {"subscription_end_date", "2030-03-05T22:30:00.250Z"}, {"traffic_used", 5 * gib}}
        << QVariantMap{{"planTitle", "Premium, 6 months"}, {"expiresText", "6 Mar 2030"}, {"expired", false},
                       {"usedText", "5.0 GB"}, {"limitText", ""}, {"hasTraffic", true}};
    // The locations call succeeds here, but its empty access array leads to the fallback just as a
    // failure does. 1024 MiB down and 512 MiB up make 1.5 GB, and traffic_limit_bytes is read like
    // traffic_limit.
    QTest::newRow("no access entry; down and up summed; a limit in bytes")
        << Reply::json(QByteArray(R"({"pools":[],"access":[]})"))
        << QJsonObject{{"subscription_end_date", "2020-01-02T10:00:00Z"}, {"downlink", 1024 * mib},
                       {"uplink", 512 * mib}, {"traffic_limit_bytes", 20 * gib}}
        << QVariantMap{{"planTitle", ""}, {"expiresText", "2 Jan 2020"}, {"expired", true},
                       {"usedText", "1.5 GB"}, {"limitText", "20 GB"}, {"hasTraffic", true}};
    // Without any traffic key the texts stay empty and hasTraffic is false, which differs from a
    // known usage of zero.
    QTest::newRow("no traffic keys: no traffic")
        << failed << QJsonObject{{"subscription_description", "Free"}}
        << QVariantMap{{"planTitle", "Free"}, {"expiresText", ""}, {"expired", false},
                       {"usedText", ""}, {"limitText", ""}, {"hasTraffic", false}};
    // The presence of the key decides hasTraffic, not its value: null reads as 0 bytes and gives
    // "0.0 MB".
    QTest::newRow("a null count reads as nothing used")
        << failed << QJsonObject{{"used_bytes", QJsonValue()}, {"traffic_limit", 0}}
        << QVariantMap{{"planTitle", ""}, {"expiresText", ""}, {"expired", false},
                       {"usedText", "0.0 MB"}, {"limitText", ""}, {"hasTraffic", true}};
}

void TestSubscriptionsInfoController::accountInformationFallback()
{
    QFETCH(Reply, locations);
    QFETCH(QJsonObject, info);
    QFETCH(QVariantMap, expected);
    testsupport::ScopedTimeZone zone("Etc/GMT-3");
    storeRows({subscriptionRow("sub-a")});
    m_gateway.setReply(locationsPath, locations);
    m_gateway.setReply(accountInfoPath, Reply::json(QJsonDocument(info).toJson()));
    m_gateway.setReply(shortPath("sub-a"), Reply::plain(R"({"code":"CODE22"})"));

    const auto overview = makeOverview();
    const QVariantList rows = refreshAndWait(*overview);
    QCOMPARE(rows.size(), 1);
    QVariantMap row = rows.first().toMap();
    QCOMPARE(row.take("id").toString(), "sub-a");
    QCOMPARE(row.take("code").toString(), "CODE22");
    QCOMPARE(row.take("hasDetails").toBool(), true);
    QCOMPARE(row, expected);
    // On the fallback path the usage comes from the account information, so the separate traffic
    // call isn't made.
    QVERIFY(m_gateway.requestsTo("/subscription/sub-a").isEmpty());

    const QJsonObject request = m_gateway.requestsTo(accountInfoPath).value(0).payloadJson();
    // The request carries the stored auth_data with the subscription id added under "id".
    QCOMPARE(request.value("auth_data").toObject(), (QJsonObject{{"api_key", "sub-a"}, {"id", "sub-a"}}));
    QCOMPARE(request.value("service_type").toString(), "qelv-access");
    QCOMPARE(request.value("user_country_code").toString(), "ru");
    QVERIFY(!request.value("cli_version").toString().isEmpty());
    // The language is sent without its territory: a locale name such as "en_US" gives "en".
    QCOMPARE(request.value("app_language").toString(),
             m_settings->getAppLanguage().name().section('_', 0, 0));
}

// With no reply set, every call fails. The subscription must still keep its row, with hasDetails
// false so that it can be told from one whose details are known.
void TestSubscriptionsInfoController::everyCallFailed()
{
    storeRows({subscriptionRow("sub-a")});
    const auto overview = makeOverview();
    // Has to exist before the refresh to catch what the calls log.
    MessageLog log;
    const QVariantList rows = refreshAndWait(*overview);
    QCOMPARE(rows.size(), 1);
    const QVariantMap row = rows.first().toMap();
    QCOMPARE(row.value("id").toString(), "sub-a");
    QCOMPARE(row.value("code").toString(), QString());
    QCOMPARE(row.value("hasDetails").toBool(), false);
    QCOMPARE(row.value("hasTraffic").toBool(), false);
    QCOMPARE(log.messages(QtWarningMsg).filter("[SUBSCRIPTIONS] short code fetch failed:").size(), 1);
    // The id doubles as the API key, so no message of any level may contain it.
    for (const QString &message : log.all())
        QVERIFY2(!message.contains("sub-a"), qPrintable(message));
}

void TestSubscriptionsInfoController::zeroLimitGivesOneText_data()
{
    QTest::addColumn<bool>("fromLocations");
    QTest::newRow("from the access entry") << true;
    QTest::newRow("from the account information") << false;
}

void TestSubscriptionsInfoController::zeroLimitGivesOneText()
{
    QFETCH(bool, fromLocations);
    storeRows({subscriptionRow("sub-a")});
    // Without this reply the locations call fails, and the second data row gets its limit from the
    // account information.
    if (fromLocations)
        m_gateway.setReply(locationsPath, Reply::json(locationsAnswer({{"plan", "p"}, {"traffic_limit", 0}})));
    // Set in both cases, so that the request count at the end shows whether the fallback was
    // needed, not whether it could have worked.
    m_gateway.setReply(accountInfoPath, Reply::json(QJsonDocument(QJsonObject{{"traffic_limit", 0}}).toJson()));
    const auto overview = makeOverview();
    const QVariantList rows = refreshAndWait(*overview);
    QCOMPARE(rows.size(), 1);
    const QVariantMap row = rows.first().toMap();
    QCOMPARE(row.value("hasTraffic").toBool(), true);
    // The page shows "unlimited" for an empty limit text.
    QCOMPARE(row.value("limitText").toString(), QString());
    QCOMPARE(m_gateway.requestsTo(accountInfoPath).size(), fromLocations ? 0 : 1);
}

void TestSubscriptionsInfoController::trafficText_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    // The cast is needed because QTest requires each value to have exactly the column's type, and
    // a plain 0 is an int.
    QTest::newRow("0") << qint64(0) << "0.0 MB";
    QTest::newRow("5 MiB") << 5 * mib << "5.0 MB";
    // 12.4 MiB is at least 10, so the decimal is dropped and leaves "12 MB". The switch to GB
    // comes at 1024 MiB: 1023 MiB keeps its unit, and 1536 MiB becomes 1.5 GB.
    QTest::newRow("12.4 MiB: no decimal from 10 on") << qint64(12.4 * mib) << "12 MB";
    QTest::newRow("1023 MiB") << 1023 * mib << "1023 MB";
    QTest::newRow("1536 MiB") << 1536 * mib << "1.5 GB";
    QTest::newRow("20 GiB") << 20 * gib << "20 GB";
}

void TestSubscriptionsInfoController::trafficText()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(SubscriptionsInfoController::trafficText(bytes), text);
}

void TestSubscriptionsInfoController::refreshWhileBusyIsIgnored()
{
    storeRows({subscriptionRow("sub-a")});
    // The delay keeps the first refresh running while the second one is tried.
    m_gateway.setReply(locationsPath, Reply::json(locationsAnswer({{"plan", "p"}})).delayed(300));
    const auto overview = makeOverview();
    QSignalSpy busy(overview.get(), &SubscriptionsInfoController::busyChanged);
    QSignalSpy changed(overview.get(), &SubscriptionsInfoController::subscriptionsChanged);
    overview->refresh();
    QVERIFY(overview->isBusy());
    QCOMPARE(busy.size(), 1);
    QCOMPARE(changed.size(), 1);

    // The stored rows change before the second call, so if that call had any effect, sub-z would
    // appear in the list or in the requests.
    storeRows({subscriptionRow("sub-a"), subscriptionRow("sub-z")});
    overview->refresh();
    QCOMPARE(busy.size(), 1);
    QCOMPARE(changed.size(), 1);

    QTRY_VERIFY_WITH_TIMEOUT(!overview->isBusy(), taskWaitMs);
    QCOMPARE(busy.size(), 2);
    QCOMPARE(changed.size(), 2);
    // One row and one request show that the second refresh was dropped, not queued, and that the
    // running task kept to the rows it started with.
    QCOMPARE(overview->subscriptions().size(), 1);
    QCOMPARE(m_gateway.requestsTo(locationsPath).size(), 1);
}

void TestSubscriptionsInfoController::copyToClipboard()
{
    const auto overview = makeOverview();
    overview->copyToClipboard("sub-a");
    QCOMPARE(QGuiApplication::clipboard()->text(), "sub-a");
    // An empty text must leave the clipboard as it was, so the earlier text is still there.
    overview->copyToClipboard(QString());
    QCOMPARE(QGuiApplication::clipboard()->text(), "sub-a");
}

// The clipboard belongs to QGuiApplication, so this test needs the main function that creates one
// when Qt GUI is in use.
QTEST_MAIN(TestSubscriptionsInfoController)
#include "tst_subscriptionsinfocontroller.moc"
