// The configurations the share-link parsers produce, judged by Debian's v2ray core:
// every one that uses only features the core knows must pass its config test, and
// one link per protocol must carry a page from a loopback HTTP server end to end.

#include "sharelinks.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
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

quint16 freeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

// Answers every request with one fixed page.
class PageServer : public QTcpServer
{
public:
    static constexpr char body[] = "velmorin loopback page";

    PageServer()
    {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    if (!socket->peek(4096).contains("\r\n\r\n"))
                        return;
                    socket->readAll();
                    socket->write(QByteArray("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
                                             "Content-Length: ")
                                  + QByteArray::number(qstrlen(body)) + "\r\n\r\n" + body);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
};

// A v2ray run that is always stopped and reaped, whatever the test does.
class V2rayRun
{
public:
    ~V2rayRun()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(3000);
        }
    }

    bool start(const QString &configPath)
    {
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(testsupport::findTool("v2ray"), {"-config", configPath});
        // The core logs "started" once every inbound listens.
        return QTest::qWaitFor(
            [this] {
                m_output += m_process.readAll();
                return m_output.contains("started") || m_process.state() == QProcess::NotRunning;
            },
            startTimeoutMs)
            && m_process.state() == QProcess::Running;
    }

    QByteArray output()
    {
        m_output += m_process.readAll();
        return m_output;
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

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
    QProcess openssl;
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(testsupport::findTool("openssl"),
                  {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                   m_key, "-out", m_certificate, "-days", "1", "-subj", "/CN=vpn.test", "-addext",
                   "subjectAltName=DNS:vpn.test"});
    QVERIFY(openssl.waitForFinished(startTimeoutMs));
    QVERIFY2(openssl.exitCode() == 0, openssl.readAll().constData());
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

    QProcess v2ray;
    v2ray.setProcessChannelMode(QProcess::MergedChannels);
    v2ray.start(testsupport::findTool("v2ray"), {"-test", "-config", path});
    QVERIFY(v2ray.waitForFinished(startTimeoutMs));
    const QByteArray output = v2ray.readAll();
    QVERIFY2(v2ray.exitCode() == 0 && output.contains("Configuration OK."), output.constData());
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

    PageServer page;
    QVERIFY(page.listen(QHostAddress::LocalHost, 0));

    const quint16 serverPort = freeTcpPort();
    const QString serverPath = m_dir.filePath("server.json");
    QVERIFY(writeJson(serverPath, serverConfig(serverPort, serverInbound)));
    V2rayRun server;
    QVERIFY2(server.start(serverPath), server.output().constData());

    QString error;
    QJsonObject config = parseLink(link(serverPort), &error);
    QVERIFY2(!config.isEmpty(), qPrintable(error));

    // The parsers name the fixed local port; the connection assembly picks a free one, as here.
    const quint16 socksPort = freeTcpPort();
    QJsonArray inbounds = config.value("inbounds").toArray();
    QJsonObject socks = inbounds.at(0).toObject();
    QCOMPARE(socks.value("port").toInt(), 10808);
    socks.insert("port", socksPort);
    inbounds.replace(0, socks);
    config.insert("inbounds", inbounds);
    config.insert("log", QJsonObject{{"loglevel", "warning"}});
    const QString clientPath = m_dir.filePath("client.json");
    QVERIFY(writeJson(clientPath, config));
    V2rayRun client;
    QVERIFY2(client.start(clientPath), client.output().constData());

    // A refused row ends at curl's limit: a Shadowsocks server drains a bad client
    // silently, and a client refusing the certificate leaves the request hanging. A fetch
    // that gets through takes some 50 ms here, so one second still tells the two apart.
    QProcess curl;
    curl.start(testsupport::findTool("curl"),
               {"--silent", "--show-error", "--max-time", reachable ? "8" : "1", "--socks5-hostname",
                QStringLiteral("127.0.0.1:%1").arg(socksPort),
                QStringLiteral("http://127.0.0.1:%1/page").arg(page.serverPort())});
    // Wait with the event loop running, so that the page server can answer.
    QVERIFY(QTest::qWaitFor([&curl] { return curl.state() == QProcess::NotRunning; }, 10000));
    const QByteArray body = curl.readAllStandardOutput();
    if (reachable) {
        QVERIFY2(curl.exitCode() == 0, (curl.readAllStandardError() + client.output() + server.output()).constData());
        QCOMPARE(body, QByteArray(PageServer::body));
    } else {
        QVERIFY2(curl.exitCode() != 0, body.constData());
        QVERIFY(!body.contains(PageServer::body));
    }
}

QTEST_GUILESS_MAIN(TestShareLinksV2ray)
#include "tst_sharelinks_v2ray.moc"
