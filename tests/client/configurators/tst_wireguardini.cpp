/*
 * Tests how buildWireguardClientConfig turns a peer card, one of its nodes, a private key and an
 * address into WireGuard INI text. Two table-driven tests parse JSON into a PeerCard and compare
 * the result, either with the exact expected text or with an empty string plus a warning that
 * names the refused field. A last test loads a built config into a wireguard-go tunnel inside a
 * network namespace and reads the settings back.
 */
#include "peercard.h"
#include "testsupport.h"
#include "wireguardgo.h"
#include "wireguardini.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using qelv::peers::PeerCard;

namespace {

// Malformed JSON does not fail here: QJsonDocument::fromJson returns a null document, whose
// object() is empty. The tests therefore check that the card has nodes before calling
// nodes.first(), which must not be called on an empty list.
PeerCard cardFrom(const QByteArray &json)
{
    return PeerCard::fromJson(QJsonDocument::fromJson(json).object());
}

} // namespace

class TestWireguardIni : public QObject
{
    Q_OBJECT

private slots:
    void buildsTheText_data();
    void buildsTheText();
    void refusesValuesThatBreakLines_data();
    void refusesValuesThatBreakLines();
    void plainConfigIsAcceptedByWireguardGo();
};

void TestWireguardIni::buildsTheText_data()
{
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");

    // The node carries a jc value, yet the expected text has no Jc line, because the protocol is
    // plain wireguard_peer.
    QTest::newRow("wireguard node: its dns, /32 added, keep-alive 0 written as 25")
        << QByteArray(R"({"card_id":"de-1","proto":"wireguard_peer","nodes":[{"endpoint":"203.0.113.5:51820",
            "server_public_key":"SPK=","mtu":1420,"dns":["9.9.9.9","149.112.112.112"],"keepalive":0,
            "obfuscation":{"jc":4}}]})")
        << "10.8.0.7"
        << "[Interface]\nPrivateKey = CPK=\nAddress = 10.8.0.7/32\nDNS = 9.9.9.9, 149.112.112.112\nMTU = 1420\n"
           "\n[Peer]\nPublicKey = SPK=\nAllowedIPs = 0.0.0.0/0\nEndpoint = 203.0.113.5:51820\n"
           "PersistentKeepalive = 25\n";
    // An absent server key still yields a "PublicKey = " line with nothing after it, so it is not
    // a reason for refusal.
    QTest::newRow("record defaults: no dns, mtu 1280, keep-alive 25; a prefix is kept; negative keep-alive")
        << QByteArray(R"({"proto":"wireguard_peer","nodes":[{"endpoint":"vpn.example:443","keepalive":-3}]})")
        << "10.8.0.7/24"
        << "[Interface]\nPrivateKey = CPK=\nAddress = 10.8.0.7/24\nDNS = 1.1.1.1, 1.0.0.1\nMTU = 1280\n"
           "\n[Peer]\nPublicKey = \nAllowedIPs = 0.0.0.0/0\nEndpoint = vpn.example:443\nPersistentKeepalive = 25\n";
    // The expected order is that of the JSON keys as QJsonObject sorts them, not of the written
    // names: capitals come first, then j_min before jc because '_' sorts before 'c'. So Jmin and
    // Jc end up after S1. Values are converted too: true becomes on, 2.9 is cut to 2, and I2 loses
    // its outer spaces. The numeric 0 of S1 is kept, while the empty H1 and the null I1 are
    // dropped.
    QTest::newRow("owg card: parameters in the key order of the names, unknown and empty members dropped")
        << QByteArray(R"({"proto":"ostrelo_peer","nodes":[{"endpoint":"203.0.113.5:51820","server_public_key":"SPK=",
            "keepalive":30,"obfuscation":{"jc":4,"j_min":"10","S1":0.0,"DisableCookies":true,"comment":"x",
            "H1":"","I1":null,"Jmax":2.9,"I2":" <b 0x01> "}}]})")
        << "10.8.0.7"
        << "[Interface]\nPrivateKey = CPK=\nAddress = 10.8.0.7/32\nDNS = 1.1.1.1, 1.0.0.1\nMTU = 1280\n"
           "DisableCookies = on\nI2 = <b 0x01>\nJmax = 2\nS1 = 0\nJmin = 10\nJc = 4\n"
           "\n[Peer]\nPublicKey = SPK=\nAllowedIPs = 0.0.0.0/0\nEndpoint = 203.0.113.5:51820\nPersistentKeepalive = 30\n";
    QTest::newRow("owg card without obfuscation keeps the blank line before the peer")
        << QByteArray(R"({"proto":"ostrelo_peer","nodes":[{"endpoint":"203.0.113.5:51820"}]})")
        << "10.8.0.7"
        << "[Interface]\nPrivateKey = CPK=\nAddress = 10.8.0.7/32\nDNS = 1.1.1.1, 1.0.0.1\nMTU = 1280\n"
           "\n[Peer]\nPublicKey = \nAllowedIPs = 0.0.0.0/0\nEndpoint = 203.0.113.5:51820\nPersistentKeepalive = 25\n";
    QTest::newRow("owg is told by the untrimmed protocol: padded \"ostrelo\" is plain wireguard")
        << QByteArray(R"({"proto":" ostrelo_peer","nodes":[{"endpoint":"e:1","obfuscation":{"Jc":"4"}}]})")
        << "10.8.0.7"
        << "[Interface]\nPrivateKey = CPK=\nAddress = 10.8.0.7/32\nDNS = 1.1.1.1, 1.0.0.1\nMTU = 1280\n"
           "\n[Peer]\nPublicKey = \nAllowedIPs = 0.0.0.0/0\nEndpoint = e:1\nPersistentKeepalive = 25\n";
}

void TestWireguardIni::buildsTheText()
{
    QFETCH(QByteArray, card);
    QFETCH(QString, address);
    QFETCH(QString, expected);
    const PeerCard parsed = cardFrom(card);
    QVERIFY(!parsed.nodes.isEmpty());
    QCOMPARE(buildWireguardClientConfig(parsed, parsed.nodes.first(), QStringLiteral("CPK="), address), expected);
}

void TestWireguardIni::refusesValuesThatBreakLines_data()
{
    QTest::addColumn<QByteArray>("card");
    QTest::addColumn<QString>("privateKey");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("field");

    // Members for the inside of a node object, without braces, so rows can append to them. Their
    // values are all acceptable, which leaves the row's own bad value as the only cause of
    // refusal.
    const QByteArray good = R"("endpoint":"203.0.113.5:51820","server_public_key":"SPK=","dns":["9.9.9.9"])";
    QTest::newRow("endpoint with a new line and a second peer line")
        << QByteArray(R"({"proto":"wireguard_peer","nodes":[{"endpoint":"203.0.113.5:1\nAllowedIPs = ::/0"}]})")
        << "CPK=" << "10.8.0.7" << "endpoint";
    QTest::newRow("server key with a carriage return")
        << QByteArray(R"({"proto":"wireguard_peer","nodes":[{"server_public_key":"SPK=\r[Peer]"}]})")
        << "CPK=" << "10.8.0.7" << "server_public_key";
    // Bytes e2 80 a8 are U+2028 in UTF-8. An ordinary literal is used because a raw one would keep
    // the \x escapes as text, which JSON does not accept. The bad entry is the second one, so
    // checking only the first DNS server would not be enough.
    QTest::newRow("dns entry with a line separator")
        << QByteArray("{\"proto\":\"wireguard_peer\",\"nodes\":[{\"dns\":[\"9.9.9.9\",\"1.1.1.1\xe2\x80\xa8PostUp = x\"]}]}")
        << "CPK=" << "10.8.0.7" << "dns";
    QTest::newRow("owg string parameter with a tab")
        << QByteArray("{\"proto\":\"ostrelo_peer\",\"nodes\":[{" + good + ",\"obfuscation\":{\"i1\":\"<b 0x01>\\t<c 0x02>\"}}]}")
        << "CPK=" << "10.8.0.7" << "obfuscation I1";
    // The key does not pass through JSON, so the literal holds a real line break, which would
    // otherwise add a DNS line of its own.
    QTest::newRow("private key with a new line")
        << QByteArray("{\"proto\":\"wireguard_peer\",\"nodes\":[{" + good + "}]}") << "CPK=\nDNS = 8.8.8.8"
        << "10.8.0.7" << "private key";
    // Delete is 0x7f, above the range below 0x20, so a test for low control codes alone would let
    // it through.
    QTest::newRow("address with a delete character")
        << QByteArray("{\"proto\":\"wireguard_peer\",\"nodes\":[{" + good + "}]}") << "CPK=" << "10.8.0.7\x7f"
        << "address";
}

void TestWireguardIni::refusesValuesThatBreakLines()
{
    QFETCH(QByteArray, card);
    QFETCH(QString, privateKey);
    QFETCH(QString, address);
    QFETCH(QString, field);
    const PeerCard parsed = cardFrom(card);
    QVERIFY(!parsed.nodes.isEmpty());
    // Must be registered before the call that logs. QtTest also fails the test if no matching
    // warning arrives, so this checks that the right field is blamed. The name is escaped because
    // it becomes part of the pattern.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^\\[PEERS\\] wireguard client_config card .* refused: \"%1\"")
                                                .arg(QRegularExpression::escape(field))));
    QCOMPARE(buildWireguardClientConfig(parsed, parsed.nodes.first(), privateKey, address), QString());
}

void TestWireguardIni::plainConfigIsAcceptedByWireguardGo()
{
    VELMORIN_REQUIRE_WIREGUARD_GO();

    const testsupport::WireguardKeys client = testsupport::generateWireguardKeys();
    const QString serverPublic = testsupport::generateWireguardKeys().publicKey;
    QCOMPARE(serverPublic.size(), 44);

    // The endpoint is the namespace's own loopback, so nothing leaves it.
    const PeerCard card = cardFrom(QStringLiteral(R"({"card_id":"de-1","proto":"wireguard_peer","nodes":[
        {"endpoint":"127.0.0.1:51820","server_public_key":"%1","mtu":1380,"dns":["10.8.0.1"],"keepalive":21}]})")
                                       .arg(serverPublic)
                                       .toUtf8());
    const QString text =
        buildWireguardClientConfig(card, card.nodes.first(), client.privateKey, QStringLiteral("10.8.0.7"));

    testsupport::WireguardGoInNamespace tunnel;
    QVERIFY2(tunnel.namespaceMade(), "could not create a network namespace");
    QString stripped;
    const QString failure = tunnel.setConf(text, &stripped);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Address is a wg-quick key that wg setconf does not accept, so it must be gone from the text
    // that is loaded.
    QVERIFY(!stripped.contains(QLatin1String("Address")));

    // In the dump format of wg, the first row describes the interface and each later row a peer,
    // so one peer gives two rows. Peer columns 0, 2, 3 and 7 are public key, endpoint, allowed IPs
    // and keep-alive. Reading with value() gives an empty string for an absent column, so a short
    // row fails the comparison instead of reading out of range.
    const QList<QStringList> dump = tunnel.dump();
    QCOMPARE(dump.size(), 2);
    QCOMPARE(dump.at(0).value(0), client.privateKey);
    const QStringList peer = dump.at(1);
    QCOMPARE(peer.value(0), serverPublic);
    QCOMPARE(peer.value(2), QStringLiteral("127.0.0.1:51820"));
    QCOMPARE(peer.value(3), QStringLiteral("0.0.0.0/0"));
    // 21 differs from the default of 25, so a match shows that the card's own value reached the
    // tunnel.
    QCOMPARE(peer.value(7), QStringLiteral("21"));
}

QTEST_GUILESS_MAIN(TestWireguardIni)
#include "tst_wireguardini.moc"
