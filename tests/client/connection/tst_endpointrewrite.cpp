// A stored server entry pointed at one address of its pool: every place that names the
// endpoint, and nothing else.

#include "endpointrewrite.h"
#include "messagelog.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace {

// The address the rewrite() rows ask for. The expected values spell it out again as a literal, so
// a change here has to be made in those rows too. Like the 203.0.113.x addresses it replaces, it
// comes from a block reserved for documentation.
const QString newAddress = QStringLiteral("198.51.100.7");

// Parses both the inputs and the expected objects of the rows. It ends the whole run on bad text:
// a mistyped row would otherwise turn into an empty object, and two empty objects compare equal.
QJsonObject objectOf(const QString &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json.toUtf8(), &error);
    // Both conditions are needed: a JSON array parses without an error and is still no object.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        qFatal("a test object does not parse: %s", qPrintable(json));
    return document.object();
}

} // namespace

// Each test is a table of rows. rewrite() picks the function under test from the row's kind and
// compares the result; controlCharactersRefused() passes addresses that must be turned down to the
// text function and to the three object functions, and checks that the inputs stay as they were
// and that each call warns once.
class TestEndpointRewrite : public QObject
{
    Q_OBJECT

private slots:
    void rewrite_data();
    void rewrite();
    void controlCharactersRefused_data();
    void controlCharactersRefused();
};

// kind: "text" is rewriteConfigText over the input text; "xray", "fields" and "server"
// run rewriteXrayConfig, rewriteEndpointFields and rewriteServerEndpoint over the input
// object. The expected text is compared byte for byte; an expected object as JSON.
void TestEndpointRewrite::rewrite_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("input");
    // Port 0 means that the ports already stored are kept; any other value used here replaces them
    // where the rows say so.
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expected");

    // The Address line is the tunnel's own address and has to come through untouched; only the
    // value after Endpoint may change.
    const QString ini = QStringLiteral("[Interface]\nAddress = 10.8.0.2/32\n\n[Peer]\nEndpoint = 203.0.113.5:443\n"
                                       "AllowedIPs = 0.0.0.0/0\n");
    QTest::newRow("INI Endpoint, port 0: the address only, the port kept")
        << "text" << ini << 0
        << "[Interface]\nAddress = 10.8.0.2/32\n\n[Peer]\nEndpoint = 198.51.100.7:443\nAllowedIPs = 0.0.0.0/0\n";
    QTest::newRow("INI Endpoint with a port: both")
        << "text" << ini << 500
        << "[Interface]\nAddress = 10.8.0.2/32\n\n[Peer]\nEndpoint = 198.51.100.7:500\nAllowedIPs = 0.0.0.0/0\n";
    QTest::newRow("INI Endpoint, trailing blanks: kept with port 0")
        << "text" << "[Interface]\n[Peer]\nEndpoint=203.0.113.5:443  \nPersistentKeepalive = 25" << 0
        << "[Interface]\n[Peer]\nEndpoint=198.51.100.7:443  \nPersistentKeepalive = 25";
    // Shows how far the match may reach: the blank and the tab after 443 go with the old port, but
    // the CR LF and the empty line after it stay. A pattern that took line ends for blanks would
    // join PersistentKeepalive to the Endpoint line or lose the empty line.
    QTest::newRow("INI Endpoint, trailing blanks, a port given: the blanks go, the line breaks stay")
        << "text" << "[Interface]\r\n[Peer]\r\nEndpoint=203.0.113.5:443 \t\r\n\r\nPersistentKeepalive = 25\r\n"
        << 500 << "[Interface]\r\n[Peer]\r\nEndpoint=198.51.100.7:500\r\n\r\nPersistentKeepalive = 25\r\n";
    // Only the section name is matched without regard to case. The key is not: a later row leaves
    // a lower-case "endpoint" alone.
    QTest::newRow("INI section name in another case still counts")
        << "text" << "[interface]\n[Peer]\nEndpoint = 203.0.113.5:443" << 0
        << "[interface]\n[Peer]\nEndpoint = 198.51.100.7:443";
    // The address and the port are left together, even with port 500 given; the line is never half
    // rewritten.
    QTest::newRow("INI bracketed IPv6 Endpoint: unchanged")
        << "text" << "[Interface]\n[Peer]\nEndpoint = [2001:db8::1]:443\n" << 500
        << "[Interface]\n[Peer]\nEndpoint = [2001:db8::1]:443\n";
    QTest::newRow("INI Endpoint without a port, or in another case: unchanged")
        << "text" << "[Interface]\n[Peer]\nEndpoint = 203.0.113.5\nendpoint = 203.0.113.6:443\n" << 500
        << "[Interface]\n[Peer]\nEndpoint = 203.0.113.5\nendpoint = 203.0.113.6:443\n";
    // With port 0 each peer gets the same address but keeps a port of its own, 443 and 8443.
    QTest::newRow("INI two [Peer] sections: both rewritten")
        << "text" << "[Interface]\n[Peer]\nEndpoint = 203.0.113.5:443\n[Peer]\nEndpoint = 203.0.113.6:8443\n" << 0
        << "[Interface]\n[Peer]\nEndpoint = 198.51.100.7:443\n[Peer]\nEndpoint = 198.51.100.7:8443\n";
    QTest::newRow("text without an [Interface] section: unchanged")
        << "text" << "Endpoint = 203.0.113.5:443\n" << 500 << "Endpoint = 203.0.113.5:443\n";
    // The two leading blanks and the one at the end are part of the check: text that does not
    // parse is handed back as it came, not trimmed.
    QTest::newRow("malformed JSON: byte-identical")
        << "text" << "  {\"outbounds\": [ {\"settings\": " << 500 << "  {\"outbounds\": [ {\"settings\": ";
    // This text does parse, so it shows that an empty object also goes back as it was and is not
    // written out again as "{}".
    QTest::newRow("a JSON object without members: byte-identical")
        << "text" << "{ }\n" << 500 << "{ }\n";
    // A rewritten object is serialized anew, so the indentation and the final line feed are lost.
    // This comparison is on the text, hence the compact form in the expected value.
    QTest::newRow("indented JSON comes back compact")
        << "text" << "{\n    \"hostName\": \"203.0.113.5\",\n    \"port\": 443\n}\n" << 500
        << R"({"hostName":"198.51.100.7","port":500})";

    QTest::newRow("server host:port, port 0: the old port kept")
        << "xray" << R"({"server":"203.0.113.5:443"})" << 0 << R"({"server":"198.51.100.7:443"})";
    QTest::newRow("server host:port with a port: the new one")
        << "xray" << R"({"server":"203.0.113.5:443"})" << 500 << R"({"server":"198.51.100.7:500"})";
    // No ":0" is appended when there is neither an old port nor a new one.
    QTest::newRow("server without ':', port 0: the bare address")
        << "xray" << R"({"server":"203.0.113.5"})" << 0 << R"({"server":"198.51.100.7"})";
    QTest::newRow("server without ':' with a port: gains it")
        << "xray" << R"({"server":"203.0.113.5"})" << 500 << R"({"server":"198.51.100.7:500"})";
    // The two lists differ on a missing port: the vnext entry is given 500, while the first
    // servers entry stays without one and only the second goes from 443 to 500. The serverName in
    // the stream settings and the empty freedom settings must survive, since they do not name the
    // endpoint.
    QTest::newRow("vnext entry gains a port; a servers entry without one does not")
        << "xray"
        << R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"203.0.113.5","users":[{"id":"u"}]}]},
               "streamSettings":{"security":"reality","realitySettings":{"serverName":"cdn.example.com"}}},
              {"protocol":"trojan","settings":{"servers":[{"address":"203.0.113.5","password":"p"},
                                                          {"address":"203.0.113.6","port":443}]}},
              {"protocol":"freedom","settings":{}}]})"
        << 500
        << R"({"outbounds":[{"protocol":"vless","settings":{"vnext":[{"address":"198.51.100.7","port":500,"users":[{"id":"u"}]}]},
               "streamSettings":{"security":"reality","realitySettings":{"serverName":"cdn.example.com"}}},
              {"protocol":"trojan","settings":{"servers":[{"address":"198.51.100.7","password":"p"},
                                                          {"address":"198.51.100.7","port":500}]}},
              {"protocol":"freedom","settings":{}}]})";
    QTest::newRow("port 0: vnext and settings ports kept, settings address rewritten")
        << "xray"
        << R"({"outbounds":[{"settings":{"vnext":[{"address":"203.0.113.5","port":443}]}},
                            {"settings":{"address":"203.0.113.5","port":8388}}]})"
        << 0
        << R"({"outbounds":[{"settings":{"vnext":[{"address":"198.51.100.7","port":443}]}},
                            {"settings":{"address":"198.51.100.7","port":8388}}]})";
    // The port given applies to the object's own port, 51820 to 500, but not to the INI text
    // inside it, whose Endpoint still ends in 51820.
    QTest::newRow("a wrapped INI text gets the address and keeps its own port")
        << "xray" << R"({"hostName":"203.0.113.5","port":51820,"config":"[Interface]\n[Peer]\nEndpoint = 203.0.113.5:51820\n"})"
        << 500 << R"({"hostName":"198.51.100.7","port":500,"config":"[Interface]\n[Peer]\nEndpoint = 198.51.100.7:51820\n"})";

    // Neither the object nor the JSON in last_config has a port, and neither gains one. Unlike the
    // INI wrapped in a JSON config, the text directly under "config" does take the new port, 443
    // to 500.
    QTest::newRow("fields: hostName and port only where present, both texts")
        << "fields"
        << R"({"container":"ostrelo-xray","last_config":"{\"hostName\":\"203.0.113.5\"}",
               "config":"[Interface]\n[Peer]\nEndpoint = 203.0.113.5:443\n","sni":"cdn.example.com"})"
        << 500
        << R"({"container":"ostrelo-xray","last_config":"{\"hostName\":\"198.51.100.7\"}",
               "config":"[Interface]\n[Peer]\nEndpoint = 198.51.100.7:500\n","sni":"cdn.example.com"})";

    // Follows the endpoint down through the nesting: the entry, the container's protocol object
    // and the JSON text in last_config each change 51820 to 500. The INI text one level further
    // down gets the address only.
    QTest::newRow("a stored WireGuard entry: its LastConfig gets the new port, the nested INI keeps its own")
        << "server"
        << R"({"hostName":"203.0.113.5","port":51820,"name":"Home","containers":[
               {"container":"ostrelo-wireguard","wireguard":{"hostName":"203.0.113.5","port":51820,
                 "last_config":"{\"config\":\"[Interface]\\nPrivateKey = k\\n[Peer]\\nEndpoint = 203.0.113.5:51820\\n\",\"hostName\":\"203.0.113.5\",\"port\":51820}"}}]})"
        << 500
        << R"({"hostName":"198.51.100.7","port":500,"name":"Home","containers":[
               {"container":"ostrelo-wireguard","wireguard":{"hostName":"198.51.100.7","port":500,
                 "last_config":"{\"config\":\"[Interface]\\nPrivateKey = k\\n[Peer]\\nEndpoint = 198.51.100.7:51820\\n\",\"hostName\":\"198.51.100.7\",\"port\":500}"}}]})";
    // hostName is created when it is missing, whereas port is not, although 500 was given.
    QTest::newRow("an entry without port or containers: hostName set, nothing else written")
        << "server" << R"({"name":"Home"})" << 500 << R"({"hostName":"198.51.100.7","name":"Home"})";
    QTest::newRow("an empty containers array is not written back")
        << "server" << R"({"port":443,"containers":[]})" << 0
        << R"({"hostName":"198.51.100.7","port":443,"containers":[]})";
}

void TestEndpointRewrite::rewrite()
{
    QFETCH(QString, kind);
    QFETCH(QString, input);
    QFETCH(int, port);
    QFETCH(QString, expected);

    // Text is compared directly because unchanged input has to come back byte for byte; parsing it
    // first would hide a difference in white space.
    if (kind == QLatin1String("text")) {
        QCOMPARE(rewriteConfigText(input, newAddress, port), expected);
        return;
    }
    QJsonObject object = objectOf(input);
    // The object functions change their argument in place. The last branch takes whatever is
    // neither "xray" nor "fields", so a new kind needs its own branch ahead of it.
    if (kind == QLatin1String("xray"))
        rewriteXrayConfig(object, newAddress, port);
    else if (kind == QLatin1String("fields"))
        rewriteEndpointFields(object, newAddress, port);
    else
        rewriteServerEndpoint(object, newAddress, port);
    // Both sides go through the same serializer, which writes keys in sorted order, so the layout
    // and key order of the raw strings above do not matter.
    QCOMPARE(QJsonDocument(object).toJson(QJsonDocument::Compact),
             QJsonDocument(objectOf(expected)).toJson(QJsonDocument::Compact));
}

void TestEndpointRewrite::controlCharactersRefused_data()
{
    QTest::addColumn<QString>("address");

    // Written into an INI text, the line feed would end the Endpoint line and make the rest a
    // setting of its own.
    QTest::newRow("a line feed") << "198.51.100.7\nPostUp = touch /tmp/owned";
    QTest::newRow("a carriage return") << "198.51.100.7\r";
    // Put together from pieces because a plain character literal would end at the NUL, and the row
    // would then test an ordinary address.
    QTest::newRow("a NUL") << QStringLiteral("198.51.100.7") + QChar(0) + u'x';
    QTest::newRow("a line separator") << QStringLiteral("198.51.100.7") + QChar(0x2028) + u'x';
    QTest::newRow("a tab") << "198.51.100.7\t";
}

// No such value reaches an INI or JSON text: every function leaves its input as it was.
void TestEndpointRewrite::controlCharactersRefused()
{
    QFETCH(QString, address);

    // Has to exist before the first call, since the warnings of the calls below are counted at the
    // end.
    testsupport::MessageLog log;
    const QString ini = QStringLiteral("[Interface]\n[Peer]\nEndpoint = 203.0.113.5:443\n");
    QCOMPARE(rewriteConfigText(ini, address, 500), ini);

    // Holds something for each of the three functions to change, namely hostName, port, a
    // host:port server and a container, so an unchanged object means that the call was refused and
    // not that it found nothing to do.
    const QJsonObject stored = objectOf(R"({"hostName":"203.0.113.5","port":443,"server":"203.0.113.5:443",
        "containers":[{"container":"ostrelo-wireguard","wireguard":{"hostName":"203.0.113.5"}}]})");
    // The three functions share one signature, which the braced list needs to have a single
    // element type. Each turn starts from a new copy, so one function's change cannot reach the
    // next.
    for (const auto rewrite : {&rewriteServerEndpoint, &rewriteEndpointFields, &rewriteXrayConfig}) {
        QJsonObject object = stored;
        rewrite(object, address, 500);
        QCOMPARE(object, stored);
    }
    const QStringList warnings = log.messages(QtWarningMsg);
    // One call on the text and three on objects give four warnings. The entry's rewrite therefore
    // refuses once at the top and not again for its container.
    QCOMPARE(warnings.size(), 4);
    for (const QString &warning : warnings) {
        QVERIFY2(warning.startsWith(QLatin1String("[IPPOOL] refusing")), qPrintable(warning));
        // The refused value stays out of the log.
        QVERIFY(!warning.contains(QLatin1String("198.51.100.7")));
    }
}

QTEST_GUILESS_MAIN(TestEndpointRewrite)
#include "tst_endpointrewrite.moc"
