// The peer import controller against the local test gateway: what a card refresh sends and
// where it runs, what each kind of locations answer does to the rows, the settings and the
// signals, overlapping refreshes, the reload of one row, the share link of a row, forgetting
// a subscription, the strict kill switch's allowance and what reaches the log.

#include "peersimportcontroller.h"

#include "peerstesting.h"

#include "logredaction.h"
#include "messagelog.h"
#include "recordingsources.h"
#include "secureqsettings.h"
#include "sharelinks.h"

#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>

using testsupport::MessageLog;
using testsupport::RefusedPort;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;
using namespace peerstesting;

namespace {

// The rows in seedRows() spell this id and the next one out as literals, so a change here must be
// made there too.
const QString sub = QStringLiteral("2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f");
const QString otherSub = QStringLiteral("7a9e3b10-4c2d-4e8f-b1a0-c3d4e5f60718");
const QString locationsPath = QStringLiteral("/v1/locations");
const QString serviceEndpoint = QStringLiteral("local:VelmorinIpcInterface");


// Frankfurt with an owg and a VLESS card, Amsterdam with a WireGuard card, New York with
// only a VLESS card, and a pool whose card has no node.
const char threePools[] = R"({'access': [], 'pools': [
    {'card_id': 'de-fra:vless_xhttp_cdn', 'pool': 'Frankfurt', 'proto': 'vless_xhttp_cdn', 'kind': 'client_config',
     'nodes': [{'endpoint': '198.51.100.9:443',
                'payload': {'uuid': '5d2c6b1e-0f7a-4d3b-9a1c-2e4f6a8b0c1d', 'host': 'cdn.example', 'path': '/xh'}}]},
    {'card_id': 'de-fra:ostrelo_peer', 'pool': 'Frankfurt', 'proto': 'ostrelo_peer', 'country': 'DE',
     'nodes': [{'endpoint': '203.0.113.5:51820', 'server_public_key': 'S1='}]},
    {'card_id': 'nl-ams:wireguard_peer', 'pool': 'Amsterdam', 'proto': 'wireguard_peer',
     'nodes': [{'endpoint': '203.0.113.8:51820', 'server_public_key': 'S2='}]},
    {'card_id': 'gone:ostrelo_peer', 'pool': 'Gone', 'proto': 'ostrelo_peer', 'nodes': []},
    {'card_id': 'us-nyc:vless_xhttp_cdn', 'pool': 'New York', 'proto': 'vless_xhttp_cdn', 'kind': 'client_config',
     'pool_translation': {'en': 'New York', 'ru': 'Нью-Йорк'},
     'nodes': [{'endpoint': '203.0.113.20:443',
                'payload': {'uuid': '0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b', 'host': 'ny.example', 'path': '/ny',
                            'server': '198.51.100.20', 'port': 8443}}]}]})";
// The order matters, since cardIds() is compared as a list: pools come in the order the answer
// first names them. Frankfurt stands under its owg card although its VLESS card is listed first,
// and the pool without a node is absent.
const QStringList threePoolRows{"de-fra:ostrelo_peer", "nl-ams:wireguard_peer", "us-nyc:vless_xhttp_cdn"};

// One pool gives cardsReady(1), while threePools gives cardsReady(3), so the number alone tells
// which of two answers was applied.
const char helsinki[] = R"({'pools': [{'card_id': 'fi-hel:ostrelo_peer', 'pool': 'Helsinki',
    'proto': 'ostrelo_peer', 'nodes': [{'endpoint': '203.0.113.30:51820', 'server_public_key': 'S3='}]}]})";

// A card without nodes is not the same as an empty pools list: this one leaves the subscription's
// flag set, the empty list removes it.
const char noNodes[] = R"({'pools': [{'card_id': 'x-pool:ostrelo_peer', 'pool': 'X', 'proto': 'ostrelo_peer',
    'nodes': []}]})";


// What the store holds before each case: a server of the user's own, a pool row of the
// subscription with a provisioned peer, and a pool row of another subscription.
QJsonArray seedRows()
{
    // The order is relied on: forgetSubscription() takes the row at index 1 as its template. That
    // row names its peer in both the 'owg' and the 'ostrelo-owg' object, yet the revocation queue
    // must receive the pair once.
    return QJsonArray{
        json("{'hostName': '192.0.2.10', 'description': 'mine', 'defaultContainer': 'ostrelo-wireguard',"
             " 'containers': [{'container': 'ostrelo-wireguard', 'wireguard': {'last_config': '{}'}}]}"),
        json("{'name': 'Old', 'config_version': 2, 'peerCardId': 'old-pool:ostrelo_peer',"
             " 'peerSubscriptionId': '2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f', 'peerPoolKey': 'old-pool',"
             " 'api_config': {'auth_data': {'api_key': '2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f'}},"
             " 'displayInfo': {'pool': 'Old', 'proto': 'ostrelo_peer', 'kind': 'peer'},"
             " 'defaultContainer': 'ostrelo-owg',"
             " 'containers': [{'container': 'ostrelo-owg', 'owg': {'config': 'c', 'peer_id': 'peer-old'},"
             " 'ostrelo-owg': {'config': 'c', 'peer_id': 'peer-old'}}]}"),
        json("{'name': 'Other', 'config_version': 2, 'peerCardId': 'se-sto:ostrelo_peer',"
             " 'peerSubscriptionId': '7a9e3b10-4c2d-4e8f-b1a0-c3d4e5f60718', 'peerPoolKey': 'se-sto',"
             " 'api_config': {'auth_data': {'api_key': '7a9e3b10-4c2d-4e8f-b1a0-c3d4e5f60718'}},"
             " 'defaultContainer': 'ostrelo-owg',"
             " 'containers': [{'container': 'ostrelo-owg', 'ostrelo-owg': {'config': 'c', 'peer_id': 'peer-other'}}]}"),
    };
}
// A row with a card is identified by its card id, the user's own server by its host name.
const QStringList seededRows{"192.0.2.10", "old-pool:ostrelo_peer", "se-sto:ostrelo_peer"};

// The thread each "[PEERS] call" line (written around the gateway call) was written on.
std::atomic<QThread *> peersCallThread{nullptr};
// A Qt message handler is a plain function and may be called from whichever thread logs, so the
// result goes into an atomic global. Messages are not passed on, so nothing is printed while this
// handler is installed.
void recordPeersCallThread(QtMsgType, const QMessageLogContext &, const QString &message)
{
    if (message.startsWith(QLatin1String("[PEERS] call")))
        peersCallThread = QThread::currentThread();
}

} // namespace

// Qt Test runs the private slots as cases in the order declared, with init() and cleanup() around
// each case and each data row, so every case starts from the seeded rows. Slots ending in _data
// fill the table for the case of the same name.
class TestPeersImportController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void emptySubscriptionSendsNothing();
    void refreshRunsOffTheGuiThread();
    void controllerGoneBeforeTheAnswer();
    void locationsAnswer_data();
    void locationsAnswer();
    void answerBecomesRows();
    void storedProtocolChoice_data();
    void storedProtocolChoice();
    void overlappingRefreshesKeepTheNewestAnswer();
    void reloadCard();
    void connectionLinkForRow();
    void forgetSubscription();
    void strictKillSwitchAllowance();
    void subscriptionIdsReachTheLogAsPrefixes();

private:
    void refreshAndWait(PeersImportController &controller, const Outcomes &outcomes, const QByteArray &answer);
    QStringList cardIds() const { return m_fixture.cardIds(); }
    int rowOf(const QString &cardId) const { return m_fixture.rowOf(cardId); }

    // Must stay above the references below: members are initialised in order of declaration, and
    // those references bind to parts of this one. They refer to the smart pointers themselves, so
    // a controller reset or replaced through either name is seen through both.
    ControllerFixture m_fixture;
    TestGateway &m_gateway = m_fixture.gateway;
    std::shared_ptr<Settings> &m_settings = m_fixture.settings;
    QSharedPointer<ServersModel> &m_model = m_fixture.model;
    std::unique_ptr<PeersImportController> &m_controller = m_fixture.controller;
};

void TestPeersImportController::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    // When this fails, Qt Test runs none of the cases.
    QVERIFY(m_fixture.start("peersimportcontroller"));
}

void TestPeersImportController::cleanupTestCase()
{
    m_fixture.stop();
}

void TestPeersImportController::init()
{
    QVERIFY(m_fixture.reset(seedRows()));
}

void TestPeersImportController::cleanup()
{
    QVERIFY(m_fixture.finish());
}

// The outcomes must have been recording this same controller since before the call. The reply is
// queued first so that it is ready when the request arrives. Waiting for the list to grow, not for
// a certain text, lets a case call this several times and check the texts itself.
void TestPeersImportController::refreshAndWait(PeersImportController &controller, const Outcomes &outcomes,
                                               const QByteArray &answer)
{
    m_gateway.queueReply(locationsPath, Reply::json(answer));
    // Taken before the refresh, so an outcome reported during the call itself would count as well.
    const qsizetype before = outcomes.size();
    controller.refreshCards(sub);
    QTRY_VERIFY_WITH_TIMEOUT(outcomes.size() > before, answerWaitMs);
}

// That nothing was sent cannot be waited for, so the refused calls are followed by one real
// refresh. Once its answer is in, any extra request or outcome of the earlier calls would show up
// in the counts.
void TestPeersImportController::emptySubscriptionSendsNothing()
{
    Outcomes outcomes(*m_controller);
    m_controller->refreshCards(QString());
    m_controller->refreshCards(QString(), true);
    // Nor without a model or settings.
    PeersImportController withoutModel(nullptr, m_settings);
    PeersImportController withoutSettings(m_model, nullptr);
    Outcomes nothingElse(withoutModel);
    Outcomes nothingMore(withoutSettings);
    withoutModel.refreshCards(sub, true);
    withoutSettings.refreshCards(sub, true);

    // A refresh that does go ahead is the only request and the only outcome.
    refreshAndWait(*m_controller, outcomes, compactText(helsinki));
    QCOMPARE(outcomes, QStringList{"cardsReady(1)"});
    QCOMPARE(m_gateway.requestsTo(locationsPath).size(), 1);
    QVERIFY(nothingElse.isEmpty());
    QVERIFY(nothingMore.isEmpty());
    // Exactly one entry: the empty id was not remembered as a subscription.
    QVERIFY(m_settings->getKnownSubscriptions() == QStringList{sub});
}

void TestPeersImportController::refreshRunsOffTheGuiThread()
{
    Outcomes outcomes(*m_controller);
    // The delay keeps the outcome from arriving before the check that refreshCards() has already
    // returned.
    m_gateway.queueReply(locationsPath, Reply::json(compactText(helsinki)).delayed(300));
    // The variable is global, so an earlier value has to be cleared before it can prove anything
    // about this refresh.
    peersCallThread = nullptr;
    const QtMessageHandler previous = qInstallMessageHandler(recordPeersCallThread);
    m_controller->refreshCards(sub);
    // Back before the gateway even saw the request.
    const bool returnedFirst = m_gateway.requests().isEmpty() && outcomes.isEmpty();
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), answerWaitMs);
    qInstallMessageHandler(previous);

    // Checked only now that the previous handler is back, because a failing QVERIFY returns from
    // the function at once and would have skipped restoring it.
    QVERIFY(returnedFirst);
    QVERIFY(peersCallThread.load() != nullptr);
    // The case itself runs on the main thread, so a different thread here means the gateway call
    // did not block it.
    QVERIFY(peersCallThread.load() != QThread::currentThread());
    QCOMPARE(outcomes, QStringList{"cardsReady(1)"});
    // The request is the locations request of the subscription, as the gateway opened it.
    const QList<TestGateway::Request> requests = m_gateway.requestsTo(locationsPath);
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.first().envelopeError, QString());
    QCOMPARE(requests.first().payloadJson(), (QJsonObject{{"subscription_id", sub}}));
}

void TestPeersImportController::controllerGoneBeforeTheAnswer()
{
    MessageLog log;
    // The spy may outlive the controller it watches; its count then simply stays at what was
    // recorded.
    QSignalSpy ready(m_controller.get(), &PeersImportController::cardsReady);
    // Long enough for the controller to be destroyed while the task is still waiting for its
    // answer.
    m_gateway.queueReply(locationsPath, Reply::json(compactText(threePools)).delayed(1000));
    m_controller->refreshCards(sub, true);
    // Without this wait the controller could be gone before the request was sent, and the case
    // would no longer cover an answer that arrives too late.
    QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requestsTo(locationsPath).size(), 1, answerWaitMs);
    m_controller.reset();

    // The task still gets its answer and ends; nothing is done with it.
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, answerWaitMs);
    // An idle pool only shows that the task has ended. Whatever it posted to this thread is
    // delivered here, so the checks below come after the last moment at which a late result could
    // have had an effect.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QVERIFY(log.messages(QtDebugMsg).filter("[PEERS] call").size() == 1);
    QVERIFY(log.all().filter("[PEERS] locations answer").isEmpty());
    QCOMPARE(ready.count(), 0);
    QCOMPARE(cardIds(), seededRows);
    QVERIFY(m_settings->getPeerV2Subscriptions().isEmpty());
}

// Each row gives the gateway's answer, whether it is asked for by a refresh or by a reload, and
// the state expected afterwards. The last two columns are separate because hasV2Cards() can differ
// from the stored flag while the controller that got the answer lives.
void TestPeersImportController::locationsAnswer_data()
{
    QTest::addColumn<std::optional<Reply>>("reply"); // none: a gateway that refuses connections
    QTest::addColumn<bool>("reload");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("flag"); // the subscription's stored flag afterwards (true before)
    QTest::addColumn<bool>("hasV2Cards");

    // The old row of the refreshed subscription is replaced, the user's own server and the other
    // subscription's row stay, and the new rows follow at the end.
    const QStringList refreshed = QStringList{"192.0.2.10", "se-sto:ostrelo_peer"} + threePoolRows;
    // The placeholders take the HTTP status and the error text. Without an HTTP answer the status
    // is 0 and the text empty, which gives "cardsFailed(0, , <id>)".
    const QString failure = "cardsFailed(%1, %2, " + sub + ")";
    using Answer = std::optional<Reply>;
    const Answer cards = Reply::json(compactText(threePools));
    const Answer serverError = Reply::json(QByteArray(R"({"message":"boom"})"), 500);
    QTest::newRow("cards: one row per pool with a node")
        << cards << false << "cardsReady(3)" << refreshed << true << true;
    // The only row whose last two columns differ: this run's answer makes hasV2Cards() false
    // although the flag is still set, and the restarted controller says true again from the flag.
    QTest::newRow("cards, but no pool with a node: rows kept, flag set, nothing cached")
        << Answer(Reply::json(compactText(noNodes))) << false << "cardsReady(0)" << seededRows << true << false;
    // With no answer in this run there is nothing cached, so hasV2Cards() is true because of the
    // stored flag.
    QTest::newRow("no HTTP answer: a failure that changes nothing")
        << Answer() << false << failure.arg(0).arg("") << seededRows << true << true;
    QTest::newRow("HTTP 500: a failure with the service's error text")
        << serverError << false << failure.arg(500).arg(R"({"message":"boom"})") << seededRows << true << true;
    QTest::newRow("HTTP 200 without cards: rows kept, flag removed")
        << Answer(Reply::json(QByteArray(R"({"pools":[]})"))) << false << "cardsReady(0)" << seededRows << false
        << false;
    // Once the status is 200 an unreadable body is no failure: it ends as cardsReady(0) and clears
    // the flag, just like an empty list.
    QTest::newRow("HTTP 200 that cannot be read counts as no cards")
        << Answer(Reply::plain("neither an envelope nor JSON", 200)) << false << "cardsReady(0)" << seededRows << false
        << false;
    // The 1 means success and is not a count: the same answer that gives cardsReady(3) on a
    // refresh gives cardReloadFinished(1, ) here, and that is the only outcome recorded.
    QTest::newRow("reload with cards") << cards << true << "cardReloadFinished(1, )" << refreshed << true << true;
    QTest::newRow("reload answered 500")
        << serverError << true << R"(cardReloadFinished(0, {"message":"boom"}))" << seededRows << true << true;
}

void TestPeersImportController::locationsAnswer()
{
    QFETCH(std::optional<Reply>, reply);
    QFETCH(bool, reload);
    QFETCH(QString, outcome);
    QFETCH(QStringList, rows);
    QFETCH(bool, flag);
    QFETCH(bool, hasV2Cards);

    // Set beforehand so that a removed flag can be told from one that was never set, and so that
    // the failures can be seen to leave it alone.
    m_settings->setPeerV2Subscription(sub, true);
    Outcomes outcomes(*m_controller);
    const RefusedPort refused;
    if (reply)
        m_gateway.queueReply(locationsPath, *reply);
    else
        m_settings->setGatewayEndpoint(refused.baseUrl());
    // A reload is given a row, not a subscription; the seeded pool row belongs to sub, so both
    // branches ask for the same cards.
    if (reload)
        m_controller->reloadCard(rowOf("old-pool:ostrelo_peer"));
    else
        m_controller->refreshCards(sub);
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), answerWaitMs);

    QCOMPARE(outcomes, QStringList{outcome});
    QCOMPARE(cardIds(), rows);
    QCOMPARE(m_settings->getPeerV2Subscriptions().contains(sub), flag);
    QCOMPARE(m_controller->hasV2Cards(sub), hasV2Cards);
    // After a restart only the stored flag answers.
    PeersImportController restarted(m_model, m_settings);
    QCOMPARE(restarted.hasV2Cards(sub), flag);
}

void TestPeersImportController::answerBecomesRows()
{
    Outcomes outcomes(*m_controller);
    MessageLog log;
    refreshAndWait(*m_controller, outcomes, compactText(threePools));
    QCOMPARE(outcomes, QStringList{"cardsReady(3)"});

    const QJsonObject frankfurt = m_model->getServerConfig(rowOf("de-fra:ostrelo_peer"));
    QCOMPARE(frankfurt.value("name").toString(), "Frankfurt");
    QCOMPARE(frankfurt.value("peerSubscriptionId").toString(), sub);
    // The part of the card id before the colon: "de-fra:ostrelo_peer" gives "de-fra".
    QCOMPARE(frankfurt.value("peerPoolKey").toString(), "de-fra");
    QCOMPARE(frankfurt.value("hostName").toString(), "203.0.113.5");
    QCOMPARE(frankfurt.value("defaultContainer").toString(), "ostrelo-owg");
    // The owg card is active; the VLESS card is a variant, in container order.
    QStringList variants;
    for (const QJsonValue &variant : frankfurt.value("peerVariants").toArray())
        variants.append(variant.toObject().value("cardId").toString());
    QCOMPARE(variants, (QStringList{"de-fra:ostrelo_peer", "de-fra:vless_xhttp_cdn"}));
    QCOMPARE(m_model->data(rowOf("de-fra:ostrelo_peer"), ServersModel::ServiceProtocolRole).toString(), "owg");

    const int newYork = rowOf("us-nyc:vless_xhttp_cdn");
    QCOMPARE(m_model->data(newYork, ServersModel::ServiceProtocolRole).toString(), "vless");
    QCOMPARE(m_model->getServerConfig(newYork).value("defaultContainer").toString(), "ostrelo-xray");
    QCOMPARE(m_model->getServerConfig(rowOf("nl-ams:wireguard_peer")).value("defaultContainer").toString(),
             "ostrelo-wireguard");

    // Frankfurt brings two cards and Amsterdam, Gone and New York one each, so 5 cards in 4 pools.
    // Gone has no node, which leaves 3 rows.
    QVERIFY(log.messages(QtDebugMsg).contains("[PEERS] cards for \"" + qelv::logPrefix(sub)
                                              + "\" : 5 cards, 4 pools, 3 rows"));
}

void TestPeersImportController::storedProtocolChoice_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("vlessHasNodes");
    QTest::addColumn<QString>("active");
    QTest::addColumn<QString>("storedAfter"); // the file's text of the choices
    QTest::addColumn<QString>("line");        // empty: no line about the choice

    // A choice is stored under subscription and pool key together. The other subscription's choice
    // for the same pool is expected in every row, to show that it is never touched. It comes
    // second in the file's text because JSON object keys are sorted, and "2f…" sorts before "7a…".
    const QString otherChoice = "\"" + otherSub + "|de-fra\":\"ostrelo_peer\"";
    QTest::newRow("a served choice makes its card active")
        << "vless_xhttp_cdn" << true << "de-fra:vless_xhttp_cdn"
        << "{\"" + sub + "|de-fra\":\"vless_xhttp_cdn\"," + otherChoice + "}" << "";
    // Frankfurt has no card of this protocol at all, so the choice is removed from the settings
    // and the owg card becomes active.
    QTest::newRow("a choice the pool no longer serves is dropped")
        << "hysteria2" << true << "de-fra:ostrelo_peer" << "{" + otherChoice + "}"
        << "[PEERS] pool \"de-fra\" no longer serves \"hysteria2\" — dropping the stored choice; served: "
           "QList(\"ostrelo_peer\", \"vless_xhttp_cdn\")";
    // A card that is listed without nodes still counts as served. The choice is therefore kept for
    // a later answer, while the owg card is active for now.
    QTest::newRow("a listed choice without a node stays stored, unused")
        << "vless_xhttp_cdn" << false << "de-fra:ostrelo_peer"
        << "{\"" + sub + "|de-fra\":\"vless_xhttp_cdn\"," + otherChoice + "}" << "";
}

void TestPeersImportController::storedProtocolChoice()
{
    QFETCH(QString, stored);
    QFETCH(bool, vlessHasNodes);
    QFETCH(QString, active);
    QFETCH(QString, storedAfter);
    QFETCH(QString, line);

    m_settings->setPeerPoolProtocol(sub + "|de-fra", stored);
    m_settings->setPeerPoolProtocol(otherSub + "|de-fra", "ostrelo_peer");
    QJsonObject answer = json(threePools);
    // Index 0 is Frankfurt's VLESS card. Qt's JSON values are copies, so the changed card has to
    // be put back into the array and the array back into the answer.
    if (!vlessHasNodes) {
        QJsonArray pools = answer.value("pools").toArray();
        QJsonObject vless = pools.at(0).toObject();
        vless.insert("nodes", QJsonArray());
        pools.replace(0, vless);
        answer.insert("pools", pools);
    }

    Outcomes outcomes(*m_controller);
    MessageLog log;
    refreshAndWait(*m_controller, outcomes, QJsonDocument(answer).toJson(QJsonDocument::Compact));

    // A pool's row carries the id of its active card, so finding this id shows which protocol won.
    QVERIFY(rowOf(active) >= 0);
    QCOMPARE(testsupport::storedInSettingsFile("Conf/peerPoolProtocols").toString(), storedAfter);
    const QStringList dropLines = log.messages(QtDebugMsg).filter("no longer serves");
    // Compared as a whole list: one line when a choice is dropped, and none in the other rows.
    QCOMPARE(dropLines, line.isEmpty() ? QStringList() : QStringList{line});
    // The part after the last colon: "de-fra:vless_xhttp_cdn" gives "vless_xhttp_cdn".
    const QString activeProto = active.section(':', -1);
    // Both protocols are listed as served, with 2 variants, even when the VLESS card has no node.
    // The stored choice is logged as it stands after the check: a dropped "hysteria2" shows as
    // "<default>", while an unused "vless_xhttp_cdn" is still named beside the active
    // "ostrelo_peer".
    QVERIFY(log.messages(QtDebugMsg).contains("[PEERS] pool \"de-fra\" served QList(\"ostrelo_peer\", "
                                              "\"vless_xhttp_cdn\") variants 2 active \"" + activeProto
                                              + "\" stored \"" + (line.isEmpty() ? stored : "<default>") + "\""));
}

void TestPeersImportController::overlappingRefreshesKeepTheNewestAnswer()
{
    Outcomes outcomes(*m_controller);
    MessageLog log;
    // The older request is answered last.
    m_gateway.queueReply(locationsPath, Reply::json(compactText(threePools)).delayed(1500));
    m_gateway.queueReply(locationsPath, Reply::json(compactText(helsinki)));
    m_controller->refreshCards(sub, true);
    // The second refresh must not start before the first request has reached the gateway, or the
    // slow reply at the head of the queue could go to the newer request.
    QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requestsTo(locationsPath).size(), 1, answerWaitMs);
    m_controller->refreshCards(sub);

    // Both answers in and handled.
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), answerWaitMs);
    // The newer answer is handled first, so the first outcome is not the end. Only when the pool
    // is idle has the older task received its late answer too.
    QTRY_COMPARE_WITH_TIMEOUT(QThreadPool::globalInstance()->activeThreadCount(), 0, answerWaitMs);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();

    QCOMPARE(m_gateway.requestsTo(locationsPath).size(), 2);
    QCOMPARE(cardIds(), (QStringList{"192.0.2.10", "se-sto:ostrelo_peer", "fi-hel:ostrelo_peer"}));
    // The dropped answer reports nothing: there is no cardsReady(3), only the log line checked
    // below.
    QCOMPARE(outcomes, QStringList{"cardsReady(1)"});
    QCOMPARE(log.messages(QtDebugMsg).filter("dropped: a newer refresh is under way").size(), 1);
    QVERIFY(m_controller->hasV2Cards(sub));
}

void TestPeersImportController::reloadCard()
{
    Outcomes outcomes(*m_controller);
    MessageLog log;

    // A server imported from a file: refused at once, without a request.
    m_controller->reloadCard(rowOf("192.0.2.10"));
    // Checked without waiting, because the refusal is reported before reloadCard() returns.
    QCOMPARE(outcomes, QStringList{"cardReloadFinished(0, )"});
    QCOMPARE(log.messages(QtWarningMsg),
             QStringList{QString("[PEERS] reloadCard: row without card or subscription %1").arg(rowOf("192.0.2.10"))});
    // The seeded model has three rows, so 99 is past the end. This too is answered with an outcome
    // at once and sends nothing.
    m_controller->reloadCard(99);
    QCOMPARE(outcomes.size(), 2);
    QVERIFY(m_gateway.requests().isEmpty());

    // A pool row: its configuration is marked stale at once, then its cards come again.
    outcomes.clear();
    m_gateway.queueReply(locationsPath, Reply::json(compactText(helsinki)).delayed(200));
    // The index holds only until the answer is applied, since that removes this row. The checks
    // that use it therefore come before the wait.
    const int old = rowOf("old-pool:ostrelo_peer");
    QVERIFY(m_model->peerRowHasConfig(old));
    m_controller->reloadCard(old);
    QVERIFY(!m_model->peerRowHasConfig(old));
    QCOMPARE(m_model->getServerConfig(old).value("peerConfigStale"), QJsonValue(true));
    QVERIFY(outcomes.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), answerWaitMs);
    QCOMPARE(outcomes, QStringList{"cardReloadFinished(1, )"});
    // A reload asks for all cards of the row's subscription, not for one card, which is why the
    // whole set of its rows is replaced below.
    QCOMPARE(m_gateway.requestsTo(locationsPath).first().payloadJson(), (QJsonObject{{"subscription_id", sub}}));
    QCOMPARE(cardIds(), (QStringList{"192.0.2.10", "se-sto:ostrelo_peer", "fi-hel:ostrelo_peer"}));
}

void TestPeersImportController::connectionLinkForRow()
{
    Outcomes outcomes(*m_controller);
    refreshAndWait(*m_controller, outcomes, compactText(threePools));

    const QString link = m_controller->connectionLinkForRow(rowOf("us-nyc:vless_xhttp_cdn"));
    QVERIFY(link.startsWith("vless://"));
    QString alias;
    QString error;
    // The link is parsed back instead of being compared as text, so the case depends on what the
    // link means and not on how its parts are ordered.
    const QJsonObject config = parseVlessUri(link, &alias, &error);
    QVERIFY2(!config.isEmpty(), qPrintable(error));
    QCOMPARE(alias, "New York");
    QJsonObject server;
    // The parsed configuration may hold other outbounds as well, so the server is taken from the
    // one whose protocol is vless.
    for (const QJsonValue &outbound : config.value("outbounds").toArray()) {
        if (outbound.toObject().value("protocol") == "vless")
            server = outbound.toObject().value("settings").toObject().value("vnext").toArray().first().toObject();
    }
    // The payload's dial address, not the card's endpoint.
    QCOMPARE(server.value("address").toString(), "198.51.100.20");
    QCOMPARE(server.value("port").toInt(), 8443);
    QCOMPARE(server.value("users").toArray().first().toObject().value("id").toString(),
             "0e1f2a3b-4c5d-4e6f-8a9b-0c1d2e3f4a5b");

    // Only client-config rows have one.
    QCOMPARE(m_controller->connectionLinkForRow(rowOf("de-fra:ostrelo_peer")), QString());
    QCOMPARE(m_controller->connectionLinkForRow(rowOf("192.0.2.10")), QString());
    QCOMPARE(m_controller->connectionLinkForRow(99), QString());
    PeersImportController withoutModel(nullptr, m_settings);
    QCOMPARE(withoutModel.connectionLinkForRow(0), QString());
}

void TestPeersImportController::forgetSubscription()
{
    Outcomes outcomes(*m_controller);
    // A pair queued earlier stays; the same pair again is queued once.
    qelv::peers::savePendingRevocations({{otherSub, "peer-other"}, {sub, "peer-old"}});
    m_settings->setPeerV2Subscription(sub, true);
    m_settings->setPeerV2Subscription(otherSub, true);

    m_controller->forgetSubscription(sub);

    QCOMPARE(cardIds(), (QStringList{"192.0.2.10", "se-sto:ostrelo_peer"}));
    QCOMPARE(m_settings->getPeerV2Subscriptions(), (QJsonObject{{otherSub, true}}));
    // The pair of peer-old is still there only once, and the earlier order is kept. In each object
    // peer_id comes first because JSON keys are written sorted.
    QCOMPARE(testsupport::storedInSettingsFile("peers/pending_revoke").toString(),
             "[{\"peer_id\":\"peer-other\",\"subscription_id\":\"" + otherSub
                 + "\"},{\"peer_id\":\"peer-old\",\"subscription_id\":\"" + sub + "\"}]");

    // A new pool row with a peer: its pair joins the queue in order.
    QJsonArray rows = m_settings->serversArray();
    // The stored row is gone by now, so a fresh copy of the seed serves as the template, with a
    // new card id and a new peer id.
    QJsonObject row = seedRows().at(1).toObject();
    row.insert("peerCardId", "new-pool:ostrelo_peer");
    row.insert("containers", QJsonArray{json("{'container': 'ostrelo-owg', 'ostrelo-owg': {'peer_id': 'peer-new'}}")});
    rows.append(row);
    QVERIFY(m_settings->setServersArray(rows));
    // The rows were written to the settings behind the model's back, so it has to read them again
    // before the controller works on them.
    m_model->resetModel();
    // The cache of this run's last answer still answers afterwards.
    refreshAndWait(*m_controller, outcomes, compactText(noNodes));
    m_controller->forgetSubscription(sub);
    QCOMPARE(testsupport::storedInSettingsFile("peers/pending_revoke").toString(),
             "[{\"peer_id\":\"peer-other\",\"subscription_id\":\"" + otherSub
                 + "\"},{\"peer_id\":\"peer-old\",\"subscription_id\":\"" + sub
                 + "\"},{\"peer_id\":\"peer-new\",\"subscription_id\":\"" + sub + "\"}]");
    QVERIFY(!m_settings->getPeerV2Subscriptions().contains(sub));
    QCOMPARE(m_controller->hasV2Cards(sub), false);

    // The cards were asked for once; the other requests are the deletions of the peers.
    QCOMPARE(m_gateway.requestsTo(locationsPath).size(), 1);
}

void TestPeersImportController::strictKillSwitchAllowance()
{
    RecordingIpcInterface source;
    // Stays at -1 if the service is never asked, which no request count can equal.
    qsizetype requestsAtAllowance = -1;
    // Runs at the moment the call arrives and notes how many requests the gateway has seen by
    // then.
    source.onCall = [&](const QString &call) {
        if (call.startsWith("addKillSwitchAllowedRange"))
            requestsAtAllowance = m_gateway.requests().size();
    };
    // Has to be listening before the first refresh; otherwise the empty call list for the
    // switched-off case would prove nothing.
    TestHost host(serviceEndpoint, &source);
    QVERIFY(host.isListening());

    Outcomes outcomes(*m_controller);
    refreshAndWait(*m_controller, outcomes, compactText(helsinki));
    // Off: the service is not asked.
    QVERIFY(source.calls.isEmpty());

    m_settings->setStrictKillSwitchEnabled(true);
    refreshAndWait(*m_controller, outcomes, compactText(threePools));
    QCOMPARE(outcomes, (QStringList{"cardsReady(1)", "cardsReady(3)"}));
    // The address is the local test gateway's. Two refreshes have run, but only the one with the
    // setting on asked for the allowance.
    QCOMPARE(source.calls, QStringList{"addKillSwitchAllowedRange(127.0.0.1)"});
    // Asked before the request left.
    QCOMPARE(requestsAtAllowance, 1);
    QCOMPARE(m_gateway.requestsTo(locationsPath).size(), 2);
}

void TestPeersImportController::subscriptionIdsReachTheLogAsPrefixes()
{
    Outcomes outcomes(*m_controller);
    MessageLog log;
    refreshAndWait(*m_controller, outcomes, compactText(threePools));
    refreshAndWait(*m_controller, outcomes, compactText(noNodes));
    m_gateway.queueReply(locationsPath, Reply::json(QByteArray(R"({"message":"boom"})"), 500));
    // This row still exists because the answer without nodes kept the rows of the one before it.
    m_controller->reloadCard(rowOf("de-fra:ostrelo_peer"));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), 3, answerWaitMs);
    m_controller->forgetSubscription(sub);
    // An id that is not in UUID form, so the check does not depend on the usual shape of an id.
    m_settings->rememberSubscription("A7f3-subscription-key-c9e0");

    const QStringList lines = log.all();
    // Shows that the subscription was logged at all; without it the two checks below would also
    // pass on an empty log.
    QVERIFY(!lines.filter(qelv::logPrefix(sub)).isEmpty());
    // filter() matches parts of a line, so the full id is found wherever it stands in a message.
    QCOMPARE(lines.filter(sub), QStringList());
    QCOMPARE(lines.filter("A7f3-subscription-key-c9e0"), QStringList());
}

// Gives the cases a QCoreApplication, which the queued results and the QTRY waits need, without
// requiring a display.
QTEST_GUILESS_MAIN(TestPeersImportController)
#include "tst_peersimportcontroller.moc"
