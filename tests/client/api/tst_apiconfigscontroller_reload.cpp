/*
 * Drives subscription reloads, background refreshes, catalogue checks and pruning through
 * ApiConfigsController against a scripted gateway, then compares the stored rows, the settings,
 * the signals and the log with what was expected. A typical test stores rows and settings first,
 * scripts the gateway's replies, makes the controller and only then starts the work, because the
 * outcome depends on what was stored beforehand. One harness serves the whole class and is reset
 * between tests. Log texts serve both as things to check and as events to wait for where no signal
 * is due, so rewording a message in the controller can break tests here.
 */
#include "apiconfigscontroller.h"
#include "messagelog.h"
#include "subscriptionharness.h"

#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTest>

using namespace subscriptiontest;
using testsupport::MessageLog;

namespace {

// The three ids differ in their first eight characters, which matters because the log names a
// subscription by that beginning alone, such as 0d1e2f3a for B.
const QString subscriptionA = QStringLiteral("5f0c2a9d-41aa-4d7e-9b1e-2c3d4e5f6a7b");
const QString subscriptionB = QStringLiteral("0d1e2f3a-4b5c-4d6e-8f70-819203a4b5c6");
const QString subscriptionC = QStringLiteral("7a8b9c0d-1e2f-4a3b-8c4d-5e6f7a8b9c0d");
const QString catalogPath = QStringLiteral("/v1/catalog/version");

// Has no "api_config" and so belongs to no subscription; the prune tests expect it to survive
// whatever happens to the rows around it.
const QJsonObject ownRow{{"hostName", "192.0.2.1"}, {"name", "Own"}};

// "A:", "B:" or "own:" and the connection key of each row, in row order.
QStringList labelledRows(const ServersModel &model)
{
    QStringList labels;
    for (int i = 0; i < model.getServersCount(); ++i) {
        const QJsonObject row = model.getServerConfig(i);
        const QString id = ApiConfigsController::subscriptionIdOfServer(row);
        // Anything that is neither A nor B becomes "own", a row of subscriptionC included, so
        // tests that compare labels store rows of A and B only.
        const QString owner = id == subscriptionA ? "A" : id == subscriptionB ? "B" : "own";
        // A row of A with connection c1 and node n1 gives "A:c1|n1". An own row gives just "own",
        // since it has no connection to name.
        labels << (owner == "own" ? owner : owner + ":" + keyOf(row));
    }
    return labels;
}

QJsonObject withPool(QJsonObject row, const QString &pool, const QString &protocol)
{
    QJsonObject api = row.value("api_config").toObject();
    api.insert("pool", pool);
    api.insert("service_protocol", protocol);
    // value() returned a copy of the nested object, so without putting it back the pool and
    // protocol would be lost.
    row.insert("api_config", api);
    return row;
}

// These rows carry just what the filters are chosen from and name no subscription, which is why
// serverListFilters has to give the controller one itself.
QJsonObject filterRow(const QString &env, const QString &protocol)
{
    return QJsonObject{{"hostName", "192.0.2.5"},
                       {"api_config", QJsonObject{{"env", env}, {"service_protocol", protocol}}}};
}

// The version sits one level down: {"response": {"version": "v1"}}. The bad answers in
// catalogueVersion break this shape in different places.
Reply catalogReply(const QString &version)
{
    return Reply::plain(compact(QJsonObject{{"response", QJsonObject{{"version", version}}}}));
}

} // namespace

// init() runs before each data row as well as before each plain test, but the harness itself lives
// from initTestCase to cleanupTestCase. Work still under way when a test ends can therefore reach
// the next one, so a test should wait for what it started.
class TestApiConfigsControllerReload : public QObject
{
    Q_OBJECT

private:
    Harness m_harness;
    TestGateway &gateway() { return m_harness.gateway; }

    // "v1/services" answers by the subscription a request names.
    void answerServices(const RepliesByName &bySubscription)
    {
        // The map is captured by value because the chooser is called long after this function has
        // returned, when a reference to the argument would dangle. A subscription outside the map
        // gets nullopt, meaning that this chooser has no reply for it.
        gateway().setReplyChooser(servicesPath, [bySubscription](const TestGateway::Request &request) {
            const QString id = request.payloadJson().value("auth_data").toObject().value("api_key").toString();
            return bySubscription.contains(id) ? std::optional<Reply>(bySubscription.value(id)) : std::nullopt;
        });
    }

    // Runs a user's reload to its end and gives what it reported.
    bool reload(ApiConfigsController &controller, const QString &subscriptionId = QString())
    {
        // The spy has to exist before the call, because a reload with nothing to fetch reports
        // before reloadSubscriptionConfigs returns.
        QSignalSpy finished(&controller, &ApiConfigsController::reloadSubscriptionConfigsFinished);
        controller.reloadSubscriptionConfigs(false, subscriptionId);
        // wait() looks only for a signal still to come, so a report already received must be
        // checked first, or the helper would sit out the whole timeout and return false.
        if (finished.isEmpty() && !finished.wait(waitMs))
            return false;
        // False covers a reported failure, a second report and, from the line above, a timeout.
        return finished.size() == 1 && finished.first().first().toBool();
    }

private slots:
    void initTestCase() { QVERIFY(m_harness.start("apireload")); }
    void cleanupTestCase() { m_harness.stop(); }
    void init() { m_harness.reset(); }

    void reloadReports_data();
    void reloadReports();
    void subscriptionsServedByCards();
    void knownSubscriptions();
    void reloadPrunes_data();
    void reloadPrunes();
    void oneSubscriptionFailing();
    void selectionRestored_data();
    void selectionRestored();
    void serverListFilters_data();
    void serverListFilters();
    void backgroundRefresh_data();
    void backgroundRefresh();
    void catalogueVersion();
    void catalogueCheckNeedsItsSetting();
    void pruningAfterAFetch_data();
    void pruningAfterAFetch();
};

void TestApiConfigsControllerReload::reloadReports_data()
{
    // The first two columns are the silent argument of two calls made back to back. Success is
    // reported whatever they are; failure is reported only if at least one of the two calls was
    // not silent.
    QTest::addColumn<bool>("firstSilent");
    QTest::addColumn<bool>("secondSilent");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<QList<bool>>("reports");

    QTest::newRow("two user reloads report once") << false << false << true << QList<bool>{true};
    // The first call starts the reload silently and the second, a user's, joins it. The gateway
    // closes the connection, and the failure that would have gone unmentioned is now reported,
    // once.
    QTest::newRow("a user's request makes a silent reload report its failure")
        << true << false << false << QList<bool>{false};
    QTest::newRow("a silent reload that fails says nothing") << true << true << false << QList<bool>{};
    QTest::newRow("a silent reload that succeeds says so") << true << true << true << QList<bool>{true};
    QTest::newRow("a user's failed reload is reported once") << false << true << false << QList<bool>{false};
}

void TestApiConfigsControllerReload::reloadReports()
{
    QFETCH(bool, firstSilent);
    QFETCH(bool, secondSilent);
    QFETCH(bool, answers);
    QFETCH(QList<bool>, reports);

    // The delay keeps the first reload running while the second call arrives. The service listed
    // here has no connections and the configuration request is answered with none, yet this still
    // counts as a success.
    gateway().setReply(servicesPath, answers ? servicesReply({vlessService({})}).delayed(300) : Reply::closed());
    gateway().setReply(configPath, noConfigurationReply());
    const auto controller = m_harness.makeController();
    controller->setSubscriptionId(subscriptionA);
    MessageLog log;
    QSignalSpy finished(controller.get(), &ApiConfigsController::reloadSubscriptionConfigsFinished);
    controller->reloadSubscriptionConfigs(firstSilent);
    controller->reloadSubscriptionConfigs(secondSilent);
    // The second call must join the running reload and not start another; the single "refreshing
    // subscription" line checked at the end shows the same from the other side.
    QCOMPARE(log.messages(QtDebugMsg).filter("[SUBSCRIPTION] reload already running").size(), 1);

    // Waits for the log line and not for the signal, because a silent reload that fails emits no
    // signal to wait for.
    QTRY_VERIFY_WITH_TIMEOUT(!log.messages(QtDebugMsg).filter("[SUBSCRIPTION] reload finished").isEmpty(), waitMs);
    QList<bool> reported;
    for (const QList<QVariant> &signal : finished)
        reported << signal.first().toBool();
    QCOMPARE(reported, reports);
    QCOMPARE(log.messages(QtDebugMsg).filter("[SUBSCRIPTION] refreshing subscription").size(), 1);
}

void TestApiConfigsControllerReload::subscriptionsServedByCards()
{
    // A leftover entry that the reload below must clear even though it fetches nothing.
    m_harness.settings->setAbsentSubscriptionNodes(QVariantMap{{"stale", 1}});
    m_harness.settings->setKnownSubscriptions({subscriptionA, subscriptionB});
    const auto controller = m_harness.makeController();
    QStringList asked;
    // Refusing every id makes the reload skip all fetching, while the list records which
    // subscriptions were asked about. The lambda refers to a local variable, which outlives its
    // use because the predicate is replaced further down.
    controller->setLegacyFetchAllowed([&asked](const QString &id) {
        asked << id;
        return false;
    });
    QSignalSpy finished(controller.get(), &ApiConfigsController::reloadSubscriptionConfigsFinished);
    controller->reloadSubscriptionConfigs(true);
    // At once, silent or not, with nothing sent.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), true);
    // One question for each known subscription, in the order in which the settings list them.
    QCOMPARE(asked, (QStringList{subscriptionA, subscriptionB}));
    QCOMPARE(m_harness.settings->absentSubscriptionNodes(), QVariantMap());

    // A subscription the predicate lets through is the only one fetched.
    controller->setLegacyFetchAllowed([](const QString &id) { return id == subscriptionB; });
    answerServices({{subscriptionB, servicesReply({vlessService({})})}});
    gateway().setReply(configPath, noConfigurationReply());
    QVERIFY(reload(*controller));
    // Counts over both reloads of this test, so it also proves that the first one sent no request.
    QCOMPARE(gateway().requestsTo(servicesPath).size(), 1);
    QCOMPARE(gateway().requestsTo(servicesPath).first().payloadJson().value("auth_data").toObject(),
             (QJsonObject{{"api_key", subscriptionB}, {"id", subscriptionB}}));
    // No rows are stored, so the protocol filter falls back to its default, as in the "no rows"
    // case of serverListFilters.
    QCOMPARE(m_harness.settings->getServersProtocolFilter(), "owg-mobile");
}

void TestApiConfigsControllerReload::knownSubscriptions()
{
    QJsonObject shareRow = storedRow(subscriptionC, "s1", "n1", "192.0.2.3");
    // The row now holds a share token where the API key was. The same has to be done in its
    // "api_config", or the key left there could still identify the subscription.
    shareRow.insert("auth_data", QJsonObject{{"share_token", "token"}});
    QJsonObject shareApi = shareRow.value("api_config").toObject();
    shareApi.insert("auth_data", QJsonObject{{"share_token", "token"}});
    shareRow.insert("api_config", shareApi);
    m_harness.storeRows({ownRow, storedRow(subscriptionB, "c1", "n1", "192.0.2.2"), shareRow,
                         storedRow(subscriptionA, "c2", "n2", "192.0.2.4"),
                         storedRow(subscriptionB, "c3", "n3", "192.0.2.5")});
    m_harness.settings->setKnownSubscriptions({subscriptionA, "not-a-subscription", subscriptionC});
    const auto controller = m_harness.makeController();
    // Rows come first, in row order: B, then A, with the second B dropped as a duplicate. The
    // settings follow: A is already there, the malformed id is skipped and C is added. Had the
    // share row counted, C would stand between B and A.
    QCOMPARE(controller->knownSubscriptionIdsForTesting(), (QStringList{subscriptionB, subscriptionA, subscriptionC}));
    controller->setSubscriptionId(subscriptionC);
    // The controller's own subscription moves to the front, and the others keep their order.
    QCOMPARE(controller->knownSubscriptionIdsForTesting(), (QStringList{subscriptionC, subscriptionB, subscriptionA}));

    // With none at all, a user's reload fails at once.
    m_harness.storeRows({ownRow});
    m_harness.settings->setKnownSubscriptions({});
    // A new controller is needed, as the first one still has subscriptionC set and would have
    // something to reload.
    const auto empty = m_harness.makeController();
    QSignalSpy finished(empty.get(), &ApiConfigsController::reloadSubscriptionConfigsFinished);
    empty->reloadSubscriptionConfigs(true);
    // With nothing to reload the silent call stays quiet, so the single report counted below comes
    // from the user's call.
    QCOMPARE(finished.size(), 0);
    empty->reloadSubscriptionConfigs(false);
    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
}

void TestApiConfigsControllerReload::reloadPrunes_data()
{
    QTest::addColumn<Reply>("services");
    QTest::addColumn<RepliesByName>("replies"); // by connection; others are served
    QTest::addColumn<bool>("success");
    QTest::addColumn<QStringList>("rows");

    // The test stores c0, c1 and c2 for A, and this answer lists c0, c1 and c3. A complete reload
    // thus drops A's c2 and appends c3 at the end, after B's row.
    const Reply listing = servicesReply({vlessService({connection("c0", "n0"), connection("c1", "n1"),
                                                       connection("c3", "n3")})});
    QTest::newRow("a connection missing from the answer is removed, a new one added")
        << listing << RepliesByName{} << true
        << QStringList{"own", "A:c0|n0", "A:c1|n1", "B:c2|n2", "A:c3|n3"};
    // c1 is listed but its own request fails. That says nothing about whether the connection still
    // exists, so the old row stays, and the reload succeeds because other connections were
    // answered.
    QTest::newRow("a connection closed without an answer keeps its row")
        << listing << RepliesByName{{"c1", Reply::closed()}} << true
        << QStringList{"own", "A:c0|n0", "A:c1|n1", "B:c2|n2", "A:c3|n3"};
    QTest::newRow("a connection that timed out keeps its row")
        << listing << RepliesByName{{"c1", Reply::stalled()}} << true
        << QStringList{"own", "A:c0|n0", "A:c1|n1", "B:c2|n2", "A:c3|n3"};
    // A bare status 400 is not taken to mean that there is no configuration; only the explicit
    // answer used in the next case costs a row.
    QTest::newRow("a connection with an unexplained gateway error keeps its row")
        << listing << RepliesByName{{"c1", Reply::json(QJsonObject{{"http_status", 400}}, 400)}} << true
        << QStringList{"own", "A:c0|n0", "A:c1|n1", "B:c2|n2", "A:c3|n3"};
    QTest::newRow("a connection answering it has no configuration loses its row")
        << listing << RepliesByName{{"c1", noConfigurationReply()}} << true
        << QStringList{"own", "A:c0|n0", "B:c2|n2", "A:c3|n3"};
    // Each connection gave a definite answer, so this is a success even though A ends with no rows
    // at all.
    QTest::newRow("no configuration anywhere removes every row of the subscription")
        << listing
        << RepliesByName{{"c0", noConfigurationReply()}, {"c1", noConfigurationReply()},
                                 {"c3", noConfigurationReply()}}
        << true << QStringList{"own", "B:c2|n2"};
    // A's c2 is here although the answer does not list it: when no connection gives a usable
    // answer, the list alone removes nothing.
    const QStringList untouched{"own", "A:c0|n0", "A:c1|n1", "A:c2|n2", "B:c2|n2"};
    QTest::newRow("every connection failing changes nothing")
        << listing
        << RepliesByName{{"c0", Reply::closed()}, {"c1", Reply::closed()}, {"c3", Reply::stalled()}}
        << false << untouched;
    QTest::newRow("a closed service list changes nothing") << Reply::closed() << RepliesByName{} << false
                                                           << untouched;
    QTest::newRow("a service list that timed out changes nothing")
        << Reply::stalled() << RepliesByName{} << false << untouched;
    // A list without services is a failure, unlike a list with a service that has no connections,
    // which the selection tests use to remove every row of A.
    QTest::newRow("an empty service list changes nothing") << servicesReply({}) << RepliesByName{} << false
                                                           << untouched;
}

void TestApiConfigsControllerReload::reloadPrunes()
{
    QFETCH(Reply, services);
    QFETCH(RepliesByName, replies);
    QFETCH(bool, success);
    QFETCH(QStringList, rows);

    // Both subscriptions hold c2 with n2, so pruning by connection key alone would also take B's
    // row.
    m_harness.storeRows({ownRow, storedRow(subscriptionA, "c0", "n0", "192.0.2.10"),
                         storedRow(subscriptionA, "c1", "n1", "192.0.2.11"),
                         storedRow(subscriptionA, "c2", "n2", "192.0.2.12"),
                         storedRow(subscriptionB, "c2", "n2", "192.0.2.13")});
    answerServices({{subscriptionA, services}});
    answerConnections(gateway(), replies);
    const auto controller = m_harness.makeController();
    QCOMPARE(reload(*controller, subscriptionA), success);
    QCOMPARE(labelledRows(*m_harness.serversModel), rows);
    // A reload raises no error banner, and leaves the user's fetch alone.
    QCOMPARE(controller->getSubscriptionConfigs().size(), 0);
    // A second Settings object reads the rows afresh, which shows that the result was stored and
    // is not just held by the running model.
    auto restarted = std::make_shared<Settings>();
    QCOMPARE(restarted->serversArray(), m_harness.settings->serversArray());
}

void TestApiConfigsControllerReload::oneSubscriptionFailing()
{
    m_harness.storeRows({storedRow(subscriptionA, "c0", "n0", "192.0.2.10"),
                         storedRow(subscriptionB, "c1", "n1", "192.0.2.11")});
    answerServices({{subscriptionA, servicesReply({vlessService({connection("c9", "n9")})})},
                    {subscriptionB, Reply::closed()}});
    answerConnections(gateway());
    const auto controller = m_harness.makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    MessageLog log;
    // Without an id both subscriptions are reloaded, and the success of A is enough for an overall
    // success.
    QVERIFY(reload(*controller));
    // A's c0 is removed and its new c9 is appended, which moves B's untouched row to the front.
    QCOMPARE(labelledRows(*m_harness.serversModel), (QStringList{"B:c1|n1", "A:c9|n9"}));
    QCOMPARE(errors.size(), 0);
    QCOMPARE(log.messages(QtWarningMsg).filter("[SUBSCRIPTION] reload failed for 0d1e2f3a").size(), 1);
    // The warning above identifies the subscription by its first eight characters; the complete id
    // must not appear in any message.
    QVERIFY(!log.all().join('\n').contains(subscriptionB));
}

void TestApiConfigsControllerReload::selectionRestored_data()
{
    QTest::addColumn<QJsonArray>("rows");
    QTest::addColumn<int>("defaultRow");
    QTest::addColumn<QString>("identity");     // "keep": as the store left it
    QTest::addColumn<QStringList>("selected"); // uuid, node, pool, protocol; empty: as the store left them
    QTest::addColumn<bool>("removesA");        // the reload removes every row of A; else it fails
    QTest::addColumn<int>("expected");
    QTest::addColumn<int>("score");            // of the log line; -1: no line

    // Rows 3 and 4 share connection c2 but differ in node and protocol, and rows 2 and 4 share
    // pool p2 with owg. These overlaps make the order of the matching rules visible in the index
    // that wins.
    const QJsonArray rows{
        ownRow,
        withPool(storedRow(subscriptionA, "c1", "n1", "192.0.2.1"), "p1", "vless"),
        withPool(storedRow(subscriptionA, "c4", "n4", "192.0.2.4"), "p2", "owg"),
        withPool(storedRow(subscriptionA, "c2", "n2", "192.0.2.2"), "p2", "vless"),
        withPool(storedRow(subscriptionA, "c2", "n3", "192.0.2.3"), "p2", "owg"),
        QJsonObject{{"hostName", "192.0.2.6"}, {"name", "Own too"}},
    };
    // Rows 3 and 4 both have connection c2, and the first of them is chosen.
    QTest::newRow("the stored identity names a row") << rows << 1 << "uuid:c2" << QStringList{} << false << 3 << 100;
    QTest::newRow("the default kept by its identity") << rows << 1 << "keep" << QStringList{} << false << 1 << -1;
    QTest::newRow("1: the selected connection and node")
        << rows << 1 << "uuid:gone" << QStringList{"c2", "n3", "", ""} << false << 4 << 100;
    // No row has node n9, so the pool and protocol decide: row 3 has c2 and p2 but speaks vless,
    // which leaves row 4 and a lower score than an exact match.
    QTest::newRow("2: the selected connection with its pool and protocol")
        << rows << 1 << "uuid:gone" << QStringList{"c2", "n9", "p2", "owg"} << false << 4 << 90;
    // Neither c9 nor n9 exists. Rows 2 and 4 both offer p2 with owg, and the earlier one is taken.
    QTest::newRow("3: the selected pool and protocol")
        << rows << 1 << "uuid:gone" << QStringList{"c9", "n9", "p2", "owg"} << false << 2 << 70;
    QTest::newRow("the old index when nothing matches")
        << rows << 5 << "keep" << QStringList{"", "", "", ""} << false << 5 << -1;

    // The default row goes; the store moves the default to row 0, an own row without an
    // identity. Another subscription serves the same connection and node.
    const QJsonArray shared{ownRow, storedRow(subscriptionA, "c1", "n1", "192.0.2.1"),
                            QJsonObject{{"hostName", "192.0.2.6"}}, storedRow(subscriptionB, "c1", "n1", "192.0.2.7")};
    // Once A's row 1 is gone, B's row moves from index 3 to 2. Index 1 would still be valid, but
    // it is an own row, and the matching connection and node count for more.
    QTest::newRow("4: the connection and node the default had")
        << shared << 1 << "keep" << QStringList{} << true << 2 << 50;
    const QJsonArray gone{ownRow, QJsonObject{{"hostName", "192.0.2.6"}},
                          storedRow(subscriptionA, "c1", "n1", "192.0.2.1")};
    // Removing the default at index 2 leaves two rows, so the old index is out of range and row 0
    // is used, with score 0 in the log.
    QTest::newRow("row 0 when the old index is gone too") << gone << 2 << "keep" << QStringList{} << true << 0 << 0;
}

void TestApiConfigsControllerReload::selectionRestored()
{
    QFETCH(QJsonArray, rows);
    QFETCH(int, defaultRow);
    QFETCH(QString, identity);
    QFETCH(QStringList, selected);
    QFETCH(bool, removesA);
    QFETCH(int, expected);
    QFETCH(int, score);

    m_harness.storeRows(rows);
    m_harness.serversModel->setDefaultServerIndex(defaultRow);
    Settings &settings = *m_harness.settings;
    // The overrides follow setDefaultServerIndex so that they have the last word on the identity
    // and the selection.
    if (identity != "keep")
        settings.setDefaultServerIdentity(identity);
    if (!selected.isEmpty()) {
        settings.setSelectedConnectionUuid(selected.at(0));
        settings.setSelectedNodeId(selected.at(1));
        settings.setSelectedPool(selected.at(2));
        settings.setSelectedProtocol(selected.at(3));
    }
    // Without these replies the reload fails and the rows stay put, yet the selection is still
    // restored, so those cases test the matching alone.
    if (removesA) {
        answerServices({{subscriptionA, servicesReply({vlessService({})})}});
        gateway().setReply(configPath, noConfigurationReply());
    }

    const auto controller = m_harness.makeController();
    MessageLog log;
    QCOMPARE(reload(*controller, subscriptionA), removesA);
    QCOMPARE(m_harness.serversModel->getDefaultServerIndex(), expected);
    QCOMPARE(settings.defaultServerIndex(), expected);
    const QStringList lines = log.messages(QtDebugMsg).filter("[SUBSCRIPTION] selection restored by score");
    if (score < 0) {
        QCOMPARE(lines, QStringList());
    } else {
        QCOMPARE(lines.size(), 1);
        // The old index is the one from before the reload, even if the store moved the default
        // meanwhile: the "4:" case logs score 50 old 1 new 2.
        QCOMPARE(lines.first(), QStringLiteral("[SUBSCRIPTION] selection restored by score %1 old %2 new %3")
                                    .arg(score)
                                    .arg(defaultRow)
                                    .arg(expected));
    }
}

void TestApiConfigsControllerReload::serverListFilters_data()
{
    QTest::addColumn<QJsonArray>("rows");
    QTest::addColumn<QString>("env");
    QTest::addColumn<QString>("protocol");

    // Premium wins although the private row comes first, and the protocol is then chosen from the
    // premium rows alone, so the private row's owg does not count.
    QTest::newRow("premium before private")
        << QJsonArray{filterRow("private", "owg"), filterRow("premium", "vless")} << "premium" << "vless";
    QTest::newRow("private without premium")
        << QJsonArray{filterRow("", "vless"), filterRow("private", "wireguard")} << "private" << "wireguard";
    // "custom-eu" does not count as premium while "custompremium-eu" does, and the filter is
    // stored as plain "premium", not as the environment's own name.
    QTest::newRow("a custom premium environment is premium")
        << QJsonArray{filterRow("custom-eu", "owg"), filterRow("custompremium-eu", "hysteria2")} << "premium"
        << "hysteria2";
    QTest::newRow("neither: all") << QJsonArray{filterRow("staging", "vless"), filterRow("", "owg")} << "all"
                                  << "owg";
    QTest::newRow("owg before vless") << QJsonArray{filterRow("", "vless"), filterRow("", "owg")} << "all" << "owg";
    QTest::newRow("an owg mobile alias is owg")
        << QJsonArray{filterRow("", "vless"), filterRow("", "OstreloWgMobile")} << "all" << "owg";
    // Sorting puts vless before wireguard, so the order of the rows does not decide.
    QTest::newRow("without owg the first of the sorted protocols")
        << QJsonArray{filterRow("", "wireguard"), filterRow("", "vless")} << "all" << "vless";
    // owg is preferred only among rows of the chosen environment; here it belongs to a row outside
    // premium and is passed over.
    QTest::newRow("the environment's protocols only")
        << QJsonArray{filterRow("premium", "wireguard"), filterRow("", "owg")} << "premium" << "wireguard";
    QTest::newRow("no protocol at all") << QJsonArray{QJsonObject{{"hostName", "192.0.2.5"}}} << "all"
                                        << "owg-mobile";
    QTest::newRow("no rows") << QJsonArray{} << "all" << "owg-mobile";
}

void TestApiConfigsControllerReload::serverListFilters()
{
    QFETCH(QJsonArray, rows);
    QFETCH(QString, env);
    QFETCH(QString, protocol);

    m_harness.storeRows(rows);
    // A value that no case expects, so a filter the reload failed to write cannot pass by
    // accident.
    m_harness.settings->setServersEnvFilter("before");
    m_harness.settings->setServersProtocolFilter("before");
    const auto controller = m_harness.makeController();
    controller->setSubscriptionId(subscriptionA);
    // Also a reload that fetched nothing puts the filters in order.
    QVERIFY(!reload(*controller));
    QCOMPARE(m_harness.settings->getServersEnvFilter(), env);
    QCOMPARE(m_harness.settings->getServersProtocolFilter(), protocol);
}

void TestApiConfigsControllerReload::backgroundRefresh_data()
{
    QTest::addColumn<qint64>("last"); // seconds; 0: never
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("subscription");
    QTest::addColumn<bool>("reloads");

    const qint64 last = 1700000000;
    // The period is 10800 seconds, three hours, and its end is included: 10799 seconds after the
    // last refresh is too early, 10800 is due.
    QTest::newRow("a second before the period") << last << last + 10799 << true << false;
    QTest::newRow("at the period") << last << last + 10800 << true << true;
    QTest::newRow("never refreshed") << qint64(0) << last << true << true;
    // The period is long over, but with no subscription the stored time must stay as it was, so
    // that a subscription added later is not held back by a refresh that never took place.
    QTest::newRow("no subscription: nothing, not even the time") << last << last + 20000 << false << false;
}

void TestApiConfigsControllerReload::backgroundRefresh()
{
    QFETCH(qint64, last);
    QFETCH(qint64, now);
    QFETCH(bool, subscription);
    QFETCH(bool, reloads);

    if (last > 0)
        m_harness.settings->setLastSubscriptionRefresh(last);
    if (subscription)
        m_harness.storeRows({storedRow(subscriptionA, "c0", "n0", "192.0.2.10")});
    answerServices({{subscriptionA, servicesReply({vlessService({connection("c0", "n0", "r1")})})}});
    const auto controller = m_harness.makeController();
    // The clock gives milliseconds, and 999 puts it at the very end of the second. Rounding up
    // would make 10799 seconds count as 10800 and would store now + 1.
    controller->setClockForTesting([now] { return now * 1000 + 999; });
    QSignalSpy finished(controller.get(), &ApiConfigsController::reloadSubscriptionConfigsFinished);
    MessageLog log;
    controller->refreshSubscriptionConfigs();
    // A reload starts at once or not at all.
    QCOMPARE(log.messages(QtDebugMsg).filter("[SUBSCRIPTION] refreshing subscription").size(), reloads ? 1 : 0);
    QCOMPARE(log.messages(QtDebugMsg).filter("[SUBSCRIPTION] background reload").size(), reloads ? 1 : 0);
    // Checked before the reload has ended: the time is stored when a reload starts, whatever comes
    // of it.
    QCOMPARE(m_harness.settings->lastSubscriptionRefresh(), reloads ? now : last);
    if (reloads) {
        QVERIFY(finished.wait(waitMs));
        QCOMPARE(finished.first().first().toBool(), true);
        QCOMPARE(gateway().requestsTo(configPath).size(), 0); // the revision was unchanged
    }
}

// The first version is only stored; a change reloads and is stored when that reload has
// succeeded; a failed reload leaves the old version, so the next check reloads again.
void TestApiConfigsControllerReload::catalogueVersion()
{
    m_harness.storeRows({storedRow(subscriptionA, "c0", "n0", "192.0.2.10")});
    gateway().setReply(catalogPath, catalogReply("v1"));
    const auto controller = m_harness.makeController();
    Settings &settings = *m_harness.settings;
    MessageLog log;
    // A check that finds the same version changes no setting and starts no reload, so its log line
    // is the only thing to wait for. The count runs over the whole test.
    const auto checked = [&log](int times) {
        return log.messages(QtDebugMsg).filter("[SUBSCRIPTION] catalog version").size() >= times;
    };

    controller->checkCatalogVersion();
    QTRY_COMPARE_WITH_TIMEOUT(settings.lastCatalogVersion(), "v1", waitMs);
    QVERIFY(gateway().requestsTo(servicesPath).isEmpty());
    const TestGateway::Request get = gateway().requestsTo(catalogPath).first();
    QCOMPARE(get.http.method, "GET");
    QVERIFY(!get.hasEnvelope);

    controller->checkCatalogVersion();
    QTRY_VERIFY_WITH_TIMEOUT(checked(2), waitMs);
    QVERIFY(gateway().requestsTo(servicesPath).isEmpty());

    // A change with a reload that fails.
    const auto reloads = [&log] {
        return log.messages(QtDebugMsg).filter("[SUBSCRIPTION] refreshing subscription").size();
    };
    gateway().setReply(catalogPath, catalogReply("v2"));
    answerServices({{subscriptionA, Reply::closed()}});
    controller->checkCatalogVersion();
    QTRY_VERIFY_WITH_TIMEOUT(!log.messages(QtWarningMsg).filter("[SUBSCRIPTION] reload failed for").isEmpty(),
                             waitMs);
    QCOMPARE(reloads(), 1);
    QCOMPARE(settings.lastCatalogVersion(), "v1");

    // The next check tries again; the version waits for the end of the reload.
    answerServices({{subscriptionA, servicesReply({vlessService({connection("c0", "n0", "r1")})}).delayed(500)}});
    // Made after the failed reload, so the first signal it records belongs to the retry.
    QSignalSpy finished(controller.get(), &ApiConfigsController::reloadSubscriptionConfigsFinished);
    controller->checkCatalogVersion();
    QTRY_COMPARE_WITH_TIMEOUT(reloads(), 2, waitMs);
    QCOMPARE(settings.lastCatalogVersion(), "v1");
    QVERIFY(finished.wait(waitMs));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(settings.lastCatalogVersion(), "v2");

    // Errors and answers without a version change nothing.
    // Each check waits for its reply to end: Qt sends a request again when the gateway
    // closed the connection, and a late copy would count in the next test.
    QSignalSpy repliesDone(controller->networkManagerForTesting(), &QNetworkAccessManager::finished);
    // In turn: text that is not JSON, a response that is a number and not an object, a closed
    // connection and a server error.
    for (const Reply &reply : {Reply::plain("not json"), Reply::plain(compact(QJsonObject{{"response", 1}})),
                               Reply::closed(), Reply::plain("{}", 500)}) {
        gateway().setReply(catalogPath, reply);
        // Taken before the check, so the wait below ends with this check's reply and not with an
        // earlier one.
        const int before = int(repliesDone.count());
        controller->checkCatalogVersion();
        QTRY_VERIFY_WITH_TIMEOUT(repliesDone.count() > before, waitMs);
    }
    // A last good check shows that the bad answers neither altered the stored v2 nor stopped later
    // checks; with an equal version no reload follows.
    gateway().setReply(catalogPath, catalogReply("v2"));
    // The target is relative because how many version lines the bad answers have logged is of no
    // concern here.
    const int done = int(log.messages(QtDebugMsg).filter("[SUBSCRIPTION] catalog version").size());
    controller->checkCatalogVersion();
    QTRY_VERIFY_WITH_TIMEOUT(checked(done + 1), waitMs);
    QCOMPARE(settings.lastCatalogVersion(), "v2");
    QCOMPARE(reloads(), 2);
}

void TestApiConfigsControllerReload::catalogueCheckNeedsItsSetting()
{
    gateway().setReply(catalogPath, catalogReply("v1"));
    const auto controller = m_harness.makeController();
    MessageLog log;

    // Without a subscription, and with the automatic update off, nothing is asked.
    controller->checkCatalogVersion();
    controller->setSubscriptionId(subscriptionA);
    m_harness.settings->setAutoServerListUpdate(false);
    controller->checkCatalogVersion();
    m_harness.settings->setAutoServerListUpdate(true);
    controller->checkCatalogVersion();
    QTRY_COMPARE_WITH_TIMEOUT(m_harness.settings->lastCatalogVersion(), "v1", waitMs);
    // Three checks were made and one request arrived. It is counted only after the version has
    // been stored, so the permitted check has certainly been answered by then.
    QCOMPARE(gateway().requestsTo(catalogPath).size(), 1);
}

void TestApiConfigsControllerReload::pruningAfterAFetch_data()
{
    QTest::addColumn<bool>("shared");
    QTest::addColumn<RepliesByName>("replies");
    QTest::addColumn<QStringList>("rows");

    // The fetch lists c0 and c1, so A's c3 goes, while B's row with the same connection and node
    // stays.
    QTest::newRow("rows the fetch no longer listed go")
        << false << RepliesByName{} << QStringList{"own", "A:c0|n0", "A:c1|n1", "B:c3|n3"};
    QTest::newRow("a connection whose request failed keeps its row")
        << false << RepliesByName{{"c1", Reply::closed()}} << QStringList{"own", "A:c0|n0", "A:c1|n1", "B:c3|n3"};
    // In a reload with other usable answers, c1 would lose its row for having no configuration.
    // Here the fetch brought no configuration at all, so even c3, which is not listed, is kept.
    QTest::newRow("a fetch that gave nothing prunes nothing")
        << false << RepliesByName{{"c0", Reply::closed()}, {"c1", noConfigurationReply()}}
        << QStringList{"own", "A:c0|n0", "A:c1|n1", "A:c3|n3", "B:c3|n3"};
    QTest::newRow("a shared connection's fetch prunes nothing")
        << true << RepliesByName{} << QStringList{"own", "A:c0|n0", "A:c1|n1", "A:c3|n3", "B:c3|n3"};
}

void TestApiConfigsControllerReload::pruningAfterAFetch()
{
    QFETCH(bool, shared);
    QFETCH(RepliesByName, replies);
    QFETCH(QStringList, rows);

    m_harness.storeRows({ownRow, storedRow(subscriptionA, "c0", "n0", "192.0.2.10"),
                         storedRow(subscriptionA, "c1", "n1", "192.0.2.11"),
                         storedRow(subscriptionA, "c3", "n3", "192.0.2.13"),
                         storedRow(subscriptionB, "c3", "n3", "192.0.2.14")});
    gateway().setReply(servicesPath, servicesReply({vlessService({connection("c0", "n0"), connection("c1", "n1")})}));
    answerConnections(gateway(), replies);
    const auto controller = m_harness.makeController();
    QSignalSpy finished(controller.get(), &ApiConfigsController::fetchSubscriptionConfigsFinished);
    controller->fetchSubscriptionConfigs(subscriptionA, shared);
    QVERIFY(finished.wait(waitMs));
    // Pruning is a separate step that goes by what the fetch listed and received, so it has to
    // come after the finished signal.
    controller->pruneAbsentRowsForFetched();
    QCOMPARE(labelledRows(*m_harness.serversModel), rows);
}

// The test class is declared in a source file, so the moc output must be included here; without it
// the Q_OBJECT members would be undefined at link time.
QTEST_MAIN(TestApiConfigsControllerReload)
#include "tst_apiconfigscontroller_reload.moc"
