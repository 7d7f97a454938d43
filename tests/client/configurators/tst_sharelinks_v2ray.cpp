// The configurations the share-link parsers produce, judged by Debian's v2ray core:
// every one that uses only features the core knows must pass its config test, and
// one link per protocol must carry a page from a loopback HTTP server end to end.

#include "sharelinks.h"

#include "backgroundprogram.h"
#include "localhttpserver.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

namespace {

const QString userId = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
constexpr int startTimeoutMs = 10000;

QString base64Url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString vmessBase64(const QByteArray &json)
{
    return "vmess://" + QString::fromLatin1(json.toBase64());
}

// One configuration out of any parser; SSD gives its first server.
QJsonObject parseLink(const QString &link, QString *error)
{
    QString alias;
    if (link.startsWith("vless://"))
        return parseVlessUri(link, &alias, error);
    if (link.startsWith("trojan://"))
        return parseTrojanUri(link, &alias, error);
    if (link.startsWith("ss://"))
        return parseShadowsocksUri(link, &alias, error);
    if (link.startsWith("ssd://")) {
        QStringList messages;
        const auto list = parseSsdSubscription(link, &alias, &messages);
        *error = messages.join("; ");
        return list.isEmpty() ? QJsonObject() : list.first().second;
    }
    if (link.contains('@'))
        return parseVmessUrl(link, &alias, error);
    return parseVmessBase64Uri(link, &alias, error);
}

constexpr char pageBody[] = "velmorin loopback page";

// A port on 127.0.0.1 that nothing listens on now; a program may still lose it to
// another before it binds, so its callers retry on a clash.
quint16 unusedTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Starts v2ray with the configuration writeConfig(port) writes for an unused port, again
// with another port while the one it got was taken meanwhile; returns the port, 0 when
// the core did not start for another reason (its output is then in the run).
quint16 startOnUnusedPort(testsupport::BackgroundProgram &run, const QString &configPath,
                          const std::function<bool(quint16 port)> &writeConfig)
{
    for (int attempt = 0; attempt < 5; ++attempt) {
        const quint16 port = unusedTcpPort();
        if (!writeConfig(port))
            return 0;
        // The core logs "started" once every inbound listens.
        if (run.startAndWaitFor({testsupport::findTool("v2ray"), "-config", configPath}, "started", startTimeoutMs))
            return port;
        if (!run.output().contains("address already in use"))
            return 0;
        run.kill();
    }
    return 0;
}

bool writeJson(const QString &path, const QJsonObject &object)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(QJsonDocument(object).toJson()) > 0;
}

QJsonObject serverConfig(quint16 port, const QJsonObject &inbound)
{
    QJsonObject in = inbound;
    in.insert("listen", "127.0.0.1");
    in.insert("port", port);
    return QJsonObject{{"log", QJsonObject{{"loglevel", "warning"}}},
                       {"inbounds", QJsonArray{in}},
                       {"outbounds", QJsonArray{QJsonObject{{"protocol", "freedom"}}}}};
}

QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

using LinkMaker = std::function<QString(quint16 serverPort)>;

} // namespace

Q_DECLARE_METATYPE(LinkMaker)

class TestShareLinksV2ray : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void acceptedByCore_data();
    void acceptedByCore();
    void endToEnd_data();
    void endToEnd();

private:
    QTemporaryDir m_dir;
    QString m_certificate;
    QString m_key;
};

void TestShareLinksV2ray::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("v2ray");
    VELMORIN_REQUIRE_TOOL("curl");
    VELMORIN_REQUIRE_TOOL("openssl");
    QVERIFY(m_dir.isValid());

    // A self-signed server certificate for the TLS rows.
    m_certificate = m_dir.filePath("server.crt");
    m_key = m_dir.filePath("server.key");
    const testsupport::ProgramResult made = testsupport::runTool(
        "openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                    m_key, "-out", m_certificate, "-days", "1", "-subj", "/CN=vpn.test", "-addext",
                    "subjectAltName=DNS:vpn.test"});
    QVERIFY2(made.ok(), (made.out + made.err).constData());
}

void TestShareLinksV2ray::acceptedByCore_data()
{
    QTest::addColumn<QString>("link");

    const auto vmess = [](const char *fields) {
        return vmessBase64(QByteArray(R"({"v":"2","add":"vm.example","port":"443","id":")") + userId.toLatin1()
                           + "\"," + fields + "}");
    };
    QTest::newRow("vmess base64 tcp") << vmess(R"("net":"tcp","ps":"a")");
    QTest::newRow("vmess base64 tcp http header") << vmess(R"("net":"tcp","type":"http")");
    QTest::newRow("vmess base64 ws tls") << vmess(R"("net":"ws","host":"cdn.example","path":"/ws","tls":"tls")");
    QTest::newRow("vmess base64 h2 tls") << vmess(R"("net":"h2","host":"a.example, b.example","path":"/h","tls":"tls")");
    QTest::newRow("vmess base64 kcp srtp") << vmess(R"("net":"kcp","type":"srtp")");
    QTest::newRow("vmess base64 quic") << vmess(R"("net":"quic","host":"aes-128-gcm","path":"k","type":"wechat-video")");
    QTest::newRow("vmess base64 legacy ws")
        << vmessBase64(QByteArray(R"({"add":"vm.example","port":443,"aid":4,"id":")") + userId.toLatin1()
                       + R"(","net":"ws","host":"/path ; cdn.example"})");
    QTest::newRow("vmess url tcp") << QStringLiteral("vmess://tcp:%1-0@vm.example:443#n").arg(userId);
    QTest::newRow("vmess url ws tls insecure")
        << QStringLiteral("vmess://ws+tls:%1-2@vm.example:443?path=/ws&host=h&allowInsecure=true&tlsServerName=s#n")
               .arg(userId);
    QTest::newRow("vmess url kcp seed") << QStringLiteral("vmess://kcp:%1-0@vm.example:443?seed=s&type=utp").arg(userId);
    QTest::newRow("vmess url quic") << QStringLiteral("vmess://quic:%1-0@vm.example:443?security=chacha20-poly1305&key=k")
                                           .arg(userId);
    QTest::newRow("vmess url http") << QStringLiteral("vmess://http+tls:%1-0@vm.example:443?path=/p").arg(userId);
    QTest::newRow("vless tcp") << QStringLiteral("vless://%1@vl.example:443#n").arg(userId);
    QTest::newRow("vless ws tls alpn") << QStringLiteral("vless://%1@vl.example:443?type=ws&path=%2Fws&host=h&security=tls&sni=s&alpn=h2,http/1.1")
                                              .arg(userId);
    QTest::newRow("vless kcp") << QStringLiteral("vless://%1@vl.example:443?type=kcp&seed=x&headerType=dtls").arg(userId);
    QTest::newRow("vless http tls") << QStringLiteral("vless://%1@vl.example:443?type=http&host=a,b&path=/h2&security=tls")
                                           .arg(userId);
    QTest::newRow("vless quic") << QStringLiteral("vless://%1@vl.example:443?type=quic&quicSecurity=aes-128-gcm&key=k&headerType=srtp")
                                       .arg(userId);
    QTest::newRow("trojan tls") << QStringLiteral("trojan://pw@tr.example:443?security=tls&sni=s#n");
    QTest::newRow("trojan ws") << QStringLiteral("trojan://pw@tr.example:443?type=ws&path=/t&security=tls");
    QTest::newRow("shadowsocks sip002")
        << "ss://" + base64Url("aes-256-gcm:secret") + "@ss.example:8388#n";
    QTest::newRow("shadowsocks sip002 plain user information") << QStringLiteral("ss://aes-256-gcm:secret@ss.example:8388#n");
    QTest::newRow("shadowsocks legacy")
        << "ss://" + QString::fromLatin1(QByteArray("chacha20-poly1305:p@ss@ss.example:8388").toBase64()) + "#n";
    QTest::newRow("ssd first server")
        << "ssd://" + base64Url(R"({"airport":"A","port":8388,"encryption":"aes-128-gcm","password":"p",)"
                                R"("servers":[{"server":"ss.example","port":443,"remarks":"r","ratio":0.5}]})");
}

void TestShareLinksV2ray::acceptedByCore()
{
    QFETCH(QString, link);

    QString error;
    const QJsonObject config = parseLink(link, &error);
    QVERIFY2(!config.isEmpty(), qPrintable(error));
    const QString path = m_dir.filePath(QString("accepted-%1.json").arg(QTest::currentDataTag()).replace(' ', '_'));
    QVERIFY(writeJson(path, config));

    const testsupport::ProgramResult tested = testsupport::runTool("v2ray", {"-test", "-config", path}, {},
                                                                   startTimeoutMs);
    const QByteArray output = tested.out + tested.err;
    QVERIFY2(tested.ok() && output.contains("Configuration OK."), output.constData());
}

void TestShareLinksV2ray::endToEnd_data()
{
    QTest::addColumn<QJsonObject>("serverInbound");
    QTest::addColumn<LinkMaker>("link");
    QTest::addColumn<bool>("reachable");

    const QByteArray id = userId.toLatin1();
    const QJsonObject vmessWs = object(R"({"protocol":"vmess","settings":{"clients":[{"id":")" + id
                                       + R"(","alterId":0}]},"streamSettings":{"network":"ws","wsSettings":{"path":"/ws"}}})");
    QTest::newRow("vmess base64 over websocket") << vmessWs << LinkMaker([id](quint16 port) {
        return vmessBase64(R"({"v":"2","add":"127.0.0.1","port":")" + QByteArray::number(port) + R"(","id":")" + id
                           + R"(","aid":"0","net":"ws","path":"/ws","tls":"","ps":"e2e"})");
    }) << true;
    QTest::newRow("vmess url over tcp")
        << object(R"({"protocol":"vmess","settings":{"clients":[{"id":")" + id + R"(","alterId":0}]}})")
        << LinkMaker([](quint16 port) { return QStringLiteral("vmess://tcp:%1-0@127.0.0.1:%2#e2e").arg(userId).arg(port); })
        << true;
    QTest::newRow("vless over kcp")
        << object(R"({"protocol":"vless","settings":{"decryption":"none","clients":[{"id":")" + id
                  + R"("}]},"streamSettings":{"network":"kcp","kcpSettings":{"seed":"kcp-seed","header":{"type":"srtp"}}}})")
        << LinkMaker([](quint16 port) {
               return QStringLiteral("vless://%1@127.0.0.1:%2?type=kcp&seed=kcp-seed&headerType=srtp#e2e").arg(userId).arg(port);
           })
        << true;
    QTest::newRow("trojan over websocket")
        << object(R"({"protocol":"trojan","settings":{"clients":[{"password":"p@ss/word"}]},)"
                  R"("streamSettings":{"network":"ws","wsSettings":{"path":"/tr"}}})")
        << LinkMaker([](quint16 port) { return QStringLiteral("trojan://p%40ss%2Fword@127.0.0.1:%1?type=ws&path=%2Ftr#e2e").arg(port); })
        << true;
    const QJsonObject shadowsocks =
        object(R"({"protocol":"shadowsocks","settings":{"method":"aes-128-gcm","password":"ss-secret"}})");
    QTest::newRow("shadowsocks sip002") << shadowsocks << LinkMaker([](quint16 port) {
        return QStringLiteral("ss://%1@127.0.0.1:%2#e2e").arg(base64Url("aes-128-gcm:ss-secret")).arg(port);
    }) << true;
    QTest::newRow("shadowsocks legacy form") << shadowsocks << LinkMaker([](quint16 port) {
        return "ss://" + QString::fromLatin1(("aes-128-gcm:ss-secret@127.0.0.1:" + QByteArray::number(port)).toBase64())
               + "#e2e";
    }) << true;
    QTest::newRow("shadowsocks wrong password carries nothing") << shadowsocks << LinkMaker([](quint16 port) {
        return QStringLiteral("ss://%1@127.0.0.1:%2#e2e").arg(base64Url("aes-128-gcm:not-the-secret")).arg(port);
    }) << false;

    // Against a self-signed certificate only an explicit allowInsecure gets through.
    QJsonObject vmessTls = vmessWs;
    vmessTls.insert("streamSettings",
                    QJsonObject{{"network", "ws"},
                                {"security", "tls"},
                                {"wsSettings", QJsonObject{{"path", "/ws"}}},
                                {"tlsSettings", QJsonObject{{"certificates", QJsonArray{QJsonObject{
                                                                                 {"certificateFile", m_certificate},
                                                                                 {"keyFile", m_key}}}}}}});
    const auto tlsLink = [](const QString &extra) {
        return LinkMaker([extra](quint16 port) {
            return QStringLiteral("vmess://ws+tls:%1-0@127.0.0.1:%2?path=/ws&tlsServerName=vpn.test%3")
                .arg(userId)
                .arg(port)
                .arg(extra);
        });
    };
    QTest::newRow("vmess tls with allowInsecure=1") << vmessTls << tlsLink("&allowInsecure=1") << true;
    QTest::newRow("vmess tls without allowInsecure keeps the check") << vmessTls << tlsLink("") << false;
    QTest::newRow("vmess tls with an unrecognised allowInsecure keeps the check")
        << vmessTls << tlsLink("&allowInsecure=yes") << false;
}

void TestShareLinksV2ray::endToEnd()
{
    QFETCH(QJsonObject, serverInbound);
    QFETCH(LinkMaker, link);
    QFETCH(bool, reachable);

    testsupport::LocalHttpServer page;
    page.answers.insert("/page", {200, pageBody});
    QVERIFY(page.start());

    testsupport::BackgroundProgram server;
    const QString serverPath = m_dir.filePath("server.json");
    const quint16 serverPort = startOnUnusedPort(server, serverPath, [&](quint16 port) {
        return writeJson(serverPath, serverConfig(port, serverInbound));
    });
    QVERIFY2(serverPort, server.output().constData());

    QString error;
    const QJsonObject config = parseLink(link(serverPort), &error);
    QVERIFY2(!config.isEmpty(), qPrintable(error));
    QCOMPARE(config.value("inbounds").toArray().at(0).toObject().value("port").toInt(), 10808);

    // The parsers name the fixed local port; the connection assembly picks a free one, as here.
    testsupport::BackgroundProgram client;
    const QString clientPath = m_dir.filePath("client.json");
    const quint16 socksPort = startOnUnusedPort(client, clientPath, [&](quint16 port) {
        QJsonObject local = config;
        QJsonArray inbounds = local.value("inbounds").toArray();
        QJsonObject socks = inbounds.at(0).toObject();
        socks.insert("port", port);
        inbounds.replace(0, socks);
        local.insert("inbounds", inbounds);
        local.insert("log", QJsonObject{{"loglevel", "warning"}});
        return writeJson(clientPath, local);
    });
    QVERIFY2(socksPort, client.output().constData());

    // A refused row ends at curl's limit: a Shadowsocks server drains a bad client
    // silently, and a client refusing the certificate leaves the request hanging. A fetch
    // that gets through takes some 50 ms here, so one second still tells the two apart.
    // Events flow meanwhile, so that the page server can answer.
    const testsupport::ProgramResult fetched = testsupport::runProgramWithEvents(
        testsupport::findTool("curl"),
        {"--silent", "--show-error", "--max-time", reachable ? "8" : "1", "--socks5-hostname",
         QStringLiteral("127.0.0.1:%1").arg(socksPort), page.url("/page")},
        QProcessEnvironment::systemEnvironment(), 10000);
    if (reachable) {
        QVERIFY2(fetched.ok(), (fetched.err + client.output() + server.output()).constData());
        QCOMPARE(fetched.out, QByteArray(pageBody));
    } else {
        QVERIFY2(!fetched.ok(), fetched.out.constData());
        QVERIFY(!fetched.out.contains(pageBody));
    }
}

QTEST_GUILESS_MAIN(TestShareLinksV2ray)
#include "tst_sharelinks_v2ray.moc"
