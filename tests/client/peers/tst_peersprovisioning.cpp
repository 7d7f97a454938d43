// Pool provisioning against the local test gateway: what a prepare request carries, the
// configuration stored for a prepared card (against an object written out in full), the
// outcomes of a pool request, the provisioning that follows a card refresh, the peer a
// prepared one replaces, and a real tunnel: the stored configuration of a provisioned peer
// brings up wireguard-go to a wireguard-go node in another namespace, and a ping crosses.

#include "peersimportcontroller.h"

#include "peerstesting.h"
#include "refusingrandom.h"

#include "cardrows.h"
#include "deviceidentity.h"
#include "logredaction.h"
#include "messagelog.h"
#include "netns.h"
#include "wireguardgo.h"

#include <QRegularExpression>
#include <QSignalSpy>

using namespace peerstesting;
using namespace qelv::peers;
using testsupport::MessageLog;
using Reply = testsupport::TestGateway::Reply;

namespace {

// The gateway requests, the emitted signals and the revocation queue are all compared with this
// one id, so the cases can build their expected values from it.
const QString sub = QStringLiteral("2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f");
const QString locationsPath = QStringLiteral("/v1/locations");
const QString preparePath = QStringLiteral("/v1/peers/prepare");
// The same text stands as the key of the second node in preparedOwg, and the expected
// configuration is built from it, so the two have to change together.
const QString serverKey = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");

// Frankfurt with an owg and a VLESS card, Amsterdam with a WireGuard card.
const char cards[] = R"({'pools': [
    {'card_id': 'de-fra:ostrelo_peer', 'pool': 'Frankfurt', 'proto': 'ostrelo_peer',
     'nodes': [{'endpoint': '203.0.113.5:51820', 'server_public_key': 'S1='}]},
    {'card_id': 'de-fra:vless_xhttp_cdn', 'pool': 'Frankfurt', 'proto': 'vless_xhttp_cdn', 'kind': 'client_config',
     'nodes': [{'endpoint': '198.51.100.9:443',
                'payload': {'uuid': '5d2c6b1e-0f7a-4d3b-9a1c-2e4f6a8b0c1d', 'host': 'cdn.example', 'path': '/xh'}}]},
    {'card_id': 'nl-ams:wireguard_peer', 'pool': 'Amsterdam', 'proto': 'wireguard_peer',
     'nodes': [{'endpoint': '203.0.113.8:51820', 'server_public_key': 'S2='}]}]})";

// The Frankfurt owg card as a prepare answer carries it, for the peer "peer-1".
const char preparedOwg[] = R"({'card_id': 'de-fra:ostrelo_peer', 'peer_id': 'peer-1', 'address': '10.8.0.2',
    'config': {'card_id': 'de-fra:ostrelo_peer', 'pool': 'Frankfurt', 'proto': 'ostrelo_peer',
               'nodes': [{'endpoint': '203.0.113.4', 'server_public_key': 'S0='},
                         {'endpoint': '203.0.113.5:51820',
                          'server_public_key': 'xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=',
                          'mtu': 1380, 'dns': ['9.9.9.9'], 'keepalive': 0, 'obfuscation': {'Jc': 4}}]}})";
// The kind is spelled with capitals here and in lower case in cards. The card must still be taken
// as a client-config card, which shows in the counts: "stored 1 of 1" beside an owg card and
// "stored 0 of 0" on its own.
const char preparedVless[] = R"({'card_id': 'de-fra:vless_xhttp_cdn', 'peer_id': '', 'address': '',
    'config': {'proto': 'vless_xhttp_cdn', 'kind': 'Client_Config', 'nodes': [{'endpoint': '198.51.100.9:443'}]}})";

// Builds the body of a prepare answer. Both lists are present even when empty, so a case that
// passes no skipped cards still sends "skipped": [].
QByteArray prepareAnswer(const QList<QJsonObject> &prepared, const QJsonArray &skipped = {})
{
    QJsonArray list;
    for (const QJsonObject &entry : prepared)
        list.append(entry);
    return QJsonDocument(QJsonObject{{"prepared", list}, {"skipped", skipped}}).toJson(QJsonDocument::Compact);
}

// The first container names, under "container", the key its settings lie under, so {"container":
// "x", "x": {...}} gives the inner object. A row without containers gives an empty object, which
// makes a comparison fail instead of stopping the program.
QJsonObject storedConfig(const ServersModel &model, int row)
{
    const QJsonObject element = model.getServerConfig(row).value("containers").toArray().first().toObject();
    return element.value(element.value("container").toString()).toObject();
}

} // namespace

// The slots run in the order they are declared, and the first case depends on that, since it needs
// a device without a key. The cases share one fixture, which is reset before and finished after
// each of them; the gateway's replies and the rows are set up inside the case that needs them.
class TestPeersProvisioning : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    // First: the device has no key yet, and none can be made.
    void withoutADeviceIdentity();
    void nothingToPrepare_data();
    void nothingToPrepare();
    void preparedPoolIsStored();
    void poolOutcomes_data();
    void poolOutcomes();
    void refreshProvisionsTheSubscription();
    void replacedPeerIsQueued();
    void provisionedPeerCarriesTraffic();

private:
    // The cards' rows, from a refresh.
    bool loadCards(const QByteArray &answer = compactText(cards));
    QList<QVariantList> provisionAndWait(const QString &poolKey, const Reply &answer);

    ControllerFixture m_fixture;
};

void TestPeersProvisioning::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    QVERIFY(m_fixture.start("peersprovisioning"));
}

void TestPeersProvisioning::cleanupTestCase()
{
    m_fixture.stop();
}

// Starts a case without the rows of the previous one. Cases that need rows fetch them with
// loadCards().
void TestPeersProvisioning::init()
{
    QVERIFY(m_fixture.reset({}));
}

// Qt Test calls this after a failed case too, so work a failed case left behind is ended before
// the next one starts.
void TestPeersProvisioning::cleanup()
{
    QVERIFY(m_fixture.finish());
}

bool TestPeersProvisioning::loadCards(const QByteArray &answer)
{
    // The spy is connected before the refresh, and the reply is queued before the request that
    // takes it. In the other order a fast answer could be missed or the request could find no
    // reply.
    QSignalSpy ready(m_fixture.controller.get(), &PeersImportController::cardsReady);
    m_fixture.gateway.queueReply(locationsPath, Reply::json(answer));
    m_fixture.controller->refreshCards(sub);
    // wait() reports only a signal that arrives after it was called. The count covers a signal
    // emitted inside refreshCards() itself, which wait() would not see.
    return ready.wait(answerWaitMs) || ready.count() == 1;
}

QList<QVariantList> TestPeersProvisioning::provisionAndWait(const QString &poolKey, const Reply &answer)
{
    // Each entry of the result holds the arguments of one poolProvisioned: the subscription, the
    // pool key, whether it succeeded, and the error text. Returning the whole list lets a caller
    // notice a signal emitted twice.
    QSignalSpy provisioned(m_fixture.controller.get(), &PeersImportController::poolProvisioned);
    m_fixture.gateway.queueReply(preparePath, answer);
    m_fixture.controller->provisionPool(sub, poolKey);
    // The caller judges what came; a time-out leaves the list empty.
    (void)QTest::qWaitFor([&] { return provisioned.count() > 0; }, answerWaitMs);
    return provisioned;
}

// Random numbers are refused while provisionPool() runs, so no key can be made and the call has to
// give up before it sends anything.
void TestPeersProvisioning::withoutADeviceIdentity()
{
    QSignalSpy provisioned(m_fixture.controller.get(), &PeersImportController::poolProvisioned);
    // Stays -1 if the call is never reached, which is neither "no signal" (0) nor "one signal"
    // (1).
    int atReturn = -1;
    {
        const RefusingRandom refusing;
        QVERIFY(refusing.isInstalled());
        m_fixture.controller->provisionPool(sub, "de-fra");
        // Read before any event loop runs, so a count of 1 means the signal came from inside the
        // call and not from a later answer.
        atReturn = int(provisioned.count());
    }

    QCOMPARE(atReturn, 1);
    QCOMPARE(provisioned.first(), (QVariantList{sub, "de-fra", false, "no device identity"}));
    QVERIFY(m_fixture.gateway.requests().isEmpty());
    // Once random numbers are available again a key can be had, so the refused attempt left
    // nothing behind that blocks one. The later cases compare against this key.
    QVERIFY(!wgPrivateKey().isEmpty());
}

// Each row takes away exactly one thing provisionPool() needs and keeps the other three, so a
// failure points at the check for that one.
void TestPeersProvisioning::nothingToPrepare_data()
{
    QTest::addColumn<bool>("model");
    QTest::addColumn<bool>("settings");
    QTest::addColumn<QString>("subscription");
    QTest::addColumn<QString>("pool");

    QTest::newRow("no pool key") << true << true << sub << "";
    QTest::newRow("no subscription") << true << true << "" << "de-fra";
    QTest::newRow("no servers model") << false << true << sub << "de-fra";
    QTest::newRow("no settings") << true << false << sub << "de-fra";
}

void TestPeersProvisioning::nothingToPrepare()
{
    QFETCH(bool, model);
    QFETCH(bool, settings);
    QFETCH(QString, subscription);
    QFETCH(QString, pool);

    // The fixture's controller has both its model and its settings, so the rows that lack one need
    // a controller of their own.
    PeersImportController controller(model ? m_fixture.model : nullptr, settings ? m_fixture.settings : nullptr);
    QSignalSpy provisioned(&controller, &PeersImportController::poolProvisioned);
    controller.provisionPool(subscription, pool);
    // No event loop has run since the call, so the answer has to be given synchronously. The
    // signal repeats the arguments as they were passed, the empty ones included.
    QCOMPARE(provisioned.count(), 1);
    QCOMPARE(provisioned.first(), (QVariantList{subscription, pool, false, "no pool to prepare"}));
    QVERIFY(m_fixture.gateway.requests().isEmpty());
}

void TestPeersProvisioning::preparedPoolIsStored()
{
    // The cards come first because the configuration is stored in a row that already exists. The
    // index is used again after provisioning, which therefore must not move the row.
    QVERIFY(loadCards());
    const int frankfurt = m_fixture.rowOf("de-fra:ostrelo_peer");
    QVERIFY(frankfurt >= 0);
    MessageLog log;

    // One second of slack for the lower bound of the creation time, which is stored in whole
    // seconds.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    const QList<QVariantList> outcome = provisionAndWait(
        "de-fra", Reply::json(prepareAnswer({json(preparedOwg), json(preparedVless)},
                                            {QJsonObject{{"card_id", "de-fra:hysteria2"}, {"reason", "plan"}}})));
    // Success with an empty error, although the service skipped one card and another is a
    // client-config card: one stored peer is enough.
    QCOMPARE(outcome, (QList<QVariantList>{{sub, "de-fra", true, ""}}));

    const QList<testsupport::TestGateway::Request> requests = m_fixture.gateway.requestsTo(preparePath);
    QCOMPARE(requests.size(), 1);
    // Compared as a whole object, so an added field fails as surely as a missing one. The pool key
    // is the part of the card id before the colon: "de-fra:ostrelo_peer" belongs to "de-fra".
    QCOMPARE(requests.first().payloadJson(),
             (QJsonObject{{"subscription_id", sub}, {"device_uid", deviceUid()}, {"public_key", wgPublicKey()},
                          {"device_name", deviceName()}, {"platform", "windows"}, {"pools", QJsonArray{"de-fra"}}}));

    // Two fields are taken out before the comparison: the creation time, which differs on each
    // run, and last_config, which repeats the rest as text and is checked on its own below.
    QJsonObject config = storedConfig(*m_fixture.model, frankfurt);
    const QString createdAt = config.take("config_created_at").toString();
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(createdAt).hasMatch(),
             qPrintable(createdAt));
    // The milliseconds are cut from the bound as well, since the stamp has none. With a start at
    // 12:00:05.700 the bound is 12:00:04.700, cut to 12:00:04.000, and a stamp of 12:00:05 passes.
    QVERIFY(QDateTime::fromString(createdAt, Qt::ISODate) >= before.addMSecs(-before.time().msec()));
    const QByteArray lastConfig = config.take("last_config").toString().toUtf8();
    const QString expectedText = "[Interface]\nPrivateKey = " + wgPrivateKey()
        + "\nAddress = 10.8.0.2/32\nDNS = 9.9.9.9\nMTU = 1380\nJc = 4\n\n[Peer]\nPublicKey = " + serverKey
        + "\nAllowedIPs = 0.0.0.0/0\nEndpoint = 203.0.113.5:51820\nPersistentKeepalive = 25\n";
    // JSON comparison tells numbers from strings, so the types count here: the port is a number,
    // while mtu, persistent_keep_alive and Jc are strings, although the answer carries 1380 and 4
    // as numbers.
    const QJsonObject expected{
        {"config", expectedText},        {"client_priv_key", wgPrivateKey()}, {"client_pub_key", wgPublicKey()},
        {"client_ip", "10.8.0.2"},       {"server_pub_key", serverKey},       {"hostName", "203.0.113.5"},
        {"port", 51820},                 {"mtu", "1380"},                     {"allowed_ips", QJsonArray{"0.0.0.0/0"}},
        {"persistent_keep_alive", "25"}, {"Jc", "4"},                         {"peer_id", "peer-1"},
    };
    QCOMPARE(config, expected);
    // last_config is the same object with its creation time but without last_config itself. The
    // bytes can be compared because QJsonObject writes its keys in sorted order.
    QJsonObject withTime = expected;
    withTime.insert("config_created_at", createdAt);
    QCOMPARE(lastConfig, QJsonDocument(withTime).toJson(QJsonDocument::Compact));
    // Dialled at once from now on.
    QVERIFY(m_fixture.model->peerRowHasConfig(frankfurt));
    QVERIFY(m_fixture.controller->ensureTunnel(frankfurt));

    // The skipped card is logged with its reason before the totals. The VLESS card appears in
    // neither number of "1 of 1", because client-config cards are not counted as peers to store.
    const QStringList lines = log.messages(QtDebugMsg).filter("[PEERS] prepare pool");
    QCOMPARE(lines, (QStringList{R"([PEERS] prepare pool "de-fra" skipped "de-fra:hysteria2" "plan")",
                                 R"([PEERS] prepare pool "de-fra" : stored 1 of 1 cards)"}));
}

void TestPeersProvisioning::poolOutcomes_data()
{
    QTest::addColumn<Reply>("answer");
    QTest::addColumn<QVariantList>("outcome"); // ok and error of poolProvisioned
    QTest::addColumn<QString>("line");         // a line of the pool handler; empty: none checked

    // value() returns a copy, so the card is taken out, changed and put back. Changing it again
    // for the next answer does not touch the one already stored in withoutNodes.
    QJsonObject withoutNodes = json(preparedOwg);
    QJsonObject card = withoutNodes.value("config").toObject();
    card.insert("nodes", QJsonArray());
    withoutNodes.insert("config", card);
    QJsonObject unusable = json(preparedOwg);
    // Unlike the nodes that are accepted elsewhere, this endpoint names no port.
    card.insert("nodes", QJsonArray{json("{'endpoint': '203.0.113.5', 'server_public_key': 'S='}")});
    unusable.insert("config", card);
    QJsonObject noCard = json(preparedOwg);
    noCard.remove("config");

    // A pool of client-config cards alone has nothing to store, so both counts are 0 and the
    // outcome is a failure even though the request itself succeeded.
    QTest::newRow("only client-config cards")
        << Reply::json(prepareAnswer({json(preparedVless)})) << QVariantList{false, "no dialable card"}
        << R"([PEERS] prepare pool "de-fra" : stored 0 of 0 cards)";
    // Nothing stored is nothing to dial: reported as a failure.
    QTest::newRow("a card with no usable node")
        << Reply::json(prepareAnswer({unusable})) << QVariantList{false, "no dialable card"}
        << R"([PEERS] prepare pool "de-fra" : card "de-fra:ostrelo_peer" not dialable: "card has no enabled endpoint with a server key")";
    QTest::newRow("a card without nodes")
        << Reply::json(prepareAnswer({withoutNodes})) << QVariantList{false, "no dialable card"}
        << R"([PEERS] prepare pool "de-fra" : card "de-fra:ostrelo_peer" not dialable: "prepared card without nodes")";
    // A missing card reads as an empty object, so it ends in the same message as a card whose node
    // list is empty.
    QTest::newRow("an entry without its card")
        << Reply::json(prepareAnswer({noCard})) << QVariantList{false, "no dialable card"}
        << R"([PEERS] prepare pool "de-fra" : card "de-fra:ostrelo_peer" not dialable: "prepared card without nodes")";
    // The error passed on is the whole body of the answer as it came, not the value of its
    // "message" field.
    QTest::newRow("the service refuses: its text")
        << Reply::json(QByteArray(R"({"message":"no plan"})"), 403) << QVariantList{false, R"({"message":"no plan"})"}
        << "";
}

void TestPeersProvisioning::poolOutcomes()
{
    QFETCH(Reply, answer);
    QFETCH(QVariantList, outcome);
    QFETCH(QString, line);

    QVERIFY(loadCards());
    // The row as the refresh left it, without a peer configuration. None of the outcomes here may
    // change it.
    const QJsonObject before = m_fixture.model->getServerConfig(m_fixture.rowOf("de-fra:ostrelo_peer"));
    MessageLog log;
    const QList<QVariantList> emitted = provisionAndWait("de-fra", answer);
    // The lists are joined: {sub, "de-fra"} and {false, "no dialable card"} make the four
    // arguments of one signal. Comparing the whole list also rules out a second signal.
    QCOMPARE(emitted, (QList<QVariantList>{QVariantList{sub, "de-fra"} + outcome}));
    if (!line.isEmpty())
        QVERIFY2(log.messages(QtDebugMsg).contains(line), qPrintable(log.all().join('\n')));
    QCOMPARE(m_fixture.model->getServerConfig(m_fixture.rowOf("de-fra:ostrelo_peer")), before);
}

// With provisioning asked for, one refresh leads to two requests: the cards are fetched, and a
// prepare for the subscription follows without a further call.
void TestPeersProvisioning::refreshProvisionsTheSubscription()
{
    MessageLog log;
    // The prepared cards are the listed ones themselves, picked by position: 0 is the Frankfurt
    // owg card and 2 the Amsterdam one. Reordering cards would break this.
    const QJsonObject amsterdam{{"card_id", "nl-ams:wireguard_peer"}, {"peer_id", "peer-2"}, {"address", "10.8.0.3"},
                                {"config", json(cards).value("pools").toArray().at(2)}};
    QJsonObject owg = json(preparedOwg);
    owg.insert("config", json(cards).value("pools").toArray().at(0));
    // Both replies are in place before the refresh, because the prepare is sent by the controller
    // itself and the case has no moment in between to queue one.
    m_fixture.gateway.queueReply(preparePath, Reply::json(prepareAnswer({owg, amsterdam})));
    m_fixture.gateway.queueReply(locationsPath, Reply::json(compactText(cards)));
    m_fixture.controller->refreshCards(sub, true);
    // The summary line serves as the end mark. The rows are read right after it appears, so it has
    // to be logged after the configurations are stored.
    QTRY_VERIFY_WITH_TIMEOUT(!log.messages(QtDebugMsg).filter("[PEERS] prepare for").isEmpty(), answerWaitMs);

    // The subscription as a whole: no "pools" in the request.
    const QList<testsupport::TestGateway::Request> requests = m_fixture.gateway.requestsTo(preparePath);
    QCOMPARE(requests.size(), 1);
    QVERIFY(!requests.first().payloadJson().contains("pools"));
    QCOMPARE(requests.first().payloadJson().value("platform").toString(), "windows");
    QVERIFY(m_fixture.model->peerRowHasConfig(m_fixture.rowOf("de-fra:ostrelo_peer")));
    QCOMPARE(storedConfig(*m_fixture.model, m_fixture.rowOf("nl-ams:wireguard_peer")).value("peer_id").toString(),
             "peer-2");
    // The subscription appears in the line only as logPrefix() renders it, and the line must come
    // exactly once.
    QCOMPARE(log.messages(QtDebugMsg).filter("[PEERS] prepare for"),
             QStringList{"[PEERS] prepare for \"" + qelv::logPrefix(sub) + "\" : stored 2 of 2 pools, skipped 0"});

    // A refresh without provisioning prepares nothing.
    QVERIFY(loadCards());
    // The count covers the whole case, so 1 is the request of the first refresh and the second
    // added none.
    QCOMPARE(m_fixture.gateway.requestsTo(preparePath).size(), 1);
}

void TestPeersProvisioning::replacedPeerIsQueued()
{
    QVERIFY(loadCards());
    // The size checks that one answer was signalled; whether it stored the peer shows in the
    // checks that follow.
    QCOMPARE(provisionAndWait("de-fra", Reply::json(prepareAnswer({json(preparedOwg)}))).size(), 1);
    // The same peer again replaces nothing.
    QCOMPARE(provisionAndWait("de-fra", Reply::json(prepareAnswer({json(preparedOwg)}))).size(), 1);
    QVERIFY(loadPendingRevocations().isEmpty());

    // The same card with another peer id. The row goes from "peer-1" to "peer-9", so "peer-1" is
    // no longer used by this device and has to be deleted at the service.
    QJsonObject renewed = json(preparedOwg);
    renewed.insert("peer_id", "peer-9");
    QCOMPARE(provisionAndWait("de-fra", Reply::json(prepareAnswer({renewed}))).size(), 1);
    QCOMPARE(storedConfig(*m_fixture.model, m_fixture.rowOf("de-fra:ostrelo_peer")).value("peer_id").toString(),
             "peer-9");
    // The pair keeps the subscription next to the peer id, since a deletion request names both.
    QCOMPARE(loadPendingRevocations(), (QList<PeerRevocation>{{sub, "peer-1"}}));
}

void TestPeersProvisioning::provisionedPeerCarriesTraffic()
{
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_REQUIRE_TOOL("ping");
    VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE();

    // The device's side and the node's side, joined by a veth pair.
    testsupport::NetworkNamespace device;
    testsupport::NetworkNamespace node;
    VELMORIN_REQUIRE_NETNS(device);
    VELMORIN_REQUIRE_NETNS(node);
    QString error;
    // The other end of the pair is created directly in the node's namespace, which is why its
    // address is set by the node below and not by the device.
    QVERIFY2(device.ipAll({{"link", "add", "vdev", "type", "veth", "peer", "name", "vnode", "netns", node.name()},
                           {"address", "add", "10.78.0.1/24", "dev", "vdev"},
                           {"link", "set", "vdev", "up"}},
                          &error),
             qPrintable(error));
    QVERIFY2(node.ipAll({{"address", "add", "10.78.0.2/24", "dev", "vnode"}, {"link", "set", "vnode", "up"}}, &error),
             qPrintable(error));

    // The keys come back empty when they could not be made, and the node could not be configured
    // with them.
    const testsupport::WireguardKeys nodeKeys = testsupport::generateWireguardKeys();
    QVERIFY(!nodeKeys.privateKey.isEmpty());
    // Declared after the namespaces, so it is destroyed before the namespace it runs in.
    testsupport::WireguardGoInNamespace server(node, "vpn");
    QCOMPARE(server.setConf(QStringLiteral("[Interface]\nPrivateKey = %1\nListenPort = 51820\n\n"
                                           "[Peer]\nPublicKey = %2\nAllowedIPs = 10.9.0.2/32\n")
                                .arg(nodeKeys.privateKey, wgPublicKey())),
             QString());
    // A WireGuard configuration carries no interface address, so it is added separately.
    QVERIFY2(node.ipAll({{"address", "add", "10.9.0.1/24", "dev", server.interfaceName()},
                         {"link", "set", server.interfaceName(), "up"}},
                        &error),
             qPrintable(error));

    // The node as the service describes it, and its peer for this device.
    const QByteArray answer = QStringLiteral(R"({"pools": [{"card_id": "lab:wireguard_peer", "pool": "Lab",
        "proto": "wireguard_peer", "nodes": [{"endpoint": "10.78.0.2:51820", "server_public_key": "%1",
        "mtu": 1380, "keepalive": 5}]}]})").arg(nodeKeys.publicKey).toUtf8();
    // The refresh creates the row that the prepared peer is then stored in.
    QVERIFY(loadCards(answer));
    const QJsonObject prepared{{"card_id", "lab:wireguard_peer"}, {"peer_id", "peer-lab"}, {"address", "10.9.0.2"},
                               {"config", QJsonDocument::fromJson(answer).object().value("pools").toArray().at(0)}};
    // Index 2 is the success flag. After a time-out value() gives an empty list and then an
    // invalid QVariant, so the comparison fails without reading past the end.
    QCOMPARE(provisionAndWait("lab", Reply::json(prepareAnswer({prepared}))).value(0).value(2), QVariant(true));
    const QString stored = storedConfig(*m_fixture.model, m_fixture.rowOf("lab:wireguard_peer")).value("config").toString();

    testsupport::WireguardGoInNamespace client(device, "vpc");
    QString stripped;
    // The stored text goes in unchanged; stripped receives what was left of it for wg.
    QCOMPARE(client.setConf(stored, &stripped), QString());
    // What only wg-quick reads is gone; the keys and the endpoint are what wg applies.
    QVERIFY(!stripped.contains("Address") && !stripped.contains("DNS") && !stripped.contains("MTU"));
    // Address and MTU were stripped, so they are applied by hand as wg-quick would. The prefix is
    // /24 and not the /32 of the stored text, because that gives the interface a route to
    // 10.9.0.1.
    QVERIFY2(device.ipAll({{"address", "add", "10.9.0.2/24", "dev", client.interfaceName()},
                           {"link", "set", client.interfaceName(), "mtu", "1380", "up"}},
                          &error),
             qPrintable(error));

    QByteArray output;
    // One packet is enough: WireGuard holds it back, makes the handshake it needs, and then sends
    // it.
    const int code = device.execute("ping", {"-c", "1", "-W", "5", "10.9.0.1"}, &output, nullptr, 15000);
    QVERIFY2(code == 0, output.constData());
    // The node saw a handshake from the device's key.
    bool handshake = false;
    // In a peer's line field 0 is its public key and field 4 the time of its latest handshake, 0
    // if there was none. Other lines do not match the device's public key.
    for (const QStringList &fields : server.dump()) {
        if (fields.value(0) == wgPublicKey() && fields.value(4).toLongLong() > 0)
            handshake = true;
    }
    QVERIFY(handshake);
}

// The tests need an event loop for the gateway's answers but no display, so a QCoreApplication is
// enough.
QTEST_GUILESS_MAIN(TestPeersProvisioning)
#include "tst_peersprovisioning.moc"
