// The peer WireGuard configuration of a card node (against an object written out in full)
// and the choice of the node it is built for.

#include "peerprotoconfig.h"

#include "jsontesting.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace qelv::peers;

namespace {

// All three keys are different texts, so a builder that swapped private, public and server key
// would fail the comparisons. The fixture in owgPeerConfig spells the server key out again, and
// the two must stay equal.
const QString privateKey = QStringLiteral("yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=");
const QString publicKey = QStringLiteral("HIgo9xNzJMWLKASShiTqIybxZ0U3wGLiUeJ1PKf8ykw=");
const QString serverKey = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");

// The card goes through PeerCard::fromJson instead of having its fields set, so the tests start
// from what an answer would give. Nodes may be empty where a test passes its node separately.
PeerCard cardWith(const char *proto, const QJsonArray &nodes)
{
    QJsonObject answer{{"card_id", QStringLiteral("de-fra:%1").arg(proto)}, {"pool", "Frankfurt"}, {"proto", proto}};
    answer.insert("nodes", nodes);
    return PeerCard::fromJson(answer);
}

// The fixtures are written with single quotes, which strict JSON does not accept, so they have to
// pass through jsonFixture before PeerNode reads them.
PeerNode nodeOf(const char *fixture)
{
    return PeerNode::fromJson(jsontesting::jsonFixture(fixture));
}

} // namespace

// Qt Test pairs each slot with the table slot of the same name plus "_data", so the two must be
// renamed together.
class TestPeerProtoConfig : public QObject
{
    Q_OBJECT

private slots:
    void firstEnabledNode_data();
    void firstEnabledNode();
    void owgPeerConfig();
    void plainWireguardPeerConfig_data();
    void plainWireguardPeerConfig();
    void unsafeNodeValuesGiveNoConfig();
};

// Where an unusable node comes first and a good one follows, the expected index is 1: a bad node
// is passed over and does not end the search.
void TestPeerProtoConfig::firstEnabledNode_data()
{
    QTest::addColumn<QJsonArray>("nodes");
    QTest::addColumn<QStringList>("disabled");
    QTest::addColumn<int>("chosen"); // index into nodes, -1 for none

    // Both nodes have the same server key and differ in the endpoint, which is what the test
    // compares to tell which one was picked.
    const QJsonObject good{{"endpoint", "203.0.113.5:51820"}, {"server_public_key", "S="}};
    const QJsonObject other{{"endpoint", "203.0.113.6:51820"}, {"server_public_key", "S="}};
    QTest::newRow("the first good node") << QJsonArray{good, other} << QStringList() << 0;
    QTest::newRow("no server key")
        << QJsonArray{QJsonObject{{"endpoint", "203.0.113.4:51820"}}, other} << QStringList() << 1;
    // The node stands alone here to show that there is no last resort: without a port the result
    // is empty, even if nothing else can be chosen.
    QTest::newRow("no port, even the only node")
        << QJsonArray{QJsonObject{{"endpoint", "203.0.113.4"}, {"server_public_key", "S="}}} << QStringList() << -1;
    QTest::newRow("port 0") << QJsonArray{QJsonObject{{"endpoint", "203.0.113.4:0"}, {"server_public_key", "S="}}, other}
                            << QStringList() << 1;
    QTest::newRow("no host") << QJsonArray{QJsonObject{{"endpoint", ":51820"}, {"server_public_key", "S="}}, other}
                             << QStringList() << 1;
    QTest::newRow("a disabled host") << QJsonArray{good, other} << QStringList{"203.0.113.5"} << 1;
    QTest::newRow("only an exact host text switches a node off")
        << QJsonArray{good} << QStringList{"203.0.113.", "203.0.113.5:51820", "203.0.113.50"} << 0;
    QTest::newRow("every node off") << QJsonArray{good, other} << QStringList{"203.0.113.6", "203.0.113.5"} << -1;
    QTest::newRow("no nodes") << QJsonArray() << QStringList() << -1;
}

void TestPeerProtoConfig::firstEnabledNode()
{
    QFETCH(QJsonArray, nodes);
    QFETCH(QStringList, disabled);
    QFETCH(int, chosen);

    const PeerCard card = cardWith("ostrelo_peer", nodes);
    // The full qualification is needed because inside this class the plain name means the test
    // slot, which hides the function under test.
    const std::optional<PeerNode> node = qelv::peers::firstEnabledNode(card, disabled);
    // A failed QCOMPARE leaves the slot, so once a node is present below, chosen is at least 0 and
    // at(chosen) is never called with -1.
    QCOMPARE(node.has_value(), chosen >= 0);
    if (node)
        QCOMPARE(node->endpoint, card.nodes.at(chosen).endpoint);
}

// The result is taken apart step by step: the time, the stored copy and the text are checked and
// removed, then the rest is compared as a whole, so an unexpected extra key fails too.
void TestPeerProtoConfig::owgPeerConfig()
{
    const PeerNode node = nodeOf(R"({'endpoint': '203.0.113.5:51820',
        'server_public_key': 'xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=', 'mtu': 1380,
        'dns': ['9.9.9.9', '149.112.112.112'], 'keepalive': 21,
        'obfuscation': {'Jc': 4, 'Jmin': 40, 'Jmax': 70, 'H1': '1234567'}})");
    const PeerCard card = cardWith("ostrelo_peer", {});

    // The second of slack on each side gives a window around the call, since the creation time
    // cannot be known exactly.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    QJsonObject config = buildPeerProtoConfig(card, node, privateKey, publicKey, "10.8.0.2", "peer-17");
    const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(1);

    const QString createdAt = config.take("config_created_at").toString();
    QVERIFY2(QRegularExpression("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$").match(createdAt).hasMatch(),
             qPrintable(createdAt));
    const QDateTime made = QDateTime::fromString(createdAt, Qt::ISODate);
    // The written time has whole seconds, so the lower bound drops its milliseconds as well: a
    // bound of 12:00:04.700 becomes 12:00:04.000.
    QVERIFY(made >= before.addMSecs(-before.time().msec()) && made <= after);

    // "last_config" is the compact text of everything else, the time included.
    const QString lastConfig = config.take("last_config").toString();
    // The copy must be made while "config" is still in the object, because the stored text
    // includes it. Inserting the time later does not matter, as QJsonObject sorts its keys.
    QJsonObject withTime = config;
    withTime.insert("config_created_at", createdAt);
    QCOMPARE(lastConfig.toUtf8(), QJsonDocument(withTime).toJson(QJsonDocument::Compact));

    const QString expectedText = "[Interface]\n"
                                 "PrivateKey = " + privateKey + "\n"
                                 "Address = 10.8.0.2/32\n"
                                 "DNS = 9.9.9.9, 149.112.112.112\n"
                                 "MTU = 1380\n"
                                 // In the key order of the node's object, which JSON keeps sorted.
                                 "H1 = 1234567\nJc = 4\nJmax = 70\nJmin = 40\n"
                                 "\n"
                                 "[Peer]\n"
                                 "PublicKey = " + serverKey + "\n"
                                 "AllowedIPs = 0.0.0.0/0\n"
                                 "Endpoint = 203.0.113.5:51820\n"
                                 "PersistentKeepalive = 21\n";
    QCOMPARE(config.value("config").toString(), expectedText);
    config.remove("config");
    // The comparison is strict about JSON types: the port stays a number, but the MTU, the
    // keepalive and Jc, given as numbers in the node, must come out as strings.
    const QJsonObject expected{
        {"client_priv_key", privateKey}, {"client_pub_key", publicKey}, {"client_ip", "10.8.0.2"},
        {"server_pub_key", serverKey},   {"hostName", "203.0.113.5"},   {"port", 51820},
        {"mtu", "1380"},                 {"allowed_ips", QJsonArray{"0.0.0.0/0"}},
        {"persistent_keep_alive", "21"}, {"Jc", "4"}, {"Jmin", "40"}, {"Jmax", "70"}, {"H1", "1234567"},
        {"peer_id", "peer-17"},
    };
    QCOMPARE(config, expected);
}

// An empty peer id in a row means that the "peer_id" key must be missing, not present with an
// empty value.
void TestPeerProtoConfig::plainWireguardPeerConfig_data()
{
    QTest::addColumn<int>("keepalive");
    QTest::addColumn<QString>("peerId");
    QTest::addColumn<QString>("keepaliveText");

    QTest::newRow("a keepalive of 0 is written as 25, no peer id") << 0 << "" << "25";
    QTest::newRow("a negative keepalive too") << -5 << "peer-1" << "25";
    QTest::newRow("a keepalive of 1 stays") << 1 << "peer-1" << "1";
}

void TestPeerProtoConfig::plainWireguardPeerConfig()
{
    QFETCH(int, keepalive);
    QFETCH(QString, peerId);
    QFETCH(QString, keepaliveText);

    // A WireGuard card writes no owg lines, whatever its node carries.
    PeerNode node = nodeOf("{'endpoint': 'wg.example:443', 'server_public_key': 'S=', 'obfuscation': {'Jc': 4}}");
    // The field is set after reading, so it replaces the default of 25 and the builder itself has
    // to deal with 0 and -5.
    node.keepalive = keepalive;
    const QJsonObject config
        = buildPeerProtoConfig(cardWith("wireguard_peer", {}), node, privateKey, publicKey, "10.8.0.9/24", peerId);

    QCOMPARE(config.value("persistent_keep_alive").toString(), keepaliveText);
    QCOMPARE(config.value("hostName").toString(), "wg.example");
    QCOMPARE(config.value("port").toInt(), 443);
    // The fixture names neither an MTU nor DNS servers, so 1280 here and the two DNS addresses
    // below are fallbacks.
    QCOMPARE(config.value("mtu").toString(), "1280");
    QCOMPARE(config.contains("peer_id"), !peerId.isEmpty());
    const QJsonObject last = QJsonDocument::fromJson(config.value("last_config").toString().toUtf8()).object();
    QCOMPARE(last.contains("peer_id"), !peerId.isEmpty());
    const QString text = config.value("config").toString();
    // The leading line break makes this match a whole line, and the /24 shows that a mask already
    // given is kept.
    QVERIFY(text.contains("\nAddress = 10.8.0.9/24\n"));
    QVERIFY(text.contains("\nDNS = 1.1.1.1, 1.0.0.1\n"));
    QVERIFY(text.endsWith("PersistentKeepalive = " + keepaliveText + "\n"));
    QVERIFY(!text.contains("Jc"));
}

// The doubled backslash leaves a JSON escape in the fixture, which turns into a real line break
// once the key is read.
void TestPeerProtoConfig::unsafeNodeValuesGiveNoConfig()
{
    // A line break in what the service sent would smuggle a line into the configuration.
    const PeerNode node = nodeOf("{'endpoint': '203.0.113.5:51820', 'server_public_key': 'S=\\nPostUp = x'}");
    const QJsonObject config = buildPeerProtoConfig(cardWith("wireguard_peer", {}), node, privateKey, publicKey,
                                                    "10.8.0.2", "peer-1");
    // A missing "config" key and an empty text both pass, since QString treats null and empty as
    // equal.
    QCOMPARE(config.value("config").toString(), QString());
}

QTEST_GUILESS_MAIN(TestPeerProtoConfig)
#include "tst_peerprotoconfig.moc"
