// Tunnels made around a connection attempt, against the local test gateway: what
// ensureTunnel answers for each kind of row and what follows it, the create request, a
// create under way that a second call joins, the peer a new one replaces, client-config
// rows rebuilt from their payload, and a row rewritten for another node of its card.

#include "peersimportcontroller.h"

#include "peerstesting.h"
#include "refusingrandom.h"

#include "cardrows.h"
#include "deviceidentity.h"
#include "messagelog.h"
#include "peerprotoconfig.h"

#include <QSignalSpy>

using namespace peerstesting;
using namespace qelv::peers;
using testsupport::MessageLog;
using Reply = testsupport::TestGateway::Reply;

namespace {

// The tests expect this value back unchanged as subscription_id in the create body and in the
// pending revocation.
const QString sub = QStringLiteral("2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f");
const QString createPath = QStringLiteral("/v1/peers");

// The nodes differ on purpose: two have ports and the third has none. The third is therefore no
// use for a create, and switching off the first two hosts leaves the card with no node to use.
// Their order matters too, as oldPeerConfig and the port 0 lookup both take the first.
const char owgCard[] = R"({'card_id': 'de-fra:ostrelo_peer', 'pool': 'Frankfurt', 'proto': 'ostrelo_peer',
    'nodes': [{'endpoint': '203.0.113.5:51820', 'server_public_key': 'xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg='},
              {'endpoint': '203.0.113.6:51821', 'server_public_key': 'TrMvSoP4jYQlY6RIzBgbssQqY3vxI2Pi+y71lOWWXX0='},
              {'endpoint': '203.0.113.7', 'server_public_key': 'fE/wdxzl0klVp/IR8UcaoGUMjqaWi3jAd7KzHKFS6Ds='}]})";
// Each node carries its own payload with its own address, so the address in the stored
// configuration shows which node it was built from.
const char hysteriaCard[] = R"({'card_id': 'nl-ams:hysteria2', 'pool': 'Amsterdam', 'proto': 'hysteria2',
    'kind': 'client_config',
    'nodes': [{'endpoint': '198.51.100.9:443', 'payload': {'server': '198.51.100.9', 'port': 443, 'auth': 'a1'}},
              {'endpoint': '198.51.100.10:443', 'payload': {'server': '198.51.100.10', 'port': 443, 'auth': 'a2'}}]})";

PeerCard cardOf(const char *fixture)
{
    return PeerCard::fromJson(json(fixture));
}

QJsonObject rowFor(const PeerCard &card)
{
    return cardRow(card, sub);
}

// Its keys, address and peer id are fixed and unlike those in the created reply, so a test can
// tell a configuration that was kept from one that was replaced.
QJsonObject oldPeerConfig()
{
    const PeerCard card = cardOf(owgCard);
    return buildPeerProtoConfig(card, card.nodes.first(), "b2xkIHByaXZhdGUga2V5IG9mIDMyIGJ5dGVzIQ==",
                                "b2xkIHB1YmxpYyBrZXkgb2YgMzIgYnl0ZXMhIQ==", "10.8.0.77", "peer-old");
}

// The address is required: the same reply without it ends in tunnelFailed, as a row of
// outcomes_data shows.
const Reply created = Reply::json(QByteArray(R"({"peer": {"peer_id": "peer-new", "address": "10.8.0.5"}})"));

} // namespace

// Qt Test runs the private slots in the order they are declared, which is what lets
// withoutADeviceKey go before the tests that need a key. One fixture serves them all; init and
// cleanup run around each data row as well as each plain test.
class TestPeersTunnels : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // First: the device has no key yet, and none can be made.
    void withoutADeviceKey();
    void outcomes_data();
    void outcomes();
    void createdPeerIsStored();
    void staleRowCreatesAgain();
    void secondCallJoinsTheCreateUnderWay();
    void clientConfigRebuilt_data();
    void clientConfigRebuilt();
    void rebuildConfigForEndpoint_data();
    void rebuildConfigForEndpoint();

private:
    ControllerFixture m_fixture;
};

void TestPeersTunnels::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    QVERIFY(m_fixture.start("peerstunnels"));
}

void TestPeersTunnels::cleanupTestCase()
{
    m_fixture.stop();
}

void TestPeersTunnels::init()
{
    // rebuildConfigForEndpoint stores nothing and expects a server count of zero, so it relies on
    // this reset leaving the model empty.
    QVERIFY(m_fixture.reset({}));
}

void TestPeersTunnels::cleanup()
{
    // Some tests call finish themselves before their last checks, so it has to bear a second call
    // here.
    QVERIFY(m_fixture.finish());
}

// Key creation is made to fail by refusing random data for the length of one ensureTunnel call.
// The failure has to come as a signal before the call returns, together with the answer false.
void TestPeersTunnels::withoutADeviceKey()
{
    QVERIFY(m_fixture.store({rowFor(cardOf(owgCard))}));
    Outcomes outcomes(*m_fixture.controller);
    // Starts as the opposite of the expected answer, so the check below cannot pass on the initial
    // value.
    bool dialNow = true;
    QStringList atReturn;
    {
        // The block limits the refusal to the call under test; the key check at the end needs
        // random data again.
        const RefusingRandom refusing;
        QVERIFY(refusing.isInstalled());
        dialNow = m_fixture.controller->ensureTunnel(0);
        atReturn = outcomes;
    }

    QVERIFY(!dialNow);
    QCOMPARE(atReturn, QStringList{"tunnelFailed(0, 0, peers: cannot create the device key)"});
    // The create request carries the device's public key, so without a key there is nothing to
    // send.
    QVERIFY(m_fixture.gateway.requests().isEmpty());
    // The failure does not stick: once random data is back, a key can be had.
    QVERIFY(!wgPrivateKey().isEmpty());
}

// Every row follows one rule. If ensureTunnel answers true, no signal comes at all; if it answers
// false, exactly one signal tells the outcome, either before the return (atReturn) or later
// (after).
void TestPeersTunnels::outcomes_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QStringList>("disabled"); // "Conf/poolDisabledEndpoints"
    // No value also means that no create request may be sent; the test derives the expected
    // request count from it.
    QTest::addColumn<std::optional<Reply>>("reply"); // of the create call, when one is sent
    QTest::addColumn<bool>("dialNow");
    QTest::addColumn<QStringList>("atReturn"); // signals emitted before ensureTunnel returned
    QTest::addColumn<QString>("after");        // the one signal that follows; empty: none

    using Answer = std::optional<Reply>;
    const QJsonObject owgRow = rowFor(cardOf(owgCard));
    QJsonObject noSubscription = owgRow;
    noSubscription.remove("peerSubscriptionId");
    QJsonObject noNodes = owgRow;
    // Only the node list is emptied; the card and subscription stay, so the row gets past the
    // check for those and fails on its nodes.
    noNodes.insert("peerNodes", QJsonArray());
    QJsonObject portless = owgRow;
    // The node has a key, so the missing port is the only thing that rules it out.
    portless.insert("peerNodes", QJsonArray{json("{'endpoint': '203.0.113.7', 'serverPublicKey': 'S='}")});
    PeerCard bare = cardOf(hysteriaCard);
    // Both nodes lose their payload, as one left intact could still serve. A node without a
    // payload then counts as not there, which gives the "no enabled node" text.
    for (PeerNode &node : bare.nodes)
        node.payload = {};
    // A payload without the password gives no client configuration.
    PeerCard passwordless = cardOf(hysteriaCard);
    for (PeerNode &node : passwordless.nodes)
        node.payload.remove("auth");

    QTest::newRow("imported from a file: dialled as it is")
        << json("{'hostName': '192.0.2.10', 'containers': []}") << QStringList() << Answer() << true << QStringList()
        << "";
    QTest::newRow("a stored configuration: dialled now")
        << withPeerConfig(owgRow, oldPeerConfig()) << QStringList() << Answer() << true << QStringList() << "";
    // The one failure in this table that is signalled inside the call; the others come after
    // ensureTunnel has returned.
    QTest::newRow("no subscription: failed before the answer")
        << noSubscription << QStringList() << Answer() << false
        << QStringList{"tunnelFailed(0, 0, peers: row without card or subscription)"} << "";
    QTest::newRow("created") << owgRow << QStringList() << Answer(created) << false << QStringList() << "tunnelReady(0)";
    QTest::newRow("the create refused: the service's text and status")
        << owgRow << QStringList() << Answer(Reply::json(QByteArray(R"({"message":"limit"})"), 409)) << false
        << QStringList() << R"(tunnelFailed(0, 409, {"message":"limit"}))";
    // The HTTP status is 200, yet the outcome is a failure: status 200 is passed on with an empty
    // text.
    QTest::newRow("created without an address")
        << owgRow << QStringList() << Answer(Reply::json(QByteArray(R"({"peer": {"peer_id": "p"}})"))) << false
        << QStringList() << "tunnelFailed(0, 200, )";
    QTest::newRow("a card without nodes") << noNodes << QStringList() << Answer() << false << QStringList()
                                          << "tunnelFailed(0, 0, card without nodes)";
    QTest::newRow("its only node has no port")
        << portless << QStringList() << Answer() << false << QStringList()
        << "tunnelFailed(0, 0, card node without endpoint or server key)";
    // The listed host is not on this card, but a list that is not empty is enough to change the
    // error text from the one in the row above.
    QTest::newRow("the same with a host switched off elsewhere")
        << portless << QStringList{"Frankfurt|198.51.100.1"} << Answer() << false << QStringList()
        << "tunnelFailed(0, 0, card has no enabled endpoint with a server key)";
    // The part before the bar is not the card's pool name, and the nodes are off all the same: the
    // host after the bar decides. The third node is not listed, but without a port it cannot stand
    // in.
    QTest::newRow("every node off") << owgRow << QStringList{"a|203.0.113.5", "b|203.0.113.6"} << Answer() << false
                                    << QStringList()
                                    << "tunnelFailed(0, 0, card has no enabled endpoint with a server key)";
    QTest::newRow("client config whose configuration is current")
        << rowFor(cardOf(hysteriaCard)) << QStringList() << Answer() << true << QStringList() << "";
    QTest::newRow("client config without payloads")
        << rowFor(bare) << QStringList() << Answer() << false << QStringList()
        << "tunnelFailed(0, 0, client_config card has no enabled node)";
    QTest::newRow("client config whose payload gives no configuration")
        << rowFor(passwordless) << QStringList() << Answer() << false << QStringList()
        << "tunnelFailed(0, 0, client_config payload is not dialable)";
}

void TestPeersTunnels::outcomes()
{
    QFETCH(QJsonObject, row);
    QFETCH(QStringList, disabled);
    QFETCH(std::optional<Reply>, reply);
    QFETCH(bool, dialNow);
    QFETCH(QStringList, atReturn);
    QFETCH(QString, after);

    QVERIFY(m_fixture.store({row}));
    m_fixture.settings->setPoolDisabledEndpoints(disabled);
    if (reply)
        m_fixture.gateway.queueReply(createPath, *reply);
    Outcomes outcomes(*m_fixture.controller);

    QCOMPARE(m_fixture.controller->ensureTunnel(0), dialNow);
    // The test has not waited for anything yet, so what is in the list now was emitted inside the
    // call.
    QCOMPARE(outcomes, atReturn);
    if (!after.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(outcomes.size(), atReturn.size() + 1, answerWaitMs);
    // The wait above ends at the first further signal. Comparing the whole list again after finish
    // also catches a second one that came by then.
    QVERIFY(m_fixture.finish());
    QCOMPARE(outcomes, after.isEmpty() ? atReturn : atReturn + QStringList{after});
    // Only a peer card without a usable node of its own asks the service.
    QCOMPARE(m_fixture.gateway.requestsTo(createPath).size(), reply ? 1 : 0);
}

// The peer row sits at index 1 behind an imported one, so a signal or a write that used index 0 by
// mistake would show.
void TestPeersTunnels::createdPeerIsStored()
{
    QVERIFY(m_fixture.store({json("{'hostName': '192.0.2.10'}"), rowFor(cardOf(owgCard))}));
    m_fixture.settings->setPoolDisabledEndpoints({"x|203.0.113.5"});
    m_fixture.gateway.queueReply(createPath, created);
    bool storedAtReady = false;
    // Looks at the model from within the signal: the configuration must be stored before
    // tunnelReady is emitted, since a receiver may dial at once.
    QObject::connect(m_fixture.controller.get(), &PeersImportController::tunnelReady, m_fixture.controller.get(),
                     [&](int index) { storedAtReady = m_fixture.model->peerRowHasConfig(index); });
    QSignalSpy ready(m_fixture.controller.get(), &PeersImportController::tunnelReady);

    QVERIFY(!m_fixture.controller->ensureTunnel(1));
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, answerWaitMs);
    QCOMPARE(ready.first().first().toInt(), 1);
    QVERIFY(storedAtReady);

    const QList<testsupport::TestGateway::Request> requests = m_fixture.gateway.requestsTo(createPath);
    QCOMPARE(requests.size(), 1);
    // The body is compared whole, so an extra field fails as well. Of the key pair, only the
    // public half is sent.
    QCOMPARE(requests.first().payloadJson(),
             (QJsonObject{{"subscription_id", sub}, {"device_uid", deviceUid()}, {"card_id", "de-fra:ostrelo_peer"},
                          {"public_key", wgPublicKey()}}));
    // Built for the first node that is switched on, with the device's keys and the peer.
    const QJsonObject row = m_fixture.model->getServerConfig(1);
    const QJsonObject config = row.value("containers").toArray().first().toObject().value("ostrelo-owg").toObject();
    QCOMPARE(config.value("hostName").toString(), "203.0.113.6");
    QCOMPARE(config.value("port").toInt(), 51821);
    QCOMPARE(config.value("client_ip").toString(), "10.8.0.5");
    QCOMPARE(config.value("peer_id").toString(), "peer-new");
    QCOMPARE(config.value("client_priv_key").toString(), wgPrivateKey());
    // The line breaks on both sides pin the whole line, so a longer port or address would not
    // match.
    QVERIFY(config.value("config").toString().contains("\nEndpoint = 203.0.113.6:51821\n"));
    // The stored configuration now answers for the row: the same call that returned false before
    // says dial now.
    QVERIFY(m_fixture.controller->ensureTunnel(1));
}

void TestPeersTunnels::staleRowCreatesAgain()
{
    QJsonObject row = withPeerConfig(rowFor(cardOf(owgCard)), oldPeerConfig());
    // The flag outweighs the stored configuration. Without it this row would be dialled as it is,
    // like the "stored configuration" row in outcomes_data.
    row.insert("peerConfigStale", true);
    QVERIFY(m_fixture.store({row}));
    m_fixture.gateway.queueReply(createPath, created);
    Outcomes outcomes(*m_fixture.controller);

    QVERIFY(!m_fixture.controller->ensureTunnel(0));
    QTRY_COMPARE_WITH_TIMEOUT(outcomes, QStringList{"tunnelReady(0)"}, answerWaitMs);
    QCOMPARE(m_fixture.gateway.requestsTo(createPath).size(), 1);
    QCOMPARE(peerIdOfRow(m_fixture.model->getServerConfig(0)), "peer-new");
    // The peer the new one replaced is given back to the service.
    QCOMPARE(loadPendingRevocations(), (QList<PeerRevocation>{{sub, "peer-old"}}));
}

// Both calls answer false, but they share one request and one tunnelReady.
void TestPeersTunnels::secondCallJoinsTheCreateUnderWay()
{
    QVERIFY(m_fixture.store({rowFor(cardOf(owgCard))}));
    // The delay keeps the first create open while the second call is made. The second reply is
    // there so that a wrongly sent second request would be answered and then counted.
    m_fixture.gateway.queueReply(createPath, created.delayed(300));
    m_fixture.gateway.queueReply(createPath, created);
    Outcomes outcomes(*m_fixture.controller);
    MessageLog log;

    QVERIFY(!m_fixture.controller->ensureTunnel(0));
    QVERIFY(!m_fixture.controller->ensureTunnel(0));
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), answerWaitMs);
    QVERIFY(m_fixture.finish());

    QCOMPARE(outcomes, QStringList{"tunnelReady(0)"});
    QCOMPARE(m_fixture.gateway.requestsTo(createPath).size(), 1);
    // Exactly one message: the second call writes it, the first does not.
    QCOMPARE(log.messages(QtDebugMsg).filter("already under way").size(), 1);
    QVERIFY(loadPendingRevocations().isEmpty());
}

// Covers three reasons to rebuild: nothing stored, a payload hash that no longer matches, and the
// stale flag. Only the hash mismatch adds "(payload changed)" to the log line.
void TestPeersTunnels::clientConfigRebuilt_data()
{
    QTest::addColumn<QJsonObject>("stored"); // the row's protoConfig before
    QTest::addColumn<bool>("stale");
    QTest::addColumn<QStringList>("disabled");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("server"); // of the configuration stored afterwards

    const PeerCard card = cardOf(hysteriaCard);
    const QJsonObject current = clientConfigProtoConfig(card, card.nodes.first());
    QJsonObject otherPayload = current;
    // The hash alone is altered, which is enough for the configuration to count as built from
    // another payload.
    otherPayload.insert("payloadHash", "0123");
    QTest::newRow("none stored: rebuilt") << QJsonObject() << false << QStringList()
                                          << "[PEERS] client_config config rebuilt nl-ams:hysteria2" << "198.51.100.9";
    QTest::newRow("built from another payload")
        << otherPayload << false << QStringList()
        << "[PEERS] client_config config rebuilt (payload changed) nl-ams:hysteria2" << "198.51.100.9";
    QTest::newRow("current but stale: rebuilt on a node switched on")
        << current << true << QStringList{"x|198.51.100.9"} << "[PEERS] client_config config rebuilt nl-ams:hysteria2"
        << "198.51.100.10";
}

// Unlike a peer create, this rebuild is finished inside ensureTunnel: it answers true, emits no
// signal and sends no request, as the payload is already in the row.
void TestPeersTunnels::clientConfigRebuilt()
{
    QFETCH(QJsonObject, stored);
    QFETCH(bool, stale);
    QFETCH(QStringList, disabled);
    QFETCH(QString, line);
    QFETCH(QString, server);

    QJsonObject row = withPeerConfig(rowFor(cardOf(hysteriaCard)), stored);
    if (stale)
        row.insert("peerConfigStale", true);
    QVERIFY(m_fixture.store({row}));
    m_fixture.settings->setPoolDisabledEndpoints(disabled);
    Outcomes outcomes(*m_fixture.controller);
    MessageLog log;

    QVERIFY(m_fixture.controller->ensureTunnel(0));
    // The whole filtered list is compared, so a second rebuild in the same call would fail the
    // test.
    QCOMPARE(log.messages(QtDebugMsg).filter("client_config config rebuilt"), QStringList{line});
    const QJsonObject after = m_fixture.model->getServerConfig(0);
    const QJsonObject config = after.value("containers").toArray().first().toObject().value("ostrelo-xray").toObject();
    // The configuration is stored as JSON text inside a JSON string, so it has to be parsed a
    // second time to reach the server address.
    const QJsonObject xray = QJsonDocument::fromJson(config.value("config").toString().toUtf8()).object();
    QCOMPARE(jsontesting::firstOutbound(xray).value("settings").toObject().value("servers").toArray().first()
                 .toObject().value("address").toString(),
             server);
    QVERIFY(m_fixture.model->peerRowHasConfig(0));
    // The rebuild has to clear the flag, or the row would still count as stale on the next call.
    QVERIFY(!after.contains("peerConfigStale"));
    QVERIFY(outcomes.isEmpty());
    QVERIFY(m_fixture.gateway.requests().isEmpty());
}

void TestPeersTunnels::rebuildConfigForEndpoint_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("containerNamed"); // the first container states its name
    QTest::addColumn<QString>("endpoint");    // the rewritten configuration's; empty: refused

    QTest::newRow("port 0: the first node on that host") << "203.0.113.5" << 0 << true << "203.0.113.5:51820";
    QTest::newRow("the port chooses") << "203.0.113.6" << 51821 << true << "203.0.113.6:51821";
    QTest::newRow("a node on that host with another port is skipped") << "203.0.113.6" << 4000 << true << "";
    // The requested port is not added: the endpoint is written as the card gives it.
    QTest::newRow("a node without a port fits any port") << "203.0.113.7" << 4000 << true << "203.0.113.7";
    QTest::newRow("no node on that host") << "203.0.113.9" << 0 << true << "";
    QTest::newRow("an empty host") << "" << 0 << true << "";
    QTest::newRow("no container name: the card protocol's") << "203.0.113.6" << 0 << false << "203.0.113.6:51821";
}

// The row is rewritten in place and the result tells whether a node was found. On a refusal the
// row must come back exactly as it was.
void TestPeersTunnels::rebuildConfigForEndpoint()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, containerNamed);
    QFETCH(QString, endpoint);

    const QJsonObject old = oldPeerConfig();
    QJsonObject row = rowFor(cardOf(owgCard));
    // The extra member shows that the container element is built anew: the key list checked below
    // no longer has it.
    QJsonObject first{{"ostrelo-owg", old}, {"extra", "dropped"}};
    if (containerNamed)
        first.insert("container", "ostrelo-owg");
    row.insert("containers", QJsonArray{first});
    const QJsonObject before = row;

    QCOMPARE(m_fixture.controller->rebuildConfigForEndpoint(row, host, port), !endpoint.isEmpty());
    if (endpoint.isEmpty()) {
        QCOMPARE(row, before);
        return;
    }
    const QJsonArray containers = row.value("containers").toArray();
    QCOMPARE(containers.size(), 1);
    const QJsonObject element = containers.first().toObject();
    // QJsonObject returns its keys sorted, so the expected list is in alphabetical order. The
    // container name must be there even when the row had none.
    QCOMPARE(element.keys(), (QStringList{"container", "ostrelo-owg", "owg"}));
    QCOMPARE(element.value("container").toString(), "ostrelo-owg");
    const QJsonObject config = element.value("ostrelo-owg").toObject();
    // The same configuration is stored under both keys, and the two copies must stay equal.
    QCOMPARE(element.value("owg").toObject(), config);
    // The device's keys, address and peer stay; the node is the new one.
    for (const char *kept : {"client_priv_key", "client_pub_key", "client_ip", "peer_id"})
        QCOMPARE(config.value(kept), old.value(kept));
    QVERIFY(config.value("config").toString().contains("\nEndpoint = " + endpoint + "\n"));
    // hostName holds the host alone; the port, where there is one, shows only in the Endpoint line
    // checked above.
    QCOMPARE(config.value("hostName").toString(), host);
    // Nothing is stored or sent.
    QVERIFY(m_fixture.model->getServersCount() == 0);
    QVERIFY(m_fixture.gateway.requests().isEmpty());
}

// Runs on a QCoreApplication: the waits get an event loop, and no display is needed. The moc file
// is included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPeersTunnels)
#include "tst_peerstunnels.moc"
