/*
 * Checks the load and peer figures the controller fetches for the nodes of a stored row, keeps for
 * one cache period and hands out by address, with -1 for an unknown or outdated one. Tests set a
 * gateway reply, call refreshNodeLoad(), wait for the asynchronous answer and then read nodeLoad()
 * and nodePeerCount(). The controller takes its time from m_now, so a test ages the figures by
 * moving that value and not by waiting. Refreshing and looking up meet at the limit: at exactly
 * one period of age a new request may go out and the old figures still answer.
 */
#include "apicontrollerfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

const QString loadPath = QStringLiteral("/v1/nodes/load");
// Upper limit in real time for the waits, unrelated to m_now; a wait ends as soon as its condition
// holds.
constexpr int asyncWaitMs = 20000;
// Where the test clock starts. It stands still unless a test moves it, so ages are exact to the
// millisecond.
constexpr qint64 startMs = 1700000000000;
constexpr qint64 secondMs = 1000;

// An empty argument leaves its key out instead of storing an empty value, so tests can build rows
// that lack authentication, node id or addresses. The addresses go to the top level of the row,
// the other two into "api_config".
QJsonObject rowWith(const QJsonObject &auth, const QString &nodeId, const QStringList &ips)
{
    QJsonObject apiConfig{{"service_protocol", "owg"}, {"connection_uuid", "conn-1"}};
    if (!auth.isEmpty())
        apiConfig.insert("auth_data", auth);
    if (!nodeId.isEmpty())
        apiConfig.insert("node_id", nodeId);
    QJsonObject row{{"config_version", 2}, {"name", "Pool"}, {"api_config", apiConfig}};
    if (!ips.isEmpty())
        row.insert("node_ips", QJsonArray::fromStringList(ips));
    return row;
}

// Holds both "api_key" and "id", so it is expected in the request unchanged;
// requestNamesTheRowsNodes() covers an object with only an "id".
const QJsonObject subscriptionAuth{{"api_key", "sub-key-1"}, {"id", "sub-key-1"}};

// The answer has two separate tables, both keyed by node address; a node may be in one and not in
// the other.
QByteArray loadAnswer(const QJsonObject &load, const QJsonObject &peers)
{
    return QJsonDocument(QJsonObject{{"load", load}, {"peers", peers}}).toJson(QJsonDocument::Compact);
}

} // namespace

class TestApiConfigsControllerNodeLoad : public QObject, public ApiControllerFixture
{
    Q_OBJECT

private:
    qint64 m_now = startMs;

    // Hides the fixture's method of the same name, which is why the call inside is qualified:
    // without that it would call itself. The clock reads m_now through this, so later changes take
    // effect at once.
    std::unique_ptr<ApiConfigsController> makeController()
    {
        auto controller = ApiControllerFixture::makeController();
        controller->setClockForTesting([this] { return m_now; });
        return controller;
    }
    int loadRequests() const { return int(m_gateway.requestsTo(loadPath).size()); }
    // Refreshes row 0 and waits until its answer was taken in, known by the figure of a
    // node the answer names.
    bool refreshAndWait(ApiConfigsController &controller, const QString &node)
    {
        const int before = loadRequests();
        controller.refreshNodeLoad(0);
        // Both conditions are needed: the request count rises before the controller has read the
        // answer, and the figure alone could be an earlier one. Pass a node that has no figure
        // yet, or the wait may end too soon.
        return QTest::qWaitFor([&] { return loadRequests() > before && controller.nodeLoad(node) >= 0; },
                               asyncWaitMs);
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void oneRequestPerCachePeriod();
    void figuresAreClamped();
    void lookupsAfterTheCachePeriod_data();
    void lookupsAfterTheCachePeriod();
    void requestNamesTheRowsNodes();
    void failedOrEmptyAnswerKeepsTheCache_data();
    void failedOrEmptyAnswerKeepsTheCache();
    void rowsWithNothingToAskSendNothing();
};

void TestApiConfigsControllerNodeLoad::initTestCase()
{
    QVERIFY(setUpFixture("apiconfigsnodeload"));
}

void TestApiConfigsControllerNodeLoad::cleanupTestCase()
{
    tearDownFixture();
}

void TestApiConfigsControllerNodeLoad::init()
{
    resetFixture();
    // The same test object serves all tests, so a clock moved by one would otherwise carry over to
    // the next.
    m_now = startMs;
    storeRows({rowWith(subscriptionAuth, "node-1", {"192.0.2.1", "192.0.2.2"})});
}

void TestApiConfigsControllerNodeLoad::oneRequestPerCachePeriod()
{
    // The delay keeps the first request outstanding while the second call is made.
    m_gateway.setReply(loadPath, Reply::json(loadAnswer({{"192.0.2.1", 0.25}}, {{"192.0.2.1", 40}})).delayed(200));
    const auto controller = makeController();
    controller->refreshNodeLoad(0);
    // Outstanding: nothing more is sent.
    controller->refreshNodeLoad(0);
    QTRY_VERIFY_WITH_TIMEOUT(controller->nodeLoad("192.0.2.1") >= 0, asyncWaitMs);
    QCOMPARE(controller->nodeLoad("192.0.2.1"), 0.25);
    QCOMPARE(controller->nodePeerCount("192.0.2.1"), 40.0);

    m_now += 10 * secondMs;
    controller->refreshNodeLoad(0);
    // Counted from startMs, because the clock did not move while the answer came in. The figures
    // are one millisecond short of a full period, so this call must not send.
    m_now = startMs + ApiConfigsController::nodeLoadCacheMs - 1;
    controller->refreshNodeLoad(0);
    // Once the figures are a whole period old a request goes out; requests arrive in the
    // order they were sent, so any of the calls before would have arrived first.
    m_now = startMs + ApiConfigsController::nodeLoadCacheMs;
    // The lookups still answer from figures of exactly that age.
    QCOMPARE(controller->nodeLoad("192.0.2.1"), 0.25);
    m_gateway.setReply(loadPath, Reply::json(loadAnswer({{"192.0.2.1", 0.5}}, {})));
    controller->refreshNodeLoad(0);
    // The old 0.25 keeps answering until the new figures arrive, so the wait is for the new value
    // and not for any figure.
    QTRY_COMPARE_WITH_TIMEOUT(controller->nodeLoad("192.0.2.1"), 0.5, asyncWaitMs);
    // Five calls, two requests: the first, and the one made at the full period.
    QCOMPARE(loadRequests(), 2);
}

void TestApiConfigsControllerNodeLoad::figuresAreClamped()
{
    // Loads are limited to the range 0 to 1: 1.7 becomes 1 and -0.2 becomes 0. A value that is no
    // number counts as 0, which differs from the -1 of a node the answer does not name.
    const QJsonObject load{{"192.0.2.1", 1.7}, {"192.0.2.2", -0.2}, {"192.0.2.3", "busy"}, {"192.0.2.4", 0.4},
                           {"192.0.2.5", 0}, {"192.0.2.6", 1}};
    // Peer counts have a lower limit only: -3 becomes 0, while 12 and 2.5 stay as they are,
    // without rounding.
    const QJsonObject peers{{"192.0.2.1", -3}, {"192.0.2.2", 12}, {"192.0.2.3", "many"}, {"192.0.2.4", 2.5}};
    m_gateway.setReply(loadPath, Reply::json(loadAnswer(load, peers)));
    const auto controller = makeController();
    QVERIFY(refreshAndWait(*controller, "192.0.2.1"));

    const QList<std::pair<QString, double>> expectedLoad{
        {"192.0.2.1", 1}, {"192.0.2.2", 0}, {"192.0.2.3", 0}, {"192.0.2.4", 0.4},
        {"192.0.2.5", 0}, {"192.0.2.6", 1}, {"192.0.2.7", -1}, {"", -1},
    };
    // Compared with ==, because QCOMPARE allows a small difference between doubles; the message
    // names the node that failed.
    for (const auto &[node, value] : expectedLoad)
        QVERIFY2(controller->nodeLoad(node) == value, qPrintable(node));
    const QList<std::pair<QString, double>> expectedPeers{
        {"192.0.2.1", 0}, {"192.0.2.2", 12}, {"192.0.2.3", 0}, {"192.0.2.4", 2.5}, {"192.0.2.5", -1}, {"", -1},
    };
    for (const auto &[node, value] : expectedPeers)
        QVERIFY2(controller->nodePeerCount(node) == value, qPrintable(node));
}

void TestApiConfigsControllerNodeLoad::lookupsAfterTheCachePeriod_data()
{
    QTest::addColumn<qint64>("ageMs");
    QTest::addColumn<double>("load");
    QTest::addColumn<double>("peers");

    QTest::newRow("59 s after the answer") << 59 * secondMs << 0.75 << 8.0;
    // The limit is inclusive: at 60 s the figures still answer, at 61 s both lookups give -1.
    QTest::newRow("60 s after the answer") << 60 * secondMs << 0.75 << 8.0;
    QTest::newRow("61 s after the answer") << 61 * secondMs << -1.0 << -1.0;
}

void TestApiConfigsControllerNodeLoad::lookupsAfterTheCachePeriod()
{
    QFETCH(qint64, ageMs);
    QFETCH(double, load);
    QFETCH(double, peers);

    m_gateway.setReply(loadPath, Reply::json(loadAnswer({{"192.0.2.1", 0.75}}, {{"192.0.2.1", 8}})));
    const auto controller = makeController();
    // Before any answer the result is -1 and not 0, since 0 is a valid load.
    QCOMPARE(controller->nodeLoad("192.0.2.1"), -1.0);
    QVERIFY(refreshAndWait(*controller, "192.0.2.1"));
    // Only the clock moves and no refresh follows, so the lookups themselves have to notice the
    // age.
    m_now += ageMs;
    QCOMPARE(controller->nodeLoad("192.0.2.1"), load);
    QCOMPARE(controller->nodePeerCount("192.0.2.1"), peers);
}

void TestApiConfigsControllerNodeLoad::requestNamesTheRowsNodes()
{
    // 60 distinct addresses, some repeated, through "endpoints" (which win over "node_ips").
    QJsonArray endpoints;
    QStringList expected;
    for (int i = 1; i <= 60; ++i) {
        const QString ip = QStringLiteral("198.51.100.%1").arg(i);
        endpoints.append(QJsonObject{{"ip", ip}, {"port", 51820}});
        // Every seventh address comes a second time with blanks around it, and must be trimmed and
        // recognised as a repeat. If repeats counted towards the limit, the list would end at
        // 198.51.100.44.
        if (i % 7 == 0)
            endpoints.append(QJsonObject{{"ip", " " + ip + " "}});
        if (expected.size() < 50)
            expected.append(ip);
    }
    // The authentication has only an "id"; the request is expected to carry the same value as
    // "api_key" as well. The address given here must not be sent, because "endpoints" wins.
    QJsonObject row = rowWith({{"id", "install-7"}}, "node-7", {"203.0.113.1"});
    row.insert("endpoints", endpoints);
    // The service data's authentication object is the one sent; this one is not.
    row.insert("auth_data", QJsonObject{{"api_key", "top-level"}});
    storeRows({row});
    m_settings->setInstallationUuid("11111111-2222-3333-4444-555555555555");
    m_gateway.setReply(loadPath, Reply::json(loadAnswer({{"198.51.100.1", 0.1}}, {})));

    const auto controller = makeController();
    QVERIFY(refreshAndWait(*controller, "198.51.100.1"));
    const QJsonObject request = m_gateway.requestsTo(loadPath).first().payloadJson();
    const QJsonObject expectedRequest{
        {"auth_data", QJsonObject{{"id", "install-7"}, {"api_key", "install-7"}}},
        {"node_ids", QJsonArray{"node-7"}},
        {"node_ips", QJsonArray::fromStringList(expected)},
        {"app_version", "4.8.14.219"},
        {"installation_uuid", "11111111-2222-3333-4444-555555555555"},
    };
    // Compares the whole object, so a field too many fails as well as a missing one.
    QCOMPARE(request, expectedRequest);
    // The row itself keeps its authentication object as it was.
    QCOMPARE(m_serversModel->getServerConfig(0).value("api_config").toObject().value("auth_data").toObject(),
             (QJsonObject{{"id", "install-7"}}));

    // Without an installation id none is made: an empty one is sent.
    m_settings->setInstallationUuid(QString());
    storeRows({rowWith(subscriptionAuth, QString(), {"192.0.2.9"})});
    // Without a full period passing, the fresh figures of the first part would hold back the
    // second request.
    m_now += ApiConfigsController::nodeLoadCacheMs;
    m_gateway.setReply(loadPath, Reply::json(loadAnswer({{"192.0.2.9", 0.2}}, {})));
    QVERIFY(refreshAndWait(*controller, "192.0.2.9"));
    const QJsonObject second = m_gateway.requestsTo(loadPath).last().payloadJson();
    // Compared as a JSON value, because toString() would give an empty string for a missing key
    // too.
    QCOMPARE(second.value("installation_uuid"), QJsonValue(""));
    QVERIFY(!second.contains("node_ids"));
    QCOMPARE(second.value("auth_data").toObject(), subscriptionAuth);
    QCOMPARE(m_settings->getInstallationUuid(false), QString());
}

void TestApiConfigsControllerNodeLoad::failedOrEmptyAnswerKeepsTheCache_data()
{
    QTest::addColumn<bool>("earlierAnswer");
    QTest::addColumn<Reply>("reply");

    const Reply refused = Reply::json(QByteArray(R"({"http_status": 500})"), 500);
    // A successful answer whose two tables are both empty. It is to be treated like a failure: no
    // new cache period starts.
    const Reply empty = Reply::json(loadAnswer({}, {}));
    QTest::newRow("failure, no earlier answer") << false << refused;
    QTest::newRow("failure of a stale cache") << true << refused;
    QTest::newRow("answer without figures, no earlier answer") << false << empty;
    QTest::newRow("answer without figures over a stale cache") << true << empty;
}

void TestApiConfigsControllerNodeLoad::failedOrEmptyAnswerKeepsTheCache()
{
    QFETCH(bool, earlierAnswer);
    QFETCH(Reply, reply);

    const auto controller = makeController();
    if (earlierAnswer) {
        m_gateway.setReply(loadPath, Reply::json(loadAnswer({{"192.0.2.1", 0.3}}, {})));
        QVERIFY(refreshAndWait(*controller, "192.0.2.1"));
        // Old enough for a new request to be allowed.
        m_now += ApiConfigsController::nodeLoadCacheMs;
    }
    const int before = loadRequests();
    m_gateway.setReply(loadPath, reply);
    controller->refreshNodeLoad(0);
    // Waits for the request to arrive before the reply is changed, so that it gets the reply under
    // test and not the next one.
    QTRY_COMPARE_WITH_TIMEOUT(loadRequests(), before + 1, asyncWaitMs);
    // The failed request is over once a new call may send again: it does, at once.
    m_gateway.setReply(loadPath, Reply::json(loadAnswer({{"192.0.2.2", 0.6}}, {})));
    // Calls made while the failed request is still open send nothing; the first one after it
    // sends. The clock stands still, so this works only if the failed or empty answer did not
    // count as a fresh one. Later calls are held back by the open request, hence exactly two in
    // total.
    QVERIFY(QTest::qWaitFor(
        [&] {
            controller->refreshNodeLoad(0);
            return controller->nodeLoad("192.0.2.2") >= 0;
        },
        asyncWaitMs));
    QCOMPARE(loadRequests(), before + 2);
    QCOMPARE(controller->nodeLoad("192.0.2.2"), 0.6);
    // Both tables went with the new answer.
    QCOMPARE(controller->nodeLoad("192.0.2.1"), -1.0);
}

void TestApiConfigsControllerNodeLoad::rowsWithNothingToAskSendNothing()
{
    // Row 0 has nodes but no authentication, row 1 has authentication but no node, and row 2 can
    // be asked for by its node id alone. The indexes -1 and 7 used below lie outside the three
    // rows.
    storeRows({rowWith({}, "node-1", {"192.0.2.1"}), rowWith(subscriptionAuth, QString(), {}),
               rowWith(subscriptionAuth, "node-3", {})});
    m_gateway.setReply(loadPath, Reply::json(loadAnswer({{"192.0.2.3", 0.9}}, {})));
    const auto controller = makeController();
    controller->refreshNodeLoad(-1);
    controller->refreshNodeLoad(0);
    controller->refreshNodeLoad(1);
    controller->refreshNodeLoad(7);
    // A row with only a node id is asked for; it is the first request to arrive.
    controller->refreshNodeLoad(2);
    QTRY_VERIFY_WITH_TIMEOUT(controller->nodeLoad("192.0.2.3") >= 0, asyncWaitMs);
    QCOMPARE(loadRequests(), 1);
    // "node-3" shows that the single request came from row 2 and not from row 0, whose node is
    // "node-1".
    QCOMPARE(m_gateway.requestsTo(loadPath).first().payloadJson().value("node_ids"), QJsonValue(QJsonArray{"node-3"}));
}

QTEST_MAIN(TestApiConfigsControllerNodeLoad)
#include "tst_apiconfigscontroller_nodeload.moc"
