// The light JSON tree of the share-link parsers: its text is what Qt's own writer makes of
// the same object, and an entry made from a share link holds, as its configuration text,
// exactly what Qt's writer makes of the parser's object (the text duplicates are found by).

#include "importcontroller.h"
#include "jsontree.h"
#include "sharelinks.h"

#include <QJsonDocument>
#include <QtTest>

namespace {

// The expected side of the text comparisons. QJsonObject keeps its keys sorted, so the result does
// not depend on the order in which they were inserted, and toJson hands back UTF-8 bytes that must
// be decoded as such or the non-Latin rows would differ.
QString qtIndented(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Indented));
}

const QString uuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

} // namespace

// QtTest carries column values in a QVariant, so addColumn and QFETCH need JsonTree to be a known
// metatype.
Q_DECLARE_METATYPE(JsonTree)

class TestJsonTree : public QObject
{
    Q_OBJECT

private slots:
    void textIsQtsText_data();
    void textIsQtsText();
    void aKeySetAgainReplacesItsValue();
    void shareLinkEntriesHoldQtsText_data();
    void shareLinkEntriesHoldQtsText();
};

void TestJsonTree::textIsQtsText_data()
{
    QTest::addColumn<JsonTree>("tree");

    QTest::newRow("empty object") << JsonTree();
    // Qt writes these as Mid, alpha, alpha2, zeta: capitals sort before small letters, and a key
    // sorts before a longer one that it begins. The tree's text has to come out in that order
    // although zeta was set first.
    QTest::newRow("keys out of order") << JsonTree().set("zeta", 1).set("alpha", true).set("Mid", "m").set("alpha2", false);
    QTest::newRow("numbers") << JsonTree().set("port", 443).set("negative", -1).set("zero", 0).set("big", 2147483647);
    QTest::newRow("escapes")
        << JsonTree().set("text", QString("quote \" backslash \\ slash / tab \t newline \n return \r"))
               .set("controls", QString("a") + QChar(1) + QChar(8) + QChar(0x0c) + QChar(0x1f) + QChar(0x7f) + "b");
    // A lone surrogate has no UTF-8 encoding, so a plain conversion of the string cannot reproduce
    // Qt's text. The last value ends on a high surrogate, where there is no next character to look
    // at for the pair.
    QTest::newRow("other scripts, an emoji and surrogates without their pair")
        << JsonTree()
               .set("text", QString::fromUtf8("Ünï Франкфурт \xF0\x9F\x87\xA9\xF0\x9F\x87\xAA"))
               .set("lone high", QString("a") + QChar(0xd83d) + "b")
               .set("lone low", QString("a") + QChar(0xde00))
               .set("high at the end", QString("a") + QChar(0xd83d));
    // Empty containers sit at several depths here because line breaks and indentation around them
    // are the easiest part of the layout to get different from Qt's.
    QTest::newRow("nested, with empty objects and arrays")
        << JsonTree()
               .set("outbounds",
                    JsonTree::array().append(
                        JsonTree().set("mux", JsonTree()).set("settings", JsonTree().set("servers", JsonTree::array()))))
               .set("list", JsonTree::array(QStringList{"h2", "", "http/1.1"}))
               .set("mixed", JsonTree::array().append(1).append("two").append(JsonTree().set("k", "v")).append(
                                 JsonTree::array().append(JsonTree::array())));
    QTest::newRow("a QJsonObject taken as a tree")
        << JsonTree::fromObject(QJsonObject{{"a", 1}, {"b", QJsonArray{"x", true, QJsonObject{{"c", -5}}}}});
}

void TestJsonTree::textIsQtsText()
{
    QFETCH(JsonTree, tree);
    // The expected text is derived from the same tree through toObject, so a new row needs only a
    // tree and no literal text.
    QCOMPARE(tree.indentedText(), qtIndented(tree.toObject()));
}

void TestJsonTree::aKeySetAgainReplacesItsValue()
{
    const JsonTree tree = JsonTree().set("a", 1).set("b", "x").set("a", "again");
    // The second set also changes the type, from the number 1 to a string. The extra parentheses
    // keep the commas inside the braces from being read as further macro arguments.
    QCOMPARE(tree.toObject(), (QJsonObject{{"a", "again"}, {"b", "x"}}));
}

void TestJsonTree::shareLinkEntriesHoldQtsText_data()
{
    QTest::addColumn<QString>("link");
    using Parser = QJsonObject (*)(const QString &, QString *, QString *);
    // A function pointer type has no metatype of its own here, while void * is built in, so the
    // parser travels as a bare pointer and is cast back in the test. Both casts must name the same
    // signature, since the compiler cannot check that they agree.
    QTest::addColumn<void *>("parser");

    const auto row = [](const char *name, const QString &link, Parser parser) {
        QTest::newRow(name) << link << reinterpret_cast<void *>(parser);
    };
    row("VLESS with REALITY", "vless://" + uuid + "@r.example:443?security=reality&sni=www.example.com&fp=chrome"
            "&pbk=abc&sid=0123&spiderX=%2F&flow=xtls-rprx-vision&type=tcp#Reality", parseVlessUri);
    row("VLESS over WebSocket with ALPN", "vless://" + uuid + "@w.example:443?security=tls&alpn=h2%2Chttp%2F1.1"
            "&type=ws&host=w.example&path=%2Fws#WS", parseVlessUri);
    row("VLESS over gRPC and kcp", "vless://" + uuid + "@g.example:8443?type=grpc&serviceName=svc&mode=multi",
        parseVlessUri);
    row("VLESS over kcp with a seed", "vless://" + uuid + "@k.example:1?type=kcp&seed=s&headerType=wechat-video",
        parseVlessUri);
    row("VLESS over QUIC", "vless://" + uuid + "@q.example:1?type=quic&quicSecurity=aes-128-gcm&headerType=srtp",
        parseVlessUri);
    // The password is p@ss; its @ is percent-encoded because a bare one would be confused with the
    // separator before the host.
    row("Trojan over HTTP/2", "trojan://p%40ss@t.example:443?type=http&host=a,b&path=%2Fh&sni=t.example#Tr",
        parseTrojanUri);
    // In this form only the method and password are Base64, while the server, port and name stay
    // readable.
    row("Shadowsocks, SIP002",
        "ss://" + QString::fromLatin1(QByteArray("chacha20-ietf-poly1305:pw").toBase64()) + "@s.example:8388#SS",
        parseShadowsocksUri);
    // Here the whole JSON object is Base64. The ps value decodes to V "one", with real quotes, so
    // the configuration text and the description are also tried with a name that needs escaping.
    row("VMess, Base64 JSON",
        "vmess://"
            + QString::fromLatin1(QByteArray(R"({"v":"2","ps":"V \"one\"","add":"v.example","port":"443","id":")"
                                             + uuid.toLatin1()
                                             + R"(","aid":"0","scy":"auto","net":"ws","type":"none","host":"h",)"
                                               R"("path":"/p","tls":"tls"})")
                                      .toBase64()),
        parseVmessBase64Uri);
    row("VMess, URL form", "vmess://kcp+tls:" + uuid + "-4@u.example:443?seed=x&type=utp&tlsServerName=n#U",
        parseVmessUrl);
}

void TestJsonTree::shareLinkEntriesHoldQtsText()
{
    QFETCH(QString, link);
    QFETCH(void *, parser);
    QString alias;
    QString error;
    // The parser is called directly to get the reference object and alias; shareLinkEntry below
    // receives only the link and has to reach the same result by itself.
    const QJsonObject config = reinterpret_cast<QJsonObject (*)(const QString &, QString *, QString *)>(parser)(
        link, &alias, &error);
    // An empty object is how a parser reports failure, so the row stops here and shows the
    // parser's error text.
    QVERIFY2(!config.isEmpty(), qPrintable(error));

    QString text;
    const QJsonObject entry = ImportController::shareLinkEntry(link, &text);
    QCOMPARE(text, qtIndented(config));
    const QJsonObject container = entry.value("containers").toArray().first().toObject();
    // The key that holds the protocol's settings depends on the container: ssxray for
    // ostrelo-ssxray, xray for the others. A wrong key would yield an empty string from the
    // chained lookups and fail the next comparison.
    const QString protocol = container.value("container").toString() == "ostrelo-ssxray" ? "ssxray" : "xray";
    QCOMPARE(container.value(protocol).toObject().value("last_config").toString(), text);
    QCOMPARE(entry.value("description").toString(), alias);
}

// Runs on QCoreApplication, so no display is needed. The moc include below is required because the
// Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestJsonTree)
#include "tst_jsontree.moc"
