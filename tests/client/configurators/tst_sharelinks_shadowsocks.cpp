/*
 * Checks the parsers for Shadowsocks links and for ssd subscriptions. Rows hold a link together
 * with the answer it must give: accepted links are compared by their server settings and names,
 * refused ones by the exact error text. A subscription yields a list of named configurations and
 * may skip single entries with a message, while a fault in its common fields refuses it as a
 * whole. One test fixes the full shape of a configuration, so the tables need to look only at the
 * settings.
 */
#include "sharelinks.h"

#include "jsontesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace jsontesting;

namespace {

// Keys come out sorted, so the expected text has to list address, method, password and port in
// that order.
QByteArray serversOf(const QJsonObject &config)
{
    return compactJson(firstOutbound(config).value("settings"));
}

// Standard alphabet with padding, as opposed to urlSafe() below; the rows use both because the
// parsers have to accept either.
QString standard(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QString urlSafe(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString ssdLink(const QByteArray &json)
{
    return "ssd://" + urlSafe(json);
}

} // namespace

class TestShareLinksShadowsocks : public QObject
{
    Q_OBJECT

private slots:
    void shadowsocks_data();
    void shadowsocks();
    void shadowsocksRefused_data();
    void shadowsocksRefused();
    void outboundShape();
    void ssd_data();
    void ssd();
    void ssdRefused_data();
    void ssdRefused();
};

// The alias is passed in and changed in place: aliasIn is what the caller already has, aliasOut
// what must be there after parsing.
void TestShareLinksShadowsocks::shadowsocks_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("aliasIn");
    QTest::addColumn<QByteArray>("servers");
    QTest::addColumn<QString>("aliasOut");

    // In the legacy form everything before the # is encoded. The method ends at the first colon
    // and the password at the last @, which leaves "p@ss:w@rd" whole.
    QTest::newRow("legacy form, password holding @")
        << "ss://" + standard("aes-256-gcm:p@ss:w@rd@ss.example:8388") + "#Legacy" << ""
        << QByteArray(R"({"servers":[{"address":"ss.example","method":"aes-256-gcm","password":"p@ss:w@rd","port":8388}]})")
        << "Legacy";
    // An alias that was given is joined to the tag with an underscore even when the tag is empty,
    // hence "Mine_".
    QTest::newRow("legacy form without a tag")
        << "ss://" + standard("chacha20-poly1305:pw@10.0.0.1:443") << "Mine"
        << QByteArray(R"({"servers":[{"address":"10.0.0.1","method":"chacha20-poly1305","password":"pw","port":443}]})")
        << "Mine_";
    // Only method and password are encoded here; the host is readable. The query leaves no trace
    // in the settings, and the tag is decoded before it is joined.
    QTest::newRow("sip002 standard alphabet, percent-encoded tag joined to alias")
        << "ss://" + standard("aes-128-gcm:secret") + "@ss.example:8388/?outline=1#Tokyo%20%231" << "A"
        << QByteArray(R"({"servers":[{"address":"ss.example","method":"aes-128-gcm","password":"secret","port":8388}]})")
        << "A_Tokyo #1";
    // The bytes "!>>" encode to "IT4-", where the standard alphabet would have a plus sign at the
    // end, so this row depends on the URL alphabet. The brackets belong to the link and not to the
    // address.
    QTest::newRow("sip002 url alphabet, password with a colon")
        << "ss://" + urlSafe("chacha20-ietf-poly1305:!!>>:x") + "@[2001:db8::2]:443#v6" << ""
        << QByteArray(R"({"servers":[{"address":"2001:db8::2","method":"chacha20-ietf-poly1305","password":"!!>>:x","port":443}]})")
        << "v6";
    // The user information holds a colon in clear text, so it is taken as it stands and not
    // decoded as Base64.
    QTest::newRow("sip002 plain user information, AEAD cipher")
        << QStringLiteral("ss://aes-256-gcm:pass@ss.example:8389#Plain") << ""
        << QByteArray(R"({"servers":[{"address":"ss.example","method":"aes-256-gcm","password":"pass","port":8389}]})")
        << "Plain";
    // Here %2B and %3D must turn back into the plus and equals signs of the key. With neither tag
    // nor alias, the name stays empty and gets no underscore.
    QTest::newRow("sip002 plain user information, 2022 cipher with a percent-encoded key")
        << QStringLiteral("ss://2022-blake3-aes-256-gcm:YctPZ6U7xPPcU%2Bgp3u%2BOPA%3D%3D@[2001:db8::3]:8388") << ""
        << QByteArray(R"({"servers":[{"address":"2001:db8::3","method":"2022-blake3-aes-256-gcm",)"
                      R"("password":"YctPZ6U7xPPcU+gp3u+OPA==","port":8388}]})")
        << "";
}

void TestShareLinksShadowsocks::shadowsocks()
{
    QFETCH(QString, link);
    QFETCH(QString, aliasIn);
    QFETCH(QByteArray, servers);
    QFETCH(QString, aliasOut);

    QString alias = aliasIn, error;
    const QJsonObject config = parseShadowsocksUri(link, &alias, &error);
    QVERIFY2(!config.isEmpty(), qPrintable(error));
    // Compared as text, so an additional member in the settings fails the row too.
    QCOMPARE(serversOf(config), servers);
    QCOMPARE(alias, aliasOut);
}

// Each row passes the checks that come before the one it names, so the expected text also shows
// the order in which the parser looks at the parts.
void TestShareLinksShadowsocks::shadowsocksRefused_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("error");

    // Four characters cannot even hold the scheme, which is reported before the scheme is
    // compared.
    QTest::newRow("too short") << "ss:/" << "SS URI is too short";
    QTest::newRow("other scheme") << "vmess://" + standard("aes-128-gcm:pw@h:1") << "SS URI should start with ss://";
    QTest::newRow("legacy without a colon") << "ss://" + standard("nothing-here") + "#t"
                                            << "Can't find the colon separator between method and password";
    // The colon after the method is found, but there is no @ to end the password.
    QTest::newRow("legacy without an at") << "ss://" + standard("aes-128-gcm:pw-h:1")
                                          << "Can't find the at separator between password and hostname";
    QTest::newRow("legacy without a port colon") << "ss://" + standard("aes-128-gcm:pw@host")
                                                 << "Can't find the colon separator between hostname and port";
    QTest::newRow("legacy with a non-numeric port") << "ss://" + standard("aes-128-gcm:pw@host:http")
                                                    << "SS URI has no valid port";
    // A number above 65535 gets the same answer as the text in the row before.
    QTest::newRow("legacy with port 70000") << "ss://" + standard("aes-128-gcm:pw@host:70000")
                                            << "SS URI has no valid port";
    // The port is valid here, so that the missing host is what gets reported.
    QTest::newRow("legacy with an empty host") << "ss://" + standard("aes-128-gcm:pw@:8388") << "SS URI has no host";
    QTest::newRow("sip002 without a port is refused, not stored as -1")
        << "ss://" + urlSafe("aes-128-gcm:pw") + "@ss.example#t" << "SS URI has no valid port";
    // The readable @ and host make this the newer form, yet the error text is the same as for the
    // legacy one.
    QTest::newRow("sip002 user information without a colon")
        << "ss://" + urlSafe("aes-128-gcm") + "@ss.example:1" << "Can't find the colon separator between method and password";
    // The colon is present but nothing follows it: an empty password is reported like a missing
    // separator.
    QTest::newRow("sip002 plain user information without a password")
        << QStringLiteral("ss://aes-256-gcm:@ss.example:8389") << "Can't find the colon separator between method and password";
    QTest::newRow("sip002 with an empty host") << "ss://" + urlSafe("aes-128-gcm:pw") + "@:8388" << "SS URI has no host";
}

void TestShareLinksShadowsocks::shadowsocksRefused()
{
    QFETCH(QString, link);
    QFETCH(QString, error);

    // A refused link must leave the caller's name alone, so it starts with a value that would show
    // a change.
    QString alias = "kept", message;
    QVERIFY(parseShadowsocksUri(link, &alias, &message).isEmpty());
    QCOMPARE(message, error);
    QCOMPARE(alias, QStringLiteral("kept"));
}

void TestShareLinksShadowsocks::outboundShape()
{
    QString alias, error;
    const QJsonObject config =
        parseShadowsocksUri("ss://" + urlSafe("aes-128-gcm:pw") + "@ss.example:1#t", &alias, &error);
    QCOMPARE(compactJson(config),
             QByteArray(R"({"inbounds":[{"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"udp":true}}],)"
                        R"("outbounds":[{"mux":{},"protocol":"shadowsocks","sendThrough":"0.0.0.0","settings":{"servers":)"
                        R"([{"address":"ss.example","method":"aes-128-gcm","password":"pw","port":1}]},)"
                        R"("streamSettings":{},"tag":"PROXY"}]})"));
}

void TestShareLinksShadowsocks::ssd_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("servers");
    QTest::addColumn<QStringList>("messages");

    // The fields shared by all servers, ending in a comma so that a row can append its list. The
    // %1 in the name must come out unchanged; building the label with chained arg() calls could
    // replace it.
    const QByteArray provider = R"("airport":"Air %1","port":8388,"encryption":"aes-128-gcm","password":"pw",)";
    // The expected settings for one entry. Method and password are fixed because they come from
    // the provider and not from the server.
    const auto server = [](const char *host, int port) {
        return QByteArray(R"({"servers":[{"address":")") + host + R"(","method":"aes-128-gcm","password":"pw","port":)"
               + QByteArray::number(port) + "}]}";
    };
    // An entry's own port counts only when it is a number in range: a missing one, 70000 and the
    // text "443" all become 8388. Without remarks the label shows host and final port. A missing
    // or textual ratio counts as 1, and 1.23456789 is shortened to six significant digits.
    QTest::newRow("labels, ports and rates")
        << ssdLink("{" + provider
               + R"("servers":[{"server":"a.example","port":443,"remarks":"Alpha","ratio":0.5},)"
                 R"({"server":"b.example"},{"server":"c.example","port":70000,"ratio":2.25},)"
                 R"({"server":"d.example","port":"443","ratio":"3"},{"server":"e.example","ratio":1.23456789}]})")
        << QStringList{"Air %1 - Alpha (rate 0.5)", "Air %1 - b.example:8388 (rate 1)",
                       "Air %1 - c.example:8388 (rate 2.25)", "Air %1 - d.example:8388 (rate 1)",
                       "Air %1 - e.example:8388 (rate 1.23457)"}
        << QList<QByteArray>{server("a.example", 443), server("b.example", 8388), server("c.example", 8388),
                             server("d.example", 8388), server("e.example", 8388)}
        << QStringList();
    // For a server, 0 means no port of its own, whereas the same value for the provider refuses
    // the subscription. The unknown member "extra" is ignored.
    QTest::newRow("standard alphabet, server port 0 takes the provider's")
        << "ssd://" + standard("{" + provider + R"("servers":[{"server":"a.example","port":0}],"extra":true})")
        << QStringList{"Air %1 - a.example:8388 (rate 1)"} << QList<QByteArray>{server("a.example", 8388)}
        << QStringList();
    // One message for each bad entry, in the order of the list, and the good entry after them is
    // still returned. A null or empty name counts as missing, while the number 7 is reported as a
    // wrong type.
    QTest::newRow("malformed servers are skipped with a message each")
        << ssdLink("{" + provider
               + R"("servers":[1,{"port":1},{"server":7},{"server":null},{"server":""},{"server":"ok.example"}]})")
        << QStringList{"Air %1 - ok.example:8388 (rate 1)"} << QList<QByteArray>{server("ok.example", 8388)}
        << QStringList{"Skipping invalid ssd server: server must be an object",
                       "Skipping invalid ssd server: missing required field server",
                       "Skipping invalid ssd server: field server should be of type 'string'",
                       "Skipping invalid ssd server: missing required field server",
                       "Skipping invalid ssd server: missing required field server"};
    // Having no usable server is not a refusal. The list is empty, but the messages name only the
    // skipped entries and no fault in the link itself.
    QTest::newRow("every server malformed gives an empty list")
        << ssdLink("{" + provider + R"("servers":["x",[]]})") << QStringList() << QList<QByteArray>()
        << QStringList{"Skipping invalid ssd server: server must be an object",
                       "Skipping invalid ssd server: server must be an object"};
}

void TestShareLinksShadowsocks::ssd()
{
    QFETCH(QString, link);
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, servers);
    QFETCH(QStringList, messages);

    // Unlike the alias of a single link, this one is overwritten by the provider's name and not
    // joined to it.
    QString alias = "replaced";
    QStringList collected;
    const QList<NamedXrayConfig> result = parseSsdSubscription(link, &alias, &collected);
    // Holds for the row without usable servers too, so the name is set whether or not entries
    // survive.
    QCOMPARE(alias, QStringLiteral("Air %1"));
    QCOMPARE(collected, messages);
    QStringList gotNames;
    QList<QByteArray> gotServers;
    // Every entry is a complete configuration with its own inbound, not just a server to be merged
    // into a shared one.
    for (const auto &[name, config] : result) {
        gotNames.append(name);
        gotServers.append(serversOf(config));
        QCOMPARE(config.value("outbounds").toArray().at(0).toObject().value("tag").toString(), QStringLiteral("PROXY"));
        QCOMPARE(config.value("inbounds").toArray().size(), 1);
    }
    QCOMPARE(gotNames, names);
    QCOMPARE(gotServers, servers);
}

// The links grow by one field at a time. The first fault ends the parsing, so each row has to be
// correct up to the field it is about.
void TestShareLinksShadowsocks::ssdRefused_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("message");

    const QByteArray servers = R"("servers":[{"server":"a.example"}])";
    QTest::newRow("wrong scheme") << "ss://" + urlSafe("{}") << "Invalid ssd link: should begin with ssd://";
    // An empty body decodes without error but gives nothing, and it is reported as a failed
    // decoding.
    QTest::newRow("empty body") << "ssd://" << "Invalid ssd link: base64 parse failed";
    QTest::newRow("not JSON") << ssdLink("airport=x") << "Invalid ssd link: json parse failed";
    QTest::newRow("truncated JSON") << ssdLink(R"({"airport":"A","port":83)") << "Invalid ssd link: json parse failed";
    QTest::newRow("no airport") << ssdLink(R"({"port":1})") << "Invalid ssd link: json: field airport must exist";
    // A null counts as absent, so it gets a different message from the number in the next row.
    QTest::newRow("null airport") << ssdLink(R"({"airport":null})") << "Invalid ssd link: json: field airport must exist";
    QTest::newRow("airport not a string") << ssdLink(R"({"airport":5})")
                                          << "Invalid ssd link: json: field airport must be of type 'string'";
    QTest::newRow("no port") << ssdLink(R"({"airport":"A"})") << "Invalid ssd link: json: field port must exist";
    QTest::newRow("port as text") << ssdLink(R"({"airport":"A","port":"8388"})")
                                  << "Invalid ssd link: json: field port must be valid port number";
    // The range is 1 to 65535 and the value must be a JSON number; text, 0 and 65536 share one
    // message.
    QTest::newRow("port 0 is refused") << ssdLink(R"({"airport":"A","port":0})")
                                       << "Invalid ssd link: json: field port must be valid port number";
    QTest::newRow("port 65536") << ssdLink(R"({"airport":"A","port":65536})")
                                << "Invalid ssd link: json: field port must be valid port number";
    QTest::newRow("no encryption") << ssdLink(R"({"airport":"A","port":1})")
                                   << "Invalid ssd link: json: field encryption must exist";
    // The cipher name is compared without regard to case. The link has no password, so the cipher
    // must be refused before that field is looked at.
    QTest::newRow("rc4-md5 in capitals") << ssdLink(R"({"airport":"A","port":1,"encryption":"RC4-MD5"})")
                                         << "Invalid ssd link: rc4-md5 encryption is not supported by v2ray-core";
    QTest::newRow("password not a string") << ssdLink(R"({"airport":"A","port":1,"encryption":"none","password":1})")
                                           << "Invalid ssd link: json: field password must be of type 'string'";
    QTest::newRow("no servers") << ssdLink(R"({"airport":"A","port":1,"encryption":"none","password":"p"})")
                                << "Invalid ssd link: json: field servers must exist";
    // An object is not accepted in place of the list, even an empty one.
    QTest::newRow("servers not an array") << ssdLink(R"({"airport":"A","port":1,"encryption":"none","password":"p","servers":{}})")
                                          << "Invalid ssd link: json: field servers must be an array";
}

void TestShareLinksShadowsocks::ssdRefused()
{
    QFETCH(QString, link);
    QFETCH(QString, message);

    QString alias;
    QStringList messages;
    const QList<NamedXrayConfig> result = parseSsdSubscription(link, &alias, &messages);
    QVERIFY(result.isEmpty());
    // Exactly one message: parsing stops at the first fault and does not collect the later ones.
    QCOMPARE(messages, QStringList{message});
}

// The parsers are called without any application object, so they must not depend on one.
QTEST_APPLESS_MAIN(TestShareLinksShadowsocks)
#include "tst_sharelinks_shadowsocks.moc"
