#include "sharelinks.h"

#include "jsontesting.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace jsontesting;

namespace {

QString vmessBase64(const QByteArray &json, QByteArray::Base64Options options = QByteArray::Base64Encoding)
{
    return "vmess://" + QString::fromLatin1(json.toBase64(options));
}

const QByteArray id = "b831381d-6324-4d53-ad4f-8cda48b30811";

} // namespace

class TestShareLinksVmess : public QObject
{
    Q_OBJECT

private slots:
    void base64Form_data();
    void base64Form();
    void base64Refused_data();
    void base64Refused();
    void outboundShape();
    void urlForm_data();
    void urlForm();
    void urlRefused_data();
    void urlRefused();
};

void TestShareLinksVmess::base64Form_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("aliasIn");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("aliasOut");

    const QByteArray user = R"("users":[{"id":")" + id + R"("}])";
    QTest::newRow("ws tls, port as text, no scy, empty ps")
        << vmessBase64(R"({"v":"2","ps":"","add":"vm.example","port":"443","id":")" + id
                       + R"(","net":"ws","tls":"tls","host":"cdn.example","path":"/ws"})")
        << ""
        << QByteArray(R"({"address":"vm.example","port":443,"users":[{"id":")" + id + R"(","security":"aes-128-gcm"}]})")
        << QByteArray(R"({"network":"ws","security":"tls","tlsSettings":{"serverName":"cdn.example"},)"
                      R"("wsSettings":{"headers":{"Host":"cdn.example"},"path":"/ws"}})")
        << "vm.example:443";
    QTest::newRow("port as number gives the same port and default name")
        << vmessBase64(R"({"v":"2","add":"vm.example","port":443,"id":")" + id + R"(","scy":"auto"})") << ""
        << QByteArray(R"({"address":"vm.example","port":443,)" + user + "}") << QByteArray("{}") << "vm.example:443";
    QTest::newRow("url alphabet without padding, alias joined")
        << vmessBase64(R"({"v":"2","ps":"Berlin ~ 1?","add":"vm.example","port":8443,"id":")" + id
                           + R"(","scy":"auto","aid":"4"})",
                       QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
        << "Mine"
        << QByteArray(R"({"address":"vm.example","port":8443,"users":[{"alterId":4,"id":")" + id + R"("}]})")
        << QByteArray("{}") << "Mine_Berlin ~ 1?";
    QTest::newRow("scy outside the list becomes aes-128-gcm, chacha kept")
        << vmessBase64(R"({"v":"2","ps":"n","add":"a","port":1,"id":")" + id + R"(","scy":"rot13"})") << ""
        << QByteArray(R"({"address":"a","port":1,"users":[{"id":")" + id + R"(","security":"aes-128-gcm"}]})")
        << QByteArray("{}") << "n";
    QTest::newRow("h2 becomes http with a trimmed host list")
        << vmessBase64(R"({"v":"2","ps":"n","add":"a","port":1,"id":")" + id
                       + R"(","scy":"auto","net":"h2","host":" a.example , b.example,","path":"/h2"})")
        << "" << QByteArray(R"({"address":"a","port":1,)" + user + "}")
        << QByteArray(R"({"httpSettings":{"host":["a.example","b.example"],"path":"/h2"},"network":"http"})") << "n";
    QTest::newRow("tcp with srtp type falls back to none")
        << vmessBase64(R"({"v":"2","ps":"n","add":"a","port":1,"id":")" + id + R"(","scy":"auto","net":"tcp","type":"srtp"})")
        << "" << QByteArray(R"({"address":"a","port":1,)" + user + "}") << QByteArray("{}") << "n";
    QTest::newRow("tcp with http type writes the header")
        << vmessBase64(R"({"v":"2","ps":"n","add":"a","port":1,"id":")" + id + R"(","scy":"auto","net":"tcp","type":"http"})")
        << "" << QByteArray(R"({"address":"a","port":1,)" + user + "}")
        << QByteArray(R"({"tcpSettings":{"header":{"type":"http"}}})") << "n";
    QTest::newRow("kcp keeps srtp")
        << vmessBase64(R"({"v":"2","ps":"n","add":"a","port":1,"id":")" + id + R"(","scy":"auto","net":"kcp","type":"srtp"})")
        << "" << QByteArray(R"({"address":"a","port":1,)" + user + "}")
        << QByteArray(R"({"kcpSettings":{"header":{"type":"srtp"}},"network":"kcp"})") << "n";
    QTest::newRow("quic without host and path")
        << vmessBase64(R"({"v":"2","ps":"n","add":"a","port":1,"id":")" + id + R"(","scy":"auto","net":"quic"})")
        << "" << QByteArray(R"({"address":"a","port":1,)" + user + "}") << QByteArray(R"({"network":"quic"})") << "n";
    QTest::newRow("quic security, key and type")
        << vmessBase64(R"({"v":"2","ps":"n","add":"a","port":1,"id":")" + id
                       + R"(","scy":"auto","net":"quic","host":"aes-128-gcm","path":"k","type":"utp"})")
        << "" << QByteArray(R"({"address":"a","port":1,)" + user + "}")
        << QByteArray(R"({"network":"quic","quicSettings":{"header":{"type":"utp"},"key":"k","security":"aes-128-gcm"}})")
        << "n";
    QTest::newRow("grpc service name from path")
        << vmessBase64(R"({"v":"2","ps":"n","add":"a","port":1,"id":")" + id
                       + R"(","scy":"auto","net":"grpc","path":"svc"})")
        << "" << QByteArray(R"({"address":"a","port":1,)" + user + "}")
        << QByteArray(R"({"grpcSettings":{"serviceName":"svc"},"network":"grpc"})") << "n";
    QTest::newRow("unknown net and tls fall back to tcp and none")
        << vmessBase64(R"({"v":"2","ps":"n","add":"a","port":1,"id":")" + id
                       + R"(","scy":"auto","net":"xhttp","tls":"reality"})")
        << "" << QByteArray(R"({"address":"a","port":1,)" + user + "}") << QByteArray("{}") << "n";
    QTest::newRow("legacy form splits path and host, spaces removed")
        << vmessBase64(R"({"ps":"old","add":"a","port":1,"id":")" + id
                       + R"(","scy":"auto","net":"ws","host":" /path ; cdn .example ","path":"/ignored"})")
        << "" << QByteArray(R"({"address":"a","port":1,)" + user + "}")
        << QByteArray(R"({"network":"ws","wsSettings":{"headers":{"Host":"cdn.example"},"path":"/path"}})") << "old";
    QTest::newRow("legacy form with one piece takes it as the path")
        << vmessBase64(R"({"ps":"old","add":"a","port":1,"id":")" + id + R"(","scy":"auto","net":"h2","host":"/p"})")
        << "" << QByteArray(R"({"address":"a","port":1,)" + user + "}")
        << QByteArray(R"({"httpSettings":{"path":"/p"},"network":"http"})") << "old";
    QTest::newRow("legacy form with three pieces resets the path")
        << vmessBase64(R"({"ps":"old","add":"a","port":1,"id":")" + id + R"(","scy":"auto","net":"ws","host":"a;b;c","path":"/x"})")
        << "" << QByteArray(R"({"address":"a","port":1,)" + user + "}") << QByteArray(R"({"network":"ws"})") << "old";
    QTest::newRow("blank ps gives the default name, surrounding white space ignored")
        << "  " + vmessBase64(R"({"v":"2","ps":"  ","add":"a","port":"1","id":")" + id + R"(","scy":"auto"})") + "\n"
        << "  " << QByteArray(R"({"address":"a","port":1,)" + user + "}") << QByteArray("{}") << "a:1";
}

void TestShareLinksVmess::base64Form()
{
    QFETCH(QString, link);
    QFETCH(QString, aliasIn);
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, stream);
    QFETCH(QString, aliasOut);

    if (QByteArray(QTest::currentDataTag()).startsWith("legacy"))
        QTest::ignoreMessage(QtDebugMsg, "Detected deprecated vmess v1. Trying to upgrade...");

    QString alias = aliasIn, error = "stale";
    const QJsonObject config = parseVmessBase64Uri(link, &alias, &error);
    QVERIFY2(!config.isEmpty(), qPrintable(error));
    QCOMPARE(error, QString());
    const QJsonObject outbound = firstOutbound(config);
    QCOMPARE(compactJson(outbound.value("settings").toObject().value("vnext").toArray().at(0)), server);
    QCOMPARE(compactJson(outbound.value("streamSettings")), stream);
    QCOMPARE(alias, aliasOut);
}

void TestShareLinksVmess::base64Refused_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("error");

    QTest::newRow("wrong scheme") << "vless://" + QString::fromLatin1(QByteArray(R"({"v":"2"})").toBase64())
                                  << "VMess string should start with 'vmess://'";
    QTest::newRow("nothing after the prefix") << "vmess://" << "VMess string should be a valid base64 string";
    QTest::newRow("truncated Base64 is broken JSON")
        << vmessBase64(R"({"v":"2","add":"a","port":1,"id":")" + id + R"("})").left(30) << "unterminated string";
    QTest::newRow("not Base64 at all") << "vmess://!!!***" << "illegal value";
    QTest::newRow("JSON array") << vmessBase64("[1,2]") << "JSON should not be empty";
    QTest::newRow("empty object") << vmessBase64("{}") << "JSON should not be empty";
    QTest::newRow("blank add") << vmessBase64(R"({"v":"2","add":" ","port":1,"id":"x"})") << "add does not exist.";
    QTest::newRow("missing id") << vmessBase64(R"({"v":"2","add":"a","port":1})") << "id does not exist.";
    QTest::newRow("missing port is refused, not stored as 0")
        << vmessBase64(R"({"v":"2","add":"a","id":"x"})") << "port does not exist or is not a valid port number.";
    QTest::newRow("port 0") << vmessBase64(R"({"v":"2","add":"a","id":"x","port":0})")
                            << "port does not exist or is not a valid port number.";
    QTest::newRow("port above 65535") << vmessBase64(R"({"v":"2","add":"a","id":"x","port":"65536"})")
                                      << "port does not exist or is not a valid port number.";
    QTest::newRow("port not a number") << vmessBase64(R"({"v":"2","add":"a","id":"x","port":"https"})")
                                       << "port does not exist or is not a valid port number.";
}

void TestShareLinksVmess::base64Refused()
{
    QFETCH(QString, link);
    QFETCH(QString, error);

    QString alias = "kept", message;
    QVERIFY(parseVmessBase64Uri(link, &alias, &message).isEmpty());
    QCOMPARE(message, error);
    QCOMPARE(alias, QStringLiteral("kept"));
}

void TestShareLinksVmess::outboundShape()
{
    QString alias, error;
    const QJsonObject config = parseVmessBase64Uri(
        vmessBase64(R"({"v":"2","ps":"n","add":"a","port":1,"id":")" + id + R"("})"), &alias, &error);
    QCOMPARE(config.keys(), QStringList({"inbounds", "outbounds"}));
    QCOMPARE(config.value("outbounds").toArray().size(), 1);
    const QJsonObject outbound = firstOutbound(config);
    QCOMPARE(outbound.keys(), QStringList({"mux", "protocol", "sendThrough", "settings", "streamSettings", "tag"}));
    QCOMPARE(outbound.value("protocol").toString(), QStringLiteral("vmess"));
    QCOMPARE(outbound.value("tag").toString(), QStringLiteral("PROXY"));
    QCOMPARE(outbound.value("sendThrough").toString(), QStringLiteral("0.0.0.0"));
    QCOMPARE(outbound.value("mux").toObject(), QJsonObject());
    QCOMPARE(compactJson(config.value("inbounds")),
             QByteArray(R"([{"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"udp":true}}])"));
}

void TestShareLinksVmess::urlForm_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("aliasIn");
    QTest::addColumn<QByteArray>("server");
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QString>("aliasOut");

    const QString uid = QString::fromLatin1(id);
    QTest::newRow("ws+tls with alter id, no allowInsecure keeps checks on")
        << QStringLiteral("vmess://ws+tls:%1-2@vm.example:443?path=%2Fws&host=cdn.example#Vm%20Name").arg(uid) << ""
        << QByteArray(R"({"address":"vm.example","port":443,"users":[{"alterId":2,"id":")" + id + R"("}]})")
        << QByteArray(R"({"network":"ws","security":"tls","wsSettings":{"headers":{"Host":"cdn.example"},"path":"/ws"}})")
        << "Vm Name";
    QTest::newRow("allowInsecure=1 turns the check off, server name kept")
        << QStringLiteral("vmess://tls+ws:%1-0@vm.example:443?allowInsecure=1&tlsServerName=sni.example#n").arg(uid)
        << "A" << QByteArray(R"({"address":"vm.example","port":443,"users":[{"id":")" + id + R"("}]})")
        << QByteArray(R"({"network":"ws","security":"tls","tlsSettings":{"allowInsecure":true,"serverName":"sni.example"},)"
                      R"("wsSettings":{"headers":{"Host":""}}})")
        << "A_n";
    QTest::newRow("allowInsecure=true turns the check off")
        << QStringLiteral("vmess://tcp+tls:%1-0@h:1?allowInsecure=true").arg(uid) << ""
        << QByteArray(R"({"address":"h","port":1,"users":[{"id":")" + id + R"("}]})")
        << QByteArray(R"({"security":"tls","tlsSettings":{"allowInsecure":true}})") << "";
    QTest::newRow("allowInsecure of a false word")
        << QStringLiteral("vmess://tcp+tls:%1-0@h:1?allowInsecure=Off").arg(uid) << ""
        << QByteArray(R"({"address":"h","port":1,"users":[{"id":")" + id + R"("}]})") << QByteArray(R"({"security":"tls"})")
        << "";
    QTest::newRow("unrecognised allowInsecure keeps checks on")
        << QStringLiteral("vmess://tcp+tls:%1-0@h:1?allowInsecure=maybe").arg(uid) << ""
        << QByteArray(R"({"address":"h","port":1,"users":[{"id":")" + id + R"("}]})") << QByteArray(R"({"security":"tls"})")
        << "";
    QTest::newRow("empty allowInsecure keeps checks on")
        << QStringLiteral("vmess://tcp+tls:%1-0@h:1?allowInsecure=").arg(uid) << ""
        << QByteArray(R"({"address":"h","port":1,"users":[{"id":")" + id + R"("}]})") << QByteArray(R"({"security":"tls"})")
        << "";
    QTest::newRow("without tls the security is empty and allowInsecure ignored")
        << QStringLiteral("vmess://tcp:%1-0@h:1?allowInsecure=1&type=http").arg(uid) << ""
        << QByteArray(R"({"address":"h","port":1,"users":[{"id":")" + id + R"("}]})")
        << QByteArray(R"({"security":"","tcpSettings":{"header":{"type":"http"}}})") << "";
    QTest::newRow("http without host writes one empty host")
        << QStringLiteral("vmess://http:%1-0@h:1").arg(uid) << ""
        << QByteArray(R"({"address":"h","port":1,"users":[{"id":")" + id + R"("}]})")
        << QByteArray(R"({"httpSettings":{"host":[""]},"network":"http","security":""})") << "";
    QTest::newRow("kcp seed and type")
        << QStringLiteral("vmess://kcp:%1-0@h:1?seed=s%20d&type=dtls").arg(uid) << ""
        << QByteArray(R"({"address":"h","port":1,"users":[{"id":")" + id + R"("}]})")
        << QByteArray(R"({"kcpSettings":{"header":{"type":"dtls"},"seed":"s d"},"network":"kcp","security":""})") << "";
    QTest::newRow("quic items")
        << QStringLiteral("vmess://quic:%1-0@h:1?security=aes-128-gcm&key=k&type=srtp").arg(uid) << ""
        << QByteArray(R"({"address":"h","port":1,"users":[{"id":")" + id + R"("}]})")
        << QByteArray(R"({"network":"quic","quicSettings":{"header":{"type":"srtp"},"key":"k","security":"aes-128-gcm"},"security":""})")
        << "";
    QTest::newRow("grpc service name")
        << QStringLiteral("vmess://grpc:%1-0@h:1?serviceName=svc").arg(uid) << ""
        << QByteArray(R"({"address":"h","port":1,"users":[{"id":")" + id + R"("}]})")
        << QByteArray(R"({"grpcSettings":{"serviceName":"svc"},"network":"grpc","security":""})") << "";
    QTest::newRow("password without a dash is the id, alter id read from it")
        << QStringLiteral("vmess://tcp:12@h:1") << ""
        << QByteArray(R"({"address":"h","port":1,"users":[{"alterId":12,"id":"12"}]})") << QByteArray(R"({"security":""})")
        << "";
    QTest::newRow("non-numeric alter id is 0")
        << QStringLiteral("vmess://tcp:%1@h:1").arg(uid) << ""
        << QByteArray(R"({"address":"h","port":1,"users":[{"id":"b831381d-6324-4d53-ad4f"}]})")
        << QByteArray(R"({"security":""})") << "";
}

void TestShareLinksVmess::urlForm()
{
    QFETCH(QString, link);
    QFETCH(QString, aliasIn);
    QFETCH(QByteArray, server);
    QFETCH(QByteArray, stream);
    QFETCH(QString, aliasOut);

    QString alias = aliasIn, error;
    const QJsonObject config = parseVmessUrl(link, &alias, &error);
    QVERIFY2(!config.isEmpty(), qPrintable(error));
    const QJsonObject outbound = firstOutbound(config);
    QCOMPARE(outbound.value("tag").toString(), QStringLiteral("PROXY"));
    QCOMPARE(compactJson(outbound.value("settings").toObject().value("vnext").toArray().at(0)), server);
    QCOMPARE(compactJson(outbound.value("streamSettings")), stream);
    QCOMPARE(alias, aliasOut);
}

void TestShareLinksVmess::urlRefused_data()
{
    QTest::addColumn<QString>("link");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("aliasOut");

    QTest::newRow("invalid URL") << "vmess://tcp:x@h:port#n" << "vmess:// url is invalid" << "kept";
    QTest::newRow("other scheme") << "vless://tcp:x@h:1#n" << "vmess:// url is invalid" << "kept";
    QTest::newRow("no host") << "vmess://tcp:x@:1#n" << "vmess:// url is invalid" << "kept";
    QTest::newRow("tls alone names no transport, alias already extended")
        << "vmess://tls:x@h:1#n" << "Invalid streamSettings protocol: " << "kept_n";
    QTest::newRow("unknown transport") << "vmess://xhttp+tls:x@h:1" << "Invalid streamSettings protocol: xhttp"
                                       << "kept_";
    QTest::newRow("transport compared exactly") << "vmess://WS:x@h:1" << "Invalid streamSettings protocol: WS" << "kept_";
    QTest::newRow("no port is refused, not stored as -1") << "vmess://ws:x@h#n" << "vmess:// url has no valid port"
                                                          << "kept_n";
    QTest::newRow("port 0") << "vmess://ws:x@h:0" << "vmess:// url has no valid port" << "kept_";
}

void TestShareLinksVmess::urlRefused()
{
    QFETCH(QString, link);
    QFETCH(QString, error);
    QFETCH(QString, aliasOut);

    QString alias = "kept", message;
    QVERIFY(parseVmessUrl(link, &alias, &message).isEmpty());
    QCOMPARE(message, error);
    QCOMPARE(alias, aliasOut);
}

QTEST_APPLESS_MAIN(TestShareLinksVmess)
#include "tst_sharelinks_vmess.moc"
