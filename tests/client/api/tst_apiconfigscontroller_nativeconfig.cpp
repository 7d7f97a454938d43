/*
 * Checks how the controller turns a stored server entry into text and values (INI, JSON, DNS,
 * client address, MTU, tunnel parameters), and how it exports and revokes a native configuration
 * through a test gateway. Tests store an entry, often built with entryWith() and protoWith(), make
 * a controller and compare its answers with literal results. Export and revoke tests set the
 * gateway's reply first, then read the recorded request to see what was sent. One test feeds the
 * resulting text to a WireGuard tunnel in its own network namespace. Gateway, settings and servers
 * model belong to the fixture and are reset by init().
 */
#include "apicontrollerfixture.h"
#include "configanswers.h"
#include "messagelog.h"
#include "wireguardgo.h"

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using configanswers::compact;
using qelv::ErrorCode;
using testsupport::MessageLog;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

// Replies are set and recorded requests looked up by path, so both constants must equal the paths
// the controller asks for.
const QString nativePath = QStringLiteral("/v1/native_config");
const QString revokePath = QStringLiteral("/v1/revoke_native_config");
// Stands where the private key belongs. In a stored "config" it makes the controller rebuild the
// text from last_config; in a gateway answer the export replaces it with the real key.
const QString placeholder = QStringLiteral("$WIREGUARD_CLIENT_PRIVATE_KEY");
// The two keys differ so that a request shows which authentication object it was built from;
// export and revoke are expected to send this one.
const QJsonObject topAuth{{"api_key", "top-level-key"}};
const QJsonObject innerAuth{{"api_key", "inner-key"}};

// A stored service entry whose first container holds its protocol object under the
// container's own name, as gateway entries do.
QJsonObject entryWith(const QString &container, const QJsonObject &proto, const QJsonObject &top = {})
{
    QJsonObject entry{{"containers", QJsonArray{QJsonObject{{"container", container}, {container, proto}}}},
                      {"hostName", "198.51.100.7"},
                      {"config_version", 2},
                      {"auth_data", topAuth},
                      {"api_config", QJsonObject{{"service_type", "qelv-access"},
                                                 {"user_country_code", "ru"},
                                                 {"server_country_code", "nl"},
                                                 {"service_protocol", "wireguard"},
                                                 {"auth_data", innerAuth}}}};
    for (auto it = top.begin(); it != top.end(); ++it)
        entry.insert(it.key(), it.value());
    // The result holds exactly one container; tests that need several, or another layout, set
    // "containers" themselves.
    return entry;
}

// Builds a protocol object whose "last_config" is JSON serialised to a string, not a nested
// object. A "last_config" in extra would be overwritten, while a "config" in extra is kept.
QJsonObject protoWith(const QJsonObject &lastConfig, const QJsonObject &extra = {})
{
    QJsonObject proto = extra;
    proto.insert("last_config", QString::fromUtf8(compact(lastConfig)));
    // Without a text of its own the object gets one with the placeholder key, which sends
    // serverConfigIniForIndex() down the rebuilding path instead of returning the stored text.
    if (!proto.contains("config"))
        proto.insert("config", "[Interface]\nPrivateKey = " + placeholder + "\n");
    return proto;
}

// I3, a port and a keepalive are left out on purpose: the expected text shows an empty "I3 = "
// line, port 55424 and keepalive 25 for them. The numbers are strings here; numericLast covers
// real JSON numbers.
const QJsonObject owgLast{{"client_priv_key", "cPriv="}, {"client_ip", "10.8.0.2/32"}, {"mtu", "1280"},
                          {"server_pub_key", "sPub="}, {"Jc", "4"}, {"Jmin", "10"}, {"Jmax", "50"},
                          {"S1", "12"}, {"S2", "34"}, {"S3", "5"}, {"S4", "6"}, {"H1", "101"}, {"H2", "102"},
                          {"H3", "103"}, {"H4", "104"}, {"I1", "<b 0xf6ab>"}, {"I2", "<r 16>"},
                          {"I4", "<t>"}, {"I5", "<c>"}, {"RekeyAfterTime", "120"}};

// The exact text expected for owgLast, including line order and the missing line break at the end,
// since it is compared as a whole. DNS names dns1 alone.
const char owgIni[] = "[Interface]\n"
                      "PrivateKey = cPriv=\n"
                      "Address = 10.8.0.2/32\n"
                      "MTU = 1280\n"
                      "DNS = 9.9.9.9\n"
                      "Jc = 4\nJmin = 10\nJmax = 50\nS1 = 12\nS2 = 34\nS3 = 5\nS4 = 6\n"
                      "H1 = 101\nH2 = 102\nH3 = 103\nH4 = 104\n"
                      "I1 = <b 0xf6ab>\nI2 = <r 16>\nI3 = \nI4 = <t>\nI5 = <c>\n"
                      "RekeyAfterTime = 120\n"
                      "\n"
                      "[Peer]\n"
                      "PublicKey = sPub=\n"
                      "Endpoint = 198.51.100.7:55424\n"
                      "AllowedIPs = 0.0.0.0/0\n"
                      "PersistentKeepalive = 25";

QString readAll(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty text, just like an empty file, so callers have
    // to check the content and not rely on an error.
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString privateKeyOf(const QString &ini)
{
    // The multiline option lets ^ and $ match at each line, which is needed because the key is not
    // on the first line. Without a match captured(1) is an empty string. The pattern accepts the
    // placeholder too, so a caller has to rule that out separately.
    static const QRegularExpression line(QStringLiteral("^PrivateKey = (\\S+)$"), QRegularExpression::MultilineOption);
    return line.match(ini).captured(1);
}

} // namespace

// QObject has to stay the first base class, because moc requires it. Qt Test runs the private
// slots as tests and calls a slot ending in _data first to fill the rows of its namesake.
class TestApiConfigsControllerNativeConfig : public QObject, public ApiControllerFixture
{
    Q_OBJECT

private:

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void iniRebuild_data();
    void iniRebuild();
    void iniIsAcceptedByWireguard_data();
    void iniIsAcceptedByWireguard();
    void jsonTexts();

    void exportWritesThePrivateHalfOfTheSentKey();
    void failedExportWritesNothing_data();
    void failedExportWritesNothing();
    void revoke_data();
    void revoke();

    void dnsText_data();
    void dnsText();
    void clientIpAndMtu_data();
    void clientIpAndMtu();
    void tunnelParams();
};

void TestApiConfigsControllerNativeConfig::initTestCase()
{
    // When this check fails Qt Test runs none of the test functions, so they can rely on a working
    // fixture.
    QVERIFY(setUpFixture("apiconfigsnativeconfig"));
}

void TestApiConfigsControllerNativeConfig::cleanupTestCase()
{
    tearDownFixture();
}

// Runs before each test function and again before each data row, so a row never sees the entries
// or replies of the one before.
void TestApiConfigsControllerNativeConfig::init()
{
    resetFixture();
    // With the override off the DNS text comes from the dns1 and dns2 of the entry, which the
    // expected texts count on. dnsText() sets the switch again for each of its rows.
    m_settings->setDnsOverrideEnabled(false);
}

// Each row pairs a stored entry with the exact text expected, where an empty string means that no
// configuration can be given.
void TestApiConfigsControllerNativeConfig::iniRebuild_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<QString>("expected");

    QTest::newRow("owg: default port, every obfuscation line, I3 empty, one extended line")
        << entryWith("ostrelo-owg", protoWith(owgLast), {{"dns1", "9.9.9.9"}, {"dns2", "149.112.112.112"}})
        << QString::fromLatin1(owgIni);

    // The same values in other JSON types. The number 1280 gives the same MTU line as the string
    // "1280", and the numeric port 51821 replaces the default. The numeric keepalive 30 is not
    // taken, so the text keeps 25, whereas the string "15" in the next row is used.
    QJsonObject numericLast = owgLast;
    numericLast.insert("mtu", 1280);
    numericLast.insert("persistent_keep_alive", 30);
    QString numeric = QString::fromLatin1(owgIni);
    numeric.replace(":55424", ":51821");
    QTest::newRow("owg2: numeric MTU and port used as numbers, a numeric keepalive gives 25")
        << entryWith("ostrelo-owg2", protoWith(numericLast, {{"port", 51821}}), {{"dns1", "9.9.9.9"}})
        << numeric;

    // Jc and HeaderProtectionKey are present only to show that this container leaves them out,
    // while psk_key adds a PresharedKey line. The DNS line stays but is empty, because the entry
    // has just a dns2.
    const QJsonObject wgLast{{"client_priv_key", "wPriv="}, {"client_ip", "10.9.0.3/32"}, {"mtu", "1380"},
                             {"server_pub_key", "wPub="}, {"psk_key", "psk="}, {"Jc", "4"},
                             {"HeaderProtectionKey", "hpk"}, {"hostName", "203.0.113.9"},
                             {"persistent_keep_alive", "15"}};
    QJsonObject wgEntry = entryWith("ostrelo-wireguard", protoWith(wgLast), {{"dns2", "8.8.4.4"}});
    wgEntry.remove("hostName");
    QTest::newRow("wireguard: no obfuscation lines, port 51820, the stored host, never dns2")
        << wgEntry
        << QStringLiteral("[Interface]\nPrivateKey = wPriv=\nAddress = 10.9.0.3/32\nMTU = 1380\nDNS = \n\n"
                          "[Peer]\nPublicKey = wPub=\nPresharedKey = psk=\nEndpoint = 203.0.113.9:51820\n"
                          "AllowedIPs = 0.0.0.0/0\nPersistentKeepalive = 15");

    const QString complete = QStringLiteral("[Interface]\nPrivateKey = realKey=\nAddress = 10.1.1.1/32\n");
    QTest::newRow("a text with a real key is returned as it is")
        << entryWith("ostrelo-owg", protoWith(owgLast, {{"config", complete}})) << complete;
    // "{" is not a complete JSON document, so there is nothing to rebuild from, and the text with
    // the placeholder must not be handed out instead.
    QTest::newRow("a placeholder key and an unreadable last_config give nothing")
        << entryWith("ostrelo-owg", QJsonObject{{"config", "PrivateKey = " + placeholder}, {"last_config", "{"}})
        << QString();
    QTest::newRow("no containers give nothing")
        << QJsonObject{{"name", "bare"}, {"containers", QJsonArray()}} << QString();

    // A stored value that would end its line and start another gives no text at all.
    QJsonObject injectedLast = owgLast;
    // The value would close the H3 line and open a second section. One such value drops the whole
    // text, not just its own line.
    injectedLast.insert("H3", "103\n[Interface]\nPostUp = touch /tmp/owned");
    QTest::newRow("a stored value with a line break gives nothing")
        << entryWith("ostrelo-owg", protoWith(injectedLast), {{"dns1", "9.9.9.9"}}) << QString();
    // A carriage return alone counts as a line break too, and the host of the entry is held to the
    // same rule as the values of last_config.
    QTest::newRow("a stored host with a line break gives nothing")
        << entryWith("ostrelo-owg", protoWith(owgLast), {{"dns1", "9.9.9.9"}, {"hostName", "203.0.113.9\rPostUp = x"}})
        << QString();
}

void TestApiConfigsControllerNativeConfig::iniRebuild()
{
    QFETCH(QJsonObject, entry);
    QFETCH(QString, expected);
    storeProcessed(entry);
    const auto controller = makeController();
    // The stored entry is both index 0 and the current server, so the two getters have to agree.
    QCOMPARE(controller->serverConfigIniForIndex(0), expected);
    QCOMPARE(controller->getCurrentServerConfigIni(), expected);
}

// The rows only choose where the text comes from. Keys are generated during the test, so no
// expected text can be given here.
void TestApiConfigsControllerNativeConfig::iniIsAcceptedByWireguard_data()
{
    QTest::addColumn<bool>("exported");
    QTest::newRow("the exported native configuration") << true;
    QTest::newRow("the text rebuilt from a WireGuard entry") << false;
}

void TestApiConfigsControllerNativeConfig::iniIsAcceptedByWireguard()
{
    VELMORIN_REQUIRE_WIREGUARD_GO();
    QFETCH(bool, exported);
    // Used by the rebuilt text only. In the exported case the controller makes the key pair
    // itself, and the test learns the public half from the request.
    const testsupport::WireguardKeys client = testsupport::generateWireguardKeys();
    const QString serverPublic = testsupport::generateWireguardKeys().publicKey;
    // A WireGuard key is 32 bytes, which is 44 characters in base64. This stops the test early if
    // key generation gave nothing.
    QCOMPARE(serverPublic.size(), 44);
    // The namespace's own loopback: nothing leaves it.
    const QString endpoint = QStringLiteral("127.0.0.1:51820");

    const auto controller = makeController();
    QString text;
    if (exported) {
        // The entry only supplies what the request needs; the configuration itself comes from the
        // gateway's answer below.
        storeProcessed(entryWith("ostrelo-owg", protoWith(owgLast)));
        const QString issued = "[Interface]\nPrivateKey = " + placeholder
            + "\nAddress = 10.66.0.2/32\nDNS = 10.66.0.1\nMTU = 1376\n\n[Peer]\nPublicKey = " + serverPublic
            + "\nEndpoint = " + endpoint + "\nAllowedIPs = 0.0.0.0/0\nPersistentKeepalive = 25\n";
        m_gateway.setReply(nativePath, Reply::json(QJsonObject{{"config", issued}}));
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(controller->exportNativeConfig("de", dir.filePath("native.conf")));
        // Read inside this block, because QTemporaryDir deletes its folder as soon as dir goes out
        // of scope.
        text = readAll(dir.filePath("native.conf"));
    } else {
        const QJsonObject last{{"client_priv_key", client.privateKey}, {"client_ip", "10.9.0.3/32"},
                               {"mtu", "1380"}, {"server_pub_key", serverPublic}};
        storeProcessed(entryWith("ostrelo-wireguard", protoWith(last, {{"port", "51820"}}),
                                 {{"hostName", "127.0.0.1"}, {"dns1", "10.9.0.1"}}));
        text = controller->serverConfigIniForIndex(0);
    }

    testsupport::WireguardGoInNamespace tunnel;
    QVERIFY2(tunnel.namespaceMade(), "could not create a network namespace");
    QString stripped;
    // An empty result means that the configuration was accepted; otherwise it holds the reason,
    // which becomes the failure message.
    const QString failure = tunnel.setConf(text, &stripped);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    // Address is a wg-quick key that "wg setconf" does not know, so it must be gone from the text
    // passed on.
    QVERIFY(!stripped.contains(QLatin1String("Address")));

    // The rows follow the layout of "wg show dump": first the interface, starting with private and
    // public key, then one row per peer. Two rows therefore mean exactly one peer.
    const QList<QStringList> dump = tunnel.dump();
    QCOMPARE(dump.size(), 2);
    // The private key is not known to the test here, so it compares the public key the tunnel
    // derived from the exported text with the one sent to the gateway. They match only if both
    // come from one pair.
    if (exported)
        QCOMPARE(dump.at(0).value(1), m_gateway.requestsTo(nativePath).first().payloadJson().value("public_key"));
    else
        QCOMPARE(dump.at(0).value(0), client.privateKey);
    // Peer columns used here: 0 is the public key, 2 the endpoint, 3 the allowed addresses and 7
    // the keepalive in seconds.
    QCOMPARE(dump.at(1).value(0), serverPublic);
    QCOMPARE(dump.at(1).value(2), endpoint);
    QCOMPARE(dump.at(1).value(3), QStringLiteral("0.0.0.0/0"));
    QCOMPARE(dump.at(1).value(7), QStringLiteral("25"));
}

void TestApiConfigsControllerNativeConfig::jsonTexts()
{
    // An entry without containers has no INI text, but its JSON text still gives the whole entry
    // back.
    const QJsonObject bare{{"name", "bare"}, {"hostName", "198.51.100.8"}, {"auth_data", topAuth}};
    storeProcessed(bare);
    const auto controller = makeController();
    QCOMPARE(controller->serverConfigIniForIndex(0), QString());
    const QString json = controller->serverConfigJsonForIndex(0);
    QCOMPARE(QJsonDocument::fromJson(json.toUtf8()).object(), bare);
    // Parsing ignores layout, so the indentation by four spaces is checked separately.
    QVERIFY2(json.contains("\n    \"hostName\": \"198.51.100.8\""), qPrintable(json));
    QCOMPARE(controller->getCurrentServerConfigJson(), json);
    // There is no row 5: the answer is an empty object in indented form, not an empty string.
    QCOMPARE(controller->serverConfigJsonForIndex(5), QStringLiteral("{\n}\n"));
}

// Exports over an existing file and then checks the three places the key pair touches: the file
// holds the private key, the request holds the matching public key, and neither the stored entry
// nor the log keeps the private one.
void TestApiConfigsControllerNativeConfig::exportWritesThePrivateHalfOfTheSentKey()
{
    VELMORIN_REQUIRE_TOOL("wg");
    VELMORIN_REQUIRE_TOOL("stat");
    storeProcessed(entryWith("ostrelo-wireguard", protoWith(owgLast)));
    // The placeholder occurs twice, the second time in a comment line, so replacing only the first
    // occurrence would fail the test.
    m_gateway.setReply(nativePath, Reply::json(QJsonObject{
        {"config", "[Interface]\nPrivateKey = " + placeholder + "\nAddress = 10.66.0.2/32\n\n[Peer]\n"
                   "PublicKey = sPub=\n# again: " + placeholder + "\n"}}));
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("native.conf");
    // A file that was there before is replaced and made private as well.
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("old text that is longer than nothing");
    old.close();
    // This is mode 604. The later check for 600 thus shows that the export takes away the right of
    // others to read, even when the file already existed.
    QVERIFY(old.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));

    const auto controller = makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    // Has to exist before the export, since the end of the test searches the messages it gathered
    // meanwhile.
    MessageLog log;
    QVERIFY(controller->exportNativeConfig("de", path));
    QCOMPARE(errors.size(), 0);

    const QString text = readAll(path);
    // Checked before the key is read, because privateKeyOf() would also match the placeholder.
    QVERIFY2(!text.contains(placeholder), qPrintable(text));
    const QString privateKey = privateKeyOf(text);
    QCOMPARE(privateKey.size(), 44);
    QVERIFY(text.endsWith("# again: " + privateKey + "\n"));
    // "%a" prints the mode in octal; 600 lets only the owner read and write.
    QCOMPARE(testsupport::runTool("stat", {"-c", "%a", path}).out.trimmed(), QByteArray("600"));

    const QList<TestGateway::Request> sent = m_gateway.requestsTo(nativePath);
    QCOMPARE(sent.size(), 1);
    const QJsonObject request = sent.first().payloadJson();
    // "wg pubkey" reads a private key from its standard input and prints the public half, which
    // gives a check independent of the controller's own key code.
    const testsupport::ProgramResult derived = testsupport::runTool("wg", {"pubkey"}, privateKey.toLatin1() + '\n');
    QVERIFY(derived.ok());
    QCOMPARE(request.value("public_key").toString(), QString::fromLatin1(derived.out.trimmed()));
    // The entry stores "wireguard" and "nl", yet the request carries "owg" and the country passed
    // to the call. Only the user's country and the service type are taken over from the entry.
    QCOMPARE(request.value("service_protocol").toString(), "owg");
    QCOMPARE(request.value("server_country_code").toString(), "de");
    QCOMPARE(request.value("user_country_code").toString(), "ru");
    QCOMPARE(request.value("service_type").toString(), "qelv-access");
    // The top-level authentication, not the one inside "api_config".
    QCOMPARE(request.value("auth_data").toObject(), topAuth);
    QCOMPARE(request.value("installation_uuid").toString(), m_settings->getInstallationUuid(false));
    // Two empty strings would have passed the comparison above.
    QVERIFY(!request.value("installation_uuid").toString().isEmpty());

    // Nothing of the key stays in the entry or reaches the log.
    QVERIFY(!m_serversModel->getServerConfig(0).contains("native_config"));
    // Searching the serialised entry finds the key under any name and at any depth.
    QVERIFY(!QJsonDocument(m_serversModel->getServerConfig(0)).toJson().contains(privateKey.toLatin1()));
    for (const QString &message : log.all())
        QVERIFY2(!message.contains(privateKey), qPrintable(message));
}

void TestApiConfigsControllerNativeConfig::failedExportWritesNothing_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("requests");
    QTest::addColumn<ErrorCode>("error");

    // For the rows whose failure lies in the file and not in the answer.
    const Reply good = Reply::json(QJsonObject{{"config", "[Interface]\nPrivateKey = " + placeholder + "\n"}});
    // The empty name is refused before the gateway is asked, hence 0 requests. The unwritable file
    // further down gives the same error, but only after the answer has arrived, hence 1.
    QTest::newRow("an empty file name sends nothing") << QString() << good << 0 << ErrorCode::PermissionsError;
    QTest::newRow("a gateway failure") << "native.conf" << Reply::json(QByteArray(R"({"http_status": 500})"), 500)
                                       << 1 << ErrorCode::ApiConfigDownloadError;
    QTest::newRow("an answer without a configuration")
        << "native.conf" << Reply::json(QJsonObject{{"status", "ok"}}) << 1 << ErrorCode::ApiConfigEmptyError;
    // Valid JSON, but an array: it ends in the same error as an object without "config".
    QTest::newRow("an answer that is no object")
        << "native.conf" << Reply::json(QByteArray("[\"config\"]")) << 1 << ErrorCode::ApiConfigEmptyError;
    // The folder does not exist and must not be created either, as the test expects an empty
    // directory afterwards.
    QTest::newRow("a file that cannot be written")
        << "missing-folder/native.conf" << good << 1 << ErrorCode::PermissionsError;
}

void TestApiConfigsControllerNativeConfig::failedExportWritesNothing()
{
    QFETCH(QString, fileName);
    QFETCH(Reply, reply);
    QFETCH(int, requests);
    QFETCH(ErrorCode, error);
    const QJsonObject entry = entryWith("ostrelo-owg", protoWith(owgLast));
    storeProcessed(entry);
    m_gateway.setReply(nativePath, reply);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    const auto controller = makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    // An empty name is passed on as it is, because dir.filePath() would turn it into the path of
    // the folder itself.
    QVERIFY(!controller->exportNativeConfig("de", fileName.isEmpty() ? QString() : dir.filePath(fileName)));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<ErrorCode>(), error);
    QCOMPARE(int(m_gateway.requestsTo(nativePath).size()), requests);
    // Lists everything but "." and "..", so a partly written or temporary file left behind would
    // show up too.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    // A failed export leaves the stored entry exactly as it was.
    QCOMPARE(m_serversModel->getServerConfig(0), entry);
}

void TestApiConfigsControllerNativeConfig::revoke_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("errors");

    QTest::newRow("revoked") << Reply::json(QJsonObject()) << true << 0;
    // A 404 answer gives true and no error signal, since the goal of having no configuration left
    // is met. The 500 below gives false and one signal.
    QTest::newRow("nothing to revoke (1109) is success") << Reply::json(QByteArray(R"({"http_status": 404})"), 404)
                                                         << true << 0;
    QTest::newRow("a gateway failure") << Reply::json(QByteArray(R"({"http_status": 500})"), 500) << false << 1;
}

void TestApiConfigsControllerNativeConfig::revoke()
{
    QFETCH(Reply, reply);
    QFETCH(bool, result);
    QFETCH(int, errors);
    const QJsonObject entry = entryWith("ostrelo-owg", protoWith(owgLast));
    storeProcessed(entry);
    m_gateway.setReply(revokePath, reply);

    const auto controller = makeController();
    QSignalSpy spy(controller.get(), &ApiConfigsController::errorOccurred);
    QCOMPARE(controller->revokeNativeConfig("fi"), result);
    QCOMPARE(spy.size(), errors);
    // Guarded because first() must not be called on an empty list, which is what the successful
    // rows leave.
    if (errors)
        QCOMPARE(spy.first().first().value<ErrorCode>(), ErrorCode::ApiConfigDownloadError);

    const QList<TestGateway::Request> sent = m_gateway.requestsTo(revokePath);
    QCOMPARE(sent.size(), 1);
    const QJsonObject request = sent.first().payloadJson();
    // Unlike an export, a revocation makes no key pair and so has no public key to send.
    QVERIFY(!request.contains("public_key"));
    QCOMPARE(request.value("server_country_code").toString(), "fi");
    QCOMPARE(request.value("service_protocol").toString(), "owg");
    QCOMPARE(request.value("auth_data").toObject(), topAuth);
    // Holds for success and failure alike: revoking does not touch the stored entry.
    QCOMPARE(m_serversModel->getServerConfig(0), entry);
}

void TestApiConfigsControllerNativeConfig::dnsText_data()
{
    QTest::addColumn<bool>("override");
    QTest::addColumn<QJsonObject>("servers");
    QTest::addColumn<QString>("expected");

    // Both differ from the defaults, so the first row shows that the override ignores the entry
    // completely.
    const QJsonObject both{{"dns1", "9.9.9.9"}, {"dns2", "8.8.4.4"}};
    // The settings of this test never store DNS servers of their own: the defaults.
    QTest::newRow("override on: the default servers of the settings") << true << both << "1.1.1.1, 1.0.0.1";
    QTest::newRow("override off: both of the entry") << false << both << "9.9.9.9, 8.8.4.4";
    // The separator appears only between two servers; a single one stands without a leading or
    // trailing comma.
    QTest::newRow("override off: only dns2") << false << QJsonObject{{"dns2", "8.8.4.4"}} << "8.8.4.4";
    QTest::newRow("override off: only dns1") << false << QJsonObject{{"dns1", "9.9.9.9"}} << "9.9.9.9";
    QTest::newRow("override off: none") << false << QJsonObject() << "";
}

void TestApiConfigsControllerNativeConfig::dnsText()
{
    QFETCH(bool, override);
    QFETCH(QJsonObject, servers);
    QFETCH(QString, expected);
    // Set before the controller is asked, in place of the value init() left.
    m_settings->setDnsOverrideEnabled(override);
    storeProcessed(entryWith("ostrelo-owg", protoWith(owgLast), servers));
    QCOMPARE(makeController()->getCurrentServerDns(), expected);
}

void TestApiConfigsControllerNativeConfig::clientIpAndMtu_data()
{
    QTest::addColumn<QJsonArray>("containers");
    QTest::addColumn<QString>("ip");
    QTest::addColumn<QString>("mtu");

    // Adds nothing of its own, unlike protoWith(), so a row can leave out last_config or the
    // config text.
    const auto container = [](const QString &name, const QJsonObject &proto) {
        return QJsonObject{{"container", name}, {name, proto}};
    };
    QTest::newRow("from last_config")
        << QJsonArray{container("ostrelo-owg", protoWith(owgLast))} << "10.8.0.2/32" << "1280";
    // The blanks around the address are trimmed. The MTU is 1400 from the protocol object, not the
    // 1300 of the text.
    QTest::newRow("an Address line with blanks around it and before it")
        << QJsonArray{container("ostrelo-owg", {{"config", "[Interface]\n  Address = 10.7.0.4/32  \nMTU = 1300"},
                                                {"mtu", "1400"}})}
        << "10.7.0.4/32" << "1400";
    QTest::newRow("an Address line without blanks gives nothing")
        << QJsonArray{container("ostrelo-owg", {{"config", "[Interface]\nAddress=10.7.0.4/32\n"}})} << ""
        << "";
    // last_config has no client_ip, so the address is taken from the text nested in it. No MTU is
    // stored, which gives an empty string.
    QTest::newRow("the config text inside last_config")
        << QJsonArray{container("ostrelo-wireguard",
                                {{"last_config", QString::fromUtf8(compact({{"config", "Address = 10.5.0.5/24"}}))}})}
        << "10.5.0.5/24" << "";
    // The first element is not even an object and the second has neither value, so both are passed
    // over. The third carries the values on the container itself, with no protocol object.
    QTest::newRow("a later container, read at its own level")
        << QJsonArray{QJsonArray(), container("ostrelo-xray", {{"inbounds", QJsonArray()}}),
                      QJsonObject{{"container", "ostrelo-owg"}, {"client_ip", "10.4.0.4/32"}, {"mtu", "1350"}}}
        << "10.4.0.4/32" << "1350";
}

void TestApiConfigsControllerNativeConfig::clientIpAndMtu()
{
    QFETCH(QJsonArray, containers);
    QFETCH(QString, ip);
    QFETCH(QString, mtu);
    // No host, authentication or service data: these two getters need nothing but the containers.
    storeProcessed(QJsonObject{{"name", "row"}, {"containers", containers}});
    const auto controller = makeController();
    QCOMPARE(controller->getCurrentServerClientIp(), ip);
    QCOMPARE(controller->getCurrentServerMtu(), mtu);
}

void TestApiConfigsControllerNativeConfig::tunnelParams()
{
    const auto controller = makeController();
    // Asks the controller anew on each call and compares parsed objects, so key order and spacing
    // do not matter.
    const auto params = [&controller] {
        return QJsonDocument::fromJson(controller->getCurrentServerTunnelParams().toUtf8()).object();
    };

    // owg keeps its protocol object under "owg" here; the port comes from the Endpoint line.
    QJsonObject owgContainer{{"container", "ostrelo-owg2"},
                             {"owg", protoWith(owgLast, {{"config", "[Peer]\nEndpoint = 198.51.100.7:40001\n"}})}};
    QJsonObject owg = entryWith("ostrelo-owg2", {}, {{"name", "Owg"}, {"dns1", "9.9.9.9"}});
    // Replaces the container made by entryWith(), which has its protocol object under
    // "ostrelo-owg2" and not under "owg".
    owg.insert("containers", QJsonArray{owgContainer});
    storeProcessed(owg);
    QJsonObject owgParams;
    // The list leaves out I1 to I5: owgLast holds four of them, but they are not expected among
    // the parameters.
    for (const char *key : {"Jc", "Jmin", "Jmax", "S1", "S2", "S3", "S4", "H1", "H2", "H3", "H4", "RekeyAfterTime"})
        owgParams.insert(key, owgLast.value(key));
    // Compared as a whole, so an additional key would fail as well. Port 40001 occurs only in the
    // config text.
    const QJsonObject expectedOwg{
        {"name", "Owg"}, {"hostName", "198.51.100.7"}, {"dns1", "9.9.9.9"}, {"serviceProtocol", "wireguard"},
        {"userCountryCode", "ru"}, {"serverCountryCode", "nl"}, {"mtu", "1280"}, {"client_ip", "10.8.0.2/32"},
        {"keys", QJsonObject{{"client_priv_key", "cPriv="}, {"server_pub_key", "sPub="}}},
        {"owgParams", owgParams}, {"endpoint", "198.51.100.7:40001"}};
    QCOMPARE(params(), expectedOwg);

    // Has no host, DNS or service data. Those keys are then missing from the result, while "keys"
    // and "owgParams" remain as empty objects.
    QJsonObject xray{{"name", "Xray"}, {"defaultContainer", "ostrelo-xray"},
                     {"containers", QJsonArray{QJsonObject{
                         {"container", "ostrelo-xray"},
                         {"xray", QJsonObject{{"last_config", QString::fromUtf8(compact({{"outbounds", QJsonArray()}}))}}}}}}};
    // The same controller is used again, so nothing of the first entry may linger in its answer.
    storeProcessed(xray);
    const QJsonObject expectedXray{{"name", "Xray"}, {"defaultContainer", "ostrelo-xray"},
                                   {"keys", QJsonObject()}, {"owgParams", QJsonObject()}};
    QCOMPARE(params(), expectedXray);
}

// Runs with a QCoreApplication, so no display is needed. The .moc include below is required
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestApiConfigsControllerNativeConfig)
#include "tst_apiconfigscontroller_nativeconfig.moc"
