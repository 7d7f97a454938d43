/*
 * Checks the fingerprint of a card's payloads against the sha256sum program, so the expected hash
 * does not come from the code under test. Each data row gives the stored nodes and, written by
 * hand, the compact JSON array they should be reduced to. The hash is asked for from the raw node
 * array, the parsed nodes and the whole card, and all three must agree.
 */
#include "payloadhash.h"
#include "peercard.h"
#include "testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using qelv::peers::PeerCard;

class TestPayloadHash : public QObject
{
    Q_OBJECT

private slots:
    void matchesSha256sumOfCompactJson_data();
    void matchesSha256sumOfCompactJson();
};

void TestPayloadHash::matchesSha256sumOfCompactJson_data()
{
    QTest::addColumn<QByteArray>("nodes");
    QTest::addColumn<QByteArray>("payloads"); // the array the fingerprint is taken over, written by hand

    // Nodes keep their order while the members inside a payload are sorted by key. An empty
    // payload is left out like a missing one.
    QTest::newRow("payloads in node order, nodes without payload skipped")
        << QByteArray(R"([{"endpoint":"a:1","payload":{"uuid":"u","port":443,"host":"h","alpn":["h2"]}},
                         {"endpoint":"b:1"},
                         {"endpoint":"c:1","payload":{}},
                         {"endpoint":"d:1","payload":{"auth":"Zürich \"q\"","insecure":false}}])")
        << QByteArray(R"([{"alpn":["h2"],"host":"h","port":443,"uuid":"u"},{"auth":"Zürich \"q\"","insecure":false}])");
    // The empty expected array tells the test to look for an empty string rather than the hash of
    // an empty list.
    QTest::newRow("no payload at all gives no fingerprint")
        << QByteArray(R"([{"endpoint":"a:1"},{"endpoint":"b:1","payload":{}}])") << QByteArray();
}

void TestPayloadHash::matchesSha256sumOfCompactJson()
{
    QFETCH(QByteArray, nodes);
    QFETCH(QByteArray, payloads);
    const QJsonArray stored = QJsonDocument::fromJson(nodes).array();
    // A typing error in the row's JSON would parse to an empty array and make the comparison
    // meaningless.
    QVERIFY(!stored.isEmpty());
    const PeerCard card = PeerCard::fromJson(QJsonObject{{"nodes", stored}});

    const QString ofCard = payloadHashOfCard(card.nodes);
    QCOMPARE(payloadHashOfNodes(stored), ofCard);
    QCOMPARE(payloadHashOfCard(card), ofCard);
    if (payloads.isEmpty()) {
        QCOMPARE(ofCard, QString());
        return;
    }

    VELMORIN_REQUIRE_TOOL("sha256sum");
    const testsupport::ProgramResult sum = testsupport::runTool("sha256sum", {"-"}, payloads);
    QVERIFY(sum.ok());
    // sha256sum prints the hash, then spaces and the file name, so the first field is the hash.
    const QString expected = QString::fromLatin1(sum.out).section(' ', 0, 0);
    QCOMPARE(expected.size(), 64);
    QCOMPARE(ofCard, expected);
}

QTEST_GUILESS_MAIN(TestPayloadHash)
#include "tst_payloadhash.moc"
