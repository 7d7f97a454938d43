#include "apiconfigscontroller.h"
#include "messagelog.h"
#include "testsupport.h"
#include "wireguardgo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using qelv::ErrorCode;
using testsupport::MessageLog;

namespace {

// Quotes inside the JSON texts below are written \u0022: moc misreads \" in a raw string.
const QString placeholder = QStringLiteral("$WIREGUARD_CLIENT_PRIVATE_KEY");
const QString host = QStringLiteral("198.51.100.7");

// Writes a "vpn://" key of the payload on stdin: argv[1] the compression ("zlib" is Qt's
// form with the 00 00 00 FF hint, "gzip", "none", or a bomb of zeros "zlib-bomb" or
// "gzip-bomb"), argv[2] the alphabet ("standard", "url" without padding, or "wrapped"
// standard lines), argv[3] "prefix" or "bare".
const QByteArray keyScript = R"(
import base64, gzip, sys, zlib
data = sys.stdin.buffer.read()
compression, alphabet, prefix = sys.argv[1:4]
def zeros(squeeze):
    out = [squeeze.compress(bytes(1 << 20)) for _ in range(64)]
    return b''.join(out) + squeeze.flush()
if compression == 'zlib':
    data = b'\x00\x00\x00\xff' + zlib.compress(data)
elif compression == 'gzip':
    data = gzip.compress(data)
elif compression == 'zlib-bomb':
    data = b'\x00\x00\x00\xff' + zeros(zlib.compressobj(9))
elif compression == 'gzip-bomb':
    data = zeros(zlib.compressobj(9, zlib.DEFLATED, 31))
if alphabet == 'standard':
    text = base64.b64encode(data).decode()
elif alphabet == 'url':
    text = base64.urlsafe_b64encode(data).decode().rstrip('=')
else:
    text = base64.encodebytes(data).decode()
sys.stdout.write(('vpn://' if prefix == 'prefix' else '') + text)
)";

QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString key(const QByteArray &payload, const QString &compression = "zlib", const QString &alphabet = "url",
            const QString &prefix = "prefix")
{
    const testsupport::ProgramResult made =
        testsupport::runTool("python3", {"-c", QString::fromUtf8(keyScript), compression, alphabet, prefix}, payload);
    return made.ok() ? QString::fromLatin1(made.out) : QString();
}

QByteArray answerWith(const QString &vpnKey, const QJsonObject &extra = {})
{
    QJsonObject answer = extra;
    answer.insert("config", vpnKey);
    return compact(answer);
}

// A VLESS configuration as the gateway packs it, and the entry it must give.
const QByteArray vlessConfiguration = R"({
    "containers": [{"container": "ostrelo-xray",
                    "xray": {"last_config": "{\u0022outbounds\u0022: [{\u0022protocol\u0022: \u0022vless\u0022, \u0022id\u0022: \u0022$CLIENT_ID\u0022}]}"}}],
    "hostName": "198.51.100.7", "dns1": "9.9.9.9", "dns2": "149.112.112.112", "config_version": 2,
    "name": "Amsterdam", "description": "Fast lane", "defaultContainer": "ostrelo-xray",
    "api_config": {"service_protocol": "vless", "user_country_code": "nl", "node_id": "n-7"},
    "padding": "so that the encoded key holds every character of its alphabet: ~~~~????>>>>~~~~????>>>>"
})";
const QByteArray vlessAnswerExtra = R"({
    "node_ips": ["198.51.100.7", "198.51.100.8"], "endpoints": [{"ip": "198.51.100.7", "port": 443}],
    "supported_protocols": ["vless", "owg"], "service_info": {"name": "Premium"}, "ignored": true
})";
const QByteArray vlessEntry = R"({
    "containers": [{"container": "ostrelo-xray",
                    "xray": {"last_config": "{\u0022outbounds\u0022: [{\u0022protocol\u0022: \u0022vless\u0022, \u0022id\u0022: \u0022$CLIENT_ID\u0022}]}"}}],
    "hostName": "198.51.100.7", "dns1": "9.9.9.9", "dns2": "149.112.112.112", "config_version": 2,
    "name": "Amsterdam", "description": "Fast lane", "defaultContainer": "ostrelo-xray",
    "node_ips": ["198.51.100.7", "198.51.100.8"], "endpoints": [{"ip": "198.51.100.7", "port": 443}],
    "api_config": {"service_protocol": "vless", "user_country_code": "nl", "node_id": "n-7",
                   "supported_protocols": ["vless", "owg"], "service_info": {"name": "Premium"}}
})";

} // namespace

class TestApiConfigsControllerServerConfig : public QObject
{
    Q_OBJECT

private:
    testsupport::WireguardKeys m_client;  // the key the caller generated
    testsupport::WireguardKeys m_gateway; // a key the gateway chose
    testsupport::WireguardKeys m_server;

    // An owg configuration whose protocol object holds the last configuration and the
    // given members, under the container's own name and under "owg", as stored entries
    // hold it.
    QJsonObject owgConfiguration(const QJsonObject &lastConfig, const QJsonObject &protocolMembers = {},
                                 const QString &container = "ostrelo-owg") const
    {
        QJsonObject protocol = protocolMembers;
        protocol.insert("last_config", QString::fromUtf8(compact(lastConfig)));
        return QJsonObject{
            {"containers", QJsonArray{QJsonObject{{"container", container}, {container, protocol}, {"owg", protocol}}}},
            {"hostName", host},
            {"dns1", "1.1.1.1"},
            {"dns2", "1.0.0.1"},
            {"config_version", 2},
            {"defaultContainer", container},
            {"api_config", QJsonObject{{"service_protocol", "owg"}}},
        };
    }

    // A change to null removes the member.
    QJsonObject lastConfig(const QJsonObject &changes = {}) const
    {
        QJsonObject last{
            {"client_priv_key", placeholder},
            {"server_pub_key", m_server.publicKey},
            {"psk_key", "cHJlc2hhcmVkLWtleS1vZi10aGlydHktdHdvLWJ5dGU="},
            {"client_ip", "10.8.0.2/32"},
            {"mtu", "1280"},
            {"port", "51820"},
            {"hostName", host},
            {"Jc", "4"}, {"Jmin", "10"}, {"Jmax", "50"}, {"S1", "15"}, {"S2", "20"},
            {"H1", "101"}, {"H2", "102"}, {"H3", "103"}, {"H4", "104"},
            {"I1", "<b 0x01>"},
        };
        for (auto it = changes.begin(); it != changes.end(); ++it) {
            if (it.value().isNull())
                last.remove(it.key());
            else
                last.insert(it.key(), it.value());
        }
        return last;
    }

    // Fills a new entry from an owg configuration packed as the gateway packs it.
    QJsonObject fillOwg(const QJsonObject &configuration, const QString &callerKey, ErrorCode *code = nullptr) const
    {
        QJsonObject entry;
        const ErrorCode result = ApiConfigsController::fillServerConfig(
            "owg", callerKey, answerWith(key(compact(configuration))), entry);
        if (code)
            *code = result;
        return entry;
    }

private slots:
    void initTestCase();

    void keyForms_data();
    void keyForms();
    void refusedKeys_data();
    void refusedKeys();

    void owgKeyPlacement_data();
    void owgKeyPlacement();
    void rebuiltIniLineOrder();
    void iniKeptOrRebuilt_data();
    void iniKeptOrRebuilt();
    void numbersOfTheIni_data();
    void numbersOfTheIni();
    void gatewayValuesAddNoLines_data();
    void gatewayValuesAddNoLines();
    void owgProtocolObjectMadeWhenMissing();
    void owgWithoutContainers();

    void mergeIntoAStoredEntry();
    void otherConfigVersions();
    void detectProtocol_data();
    void detectProtocol();
};

void TestApiConfigsControllerServerConfig::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("python3");
    VELMORIN_REQUIRE_TOOL("wg");
    for (testsupport::WireguardKeys *keys : {&m_client, &m_gateway, &m_server}) {
        *keys = testsupport::generateWireguardKeys();
        QVERIFY(!keys->privateKey.isEmpty() && !keys->publicKey.isEmpty());
    }
}

void TestApiConfigsControllerServerConfig::keyForms_data()
{
    QTest::addColumn<QString>("vpnKey");

    for (const QString compression : {"zlib", "gzip", "none"}) {
        for (const QString alphabet : {"standard", "url", "wrapped"}) {
            for (const QString prefix : {"prefix", "bare"}) {
                const QString vpnKey = key(vlessConfiguration, compression, alphabet, prefix);
                QVERIFY(!vpnKey.isEmpty());
                // Only a key with the characters that differ between the alphabets shows
                // that both are read.
                if (alphabet == "url")
                    QVERIFY(vpnKey.contains('-') && vpnKey.contains('_'));
                else
                    QVERIFY(vpnKey.contains('+') && vpnKey.contains('/'));
                QTest::addRow("%s, %s, %s", qPrintable(compression), qPrintable(alphabet), qPrintable(prefix))
                    << vpnKey;
            }
        }
    }
}

void TestApiConfigsControllerServerConfig::keyForms()
{
    QFETCH(QString, vpnKey);

    QJsonObject entry;
    const QByteArray answer = answerWith(vpnKey, json(vlessAnswerExtra));
    QCOMPARE(ApiConfigsController::fillServerConfig("vless", m_client.privateKey, answer, entry), ErrorCode::NoError);
    QCOMPARE(entry, json(vlessEntry));
    QCOMPARE(ApiConfigsController::detectProtocolFromVpnKey(answer), "vless");
}

void TestApiConfigsControllerServerConfig::refusedKeys_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("line"); // the message that says why

    QTest::newRow("no config") << QByteArray(R"({"node_ips": ["198.51.100.7"]})") << "empty vpn key";
    QTest::newRow("the prefix alone") << QByteArray(R"({"config": "vpn://"})") << "empty vpn key";
    QTest::newRow("config that is no text") << QByteArray(R"({"config": 12})") << "empty vpn key";
    QTest::newRow("answer that is no JSON") << QByteArray("<html>busy</html>") << "empty vpn key";
    QTest::newRow("zlib bomb") << answerWith(key("", "zlib-bomb")) << "[API CONFIG] the configuration expands";
    QTest::newRow("gzip bomb") << answerWith(key("", "gzip-bomb", "standard")) << "[API CONFIG] the configuration expands";
}

void TestApiConfigsControllerServerConfig::refusedKeys()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, line);

    const QJsonObject stored = json(vlessEntry);
    for (const QString protocol : {"vless", "owg"}) {
        MessageLog log;
        QJsonObject entry = stored;
        QCOMPARE(ApiConfigsController::fillServerConfig(protocol, m_client.privateKey, answer, entry),
                 ErrorCode::ApiConfigEmptyError);
        QCOMPARE(entry, stored);
        QVERIFY2(log.all().filter(line).size() == 1, qPrintable(log.all().join('\n')));
        QCOMPARE(ApiConfigsController::detectProtocolFromVpnKey(answer), "");
    }
}

void TestApiConfigsControllerServerConfig::owgKeyPlacement_data()
{
    QTest::addColumn<QString>("stored");     // the last configuration's client key as sent; null: none
    QTest::addColumn<QString>("callerKey");
    QTest::addColumn<QString>("privateKey"); // the key the entry ends with
    QTest::addColumn<QString>("publicKey");  // its "client_pub_key"; null: none
    QTest::addColumn<bool>("gatewayChose");

    // The placeholder is replaced wherever it stands, so the last configuration then holds
    // a key, and only the gateway names the public key that goes with it.
    QTest::newRow("the placeholder takes the caller's key")
        << placeholder << m_client.privateKey << m_client.privateKey << QString() << false;
    QTest::newRow("a missing key takes the caller's key, with its public key")
        << QString() << m_client.privateKey << m_client.privateKey << m_client.publicKey << false;
    QTest::newRow("a key the gateway chose is kept")
        << m_gateway.privateKey << m_client.privateKey << m_gateway.privateKey << QString() << true;
    QTest::newRow("the placeholder without a caller key goes")
        << placeholder << QString() << QString() << QString("") << false;
}

void TestApiConfigsControllerServerConfig::owgKeyPlacement()
{
    QFETCH(QString, stored);
    QFETCH(QString, callerKey);
    QFETCH(QString, privateKey);
    QFETCH(QString, publicKey);
    QFETCH(bool, gatewayChose);

    const QJsonObject last = lastConfig({{"client_priv_key", stored.isNull() ? QJsonValue() : QJsonValue(stored)}});
    ErrorCode code = ErrorCode::UnknownError;
    MessageLog log;
    const QJsonObject entry = fillOwg(owgConfiguration(last), callerKey, &code);
    QCOMPARE(code, ErrorCode::NoError);

    const QJsonObject container = entry.value("containers").toArray().first().toObject();
    const QJsonObject protocol = container.value("ostrelo-owg").toObject();
    QCOMPARE(container.value("owg").toObject(), protocol);
    const QJsonObject storedLast = json(protocol.value("last_config").toString().toUtf8());
    QCOMPARE(storedLast.value("client_priv_key").toString(), privateKey);
    QCOMPARE(protocol.value("client_priv_key").toString(), privateKey);
    QCOMPARE(storedLast.contains("client_pub_key"), !publicKey.isNull());
    QCOMPARE(protocol.contains("client_pub_key"), !publicKey.isNull());
    QCOMPARE(storedLast.value("client_pub_key").toString(), publicKey);
    QCOMPARE(protocol.value("client_pub_key").toString(), publicKey);
    if (!publicKey.isEmpty())
        QCOMPARE(testsupport::toolOutput("wg", {"pubkey"}, privateKey.toLatin1() + "\n"), publicKey);

    const QString ini = protocol.value("config").toString();
    QVERIFY2(ini.contains("\nPrivateKey = " + privateKey + "\n"), qPrintable(ini.left(40)));
    QCOMPARE(storedLast.value("config").toString(), ini);
    QVERIFY(!compact(entry).contains(placeholder.toUtf8()));
    QCOMPARE(log.all().filter("[API IMPORT] using server-provided OWG private key").size(), gatewayChose ? 1 : 0);
    // The keys never reach the log.
    for (const QString &secret : {m_client.privateKey, m_gateway.privateKey})
        QVERIFY(!log.all().join('\n').contains(secret));
}

void TestApiConfigsControllerServerConfig::rebuiltIniLineOrder()
{
    const QJsonObject last = lastConfig({{"HeaderProtectionKey", "hp-key"}, {"RekeyTimeout", "5"},
                                         {"RejectAfterTime", 180}, {"persistent_keep_alive", "15"}});
    const QJsonObject entry = fillOwg(owgConfiguration(last), m_client.privateKey);
    const QJsonObject protocol = entry.value("containers").toArray().first().toObject().value("owg").toObject();
    const QString expected = "[Interface]\n"
                             "PrivateKey = " + m_client.privateKey + "\n"
                             "Address = 10.8.0.2/32\n"
                             "MTU = 1280\n"
                             "DNS = 1.1.1.1\n"
                             "Jc = 4\nJmin = 10\nJmax = 50\nS1 = 15\nS2 = 20\nS3 = \nS4 = \n"
                             "H1 = 101\nH2 = 102\nH3 = 103\nH4 = 104\n"
                             "I1 = <b 0x01>\nI2 = \nI3 = \nI4 = \nI5 = \n"
                             "HeaderProtectionKey = hp-key\n"
                             "RekeyTimeout = 5\n"
                             "\n"
                             "[Peer]\n"
                             "PublicKey = " + m_server.publicKey + "\n"
                             "PresharedKey = cHJlc2hhcmVkLWtleS1vZi10aGlydHktdHdvLWJ5dGU=\n"
                             "Endpoint = 198.51.100.7:51820\n"
                             "AllowedIPs = 0.0.0.0/0\n"
                             "PersistentKeepalive = 15";
    QCOMPARE(protocol.value("config").toString(), expected);

    // Copied into the protocol object as they are; absent ones stay absent.
    for (const char *member : {"server_pub_key", "psk_key", "client_ip", "mtu", "port", "hostName", "Jc", "S2", "H4",
                               "I1"})
        QCOMPARE(protocol.value(member), last.value(member));
    for (const char *member : {"S3", "S4", "I2", "I5", "HeaderProtectionKey"})
        QVERIFY2(!protocol.contains(member), member);
    QCOMPARE(protocol.value("persistent_keep_alive").toString(), "15");
}

void TestApiConfigsControllerServerConfig::iniKeptOrRebuilt_data()
{
    QTest::addColumn<QString>("config");
    QTest::addColumn<QString>("kept"); // empty: rebuilt

    const QString concrete = "[Interface]\r\nPrivateKey=" + m_gateway.privateKey
        + "\r\nAddress = 10.9.0.2/32\r\nMTU = 1420\r\n\r\n[Peer]\r\nPublicKey = " + m_server.publicKey
        + "\r\nEndpoint = 203.0.113.1:4443\r\n";
    QTest::newRow("a real private key: kept byte for byte") << concrete << concrete;
    QTest::newRow("the placeholder: kept with the key in its place")
        << "[Interface]\nPrivateKey = " + placeholder + "\n[Peer]\nPublicKey = " + m_server.publicKey
        << "[Interface]\nPrivateKey = " + m_client.privateKey + "\n[Peer]\nPublicKey = " + m_server.publicKey;
    QTest::newRow("another value beginning with $: rebuilt")
        << "[Interface]\nPrivateKey = $CLIENT_KEY\n[Peer]" << QString();
    QTest::newRow("no [Interface]: rebuilt") << "[interface]\nPrivateKey = " + m_gateway.privateKey << QString();
    QTest::newRow("no private key: rebuilt") << QString("[Interface]\nAddress = 10.9.0.2/32") << QString();
    QTest::newRow("empty: rebuilt") << QString() << QString();
}

void TestApiConfigsControllerServerConfig::iniKeptOrRebuilt()
{
    QFETCH(QString, config);
    QFETCH(QString, kept);

    const QJsonObject entry = fillOwg(owgConfiguration(lastConfig(), {{"config", config}}), m_client.privateKey);
    const QJsonObject protocol = entry.value("containers").toArray().first().toObject().value("ostrelo-owg").toObject();
    const QString ini = protocol.value("config").toString();
    if (kept.isEmpty())
        QVERIFY2(ini.startsWith("[Interface]\nPrivateKey = " + m_client.privateKey + "\nAddress = 10.8.0.2/32\n"),
                 qPrintable(ini.left(20)));
    else
        QCOMPARE(ini, kept);
    QCOMPARE(json(protocol.value("last_config").toString().toUtf8()).value("config").toString(), ini);
}

void TestApiConfigsControllerServerConfig::numbersOfTheIni_data()
{
    QTest::addColumn<QJsonObject>("changes");
    QTest::addColumn<QStringList>("lines");   // lines the INI must hold
    QTest::addColumn<QStringList>("missing"); // line beginnings it must not hold

    const QJsonValue absent(QJsonValue::Null);
    QTest::newRow("numbers are used as those numbers")
        << QJsonObject{{"mtu", 1280}, {"port", 51820}} << QStringList{"MTU = 1280", "Endpoint = 198.51.100.7:51820"}
        << QStringList{};
    QTest::newRow("absent: the defaults") << QJsonObject{{"mtu", absent}, {"port", absent}}
                                          << QStringList{"MTU = 1376", "Endpoint = 198.51.100.7:55424"}
                                          << QStringList{};
    QTest::newRow("empty texts: the defaults, never an empty MTU line")
        << QJsonObject{{"mtu", ""}, {"port", ""}} << QStringList{"MTU = 1376", "Endpoint = 198.51.100.7:55424"}
        << QStringList{};
    QTest::newRow("a number that is no whole number: the default")
        << QJsonObject{{"mtu", 1280.5}} << QStringList{"MTU = 1376"} << QStringList{};
    QTest::newRow("keep-alive as a number: 25") << QJsonObject{{"persistent_keep_alive", 15}}
                                                << QStringList{"PersistentKeepalive = 25"} << QStringList{};
    QTest::newRow("no DNS line without dns1, no PresharedKey line without a key")
        << QJsonObject{{"psk_key", ""}, {"dns1", ""}} << QStringList{"PublicKey = " + m_server.publicKey}
        << QStringList{"DNS", "PresharedKey"};
    QTest::newRow("optional members only as text")
        << QJsonObject{{"KeepaliveTimeout", 30}, {"MaxHandshakeAttempts", "6"}, {"ContentPaddingAddition", ""}}
        << QStringList{"MaxHandshakeAttempts = 6"} << QStringList{"KeepaliveTimeout", "ContentPaddingAddition"};
}

void TestApiConfigsControllerServerConfig::numbersOfTheIni()
{
    QFETCH(QJsonObject, changes);
    QFETCH(QStringList, lines);
    QFETCH(QStringList, missing);

    QJsonObject configuration = owgConfiguration(lastConfig(changes));
    if (changes.contains("dns1"))
        configuration.insert("dns1", changes.value("dns1"));
    const QJsonObject entry = fillOwg(configuration, m_client.privateKey);
    const QJsonObject protocol = entry.value("containers").toArray().first().toObject().value("owg").toObject();
    const QStringList ini = protocol.value("config").toString().split('\n');
    for (const QString &line : lines)
        QVERIFY2(ini.contains(line), qPrintable(line));
    for (const QString &line : missing) {
        for (const QString &present : ini)
            QVERIFY2(!present.startsWith(line), qPrintable(present));
    }
    QVERIFY(!ini.contains("MTU = "));
}

void TestApiConfigsControllerServerConfig::gatewayValuesAddNoLines_data()
{
    QTest::addColumn<QJsonObject>("lastChanges");
    QTest::addColumn<QJsonObject>("configurationChanges");
    QTest::addColumn<QString>("member"); // the member the log names; empty: accepted

    const QString postUp = "103\n[Interface]\nPostUp = touch /tmp/owned";
    QTest::newRow("a plain configuration is accepted") << QJsonObject() << QJsonObject() << QString();
    QTest::newRow("H3 adds an interface section with PostUp")
        << QJsonObject{{"H3", postUp}} << QJsonObject() << "H3";
    QTest::newRow("a carriage return in the address") << QJsonObject{{"client_ip", "10.8.0.2/32\rDNS = 6.6.6.6"}}
                                                       << QJsonObject() << "client_ip";
    QTest::newRow("a line separator in I1") << QJsonObject{{"I1", QString("<b 0x01>") + QChar(0x2028) + "PostUp = x"}}
                                            << QJsonObject() << "I1";
    QTest::newRow("an optional member") << QJsonObject{{"HeaderProtectionKey", "k\nPostDown = x"}} << QJsonObject()
                                        << "HeaderProtectionKey";
    QTest::newRow("the server key") << QJsonObject{{"server_pub_key", "a\n[Peer]"}} << QJsonObject()
                                    << "server_pub_key";
    QTest::newRow("a key the gateway chose")
        << QJsonObject{{"client_priv_key", "a\nPostUp = x"}} << QJsonObject() << "client_priv_key";
    QTest::newRow("the host of the endpoint") << QJsonObject() << QJsonObject{{"hostName", "198.51.100.7\nPostUp = x"}}
                                              << "hostName";
    QTest::newRow("the DNS line") << QJsonObject() << QJsonObject{{"dns1", "1.1.1.1\tPostUp"}} << "dns1";
}

// A value the gateway sends could otherwise end its line of the INI text and start another,
// which a user who exports the text and brings it up with wg-quick elsewhere would run.
void TestApiConfigsControllerServerConfig::gatewayValuesAddNoLines()
{
    QFETCH(QJsonObject, lastChanges);
    QFETCH(QJsonObject, configurationChanges);
    QFETCH(QString, member);

    QJsonObject configuration = owgConfiguration(lastConfig(lastChanges));
    for (auto it = configurationChanges.begin(); it != configurationChanges.end(); ++it)
        configuration.insert(it.key(), it.value());
    ErrorCode code = ErrorCode::UnknownError;
    MessageLog log;
    QJsonObject entry{{"name", "kept"}};
    const ErrorCode result = ApiConfigsController::fillServerConfig(
        "owg", m_client.privateKey, answerWith(key(compact(configuration))), entry);
    code = result;
    if (member.isEmpty()) {
        QCOMPARE(code, ErrorCode::NoError);
        const QString ini = entry.value("containers").toArray().first().toObject().value("owg").toObject()
                                .value("config").toString();
        QVERIFY(ini.startsWith("[Interface]\n"));
        QCOMPARE(ini.count("[Interface]"), 1);
        return;
    }
    QCOMPARE(code, ErrorCode::ImportInvalidConfigError);
    QCOMPARE(entry, (QJsonObject{{"name", "kept"}}));
    const QStringList refusals = log.all().filter("owg configuration refused");
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().contains("the value of " + member + " holds"), qPrintable(refusals.first()));
    QVERIFY(!log.all().join('\n').contains("PostUp"));
}

void TestApiConfigsControllerServerConfig::owgProtocolObjectMadeWhenMissing()
{
    // The gateway sent its protocol object under "owg" only, with a key of its choice in
    // it; the object under the container's name is made from scratch with that key.
    QJsonObject configuration = owgConfiguration(lastConfig(), {}, "ostrelo-owg2");
    QJsonObject container = configuration.value("containers").toArray().first().toObject();
    const QJsonObject gatewayObject = QJsonObject{
        {"last_config", QString::fromUtf8(compact(lastConfig({{"client_priv_key", m_gateway.privateKey}})))}};
    container.remove("ostrelo-owg2");
    container.insert("owg", gatewayObject);
    configuration.insert("containers", QJsonArray{container});

    const QJsonObject entry = fillOwg(configuration, m_client.privateKey);
    const QJsonObject filled = entry.value("containers").toArray().first().toObject();
    const QJsonObject protocol = filled.value("ostrelo-owg2").toObject();
    QCOMPARE(filled.value("owg").toObject(), protocol);
    QCOMPARE(protocol.value("client_priv_key").toString(), m_gateway.privateKey);
    QCOMPARE(protocol.value("client_pub_key").toString(), m_gateway.publicKey);
    QCOMPARE(protocol.value("persistent_keep_alive").toString(), "25");
    QCOMPARE(protocol.value("config").toString(),
             "[Interface]\nPrivateKey = " + m_gateway.privateKey + "\nAddress = \nMTU = 1376\nDNS = 1.1.1.1\n"
             "Jc = \nJmin = \nJmax = \nS1 = \nS2 = \nS3 = \nS4 = \nH1 = \nH2 = \nH3 = \nH4 = \n"
             "I1 = \nI2 = \nI3 = \nI4 = \nI5 = \n\n[Peer]\nPublicKey = \nEndpoint = 198.51.100.7:55424\n"
             "AllowedIPs = 0.0.0.0/0\nPersistentKeepalive = 25");
    QCOMPARE(entry.value("defaultContainer").toString(), "ostrelo-owg2");
}

void TestApiConfigsControllerServerConfig::owgWithoutContainers()
{
    const QJsonObject stored = json(vlessEntry);
    for (const QByteArray configuration : {QByteArray(R"({"hostName": "198.51.100.7", "containers": []})"),
                                           QByteArray(R"({"hostName": "198.51.100.7"})")}) {
        MessageLog log;
        QJsonObject entry = stored;
        QCOMPARE(ApiConfigsController::fillServerConfig("OstreloWgMobile", m_client.privateKey,
                                                        answerWith(key(configuration)), entry),
                 ErrorCode::ApiConfigEmptyError);
        QCOMPARE(entry, stored);
        QCOMPARE(log.all().filter("missing containers field").size(), 1);

        // Other protocols do not need containers.
        QCOMPARE(ApiConfigsController::fillServerConfig("vless", QString(), answerWith(key(configuration)), entry),
                 ErrorCode::NoError);
        QVERIFY(!entry.contains("dns1"));
        QCOMPARE(entry.value("hostName").toString(), host);
    }
}

void TestApiConfigsControllerServerConfig::mergeIntoAStoredEntry()
{
    // A stored WireGuard entry refreshed: its own names and service data stay, the
    // gateway's configuration replaces the rest.
    const QJsonObject stored = json(R"({
        "name": "My server", "description": "mine", "config_version": 2, "hostName": "203.0.113.9",
        "dns1": "8.8.8.8", "dns2": "8.8.4.4", "node_ips": ["203.0.113.9"], "endpoints": [{"ip": "203.0.113.9"}],
        "containers": [], "auth_data": {"api_key": "key-1", "id": "key-1"}, "crc": 7,
        "api_config": {"is_test_purchase": true, "service_type": "old-type", "auth_data": {"api_key": "old"}}
    })");
    const QByteArray configuration = R"({
        "containers": [{"container": "ostrelo-wireguard",
                        "wireguard": {"last_config": "{\u0022client_priv_key\u0022: \u0022$WIREGUARD_CLIENT_PRIVATE_KEY\u0022}"}}],
        "hostName": "198.51.100.7", "dns1": "9.9.9.9", "config_version": 2, "name": "Gateway name",
        "description": "gateway", "defaultContainer": "ostrelo-wireguard",
        "api_config": {"service_type": "qelv-access", "service_protocol": "wireguard"}
    })";
    QJsonObject entry = stored;
    const QByteArray answer = answerWith(key(configuration), json(R"({"node_ips": []})"));
    QCOMPARE(ApiConfigsController::fillServerConfig("wireguard", m_client.privateKey, answer, entry),
             ErrorCode::NoError);
    const QJsonObject expected = json(R"({
        "name": "My server", "description": "mine", "config_version": 2, "hostName": "198.51.100.7",
        "dns1": "9.9.9.9", "crc": 7, "defaultContainer": "ostrelo-wireguard",
        "containers": [{"container": "ostrelo-wireguard",
                        "wireguard": {"last_config": "{\u0022client_priv_key\u0022: \u0022$WIREGUARD_CLIENT_PRIVATE_KEY\u0022}"}}],
        "auth_data": {"api_key": "key-1", "id": "key-1"},
        "api_config": {"is_test_purchase": true, "service_type": "qelv-access", "service_protocol": "wireguard",
                       "auth_data": {"api_key": "key-1", "id": "key-1"}, "supported_protocols": [],
                       "service_info": {}}
    })");
    QCOMPARE(entry, expected);
}

void TestApiConfigsControllerServerConfig::otherConfigVersions()
{
    const QByteArray configuration = R"({"containers": [], "hostName": "198.51.100.7", "config_version": 1,
        "name": "Gateway name", "defaultContainer": "ostrelo-xray"})";
    const QByteArray answer = answerWith(key(configuration), json(R"({"supported_protocols": ["vless"]})"));

    QJsonObject fresh;
    QCOMPARE(ApiConfigsController::fillServerConfig("vless", QString(), answer, fresh), ErrorCode::NoError);
    QCOMPARE(fresh, json(R"({"containers": [], "hostName": "198.51.100.7", "config_version": 2,
        "defaultContainer": "ostrelo-xray", "api_config": {}})"));

    QJsonObject legacy{{"config_version", 1}, {"name", "Proxy row"}};
    QCOMPARE(ApiConfigsController::fillServerConfig("vless", QString(), answer, legacy), ErrorCode::NoError);
    QCOMPARE(legacy.value("config_version").toInt(), 1);
    QCOMPARE(legacy.value("name").toString(), "Proxy row");
}

void TestApiConfigsControllerServerConfig::detectProtocol_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("protocol");

    const auto withDefault = [](const char *container) {
        return answerWith(key(compact(QJsonObject{{"defaultContainer", container}})), {});
    };
    QTest::newRow("ssxray") << withDefault("ostrelo-ssxray") << "vless";
    QTest::newRow("xray") << withDefault("ostrelo-xray") << "vless";
    QTest::newRow("owg") << withDefault("ostrelo-owg") << "owg";
    QTest::newRow("owg2") << withDefault("ostrelo-owg2") << "owg";
    QTest::newRow("wireguard") << withDefault("ostrelo-wireguard") << "wireguard";
    QTest::newRow("none") << withDefault("none") << "";
    QTest::newRow("a container of another kind") << withDefault("ostrelo-dns") << "";
    QTest::newRow("gzip key") << answerWith(key(R"({"defaultContainer": "ostrelo-owg"})", "gzip", "standard"))
                              << "owg";
    QTest::newRow("no config") << QByteArray(R"({"hostName": "198.51.100.7"})") << "";
    QTest::newRow("garbage") << QByteArray("not json") << "";
}

void TestApiConfigsControllerServerConfig::detectProtocol()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, protocol);
    QCOMPARE(ApiConfigsController::detectProtocolFromVpnKey(answer), protocol);
}

QTEST_GUILESS_MAIN(TestApiConfigsControllerServerConfig)
#include "tst_apiconfigscontroller_serverconfig.moc"
