// Keeping peers in order against the local test gateway: rows a repair cannot start on,
// the reprovision of a row (which prepared card it takes, the create it falls back to,
// the configuration it leaves on failure), row and pool resyncs with their signals and
// lines, and revocations: the queue of failed deletions, its flush, unreadable queue
// texts, and a queue that outlives a process killed in the middle of a flush.

#include "peersimportcontroller.h"

#include "peerstesting.h"
#include "refusingrandom.h"

#include "cardrows.h"
#include "deviceidentity.h"
#include "messagelog.h"
#include "peerprotoconfig.h"
#include "secureqsettings.h"

#include <QProcess>
#include <QSignalSpy>

using namespace peerstesting;
using namespace qelv::peers;
using testsupport::MessageLog;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

const QString sub = QStringLiteral("2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f");
// A second subscription, to see that work on one leaves the rows and queued pairs of the other as
// they are, and that a flush covers the pairs of both.
const QString otherSub = QStringLiteral("7a9e3b10-4c2d-4e8f-b1a0-c3d4e5f60718");
const QString locationsPath = QStringLiteral("/v1/locations");
const QString preparePath = QStringLiteral("/v1/peers/prepare");
const QString createPath = QStringLiteral("/v1/peers");
const QString resyncPath = QStringLiteral("/v1/peers/resync");
const QString deletePath = QStringLiteral("/v1/peers/delete");
// The settings key the revocation queue is stored under. storedQueueText() writes raw text to it,
// so it has to match the key the code under test reads.
const QString queueKey = QStringLiteral("peers/pending_revoke");
// The environment variable that hands a child its input. Its presence is also what makes this
// program run as the child instead of as the test.
const char childInput[] = "VELMORIN_TEST_REVOCATION_CHILD";

// The endpoint differs from the ones in the prepare answers, so a stored configuration shows
// whether its node came from this card or from an answer.
const char owgCard[] = R"({'card_id': 'de-fra:ostrelo_peer', 'pool': 'Frankfurt', 'proto': 'ostrelo_peer',
    'nodes': [{'endpoint': '203.0.113.5:51820', 'server_public_key': 'xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg='}]})";
// A client-config card has no peer of its own, so a repair finds nothing on its row to renew or
// resync.
const char hysteriaCard[] = R"({'card_id': 'nl-ams:hysteria2', 'pool': 'Amsterdam', 'proto': 'hysteria2',
    'kind': 'client_config',
    'nodes': [{'endpoint': '198.51.100.9:443', 'payload': {'server': '198.51.100.9', 'port': 443, 'auth': 'a1'}}]})";
// A card whose id names no pool.
const char soloCard[] = R"({'card_id': 'solo', 'pool': 'Solo', 'proto': 'ostrelo_peer',
    'nodes': [{'endpoint': '203.0.113.9:51820', 'server_public_key': 'xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg='}]})";

PeerCard cardOf(const char *fixture)
{
    return PeerCard::fromJson(json(fixture));
}

QJsonObject oldPeerConfig(const PeerCard &card)
{
    return buildPeerProtoConfig(card, card.nodes.first(), "b2xkIHByaXZhdGUga2V5IG9mIDMyIGJ5dGVzIQ==",
                                "b2xkIHB1YmxpYyBrZXkgb2YgMzIgYnl0ZXMhIQ==", "10.8.0.77", "peer-old");
}

// A card's row holding a configuration of the peer "peer-old".
QJsonObject provisionedRow(const char *fixture)
{
    // The row is built from the same functions that the client uses for cards and configurations,
    // so it needs no gateway and looks like one provisioned earlier.
    const PeerCard card = cardOf(fixture);
    return withPeerConfig(cardRow(card, sub), oldPeerConfig(card));
}

// A prepare answer entry for a card with one node.
QJsonObject prepared(const QString &cardId, const QString &proto, const QString &endpoint, const QString &peerId)
{
    // An empty endpoint gives a card with no nodes at all, for the answer that matches a row but
    // cannot be used. The server key differs from the one in the cards above.
    const QJsonArray nodes = endpoint.isEmpty()
        ? QJsonArray()
        : QJsonArray{QJsonObject{{"endpoint", endpoint},
                                 {"server_public_key", "TrMvSoP4jYQlY6RIzBgbssQqY3vxI2Pi+y71lOWWXX0="}}};
    return QJsonObject{{"card_id", cardId},
                       {"peer_id", peerId},
                       {"address", "10.8.0.9"},
                       {"config", QJsonObject{{"card_id", cardId}, {"pool", "Frankfurt"}, {"proto", proto},
                                              {"nodes", nodes}}}};
}

Reply prepareAnswer(const QJsonArray &entries)
{
    return Reply::json(QJsonObject{{"prepared", entries}, {"skipped", QJsonArray()}});
}

// The answer to a create names only the peer and its address. Node and server key then have to
// come from the card already in the row, which is why the expected endpoints of created peers are
// those of the row's own card.
const Reply created = Reply::json(QByteArray(R"({"peer": {"peer_id": "peer-new", "address": "10.8.0.5"}})"));

// The first container's "container" value is also the key of its settings. Missing parts read as
// an empty object, so a row without a configuration gives {} and no crash.
QJsonObject storedConfig(const ServersModel &model, int row)
{
    const QJsonObject element = model.getServerConfig(row).value("containers").toArray().first().toObject();
    return element.value(element.value("container").toString()).toObject();
}

// The text the queue is expected to be stored as. Order matters: pairs stand in queue order, and
// QJsonObject writes "peer_id" before "subscription_id" because it sorts its keys.
QByteArray queueText(const QList<PeerRevocation> &queue)
{
    QJsonArray entries;
    for (const auto &[subscriptionId, peerId] : queue)
        entries.append(QJsonObject{{"peer_id", peerId}, {"subscription_id", subscriptionId}});
    return QJsonDocument(entries).toJson(QJsonDocument::Compact);
}

// The queue as a new store reads it from the settings file.
QByteArray storedQueue()
{
    // Read from the file rather than through the running store, so it shows what another process
    // would find, including after the writer was killed.
    return testsupport::storedInSettingsFile(queueKey).toString().toUtf8();
}

// The ids in the order the requests arrived, repeats included. A deletion that got no answer and
// was sent again later appears twice.
QStringList deletedPeerIds(const TestGateway &gateway)
{
    QStringList ids;
    for (const TestGateway::Request &request : gateway.requestsTo(deletePath))
        ids.append(request.payloadJson().value("peer_id").toString());
    return ids;
}

// The child: a program started afresh over the same settings that refreshes the cards,
// which flushes the queue first, and reports the queue once it is empty. Killed by its
// parent when that is what the case is about.
int runRevocationChild(const QJsonObject &input)
{
    // The suffix comes before the settings are created, so that they open the parent's keyring
    // entries, and the certificate before the first request, so that the TLS connection to the
    // test gateway is accepted.
    qelv::platform::CredentialStore::setServiceSuffixForTesting(input.value("keyringSuffix").toString());
    TestGateway::trustCaPem(input.value("ca").toString().toLatin1());
    auto settings = std::make_shared<Settings>();
    settings->setGatewayEndpoint(input.value("gateway").toString());
    auto model = QSharedPointer<ServersModel>::create(settings);
    PeersImportController controller(model, settings);
    controller.refreshCards(sub);
    // Polls the stored queue while the event loop runs. If the parent kills the process during
    // this wait, no report is written.
    const bool emptied = QTest::qWaitFor([] { return loadPendingRevocations().isEmpty(); }, answerWaitMs);
    // Lets work still running on pool threads end before the report is written and the process
    // exits.
    QThreadPool::globalInstance()->waitForDone();
    return testsupport::writeReport({{"emptied", emptied}, {"queue", QString::fromUtf8(queueText(loadPendingRevocations()))}});
}

} // namespace

// The slots run in declaration order, and withoutADeviceKey() has to stay first: any case that
// needs the device's key would make one and spoil it. Rows are put straight into the settings with
// the fixture's store(), so most cases start from a provisioned row without asking the gateway for
// cards.
class TestPeersRepair : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // First: the device has no key yet, and none can be made.
    void withoutADeviceKey();
    void repairsThatStartNothing_data();
    void repairsThatStartNothing();
    void poolResyncThatCannotStart();
    void reprovision_data();
    void reprovision();
    void resync_data();
    void resync();
    void failedDeletionsAreQueued();
    void flushKeepsWhatFailsAgain();
    void storedQueueText_data();
    void storedQueueText();
    void queueOutlivesTheProcess();

private:
    ControllerFixture m_fixture;
    // Contains this process's id, so a child cannot work it out from its own and gets it through
    // its input.
    QString m_keyringSuffix;
};

void TestPeersRepair::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    QVERIFY(m_fixture.start("peersrepair"));
    // What useOwnSettingsKeyring named: children of this test share its entries.
    m_keyringSuffix = QStringLiteral("-tst-peersrepair-%1").arg(QCoreApplication::applicationPid());
}

void TestPeersRepair::cleanupTestCase()
{
    m_fixture.stop();
}

// Clears the rows a previous case stored. The device's key outlives this, hence the fixed place of
// the first case.
void TestPeersRepair::init()
{
    QVERIFY(m_fixture.reset({}));
}

void TestPeersRepair::cleanup()
{
    // Some cases call finish() themselves before their last checks, so it has to stand being
    // called again here.
    QVERIFY(m_fixture.finish());
}

// The three repairs answer differently when no key can be made: the two row calls return false and
// emit nothing, while the pool resync, which returns nothing, reports 0 published.
void TestPeersRepair::withoutADeviceKey()
{
    const QJsonObject row = provisionedRow(owgCard);
    QVERIFY(m_fixture.store({row}));
    // Collects the controller's signals as texts such as "poolResynced(id, de-fra, 0)", so one
    // comparison covers which signals came, in what order and with what arguments.
    Outcomes outcomes(*m_fixture.controller);
    MessageLog log;
    {
        const RefusingRandom refusing;
        QVERIFY(refusing.isInstalled());
        QVERIFY(!m_fixture.controller->reprovisionPeerRow(0, true));
        QVERIFY(!m_fixture.controller->resyncPeerRow(0));
        m_fixture.controller->resyncPool(sub, "de-fra");
    }

    // Checked without running an event loop, so the signal came during the call.
    QCOMPARE(outcomes, QStringList{"poolResynced(" + sub + ", de-fra, 0)"});
    QCOMPARE(log.all().filter("[PEERS]"),
             QStringList{R"([PEERS] cannot reprovision "de-fra:ostrelo_peer" : no device key)"});
    // The stored configuration stays, and stays dialable.
    QCOMPARE(m_fixture.model->getServerConfig(0), row);
    QVERIFY(m_fixture.model->peerRowHasConfig(0));
    QVERIFY(m_fixture.gateway.requests().isEmpty());
}

void TestPeersRepair::repairsThatStartNothing_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<int>("index");

    // Both places are cleared, so that the row names its subscription nowhere.
    QJsonObject noSubscription = provisionedRow(owgCard);
    noSubscription.remove("peerSubscriptionId");
    noSubscription.remove("api_config");
    QJsonObject noCard = provisionedRow(owgCard);
    noCard.remove("peerCardId");

    QTest::newRow("imported from a file") << json("{'hostName': '192.0.2.10', 'containers': []}") << 0;
    QTest::newRow("a card row without a subscription") << noSubscription << 0;
    QTest::newRow("a row without a card id") << noCard << 0;
    QTest::newRow("a client-config card") << cardRow(cardOf(hysteriaCard), sub) << 0;
    // The list holds one row, so 1 is the first index past its end.
    QTest::newRow("an index past the list") << provisionedRow(owgCard) << 1;
}

void TestPeersRepair::repairsThatStartNothing()
{
    QFETCH(QJsonObject, row);
    QFETCH(int, index);

    // Nor for a controller without its model or settings, on a row it could repair.
    QVERIFY(m_fixture.store({provisionedRow(owgCard)}));
    PeersImportController withoutModel(nullptr, m_fixture.settings);
    PeersImportController withoutSettings(m_fixture.model, nullptr);
    Outcomes withoutModelOutcomes(withoutModel);
    Outcomes withoutSettingsOutcomes(withoutSettings);
    QVERIFY(m_fixture.store({row}));
    // The rows as they are in the settings. A stale mark set by a repair that then did not start
    // would show as a difference.
    const QJsonArray before = m_fixture.settings->serversArray();
    Outcomes outcomes(*m_fixture.controller);
    MessageLog log;

    QVERIFY(!withoutModel.resyncPeerRow(0) && !withoutModel.reprovisionPeerRow(0, true));
    QVERIFY(!withoutSettings.resyncPeerRow(0) && !withoutSettings.reprovisionPeerRow(0, true));
    QVERIFY(!m_fixture.controller->resyncPeerRow(index));
    // Called for both kinds of signals: a row that cannot be repaired is refused by the return
    // value in either case, never by a failure signal.
    QVERIFY(!m_fixture.controller->reprovisionPeerRow(index, true));
    QVERIFY(!m_fixture.controller->reprovisionPeerRow(index, false));
    QCOMPARE(m_fixture.settings->serversArray(), before);
    // Runs before the signals and the log are checked, so anything that came late is seen as well.
    QVERIFY(m_fixture.finish());

    QVERIFY(outcomes.isEmpty() && withoutModelOutcomes.isEmpty() && withoutSettingsOutcomes.isEmpty());
    QCOMPARE(log.all().filter("[PEERS]"), QStringList());
    QVERIFY(m_fixture.gateway.requests().isEmpty());
}

// Unlike a row repair, a pool resync has no return value, so a caller learns of a call that could
// not start only through poolResynced with 0.
void TestPeersRepair::poolResyncThatCannotStart()
{
    Outcomes outcomes(*m_fixture.controller);
    PeersImportController withoutSettings(m_fixture.model, nullptr);
    Outcomes withoutSettingsOutcomes(withoutSettings);
    MessageLog log;

    m_fixture.controller->resyncPool(QString(), "de-fra");
    // A copy taken before the next call, to show that the first answer was there when its call
    // returned.
    const QStringList afterEmptyId = outcomes;
    // Without a pool key the call means the whole subscription, and the signal carries an empty
    // pool key.
    m_fixture.controller->resyncPool(QString());
    withoutSettings.resyncPool(sub, "de-fra");
    withoutSettings.resyncPool(sub);

    // Each answered at once, before the call returned, with its own arguments.
    QCOMPARE(afterEmptyId, QStringList{"poolResynced(, de-fra, 0)"});
    QCOMPARE(outcomes, (QStringList{"poolResynced(, de-fra, 0)", "poolResynced(, , 0)"}));
    QCOMPARE(withoutSettingsOutcomes,
             (QStringList{"poolResynced(" + sub + ", de-fra, 0)", "poolResynced(" + sub + ", , 0)"}));
    QVERIFY(m_fixture.finish());
    // The size is checked again after finish(), so a second, delayed answer to the same call would
    // be caught.
    QCOMPARE(outcomes.size(), 2);
    QVERIFY(log.all().filter("[PEERS]").isEmpty());
    QVERIFY(m_fixture.gateway.requests().isEmpty());
}

// The order of choice is: the row's own card, then a card of the same pool and protocol, then a
// new peer created for the row's card. The endpoints and peer ids are all different, so the stored
// configuration tells which of these was taken.
void TestPeersRepair::reprovision_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<Reply>("prepare");
    // Empty means that no create may be sent, and the case then expects zero requests to that
    // path, not merely an ignored one.
    QTest::addColumn<std::optional<Reply>>("create"); // when a create is expected
    QTest::addColumn<bool>("repairSignals");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("endpoint"); // of the configuration stored; empty: the old one stays
    QTest::addColumn<QString>("peerId");

    using Answer = std::optional<Reply>;
    const QJsonObject owgRow = provisionedRow(owgCard);
    QJsonObject soloRow = provisionedRow(soloCard);
    // Its card id, "solo", has no pool part, and without this key the row names no pool at all.
    soloRow.remove("peerPoolKey");
    const QJsonObject own = prepared("de-fra:ostrelo_peer", "ostrelo_peer", "203.0.113.50:51820", "peer-p");
    const QJsonObject sibling = prepared("de-fra:ostrelo_peer_b", "ostrelo_peer", "203.0.113.60:51822", "peer-s");
    // These three must not be taken for the owg row: one has the wrong protocol, one the right
    // protocol in another pool, and one a card id without a pool.
    const QJsonObject otherProtocol = prepared("de-fra:wireguard_peer", "wireguard_peer", "203.0.113.70:51820", "w");
    const QJsonObject otherPool = prepared("nl-ams:ostrelo_peer", "ostrelo_peer", "203.0.113.80:51820", "a");
    const QJsonObject poolless = prepared("elsewhere", "ostrelo_peer", "203.0.113.90:51820", "e");
    const QJsonObject soloPrepared = prepared("solo", "ostrelo_peer", "203.0.113.91:51820", "peer-solo");

    // The card with the other protocol stands first, so taking the first entry of the answer would
    // fail. The endpoint ends in .50, not the .5 of the row's card: the service's current node
    // replaces the stored one.
    QTest::newRow("its own card prepared, with the service's current node")
        << owgRow << prepareAnswer({otherProtocol, own}) << Answer() << true << "peersReprovisioned(0)"
        << "203.0.113.50:51820" << "peer-p";
    // Pool and protocol both have to match. The entries before the sibling satisfy one condition
    // each: nl-ams:ostrelo_peer the protocol, de-fra:wireguard_peer the pool.
    QTest::newRow("another card of its pool with its protocol")
        << owgRow << prepareAnswer({otherPool, otherProtocol, sibling}) << Answer() << true << "peersReprovisioned(0)"
        << "203.0.113.60:51822" << "peer-s";
    QTest::newRow("no match: a peer is created for its card")
        << owgRow << prepareAnswer({otherProtocol, otherPool}) << Answer(created) << true << "peersReprovisioned(0)"
        << "203.0.113.5:51820" << "peer-new";
    // A failed prepare is not yet a failed repair; the outcome depends on the create that follows
    // it.
    QTest::newRow("the prepare fails: a peer is created")
        << owgRow << Reply::json(QByteArray(R"({"message":"busy"})"), 500) << Answer(created) << true
        << "peersReprovisioned(0)" << "203.0.113.5:51820" << "peer-new";
    // Neither the row nor the card "elsewhere" has a pool and both use the same protocol. Two
    // missing pools must not count as the same pool, so the row's own card, which comes second, is
    // taken.
    QTest::newRow("no pool key: only its own card matches")
        << soloRow << prepareAnswer({poolless, soloPrepared}) << Answer() << true << "peersReprovisioned(0)"
        << "203.0.113.91:51820" << "peer-solo";
    QTest::newRow("no pool key and no own card: created")
        << soloRow << prepareAnswer({poolless}) << Answer(created) << true << "peersReprovisioned(0)"
        << "203.0.113.9:51820" << "peer-new";
    // An HTTP success without an address is still a failure. The service gave no text to pass on,
    // so a fixed one is reported.
    QTest::newRow("created without an address or error text")
        << owgRow << prepareAnswer({}) << Answer(Reply::json(QByteArray(R"({"peer": {"peer_id": "p"}})"))) << true
        << "peersReprovisionFailed(0, peer was not created)" << "" << "";
    QTest::newRow("the create refused: the service's text")
        << owgRow << prepareAnswer({}) << Answer(Reply::json(QByteArray(R"({"message":"limit"})"), 409)) << true
        << R"(peersReprovisionFailed(0, {"message":"limit"}))" << "" << "";
    // The row's own card matched, so the choice is made: it fails for want of a node, and no
    // create is tried as a fallback.
    QTest::newRow("the prepared card has no nodes")
        << owgRow << prepareAnswer({prepared("de-fra:ostrelo_peer", "ostrelo_peer", "", "peer-p")}) << Answer() << true
        << "peersReprovisionFailed(0, card without nodes)" << "" << "";
    // The same repair started with repairSignals false reports through the tunnel signals. On
    // failure these also carry the HTTP status, 409 here.
    QTest::newRow("with tunnel signals: ready")
        << owgRow << prepareAnswer({own}) << Answer() << false << "tunnelReady(0)" << "203.0.113.50:51820" << "peer-p";
    QTest::newRow("with tunnel signals: failed")
        << owgRow << prepareAnswer({}) << Answer(Reply::json(QByteArray(R"({"message":"limit"})"), 409)) << false
        << R"(tunnelFailed(0, 409, {"message":"limit"}))" << "" << "";
}

void TestPeersRepair::reprovision()
{
    QFETCH(QJsonObject, row);
    QFETCH(Reply, prepare);
    QFETCH(std::optional<Reply>, create);
    QFETCH(bool, repairSignals);
    QFETCH(QString, outcome);
    QFETCH(QString, endpoint);
    QFETCH(QString, peerId);

    QVERIFY(m_fixture.store({row}));
    const QJsonObject oldConfig = storedConfig(*m_fixture.model, 0);
    m_fixture.gateway.queueReply(preparePath, prepare);
    // Queued only when expected, so that a case without a create leaves no reply behind for a
    // request that never comes.
    if (create)
        m_fixture.gateway.queueReply(createPath, *create);
    Outcomes outcomes(*m_fixture.controller);
    MessageLog log;

    // True means only that the repair has started; how it ends is told by the signal.
    QVERIFY(m_fixture.controller->reprovisionPeerRow(0, repairSignals));
    // Until the answer: the old configuration is kept but not dialled.
    QVERIFY(outcomes.isEmpty());
    // While the answer is awaited the row keeps its old settings but counts as having none to
    // dial, so no tunnel is brought up on a peer that is being replaced.
    QCOMPARE(storedConfig(*m_fixture.model, 0), oldConfig);
    QVERIFY(!m_fixture.model->peerRowHasConfig(0));
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), answerWaitMs);
    QCOMPARE(outcomes, QStringList{outcome});

    const QString poolKey = row.value("peerPoolKey").toString();
    QJsonObject expected{{"subscription_id", sub},    {"device_uid", deviceUid()}, {"public_key", wgPublicKey()},
                         {"device_name", deviceName()}, {"platform", "windows"}};
    // A row without a pool key asks for the whole subscription: the field is left out, not sent
    // empty.
    if (!poolKey.isEmpty())
        expected.insert("pools", QJsonArray{poolKey});
    QCOMPARE(m_fixture.gateway.requestsTo(preparePath).size(), 1);
    QCOMPARE(m_fixture.gateway.requestsTo(preparePath).first().payloadJson(), expected);
    // Exactly one create or none, so neither a needless nor a repeated one goes unnoticed.
    QCOMPARE(m_fixture.gateway.requestsTo(createPath).size(), create ? 1 : 0);
    if (create)
        QCOMPARE(m_fixture.gateway.requestsTo(createPath).first().payloadJson().value("card_id"), row.value("peerCardId"));

    // Read from the settings, because the stale mark belongs to the row and not to the protocol
    // settings that storedConfig() returns.
    const QJsonObject after = m_fixture.settings->serversArray().at(0).toObject();
    const QJsonObject config = storedConfig(*m_fixture.model, 0);
    // On failure the old peer was not replaced, so it must not be queued for deletion: the row
    // still refers to it.
    if (endpoint.isEmpty()) {
        // A failure leaves the old configuration, marked stale, and queues nothing.
        QCOMPARE(config, oldConfig);
        QCOMPARE(after.value("peerConfigStale"), QJsonValue(true));
        QVERIFY(!m_fixture.model->peerRowHasConfig(0));
        QVERIFY(loadPendingRevocations().isEmpty());
        QCOMPARE(log.messages(QtWarningMsg).filter("[PEERS] reprovision of").size(), 1);
        QVERIFY(log.all().filter(R"("limit")").isEmpty());
        return;
    }
    // Stored under the row's own card, with the device's keys and the new peer.
    QCOMPARE(config.value("peer_id").toString(), peerId);
    QCOMPARE(config.value("client_ip").toString(), peerId == "peer-new" ? "10.8.0.5" : "10.8.0.9");
    QCOMPARE(config.value("client_priv_key").toString(), wgPrivateKey());
    QVERIFY(config.value("config").toString().contains("\nEndpoint = " + endpoint + "\n"));
    // Holds for the sibling case too: the configuration comes from de-fra:ostrelo_peer_b, but the
    // row stays the row of its own card.
    QCOMPARE(after.value("peerCardId"), row.value("peerCardId"));
    QVERIFY(!after.contains("peerConfigStale"));
    QVERIFY(m_fixture.model->peerRowHasConfig(0));
    // The peer it replaced is given back.
    QCOMPARE(loadPendingRevocations(), (QList<PeerRevocation>{{sub, "peer-old"}}));
}

// A row answers with one of two signals, depending on whether anything was published, while a pool
// answers with one signal that carries the number. A refusal counts as 0 published in both.
void TestPeersRepair::resync_data()
{
    QTest::addColumn<QString>("call"); // "row", "pool" or "subscription"
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("line");

    // The name in the text is a marker to look for in the log. The body {"message":"quota of
    // alice"} is 12 + 14 + 2 = 28 characters long, the length expected in the lines below.
    const Reply refused = Reply::json(QByteArray(R"({"message":"quota of alice"})"), 500);
    // The line ends in a space after the status: the place of the error stays empty on success.
    QTest::newRow("row: published") << "row" << Reply::json(QByteArray(R"({"published": 2})")) << "peersResynced(0)"
                                    << "[PEERS] resync de-fra:ostrelo_peer: published 2, status 200 ";
    QTest::newRow("row: published none is empty")
        << "row" << Reply::json(QByteArray(R"({"published": 0})")) << "peersResyncEmpty(0)"
        << "[PEERS] resync de-fra:ostrelo_peer: published 0, status 200 ";
    QTest::newRow("row: refused is empty too")
        << "row" << refused << "peersResyncEmpty(0)"
        << "[PEERS] resync de-fra:ostrelo_peer: published 0, status 500 error of 28 characters";
    QTest::newRow("pool") << "pool" << Reply::json(QByteArray(R"({"published": 3})"))
                          << "poolResynced(" + sub + ", de-fra, 3)"
                          << "[PEERS] resync pool de-fra: published 3, status 200 ";
    QTest::newRow("pool: refused") << "pool" << refused << "poolResynced(" + sub + ", de-fra, 0)"
                                   << "[PEERS] resync pool de-fra: published 0, status 500 error of 28 characters";
    // The whole subscription is an empty pool key in the signal and "*" in the log line.
    QTest::newRow("the whole subscription") << "subscription" << Reply::json(QByteArray(R"({"published": 1})"))
                                            << "poolResynced(" + sub + ", , 1)"
                                            << "[PEERS] resync pool *: published 1, status 200 ";
}

void TestPeersRepair::resync()
{
    QFETCH(QString, call);
    QFETCH(Reply, reply);
    QFETCH(QString, outcome);
    QFETCH(QString, line);

    const QJsonObject row = provisionedRow(owgCard);
    QVERIFY(m_fixture.store({row}));
    m_fixture.gateway.queueReply(resyncPath, reply);
    Outcomes outcomes(*m_fixture.controller);
    MessageLog log;

    // The row call and the pool call are expected to send the same request, since the row resyncs
    // its pool "de-fra".
    if (call == "row")
        QVERIFY(m_fixture.controller->resyncPeerRow(0));
    else if (call == "pool")
        m_fixture.controller->resyncPool(sub, "de-fra");
    else
        m_fixture.controller->resyncPool(sub);
    // Nothing is signalled before the event loop runs, so the outcome below belongs to the
    // gateway's answer.
    QVERIFY(outcomes.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!outcomes.isEmpty(), answerWaitMs);

    QCOMPARE(outcomes, QStringList{outcome});
    QCOMPARE(log.messages(QtDebugMsg).filter("[PEERS] resync"), QStringList{line});
    // The service's text may contain personal data, so only its length may reach the log, at any
    // level.
    QVERIFY(log.all().filter("alice").isEmpty());
    QJsonObject expected{{"subscription_id", sub}, {"public_key", wgPublicKey()}, {"device_uid", deviceUid()}};
    if (call != "subscription")
        expected.insert("pools", QJsonArray{"de-fra"});
    // Counts the requests to all paths: a resync triggers no prepare or refresh of its own.
    QCOMPARE(m_fixture.gateway.requests().size(), 1);
    QCOMPARE(m_fixture.gateway.requestsTo(resyncPath).first().payloadJson(), expected);
    // Nothing changes on the client.
    QCOMPARE(m_fixture.settings->serversArray().at(0).toObject(), row);
}

void TestPeersRepair::failedDeletionsAreQueued()
{
    // Two rows of the subscription behind one peer, a row with another, and a pair queued
    // before; the service deletes only "peer-b".
    QJsonObject second = provisionedRow(owgCard);
    // A second card with the same settings, so both rows refer to "peer-old". The service must be
    // asked to delete that peer once, not once for each row.
    second.insert("peerCardId", "de-fra:ostrelo_peer_2");
    QJsonObject third = withPeerConfig(cardRow(cardOf(soloCard), sub), QJsonObject{{"peer_id", "peer-b"}, {"config", "c"}});
    // The last row belongs to the other subscription and has no peer.
    QVERIFY(m_fixture.store({provisionedRow(owgCard), second, third, cardRow(cardOf(hysteriaCard), otherSub)}));
    savePendingRevocations({{otherSub, "peer-x"}});
    // The answer depends on the peer id and not on the order of arrival, so the result holds
    // whichever deletion is sent first.
    m_fixture.gateway.setReplyChooser(deletePath, [](const TestGateway::Request &request) -> std::optional<Reply> {
        if (request.payloadJson().value("peer_id") == "peer-b")
            return Reply::json(QJsonObject());
        return Reply::json(QByteArray(R"({"message":"gone"})"), 500);
    });
    MessageLog log;

    // Sends a deletion for each peer of this subscription's rows. "peer-x", already queued for the
    // other subscription, is not sent along, as the list of deleted ids below shows.
    m_fixture.controller->forgetSubscription(sub);
    QTRY_VERIFY_WITH_TIMEOUT(!log.messages(QtWarningMsg).filter("[PEERS] revoke failed").isEmpty(), answerWaitMs);
    // The warning alone does not say that the queue was written, so the work is finished before
    // the file is read.
    QVERIFY(m_fixture.finish());

    QCOMPARE(deletedPeerIds(m_fixture.gateway), (QStringList{"peer-old", "peer-b"}));
    QCOMPARE(m_fixture.gateway.requestsTo(deletePath).first().payloadJson(),
             (QJsonObject{{"subscription_id", sub}, {"peer_id", "peer-old"}}));
    // One failed peer gives a count of 1, although two rows pointed to it.
    QCOMPARE(log.messages(QtWarningMsg).filter("[PEERS] revoke"),
             QStringList{"[PEERS] revoke failed for 1 tunnel(s), queued for retry"});
    // The failed deletion is added behind the pair that was already waiting. "peer-b" was deleted
    // and does not appear.
    QCOMPARE(storedQueue(), queueText({{otherSub, "peer-x"}, {sub, "peer-old"}}));
}

void TestPeersRepair::flushKeepsWhatFailsAgain()
{
    // The pair in the middle succeeds and the ones around it fail, so the flush has to carry on
    // after a failure and remove a pair from inside the queue. The pairs of both subscriptions are
    // sent, though only one is refreshed.
    const QList<PeerRevocation> queued{{sub, "peer-1"}, {otherSub, "peer-2"}, {sub, "peer-3"}};
    savePendingRevocations(queued);
    m_fixture.gateway.setReplyChooser(deletePath, [](const TestGateway::Request &request) -> std::optional<Reply> {
        if (request.payloadJson().value("peer_id") == "peer-2")
            return Reply::json(QJsonObject());
        return Reply::json(QByteArray(R"({"message":"later"})"), 503);
    });
    // A standing reply instead of a queued one, because two refreshes follow.
    m_fixture.gateway.setReply(locationsPath, Reply::json(QByteArray(R"({"pools": []})")));
    MessageLog log;

    // A refresh flushes the queue first. Both calls are made without the event loop in between, so
    // the second finds the first flush still under way.
    m_fixture.controller->refreshCards(sub);
    // A second flush while the first one sends leaves its pairs to it.
    m_fixture.controller->refreshCards(sub);
    QTRY_VERIFY_WITH_TIMEOUT(!log.messages(QtWarningMsg).filter("[PEERS] revoke failed").isEmpty(), answerWaitMs);
    QVERIFY(m_fixture.finish());

    // Each pair is sent once. Had the second refresh flushed as well, ids would appear twice here,
    // and the warning below could come twice.
    QCOMPARE(deletedPeerIds(m_fixture.gateway), (QStringList{"peer-1", "peer-2", "peer-3"}));
    QCOMPARE(log.messages(QtWarningMsg).filter("[PEERS] revoke"),
             QStringList{"[PEERS] revoke failed for 2 tunnel(s), queued for retry"});
    // The pairs that failed keep their order and are not stored twice.
    QCOMPARE(storedQueue(), queueText({{sub, "peer-1"}, {sub, "peer-3"}}));
}

void TestPeersRepair::storedQueueText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("sent"); // the peer ids a flush deletes

    // An empty array, broken text and a value that is not an array all count as an empty queue: no
    // request is made and the refresh goes on.
    QTest::newRow("an empty array") << "[]" << QStringList();
    QTest::newRow("not JSON") << "[{\"peer_id\":" << QStringList();
    QTest::newRow("an object") << R"({"subscription_id":"a","peer_id":"b"})" << QStringList();
    // Of the seven elements two can be sent. Passed over are one without a peer id, one with an
    // empty subscription, one whose peer id is the number 7, the number 5 and the string "x". The
    // extra field of "p1" and the changed field order of "p2" do no harm.
    QTest::newRow("incomplete and foreign elements are skipped")
        << R"([{"subscription_id":"s"},{"subscription_id":"","peer_id":"p0"},{"subscription_id":"s","peer_id":7},
              5,"x",{"subscription_id":"s","peer_id":"p1","extra":true},{"peer_id":"p2","subscription_id":"t"}])"
        << QStringList{"p1", "p2"};
}

void TestPeersRepair::storedQueueText()
{
    QFETCH(QString, text);
    QFETCH(QStringList, sent);

    // Written past savePendingRevocations(), which could not produce these texts.
    revocationSettings().setValue(queueKey, text);
    m_fixture.gateway.setReply(deletePath, Reply::json(QJsonObject()));
    // No reply is set for the card list, so the refresh fails. That signal marks its end, and it
    // also shows that the queue is flushed whether or not the cards can be fetched.
    QSignalSpy failed(m_fixture.controller.get(), &PeersImportController::cardsFailed);
    m_fixture.controller->refreshCards(sub);
    QTRY_COMPARE_WITH_TIMEOUT(failed.count(), 1, answerWaitMs);
    // With nothing to send this is true at once. An unexpected deletion is caught by the
    // comparison after finish().
    QTRY_COMPARE_WITH_TIMEOUT(deletedPeerIds(m_fixture.gateway).size(), sent.size(), answerWaitMs);
    if (!sent.isEmpty())
        QTRY_VERIFY_WITH_TIMEOUT(loadPendingRevocations().isEmpty(), answerWaitMs);
    QVERIFY(m_fixture.finish());

    QCOMPARE(deletedPeerIds(m_fixture.gateway), sent);
    // A text that holds nothing to send is left as it was; one that did is rewritten.
    QCOMPARE(QString::fromUtf8(storedQueue()), sent.isEmpty() ? text : QStringLiteral("[]"));
}

void TestPeersRepair::queueOutlivesTheProcess()
{
    const QList<PeerRevocation> queued{{sub, "peer-1"}, {sub, "peer-2"}, {otherSub, "peer-3"}};
    // Saved before the child starts, since the child finds its work in the settings file and not
    // in its input.
    savePendingRevocations(queued);
    // The first program's deletion of "peer-2" is never answered: it is killed then.
    bool stall = true;
    // The flag is captured by reference, so the same chooser stalls "peer-2" for the first program
    // and answers it for the second.
    m_fixture.gateway.setReplyChooser(deletePath, [&stall](const TestGateway::Request &request) -> std::optional<Reply> {
        if (stall && request.payloadJson().value("peer_id") == "peer-2")
            return Reply::stalled();
        return Reply::json(QJsonObject());
    });
    // The child needs the gateway's address, the certificate to trust and the keyring suffix.
    // Without the suffix it would not share this test's keyring entries.
    const QProcessEnvironment environment = testsupport::environmentWithChildInput(
        childInput, {{"gateway", m_fixture.gateway.baseUrl()},
                      {"ca", QString::fromLatin1(TestGateway::testCaPem())},
                      {"keyringSuffix", m_keyringSuffix}});

    QProcess first;
    first.setProcessEnvironment(environment);
    first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The program starts itself; the environment makes main() take the child's branch.
    first.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(first.waitForStarted());
    // "peer-1" leaves the queue once deleted; the rest stays while "peer-2" is sent.
    QTRY_COMPARE_WITH_TIMEOUT(deletedPeerIds(m_fixture.gateway), (QStringList{"peer-1", "peer-2"}), answerWaitMs);
    // The file already lacks "peer-1" while "peer-2" is unanswered, so the queue is saved after
    // each deletion and not once at the end of the flush.
    QTRY_COMPARE_WITH_TIMEOUT(storedQueue(), queueText({{sub, "peer-2"}, {otherSub, "peer-3"}}), answerWaitMs);
    // kill() gives the process no chance to save anything, so whatever the next program needs has
    // to be in the file by now.
    first.kill();
    QVERIFY(first.waitForFinished());
    QCOMPARE(storedQueue(), queueText({{sub, "peer-2"}, {otherSub, "peer-3"}}));

    // The next program sends what is left.
    stall = false;
    // Runs to its end this time, because nothing stalls any more, and its output carries the
    // report.
    const testsupport::ProgramResult second = testsupport::runSelf({}, environment);
    QVERIFY2(second.ok(), second.err.constData());
    QCOMPARE(testsupport::reportIn(second.out),
             (QJsonObject{{"emptied", true}, {"queue", "[]"}}));
    // "peer-2" appears twice, once from the killed program and once from the next. A deletion may
    // thus reach the service again, but "peer-1", which was confirmed, is not repeated, and
    // "peer-3" is not lost.
    QCOMPARE(deletedPeerIds(m_fixture.gateway), (QStringList{"peer-1", "peer-2", "peer-2", "peer-3"}));
    QCOMPARE(storedQueue(), QByteArray("[]"));
}

// Written out instead of using Qt Test's macro, because the same program also serves as the child.
// The application object comes first, since both branches need its event loop, and the child's
// branch comes before the test object, so a child does not run the cases.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    testsupport::runChildIfAsked(childInput, runRevocationChild);
    TestPeersRepair test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_peersrepair.moc"
