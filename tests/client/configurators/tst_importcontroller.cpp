// The import controller over a real settings store (the test command's keyring) and
// server list model. Fetches never leave the machine: subscription servers are a
// QTcpServer on 127.0.0.1, and the recording network manager sends no other request at
// all, so no host name is ever looked up.

#include "apiutils.h"
#include "buildconstants.h"
#include "importcontroller.h"
#include "serversmodel.h"
#include "settings.h"
#include "localhttpserver.h"
#include "logger.h"
#include "sanitizer.h"
#include "settingskeyring.h"
#include "testsupport.h"
#include "wireguardgo.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QEventLoop>

#include <sys/stat.h>

using qelv::ErrorCode;
using testsupport::LocalHttpServer;

namespace {

// The one user id behind the vless and vmess links. Some recognition rows derive other spellings
// from it, in upper case or without dashes, so its dashed lower-case form matters.
const QString uuid = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");

// Standard alphabet with padding, as the JSON form of a vmess link carries it.
QString b64(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64());
}

QString b64url(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The host is a parameter so that one test can make several distinct servers. The name after '#'
// is percent-encoded and comes out as the description "Vless one", which
// bodiesAreReadOffTheGuiThreadInTurn() expects.
QString vlessLink(const QString &host = QStringLiteral("vl.example"))
{
    return "vless://" + uuid + "@" + host + ":443?encryption=none&type=ws&path=%2Fws&security=tls#Vless%20one";
}
QString vmessUrlLink()
{
    return "vmess://ws+tls:" + uuid + "-0@vm.example:443?path=/ws&host=h#Vmess";
}
// The JSON form of the link. Port and "aid" are strings here, not numbers, so a reader has to
// convert them.
QString vmessBase64Link()
{
    return "vmess://" + b64(R"({"v":"2","ps":"n","add":"vm64.example","port":"443","id":")" + uuid.toLatin1()
                            + R"(","aid":"0","net":"tcp"})");
}
// The password holds an encoded '@' (%40), so the first literal '@' is still the one that
// separates the password from the host.
QString trojanLink()
{
    return QStringLiteral("trojan://p%40ss@tr.example:443#Trojan");
}
// Method and password are encoded together ahead of the '@', while host, port and name stay
// readable.
QString ssLink()
{
    return "ss://" + b64url("aes-128-gcm:secret") + "@ss.example:8388#Shadow";
}
// The servers argument is pasted into the JSON as it stands, so a caller can also pass a list with
// malformed members. Port, method and password sit at the top level, which lets a server such as
// {"server":"a.example"} name a host and nothing else.
QString ssdLink(const QByteArray &servers)
{
    return "ssd://"
        + b64url(R"({"airport":"A","port":8388,"encryption":"aes-128-gcm","password":"p","servers":)" + servers + "}");
}

// Text that is empty or no JSON object gives an empty object, not an error. The tests lean on
// this: parse(getConfig()).isEmpty() is how they ask whether the controller holds nothing.
QJsonObject parse(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// With no "containers" array this yields an empty object, because reading past the end of a
// QJsonArray gives an undefined value. recognition() can therefore compare the container name with
// "" for texts that leave nothing held.
QJsonObject firstContainer(const QJsonObject &entry)
{
    return entry.value("containers").toArray().first().toObject();
}

// The client configuration is JSON kept as a string inside the protocol object, so it takes a
// second parse to look into it. The protocol is the key beside "container", such as "owg" or
// "wireguard".
QJsonObject lastConfigOf(const QJsonObject &entry, const QString &protocol)
{
    return parse(firstContainer(entry).value(protocol).toObject().value("last_config").toString());
}

// Keeps the address of every request and sends none: each reply fails at once with an
// unknown scheme, so the fetches of the recognition cases leave nothing behind.
class RecordingNetworkManager : public QNetworkAccessManager
{
public:
    // Addresses as the controller asked for them, in order, noted before the request is redirected
    // to target. init() empties the list, so a test sees its own requests alone.
    QList<QUrl> requested;
    const QUrl target{QStringLiteral("velmorin-test:recorded")};

protected:
    // Only the URL of the copied request changes; the operation and the body pass through, and the
    // caller still gets a real reply object to wait on. The address has to be recorded from the
    // original request, since the copy already points at target.
    QNetworkReply *createRequest(Operation operation, const QNetworkRequest &request,
                                 QIODevice *outgoingData) override
    {
        requested << request.url();
        QNetworkRequest local(request);
        local.setUrl(target);
        return QNetworkAccessManager::createRequest(operation, local, outgoingData);
    }
};

// Every outcome signal of the controller as one text each, in the order emitted.
QStringList *recordEvents(ImportController *controller, QStringList *events)
{
    // The lambda holds the bare pointer to the list, and the connections below copy that lambda
    // and have no context object. They last as long as the controller, so the list must outlive
    // it: the tests declare the list first and the controller after it, which destroys them in the
    // right order.
    const auto add = [events](const QString &event) { events->append(event); };
    QObject::connect(controller, &ImportController::importFinished, [=] { add("importFinished"); });
    // Both the code and the flag are printed as numbers, so code 900 with a false flag reads
    // "importErrorOccurred:900:0" and code 1101 with a true one "importErrorOccurred:1101:1".
    // Expected lists all over these tests are written in this form.
    QObject::connect(controller, &ImportController::importErrorOccurred, [=](ErrorCode code, bool home) {
        add(QStringLiteral("importErrorOccurred:%1:%2").arg(int(code)).arg(home));
    });
    QObject::connect(controller, &ImportController::qelvSubscriptionLinkDetected,
                     [=](const QString &id) { add("subscription:" + id); });
    QObject::connect(controller, &ImportController::qelvSharedSubLinkDetected,
                     [=](const QString &token) { add("sharedSubscription:" + token); });
    QObject::connect(controller, &ImportController::qelvShareLinkDetected,
                     [=](const QString &token) { add("share:" + token); });
    QObject::connect(controller, &ImportController::qelvShortCodeDetected,
                     [=](const QString &code) { add("shortCode:" + code); });
    QObject::connect(controller, &ImportController::qelvActivationKeyDetected,
                     [=](const QString &key) { add("key:" + key); });
    QObject::connect(controller, &ImportController::unknownFormatDetected,
                     [=](const QString &raw) { add("unknown:" + raw); });
    QObject::connect(controller, &ImportController::restoreAppConfig,
                     [=](const QByteArray &data) { add("restore:" + QString::fromUtf8(data)); });
    QObject::connect(controller, &ImportController::subscriptionConfigsReady,
                     [=](int count) { add(QStringLiteral("ready:%1").arg(count)); });
    QObject::connect(controller, &ImportController::subscriptionErrorOccurred,
                     [=](const QString &message) { add("subscriptionError:" + message); });
    QObject::connect(controller, &ImportController::subscriptionAllDuplicates, [=] { add("allDuplicates"); });
    return events;
}


} // namespace

// Settings, server model and HTTP server are made once and shared by all cases, while each case
// makes its own controller through makeController(). State left in the shared objects would reach
// the next case, which is why init() resets them. Most cases follow one pattern: feed the
// controller a text, compare the recorded events, then look at the held configuration or the
// stored servers.
class TestImportController : public QObject
{
    Q_OBJECT

private:
    testsupport::TemporaryHome m_home;
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<ServersModel> m_serversModel;
    // The manager that makeController() hands to a controller by default. Tests that want real
    // HTTP traffic to m_http call setNetworkManager(nullptr) to drop it.
    RecordingNetworkManager m_network;
    LocalHttpServer m_http;
    // Filled in by initTestCase() from the wg tool. In the child run without a keyring they stay
    // empty, so nothing that runs there may rely on them.
    testsupport::WireguardKeys m_client;
    testsupport::WireguardKeys m_server;

    // A new controller starts with no held configuration and no pending entries, so these cannot
    // carry over between cases. The recorder is connected before the controller is returned, which
    // means no event of the test is missed.
    std::unique_ptr<ImportController> makeController(QStringList *events)
    {
        auto controller = std::make_unique<ImportController>(m_serversModel, nullptr, m_settings);
        controller->setNetworkManager(&m_network);
        recordEvents(controller.get(), events);
        return controller;
    }

    // Writes the list to the settings directly, behind the model's back, so the model has to be
    // reset to follow. A failing QVERIFY marks the case as failed but returns from this helper
    // only; the caller goes on.
    void storeServers(const QJsonArray &servers)
    {
        QVERIFY(m_settings->setServersArray(servers));
        m_serversModel->resetModel();
    }

    // The AllowedIPs value ends in a comma on purpose: wireGuard() expects exactly two networks,
    // so the empty piece after the comma must be dropped. The extra lines land at the end of
    // [Interface], before the [Peer] header, whatever section they would normally belong to.
    QString wireGuardText(const QString &extraInterfaceLines, const QString &endpoint) const
    {
        return "[Interface]\nPrivateKey = " + m_client.privateKey + "\nAddress = 10.8.1.2/32\n"
            + extraInterfaceLines + "\n[Peer]\nPublicKey = " + m_server.publicKey
            + "\nAllowedIPs = 0.0.0.0/0, ::/0,\nEndpoint = " + endpoint + "\n";
    }

private slots:
    // Qt Test runs initTestCase() once before everything, cleanupTestCase() once at the end, and
    // init() ahead of each case and each of its data rows. A slot named like a case with _data at
    // the end supplies that case's rows.
    void initTestCase();
    void cleanupTestCase();
    void init();

    void recognition_data();
    void recognition();
    void nothingLeavesTheMachine_data();
    void nothingLeavesTheMachine();
    void backupNeedsAnEmptyServerList();

    void vpnKeyRoundTrip();
    void scannedKeyImportsAsPasted();
    void qrPayloads_data();
    void qrPayloads();
    void compressedDataLimit_data();
    void compressedDataLimit();
    void fileImport();
    void fileImportRefusesWhatIsNoSmallFile_data();
    void fileImportRefusesWhatIsNoSmallFile();

    void wireGuard_data();
    void wireGuard();
    void wireGuardRefusals_data();
    void wireGuardRefusals();
    void wireGuardControlCharacters_data();
    void wireGuardControlCharacters();
    void defaultMtu_data();
    void defaultMtu();
    void obfuscationDefaults();

    void importConfig_data();
    void importConfig();
    void confirmingPendingEntries();
    void refusedServerListWrite();

    void subscription_data();
    void subscription();
    void pendingList_data();
    void pendingList();
    void entriesNotYetShownStayAhead();
    void subscriptionByIdAndFromAnotherThread();
    void bodiesAreReadOffTheGuiThreadInTurn();
    void subscriptionEntryLimit_data();
    void subscriptionEntryLimit();
    void logLinesHoldNoWholeSecrets();
};

// The temporary home and the test's own keyring name come before the first Settings object, so the
// store is set up under them from the start. The model is built on the same settings object that
// the tests later read directly, so both views show one list.
void TestImportController::initTestCase()
{
    QVERIFY(m_home.isValid());
    testsupport::useOwnSettingsKeyring("import");
    m_settings = std::make_shared<Settings>();
    m_serversModel = std::make_shared<ServersModel>(m_settings);
    QVERIFY(m_http.start());

    // The child started by refusedServerListWrite() has no credential store and uses share links
    // alone, so it needs no WireGuard keys and leaves here before the tool is asked for.
    if (qEnvironmentVariableIsSet("VELMORIN_IMPORT_TEST_NO_KEYRING"))
        return;
    VELMORIN_REQUIRE_TOOL("wg");
    // The keys have to be a real pair, because wireGuard() derives the public key again with wg
    // and compares it with the one made here.
    for (testsupport::WireguardKeys *keys : {&m_client, &m_server}) {
        *keys = testsupport::generateWireguardKeys();
        QVERIFY(!keys->privateKey.isEmpty() && !keys->publicKey.isEmpty());
    }
}

// The model shares ownership of the settings, so it goes first and the settings object can then
// really be destroyed. The keyring entries are removed after that, when neither object is left to
// use them.
void TestImportController::cleanupTestCase()
{
    m_serversModel.reset();
    m_settings.reset();
    testsupport::removeSettingsKeyringEntries();
}

void TestImportController::init()
{
    // Each row starts from an empty server list. The child run skips this, since its store refuses
    // the write and the check inside storeServers() would fail the case before it began.
    if (!qEnvironmentVariableIsSet("VELMORIN_IMPORT_TEST_NO_KEYRING"))
        storeServers({});
    m_network.requested.clear();
    m_http.requestedPaths.clear();
    // Answers are looked up by path, and several tests reuse paths such as "/two". A leftover
    // answer would serve the wrong body to a later case.
    m_http.answers.clear();
}

// A true result means that a configuration is now held, and such rows expect no event and no
// fetch. A false result comes with an event, or with a request listed under "fetched", or with
// neither where the text is dropped without a signal. Rows that fetch expect no event, because
// recognition() compares the events right after the call.
void TestImportController::recognition_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QString>("fetched");
    QTest::addColumn<QString>("container"); // of the held entry, for a true result

    // The address a bare word is sent to, with the word appended as the id. It is built from the
    // same constant as the program's, so a changed host needs no change here.
    const QString api = QStringLiteral("https://") + QString::fromLatin1(qelv::build::apiHost) + "/sub?id=";
    // Written with blanks after the colons, which means it could not pass for a single word. The
    // compact variant further down has no blanks at all and still has to be read as content, not
    // as a subscription id.
    const QString nativeJson = R"({"containers": [{"container": "ostrelo-xray", "xray": {}}], "defaultContainer": "ostrelo-xray", )"
                               R"("hostName": "192.0.2.4"})";

    QTest::newRow("vless link") << vlessLink() << true << QStringList() << "" << "ostrelo-xray";
    QTest::newRow("byte-order mark and spaces before a vless link")
        << QString(QChar(0xFEFF)) + "  \n" + vlessLink() << true << QStringList() << "" << "ostrelo-xray";
    QTest::newRow("vmess URL form") << vmessUrlLink() << true << QStringList() << "" << "ostrelo-xray";
    QTest::newRow("vmess Base64 form") << vmessBase64Link() << true << QStringList() << "" << "ostrelo-xray";
    QTest::newRow("trojan link") << trojanLink() << true << QStringList() << "" << "ostrelo-xray";
    QTest::newRow("ss link") << ssLink() << true << QStringList() << "" << "ostrelo-ssxray";
    QTest::newRow("ssd link: its first server")
        << ssdLink(R"([{"server":"a.example"},{"server":"b.example"}])") << true << QStringList() << ""
        << "ostrelo-ssxray";
    // The scheme is recognised but the link has neither port nor parameters. It is refused without
    // a signal, unlike a text of unknown form, which is reported with "unknown:".
    QTest::newRow("refused share link: no signal") << "vless://" + uuid + "@vl.example" << false << QStringList()
                                                   << "" << "";
    QTest::newRow("ssd link whose servers are all malformed") << ssdLink("[3, \"x\"]") << false << QStringList()
                                                              << "" << "";
    // Only the five letters of the scheme change. Schemes are compared by exact case, and the
    // event carries the text unaltered, so the receiver can show what was pasted.
    QTest::newRow("upper-case scheme is no share link") << vlessLink().replace(0, 5, "VLESS") << false
                                                        << QStringList{"unknown:" + vlessLink().replace(0, 5, "VLESS")}
                                                        << "" << "";
    const QString ssPlugin = "ss://" + b64url("aes-128-gcm:secret") + "@ss.example:8388/?plugin=obfs#p";
    QTest::newRow("ss link with a plugin is no share link") << ssPlugin << false << QStringList{"unknown:" + ssPlugin}
                                                            << "" << "";

    QTest::newRow("shared subscription: upper case, no dashes, spaces inside")
        << "qelv://sub/shared/B831381D6324 4D53AD4F8CDA48B3 0811" << false
        << QStringList{"sharedSubscription:b831381d63244d53ad4f8cda48b30811"} << "" << "";
    QTest::newRow("shared subscription: malformed token") << "qelv://sub/shared/not-a-token" << false
                                                          << QStringList{"importErrorOccurred:900:0"} << "" << "";
    QTest::newRow("subscription link, unchecked") << "qelv://sub/Any Thing" << false
                                                  << QStringList{"subscription:Any Thing"} << "" << "";
    QTest::newRow("subscription link with nothing after it") << "qelv://sub/" << false
                                                             << QStringList{"subscription:"} << "" << "";
    QTest::newRow("share link: dashes and case dropped") << "qelv://conn/ABCD-efgh-jkmn-pqrs" << false
                                                         << QStringList{"share:abcdefghjkmnpqrs"} << "" << "";
    // This token has the right length of 16, so its last letter alone makes it malformed. The row
    // above differs in just that letter and passes.
    QTest::newRow("share link with a u is malformed") << "qelv://conn/abcdefghjkmnpqru" << false
                                                      << QStringList{"importErrorOccurred:900:0"} << "" << "";
    QTest::newRow("bare UUID in upper case, unchanged") << uuid.toUpper() << false
                                                        << QStringList{"subscription:" + uuid.toUpper()} << "" << "";
    // A bare UUID is announced as a subscription only in its dashed form, with its case kept.
    // Without dashes it is 32 plain characters and goes the way of any other word, to the API
    // host.
    const QString undashed = QString(uuid).remove('-');
    QTest::newRow("UUID without dashes is a subscription word") << undashed << false << QStringList()
                                                                << api + undashed << "";
    QTest::newRow("short code with dashes") << "2P1C-5N07-CQ" << false << QStringList{"shortCode:2p1c5n07cq"} << ""
                                            << "";
    // Look-alike letters are mapped when a short code is read: l becomes 1 and o becomes 0, so
    // "helloworld" turns into "he110w0r1d". The row pins the order of the checks too, as ten such
    // letters are taken as a code before they could be fetched as a subscription word.
    QTest::newRow("ten-letter word read as a short code") << "helloworld" << false
                                                          << QStringList{"shortCode:he110w0r1d"} << "" << "";
    // Blanks are removed and letters raised to upper case: "klm no" becomes the group KLMNO. The
    // key here has five groups of five and one closing character; the next row shows a sixth group
    // accepted as well.
    QTest::newRow("subscription key in lower case with spaces") << "abcde-fghij-klm no-pqrst-uvwxy-z" << false
                                                                << QStringList{"key:ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z"}
                                                                << "" << "";
    QTest::newRow("six-group key after qelv://key/") << "qelv://key/AAAAA-BBBBB-CCCCC-DDDDD-EEEEE-FFFFF-7" << false
                                                     << QStringList{"key:AAAAA-BBBBB-CCCCC-DDDDD-EEEEE-FFFFF-7"} << ""
                                                     << "";
    QTest::newRow("other qelv:// link fetched over https") << "qelv://feed.example/list/1?x=y" << false
                                                           << QStringList() << "https://feed.example/list/1?x=y" << "";
    QTest::newRow("plain https URL") << " https://feed.example/sub " << false << QStringList()
                                     << "https://feed.example/sub" << "";
    QTest::newRow("plain http URL") << "http://feed.example/sub" << false << QStringList()
                                    << "http://feed.example/sub" << "";
    QTest::newRow("one word goes to the API host") << "my_sub" << false << QStringList() << api + "my_sub" << "";
    QTest::newRow("id with '-' and '_'") << "Team_sub-1" << false << QStringList() << api + "Team_sub-1" << "";
    // The longest word that may be sent as an id. The matching row of 65 characters stands in
    // nothingLeavesTheMachine_data(), so the two pin the limit from both sides.
    const QString longestId(64, u'z');
    QTest::newRow("id of 64 characters") << longestId << false << QStringList() << api + longestId << "";
    QTest::newRow("two words") << "two words" << false << QStringList{"unknown:two words"} << "" << "";
    QTest::newRow("empty text") << "" << false << QStringList{"importErrorOccurred:900:0"} << "" << "";
    QTest::newRow("blank text") << " \n\t " << false << QStringList{"importErrorOccurred:900:0"} << "" << "";

    QTest::newRow("native JSON") << nativeJson << true << QStringList() << "" << "ostrelo-xray";
    QTest::newRow("native JSON without spaces is content, not a word")
        << QString::fromUtf8(QJsonDocument(parse(nativeJson)).toJson(QJsonDocument::Compact)) << true
        << QStringList() << "" << "ostrelo-xray";
    // The quoted word is enough to take the text for the native form, and the parse then fails.
    // The outcome is false with no event and no request, so the text is not sent on as something
    // else.
    QTest::newRow("\"containers\" in text that is not JSON") << R"(say "containers" here)" << false
                                                             << QStringList() << "" << "";
    QTest::newRow("WireGuard INI, headers in any case")
        << "[INTERFACE]\nPrivateKey=k=\nAddress=10.0.0.2/32\n[pEEr]\nPublicKey=p=\nEndpoint=192.0.2.1:1"
        << true << QStringList() << "" << "ostrelo-wireguard";
    // The text has line feeds but no blanks. It must be judged as WireGuard text, where the
    // missing Address refuses it, and must not be taken for one word and sent to the API host.
    QTest::newRow("WireGuard INI on lines without spaces is no word")
        << "[Interface]\nPrivateKey=k=\n[Peer]\nPublicKey=p=\nEndpoint=192.0.2.1" << false
        << QStringList{"importErrorOccurred:900:0"} << "" << "";
    // The backup is not read here but handed on unchanged in the signal. init() has emptied the
    // server list, which this needs; backupNeedsAnEmptyServerList() covers the other case.
    QTest::newRow("backup with no servers stored") << R"({"Servers/serversList": "[]"})" << false
                                                   << QStringList{R"(restore:{"Servers/serversList": "[]"})"} << ""
                                                   << "";
    // The marker counts anywhere in the text, not just at its start, so a key inside a sentence is
    // tried too and its failure is reported as an error.
    QTest::newRow("text with vpn:// that decodes to nothing usable") << "see vpn://AAAA" << false
                                                                     << QStringList{"importErrorOccurred:900:0"} << ""
                                                                     << "";
    // The address lies in "settings" of the first outbound here and directly in the outbound in
    // the list variant below. recognition() wants a host name that is not empty, so both places
    // have to be searched.
    const QString xrayKey = "vpn://" + b64url(qCompress(R"({"inbounds": [], "outbounds": [{"settings": {"address": "x.example"}}]})"));
    QTest::newRow("vpn:// key of an Xray configuration") << xrayKey << true << QStringList() << "" << "ostrelo-xray";
    const QString xrayListKey = "vpn://" + b64url(qCompress(R"([{"inbounds": [], "outbounds": [{"address": "l.example"}]}])"));
    QTest::newRow("vpn:// key of an Xray configuration list") << xrayListKey << true << QStringList() << ""
                                                              << "ostrelo-xray";
}

void TestImportController::recognition()
{
    QFETCH(QString, input);
    QFETCH(bool, result);
    QFETCH(QStringList, events);
    QFETCH(QString, fetched);
    QFETCH(QString, container);

    QStringList seen;
    auto controller = makeController(&seen);
    // The events are compared straight after the call, with no event loop in between. A failure
    // that the recorded request reports later therefore does not show up in them.
    QCOMPARE(controller->extractConfigFromData(input), result);
    QCOMPARE(seen, events);

    QList<QUrl> expectedFetches;
    if (!fetched.isEmpty())
        expectedFetches << QUrl(fetched);
    // Compares the whole list, so a row without a fetch also proves that no request was made, and
    // one with a fetch that there was exactly one.
    QCOMPARE(m_network.requested, expectedFetches);

    const QJsonObject held = parse(controller->getConfig());
    QCOMPARE(firstContainer(held).value("container").toString(), container);
    QCOMPARE(held.value("defaultContainer").toString(), container);
    // Without a host name the server list would have nothing to show for the entry, so each Xray
    // form has to yield one, wherever its JSON keeps the address.
    if (container == "ostrelo-xray")
        QVERIFY(!held.value("hostName").toString().isEmpty());
    if (input.startsWith("vpn://") && container == "ostrelo-xray") {
        // Whatever JSON the configuration is, it is kept as indented text.
        const QString last = firstContainer(held).value("xray").toObject().value("last_config").toString();
        QVERIFY2(!QJsonDocument::fromJson(last.toUtf8()).isNull(), qPrintable(last));
        QVERIFY2(last.contains("\n    "), qPrintable(last));
    }
}

// One-word texts that are no subscription id: keys, passwords and other secrets pasted
// by mistake must not reach the API host, not even as a query.
void TestImportController::nothingLeavesTheMachine_data()
{
    QTest::addColumn<QString>("input");

    // Holds an API key and a password, so that the pasted text is one whose leak would matter.
    // Compressed and encoded it is a single word of URL-safe characters, longer than an id may be.
    const QByteArray serviceEntry = R"({"config_version": 2, "api_config": {"service_type": "qelv-access"},)"
                                    R"( "auth_data": {"api_key": "k-secret-123"}, "hostName": "192.0.2.9",)"
                                    R"( "userName": "root", "password": "hunter2"})";
    QTest::newRow("vpn:// key pasted without its prefix") << b64url(qCompress(serviceEntry));
    // Shorter than 64 characters, so its length would pass; the '+' and '=' in it are what keeps
    // it from being taken for an id.
    QTest::newRow("bare WireGuard private key") << QStringLiteral("yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=");
    QTest::newRow("password") << QStringLiteral("hunter2!");
    QTest::newRow("text of a Wi-Fi QR code") << QStringLiteral("WIFI:T:WPA;S:home;P:correct-horse;;");
    QTest::newRow("16 random bytes")
        << QString::fromLatin1(QByteArray::fromHex("8fd2a1e7c3394b6e9a5f17c2de3b8046"));
    QTest::newRow("word with a slash") << QStringLiteral("team/sub-1");
    QTest::newRow("word outside ASCII") << QStringLiteral("подписка");
    QTest::newRow("id of 65 characters") << QString(65, u'z');
    // Below the 16 MiB import limit, so the word is refused as an id for its length and still
    // reported whole in the event.
    QTest::newRow("word of 10 MB") << QString(10 * 1024 * 1024, u'a');
}

// The whole text has to come back in one "unknown:" event, trimmed but otherwise unaltered, with
// no request recorded. On failure the message shows the first 80 characters only, since one row
// holds ten million.
void TestImportController::nothingLeavesTheMachine()
{
    QFETCH(QString, input);

    QStringList seen;
    auto controller = makeController(&seen);
    QVERIFY(!controller->extractConfigFromData(input));
    QCOMPARE(m_network.requested, QList<QUrl>());
    QCOMPARE(seen.size(), 1);
    QVERIFY2(seen.first() == "unknown:" + input.trimmed(), qPrintable(seen.first().left(80)));
}

// With a server stored, the same kind of backup that recognition() sees handed on is refused with
// an error and no restore event. The count at the end shows that the stored server was not
// touched.
void TestImportController::backupNeedsAnEmptyServerList()
{
    storeServers({QJsonObject{{"description", "kept"}, {"hostName", "192.0.2.8"}}});
    QStringList seen;
    auto controller = makeController(&seen);
    QVERIFY(!controller->extractConfigFromData(R"({"Servers/serversList": "[]", "Conf/x": 1})"));
    QCOMPARE(seen, QStringList{"importErrorOccurred:900:0"});
    QCOMPARE(m_settings->serversCount(), 1);
}

// A service entry is turned into a key by ApiUtils, pasted back and must come out equal, with the
// key itself added as "vpn_key". The Cyrillic name shows that the text survives the encoding.
void TestImportController::vpnKeyRoundTrip()
{
    const QJsonObject entry{
        {"name", "Пример"},
        {"description", "Premium, NL"},
        {"config_version", 2},
        {"api_config", QJsonObject{{"service_type", "qelv-access"}, {"service_protocol", "owg"},
                                   {"user_country_code", "NL"}}},
        {"auth_data", QJsonObject{{"api_key", "k-123"}}},
    };
    const QString key = ApiUtils::apiConfigVpnKey(entry);
    QVERIFY(key.startsWith("vpn://"));

    QStringList seen;
    auto controller = makeController(&seen);
    QVERIFY(controller->extractConfigFromData(key + "\n"));
    QJsonObject expected = entry;
    QJsonObject apiConfig = expected.value("api_config").toObject();
    // The key is kept exactly as pasted, the closing line feed included; it is not trimmed before
    // it is stored.
    apiConfig.insert("vpn_key", key + "\n");
    expected.insert("api_config", apiConfig);
    QCOMPARE(parse(controller->getConfig()), expected);

    // A service entry without containers is told apart by its checksum: the second
    // import of the same key adds nothing.
    controller->importConfig();
    // Importing empties the held configuration, so the key has to be read again before the second
    // attempt. That attempt ends in code 1101 with the flag set, and the count stays at 1.
    QVERIFY(controller->extractConfigFromData(key + "\n"));
    controller->importConfig();
    QCOMPARE(seen, (QStringList{"importFinished", "importErrorOccurred:1101:1"}));
    QCOMPARE(m_settings->serversCount(), 1);
    QVERIFY(m_settings->server(0).value("crc").toInt() > 0);
}

// Pasting and scanning take different entry points but must hold the same entry afterwards.
void TestImportController::scannedKeyImportsAsPasted()
{
    const QJsonObject last{{"config", "[Interface]"}, {"mtu", "1280"}};
    const QJsonObject entry{
        {"config_version", 2},
        {"api_config", QJsonObject{{"service_type", "qelv-access"}}},
        {"auth_data", QJsonObject{{"api_key", "k-456"}}},
        {"containers", QJsonArray{QJsonObject{
                           {"container", "ostrelo-owg"},
                           {"owg", QJsonObject{{"last_config", QString::fromUtf8(QJsonDocument(last).toJson())}}}}}}};
    // A service key with containers, in the key format: URL-safe Base64 of Qt's
    // compressed JSON.
    const QString key = "vpn://" + b64url(qCompress(QJsonDocument(entry).toJson(QJsonDocument::Compact)));

    QStringList seen;
    auto controller = makeController(&seen);
    QVERIFY(controller->extractConfigFromData(key));
    const QJsonObject pasted = parse(controller->getConfig());
    // Clears what the paste left held, so the scanned result below cannot be a remainder of the
    // first read.
    controller->importConfig();
    QVERIFY(controller->extractConfigFromQr(key.toLatin1()));
    const QJsonObject scanned = parse(controller->getConfig());

    QCOMPARE(scanned, pasted);
    QCOMPARE(scanned.value("api_config").toObject().value("vpn_key").toString(), key);
    // The key carries an MTU of 1280, yet both ways in end at 1376: for a container of the native
    // form the default replaces the stored value. A pasted INI text differs, as its own MTU line
    // is kept.
    QCOMPARE(lastConfigOf(scanned, "owg").value("mtu").toString(), "1376");
}

// The same entry in each wrapping a code may carry: bare, compressed, encoded, encoded without
// compression, and with the key prefix. All have to give the same host name, so the reader must
// find out the form by itself. The share link is padded with blanks to show that text is trimmed
// on this route too.
void TestImportController::qrPayloads_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("hostName");

    const QByteArray entry = R"({"containers": [], "hostName": "192.0.2.30", "description": "qr"})";
    QTest::newRow("JSON object") << entry << true << "192.0.2.30";
    QTest::newRow("compressed JSON") << qCompress(entry) << true << "192.0.2.30";
    QTest::newRow("URL-safe Base64 of compressed JSON") << b64url(qCompress(entry)).toLatin1() << true
                                                        << "192.0.2.30";
    QTest::newRow("URL-safe Base64 of JSON") << b64url(entry).toLatin1() << true << "192.0.2.30";
    QTest::newRow("vpn:// key") << ("vpn://" + b64url(qCompress(entry))).toLatin1() << true << "192.0.2.30";
    QTest::newRow("share link text") << (" " + vlessLink("qr.example") + "\n").toUtf8() << true << "qr.example";
    QTest::newRow("empty") << QByteArray() << false << "";
    QTest::newRow("blank") << QByteArray(" \n") << false << "";
}

void TestImportController::qrPayloads()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, result);
    QFETCH(QString, hostName);

    // Events are collected but not compared here; the result and the host name tell the rows
    // apart. An empty host name for the refused payloads shows that nothing is held.
    QStringList seen;
    auto controller = makeController(&seen);
    QCOMPARE(controller->extractConfigFromQr(payload), result);
    QCOMPARE(parse(controller->getConfig()).value("hostName").toString(), hostName);
}

// Each pair of rows lies one byte apart, at the limit and just past it, so an off-by-one in the
// limit shows. The limit has to hold for the expanded size on the way through a pasted key and
// through a code alike.
void TestImportController::compressedDataLimit_data()
{
    QTest::addColumn<QByteArray>("compressed");
    QTest::addColumn<QString>("route"); // "key" (pasted text), "qr" (raw bytes) or "qr-base64"
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("events");

    // An importable entry padded with blanks to the size it expands to, compressed in
    // Qt's form with the service keys' size hint of 255: a bomb of some 16 KB reads as a
    // valid entry to any reader without a limit.
    const auto entryExpandingTo = [](qint64 size) {
        QByteArray text = R"({"containers": [], "hostName": "192.0.2.31", "description": "padded"})";
        // JSON allows blanks after the closing brace, so the padded text is still a valid entry,
        // and its size alone decides between import and refusal.
        text.append(QByteArray(size - text.size(), ' '));
        QByteArray compressed = qCompress(text, 9);
        // qCompress puts the expanded length into the first four bytes, high byte first. Writing
        // 255 there makes the announced length far too small, so a reader that trusted it would
        // let the data through; the limit has to be applied to what really comes out.
        compressed.replace(0, 4, QByteArray::fromHex("000000ff"));
        return compressed;
    };
    const QByteArray atLimit = entryExpandingTo(ImportController::maxImportedDataSize);
    const QByteArray pastLimit = entryExpandingTo(ImportController::maxImportedDataSize + 1);
    // Makes sure that the compressed data is small. If it were large, a refusal could come from
    // the size of the input and would prove nothing about the expansion.
    QVERIFY(pastLimit.size() < 64 * 1024);

    const QStringList refused{"importErrorOccurred:900:0"};
    QTest::newRow("key expanding to the limit is read") << atLimit << "key" << true << QStringList();
    QTest::newRow("key expanding past the limit is refused") << pastLimit << "key" << false << refused;
    QTest::newRow("QR bytes expanding to the limit are read") << atLimit << "qr" << true << QStringList();
    QTest::newRow("QR bytes expanding past the limit are refused") << pastLimit << "qr" << false << refused;
    QTest::newRow("QR Base64 expanding past the limit is refused") << pastLimit << "qr-base64" << false << refused;
}

void TestImportController::compressedDataLimit()
{
    QFETCH(QByteArray, compressed);
    QFETCH(QString, route);
    QFETCH(bool, result);
    QFETCH(QStringList, events);

    QStringList seen;
    auto controller = makeController(&seen);
    if (route == "key")
        QCOMPARE(controller->extractConfigFromData("vpn://" + b64url(compressed)), result);
    else if (route == "qr")
        QCOMPARE(controller->extractConfigFromQr(compressed), result);
    else
        QCOMPARE(controller->extractConfigFromQr(b64url(compressed).toLatin1()), result);
    QCOMPARE(seen, events);
    // A refused key must not fall through to the subscription lookup, where its text would be sent
    // out as a word.
    QCOMPARE(m_network.requested, QList<QUrl>());
    QCOMPARE(parse(controller->getConfig()).value("hostName").toString(), result ? "192.0.2.31" : "");
}

// Three reads with one controller: a good file, a missing one and one with unusable content. Code
// 901 stands for a file that cannot be read and 900 for content that no reader accepts, and the
// events have to pile up in that order.
void TestImportController::fileImport()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("office.conf");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(wireGuardText("", "192.0.2.40:51000").toUtf8());
    file.close();

    QStringList seen;
    auto controller = makeController(&seen);
    QVERIFY(controller->extractConfigFromFile(path));
    // The name without its folder is kept, not the path.
    QCOMPARE(controller->getConfigFileName(), "office.conf");
    QVERIFY(controller->isNativeWireGuardConfig());

    QVERIFY(!controller->extractConfigFromFile(dir.filePath("missing.conf")));
    QCOMPARE(seen, QStringList{"importErrorOccurred:901:0"});

    // Content that no reader takes forgets the file it came from.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("vpn:// nothing here");
    file.close();
    QVERIFY(!controller->extractConfigFromFile(path));
    QVERIFY(controller->getConfigFileName().isEmpty());
    QCOMPARE(seen, (QStringList{"importErrorOccurred:901:0", "importErrorOccurred:900:0"}));
}

// The kind tells the test what to create at the path. Every row uses the name office.conf, so the
// log lines differ in their reason alone.
void TestImportController::fileImportRefusesWhatIsNoSmallFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("logLine");
    QTest::newRow("a pipe without a writer") << "fifo" << "[IMPORT] office.conf is not a regular file";
    QTest::newRow("a folder") << "folder" << "[IMPORT] office.conf is not a regular file";
    QTest::newRow("a file of 17 MiB") << "large" << "[IMPORT] office.conf is larger than 16 MiB";
}

void TestImportController::fileImportRefusesWhatIsNoSmallFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, logLine);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("office.conf");
    if (kind == "fifo") {
        // Opening a pipe for reading waits until somebody opens it for writing, and here nobody
        // does. The controller has to look at the kind of file before it opens it in the ordinary
        // way.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // A WireGuard text that would import, padded past the limit.
        const QByteArray text = wireGuardText("", "192.0.2.40:51000").toUtf8();
        // The blank lines added at the end do not spoil the configuration, so nothing but the size
        // of 17 MiB can cause the refusal.
        QCOMPARE(file.write(text + QByteArray(17 * 1024 * 1024 - text.size(), '\n')), 17 * 1024 * 1024);
    }

    QVERIFY(Logger::init(false));
    // Drops the lines of earlier cases, so the text searched for below can only come from this
    // row.
    Logger::clearLogs(false);
    QStringList seen;
    auto controller = makeController(&seen);
    // A pipe that blocked the open would hang the test here rather than pass it.
    QVERIFY(!controller->extractConfigFromFile(path));
    const QString log = Logger::getLogFile();
    Logger::deInit();
    QCOMPARE(seen, QStringList{"importErrorOccurred:901:0"});
    QVERIFY(controller->getConfigFileName().isEmpty());
    QVERIFY2(log.contains(logLine), qPrintable(log));
}

// The extra lines go into the [Interface] section of wireGuardText(). A row then lists what the
// stored configuration must hold, what it must not hold, and what the entry around it must hold.
void TestImportController::wireGuard_data()
{
    QTest::addColumn<QString>("extraLines");
    QTest::addColumn<QString>("endpoint");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("protocolVersion"); // "-" when absent
    QTest::addColumn<QJsonObject>("expectedKeys");  // members of the stored configuration
    QTest::addColumn<QStringList>("absentKeys");
    QTest::addColumn<QJsonObject>("entryKeys");

    // The nine keys that turn a WireGuard text into an owg one. The rows below add to this set to
    // get at the version; the row with S3 alone on a plain text shows that a lone extra key does
    // not change the container.
    const QString owgNine = "Jc = 4\nJmin = 10\nJmax = 50\nS1 = 1\nS2 = 2\nH1 = 5\nH2 = 6\nH3 = 7\nH4 = 8\n";
    const QStringList versionKeys = {"S3", "S4", "I1", "I2", "I3", "I4", "I5"};

    // An endpoint without a port gets 51820 and a text without an MTU gets 1376. Optional keys
    // that the text lacks must be absent from the stored configuration, not present with an empty
    // value.
    QTest::newRow("no port gives 51820") << "" << "203.0.113.5" << "ostrelo-wireguard" << "203.0.113.5" << 51820
                                         << "-" << QJsonObject{{"mtu", "1376"}, {"port", 51820}}
                                         << QStringList{"psk_key", "persistent_keep_alive"} << QJsonObject{};
    // The brackets serve to separate address and port and are not part of the host.
    // PersistentKeepalive and PresharedKey stand in the [Interface] section here and still have to
    // be found, so keys are read without regard to their section.
    QTest::newRow("bracketed IPv6 endpoint with a port")
        << "MTU = 1280\nPersistentKeepalive = 25\nPresharedKey = psk=" << "[2001:db8::1]:51821" << "ostrelo-wireguard"
        << "2001:db8::1" << 51821 << "-"
        << QJsonObject{{"mtu", "1280"}, {"persistent_keep_alive", "25"}, {"psk_key", "psk="}} << QStringList()
        << QJsonObject{};
    // The entry has room for two servers, dns1 and dns2; the third is dropped without an error.
    QTest::newRow("DNS line with three servers keeps two") << "DNS = 1.1.1.1, 8.8.8.8, 9.9.9.9" << "vpn.example:443"
                                                           << "ostrelo-wireguard" << "vpn.example" << 443 << "-"
                                                           << QJsonObject{} << QStringList()
                                                           << QJsonObject{{"dns1", "1.1.1.1"}, {"dns2", "8.8.8.8"}};
    // For a plain container HeaderProtectionKey is carried over while S3 is left out, so the
    // text's unknown keys are not copied wholesale.
    QTest::newRow("plain WireGuard keeps a session key") << "HeaderProtectionKey = hpk\nS3 = 9" << "192.0.2.1:1"
                                                         << "ostrelo-wireguard" << "192.0.2.1" << 1 << "-"
                                                         << QJsonObject{{"HeaderProtectionKey", "hpk"}}
                                                         << QStringList{"S3", "Jc"} << QJsonObject{};
    QTest::newRow("owg without S3, S4 and I1-I5: no version") << owgNine << "192.0.2.1:1" << "ostrelo-owg"
                                                              << "192.0.2.1" << 1 << "-"
                                                              << QJsonObject{{"Jc", "4"}, {"H4", "8"}} << versionKeys
                                                              << QJsonObject{};
    // S3 and S4 together make version 2, and I1 without them makes 1.5. S3 by itself, as in the
    // last row, is stored but gives no version, so both have to be present before "2" is written.
    QTest::newRow("owg with S3 and S4 is version 2") << owgNine + "S3 = 3\nS4 = 4" << "192.0.2.1:1" << "ostrelo-owg"
                                                     << "192.0.2.1" << 1 << "2"
                                                     << QJsonObject{{"S3", "3"}, {"S4", "4"}} << QStringList() << QJsonObject{};
    QTest::newRow("owg with only I1 is version 1.5") << owgNine + "I1 = <b 0x01>" << "192.0.2.1:1" << "ostrelo-owg"
                                                     << "192.0.2.1" << 1 << "1.5" << QJsonObject{{"I1", "<b 0x01>"}}
                                                     << QStringList() << QJsonObject{};
    QTest::newRow("owg with only S3 has no version") << owgNine + "S3 = 3" << "192.0.2.1:1" << "ostrelo-owg"
                                                     << "192.0.2.1" << 1 << "-" << QJsonObject{{"S3", "3"}}
                                                     << QStringList() << QJsonObject{};
}

void TestImportController::wireGuard()
{
    QFETCH(QString, extraLines);
    QFETCH(QString, endpoint);
    QFETCH(QString, container);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, protocolVersion);
    QFETCH(QJsonObject, expectedKeys);
    QFETCH(QStringList, absentKeys);
    QFETCH(QJsonObject, entryKeys);

    const QString text = wireGuardText(extraLines, endpoint);
    QStringList seen;
    auto controller = makeController(&seen);
    // The blank lines around the text test the trimming: the stored "config" below must equal the
    // trimmed text, with everything inside it unchanged.
    QVERIFY(controller->extractConfigFromData("\n" + text + "\n\n"));
    QCOMPARE(seen, QStringList());
    // True for plain WireGuard only; an owg text is not native in this sense, although it is read
    // by the same code.
    QCOMPARE(controller->isNativeWireGuardConfig(), container == "ostrelo-wireguard");

    const QJsonObject entry = parse(controller->getConfig());
    const QString protocol = container == "ostrelo-owg" ? "owg" : "wireguard";
    const QJsonObject proto = firstContainer(entry).value(protocol).toObject();
    QCOMPARE(firstContainer(entry).value("container").toString(), container);
    QCOMPARE(entry.value("defaultContainer").toString(), container);
    QCOMPARE(entry.value("hostName").toString(), host);
    QCOMPARE(entry.value("description").toString(), host);
    // The port is kept twice in different types: as a string in the protocol object and as a
    // number in the configuration inside it. Code that reads one form in place of the other would
    // get an empty or zero value.
    QCOMPARE(proto.value("port").toString(), QString::number(port));
    QCOMPARE(proto.value("transport_proto").toString(), "udp");
    QCOMPARE(proto.value("isThirdPartyConfig").toBool(), true);
    QCOMPARE(proto.value("protocol_version").toString("-"), protocolVersion);
    for (const QString &key : entryKeys.keys())
        QCOMPARE(entry.value(key), entryKeys.value(key));
    // Guards both directions: without a DNS line the entry must not have the key at all.
    QCOMPARE(entry.contains("dns1"), entryKeys.contains("dns1"));

    const QJsonObject last = lastConfigOf(entry, protocol);
    QCOMPARE(last.value("config").toString(), text.trimmed());
    QCOMPARE(last.value("hostName").toString(), host);
    QCOMPARE(last.value("port").toInt(), port);
    QCOMPARE(last.value("client_priv_key").toString(), m_client.privateKey);
    QCOMPARE(last.value("server_pub_key").toString(), m_server.publicKey);
    QCOMPARE(last.value("client_ip").toString(), "10.8.1.2/32");
    // The text lists two networks and a trailing comma, so a naive split would add an empty third
    // member.
    QCOMPARE(last.value("allowed_ips").toArray(), (QJsonArray{"0.0.0.0/0", "::/0"}));
    for (const QString &key : expectedKeys.keys())
        QCOMPARE(last.value(key), expectedKeys.value(key));
    for (const QString &key : absentKeys)
        QVERIFY2(!last.contains(key), qPrintable(key));

    // The stored private key is the one wg made, and gives the same public key.
    QCOMPARE(testsupport::toolOutput("wg", {"pubkey"}, last.value("client_priv_key").toString().toLatin1()), m_client.publicKey);
}

// Each text lacks one required part and is otherwise complete. The first has the PrivateKey line
// but no value on it, and the last has a port but no host, so the presence of a line is not
// enough.
void TestImportController::wireGuardRefusals_data()
{
    QTest::addColumn<QString>("text");

    QTest::newRow("empty PrivateKey value") << "[Interface]\nPrivateKey =\nAddress = 10.0.0.2/32\n[Peer]\n"
                                               "PublicKey = p=\nEndpoint = 192.0.2.1:1";
    QTest::newRow("no Address") << "[Interface]\nPrivateKey = k=\n[Peer]\nPublicKey = p=\nEndpoint = 192.0.2.1:1";
    QTest::newRow("no Endpoint") << "[Interface]\nPrivateKey = k=\nAddress = 10.0.0.2/32\n[Peer]\nPublicKey = p=";
    QTest::newRow("Endpoint without a host") << "[Interface]\nPrivateKey = k=\nAddress = 10.0.0.2/32\n[Peer]\n"
                                                "PublicKey = p=\nEndpoint = :51820";
}

void TestImportController::wireGuardRefusals()
{
    QFETCH(QString, text);
    QStringList seen;
    auto controller = makeController(&seen);
    // Puts a valid configuration in place first. The refusal afterwards has to clear it, or a
    // later importConfig() would add the old server although the user had just pasted something
    // else.
    QVERIFY(controller->extractConfigFromData(vlessLink()));
    QVERIFY(!controller->extractConfigFromData(text));
    QCOMPARE(seen, QStringList{"importErrorOccurred:900:0"});
    QVERIFY(parse(controller->getConfig()).isEmpty());
}

namespace {

// Fixed values, so the rows need no key generation while the tables are being built. The second
// one serves as the public key and as the preshared key.
const QString samplePrivateKey = QStringLiteral("yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=");
const QString samplePublicKey = QStringLiteral("xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=");

// An owg text, so that every kind of field is read; "bad" goes into the middle of the
// value of the named key.
QString iniWith(const QString &field, const QString &bad)
{
    // "Jc" to "H4" are the nine keys that make the text owg, and I1 is one of the values checked.
    // Passing an empty field name matches no key and gives the clean text that has to import.
    const QList<QPair<QString, QString>> interfaceLines = {
        {"PrivateKey", samplePrivateKey}, {"Address", "10.8.1.2/32"}, {"DNS", "1.1.1.1, 8.8.8.8"},
        {"MTU", "1280"}, {"Jc", "4"}, {"Jmin", "10"}, {"Jmax", "50"}, {"S1", "1"}, {"S2", "2"}, {"H1", "5"},
        {"H2", "6"}, {"H3", "7"}, {"H4", "8"}, {"I1", "<b 0x0102>"}};
    const QList<QPair<QString, QString>> peerLines = {
        {"PublicKey", samplePublicKey}, {"PresharedKey", samplePublicKey}, {"AllowedIPs", "0.0.0.0/0, ::/0"},
        {"Endpoint", "192.0.2.1:51820"}, {"PersistentKeepalive", "25"}};
    const auto section = [&](const char *header, const QList<QPair<QString, QString>> &lines) {
        QString text = QString::fromLatin1(header) + "\n";
        // The character goes behind the first one of the value, so MTU 1280 with an escape
        // character becomes 1, escape, 280. At either end it could be lost to trimming and the
        // refusal would not be tested.
        for (const auto &[key, value] : lines)
            text += key + " = " + (key == field ? value.left(1) + bad + value.mid(1) : value) + "\n";
        return text;
    };
    return section("[Interface]", interfaceLines) + section("[Peer]", peerLines);
}

// An entry of the system's own form with one owg container, as a key or a QR code holds it.
QByteArray nativeWith(const QString &field, const QString &bad)
{
    // The fields are those the reader fills in for an owg text. Their values are stored as strings
    // apart from the port, which is a number and so cannot carry a character.
    QJsonObject last{{"config", "[Interface]\nPrivateKey = $WIREGUARD_CLIENT_PRIVATE_KEY\n"},
                     {"client_priv_key", samplePrivateKey},
                     {"client_ip", "10.8.1.2/32"},
                     {"server_pub_key", samplePublicKey},
                     {"psk_key", samplePublicKey},
                     {"hostName", "192.0.2.1"},
                     {"port", 51820},
                     {"mtu", "1280"},
                     {"persistent_keep_alive", "25"},
                     {"I1", "<b 0x0102>"}};
    QJsonArray allowedIps{"0.0.0.0/0", "::/0"};
    // The networks form a list, so the character is put into its second member. The key is
    // inserted only after this choice, which is why it needs its own branch: contains() would not
    // find it yet.
    if (field == "allowed_ips")
        allowedIps.replace(1, ":" + bad + ":/0");
    else if (last.contains(field))
        last.insert(field, last.value(field).toString().left(1) + bad + last.value(field).toString().mid(1));
    last.insert("allowed_ips", allowedIps);
    const QJsonObject entry{
        {"containers", QJsonArray{QJsonObject{
                           {"container", "ostrelo-owg"},
                           {"owg", QJsonObject{{"last_config", QString::fromUtf8(QJsonDocument(last).toJson())}}}}}},
        {"defaultContainer", "ostrelo-owg"},
        {"hostName", "192.0.2.1"}};
    return QJsonDocument(entry).toJson(QJsonDocument::Compact);
}

} // namespace

// A value that could end its line in the configuration text and start another (or carry
// a terminal control sequence) is refused with the field named, on every way in. Within
// the configuration text a line feed ends the line, so it can stand inside a value only
// in the system's own JSON form.
void TestImportController::wireGuardControlCharacters_data()
{
    QTest::addColumn<QString>("route"); // file, key or qr
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("field"); // empty: nothing to refuse

    // NUL is built from a QChar because a string literal would end at it and give an empty text.
    // U+0085 and U+2028 are line separators outside ASCII, which a check for codes below 32 alone
    // would let pass.
    const QList<QPair<const char *, QString>> characters = {
        {"CR", "\r"}, {"LF", "\n"}, {"VT", "\v"}, {"NUL", QString(QChar(0))}, {"ESC", "\x1b"},
        {"U+0085", QString(QChar(0x85))}, {"U+2028", QString(QChar(0x2028))}};
    const QStringList iniFields = {"PrivateKey", "Address", "DNS", "MTU", "I1",
                                   "PublicKey", "PresharedKey", "AllowedIPs", "Endpoint", "PersistentKeepalive"};
    const QStringList nativeFields = {"client_priv_key", "client_ip", "server_pub_key", "psk_key", "hostName",
                                      "mtu", "persistent_keep_alive", "I1", "allowed_ips"};
    const auto asKey = [](const QByteArray &text) { return ("vpn://" + b64url(qCompress(text))).toUtf8(); };

    // Per route this gives one clean row and 10 fields times 6 characters, 61 rows in all. The
    // line feed is passed over, since within INI text it simply ends the line and starts a new
    // one.
    for (const char *route : {"file", "key", "qr"}) {
        const auto viaRoute = [&](const QByteArray &text) { return QByteArray(route) == "key" ? asKey(text) : text; };
        QTest::addRow("%s: clean text imports", route) << route << viaRoute(iniWith("", "").toUtf8()) << "";
        for (const QString &field : iniFields) {
            for (const auto &[name, character] : characters) {
                if (character == "\n")
                    continue;
                QTest::addRow("%s: %s in %s", route, name, qPrintable(field))
                    << route << viaRoute(iniWith(field, character).toUtf8()) << field;
            }
        }
    }
    // The entry form comes by key or by code, so there is no file route. In JSON a line feed can
    // stand inside a string, so all 7 characters are tried on the 9 fields, 63 rows besides the
    // clean one.
    for (const char *route : {"key", "qr"}) {
        const auto viaRoute = [&](const QByteArray &text) { return QByteArray(route) == "key" ? asKey(text) : text; };
        QTest::addRow("%s: clean entry imports", route) << route << viaRoute(nativeWith("", "")) << "";
        for (const QString &field : nativeFields) {
            for (const auto &[name, character] : characters) {
                QTest::addRow("%s: %s in %s of an entry", route, name, qPrintable(field))
                    << route << viaRoute(nativeWith(field, character)) << field;
            }
        }
    }
}

void TestImportController::wireGuardControlCharacters()
{
    QFETCH(QString, route);
    QFETCH(QByteArray, payload);
    QFETCH(QString, field);

    QStringList seen;
    auto controller = makeController(&seen);
    QVERIFY(Logger::init(false));
    Logger::clearLogs(false);
    bool imported = false;
    // The folder and its file exist only inside this branch, so the read has to be finished before
    // it ends; later checks use the result and the log, not the file.
    if (route == "file") {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QFile file(dir.filePath("tunnel.conf"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(payload);
        file.close();
        imported = controller->extractConfigFromFile(file.fileName());
    } else if (route == "key") {
        imported = controller->extractConfigFromData(QString::fromUtf8(payload));
    } else {
        imported = controller->extractConfigFromQr(payload);
    }
    // The log is fetched before the logger is shut down and before any check, so that a failing
    // check cannot leave the logger running for the next row.
    const QString log = Logger::getLogFile();
    Logger::deInit();

    // Proves that the texts import without the added character. Without these rows the refusals
    // could have any other cause, such as a malformed sample.
    if (field.isEmpty()) {
        QVERIFY(imported);
        QCOMPARE(seen, QStringList());
        QCOMPARE(firstContainer(parse(controller->getConfig())).value("container").toString(), "ostrelo-owg");
        return;
    }
    QVERIFY(!imported);
    QCOMPARE(seen, QStringList{"importErrorOccurred:900:0"});
    QVERIFY(parse(controller->getConfig()).isEmpty());
    // Names the field under the key used in the input: "PrivateKey" for INI text but
    // "client_priv_key" for an entry.
    const QString refusal = "WireGuard configuration refused: the value of " + field
        + " holds a line break or a control character";
    QVERIFY2(log.contains(refusal), qPrintable(log));
    QCOMPARE(m_network.requested, QList<QUrl>());
}

// Expected values are given per container, in order, so a row can show that one container is
// changed while its neighbour is not.
void TestImportController::defaultMtu_data()
{
    QTest::addColumn<QJsonArray>("containers");
    QTest::addColumn<QStringList>("mtus"); // "mtu" of each container's configuration after; "-" for none

    const auto wg = [](const QString &name, const QString &protocol, const QJsonObject &last) {
        QJsonObject proto{{"port", "1"}};
        // An empty object means that the container gets no "last_config" at all, which is not the
        // same as one holding an empty configuration.
        if (!last.isEmpty())
            proto.insert("last_config", QString::fromUtf8(QJsonDocument(last).toJson()));
        return QJsonObject{{"container", name}, {protocol, proto}};
    };
    const QJsonObject noMtu{{"config", "[Interface]"}};
    const QJsonObject ownMtu{{"config", "[Interface]"}, {"mtu", "1280"}};

    QTest::newRow("WireGuard without an MTU gets the default")
        << QJsonArray{wg("ostrelo-wireguard", "wireguard", noMtu)} << QStringList{"1376"};
    // The value of the entry is overwritten, not just filled in when missing: 1280 goes in and
    // 1376 comes out.
    QTest::newRow("owg with MTU 1280 ends with the default")
        << QJsonArray{wg("ostrelo-owg", "owg", ownMtu)} << QStringList{"1376"};
    // The container that has no configuration stands first, so a loop that stopped there instead
    // of moving on would leave the second one without its MTU.
    QTest::newRow("a container without a configuration does not stop the others")
        << QJsonArray{wg("ostrelo-wireguard", "wireguard", {}), wg("ostrelo-owg2", "owg", noMtu)}
        << QStringList{"-", "1376"};
    QTest::newRow("other containers are passed over")
        << QJsonArray{wg("ostrelo-xray", "xray", noMtu), wg("ostrelo-owg", "owg", noMtu)}
        << QStringList{"-", "1376"};
}

void TestImportController::defaultMtu()
{
    QFETCH(QJsonArray, containers);
    QFETCH(QStringList, mtus);

    const QJsonObject native{{"containers", containers}, {"hostName", "192.0.2.50"}};
    QStringList seen;
    auto controller = makeController(&seen);
    QVERIFY(controller->extractConfigFromData(QString::fromUtf8(QJsonDocument(native).toJson())));
    const QJsonArray after = parse(controller->getConfig()).value("containers").toArray();
    QCOMPARE(after.size(), containers.size());
    for (int i = 0; i < after.size(); ++i) {
        const QJsonObject container = after.at(i).toObject();
        // Picks the first key that is not exactly "container", which is the protocol name in these
        // objects. The lookahead is anchored at the end, so a longer key that merely begins with
        // that word would still be found.
        const QString protocol = container.keys().filter(QRegularExpression("^(?!container$)")).value(0);
        const QJsonObject last = parse(container.value(protocol).toObject().value("last_config").toString());
        QCOMPARE(last.value("mtu").toString("-"), mtus.at(i));
        // Where no MTU is expected the container must be identical to the input, so the pass may
        // not add or rewrite anything else in it.
        if (mtus.at(i) == "-")
            QCOMPARE(container, containers.at(i).toObject());
    }
}

void TestImportController::obfuscationDefaults()
{
    QStringList seen;
    auto controller = makeController(&seen);
    // With nothing held the call has to do nothing; it must not create an entry out of defaults
    // alone.
    controller->processNativeWireGuardConfig();
    QVERIFY(parse(controller->getConfig()).isEmpty());

    QVERIFY(controller->extractConfigFromData(wireGuardText("", "192.0.2.60:51820")));
    const QJsonObject before = parse(controller->getConfig());
    // Jc is drawn anew on every call, from 4, 5 and 6. Thirty calls make a run of one repeated
    // value next to impossible for a fair draw, so more than one distinct value shows real
    // variation. The repeated calls also work on their own earlier output, which must stay usable.
    QSet<QString> drawn;
    for (int round = 0; round < 30; ++round) {
        controller->processNativeWireGuardConfig();
        drawn.insert(lastConfigOf(parse(controller->getConfig()), "wireguard").value("Jc").toString());
    }
    QVERIFY2(drawn.size() > 1 && drawn.size() <= 3, qPrintable(QStringList(drawn.values()).join(',')));
    for (const QString &jc : drawn)
        QVERIFY(jc == "4" || jc == "5" || jc == "6");

    const QJsonObject entry = parse(controller->getConfig());
    const QJsonObject last = lastConfigOf(entry, "wireguard");
    QCOMPARE(firstContainer(entry).value("container").toString(), "ostrelo-wireguard");
    QCOMPARE(entry.value("hostName"), before.value("hostName"));
    QCOMPARE(last.value("isObfuscationEnabled"), QJsonValue(true));
    QCOMPARE(last.value("client_priv_key").toString(), m_client.privateKey);
    const QList<QPair<QString, QString>> fixed = {{"Jmin", "10"}, {"Jmax", "50"}, {"S1", "0"},
                                                  {"S4", "0"},    {"H1", "1"},    {"H4", "4"}};
    for (const auto &[key, value] : fixed)
        QCOMPARE(last.value(key).toString(), value);

    // I1: two random bytes, then the rest of one DNS response of 42 bytes.
    const QString i1 = last.value("I1").toString();
    QVERIFY2(i1.startsWith("<r 2><b 0x") && i1.endsWith('>'), qPrintable(i1));
    // The opening "<r 2><b 0x" is 10 characters long and the closing '>' is one more, so the hex
    // digits are the size minus 11. Their number is checked separately, because fromHex() skips
    // characters that are no hex digits: 84 digits make 42 bytes.
    const QByteArray dns = QByteArray::fromHex(i1.mid(10, i1.size() - 11).toLatin1());
    QCOMPARE(i1.size() - 11, 84);
    QCOMPARE(dns.size(), 42);
    // These are the ten header bytes after the two-byte id, which the random part supplies:
    // response flags, one question, one answer, and no further records.
    QCOMPARE(dns.left(10).toHex(), QByteArray("85800001000100000000"));
    // The queried name is stored as labels with a length byte before each: 6 at offset 10, so the
    // next length is at 17, and 3 there puts the closing zero at 21. Type A and class IN follow.
    QCOMPARE(int(dns.at(10)), 6);
    QCOMPARE(int(dns.at(17)), 3);
    QCOMPARE(int(dns.at(21)), 0);
    QCOMPARE(dns.mid(22, 4).toHex(), QByteArray("00010001"));
    // The answer points back to the name at offset 12, counted with the id, then gives type A,
    // class IN, a lifetime of 0x105a or 4186 seconds, and a data length of 4. The four address
    // bytes after it complete the 42.
    QCOMPARE(dns.mid(26, 12).toHex(), QByteArray("c00c000100010000105a0004"));
}

void TestImportController::importConfig_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("stored");

    // Host, user, password and port together make an entry that can be imported; the next row
    // takes away the port and is refused. The other two rows need none of these, as a "containers"
    // array, even an empty one, or the version with "auth_data" is enough.
    QTest::newRow("credentials and a port") << QJsonObject{{"hostName", "192.0.2.70"}, {"userName", "root"},
                                                           {"password", "pw"}, {"port", 22}}
                                            << QStringList{"importFinished"} << 1;
    QTest::newRow("credentials without a port are not enough")
        << QJsonObject{{"hostName", "192.0.2.70"}, {"userName", "root"}, {"password", "pw"}}
        << QStringList{"importErrorOccurred:900:0"} << 0;
    QTest::newRow("containers") << QJsonObject{{"containers", QJsonArray()}} << QStringList{"importFinished"} << 1;
    QTest::newRow("a service entry") << QJsonObject{{"config_version", 1}, {"auth_data", QJsonObject()}}
                                     << QStringList{"importFinished"} << 1;
}

void TestImportController::importConfig()
{
    QFETCH(QJsonObject, entry);
    QFETCH(QStringList, events);
    QFETCH(int, stored);

    QStringList seen;
    auto controller = makeController(&seen);
    // The code route takes a JSON object as it is, even one that importConfig() then refuses.
    // Reading therefore succeeds in all rows, and the check of what the entry holds comes at
    // import.
    QVERIFY(controller->extractConfigFromQr(QJsonDocument(entry).toJson()));
    controller->importConfig();
    QCOMPARE(seen, events);
    QCOMPARE(m_serversModel->getServersCount(), stored);
    // The held entry and its file name are cleared after a refusal as well as after success, so a
    // second call cannot import the same entry again.
    QVERIFY(parse(controller->getConfig()).isEmpty());
    QVERIFY(controller->getConfigFileName().isEmpty());
}

// Walks a single pasted entry through the list that otherwise holds a fetched subscription: read,
// queue, confirm. The two calls with nothing to act on come first and must leave no event, since
// the list compared at the end has just two.
void TestImportController::confirmingPendingEntries()
{
    const QJsonObject old{{"description", "old"}, {"hostName", "192.0.2.80"}};
    storeServers({old});
    m_settings->setServersSubscriptionFilter("sub-1");

    QStringList seen;
    auto controller = makeController(&seen);
    // The argument asks for the stored servers to be replaced. With nothing pending the call must
    // not empty the list, so the old server is still there afterwards.
    controller->importSubscriptionConfigs(true);
    QCOMPARE(m_settings->serversCount(), 1);

    controller->queueConfigForConfirmation();
    QVERIFY(!controller->hasPendingSubscription());
    QVERIFY(controller->extractConfigFromData(trojanLink()));
    // Queuing moves the held configuration into the pending list: the count goes to 1 and the held
    // one is empty. The property is read by its name too, as that is how interface code reaches
    // it.
    controller->queueConfigForConfirmation();
    QVERIFY(controller->hasPendingSubscription());
    QCOMPARE(controller->property("hasPendingSubscription").toBool(), true);
    QCOMPARE(controller->subscriptionConfigsCount(), 1);
    QVERIFY(parse(controller->getConfig()).isEmpty());

    controller->importSubscriptionConfigs(true);
    QCOMPARE(seen, (QStringList{"ready:1", "importFinished"}));
    // The count is still 1, but it is now another server: the confirmed entry has taken the place
    // of the old one. The filter returns to "all", since the subscription it named may no longer
    // be in the list.
    QCOMPARE(m_settings->serversCount(), 1);
    QCOMPARE(m_settings->server(0).value("hostName").toString(), "tr.example");
    QCOMPARE(m_settings->server(0).value("description").toString(), "Trojan");
    QCOMPARE(m_settings->getServersSubscriptionFilter(), "all");
    QVERIFY(!controller->hasPendingSubscription());
}

// Without a credential store the server list cannot be stored encrypted, and the store
// refuses it: the import must say so and keep what the user confirmed. A D-Bus session
// cannot be taken from a process that has used it, so the case runs in a child of this
// test started without one.
void TestImportController::refusedServerListWrite()
{
    static const char childMarker[] = "VELMORIN_IMPORT_TEST_NO_KEYRING";
    // The parent run starts this case again in a child and judges it by the output as well as the
    // exit state. A child that matched no case could end without an error, so its own PASS line
    // has to be there.
    if (!qEnvironmentVariableIsSet(childMarker)) {
        const testsupport::ProgramResult child = testsupport::rerunCurrentTestWithoutSessionBus(childMarker);
        QVERIFY2(child.ok(), child.out.constData());
        QVERIFY2(child.out.contains("PASS   : TestImportController::refusedServerListWrite()"), child.out.constData());
        return;
    }

    QStringList seen;
    auto controller = makeController(&seen);
    // Both ways of storing are tried: the direct import and the confirmation of a pending entry.
    // Each must report code 101 and neither may send importFinished. The entry queued for
    // confirmation remains pending, so the user can try again.
    QVERIFY(controller->extractConfigFromData(vlessLink()));
    controller->importConfig();
    QVERIFY(controller->extractConfigFromData(ssLink()));
    controller->queueConfigForConfirmation();
    controller->importSubscriptionConfigs(false);
    QCOMPARE(seen, (QStringList{"importErrorOccurred:101:0", "ready:1", "importErrorOccurred:101:0"}));
    QCOMPARE(controller->subscriptionConfigsCount(), 1);
    QCOMPARE(m_serversModel->getServersCount(), 0);
}

void TestImportController::subscription_data()
{
    QTest::addColumn<QStringList>("storedLinks");
    QTest::addColumn<LocalHttpServer::Answer>("answer");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<QStringList>("pendingContainers");

    // Three links of three schemes on hosts that differ. The rows use them plain and encoded, and
    // with none, one or all of them already stored, so that the expected counts are 3, 2 or none.
    const QByteArray three = (vlessLink("a.example") + "\n" + trojanLink() + "\n" + ssLink() + "\n").toUtf8();
    // Ends in a colon and a blank because the text after it comes from the network layer.
    // subscription() compares the beginning and, for such rows, demands that something follows.
    const QString failed = "subscriptionError:Failed to fetch configurations: ";
    const QString noValid = "subscriptionError:No valid configurations found at the provided URL";

    // The trojan link in the middle is known already, so 2 of 3 remain, in the order of the body:
    // the vless entry, then the ss entry.
    QTest::newRow("Base64 body, one link already stored")
        << QStringList{trojanLink()} << LocalHttpServer::Answer{200, three.toBase64()} << QStringList{"ready:2"}
        << QStringList{"ostrelo-xray", "ostrelo-ssxray"};
    QTest::newRow("plain body with CRLF and blank lines")
        << QStringList() << LocalHttpServer::Answer{200, QByteArray(three).replace("\n", "\r\n\r\n")}
        << QStringList{"ready:3"} << QStringList{"ostrelo-xray", "ostrelo-xray", "ostrelo-ssxray"};
    // The second copy stands between blanks, so lines have to be trimmed before duplicates are
    // looked for.
    QTest::newRow("the same link twice is added once")
        << QStringList() << LocalHttpServer::Answer{200, (vmessUrlLink() + "\n " + vmessUrlLink() + " \n").toUtf8()}
        << QStringList{"ready:1"} << QStringList{"ostrelo-xray"};
    QTest::newRow("Base64 that decodes to broken UTF-8 is read as text")
        << QStringList() << LocalHttpServer::Answer{200, "//79/w=="} << QStringList{noValid} << QStringList();
    // The second line has the right scheme but a plugin, which makes it no share link, and the
    // others are a comment and an unknown scheme. Lines like these are passed over, and the error
    // comes only because nothing is left.
    QTest::newRow("no share link among the lines")
        << QStringList() << LocalHttpServer::Answer{200, "# comment\nss://x?plugin=y\nhello://world\n"}
        << QStringList{noValid} << QStringList();
    QTest::newRow("every link already stored")
        << QStringList{vlessLink("a.example"), trojanLink(), ssLink()} << LocalHttpServer::Answer{200, three}
        << QStringList{"allDuplicates"} << QStringList();
    QTest::newRow("empty body") << QStringList() << LocalHttpServer::Answer{200, ""}
                                << QStringList{"subscriptionError:Empty response from server"} << QStringList();
    QTest::newRow("HTTP 404") << QStringList() << LocalHttpServer::Answer{404, "missing"} << QStringList{failed}
                              << QStringList();
    LocalHttpServer::Answer huge{200, "x"};
    // The body itself is a single byte and only the announced length is one past the limit. The
    // refusal can therefore come from the header, before a large body would be taken in.
    huge.announcedLength = ImportController::maxImportedDataSize + 1;
    QTest::newRow("a body over the size limit is refused")
        << QStringList() << huge
        << QStringList{"subscriptionError:The subscription is too large (more than 16 MiB)"} << QStringList();
    LocalHttpServer::Answer stalled;
    stalled.stall = true;
    QTest::newRow("a server that sends nothing times out") << QStringList() << stalled << QStringList{failed}
                                                           << QStringList();
}

void TestImportController::subscription()
{
    QFETCH(QStringList, storedLinks);
    QFETCH(LocalHttpServer::Answer, answer);
    QFETCH(QStringList, events);
    QFETCH(QStringList, pendingContainers);

    QStringList seen;
    auto controller = makeController(&seen);
    for (const QString &link : storedLinks) {
        QVERIFY(controller->extractConfigFromData(link));
        controller->importConfig();
    }
    // The imports above have emitted events of their own; from here on the list holds those of the
    // fetch alone.
    seen.clear();

    m_http.answers.insert("/feed", answer);
    // Drops the recording manager, so that the request really reaches the local server. The short
    // timeout of 300 ms is there for the stalled row, which would otherwise outlast the wait of 5
    // seconds.
    controller->setNetworkManager(nullptr);
    controller->setSubscriptionTransferTimeoutForTesting(300);
    QVERIFY(!controller->extractConfigFromData(m_http.url("/feed")));
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 5000);
    QVERIFY2(seen.first().startsWith(events.first()), qPrintable(seen.first()));
    if (events.first().endsWith(": "))
        QVERIFY2(seen.first().size() > events.first().size(), "the network layer's error text is missing");

    QCOMPARE(controller->subscriptionConfigsCount(), pendingContainers.size());
    // Called with false, the pending entries are added behind the stored ones, so the first new
    // one has the index storedLinks.size(). For the error rows nothing is pending and the stored
    // list has to keep its size.
    controller->importSubscriptionConfigs(false);
    const QJsonArray stored = m_settings->serversArray();
    QCOMPARE(stored.size(), storedLinks.size() + pendingContainers.size());
    for (int i = 0; i < pendingContainers.size(); ++i) {
        const QJsonObject added = stored.at(storedLinks.size() + i).toObject();
        QCOMPARE(firstContainer(added).value("container").toString(), pendingContainers.at(i));
    }
    QCOMPARE(m_http.requestedPaths, QStringList{"/feed"});
}

// A body that arrives replaces the pending list, whatever comes of it, so an empty or useless body
// leaves 0 pending. A fetch that fails brings no body and leaves the list as it was. Steps,
// outcomes and counts run in parallel, one member of each per step.
void TestImportController::pendingList_data()
{
    QTest::addColumn<QStringList>("steps");    // "queue" (a pasted link) or the path fetched
    QTest::addColumn<QStringList>("outcomes"); // the event of each step
    QTest::addColumn<QList<int>>("counts");    // pending entries after each step
    QTest::addColumn<QStringList>("hosts");    // of the entries committed at the end

    const QString failed = "subscriptionError:Failed to fetch configurations: ";
    // The pasted entry was pending when the subscription came, but it is gone afterwards: the
    // count is 2 and not 3, and its host is not among those committed.
    QTest::newRow("single entry left unconfirmed, then a subscription of two")
        << QStringList{"queue", "/two"} << QStringList{"ready:1", "ready:2"} << QList<int>{1, 2}
        << QStringList{"a.example", "ss.example"};
    QTest::newRow("then an empty body: nothing stale pending")
        << QStringList{"queue", "/two", "/empty"}
        << QStringList{"ready:1", "ready:2", "subscriptionError:Empty response from server"} << QList<int>{1, 2, 0}
        << QStringList();
    QTest::newRow("then a body of stored links only")
        << QStringList{"/two", "/stored"} << QStringList{"ready:2", "allDuplicates"} << QList<int>{2, 0}
        << QStringList();
    QTest::newRow("then a body without a share link")
        << QStringList{"/two", "/junk"}
        << QStringList{"ready:2", "subscriptionError:No valid configurations found at the provided URL"}
        << QList<int>{2, 0} << QStringList();
    // The ss link is in both bodies. It counts in the second one because the first list is
    // replaced, not searched for duplicates: the outcome is 2, not 1.
    QTest::newRow("a second subscription replaces the first; its count is what it added")
        << QStringList{"/two", "/three"} << QStringList{"ready:2", "ready:2"} << QList<int>{2, 2}
        << QStringList{"ss.example", "vm.example"};
    QTest::newRow("a failed fetch brings no body and leaves the list")
        << QStringList{"/two", "/missing"} << QStringList{"ready:2", failed} << QList<int>{2, 2}
        << QStringList{"a.example", "ss.example"};
}

void TestImportController::pendingList()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, outcomes);
    QFETCH(QList<int>, counts);
    QFETCH(QStringList, hosts);

    m_http.answers.insert("/two", {200, (vlessLink("a.example") + "\n" + ssLink()).toUtf8()});
    m_http.answers.insert("/three", {200, (ssLink() + "\n" + vmessUrlLink()).toUtf8().toBase64()});
    m_http.answers.insert("/empty", {200, ""});
    m_http.answers.insert("/stored", {200, (trojanLink() + "\n").toUtf8()});
    m_http.answers.insert("/junk", {200, "# nothing here\n"});
    m_http.answers.insert("/missing", {404, "missing"});

    QStringList seen;
    auto controller = makeController(&seen);
    controller->setNetworkManager(nullptr);
    // Stores the one server that the "/stored" body lists. That makes the body consist of known
    // links only, and it takes index 0 in the stored list.
    QVERIFY(controller->extractConfigFromData(trojanLink()));
    controller->importConfig();
    seen.clear();

    for (int i = 0; i < steps.size(); ++i) {
        if (steps.at(i) == "queue") {
            QVERIFY(controller->extractConfigFromData(vlessLink("pasted.example")));
            controller->queueConfigForConfirmation();
        } else {
            controller->fetchAndImportFromUrl(m_http.url(steps.at(i)));
        }
        // Each step has to produce its event before the next begins. Otherwise two bodies could be
        // on their way at once and the count after a step would depend on timing.
        QTRY_COMPARE_WITH_TIMEOUT(seen.size(), i + 1, 5000);
        QVERIFY2(seen.at(i).startsWith(outcomes.at(i)), qPrintable(seen.at(i)));
        QCOMPARE(controller->subscriptionConfigsCount(), counts.at(i));
        QCOMPARE(controller->hasPendingSubscription(), counts.at(i) > 0);
    }

    controller->importSubscriptionConfigs(false);
    QStringList committed;
    const QJsonArray stored = m_settings->serversArray();
    // Starts at 1 to pass over the trojan server stored at the beginning.
    for (qsizetype i = 1; i < stored.size(); ++i)
        committed.append(stored.at(i).toObject().value("hostName").toString());
    QCOMPARE(committed, hosts);
}

// A body that is parsed while the pages are still taking the announcement of the last
// one (a slot ran an event loop) keeps those entries, which the user has not seen yet,
// ahead of its own.
void TestImportController::entriesNotYetShownStayAhead()
{
    m_http.answers.insert("/two", {200, (vlessLink("a.example") + "\n" + ssLink()).toUtf8()});
    m_http.answers.insert("/three", {200, (ssLink() + "\n" + vmessUrlLink()).toUtf8()});

    QStringList seen;
    auto controller = makeController(&seen);
    controller->setNetworkManager(nullptr);
    int pendingInside = -1;
    // This slot is connected after the recorder, and Qt calls slots in the order they were
    // connected, so the first event is already in the list when it runs. The size check lets the
    // slot act on that event only and keeps the nested announcement from starting another round.
    QObject::connect(controller.get(), &ImportController::subscriptionConfigsReady, [&] {
        if (seen.size() != 1)
            return;
        QEventLoop loop;
        QObject::connect(controller.get(), &ImportController::subscriptionConfigsReady, &loop, &QEventLoop::quit);
        // Ends the nested loop after 5 seconds should the second announcement never come, so the
        // test fails instead of hanging.
        QTimer::singleShot(5000, &loop, &QEventLoop::quit);
        controller->fetchAndImportFromUrl(m_http.url("/three"));
        loop.exec();
        pendingInside = controller->subscriptionConfigsCount();
    });

    controller->fetchAndImportFromUrl(m_http.url("/two"));
    QTRY_COMPARE_WITH_TIMEOUT(seen, (QStringList{"ready:2", "ready:1"}), 5000);
    // Two entries came with the first body. The second one lists ss.example again and vm.example
    // anew, so one is added and the announcement says 1 while 3 are pending.
    QCOMPARE(pendingInside, 3);

    controller->importSubscriptionConfigs(false);
    QStringList committed;
    for (const QJsonValue &server : m_settings->serversArray())
        committed.append(server.toObject().value("hostName").toString());
    QCOMPARE(committed, (QStringList{"a.example", "ss.example", "vm.example"}));
}

void TestImportController::subscriptionByIdAndFromAnotherThread()
{
    m_http.answers.insert("/sub?id=team_sub-1", {200, vlessLink().toUtf8()});

    QStringList seen;
    auto controller = makeController(&seen);
    controller->setNetworkManager(nullptr);
    // Puts the local server in the place of the API host; the word is appended to this text just
    // as it would be to the real address.
    controller->setSubscriptionByIdUrl(m_http.url("/sub?id="));
    QVERIFY(!controller->extractConfigFromData("team_sub-1"));
    QTRY_COMPARE_WITH_TIMEOUT(seen, QStringList{"ready:1"}, 5000);

    // A call from another thread runs on the controller's thread.
    std::unique_ptr<QThread> caller(QThread::create([&] { controller->fetchAndImportFromUrl(m_http.url("/none")); }));
    caller->start();
    // Waiting here blocks the controller's thread, so the call made by the other thread has to
    // return without waiting for it. The request itself is made once the event loop runs again
    // below.
    QVERIFY(caller->wait(5000));
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 2, 5000);
    QVERIFY2(seen.last().startsWith("subscriptionError:Failed to fetch configurations: "), qPrintable(seen.last()));
    QCOMPARE(m_http.requestedPaths, (QStringList{"/sub?id=team_sub-1", "/none"}));
}

// A body's outcome comes from the event loop, after it was read elsewhere; bodies are
// taken in the order they came. Links without a name are named "Server N" with the
// numbers that no stored server and no entry before them holds.
void TestImportController::bodiesAreReadOffTheGuiThreadInTurn()
{
    storeServers({QJsonObject{{"description", "Server 1"}, {"hostName", "192.0.2.1"}},
                  QJsonObject{{"description", "Server 3"}, {"hostName", "192.0.2.3"}}});
    QStringList seen;
    auto controller = makeController(&seen);
    // Cuts the link before '#', which takes away the name and forces the controller to assign one.
    const auto unnamed = [](const QString &host) { return vlessLink(host).section(u'#', 0, 0); };
    const QByteArray body = (unnamed("a.example") + "\n" + vlessLink("b.example") + "\n" + unnamed("c.example") + "\n"
                             + unnamed("d.example") + "\n")
                                .toUtf8();

    // The three bodies are handed over back to back, so the later ones arrive while the first may
    // still be in work. The empty one would be done soonest, yet its error has to come second.
    controller->takeSubscriptionBodyForTesting(body);
    controller->takeSubscriptionBodyForTesting(QByteArray());
    controller->takeSubscriptionBodyForTesting(body.toBase64());
    // No event loop has run since the bodies were handed over, so an event here would mean that a
    // body was handled within the call itself.
    QVERIFY(seen.isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(seen, (QStringList{"ready:4", "subscriptionError:Empty response from server", "ready:4"}),
                              10000);

    QStringList names;
    controller->importSubscriptionConfigs(false);
    const QJsonArray stored = m_settings->serversArray();
    for (qsizetype i = 2; i < stored.size(); ++i)
        names << stored.at(i).toObject().value("description").toString() + " @ "
                     + stored.at(i).toObject().value("hostName").toString();
    // Numbers 1 and 3 belong to stored servers, so the unnamed links get 2, 4 and 5; the named
    // link in between uses up no number. The first body's list was replaced, so its names do not
    // push these numbers further up.
    QCOMPARE(names, (QStringList{"Server 2 @ a.example", "Vless one @ b.example", "Server 4 @ c.example",
                                 "Server 5 @ d.example"}));
}

// One row above the limit of 50,000 entries and one exactly at it. The second also has to be
// stored, not just counted.
void TestImportController::subscriptionEntryLimit_data()
{
    QTest::addColumn<int>("links");
    QTest::addColumn<QString>("event");
    QTest::newRow("60,000 links are refused before they are parsed")
        << 60000 << "subscriptionError:The subscription lists more than 50000 configurations";
    QTest::newRow("50,000 links import and confirm within 1 GiB") << 50000 << "ready:50000";
}

void TestImportController::subscriptionEntryLimit()
{
    QFETCH(int, links);
    QFETCH(QString, event);
    QByteArray body;
    // Every link has its own host, or the duplicates would be dropped and the count would not
    // reach the limit.
    for (int i = 0; i < links; ++i)
        body += vlessLink(QStringLiteral("n%1.example").arg(i)).toUtf8() + "\n";
    // At up to 124 bytes a line, 60,000 links are about 7.4 MB. Staying under the size limit
    // ensures that the refusal comes from the number of entries.
    QVERIFY(body.size() < ImportController::maxImportedDataSize);
    m_http.answers.insert("/many", {200, body});

    QStringList seen;
    auto controller = makeController(&seen);
    controller->setNetworkManager(nullptr);
    controller->fetchAndImportFromUrl(m_http.url("/many"));
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 1, 120000);
    QCOMPARE(seen.first(), event);
    if (!event.startsWith("ready:")) {
        QVERIFY(!controller->hasPendingSubscription());
        return;
    }

    controller->importSubscriptionConfigs(false);
    // The peak resident size of this process, confirming and storing included.
    QFile status(QStringLiteral("/proc/self/status"));
    // VmHWM is the highest resident size since the process started, so it covers the fetch, the
    // parse and the storing, and also whatever earlier cases needed. It is read after the import
    // for that reason.
    QVERIFY(status.open(QIODevice::ReadOnly));
    QByteArray peakLine;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            peakLine = line;
    }
    // Drops the six characters of "VmHWM:", then takes the number ahead of the unit. A missing
    // line gives 0, which the check at the end treats as a failure. The bound of 1024 * 1024 KiB
    // is 1 GiB.
    const qint64 peakKiB = peakLine.mid(6).trimmed().split(' ').first().toLongLong();
    QCOMPARE(seen.last(), QString("importFinished"));
    QCOMPARE(m_serversModel->getServersCount(), links);
    QCOMPARE(m_settings->serversCount(), links);
    // Sanitizers add memory of their own, so the bound means nothing under them. The skip stands
    // behind the functional checks, which still run in such a build.
    VELMORIN_SKIP_UNDER_SANITIZER("the memory the import held");
    QVERIFY2(peakKiB > 0 && peakKiB < 1024 * 1024, peakLine.constData());
}

void TestImportController::logLinesHoldNoWholeSecrets()
{
    // The four texts take different paths: a malformed shared token, a share token spoiled by its
    // 'u', a word sent as an id, and a token inside a URL path. Each is distinctive enough that
    // finding it in the log cannot be chance.
    const QString sharedToken = QStringLiteral("feedfacecafe-not-a-uuid-4711");
    const QString shareToken = QStringLiteral("privatesharetoken-u");
    const QString word = QStringLiteral("SubscriptionWordSecret42");
    const QString pathToken = QStringLiteral("PathTokenSecret9000");

    QVERIFY(Logger::init(false));
    Logger::clearLogs(false);
    QStringList seen;
    auto controller = makeController(&seen);
    controller->setNetworkManager(nullptr);
    controller->setSubscriptionByIdUrl(m_http.url("/sub?id="));
    controller->extractConfigFromData("qelv://sub/shared/" + sharedToken);
    controller->extractConfigFromData("qelv://conn/" + shareToken);
    controller->extractConfigFromData(word);
    controller->extractConfigFromData(m_http.url("/feed/" + pathToken));
    // Two malformed tokens and two failed fetches make four events. No answer is set for either
    // path, so both fetches fail and write their log lines, and the log may be read only after
    // that.
    QTRY_COMPARE_WITH_TIMEOUT(seen.size(), 4, 5000);
    const QString log = Logger::getLogFile();
    Logger::deInit();

    // The replacement still tells the length, 28 for this token, which helps to see a cut-off
    // paste without showing the text.
    QVERIFY2(log.contains("[QELV] malformed shared subscription token: *** (28 characters)"), qPrintable(log));
    QVERIFY2(log.contains("[QELV] malformed share token in qelv://conn/ link:"), qPrintable(log));
    QCOMPARE(log.count("[QELV] Subscription fetch failed:"), 2);
    // The share token is searched in lower case, because that is the form a token has once its
    // case is dropped.
    for (const QString &secret : {sharedToken, shareToken.toLower(), word, pathToken})
        QVERIFY2(!log.contains(secret), qPrintable(secret + " in:\n" + log));
}

QTEST_MAIN(TestImportController)
#include "tst_importcontroller.moc"
