/*
 * Checks how peer cards and their nodes are read from JSON, mainly what becomes of missing members
 * and wrong types. Each data row holds a JSON text and the fields expected after fromJson(), and
 * the test functions compare them column by column.
 */
#include "peercard.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using qelv::peers::PeerCard;
using qelv::peers::PeerNode;

class TestPeerCard : public QObject
{
    Q_OBJECT

private slots:
    void node_data();
    void node();
    void card_data();
    void card();
};

void TestPeerCard::node_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<int>("mtu");
    QTest::addColumn<int>("keepalive");
    QTest::addColumn<QStringList>("dns");
    QTest::addColumn<bool>("hasObfuscation");
    QTest::addColumn<int>("obfuscationSize");
    QTest::addColumn<int>("payloadSize");

    QTest::newRow("all members")
        << QByteArray(R"({"endpoint":"e:1","mtu":1420,"keepalive":15,"dns":["9.9.9.9","1.1.1.1"],
                          "obfuscation":{"jc":4},"payload":{"uuid":"u"}})")
        << "e:1" << 1420 << 15 << QStringList{"9.9.9.9", "1.1.1.1"} << true << 1 << 1;
    QTest::newRow("empty object: defaults") << QByteArray("{}") << "" << 1280 << 25 << QStringList() << false << 0 << 0;
    // Nothing is converted: the text "1420" and the fraction 2.5 both give way to the defaults
    // 1280 and 25. Entries of "dns" that are no strings are dropped one by one, keeping the order
    // of the rest.
    QTest::newRow("wrong types read as defaults; only string dns entries kept")
        << QByteArray(R"({"endpoint":5,"mtu":"1420","keepalive":2.5,"dns":["9.9.9.9",1,null,"8.8.8.8"],
                          "obfuscation":null,"payload":[1]})")
        << "" << 1280 << 25 << QStringList{"9.9.9.9", "8.8.8.8"} << false << 0 << 0;
    QTest::newRow("empty obfuscation object still counts; mtu beyond int range is the default")
        << QByteArray(R"({"obfuscation":{},"mtu":3000000000})") << "" << 1280 << 25 << QStringList() << true << 0 << 0;
}

void TestPeerCard::node()
{
    QFETCH(QByteArray, json);
    const PeerNode node = PeerNode::fromJson(QJsonDocument::fromJson(json).object());
    QTEST(node.endpoint, "endpoint");
    QTEST(node.mtu, "mtu");
    QTEST(node.keepalive, "keepalive");
    QTEST(node.dns, "dns");
    QTEST(node.hasObfuscation, "hasObfuscation");
    // The cast matches the column type; QTEST needs the same type on both sides and size() returns
    // a wider one.
    QTEST(int(node.obfuscation.size()), "obfuscationSize");
    QTEST(int(node.payload.size()), "payloadSize");
}

void TestPeerCard::card_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("proto");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("nodes");

    // The two texts are treated differently: code that compares proto has to cope with capitals
    // and spaces, code that compares kind does not.
    QTest::newRow("protocol kept as received; kind trimmed and lower-cased")
        << QByteArray(R"({"card_id":"c","proto":" Hysteria2 ","kind":" CLIENT_CONFIG ","nodes":[{},{}]})")
        << " Hysteria2 " << "client_config" << 2;
    QTest::newRow("kind missing or not a text is \"peer\"; non-object nodes skipped")
        << QByteArray(R"({"kind":3,"nodes":[{},"x",null,{}]})") << "" << "peer" << 2;
    // The default "peer" stands in for a missing or non-text kind, not for an empty one.
    QTest::newRow("an empty kind stays empty") << QByteArray(R"({"kind":""})") << "" << "" << 0;
}

void TestPeerCard::card()
{
    QFETCH(QByteArray, json);
    const PeerCard card = PeerCard::fromJson(QJsonDocument::fromJson(json).object());
    QTEST(card.proto, "proto");
    QTEST(card.kind, "kind");
    QTEST(int(card.nodes.size()), "nodes");
}

QTEST_GUILESS_MAIN(TestPeerCard)
#include "tst_peercard.moc"
