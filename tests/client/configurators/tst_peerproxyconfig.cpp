/*
 * Runs peer cards through the two builders for proxy nodes and compares the resulting text
 * exactly. Each row supplies a protocol, a payload and mostly an endpoint; card() wraps them in
 * JSON, PeerCard::fromJson parses it, and the first node goes to buildProxyClientConfig or
 * buildShareUri. An empty result stands for a refusal, and the row's warning pattern, if it has
 * one, must match what is logged. The last test closes the loop: it parses a built VLESS link with
 * parseVlessUri and compares its dialing fields with the configuration built from the same card.
 */
#include "peercard.h"
#include "peerproxyconfig.h"
#include "sharelinks.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using qelv::peers::PeerCard;

namespace {

// The payload goes in as raw JSON, so it must be a valid value by itself, while proto and endpoint
// land inside quotes and must not need escaping. All three are filled in by one arg() call, which
// does not look for place markers in text it has just inserted, so a percent sign in a payload
// survives.
PeerCard card(const QString &proto, const QByteArray &payload, const QString &endpoint = "203.0.113.9:8443")
{
    // The id returns in the expected warnings as "nl-7". The blanks around the pool name are
    // deliberate: a link that falls back to the pool must show "Amsterdam" without them.
    const QByteArray json = QStringLiteral(R"({"card_id":"nl-7","pool":" Amsterdam ","proto":"%1",
        "nodes":[{"endpoint":"%2","payload":%3}]})")
                                .arg(proto, endpoint, QString::fromUtf8(payload))
                                .toUtf8();
    // fromJson gives an empty object on a syntax error, which would look like a fault in the card
    // parser. Aborting here shows that the row itself is mistyped.
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(json, &error).object();
    if (error.error != QJsonParseError::NoError)
        qFatal("bad fixture: %s", qPrintable(error.errorString()));
    return PeerCard::fromJson(object);
}

// Parsing and printing again removes the layout of the rows and sorts the keys, because
// QJsonObject keeps them in order. Rows may therefore list members in a readable order, but the
// builder has to return compact text.
QString compact(const QByteArray &json)
{
    // No expected bytes means that the builder must refuse the node and return an empty string.
    if (json.isEmpty())
        return QString();
    return QString::fromUtf8(QJsonDocument::fromJson(json).toJson(QJsonDocument::Compact));
}

} // namespace

// Qt Test runs init() before each row and pairs a slot with the table from the slot of the same
// name plus "_data". They have to stay private slots to be found through the meta-object.
class TestPeerProxyConfig : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void clientConfig_data();
    void clientConfig();
    void shareLink_data();
    void shareLink();
    void vlessLinkParsesBack_data();
    void vlessLinkParsesBack();
};

// The setting lasts only for the current run of a test function, so it is renewed here and not
// once for the class. A message registered with ignoreMessage is taken out first and does not trip
// it.
void TestPeerProxyConfig::init()
{
    // Every warning a case expects is named in its row; any other fails the case.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

// The endpoint is the node's own address, which may differ from a server named in the payload. An
// empty warning means that the case has to stay silent.
void TestPeerProxyConfig::clientConfig_data()
{
    QTest::addColumn<QString>("proto");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QString>("warning");

    // Protocol, auth, server and obfs type lose their outer blanks, but the obfs password keeps
    // them, since they may be part of the secret. The name "sni.example" is expected twice, in the
    // server entry and in the TLS settings.
    QTest::newRow("hysteria2 in capitals with blanks; sni, obfs, insecure (logged)")
        << " HYSTERIA2 "
        << QByteArray(R"({"auth":" pw ","server":" h2.example ","port":8443,"sni":"sni.example","insecure":true,
                          "obfs":{"type":" salamander ","password":" obfs pass "}})")
        << "203.0.113.9:8443"
        << QByteArray(R"({"outbounds":[{"protocol":"hysteria2",
            "settings":{"servers":[{"address":"h2.example","port":8443,"password":"pw","serverName":"sni.example"}],
                        "obfs":{"type":"salamander","salamander":{"password":" obfs pass "}}},
            "streamSettings":{"network":"udp","security":"tls","tlsSettings":{"serverName":"sni.example",
                              "fingerprint":"chrome","alpn":["h3"],"allowInsecure":true}}}]})")
        << "^\\[PEERS\\] hysteria2 payload of node \"203.0.113.9:8443\" turns off the server certificate check";
    // An empty obfs password drops the whole obfs block, not just its password. In contrast,
    // allowInsecure is written even when it is false.
    QTest::newRow("hysteria2 without sni uses the server; obfs without password is left out")
        << "hysteria2"
        << QByteArray(R"({"auth":"pw","server":"h2.example","port":443,"obfs":{"type":"salamander","password":""}})")
        << "203.0.113.9:8443"
        << QByteArray(R"({"outbounds":[{"protocol":"hysteria2",
            "settings":{"servers":[{"address":"h2.example","port":443,"password":"pw","serverName":"h2.example"}]},
            "streamSettings":{"network":"udp","security":"tls","tlsSettings":{"serverName":"h2.example",
                              "fingerprint":"chrome","alpn":["h3"],"allowInsecure":false}}}]})")
        << "";
    // The configuration needs the port in the payload itself, although the endpoint offers 8443.
    // The share link is more lenient and takes the endpoint's port for such a card.
    QTest::newRow("hysteria2 without port is not dialable (the endpoint port is not used)")
        << "hysteria2" << QByteArray(R"({"auth":"pw","server":"h2.example"})") << "203.0.113.9:8443" << QByteArray()
        << "^\\[PEERS\\] hysteria2 payload of node \"203.0.113.9:8443\" is not dialable, keys: .*\"auth\", \"server\"";
    // This warning names the card, while the hysteria2 warnings above name the node by its
    // endpoint.
    QTest::newRow("a wireguard card has no client builder")
        << "wireguard_peer" << QByteArray(R"({"auth":"pw"})") << "203.0.113.9:8443" << QByteArray()
        << "^\\[PEERS\\] client_config card \"nl-7\" of protocol \"wireguard_peer\" has no client builder";

    QTest::newRow("vless: XHTTP in capitals; sni falls back to host; dial address from the endpoint; extra wins "
                  "over padding")
        << "vless"
        << QByteArray(R"({"uuid":" 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 ","host":"cdn.example","path":"/xh",
                          "transport":"XHTTP","flow":"xtls-rprx-vision","mode":"packet-up","alpn":["h2","http/1.1"],
                          "extra":{"xPaddingBytes":"100-1000"},"padding":{"len":3}})")
        << "203.0.113.9:8443"
        << QByteArray(R"({"outbounds":[{"protocol":"vless",
            "settings":{"vnext":[{"address":"203.0.113.9","port":8443,
                         "users":[{"id":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","encryption":"none",
                                   "flow":"xtls-rprx-vision"}]}]},
            "streamSettings":{"network":"xhttp","security":"tls",
                              "tlsSettings":{"serverName":"cdn.example","alpn":["h2","http/1.1"]},
                              "xhttpSettings":{"path":"/xh","host":"cdn.example","mode":"packet-up",
                                               "extra":{"xPaddingBytes":"100-1000"}}}}]})")
        << "";
    // "vless_xhttp" selects the same builder as "vless", and a missing transport counts as xhttp.
    // The sni goes only to TLS, while xhttpSettings keeps "cdn.example". The empty alpn list and
    // the empty extra object must vanish and not be written as empty members.
    QTest::newRow("vless: payload server and port, sni given, optional members left out")
        << "vless_xhttp"
        << QByteArray(R"({"uuid":"u","host":"cdn.example","path":"/xh","server":"edge.example","port":2053,
                          "sni":"tls.example","alpn":[],"extra":{}})")
        << "203.0.113.9:8443"
        << QByteArray(R"({"outbounds":[{"protocol":"vless",
            "settings":{"vnext":[{"address":"edge.example","port":2053,"users":[{"id":"u","encryption":"none"}]}]},
            "streamSettings":{"network":"xhttp","security":"tls","tlsSettings":{"serverName":"tls.example"},
                              "xhttpSettings":{"path":"/xh","host":"cdn.example"}}}]})")
        << "";
    // The old block costs a warning but not the configuration: the node is still built, just
    // without any padding settings.
    QTest::newRow("vless: legacy padding without extra is reported and not written")
        << "vless" << QByteArray(R"({"uuid":"u","host":"h","path":"/p","padding":{"len":3}})") << "203.0.113.9:8443"
        << QByteArray(R"({"outbounds":[{"protocol":"vless",
            "settings":{"vnext":[{"address":"203.0.113.9","port":8443,"users":[{"id":"u","encryption":"none"}]}]},
            "streamSettings":{"network":"xhttp","security":"tls","tlsSettings":{"serverName":"h"},
                              "xhttpSettings":{"path":"/p","host":"h"}}}]})")
        << "^\\[PEERS\\] vless client_config \"nl-7\" carries the legacy padding block — api too old";
    // Only the configuration builder refuses ws. A share link for another client keeps it as the
    // type.
    QTest::newRow("vless: transport ws is refused")
        << "vless" << QByteArray(R"({"uuid":"u","host":"h","path":"/p","transport":"ws"})") << "203.0.113.9:8443"
        << QByteArray()
        << "^\\[PEERS\\] vless client_config \"nl-7\" announces transport \"ws\" — only xhttp is supported";
    // A path of two blanks counts as missing, so values are trimmed before they are tested. The
    // parentheses are escaped because the text is a regular expression, and the closing $ allows
    // nothing after the message.
    QTest::newRow("vless: path missing")
        << "vless" << QByteArray(R"({"uuid":"u","host":"h","path":"  "})") << "203.0.113.9:8443" << QByteArray()
        << "^\\[PEERS\\] vless client_config \"nl-7\" is not dialable \\(payload keys: .*\\) — uuid/host/path are "
           "required$";
    // Without a colon the endpoint yields no port, and the payload has none to replace it, so
    // there is nothing to dial even though uuid, host and path are complete.
    QTest::newRow("vless: endpoint without a port and no payload port")
        << "vless" << QByteArray(R"({"uuid":"u","host":"h","path":"/p"})") << "203.0.113.9" << QByteArray()
        << "^\\[PEERS\\] vless client_config \"nl-7\" has no dial address: \"203.0.113.9\"$";
}

void TestPeerProxyConfig::clientConfig()
{
    QFETCH(QString, proto);
    QFETCH(QByteArray, payload);
    QFETCH(QString, endpoint);
    QFETCH(QByteArray, expected);
    QFETCH(QString, warning);
    // The expected message has to be registered before the card is parsed and built. If it never
    // arrives, the row fails too, so a lost warning is noticed as well.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    const PeerCard parsed = card(proto, payload, endpoint);
    // Relies on the parser keeping the single node that card() writes, since first() needs a list
    // that is not empty.
    const QString text = buildProxyClientConfig(parsed, parsed.nodes.first());
    QCOMPARE(text, compact(expected));
}

// The label is the name the caller wants after the #. Links are compared as plain text, so the
// order of the query items and their escaping are part of the expectation.
void TestPeerProxyConfig::shareLink_data()
{
    QTest::addColumn<QString>("proto");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<QString>("warning");

    // Separators inside values must be escaped or the link would be cut in the wrong place:
    // "p@ss:w%rd" becomes "p%40ss%3Aw%25rd" and "a&b=c d" becomes "a%26b%3Dc%20d". The label is
    // trimmed first, then ü is written as its two UTF-8 bytes, %C3%BC.
    QTest::newRow("hysteria2: every item, label with blanks and non-ASCII letters, insecure logged")
        << "Hysteria2"
        << QByteArray(R"({"auth":"p@ss:w%rd","server":"h2.example","port":8443,"sni":"sni.example","insecure":true,
                          "obfs":{"type":"salamander","password":"a&b=c d"}})")
        << "203.0.113.9:8443" << " Zürich Nord "
        << "hysteria2://p%40ss%3Aw%25rd@h2.example:8443/?sni=sni.example&insecure=1&obfs=salamander"
           "&obfs-password=a%26b%3Dc%20d#Z%C3%BCrich%20Nord"
        << "^\\[PEERS\\] share link of card \"nl-7\" turns off the server certificate check";
    // Host and port both come from the endpoint here. Nothing is left for the query, so the #
    // follows the slash directly, and the blank label gives way to the trimmed pool name.
    QTest::newRow("hysteria2 without port takes the endpoint's; obfs without password left out; pool as label")
        << "hysteria2" << QByteArray(R"({"auth":"pw","obfs":{"type":"salamander"}})") << "203.0.113.9:8443" << "  "
        << "hysteria2://pw@203.0.113.9:8443/#Amsterdam" << "";
    // A link that cannot be built is refused silently: the warning column is empty, and init()
    // would turn any message into a failure.
    QTest::newRow("hysteria2 without auth") << "hysteria2" << QByteArray(R"({"server":"h","port":1})")
                                            << "203.0.113.9:8443" << "x" << "" << "";
    // The IPv6 address keeps its brackets, or its colons would run into the port. The extra object
    // is printed as {"k":"v"} and then escaped like any other value, and host stands in for the
    // absent sni.
    QTest::newRow("vless: transport ws kept as type, sni from host, extra as compact JSON")
        << "vless"
        << QByteArray(R"({"uuid":"u-1","host":"cdn.example","path":"/xh","transport":" ws ","mode":"auto",
                          "extra":{"k":"v"}})")
        << "[2001:db8::9]:443" << "Amsterdam 2"
        << "vless://u-1@[2001:db8::9]:443?encryption=none&security=tls&type=ws&host=cdn.example&path=%2Fxh"
           "&mode=auto&sni=cdn.example&extra=%7B%22k%22%3A%22v%22%7D#Amsterdam%202"
        << "";
    // The payload's address replaces the endpoint as a pair, edge.example with 2053. Absent mode
    // and extra leave no empty items in the query.
    QTest::newRow("vless: no transport means xhttp; payload server and sni")
        << "vless" << QByteArray(R"({"uuid":"u","host":"h","path":"/p","server":"edge.example","port":2053,"sni":"s"})")
        << "203.0.113.9:8443" << "n"
        << "vless://u@edge.example:2053?encryption=none&security=tls&type=xhttp&host=h&path=%2Fp&sni=s#n" << "";
    // The same gap makes the configuration builder log a warning, but the link builder only
    // returns an empty string.
    QTest::newRow("vless without path") << "vless" << QByteArray(R"({"uuid":"u","host":"h"})") << "203.0.113.9:8443"
                                        << "n" << "" << "";
    QTest::newRow("empty payload") << "vless" << QByteArray("{}") << "203.0.113.9:8443" << "n" << "" << "";
    // The colon is there but no digits follow it, so the endpoint gives no port.
    QTest::newRow("no dial port") << "hysteria2" << QByteArray(R"({"auth":"pw"})") << "203.0.113.9:" << "n" << ""
                                  << "";
    // A blank and a slash in the host would change how the URL is split, so the link is refused
    // and the host is not escaped.
    QTest::newRow("a host the URL cannot carry") << "hysteria2" << QByteArray(R"({"auth":"pw","server":"a b/c"})")
                                                 << "203.0.113.9:8443" << "n" << "" << "";
    QTest::newRow("other protocol") << "wireguard_peer" << QByteArray(R"({"auth":"pw"})") << "203.0.113.9:8443" << "n"
                                    << "" << "";
}

void TestPeerProxyConfig::shareLink()
{
    QFETCH(QString, proto);
    QFETCH(QByteArray, payload);
    QFETCH(QString, endpoint);
    QFETCH(QString, label);
    QFETCH(QString, expected);
    QFETCH(QString, warning);
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    const PeerCard parsed = card(proto, payload, endpoint);
    QCOMPARE(buildShareUri(parsed, parsed.nodes.first(), label), expected);
}

// These rows use the default endpoint of card(). They have no warning column, so building and
// parsing must both stay silent.
void TestPeerProxyConfig::vlessLinkParsesBack_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("label");

    // The blanks in path and label and the non-ASCII letter must survive being escaped by the
    // builder and unescaped by the parser.
    QTest::newRow("dial address from the endpoint, sni from host, label with blanks and umlauts")
        << QByteArray(R"({"uuid":"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0","host":"cdn.example","path":"/xh/a b",
                          "mode":"stream-one","extra":{"noGRPCHeader":true}})")
        << "Amsterdam Süd";
    QTest::newRow("payload server, port and sni")
        << QByteArray(R"({"uuid":"u-2","host":"cdn.example","path":"/p","server":"edge.example","port":2053,
                          "sni":"tls.example","transport":"xhttp"})")
        << "Ämsterdam 2";
}

void TestPeerProxyConfig::vlessLinkParsesBack()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, label);
    const PeerCard parsed = card("vless", payload);
    const QString link = buildShareUri(parsed, parsed.nodes.first(), label);
    // Checked before parsing, so that a refused card shows up as a missing link and not as a
    // parser error.
    QVERIFY(link.startsWith(QLatin1String("vless://")));

    QString alias;
    QString error;
    const QJsonObject fromLink = parseVlessUri(link, &alias, &error);
    QVERIFY2(!fromLink.isEmpty(), qPrintable(error));
    // The alias went in empty, so it must come back as exactly the label, with its escapes
    // decoded.
    QCOMPARE(alias, label);

    // The link carries what a client needs to dial: the same server, user and TLS name
    // as the configuration built for this device.
    const QJsonObject built = QJsonDocument::fromJson(buildProxyClientConfig(parsed, parsed.nodes.first()).toUtf8())
                                  .object()["outbounds"][0]
                                  .toObject();
    const QJsonObject linked = fromLink["outbounds"][0].toObject();
    QCOMPARE(linked["protocol"], built["protocol"]);
    const QJsonObject builtServer = built["settings"]["vnext"][0].toObject();
    const QJsonObject linkedServer = linked["settings"]["vnext"][0].toObject();
    QCOMPARE(linkedServer["address"], builtServer["address"]);
    QCOMPARE(linkedServer["port"], builtServer["port"]);
    QCOMPARE(linkedServer["users"][0]["id"], builtServer["users"][0]["id"]);
    QCOMPARE(linkedServer["users"][0]["encryption"], builtServer["users"][0]["encryption"]);
    const QJsonObject builtStream = built["streamSettings"].toObject();
    const QJsonObject linkedStream = linked["streamSettings"].toObject();
    // The link spells these as the query items type, security and sni, so this also checks that
    // builder and parser agree on what the items mean.
    QCOMPARE(linkedStream["network"], builtStream["network"]);
    QCOMPARE(linkedStream["security"], builtStream["security"]);
    QCOMPARE(linkedStream["tlsSettings"]["serverName"], builtStream["tlsSettings"]["serverName"]);
}

// A core application without a GUI is enough here. The moc file is included because the class with
// Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestPeerProxyConfig)
#include "tst_peerproxyconfig.moc"
