#include "sharelinks.h"

#include "jsontesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace jsontesting;

namespace {

const char uuid[] = "b831381d-6324-4d53-ad4f-8cda48b30811";

QString vless(const QString &query, const QString &fragment = {})
{
    return QStringLiteral("vless://%1@vl.example:443?%2%3").arg(uuid, query, fragment);
}

} // namespace

class TestShareLinksVless : public QObject
{
    Q_OBJECT

private slots:
    void streamSettings_data();
    void streamSettings();
    void vlessOutbound_data();
    void vlessOutbound();
    void vlessRefused_data();
    void vlessRefused();
    void trojan_data();
    void trojan();
    void trojanRefused_data();
    void trojanRefused();
};

// One table for the transport and security mapping both parsers share; every row runs
// through both, so a fault in either parser's use of it shows.
void TestShareLinksVless::streamSettings_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QByteArray>("stream");

    QTest::newRow("no query gives an empty stream object") << "" << QByteArray("{}");
    QTest::newRow("type=tcp writes no network") << "type=tcp" << QByteArray("{}");
    QTest::newRow("unknown transport is written as network only")
        << "type=splithttp&path=/x&host=h" << QByteArray(R"({"network":"splithttp"})");
    QTest::newRow("ws without a path") << "type=ws" << QByteArray(R"({"network":"ws"})");
    QTest::newRow("ws path decoded, host header")
        << "type=ws&path=%2Fws&host=cdn.example"
        << QByteArray(R"({"network":"ws","wsSettings":{"headers":{"Host":"cdn.example"},"path":"/ws"}})");
    QTest::newRow("ws path with encoded delimiters")
        << "type=ws&path=%2Fa%3Fed%3D2048%26x" << QByteArray(R"({"network":"ws","wsSettings":{"path":"/a?ed=2048&x"}})");
    QTest::newRow("http host list keeps empty parts")
        << "type=http&host=a.example,,b.example&path=/h2"
        << QByteArray(R"({"httpSettings":{"host":["a.example","","b.example"],"path":"/h2"},"network":"http"})");
    QTest::newRow("kcp seed and header type")
        << "type=kcp&seed=s3cret&headerType=wechat-video"
        << QByteArray(R"({"kcpSettings":{"header":{"type":"wechat-video"},"seed":"s3cret"},"network":"kcp"})");
    QTest::newRow("kcp header none is not written") << "type=kcp&headerType=none" << QByteArray(R"({"network":"kcp"})");
    QTest::newRow("quic without quicSecurity writes only network")
        << "type=quic&key=k&headerType=srtp" << QByteArray(R"({"network":"quic"})");
    QTest::newRow("quic security without a key writes an empty key")
        << "type=quic&quicSecurity=aes-128-gcm"
        << QByteArray(R"({"network":"quic","quicSettings":{"key":"","security":"aes-128-gcm"}})");
    QTest::newRow("quic security none writes no key")
        << "type=quic&quicSecurity=none&key=k&headerType=dtls"
        << QByteArray(R"({"network":"quic","quicSettings":{"header":{"type":"dtls"},"security":"none"}})");
    QTest::newRow("grpc multi mode") << "type=grpc&serviceName=svc%2Fname&mode=multi"
                                     << QByteArray(R"({"grpcSettings":{"multiMode":true,"serviceName":"svc/name"},"network":"grpc"})");
    QTest::newRow("grpc gun mode is not multi") << "type=grpc&mode=gun"
                                                << QByteArray(R"({"grpcSettings":{"multiMode":false},"network":"grpc"})");
    QTest::newRow("tls with sni, fingerprint not written")
        << "security=tls&sni=sni.example&fp=chrome"
        << QByteArray(R"({"security":"tls","tlsSettings":{"serverName":"sni.example"}})");
    QTest::newRow("alpn drops h2") << "security=tls&alpn=h2,http/1.1"
                                   << QByteArray(R"({"security":"tls","tlsSettings":{"alpn":["http/1.1"]}})");
    QTest::newRow("alpn of h2 alone writes no alpn") << "security=tls&alpn=h2" << QByteArray(R"({"security":"tls"})");
    QTest::newRow("alpn percent-encoded") << "security=tls&alpn=http%2F1.1%2Ch3"
                                          << QByteArray(R"({"security":"tls","tlsSettings":{"alpn":["http/1.1","h3"]}})");
    QTest::newRow("xtls settings object") << "security=xtls&sni=x.example"
                                          << QByteArray(R"({"security":"xtls","xtlsSettings":{"serverName":"x.example"}})");
    QTest::newRow("security none with sni writes reality settings only")
        << "security=none&sni=s.example" << QByteArray(R"({"realitySettings":{"serverName":"s.example"}})");
    QTest::newRow("reality fields")
        << "security=reality&sni=r.example&pbk=PUBKEY-_x&sid=6ba85179e30d4fc2&fp=chrome&spiderX=%2Fpath%3Fq%3D1"
        << QByteArray(R"({"realitySettings":{"fingerprint":"chrome","publicKey":"PUBKEY-_x","serverName":"r.example",)"
                      R"("shortId":"6ba85179e30d4fc2","spiderX":"/path?q=1"},"security":"reality"})");
    QTest::newRow("case matters in values") << "type=WS&security=TLS"
                                            << QByteArray(R"({"network":"WS","security":"TLS"})");
}

void TestShareLinksVless::streamSettings()
{
    QFETCH(QString, query);
    QFETCH(QByteArray, stream);

    QString alias, error;
    const QJsonObject vlessConfig = parseVlessUri(vless(query), &alias, &error);
    QVERIFY2(!vlessConfig.isEmpty(), qPrintable(error));
    QCOMPARE(compactJson(firstOutbound(vlessConfig).value("streamSettings")), stream);

    const QJsonObject trojanConfig =
        parseTrojanUri(QStringLiteral("trojan://pw@tr.example:443?%1").arg(query), &alias, &error);
    QVERIFY2(!trojanConfig.isEmpty(), qPrintable(error));
    QCOMPARE(compactJson(firstOutbound(trojanConfig).value("streamSettings")), stream);
}

void TestShareLinksVless::vlessOutbound_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("aliasIn");
    QTest::addColumn<QByteArray>("settings");
    QTest::addColumn<QString>("aliasOut");

    const QByteArray plain = QByteArray(R"({"vnext":[{"address":"vl.example","port":443,"users":[{"encryption":"none","id":")")
                             + uuid + R"("}]}]})";
    QTest::newRow("plain link, no fragment keeps the alias") << vless("") << "mine" << plain << "mine";
    QTest::newRow("fragment becomes the alias") << vless("", "#Frankfurt%20VL") << "mine" << plain << "Frankfurt VL";
    QTest::newRow("reality writes the flow")
        << vless("security=reality&flow=xtls-rprx-vision") << ""
        << QByteArray(R"({"vnext":[{"address":"vl.example","port":443,"users":[{"encryption":"none","flow":"xtls-rprx-vision","id":")")
               + uuid + R"("}]}]})"
        << "";
    QTest::newRow("reality without flow writes an empty flow")
        << vless("security=reality") << ""
        << QByteArray(R"({"vnext":[{"address":"vl.example","port":443,"users":[{"encryption":"none","flow":"","id":")")
               + uuid + R"("}]}]})"
        << "";
    QTest::newRow("tls ignores the flow") << vless("security=tls&flow=xtls-rprx-vision") << "" << plain << "";
    QTest::newRow("encryption item")
        << vless("encryption=zero") << ""
        << QByteArray(R"({"vnext":[{"address":"vl.example","port":443,"users":[{"encryption":"zero","id":")") + uuid
               + R"("}]}]})"
        << "";
    QTest::newRow("bracketed IPv6 host loses its brackets")
        << QStringLiteral("vless://%1@[2001:db8::1]:8443").arg(uuid) << ""
        << QByteArray(R"({"vnext":[{"address":"2001:db8::1","port":8443,"users":[{"encryption":"none","id":")") + uuid
               + R"("}]}]})"
        << "";
}

void TestShareLinksVless::vlessOutbound()
{
    QFETCH(QString, link);
    QFETCH(QString, aliasIn);
    QFETCH(QByteArray, settings);
    QFETCH(QString, aliasOut);

    QString alias = aliasIn, error;
    const QJsonObject config = parseVlessUri(link, &alias, &error);
    QVERIFY2(!config.isEmpty(), qPrintable(error));
    QCOMPARE(error, QString());
    const QJsonObject outbound = firstOutbound(config);
    QCOMPARE(outbound.keys(), QStringList({"protocol", "settings", "streamSettings"}));
    QCOMPARE(outbound.value("protocol").toString(), QStringLiteral("vless"));
    QCOMPARE(compactJson(outbound.value("settings")), settings);
    QCOMPARE(compactJson(config.value("inbounds")),
             QByteArray(R"([{"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"udp":true}}])"));
    QCOMPARE(alias, aliasOut);
}

void TestShareLinksVless::vlessRefused_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("error");

    QTest::newRow("wrong scheme") << "VLESS://id@h.example:1" << "VLESS link should start with vless://";
    QTest::newRow("trojan link") << "trojan://id@h.example:1" << "VLESS link should start with vless://";
    QTest::newRow("invalid URL") << "vless://id@h.example:port" << "link parse failed: ";
    QTest::newRow("port above 65535") << "vless://id@h.example:65536" << "link parse failed: ";
    QTest::newRow("empty host") << "vless://id@:443" << "empty host";
    QTest::newRow("missing port") << "vless://id@h.example" << "missing port";
    QTest::newRow("port 0") << "vless://id@h.example:0" << "invalid port";
    QTest::newRow("missing uuid") << "vless://h.example:443#name" << "missing uuid";
}

void TestShareLinksVless::vlessRefused()
{
    QFETCH(QString, link);
    QFETCH(QString, error);

    QString alias = "kept", message;
    QVERIFY(parseVlessUri(link, &alias, &message).isEmpty());
    QVERIFY2(message.startsWith(error), qPrintable(message));
}

void TestShareLinksVless::trojan_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QByteArray>("servers");
    QTest::addColumn<QString>("alias");

    QTest::newRow("password percent-decoded, fragment fully decoded")
        << "trojan://p%40ss%2Fw0rd@tr.example:8443?security=tls#Tr%C3%B6jan%20%231  "
        << QByteArray(R"({"servers":[{"address":"tr.example","password":"p@ss/w0rd","port":8443}]})") << "Tröjan #1";
    QTest::newRow("no fragment gives an empty alias")
        << "trojan://pw@10.0.0.1:443"
        << QByteArray(R"({"servers":[{"address":"10.0.0.1","password":"pw","port":443}]})") << "";
    QTest::newRow("deprecated peer has no effect")
        << "trojan://pw@tr.example:443?peer=p.example#n"
        << QByteArray(R"({"servers":[{"address":"tr.example","password":"pw","port":443}]})") << "n";
}

void TestShareLinksVless::trojan()
{
    QFETCH(QString, link);
    QFETCH(QByteArray, servers);
    QFETCH(QString, alias);

    if (QByteArray(QTest::currentDataTag()).contains("peer"))
        QTest::ignoreMessage(QtWarningMsg, "use of 'peer' in trojan url is deprecated");

    QString aliasOut = "replaced", error;
    const QJsonObject config = parseTrojanUri(link, &aliasOut, &error);
    QVERIFY2(!config.isEmpty(), qPrintable(error));
    const QJsonObject outbound = firstOutbound(config);
    QCOMPARE(outbound.value("protocol").toString(), QStringLiteral("trojan"));
    QCOMPARE(outbound.value("tag").toString(), QStringLiteral("PROXY"));
    QCOMPARE(outbound.value("sendThrough").toString(), QStringLiteral("0.0.0.0"));
    QCOMPARE(outbound.value("mux").toObject(), QJsonObject());
    QCOMPARE(compactJson(outbound.value("settings")), servers);
    QCOMPARE(aliasOut, alias);
    QCOMPARE(config.value("inbounds").toArray().size(), 1);
}

void TestShareLinksVless::trojanRefused_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("error");

    QTest::newRow("wrong scheme") << "vless://pw@h.example:443" << "Invalid Trojan URI";
    QTest::newRow("leading space before the scheme") << " trojan://pw@h.example:443" << "Invalid Trojan URI";
    QTest::newRow("no host") << "trojan://pw@:443" << "Invalid Trojan URI";
    QTest::newRow("no port is refused, not stored as 65535") << "trojan://pw@h.example" << "Trojan link has no valid port";
    QTest::newRow("port 0") << "trojan://pw@h.example:0" << "Trojan link has no valid port";
    QTest::newRow("port above 65535") << "trojan://pw@h.example:70000" << "Invalid Trojan URI";
}

void TestShareLinksVless::trojanRefused()
{
    QFETCH(QString, link);
    QFETCH(QString, error);

    QString alias, message;
    QVERIFY(parseTrojanUri(link, &alias, &message).isEmpty());
    QCOMPARE(message, error);
}

QTEST_APPLESS_MAIN(TestShareLinksVless)
#include "tst_sharelinks_vless.moc"
