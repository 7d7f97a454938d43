/*
 * Runs the server list model through the life of its peer-card rows: refreshing a subscription,
 * provisioning and invalidating card configurations, pruning and dropping rows. Small builders
 * write out the rows as JSON, the model is filled with them, and each test then looks at the
 * model, its signals and the settings behind it. Several tests build a second model over the same
 * settings to show that a restart gives the same rows and selection. One table goes past the model
 * and feeds the merge of stored and refreshed rows directly.
 */
#include "serverstesting.h"

#include "logger.h"
#include "peercardmerge.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace {

const QString subscriptionA = QStringLiteral("A7f3-subscription-key-c9e0");
const QString subscriptionB = QStringLiteral("B51d-subscription-key-2aa4");

// One card of a pool as the peer-card controller describes it in a row.
QJsonObject card(const QString &cardId, const QString &kind, const QString &protocol, const QString &container,
                 const QJsonObject &payload = {})
{
    QJsonObject node{{"endpoint", "203.0.113.5:51820"}, {"dns", QJsonArray{"9.9.9.9"}}};
    // A node without a payload lacks the key altogether, which is how ordinary peer cards differ
    // from client-config cards here.
    if (!payload.isEmpty())
        node.insert("payload", payload);
    return {{"cardId", cardId}, {"kind", kind},      {"proto", protocol},
            {"protocol", protocol}, {"container", container}, {"nodes", QJsonArray{node}}};
}

QJsonObject peerCard(const QString &cardId)
{
    return card(cardId, "peer", "owg", "ostrelo-owg");
}

// payloadRevision becomes the uuid, the one payload member that varies, so two cards with
// different revisions have different fingerprints. The hash constants further down are taken over
// exactly this payload and must be computed anew if its server, port or keys change.
QJsonObject clientConfigCard(const QString &cardId, const QString &payloadRevision)
{
    return card(cardId, "client_config", "vless", "ostrelo-xray",
                QJsonObject{{"server", "198.51.100.9"}, {"port", 443}, {"uuid", payloadRevision}});
}

// A pool row as the peer-card controller hands it over, written out for the cards of this
// file: the keys that follow the current card hold that card's values, every card has
// one node at 203.0.113.5:51820 with the resolver 9.9.9.9, a client-config card dials its
// payload's 198.51.100.9:443 and already carries its client configuration.
QJsonObject poolRow(const QString &subscription, const QString &pool, const QJsonArray &cards, int current = 0)
{
    const QJsonObject currentCard = cards.at(current).toObject();
    const QString cardId = currentCard.value("cardId").toString();
    const QString protocol = currentCard.value("protocol").toString();
    const QString container = currentCard.value("container").toString();
    const QString kind = currentCard.value("kind").toString();
    const bool clientConfig = kind == "client_config";
    // The card id goes into the text, so a test can see which card a configuration came from.
    const QJsonObject built{{"config", "built-from-" + cardId}};
    // A configuration is stored twice, under the protocol key and under the container name. A peer
    // card starts with empty objects in both places, since its configuration arrives later through
    // setPeerConfig().
    const QJsonObject containerConfig = clientConfig
        ? QJsonObject{{"container", container}, {protocol, built}, {container, built}}
        : QJsonObject{{"container", container}, {protocol, QJsonObject()}, {container, QJsonObject()}};
    return {{"name", pool},
            {"config_version", 2},
            {"peerSubscriptionId", subscription},
            {"peerPoolKey", pool},
            {"peerVariants", cards},
            {"api_config", QJsonObject{{"auth_data", QJsonObject{{"api_key", subscription}}},
                                       {"service_protocol", protocol}}},
            {"displayInfo", QJsonObject{{"pool", pool}, {"protocol", protocol}, {"proto", protocol}, {"kind", kind}}},
            {"hostName", clientConfig ? "198.51.100.9" : "203.0.113.5"},
            {"port", clientConfig ? 443 : 51820},
            {"node_ips", QJsonArray{"203.0.113.5"}},
            {"node_ports", QJsonObject{{"203.0.113.5", 51820}}},
            {"dns1", "9.9.9.9"},
            {"dns2", "9.9.9.9"},
            {"peerNodes", currentCard.value("nodes")},
            {"peerCardId", cardId},
            {"containers", QJsonArray{containerConfig}},
            {"defaultContainer", container}};
}

// A server the user added: it has neither a subscription id nor a card id, so refreshing or
// dropping a subscription must leave it alone.
QJsonObject ownServer(const QString &host)
{
    return {{"hostName", host}, {"description", host}, {"defaultContainer", "ostrelo-wireguard"},
            {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-wireguard"},
                                                  {"wireguard", QJsonObject{{"last_config", "{}"}}}}}}};
}

QJsonObject provisioned(const QString &config)
{
    return {{"config", config}, {"config_created_at", "2024-05-01T10:00:00Z"}};
}

// Lists the rows in model order by card id, with the host name for rows that have none, so one
// comparison covers which rows exist and where they are.
QStringList cardIds(const ServersModel &model)
{
    QStringList ids;
    for (int i = 0; i < model.rowCount(); ++i) {
        const QString id = model.peerCardId(i);
        ids.append(id.isEmpty() ? model.data(i, ServersModel::HostNameRole).toString() : id);
    }
    return ids;
}

QJsonObject row(const ServersModel &model, int index)
{
    return model.serverRow(index);
}

// sha256sum of the compact payload arrays of the client-config cards of this file:
// [{"port":443,"server":"198.51.100.9","uuid":"p1"}], and the same with "p2".
const QString payloadHashP1 = QStringLiteral("594e93a5de7d652b49cc22f6f5408d45fad9ba1d88615c4503e310fcdf3f5265");
const QString payloadHashP2 = QStringLiteral("685531bc358301c2db0ea2d5b22954f91fc5457e005752b5c36d43d96ea70be7");

// A row as a first refresh stores it: with the payload fingerprint of its current card.
QJsonObject withPayloadHash(QJsonObject row, const QString &hash)
{
    // The fingerprint is kept per card in a map and repeated at row level for the current card;
    // merge() checks that the two agree.
    row.insert("peerPayloadHashes", QJsonObject{{row.value("peerCardId").toString(), hash}});
    row.insert("peerPayloadHash", hash);
    return row;
}

// Reads the configuration of the first container under the key that the container's own
// "container" value names. With container "ostrelo-owg" it looks up "ostrelo-owg" and then
// "config". A missing step gives an empty string instead of an error.
QString currentConfig(const QJsonObject &row)
{
    const QJsonObject container = row.value("containers").toArray().first().toObject();
    return container.value(container.value("container").toString()).toObject().value("config").toString();
}

} // namespace

// The settings object is made once for the whole class and only cleared between tests, so a test
// that wants a restart creates a second Settings over the same folder.
class TestPeerCardRows : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private slots:
    // setUpStore() prepares the folder before the first Settings object is created.
    void initTestCase()
    {
        QVERIFY(setUpStore("peercardrows"));
        m_settings = std::make_shared<Settings>();
    }

    void init() { m_settings->clearSettings(); }

    void refreshSequenceAcrossRestart();
    void answerWithoutTheSubscription_data();
    void answerWithoutTheSubscription();
    void merge_data();
    void merge();
    void selectedCardFollowsItsPool_data();
    void selectedCardFollowsItsPool();

    void pruneAbsentRows_data();
    void pruneAbsentRows();
    void removalKeepsDefaultIdentityInStep();
    void removingEveryRowLeavesNoSelection();
    void dropWithoutRowsOrIdChangesNothing();
    void subscriptionIdsReachTheLogAsPrefixes();

    void setPeerConfig_data();
    void setPeerConfig();
    void invalidateAndReprovision();
    void markPeerConnected_data();
    void markPeerConnected();
    void peerRowHasConfig_data();
    void peerRowHasConfig();
};

// The life of a subscription's pool rows: first fetch, provisioning, a refresh with a
// changed client payload and an invalidated card, a refresh with cards and a pool gone,
// and a restart over the same settings folder.
void TestPeerCardRows::refreshSequenceAcrossRestart()
{
    auto model = modelOver({ownServer("203.0.113.1")});
    // Follows the model's signals through the rest of the test and reports a test failure if, say,
    // a row count changes without the matching begin and end signals.
    QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);

    // First fetch: nothing provisioned yet.
    model->syncPeerCards(subscriptionA, {poolRow(subscriptionA, "tallinn", {peerCard("tallinn:owg"), clientConfigCard("tallinn:vless", "p1")}),
                                 poolRow(subscriptionA, "vilnius", {clientConfigCard("vilnius:vless", "p1")}),
                                 poolRow(subscriptionA, "riga", {peerCard("riga:owg")})});
    model->syncPeerCards(subscriptionB, {poolRow(subscriptionB, "oslo", {peerCard("oslo:owg")})});
    QCOMPARE(cardIds(*model),
             (QStringList{"203.0.113.1", "tallinn:owg", "vilnius:vless", "riga:owg", "oslo:owg"}));
    // The peer card holds just its empty placeholder, so the row has no usable configuration until
    // it is provisioned.
    QVERIFY(!model->peerRowHasConfig(1));
    QVERIFY(model->peerRowHasConfig(2)); // built from the card's own payload
    QVERIFY(!model->peerRowHasConfig(3));

    // Provisioning the current card of two pools and a variant card of one.
    QSignalSpy dataChanged(model.get(), &QAbstractItemModel::dataChanged);
    model->setPeerConfig("tallinn:owg", provisioned("[Interface] tallinn"));
    model->setPeerConfig("riga:owg", provisioned("[Interface] riga"));
    // Both configurations belong to the current card of their row, so each call changes a visible
    // row.
    QCOMPARE(dataChanged.size(), 2);
    QVERIFY(model->peerRowHasConfig(1));
    QVERIFY(model->peerRowHasConfig(3));
    // Row 3 is riga. Choosing it also stores its card id and an identity text, and these let the
    // choice survive when row numbers move.
    model->setDefaultServerIndex(3);
    QCOMPARE(m_settings->selectedPeerCardId(), QString("riga:owg"));
    QCOMPARE(m_settings->defaultServerIdentity(), QString("peer:riga:owg"));

    // Refresh: the service changed vilnius' payload; riga was invalidated meanwhile.
    model->invalidatePeerConfig("riga:owg");
    // Read before the refresh. The rows were handed over without any hash, so a value here shows
    // that the first sync computed it.
    const QString oldVilniusHash = row(*model, 2).value("peerPayloadHash").toString();
    const QJsonObject changedVilnius = clientConfigCard("vilnius:vless", "p2");
    model->syncPeerCards(subscriptionA, {poolRow(subscriptionA, "tallinn", {peerCard("tallinn:owg"), clientConfigCard("tallinn:vless", "p1")}),
                                 poolRow(subscriptionA, "vilnius", {changedVilnius}),
                                 poolRow(subscriptionA, "riga", {peerCard("riga:owg")})});
    // The refreshed rows are placed behind all others, so oslo moves up to 1 and riga goes from 3
    // to 4. Code that held a row number across a refresh now points at another server.
    QCOMPARE(cardIds(*model),
             (QStringList{"203.0.113.1", "oslo:owg", "tallinn:owg", "vilnius:vless", "riga:owg"}));
    // The refreshed row arrived with an empty placeholder; the configuration was carried over from
    // the stored row.
    QCOMPARE(currentConfig(row(*model, 2)), QString("[Interface] tallinn"));
    QVERIFY(model->peerRowHasConfig(2));
    const QJsonObject vilnius = row(*model, 3);
    QCOMPARE(vilnius.value("peerPayloadHash").toString(), payloadHashP2);
    QCOMPARE(oldVilniusHash, payloadHashP1);
    // The uuid went from p1 to p2 and so did the fingerprint. What is stored no longer fits the
    // payload, and the row counts as unprovisioned until a new configuration is set.
    QCOMPARE(vilnius.value("peerConfigStale").toBool(), true);
    QVERIFY(!model->peerRowHasConfig(3));
    QCOMPARE(currentConfig(row(*model, 4)), QString("[Interface] riga")); // kept, but stale
    QVERIFY(!model->peerRowHasConfig(4));
    // The default followed the riga row from 3 to 4.
    QCOMPARE(model->getDefaultServerIndex(), 4);

    // Refresh: riga's card was replaced by another of its pool, vilnius is gone.
    model->setPeerConfig("riga:owg", provisioned("[Interface] riga again"));
    // Created after the earlier moves, so the counts below belong to the next refresh alone.
    QSignalSpy defaultChanged(model.get(), &ServersModel::defaultServerIndexChanged);
    QSignalSpy processedChanged(model.get(), &ServersModel::processedServerIndexChanged);
    // Without vilnius in the answer its row must go. Riga stays as a pool, but the selected card
    // riga:owg is replaced by riga:owg2.
    model->syncPeerCards(subscriptionA, {poolRow(subscriptionA, "tallinn", {peerCard("tallinn:owg"), clientConfigCard("tallinn:vless", "p1")}),
                                 poolRow(subscriptionA, "riga", {peerCard("riga:owg2")})});
    QCOMPARE(cardIds(*model), (QStringList{"203.0.113.1", "oslo:owg", "tallinn:owg", "riga:owg2"}));
    // The selection looks for its pool when its card is gone, and takes the pool's new card.
    QCOMPARE(m_settings->selectedPeerCardId(), QString("riga:owg2"));
    QCOMPARE(model->getDefaultServerIndex(), 3);
    QCOMPARE(m_settings->defaultServerIdentity(), QString("peer:riga:owg2"));
    QCOMPARE(model->getProcessedServerIndex(), 3);
    // Several stored values change during this refresh, yet listeners hear of one move, directly
    // to the final row 3.
    QCOMPARE(defaultChanged.size(), 1);
    QCOMPARE(defaultChanged.first().first().toInt(), 3);
    QCOMPARE(processedChanged.size(), 1);
    // The configuration set for riga:owg just before is not passed on to the new card of the same
    // pool.
    QVERIFY(!model->peerRowHasConfig(3)); // a new card, never provisioned
    // Taken from the settings, because the restarted model must find exactly these rows.
    const QJsonArray beforeRestart = m_settings->serversArray();
    QCOMPARE(beforeRestart.size(), model->rowCount());

    // Restart: a new facade and model over the same folder see the same rows and choice.
    auto restartedSettings = std::make_shared<Settings>();
    ServersModel restarted(restartedSettings);
    restarted.resetModel();
    QCOMPARE(restartedSettings->serversArray(), beforeRestart);
    QCOMPARE(cardIds(restarted), cardIds(*model));
    QCOMPARE(restarted.getDefaultServerIndex(), 3);
    QCOMPARE(restarted.getProcessedServerIndex(), 3);
    QVERIFY(restarted.peerRowHasConfig(2));
    QCOMPARE(currentConfig(row(restarted, 2)), QString("[Interface] tallinn"));
    // The whole object is compared, including its creation time, and under both keys.
    const QJsonObject tallinn = row(restarted, 2).value("containers").toArray().first().toObject();
    QCOMPARE(tallinn.value("ostrelo-owg").toObject(), provisioned("[Interface] tallinn"));
    QCOMPARE(tallinn.value("owg").toObject(), provisioned("[Interface] tallinn"));
}

// An answer that holds no row of the requested subscription is treated as no information, not as
// the news that all its pools are gone. Taking rows away on purpose is the task of
// dropPeerCards().
void TestPeerCardRows::answerWithoutTheSubscription_data()
{
    QTest::addColumn<QJsonArray>("answer");
    QTest::newRow("empty answer") << QJsonArray();
    QTest::newRow("rows of another subscription only") << QJsonArray{poolRow(subscriptionB, "oslo", {peerCard("oslo:owg")})};
    QTest::newRow("rows without a subscription id")
        << QJsonArray{poolRow(QString(), "oslo", {peerCard("oslo:owg")})};
}

void TestPeerCardRows::answerWithoutTheSubscription()
{
    QFETCH(QJsonArray, answer);
    const QJsonArray stored{ownServer("203.0.113.1"), poolRow(subscriptionA, "riga", {peerCard("riga:owg")})};
    auto model = modelOver(stored);
    model->setDefaultServerIndex(1);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy defaultChanged(model.get(), &ServersModel::defaultServerIndexChanged);

    model->syncPeerCards(subscriptionA, answer);
    // No reset at all, so views keep their scroll position and selection.
    QCOMPARE(reset.size(), 0);
    QCOMPARE(defaultChanged.size(), 0);
    QCOMPARE(m_settings->serversArray(), stored);
    QCOMPARE(model->getDefaultServerIndex(), 1);
    QCOMPARE(m_settings->selectedPeerCardId(), QString("riga:owg"));
}

// The merge of one stored row and its refreshed row, card by card.
void TestPeerCardRows::merge_data()
{
    QTest::addColumn<QJsonObject>("stored");
    QTest::addColumn<QJsonObject>("incoming");
    QTest::addColumn<QString>("expectedConfig");   // of the current card, "" for none
    QTest::addColumn<bool>("expectedStale");
    QTest::addColumn<QStringList>("expectedSaved"); // cards in "peerVariantConfigs"

    // Makes the given text the current configuration of the row, under both the protocol key and
    // the container name.
    const auto withConfig = [](QJsonObject row, const QString &config) {
        const QJsonObject proto{{"config", config}};
        row.insert("containers", QJsonArray{QJsonObject{{"container", "ostrelo-owg"}, {"owg", proto}, {"ostrelo-owg", proto}}});
        return row;
    };
    // Adds a saved configuration for one card and keeps those already there. The container is the
    // same for each card, as the merge is meant to match saved entries by card id.
    const auto saved = [](QJsonObject row, const QString &cardId, const QString &config) {
        const QJsonObject proto{{"config", config}};
        QJsonObject configs = row.value("peerVariantConfigs").toObject();
        configs.insert(cardId, QJsonObject{{"container", "ostrelo-owg"}, {"ostrelo-owg", proto}});
        row.insert("peerVariantConfigs", configs);
        return row;
    };
    const QJsonArray twoCards{peerCard("p:owg"), peerCard("p:wg")};
    // Its containers hold the unprovisioned placeholder of p:owg, which is carried over
    // and saved like any other configuration of the card.
    const QJsonObject plain = poolRow(subscriptionA, "p", twoCards);

    // The refreshed row brings an empty placeholder, so "cfg-owg" can only come from the stored
    // row. It is saved under its card as well, ready for when another card becomes current.
    QTest::newRow("usable configuration comes back as current and saved")
        << withConfig(plain, "cfg-owg") << plain << "cfg-owg" << false << QStringList{"p:owg"};

    // A stale configuration stays visible as current but does not enter the saved ones, from where
    // it could otherwise return later as a usable one.
    QJsonObject stale = withConfig(plain, "cfg-old");
    stale.insert("peerConfigStale", true);
    QTest::newRow("stale configuration comes back marked stale, not saved")
        << stale << plain << "cfg-old" << true << QStringList();

    // p:wg is in the refreshed pool but not current, so its configuration remains saved and the
    // current one stays empty.
    QTest::newRow("a variant card keeps its saved configuration only")
        << saved(plain, "p:wg", "cfg-wg") << plain << "" << false << QStringList{"p:owg", "p:wg"};

    // Saved entries are kept only for cards the refreshed row still offers; p:gone is not among
    // them.
    QTest::newRow("a saved card no longer offered disappears")
        << saved(plain, "p:gone", "cfg-gone") << plain << "" << false << QStringList{"p:owg"};

    // Client-config cards are not saved, and the rule goes by card id, so one client-config entry
    // is enough to drop what was saved for p:wg.
    QTest::newRow("a card offered twice, once as client config, keeps nothing saved")
        << saved(plain, "p:wg", "cfg-wg")
        << poolRow(subscriptionA, "p", {peerCard("p:owg"), peerCard("p:wg"), clientConfigCard("p:wg", "x")}) << ""
        << false << QStringList{"p:owg"};

    const QJsonArray clientCards{clientConfigCard("p:vless", "p1")};
    QTest::newRow("client config, unchanged payload: not stale")
        << withPayloadHash(poolRow(subscriptionA, "p", clientCards), payloadHashP1) << poolRow(subscriptionA, "p", clientCards) << "built-from-p:vless" << false
        << QStringList();
    // Both rows carry the same configuration text, so the changed fingerprint is the only thing
    // that can set the stale flag.
    QTest::newRow("client config, changed payload: stale")
        << withPayloadHash(poolRow(subscriptionA, "p", clientCards), payloadHashP1) << poolRow(subscriptionA, "p", {clientConfigCard("p:vless", "p2")})
        << "built-from-p:vless" << true << QStringList();
    // The payload changed here too, but without an earlier hash there is nothing to compare with,
    // and the configuration is given the benefit of the doubt.
    QTest::newRow("client config without a previous hash: not stale")
        << poolRow(subscriptionA, "p", clientCards) << poolRow(subscriptionA, "p", {clientConfigCard("p:vless", "p2")}) << "built-from-p:vless" << false
        << QStringList();
}

void TestPeerCardRows::merge()
{
    QFETCH(QJsonObject, stored);
    QFETCH(QJsonObject, incoming);
    QFETCH(QString, expectedConfig);
    QFETCH(bool, expectedStale);
    QFETCH(QStringList, expectedSaved);

    // Uses the merge class directly, without model or settings, with one row on each side.
    const QJsonArray merged = PeerCardMerge({stored}, {incoming}).mergedRows(subscriptionA);
    QCOMPARE(merged.size(), 1);
    const QJsonObject row = merged.first().toObject();
    QCOMPARE(currentConfig(row), expectedConfig);
    QCOMPARE(row.value("peerConfigStale").toBool(), expectedStale);
    QStringList savedCards = row.value("peerVariantConfigs").toObject().keys();
    savedCards.sort();
    QCOMPARE(savedCards, expectedSaved);
    // The rule that the row-level hash equals the map entry of the current card. For rows without
    // payloads both sides are empty.
    QCOMPARE(row.value("peerPayloadHash").toString(),
             row.value("peerPayloadHashes").toObject().value(row.value("peerCardId").toString()).toString());
}

// The part of a card id before the colon names its pool. When the selected card is missing from a
// refresh, the selection moves to the pool's present card, but just within the subscription that
// was refreshed.
void TestPeerCardRows::selectedCardFollowsItsPool_data()
{
    QTest::addColumn<QString>("selected");
    QTest::addColumn<QString>("expected");

    QTest::newRow("card gone, pool present: the pool's new card") << "riga:owg" << "riga:owg2";
    QTest::newRow("pool gone too: unchanged") << "vilnius:owg" << "vilnius:owg";
    QTest::newRow("card present: unchanged") << "tallinn:owg" << "tallinn:owg";
    // Without a colon no pool can be read from the id, even though a pool called riga exists.
    QTest::newRow("no pool part: unchanged") << "riga" << "riga";
    // Subscription B has a row for pool oslo, but the refresh is for subscription A and must not
    // touch a choice that belongs to B.
    QTest::newRow("pool of another subscription: unchanged") << "oslo:wg" << "oslo:wg";
}

void TestPeerCardRows::selectedCardFollowsItsPool()
{
    QFETCH(QString, selected);
    QFETCH(QString, expected);

    auto model = modelOver({poolRow(subscriptionB, "oslo", {peerCard("oslo:owg")})});
    m_settings->setSelectedPeerCardId(selected);
    model->syncPeerCards(subscriptionA, {poolRow(subscriptionA, "tallinn", {peerCard("tallinn:owg")}),
                                 poolRow(subscriptionA, "riga", {peerCard("riga:owg2")})});
    QCOMPARE(m_settings->selectedPeerCardId(), expected);
}

// A row is removed when four things hold: its api key is the given subscription, its
// config_version is 2, it has a connection uuid, and that uuid is not in the keep list. The other
// names each fail one of these conditions and stay.
void TestPeerCardRows::pruneAbsentRows_data()
{
    QTest::addColumn<QString>("subscription");
    QTest::addColumn<QStringList>("keep");
    QTest::addColumn<QStringList>("remaining");

    const QStringList all{"own", "uuid-1", "uuid-2", "no-uuid", "other-sub", "v1-row"};
    QTest::newRow("removes served-no-more rows of the subscription only")
        << subscriptionA << QStringList{"uuid-1"} << QStringList{"own", "uuid-1", "no-uuid", "other-sub", "v1-row"};
    // "UUID-1" does not protect the row uuid-1, which is removed, while uuid-2 matches exactly and
    // stays.
    QTest::newRow("uuids compare case-sensitively")
        << subscriptionA << QStringList{"UUID-1", "uuid-2"} << QStringList{"own", "uuid-2", "no-uuid", "other-sub", "v1-row"};
    // Read literally, an empty list would remove every served row, so it is taken as no answer.
    QTest::newRow("empty keep list changes nothing") << subscriptionA << QStringList() << all;
    QTest::newRow("empty id changes nothing") << QString() << QStringList{"x"} << all;
    QTest::newRow("everything kept") << subscriptionA << QStringList{"uuid-1", "uuid-2"} << all;
}

void TestPeerCardRows::pruneAbsentRows()
{
    QFETCH(QString, subscription);
    QFETCH(QStringList, keep);
    QFETCH(QStringList, remaining);

    const auto serviceRow = [](const QString &name, const QString &subscription, int version) {
        QJsonObject api{{"auth_data", QJsonObject{{"api_key", subscription}}}};
        // "no-uuid" does not start with "uuid" and so gets no connection uuid, which is the point
        // of that row.
        if (name.startsWith("uuid") || name == "other-sub" || name == "v1-row")
            api.insert("connection_uuid", name);
        return QJsonObject{{"name", name}, {"config_version", version}, {"api_config", api}};
    };
    const QJsonArray rows{QJsonObject{{"description", "own"}}, serviceRow("uuid-1", subscriptionA, 2),
                          serviceRow("uuid-2", subscriptionA, 2),     serviceRow("no-uuid", subscriptionA, 2),
                          serviceRow("other-sub", subscriptionB, 2),  serviceRow("v1-row", subscriptionA, 1)};
    auto model = modelOver(rows);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);

    model->pruneAbsentRows(subscription, keep);
    QStringList names;
    // The user's own row has no "name", so its description is used instead.
    for (const QJsonValue &row : m_settings->serversArray())
        names.append(row.toObject().value("name").toString(row.toObject().value("description").toString()));
    QCOMPARE(names, remaining);
    QCOMPARE(model->rowCount(), int(remaining.size()));
    // One reset when something was removed, none when the rows stayed the same.
    QCOMPARE(reset.size(), remaining.size() == rows.size() ? 0 : 1);
}

// After a removal the stored identity names the stored default row, so a restart
// selects the row the model shows as default.
void TestPeerCardRows::removalKeepsDefaultIdentityInStep()
{
    auto model = modelOver({ownServer("203.0.113.1"), poolRow(subscriptionA, "riga", {peerCard("riga:owg")}),
                            poolRow(subscriptionB, "oslo", {peerCard("oslo:owg")})});
    // Gives the last row a latency before its number changes, for the check at the end of the
    // first part.
    model->setHealthResult(2, 30);
    model->setDefaultServerIndex(2);
    QSignalSpy defaultChanged(model.get(), &ServersModel::defaultServerIndexChanged);
    QSignalSpy processedChanged(model.get(), &ServersModel::processedServerIndexChanged);

    // Removes row 1, so the default row oslo moves from 2 to 1. Index, processed index and stored
    // identity have to move with it.
    model->dropPeerCards(subscriptionA);
    QCOMPARE(cardIds(*model), (QStringList{"203.0.113.1", "oslo:owg"}));
    QCOMPARE(model->getDefaultServerIndex(), 1);
    QCOMPARE(m_settings->defaultServerIndex(), 1);
    QCOMPARE(m_settings->defaultServerIdentity(), QString("peer:oslo:owg"));
    QCOMPARE(model->getProcessedServerIndex(), 1);
    QCOMPARE(defaultChanged.size(), 1);
    QCOMPARE(processedChanged.size(), 1);
    // The latency of 30 is gone although the row itself remained; latencies do not survive the
    // removal and must be measured again.
    QCOMPARE(model->data(1, ServersModel::HealthLatencyRole).toInt(), -2);

    // This time the default row itself is removed. The default falls back to row 0, a server of
    // the user's own, and the peer identity is emptied.
    model->dropPeerCards(subscriptionB);
    QCOMPARE(cardIds(*model), QStringList{"203.0.113.1"});
    QCOMPARE(model->getDefaultServerIndex(), 0);
    QCOMPARE(m_settings->defaultServerIdentity(), QString());

    // The new model has just the settings to go by, so a leftover identity or index would show up
    // here as a wrong default.
    ServersModel restarted(std::make_shared<Settings>());
    restarted.resetModel();
    QCOMPARE(restarted.getDefaultServerIndex(), 0);
    QCOMPARE(restarted.getProcessedServerIndex(), 0);
}

// With no rows left, every index becomes -1 and both stored texts become empty. A 0 left in the
// settings would point at whichever row is added next.
void TestPeerCardRows::removingEveryRowLeavesNoSelection()
{
    auto model = modelOver({poolRow(subscriptionA, "riga", {peerCard("riga:owg")}),
                            poolRow(subscriptionA, "tallinn", {peerCard("tallinn:owg")})});
    model->setDefaultServerIndex(1);
    model->dropPeerCards(subscriptionA);

    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(model->getDefaultServerIndex(), -1);
    QCOMPARE(model->getProcessedServerIndex(), -1);
    QCOMPARE(m_settings->defaultServerIndex(), -1);
    QCOMPARE(m_settings->defaultServerIdentity(), QString());
    QCOMPARE(m_settings->selectedServerIndex(), -1);
    QCOMPARE(m_settings->selectedPeerCardId(), QString());
}

void TestPeerCardRows::dropWithoutRowsOrIdChangesNothing()
{
    const QJsonArray stored{ownServer("203.0.113.1"), ownServer("203.0.113.2"),
                            poolRow(subscriptionA, "riga", {peerCard("riga:owg")})};
    auto model = modelOver(stored);
    QSignalSpy reset(model.get(), &QAbstractItemModel::modelReset);
    QSignalSpy processedChanged(model.get(), &ServersModel::processedServerIndexChanged);

    // No row carries this subscription, so neither the rows nor the processed index may change,
    // and no signal is due.
    model->dropPeerCards(subscriptionB);
    // Own servers have no subscription id either; they are never a subscription's rows.
    model->dropPeerCards(QString());
    QCOMPARE(reset.size(), 0);
    QCOMPARE(processedChanged.size(), 0);
    QCOMPARE(m_settings->serversArray(), stored);
}

// Each of the three calls writes a log line about a subscription. The ids act as api keys in the
// rows, so their full text must not appear in the log.
void TestPeerCardRows::subscriptionIdsReachTheLogAsPrefixes()
{
    QVERIFY(Logger::init(false));
    Logger::clearLogs(false);
    auto model = modelOver({poolRow(subscriptionA, "riga", {peerCard("riga:owg")})});

    // The empty answer leads to the log line about a refresh that returned no pools.
    model->syncPeerCards(subscriptionB, {});
    model->pruneAbsentRows(subscriptionA, {"uuid-x"});
    model->dropPeerCards(subscriptionA);
    // The text is fetched before the logger is shut down and checked afterwards, so a failing
    // check does not leave the logger running.
    const QString log = Logger::getLogFile();
    Logger::deInit();

    QVERIFY(log.contains("[PEERS] refresh returned no pools for"));
    QVERIFY(log.contains("[PRUNE] asked for"));
    QVERIFY(log.contains("[PEERS] grant has no card protocols left, dropping 1 pool rows of"));
    QVERIFY2(!log.contains(subscriptionA) && !log.contains(subscriptionB), qPrintable(log));
    // Both masked to their length, which is all a line shows of them.
    QVERIFY2(log.count("*** (26 characters)") >= 2, qPrintable(log));
}

// Where a configuration goes depends on the card: the current card changes the visible
// configuration, a peer card is saved under its id, and a client-config card is not saved.
// dataChanged is due just for the current card, because a variant alters nothing the row shows.
void TestPeerCardRows::setPeerConfig_data()
{
    QTest::addColumn<QString>("cardId");
    QTest::addColumn<QJsonObject>("protoConfig");
    QTest::addColumn<int>("changedRow");          // -1: nothing stored
    QTest::addColumn<QString>("expectedCurrent");  // config under the current container, of the changed row
    QTest::addColumn<QStringList>("expectedSaved");
    QTest::addColumn<QString>("expectedContainer"); // "defaultContainer" of the changed row
    QTest::addColumn<int>("dataChangedCount");

    const QJsonObject wg{{"config", "[Interface] wg"}, {"payloadHash", "hash-wg"}};
    QTest::newRow("variant card: saved for later, current untouched")
        << "p:wg" << wg << 1 << "" << QStringList{"p:wg"} << "ostrelo-owg" << 0;
    QTest::newRow("current card: becomes the current configuration and is saved too")
        << "p:owg" << QJsonObject{{"config", "[Interface] owg"}} << 1 << "[Interface] owg" << QStringList{"p:owg"}
        << "ostrelo-owg" << 1;
    // A client configuration can be built again from the card's payload, as poolRow() mimics, and
    // it is stored as current only.
    QTest::newRow("current client-config card: current updated, never saved")
        << "q:vless" << QJsonObject{{"config", "vless-json"}} << 2 << "vless-json" << QStringList() << "ostrelo-xray"
        << 1;
    QTest::newRow("client-config variant: nothing saved")
        << "p:vless" << QJsonObject{{"config", "vless-json"}} << 1 << "" << QStringList() << "ostrelo-owg" << 0;
    // The row has no variants to look the card up in, so protocol and container cannot be read
    // from there and the owg pair is used.
    QTest::newRow("current card missing from the variants: stored as owg")
        << "lone:card" << QJsonObject{{"config", "[Interface] lone"}} << 3 << "[Interface] lone"
        << QStringList{"lone:card"} << "ostrelo-owg" << 1;
    // Rows 4 and 5 hold the same card id under two subscriptions. Row 5 must remain as it was.
    QTest::newRow("shared card: only the first row holding it")
        << "shared:owg" << QJsonObject{{"config", "[Interface] shared"}} << 4 << "[Interface] shared"
        << QStringList{"shared:owg"} << "ostrelo-owg" << 1;
    QTest::newRow("unknown card: nothing") << "nope:owg" << wg << -1 << "" << QStringList() << "" << 0;
    // An own server has no card id, which reads as an empty text. Matching the empty id against it
    // would write a peer configuration into the user's own server.
    QTest::newRow("empty card id: own servers untouched") << "" << wg << -1 << "" << QStringList() << "" << 0;
}

void TestPeerCardRows::setPeerConfig()
{
    QFETCH(QString, cardId);
    QFETCH(QJsonObject, protoConfig);
    QFETCH(int, changedRow);
    QFETCH(QString, expectedCurrent);
    QFETCH(QStringList, expectedSaved);
    QFETCH(QString, expectedContainer);
    QFETCH(int, dataChangedCount);

    QJsonObject lone = poolRow(subscriptionA, "lone", {peerCard("lone:card")});
    // Leaves the row with a current card id that its variants do not contain.
    lone.insert("peerVariants", QJsonArray());
    const QJsonArray stored{
        ownServer("203.0.113.1"),
        poolRow(subscriptionA, "p", {peerCard("p:owg"), card("p:wg", "peer", "wireguard", "ostrelo-wireguard"),
                             clientConfigCard("p:vless", "x")}),
        poolRow(subscriptionA, "q", {clientConfigCard("q:vless", "x")}),
        lone,
        poolRow(subscriptionA, "shared", {peerCard("shared:owg")}),
        poolRow(subscriptionB, "shared", {peerCard("shared:owg")}),
    };
    auto model = modelOver(stored);
    QSignalSpy dataChanged(model.get(), &QAbstractItemModel::dataChanged);

    model->setPeerConfig(cardId, protoConfig);
    QCOMPARE(dataChanged.size(), dataChangedCount);
    const QJsonArray after = m_settings->serversArray();
    // Every row other than the expected one must equal its stored form; with changedRow -1 this
    // covers all rows.
    for (int i = 0; i < stored.size(); ++i) {
        if (i != changedRow)
            QCOMPARE(after.at(i), stored.at(i));
    }
    if (changedRow < 0)
        return;

    const QJsonObject changed = after.at(changedRow).toObject();
    // The model's copy and the stored copy must not drift apart.
    QCOMPARE(row(*model, changedRow), changed);
    QCOMPARE(currentConfig(changed), expectedCurrent);
    QCOMPARE(changed.value("peerVariantConfigs").toObject().keys(), expectedSaved);
    QCOMPARE(changed.value("defaultContainer").toString(), expectedContainer);
    if (!expectedSaved.isEmpty()) {
        // The configuration is kept under both the protocol key and the container name.
        const QJsonObject saved = changed.value("peerVariantConfigs").toObject().value(cardId).toObject();
        const QString container = saved.value("container").toString();
        QCOMPARE(saved.value(container).toObject(), protoConfig);
        // The container name, the entry under the protocol key and the entry under the container
        // name, and nothing else.
        QCOMPARE(saved.size(), 3);
    }
    // A hash handed in for a variant card does not become the row's current hash.
    if (protoConfig.contains("payloadHash") && expectedCurrent.isEmpty()) {
        // The hash is filed under the variant's card id, while the row-level hash still describes
        // the current card.
        QCOMPARE(changed.value("peerPayloadHashes").toObject().value(cardId).toString(), QString("hash-wg"));
        QCOMPARE(changed.value("peerPayloadHash"), stored.at(changedRow).toObject().value("peerPayloadHash"));
    }
}

void TestPeerCardRows::invalidateAndReprovision()
{
    QJsonObject pool = poolRow(subscriptionA, "p", {peerCard("p:owg"), card("p:wg", "peer", "wireguard", "ostrelo-wireguard")});
    auto model = modelOver({pool});
    model->setPeerConfig("p:owg", provisioned("[Interface] one"));
    model->setPeerConfig("p:wg", provisioned("[Interface] wg"));
    QVERIFY(model->peerRowHasConfig(0));

    QSignalSpy dataChanged(model.get(), &QAbstractItemModel::dataChanged);
    // Invalidating the current card marks the row stale and removes its saved copy. The text stays
    // readable, but peerRowHasConfig() refuses it; had the saved copy stayed, it could still make
    // the row count as provisioned.
    model->invalidatePeerConfig("p:owg");
    QCOMPARE(dataChanged.size(), 1);
    QVERIFY(!model->peerRowHasConfig(0));
    QCOMPARE(currentConfig(row(*model, 0)), QString("[Interface] one"));
    QVERIFY(!row(*model, 0).value("peerVariantConfigs").toObject().contains("p:owg"));

    // For a card that is not current there is no visible state to mark, so the saved entry goes
    // and no signal follows.
    model->invalidatePeerConfig("p:wg"); // a saved card: dropped quietly
    QCOMPARE(dataChanged.size(), 1);
    QVERIFY(row(*model, 0).value("peerVariantConfigs").toObject().isEmpty());

    model->setPeerConfig("p:owg", provisioned("[Interface] two"));
    QVERIFY(model->peerRowHasConfig(0));
    // A new configuration removes the stale flag altogether instead of setting it to false.
    QVERIFY(!row(*model, 0).contains("peerConfigStale"));

    model->setPeerConfig("p:owg", {});
    QVERIFY(!model->peerRowHasConfig(0));
    // An empty configuration leaves the key in place with the value false. The row is then
    // unprovisioned because its configuration is empty, not because it is stale, so the flag alone
    // does not tell whether a row can connect.
    QCOMPARE(row(*model, 0).value("peerConfigStale"), QJsonValue(false));
}

// The time of a connection is written to the row in both cases, but to the container's protocol
// entries only if the connected card is the current one. Otherwise the entries of one card would
// carry the time of another.
void TestPeerCardRows::markPeerConnected_data()
{
    QTest::addColumn<QString>("cardId");
    QTest::addColumn<bool>("stampsContainers");
    QTest::addColumn<int>("dataChangedCount");

    QTest::newRow("current card: row and provisioned protocols") << "p:owg" << true << 1;
    QTest::newRow("saved card only: row-level keys only") << "p:wg" << false << 0;
}

void TestPeerCardRows::markPeerConnected()
{
    QFETCH(QString, cardId);
    QFETCH(bool, stampsContainers);
    QFETCH(int, dataChangedCount);

    auto model = modelOver({poolRow(subscriptionA, "p", {peerCard("p:owg"), card("p:wg", "peer", "wireguard", "ostrelo-wireguard")})});
    model->setPeerConfig("p:owg", provisioned("[Interface] owg"));
    model->setPeerConfig("p:wg", provisioned("[Interface] wg"));
    // The stamps are written in UTC with the 456 ms cut off, so the expected text ends in 03Z.
    model->setClockForTesting([] { return qint64(1714557723456); }); // 2024-05-01T10:02:03.456Z
    QSignalSpy dataChanged(model.get(), &QAbstractItemModel::dataChanged);

    model->markPeerConnected(cardId);
    QCOMPARE(dataChanged.size(), dataChangedCount);
    const QJsonObject stored = m_settings->serversArray().first().toObject();
    const QString stamp = QStringLiteral("2024-05-01T10:02:03Z");
    // The same stamp is stored under two row-level keys, which must stay equal.
    QCOMPARE(stored.value("last_connected_at").toString(), stamp);
    QCOMPARE(stored.value("peerLastConnectedAt").toString(), stamp);

    const QJsonObject current = stored.value("containers").toArray().first().toObject();
    // Both copies of the configuration are stamped, or neither of them.
    for (const QString &key : {QStringLiteral("owg"), QStringLiteral("ostrelo-owg")})
        QCOMPARE(current.value(key).toObject().value("last_connected_at").toString(), stampsContainers ? stamp : QString());
    // The stamp belongs inside the protocol entries and not beside them in the container object.
    QVERIFY(!current.contains("last_connected_at"));
}

// A row has a usable configuration if it has a card id, is not stale, and finds a non-empty
// "config" either in its container or in the saved entry of its current card.
void TestPeerCardRows::peerRowHasConfig_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<bool>("expected");

    const QJsonObject proto{{"config", "cfg"}};
    const QJsonObject good{{"container", "ostrelo-owg"}, {"ostrelo-owg", proto}};
    // The "container" value says which key is read, so a configuration under the protocol key
    // alone goes unnoticed.
    const QJsonObject protocolKeyOnly{{"container", "ostrelo-owg"}, {"owg", proto}};
    const QJsonObject empty{{"container", "ostrelo-owg"}, {"ostrelo-owg", QJsonObject{{"config", ""}}}};

    QTest::newRow("configuration under the container name")
        << QJsonObject{{"peerCardId", "c"}, {"containers", QJsonArray{good}}} << true;
    QTest::newRow("only under the protocol key")
        << QJsonObject{{"peerCardId", "c"}, {"containers", QJsonArray{protocolKeyOnly}}} << false;
    QTest::newRow("empty configuration text") << QJsonObject{{"peerCardId", "c"}, {"containers", QJsonArray{empty}}}
                                             << false;
    QTest::newRow("stale") << QJsonObject{{"peerCardId", "c"}, {"containers", QJsonArray{good}}, {"peerConfigStale", true}}
                           << false;
    // The container's own text is empty, but the saved entry for card "c" can be used in its
    // place.
    QTest::newRow("saved entry of the current card")
        << QJsonObject{{"peerCardId", "c"}, {"containers", QJsonArray{empty}}, {"peerVariantConfigs", QJsonObject{{"c", good}}}}
        << true;
    // A configuration saved for "d" says nothing about the current card "c".
    QTest::newRow("saved entry of another card")
        << QJsonObject{{"peerCardId", "c"}, {"peerVariantConfigs", QJsonObject{{"d", good}}}} << false;
    // The container is complete, but a row without a card id is no peer row.
    QTest::newRow("not a card row") << QJsonObject{{"containers", QJsonArray{good}}} << false;
}

void TestPeerCardRows::peerRowHasConfig()
{
    QFETCH(QJsonObject, row);
    QFETCH(bool, expected);

    auto model = modelOver({row});
    QCOMPARE(model->peerRowHasConfig(0), expected);
    // An index past the end or below 0 gives false or an empty text, so callers may pass the -1
    // that stands for no selection.
    QVERIFY(!model->peerRowHasConfig(1));
    QCOMPARE(model->peerCardId(0), row.value("peerCardId").toString());
    QCOMPARE(model->peerCardId(-1), QString());
}

// Starts without a window system, so the tests also run on machines that have no display.
QTEST_GUILESS_MAIN(TestPeerCardRows)
#include "tst_peercardrows.moc"
