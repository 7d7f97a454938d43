/*
 * Exercises what happens to a pool row when another of its cards becomes current, both in
 * ServersModel and in the stored array. The helpers build rows and container configurations and
 * condense stored ones into short texts that the tables can list. One test calls
 * ServersModel::assemblePeerRow on a plain object; the others build a model from rows, switch with
 * setPeerPoolProtocol or applyPeerProtocolFilter, provision with setPeerConfig, and read the
 * outcome from Settings or the model. The settings object is shared by the tests and cleared
 * before each data row, so a stored choice does not reach the next one.
 */
#include "serverstesting.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using serverstesting::json;

namespace {

const QString subscriptionKey = QStringLiteral("sub-key-1");

// The card id also fixes the port: its length follows the node address, so "pool:owg" gives 8 and
// "pool:vless" gives 10. Cards with ids of different length can thus be told apart by port after a
// switch, though their nodes share one address. The "proto" text has a suffix so that it differs
// from "protocol" and a test can see which of the two was stored.
QJsonObject variant(const QString &cardId, const QString &protocol, const QString &container,
                    const QString &kind = QStringLiteral("peer"))
{
    return {{"cardId", cardId},
            {"proto", protocol + "-proto"},
            {"protocol", protocol},
            {"container", container},
            {"kind", kind},
            {"nodes", QJsonArray{QJsonObject{{"endpoint", "192.0.2.10:" + QString::number(cardId.size())}}}}};
}

// A pool row offering one card per protocol, dialling the first, written out: the keys
// that follow the current card hold its values; its one node at 192.0.2.10 names no
// resolver, so the row has the fallback pair; nothing is provisioned yet.
QJsonObject poolRow(const QString &pool, const QJsonArray &variants)
{
    const QJsonObject first = variants.first().toObject();
    const QString cardId = first.value("cardId").toString();
    const QString protocol = first.value("protocol").toString();
    const QString container = first.value("container").toString();
    // Has to follow the same rule as the endpoint text in variant(); if one changes alone, the row
    // starts out with a port that its own node does not name.
    const int port = int(cardId.size());
    return {{"name", pool},
            {"config_version", 2},
            {"peerSubscriptionId", subscriptionKey},
            {"peerPoolKey", pool},
            {"peerVariants", variants},
            {"api_config", QJsonObject{{"service_protocol", protocol}}},
            {"displayInfo", QJsonObject{{"protocol", protocol},
                                        {"proto", first.value("proto")},
                                        {"kind", first.value("kind")}}},
            {"hostName", "192.0.2.10"},
            {"port", port},
            {"node_ips", QJsonArray{"192.0.2.10"}},
            {"node_ports", QJsonObject{{"192.0.2.10", port}}},
            {"dns1", "1.1.1.1"},
            {"dns2", "1.0.0.1"},
            {"peerNodes", first.value("nodes")},
            {"peerCardId", cardId},
            {"containers", QJsonArray{QJsonObject{{"container", container},
                                                  {protocol, QJsonObject()},
                                                  {container, QJsonObject()}}}},
            {"defaultContainer", container}};
}

QJsonObject provisioned(const QString &config)
{
    return {{"config", config}};
}

// A container configuration as the row keeps it, for a card of the WireGuard container.
QJsonObject wireGuardConfig(const QString &config)
{
    return {{"container", "ostrelo-wireguard"},
            {"wireguard", provisioned(config)},
            {"ostrelo-wireguard", provisioned(config)}};
}

// The "config" text a container configuration holds under its container name; "-" for
// the placeholder of a card never provisioned.
QString configText(const QJsonObject &containerConfig)
{
    // Two lookups: the "container" value, say "ostrelo-owg", is itself the key of the object that
    // holds "config". A missing key on the way yields an empty object and then an empty text, so a
    // placeholder and an absent configuration both come out as "-".
    const QString text = containerConfig.value(containerConfig.value("container").toString()).toObject()
                             .value("config").toString();
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// The saved entries of a row as "card=config" texts, in card order.
QStringList savedEntries(const QJsonObject &row)
{
    QStringList entries;
    const QJsonObject saved = row.value("peerVariantConfigs").toObject();
    // QJsonObject iterates in key order, so "pool:p" comes before "pool:q" however the model
    // inserted them, and the expected lists have to be written in that order.
    for (auto it = saved.constBegin(); it != saved.constEnd(); ++it)
        entries.append(it.key() + "=" + configText(it.value().toObject()));
    return entries;
}

// Card P (owg) is current; card Q (WireGuard) has a usable saved configuration.
QJsonObject staleTestRow(bool stale)
{
    // P comes first, so poolRow makes it current; the inserts below replace its placeholder with a
    // provisioned entry. Q's configuration is in the saved map alone, so a current "Q-usable" must
    // have been taken from there.
    QJsonObject pool = poolRow("pool", {variant("pool:p", "owg", "ostrelo-owg"),
                                        variant("pool:q", "wireguard", "ostrelo-wireguard")});
    pool.insert("containers", QJsonArray{QJsonObject{{"container", "ostrelo-owg"},
                                                     {"owg", provisioned("P-current")},
                                                     {"ostrelo-owg", provisioned("P-current")}}});
    pool.insert("peerVariantConfigs", QJsonObject{{"pool:q", wireGuardConfig("Q-usable")}});
    if (stale)
        pool.insert("peerConfigStale", true);
    return pool;
}

} // namespace

class TestPoolProtocolSwitch : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(setUpStore("poolswitch"));
        m_settings = std::make_shared<Settings>();
    }
    // QTest calls this before each data row too. refusals() depends on it: its check that no
    // protocol choice is stored would fail if one were left over from an earlier switch.
    void init() { m_settings->clearSettings(); }

    void assemblePeerRow_data();
    void assemblePeerRow();
    void switchAwayAndBack();
    void staleMarkKeepsOtherCardsConfigurations();
    void switchSequences_data();
    void switchSequences();
    void leavingCardsThatAreNotKept_data();
    void leavingCardsThatAreNotKept();
    void refusals_data();
    void refusals();
    void applyPeerProtocolFilter_data();
    void applyPeerProtocolFilter();
};

void TestPoolProtocolSwitch::assemblePeerRow_data()
{
    QTest::addColumn<QJsonObject>("variant");
    QTest::addColumn<QJsonObject>("containerConfig");
    QTest::addColumn<QJsonObject>("expected");   // keys and their values after the call
    QTest::addColumn<QStringList>("absent");     // keys removed by the call

    QTest::newRow("endpoints and endpoint texts: each address once, with its first port and weight")
        << json("{'cardId': 'p:owg', 'container': 'ostrelo-owg', 'protocol': 'owg', 'nodes': ["
                "{'endpoint': 'ignored.example.test:1', 'endpoints': ["
                "  {'ip': ' 192.0.2.1 ', 'port': 443, 'weight': 100},"
                "  {'ip': '192.0.2.2', 'port': '8443', 'weight': '3'},"
                "  {'ip': '192.0.2.1', 'port': 9, 'weight': 7},"
                "  {'ip': ' '}]},"
                "{'endpoint': '192.0.2.3:51820'},"
                "{'endpoint': '192.0.2.2:1'}]}")
        << QJsonObject()
        << json("{'hostName': 'ignored.example.test', 'port': 1,"
                "'node_ips': ['192.0.2.1', '192.0.2.2', '192.0.2.3'],"
                "'node_ports': {'192.0.2.1': 443, '192.0.2.2': 8443, '192.0.2.3': 51820},"
                "'node_weights': {'192.0.2.2': 3},"
                "'endpoints': [{'ip': '192.0.2.1', 'port': 443, 'weight': 100},"
                "              {'ip': '192.0.2.2', 'port': '8443', 'weight': '3'}],"
                "'dns1': '1.1.1.1', 'dns2': '1.0.0.1'}")
        << QStringList();

    QTest::newRow("payload server and port win; one resolver fills both keys; only endpoint texts")
        << json("{'cardId': 'p:vless', 'container': 'ostrelo-xray', 'protocol': 'vless', 'nodes': ["
                "{'endpoint': '[2001:db8::1]:8443', 'payload': {'server': ' vless.example.test ', 'port': 443},"
                " 'dns': ['', 9, '9.9.9.9']}]}")
        << QJsonObject()
        << json("{'hostName': 'vless.example.test', 'port': 443, 'node_ips': ['[2001:db8::1]'],"
                "'node_ports': {'[2001:db8::1]': 8443}, 'dns1': '9.9.9.9', 'dns2': '9.9.9.9'}")
        << QStringList{"endpoints", "node_weights"};

    // Without a colon the endpoint yields port 0 for the row but no entry in node_ports, so an
    // unknown port is not recorded there as 0. The third resolver is dropped, as the row has two
    // resolver keys.
    QTest::newRow("two resolvers; a port-less endpoint gives no port")
        << json("{'cardId': 'p:wg', 'container': 'ostrelo-wireguard', 'protocol': 'wireguard', 'nodes': ["
                "{'endpoint': '192.0.2.7', 'dns': ['9.9.9.9', '8.8.8.8', '8.8.4.4']}]}")
        << QJsonObject()
        << json("{'hostName': '192.0.2.7', 'port': 0, 'node_ips': ['192.0.2.7'], 'node_ports': {},"
                "'dns1': '9.9.9.9', 'dns2': '8.8.8.8'}")
        << QStringList{"endpoints", "node_weights"};

    // With no node there is nothing to derive an address from, so the old host, port and weights
    // survive. peerNodes and peerCardId are written all the same, so the row names the new card.
    QTest::newRow("no nodes: endpoint, node and resolver keys stay")
        << json("{'cardId': 'p:none', 'container': 'ostrelo-owg', 'protocol': 'owg', 'nodes': []}") << QJsonObject()
        << json("{'hostName': 'old.example.test', 'port': 51820, 'dns1': '10.0.0.1', 'node_weights': {'x': 5},"
                "'peerNodes': [], 'peerCardId': 'p:none'}")
        << QStringList();

    // The placeholder is keyed by 'protocolKey', here "owg", while service_protocol and
    // displayInfo get the full 'owg-mobile'. The card has no 'nodes' at all, which counts as an
    // empty list. Its country replaces the row's 'XX'; 'env' and 'pool', which the card does not
    // name, stay.
    QTest::newRow("empty configuration: placeholder under the protocol key and the container name")
        << json("{'cardId': 'p:mob', 'container': 'ostrelo-owg2', 'protocol': 'owg-mobile', 'protocolKey': 'owg',"
                "'proto': 'OstreloWgMobile', 'kind': ' peer ', 'country': 'EE', 'countryName': 'Estonia'}")
        << QJsonObject()
        << json("{'containers': [{'container': 'ostrelo-owg2', 'owg': {}, 'ostrelo-owg2': {}}],"
                "'defaultContainer': 'ostrelo-owg2', 'peerCardId': 'p:mob',"
                "'api_config': {'env': 'kept', 'service_protocol': 'owg-mobile'},"
                "'displayInfo': {'pool': 'P', 'protocol': 'owg-mobile', 'proto': 'OstreloWgMobile', 'kind': 'peer',"
                "                'countryCode': 'EE', 'countryName': 'Estonia'}}")
        << QStringList();

    // The given configuration is taken over except for "container", where 'stale-name' gives way
    // to the card's container. The card has no country, so 'XX' is left alone.
    QTest::newRow("given configuration: its container is the card's; empty kind of Hysteria2 is client_config")
        << json("{'cardId': 'p:hy', 'container': 'ostrelo-xray', 'protocol': 'hysteria2', 'proto': 'Hysteria2'}")
        << json("{'container': 'stale-name', 'xray': {'config': 'x'}}")
        << json("{'containers': [{'container': 'ostrelo-xray', 'xray': {'config': 'x'}}],"
                "'defaultContainer': 'ostrelo-xray',"
                "'displayInfo': {'pool': 'P', 'protocol': 'hysteria2', 'proto': 'Hysteria2', 'kind': 'client_config',"
                "                'countryCode': 'XX'}}")
        << QStringList();

    QTest::newRow("empty kind of another protocol is peer")
        << json("{'cardId': 'p:owg', 'container': 'ostrelo-owg', 'protocol': 'owg', 'proto': 'ostrelo'}")
        << QJsonObject() << json("{'displayInfo': {'pool': 'P', 'protocol': 'owg', 'proto': 'ostrelo', 'kind': 'peer', 'countryCode': 'XX'}}")
        << QStringList();
}

void TestPoolProtocolSwitch::assemblePeerRow()
{
    QFETCH(QJsonObject, variant);
    QFETCH(QJsonObject, containerConfig);
    QFETCH(QJsonObject, expected);
    QFETCH(QStringList, absent);

    // The row starts out with values of an earlier card, so that replaced, removed and untouched
    // keys can be told apart; on an empty row, a removed key would look like one that was not
    // written.
    QJsonObject row = json("{'name': 'kept', 'hostName': 'old.example.test', 'port': 51820, 'dns1': '10.0.0.1',"
                           "'node_weights': {'x': 5}, 'endpoints': [{'ip': '10.9.9.9'}],"
                           "'api_config': {'env': 'kept'}, 'displayInfo': {'pool': 'P', 'countryCode': 'XX'}}");
    ServersModel::assemblePeerRow(row, variant, containerConfig);

    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QVERIFY2(row.value(it.key()) == it.value(), qPrintable(it.key() + ": " + QJsonDocument(row).toJson()));
    for (const QString &key : absent)
        QVERIFY2(!row.contains(key), qPrintable(key));
    QCOMPARE(row.value("name").toString(), QString("kept"));
    QCOMPARE(row.value("peerNodes").toArray(), variant.value("nodes").toArray());
    QCOMPARE(row.value("peerCardId").toString(), variant.value("cardId").toString());
}

// The configuration of the card being left comes back unchanged when the user switches back.
void TestPoolProtocolSwitch::switchAwayAndBack()
{
    // The hash map has an entry for the owg card alone. This makes "peerPayloadHash" show whose
    // hash the row carries: missing while vless is current, "hash-owg" after the way back.
    QJsonObject pool = poolRow("pool", {variant("pool:owg", "owg", "ostrelo-owg"),
                                        variant("pool:vless", "vless", "ostrelo-xray", "client_config")});
    pool.insert("peerPayloadHashes", QJsonObject{{"pool:owg", "hash-owg"}});
    auto model = modelOver({QJsonObject{{"description", "own"}}, pool});
    // All preparation happens before the spies are created, so they count just the signals of the
    // switch. The latency of 25 is there to be lost: without it, the check for -2 below would
    // prove nothing.
    model->setPeerConfig("pool:owg", provisioned("[Interface] owg"));
    model->setDefaultServerIndex(1);
    model->setHealthResult(1, 25);
    const QJsonArray provisionedContainers = model->serverRow(1).value("containers").toArray();

    QSignalSpy defaultChanged(model.get(), &ServersModel::defaultServerIndexChanged);
    QSignalSpy processedChanged(model.get(), &ServersModel::processedServerChanged);
    QSignalSpy dataChanged(model.get(), &QAbstractItemModel::dataChanged);

    QVERIFY(model->setPeerPoolProtocol(1, "pool:vless"));
    QJsonObject row = m_settings->serversArray().at(1).toObject();
    QCOMPARE(model->serverRow(1), row);
    QCOMPARE(row.value("peerCardId").toString(), QString("pool:vless"));
    QCOMPARE(row.value("hostName").toString(), QString("192.0.2.10"));
    // 10 is the length of "pool:vless"; the port of the card left behind was 8.
    QCOMPARE(row.value("port").toInt(), 10);
    QCOMPARE(row.value("peerVariantConfigs").toObject().value("pool:owg").toObject(),
             provisionedContainers.first().toObject());
    QVERIFY(!row.contains("peerPayloadHash"));
    QVERIFY(!model->peerRowHasConfig(1));
    // The identity contains the card id, so a switch has to rewrite it together with the row, or
    // the stored default would still name the owg card. The index stays 1, yet the signal is
    // expected once with that value: listeners learn that the server behind the index has changed.
    QCOMPARE(m_settings->defaultServerIdentity(), QString("peer:pool:vless"));
    QCOMPARE(m_settings->selectedPeerCardId(), QString("pool:vless"));
    // The choice is filed under the subscription key and the pool, joined by "|", and its value is
    // the card's "proto" text, not its "protocol" or id.
    QCOMPARE(m_settings->getPeerPoolProtocols().value(subscriptionKey + "|pool").toString(), QString("vless-proto"));
    QCOMPARE(model->data(1, ServersModel::HealthLatencyRole).toInt(), -2);
    QCOMPARE(defaultChanged.size(), 1);
    QCOMPARE(defaultChanged.first().first().toInt(), 1);
    QVERIFY(processedChanged.size() >= 1);
    QCOMPARE(dataChanged.size(), 1);

    QVERIFY(model->setPeerPoolProtocol(1, "pool:owg"));
    row = m_settings->serversArray().at(1).toObject();
    QCOMPARE(row.value("containers").toArray(), provisionedContainers);
    QCOMPARE(row.value("peerPayloadHash").toString(), QString("hash-owg"));
    // The client-config card left behind is rebuilt from its card, never kept.
    QVERIFY(!row.value("peerVariantConfigs").toObject().contains("pool:vless"));
    QVERIFY(model->peerRowHasConfig(1));
    QCOMPARE(m_settings->getPeerPoolProtocols().value(subscriptionKey + "|pool").toString(), QString("owg-proto"));
}

// The stale mark stays on the row across switches, but only the configuration it was set
// on is stale: the usable configuration of another card survives every switch.
void TestPoolProtocolSwitch::staleMarkKeepsOtherCardsConfigurations()
{
    auto model = modelOver({staleTestRow(true)});
    const auto stored = [this] { return m_settings->serversArray().first().toObject(); };

    // Leaving P drops its configuration, as the mark was set on it, and Q's saved one becomes
    // current. The next switch leaves Q with the mark still on the row; deciding by the mark alone
    // would lose Q's configuration there.
    QVERIFY(model->setPeerPoolProtocol(0, "pool:q"));
    QVERIFY(model->setPeerPoolProtocol(0, "pool:p"));
    QCOMPARE(savedEntries(stored()), QStringList{"pool:q=Q-usable"});
    QVERIFY(stored().value("peerConfigStale").toBool());

    // Switching to Q again dials its saved configuration: nothing to provision.
    QVERIFY(model->setPeerPoolProtocol(0, "pool:q"));
    const QJsonArray containers = stored().value("containers").toArray();
    QCOMPARE(containers.size(), 1);
    QCOMPARE(containers.first().toObject(), wireGuardConfig("Q-usable"));
    QCOMPARE(model->serverRow(0), stored());
    // P's stale configuration was never saved.
    QVERIFY(!stored().value("peerVariantConfigs").toObject().contains("pool:p"));
}

void TestPoolProtocolSwitch::switchSequences_data()
{
    QTest::addColumn<bool>("stale");
    QTest::addColumn<QStringList>("steps");           // "p" or "q": switch to that card; "provision p"
    QTest::addColumn<QList<QStringList>>("saved");    // saved entries after each step
    QTest::addColumn<QStringList>("current");         // the row's configuration after each step
    QTest::addColumn<QList<bool>>("staleAfter");

    // A saved entry is not removed when its card becomes current: after the first step Q is the
    // row's configuration and still in the map. The saved list is therefore the same after each
    // step.
    QTest::newRow("no stale mark: every card left is kept")
        << false << QStringList{"q", "p", "q"}
        << QList<QStringList>{{"pool:p=P-current", "pool:q=Q-usable"},
                              {"pool:p=P-current", "pool:q=Q-usable"},
                              {"pool:p=P-current", "pool:q=Q-usable"}}
        << QStringList{"Q-usable", "P-current", "Q-usable"} << QList<bool>{false, false, false};
    // P comes back as "-" since its configuration was dropped on leaving, while Q returns whole
    // each time. The mark reads true even while Q is current, because it belongs to the row and
    // not to a card.
    QTest::newRow("stale on the current card: only that configuration is dropped")
        << true << QStringList{"q", "p", "q", "p"}
        << QList<QStringList>{{"pool:q=Q-usable"}, {"pool:q=Q-usable"}, {"pool:q=Q-usable"}, {"pool:q=Q-usable"}}
        << QStringList{"Q-usable", "-", "Q-usable", "-"} << QList<bool>{true, true, true, true};
    // Provisioning does more than replace the current configuration: "P-fresh" is in the saved map
    // right after the first step, before any switch, and the mark is gone. From then on P is kept
    // when it is left.
    QTest::newRow("stale set, then a fresh provisioning clears it")
        << true << QStringList{"provision p", "q", "p"}
        << QList<QStringList>{{"pool:p=P-fresh", "pool:q=Q-usable"},
                              {"pool:p=P-fresh", "pool:q=Q-usable"},
                              {"pool:p=P-fresh", "pool:q=Q-usable"}}
        << QStringList{"P-fresh", "Q-usable", "P-fresh"} << QList<bool>{false, false, false};
}

void TestPoolProtocolSwitch::switchSequences()
{
    QFETCH(bool, stale);
    QFETCH(QStringList, steps);
    QFETCH(QList<QStringList>, saved);
    QFETCH(QStringList, current);
    QFETCH(QList<bool>, staleAfter);

    auto model = modelOver({staleTestRow(stale)});
    for (int i = 0; i < steps.size(); ++i) {
        if (steps.at(i) == "provision p")
            model->setPeerConfig("pool:p", provisioned("P-fresh"));
        else
            QVERIFY(model->setPeerPoolProtocol(0, "pool:" + steps.at(i)));

        const QJsonObject row = m_settings->serversArray().first().toObject();
        QCOMPARE(savedEntries(row), saved.at(i));
        QCOMPARE(configText(row.value("containers").toArray().first().toObject()), current.at(i));
        QCOMPARE(row.value("peerConfigStale").toBool(), staleAfter.at(i));
    }
}

void TestPoolProtocolSwitch::leavingCardsThatAreNotKept_data()
{
    QTest::addColumn<bool>("stale");
    QTest::addColumn<QString>("leavingKind");
    QTest::addColumn<bool>("kept");

    QTest::newRow("provisioned peer card is kept") << false << "peer" << true;
    QTest::newRow("client-config card is not kept") << false << "client_config" << false;
    // A stale configuration saved for later would come back from the next refresh as
    // one that can be dialled.
    QTest::newRow("stale configuration is not kept") << true << "peer" << false;
}

void TestPoolProtocolSwitch::leavingCardsThatAreNotKept()
{
    QFETCH(bool, stale);
    QFETCH(QString, leavingKind);
    QFETCH(bool, kept);

    QJsonObject pool = poolRow("pool", {variant("pool:a", "owg", "ostrelo-owg", leavingKind),
                                        variant("pool:b", "wireguard", "ostrelo-wireguard")});
    const QJsonObject config{{"config", "old"}};
    pool.insert("containers", QJsonArray{QJsonObject{{"container", "ostrelo-owg"}, {"ostrelo-owg", config}}});
    // The saved entry for this card starts as a bare container name with nothing under
    // "ostrelo-owg". Whether that key is there after the switch tells if the current configuration
    // was written to the entry. The stale case asks for more: the entry itself has to be gone,
    // along with what it held before.
    pool.insert("peerVariantConfigs", QJsonObject{{"pool:a", QJsonObject{{"container", "ostrelo-owg"}}}});
    if (stale)
        pool.insert("peerConfigStale", true);
    auto model = modelOver({pool});

    QVERIFY(model->setPeerPoolProtocol(0, "pool:b"));
    const QJsonObject saved = m_settings->serversArray().first().toObject().value("peerVariantConfigs").toObject();
    QCOMPARE(saved.value("pool:a").toObject().contains("ostrelo-owg"), kept);
    if (stale)
        QVERIFY(!saved.contains("pool:a"));
}

void TestPoolProtocolSwitch::refusals_data()
{
    QTest::addColumn<int>("serverIndex");
    QTest::addColumn<QString>("cardId");

    QTest::newRow("empty card id") << 1 << "";
    QTest::newRow("index past the end") << 2 << "pool:vless";
    QTest::newRow("negative index") << -1 << "pool:vless";
    QTest::newRow("not a pool row") << 0 << "pool:vless";
    QTest::newRow("card already current") << 1 << "pool:owg";
    QTest::newRow("card not among the variants") << 1 << "other:vless";
}

void TestPoolProtocolSwitch::refusals()
{
    QFETCH(int, serverIndex);
    QFETCH(QString, cardId);

    // The first row lists the very card that is asked for but has none of the pool's own keys, so
    // a matching variant alone does not make a row switchable. With two rows, 2 is the first index
    // past the end.
    const QJsonArray rows{QJsonObject{{"description", "own"}, {"peerVariants", QJsonArray{variant("pool:vless", "vless", "x")}}},
                          poolRow("pool", {variant("pool:owg", "owg", "ostrelo-owg"), variant("pool:vless", "vless", "ostrelo-xray")})};
    auto model = modelOver(rows);
    model->setDefaultServerIndex(1);
    const QString identity = m_settings->defaultServerIdentity();
    QSignalSpy dataChanged(model.get(), &QAbstractItemModel::dataChanged);
    QSignalSpy defaultChanged(model.get(), &ServersModel::defaultServerIndexChanged);

    QVERIFY(!model->setPeerPoolProtocol(serverIndex, cardId));
    // A refusal must leave no trace, so the whole stored array is compared and not just the row
    // that was addressed.
    QCOMPARE(m_settings->serversArray(), rows);
    QCOMPARE(dataChanged.size(), 0);
    QCOMPARE(defaultChanged.size(), 0);
    QCOMPARE(m_settings->defaultServerIdentity(), identity);
    QVERIFY(m_settings->getPeerPoolProtocols().isEmpty());
}

void TestPoolProtocolSwitch::applyPeerProtocolFilter_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QStringList>("cards");
    // Counts the rows that really change card. Under "owg", row 0 already dials a:owg and row 2
    // has no such card, so only row 1 moves, to b:mob; under "vless" only row 0 moves.
    QTest::addColumn<int>("switches");

    // Row 0 dials owg and offers a mobile owg card too; row 1 dials vless and offers owg
    // in the mobile spelling; row 2 offers vless only; row 3 is an own server.
    QTest::newRow("owg: the first owg variant, any spelling")
        << "owg" << QStringList{"a:owg", "b:mob", "c:vless", ""} << 1;
    QTest::newRow("vless") << "vless" << QStringList{"a:vless", "b:vless", "c:vless", ""} << 1;
    QTest::newRow("all changes nothing") << "all" << QStringList{"a:owg", "b:vless", "c:vless", ""} << 0;
    QTest::newRow("empty changes nothing") << "" << QStringList{"a:owg", "b:vless", "c:vless", ""} << 0;
    // Row 0 has a card spelled "OWG-Mobile", yet this filter does not find it. The spellings of
    // the cards are reduced to a common key but the filter text is not, so a caller has to pass
    // "owg".
    QTest::newRow("a key in other spelling matches nothing")
        << "owg-mobile" << QStringList{"a:owg", "b:vless", "c:vless", ""} << 0;
}

void TestPoolProtocolSwitch::applyPeerProtocolFilter()
{
    QFETCH(QString, protocol);
    QFETCH(QStringList, cards);
    QFETCH(int, switches);

    auto model = modelOver({poolRow("a", {variant("a:owg", "owg", "ostrelo-owg"), variant("a:mob", "OWG-Mobile", "ostrelo-owg2"),
                                          variant("a:vless", "vless", "ostrelo-xray")}),
                            poolRow("b", {variant("b:vless", "vless", "ostrelo-xray"),
                                          variant("b:mob", "ostrelowgmobile", "ostrelo-owg2")}),
                            poolRow("c", {variant("c:vless", "vless", "ostrelo-xray")}),
                            QJsonObject{{"description", "own"}}});
    QSignalSpy dataChanged(model.get(), &QAbstractItemModel::dataChanged);

    model->applyPeerProtocolFilter(protocol);
    QStringList current;
    for (int i = 0; i < model->rowCount(); ++i)
        current.append(model->peerCardId(i));
    QCOMPARE(current, cards);
    QCOMPARE(dataChanged.size(), switches);
}

QTEST_GUILESS_MAIN(TestPoolProtocolSwitch)
#include "tst_poolprotocolswitch.moc"
