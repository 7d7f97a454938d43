#include "streamsettings.h"

#include "jsontesting.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>

using jsontesting::compactJson;

namespace {

using Change = std::function<void(XrayStreamSettings &)>;

} // namespace

Q_DECLARE_METATYPE(Change)

class TestStreamSettings : public QObject
{
    Q_OBJECT

private slots:
    void streamToJson_data();
    void streamToJson();
    void vmessServer();
    void certificates();
    void tcpHeaderAlwaysHasType();
};

void TestStreamSettings::streamToJson_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("defaults write nothing") << Change([](XrayStreamSettings &) {}) << QByteArray("{}");
    QTest::newRow("a field set to its default is not written")
        << Change([](XrayStreamSettings &s) {
               s.network = "tcp";
               s.security = "none";
               s.ws.path = "/";
           })
        << QByteArray("{}");
    QTest::newRow("network ws alone") << Change([](XrayStreamSettings &s) { s.network = "ws"; })
                                      << QByteArray(R"({"network":"ws"})");
    QTest::newRow("ws with a Host header") << Change([](XrayStreamSettings &s) {
        s.network = "ws";
        s.ws.headers.insert("Host", "cdn.example");
    }) << QByteArray(R"({"network":"ws","wsSettings":{"headers":{"Host":"cdn.example"}}})");
    QTest::newRow("tls with a server name and allowInsecure off") << Change([](XrayStreamSettings &s) {
        s.security = "tls";
        s.tls.serverName = "sni.example";
        s.tls.allowInsecure = false;
    }) << QByteArray(R"({"security":"tls","tlsSettings":{"serverName":"sni.example"}})");
    QTest::newRow("empty security is written") << Change([](XrayStreamSettings &s) { s.security = ""; })
                                               << QByteArray(R"({"security":""})");
    QTest::newRow("tcp http header with default request and response")
        << Change([](XrayStreamSettings &s) { s.tcp.type = "http"; })
        << QByteArray(R"({"tcpSettings":{"header":{"type":"http"}}})");
    QTest::newRow("kcp header srtp") << Change([](XrayStreamSettings &s) { s.kcp.headerType = "srtp"; })
                                     << QByteArray(R"({"kcpSettings":{"header":{"type":"srtp"}}})");
    QTest::newRow("kcp seed without a header") << Change([](XrayStreamSettings &s) { s.kcp.seed = "s"; })
                                               << QByteArray(R"({"kcpSettings":{"seed":"s"}})");
    QTest::newRow("quic security and key, header none") << Change([](XrayStreamSettings &s) {
        s.quic.security = "aes-128-gcm";
        s.quic.key = "k";
    }) << QByteArray(R"({"quicSettings":{"key":"k","security":"aes-128-gcm"}})");
    QTest::newRow("http/2 host list in order, default path") << Change([](XrayStreamSettings &s) {
        s.http.host = QStringList{"b.example", "a.example"};
    }) << QByteArray(R"({"httpSettings":{"host":["b.example","a.example"]}})");
    QTest::newRow("domain socket path") << Change([](XrayStreamSettings &s) { s.ds.path = "/run/x"; })
                                        << QByteArray(R"({"dsSettings":{"path":"/run/x"}})");
    QTest::newRow("grpc multi mode only") << Change([](XrayStreamSettings &s) { s.grpc.multiMode = true; })
                                          << QByteArray(R"({"grpcSettings":{"multiMode":true}})");
    QTest::newRow("sockopt and xtls are nested objects") << Change([](XrayStreamSettings &s) {
        s.sockopt.mark = 255;
        s.xtls.alpn = QStringList{"http/1.1"};
    }) << QByteArray(R"({"sockopt":{"mark":255},"xtlsSettings":{"alpn":["http/1.1"]}})");
}

void TestStreamSettings::streamToJson()
{
    QFETCH(Change, change);
    QFETCH(QByteArray, expected);
    XrayStreamSettings settings;
    change(settings);
    QCOMPARE(compactJson(settings.toJson()), expected);
}

void TestStreamSettings::vmessServer()
{
    XrayVmessUser user;
    user.id = "b831381d-6324-4d53-ad4f-8cda48b30811";
    XrayVmessServer server;
    server.address = "vm.example";
    server.port = 443;
    server.users = {user};
    QCOMPARE(compactJson(server.toJson()),
             QByteArray(R"({"address":"vm.example","port":443,"users":[{"id":"b831381d-6324-4d53-ad4f-8cda48b30811"}]})"));

    user.security = "aes-128-gcm";
    user.alterId = 4;
    QCOMPARE(compactJson(user.toJson()),
             QByteArray(R"({"alterId":4,"id":"b831381d-6324-4d53-ad4f-8cda48b30811","security":"aes-128-gcm"})"));
}

void TestStreamSettings::certificates()
{
    XrayCertificate certificate;
    certificate.usage = "verify";
    QCOMPARE(compactJson(certificate.toJson()), QByteArray(R"({"usage":"verify"})"));

    XrayStreamSettings settings;
    settings.tls.certificates = {certificate, XrayCertificate()};
    QCOMPARE(compactJson(settings.toJson()), QByteArray(R"({"tlsSettings":{"certificates":[{"usage":"verify"},{}]}})"));
}

void TestStreamSettings::tcpHeaderAlwaysHasType()
{
    XrayTcpHeader header;
    QCOMPARE(compactJson(header.toJson()), QByteArray(R"({"type":"none"})"));
    header.request.path = QStringList{"/a"};
    QCOMPARE(compactJson(header.toJson()), QByteArray(R"({"request":{"path":["/a"]},"type":"none"})"));
    // A changed request alone makes the stream write its TCP header.
    XrayStreamSettings settings;
    settings.tcp = header;
    QCOMPARE(compactJson(settings.toJson()), QByteArray(R"({"tcpSettings":{"header":{"request":{"path":["/a"]},"type":"none"}}})"));
    header.response.headers.remove("Pragma");
    QVERIFY(header.toJson().value("response").toObject().contains("headers"));
}

QTEST_APPLESS_MAIN(TestStreamSettings)
#include "tst_streamsettings.moc"
