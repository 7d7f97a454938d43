/*
 * Runs ApiConfigsController through exporting a subscription key, fetching and copying a short
 * code, and importing a service, with a test gateway answering its requests. A typical test stores
 * a server entry, sets the gateway's reply, builds a controller and attaches signal spies before
 * it calls the method under test. Results are then read from the controller, the server model, the
 * settings, the clipboard, exported files or the gateway's list of requests. The models, settings
 * and gateway belong to the fixture, so tests share them and rely on the reset in init().
 */
#include "apicontrollerfixture.h"
#include "apiutils.h"
#include "messagelog.h"
#include "qrdecode.h"

#include <QClipboard>
#include <QDataStream>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using qelv::ErrorCode;
using testsupport::MessageLog;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

// An upper limit, not a delay: the waits that use it end as soon as their condition holds.
constexpr int replyWaitMs = 20000;
// The slash, ampersand and space are deliberate: left raw in a query, the ampersand would cut the
// value off after "sub/7".
const QString subscriptionId = QStringLiteral("sub/7&x y");
// The id as a query value: every character that could end or start a parameter encoded.
const QString shortPath = QStringLiteral("/short?subscription_id=sub%2F7%26x%20y");

// A premium service entry (it has a "vpn://" key) of a subscription.
QJsonObject premiumEntry()
{
    // This object goes into the entry as JSON text inside a string, not as a nested object, hence
    // the toJson() call below.
    const QJsonObject last{{"client_priv_key", "cPriv="}, {"client_ip", "10.8.0.2/32"}};
    return QJsonObject{
        {"config_version", 2},
        {"name", "Premium NL"},
        {"hostName", "198.51.100.7"},
        {"containers", QJsonArray{QJsonObject{
                           {"container", "ostrelo-owg"},
                           {"owg", QJsonObject{{"last_config", QString::fromUtf8(QJsonDocument(last).toJson())}}}}}},
        {"auth_data", QJsonObject{{"api_key", subscriptionId}}},
        {"api_config", QJsonObject{{"service_type", "qelv-access"},
                                   {"service_protocol", "owg"},
                                   {"connection_uuid", "conn-1"},
                                   {"node_id", "node-1"},
                                   {"user_country_code", "ru"},
                                   {"server_country_code", "nl"}}},
    };
}

// Reads the ordinary copy-and-paste clipboard, not the mouse selection that X11 keeps beside it.
QString clipboardText()
{
    return QGuiApplication::clipboard()->text(QClipboard::Clipboard);
}

} // namespace

// QObject has to stay the first base class, because moc requires that order. The fixture is a
// plain second base that supplies the models, settings and gateway.
class TestApiConfigsControllerKeyExport : public QObject, public ApiControllerFixture
{
    Q_OBJECT

private:
    // Hides the fixture's function of the same name, so a plain makeController() in any test here
    // gives a controller whose host is already the test gateway. Calling the fixture's version
    // directly would skip that step.
    std::unique_ptr<ApiConfigsController> makeController() const
    {
        auto controller = ApiControllerFixture::makeController();
        controller->setApiHostForTesting(m_gateway.hostAndPort());
        return controller;
    }
    // A controller of the premium entry that has fetched its short code once.
    std::unique_ptr<ApiConfigsController> controllerWithShortCode(const QByteArray &code)
    {
        // Entry and reply must both be in place before fetchShortCode(), which takes the
        // subscription id from the entry and gets its answer from the gateway.
        storeProcessed(premiumEntry());
        // The three pieces join to {"code":"K7Q2XZ"} for the code K7Q2XZ. The code is inserted
        // unescaped, so it must not contain quotes or backslashes.
        m_gateway.setReply(shortPath, Reply::plain(R"({"code":")" + code + R"("})"));
        auto controller = makeController();
        QSignalSpy changed(controller.get(), &ApiConfigsController::shortCodeChanged);
        controller->fetchShortCode();
        // A timeout is reported as a null pointer because QVERIFY returns without a value and so
        // does not fit a function that returns one. Callers must check the pointer before using
        // it.
        if (!QTest::qWaitFor([&] { return changed.size() == 1; }, replyWaitMs))
            return nullptr;
        return controller;
    }

private slots:
    // Qt Test runs initTestCase() and cleanupTestCase() once around the whole run, and init()
    // before each test function and each data row. A slot ending in _data fills the table for the
    // slot of the same name without that ending.
    void initTestCase();
    void cleanupTestCase();
    void init();

    void firstPrepareStoresTheKey();
    void qrSeriesDecodesToTheKeyWithoutItsPrefix();
    void exportWritesTheKeyPrivately();
    void exportFailures_data();
    void exportFailures();

    void shortCode_data();
    void shortCode();
    void knownShortCodeIsClearedAndSetAgain();
    void noSubscriptionIdSendsNothing();

    void clipboardCopies();
    void importChoices();
    void importService_data();
    void importService();
};

void TestApiConfigsControllerKeyExport::initTestCase()
{
    QVERIFY(setUpFixture("apiconfigskeyexport"));
}

void TestApiConfigsControllerKeyExport::cleanupTestCase()
{
    tearDownFixture();
}

void TestApiConfigsControllerKeyExport::init()
{
    resetFixture();
}

void TestApiConfigsControllerKeyExport::firstPrepareStoresTheKey()
{
    storeProcessed(premiumEntry());
    // Computed from a fresh entry that has no "vpn_key" yet, so it is the key the first prepare
    // has to produce by itself.
    const QString expected = ApiUtils::apiConfigVpnKey(premiumEntry());
    QVERIFY(expected.startsWith("vpn://"));

    const auto controller = makeController();
    QSignalSpy ready(controller.get(), &ApiConfigsController::vpnKeyExportReady);
    QSignalSpy written(m_serversModel.get(), &ServersModel::dataChanged);
    controller->prepareVpnKeyExport();
    // Checked without running the event loop, so prepareVpnKeyExport() has to emit its signal and
    // store the key before it returns.
    QCOMPARE(ready.size(), 1);
    QCOMPARE(written.size(), 1);
    QCOMPARE(controller->getVpnKey(), expected);
    QCOMPARE(m_serversModel->getServerConfig(0).value("api_config").toObject().value("vpn_key").toString(), expected);
    // Stored, not only in memory.
    QCOMPARE(m_settings->serversArray().first().toObject().value("api_config").toObject().value("vpn_key"),
             QJsonValue(expected));

    // The stored key is reused as it is, whatever the entry would give now.
    QJsonObject changed = m_serversModel->getServerConfig(0);
    // The copy was read back from the model after the first prepare, so it already carries
    // "vpn_key"; only the host name differs.
    changed.insert("hostName", "203.0.113.1");
    QVERIFY(m_serversModel->editServer(changed, 0));
    // Drops whatever editServer() signalled, so that the count below belongs to the second
    // controller alone.
    written.clear();
    // A new controller has no key from the earlier call in memory, so a matching key must come
    // from the stored entry.
    const auto another = makeController();
    another->prepareVpnKeyExport();
    QCOMPARE(written.size(), 0);
    QCOMPARE(another->getVpnKey(), expected);
}

void TestApiConfigsControllerKeyExport::qrSeriesDecodesToTheKeyWithoutItsPrefix()
{
    VELMORIN_REQUIRE_TOOL("rsvg-convert");
    VELMORIN_REQUIRE_TOOL("zbarimg");
    storeProcessed(premiumEntry());
    const auto controller = makeController();
    controller->prepareVpnKeyExport();
    const QString key = controller->getVpnKey();
    QVERIFY(key.startsWith("vpn://"));
    QVERIFY(controller->getQrCodesCount() >= 1);
    QCOMPARE(controller->getQrCodesCount(), int(controller->getQrCodes().size()));

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Chunks are appended in the order getQrCodes() lists the images, so that order has to be the
    // order of the key's parts.
    QByteArray joined;
    for (const QString &image : controller->getQrCodes()) {
        const QByteArray text = testsupport::decodeQrImage(image, dir.path());
        QVERIFY2(!text.isEmpty(), "zbarimg read no QR code");
        // Without the abort flag Qt skips invalid characters and returns what is left, which would
        // hide a misread code. With it, the result tests as false and the check below fails.
        const auto frame = QByteArray::fromBase64Encoding(text, QByteArray::Base64UrlEncoding
                                                                    | QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(frame);
        // The frame is in QDataStream's default big-endian layout: two bytes of magic, one of
        // count, one of index, then a byte array with a four-byte length in front. The reads must
        // keep this order and these widths, or each later field shifts. The count is a signed
        // byte, so it can state at most 127 codes.
        QDataStream stream(frame.decoded);
        qint16 magic = 0;
        qint8 count = 0;
        qint8 index = 0;
        QByteArray chunk;
        stream >> magic >> count >> index >> chunk;
        QCOMPARE(magic, qint16(1984));
        QCOMPARE(int(count), controller->getQrCodesCount());
        joined += chunk;
    }
    QCOMPARE(QString::fromUtf8(joined), key.mid(6));
}

void TestApiConfigsControllerKeyExport::exportWritesTheKeyPrivately()
{
    VELMORIN_REQUIRE_TOOL("stat");
    storeProcessed(premiumEntry());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("key.vpn");

    const auto controller = makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    // Created before the export so that messages logged during it are captured.
    MessageLog log;
    // No prepareVpnKeyExport() comes first: exportVpnKey() has to prepare the key itself, and
    // getVpnKey() returns it afterwards.
    QVERIFY(controller->exportVpnKey(path));
    QCOMPARE(errors.size(), 0);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), controller->getVpnKey());
    // stat prints the permission bits in octal; 600 means the owner may read and write and nobody
    // else has access. trimmed() removes the newline after the number.
    QCOMPARE(testsupport::runTool("stat", {"-c", "%a", path}).out.trimmed(), QByteArray("600"));
    const QString payload = controller->getVpnKey().mid(6);
    for (const QString &message : log.all())
        QVERIFY2(!message.contains(payload.left(24)), qPrintable(message));
}

void TestApiConfigsControllerKeyExport::exportFailures_data()
{
    QTest::addColumn<QJsonObject>("entry");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<ErrorCode>("error");
    // How many vpnKeyExportReady signals the row expects. It is 1 even for the entry without a
    // key, so the signal tells that preparing has ended, not that a key exists.
    QTest::addColumn<int>("prepared");

    QJsonObject free = premiumEntry();
    // insert() replaces the whole "api_config" object, so the premium service type, protocol and
    // country codes are gone from this entry.
    free.insert("api_config", QJsonObject{{"service_type", ApiUtils::freePlanId()}, {"connection_uuid", "c"}});
    QTest::newRow("an empty file name prepares nothing") << premiumEntry() << QString() << ErrorCode::PermissionsError
                                                         << 0;
    QTest::newRow("an entry without a key") << free << "key.vpn" << ErrorCode::ApiConfigEmptyError << 1;
    // The folder is not created, so opening the file fails after the key has been prepared, which
    // is why this row still expects one ready signal.
    QTest::newRow("a file that cannot be written")
        << premiumEntry() << "missing-folder/key.vpn" << ErrorCode::PermissionsError << 1;
}

void TestApiConfigsControllerKeyExport::exportFailures()
{
    QFETCH(QJsonObject, entry);
    QFETCH(QString, fileName);
    QFETCH(ErrorCode, error);
    QFETCH(int, prepared);
    storeProcessed(entry);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());

    const auto controller = makeController();
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    QSignalSpy ready(controller.get(), &ApiConfigsController::vpnKeyExportReady);
    // An empty name is passed on as it is, because dir.filePath() would turn it into the path of
    // the folder itself and the empty case would not be tested.
    QVERIFY(!controller->exportVpnKey(fileName.isEmpty() ? QString() : dir.filePath(fileName)));
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.first().first().value<ErrorCode>(), error);
    QCOMPARE(ready.size(), prepared);
    // A failed export must leave neither a partial key file nor a newly created "missing-folder".
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

void TestApiConfigsControllerKeyExport::shortCode_data()
{
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("warnings");

    // Both members are present with different values, which shows that "code" wins over
    // "short_code" when it is not empty.
    QTest::newRow("code") << Reply::plain(R"({"code":"K7Q2XZ","short_code":"other"})") << "K7Q2XZ" << 0;
    QTest::newRow("an empty code falls back to short_code")
        << Reply::plain(R"({"code":"","short_code":"FALL88"})") << "FALL88" << 0;
    QTest::newRow("neither member") << Reply::plain(R"({"status":"ok"})") << "" << 0;
    QTest::newRow("an error status") << Reply::plain(R"({"error":"gone"})", 404) << "" << 1;
}

void TestApiConfigsControllerKeyExport::shortCode()
{
    QFETCH(Reply, reply);
    QFETCH(QString, code);
    QFETCH(int, warnings);
    storeProcessed(premiumEntry());
    m_gateway.setReply(shortPath, reply);

    const auto controller = makeController();
    QSignalSpy changed(controller.get(), &ApiConfigsController::shortCodeChanged);
    // The wait is on the network manager's finished signal because rows without a code emit no
    // shortCodeChanged that could be waited for.
    QSignalSpy handled(controller->networkManagerForTesting(), &QNetworkAccessManager::finished);
    MessageLog log;
    controller->fetchShortCode();
    QTRY_COMPARE_WITH_TIMEOUT(handled.size(), 1, replyWaitMs);
    // Asking for the encoded path also checks the encoding: an id sent raw would be a different
    // path and would leave this count at 0.
    QCOMPARE(m_gateway.requestsTo(shortPath).size(), 1);
    const TestGateway::Request request = m_gateway.requestsTo(shortPath).first();
    QCOMPARE(request.http.method, QByteArray("GET"));
    QCOMPARE(request.http.header("accept"), QByteArray("application/json"));
    // Filtered by the message text, so unrelated warnings do not change the count.
    QCOMPARE(log.messages(QtWarningMsg).filter("[QELV] short code fetch failed:").size(), warnings);
    // A controller starts with an empty code, so a fetch that yields none changes nothing and must
    // not signal.
    QCOMPARE(changed.size(), code.isEmpty() ? 0 : 1);
    QCOMPARE(controller->getShortCode(), code);
}

void TestApiConfigsControllerKeyExport::knownShortCodeIsClearedAndSetAgain()
{
    const auto controller = controllerWithShortCode("K7Q2XZ");
    QVERIFY(controller);
    // A new spy starts at zero and leaves out the signal from the helper's first fetch.
    QSignalSpy changed(controller.get(), &ApiConfigsController::shortCodeChanged);
    controller->fetchShortCode();
    // Read before the event loop runs, so this first signal is the clearing inside
    // fetchShortCode() itself. The second comes with the reply and is emitted although the code
    // equals the one held before.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(controller->getShortCode(), QString());
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, replyWaitMs);
    QCOMPARE(controller->getShortCode(), "K7Q2XZ");
}

void TestApiConfigsControllerKeyExport::noSubscriptionIdSendsNothing()
{
    // There is no "auth_data" here, so no subscription id can be found.
    QJsonObject own{{"name", "own server"}, {"hostName", "198.51.100.9"}};
    storeProcessed(own);
    const auto controller = makeController();
    QSignalSpy changed(controller.get(), &ApiConfigsController::shortCodeChanged);
    controller->fetchShortCode();
    // Requests are asynchronous, so the gateway could still show none just after one was started.
    // A started QNetworkReply is a child of its manager, which makes it visible here at once.
    QCOMPARE(controller->networkManagerForTesting()->findChildren<QNetworkReply *>().size(), 0);
    QCOMPARE(changed.size(), 0);
    QCOMPARE(m_gateway.requests().size(), 0);
}

void TestApiConfigsControllerKeyExport::clipboardCopies()
{
    const auto controller = controllerWithShortCode("K7Q2XZ");
    QVERIFY(controller);
    controller->copyShortCodeToClipboard();
    QCOMPARE(clipboardText(), "K7Q2XZ");
    // The id is copied in its raw form, not in the percent-encoded form used in the request.
    controller->copySubscriptionIdToClipboard();
    QCOMPARE(clipboardText(), subscriptionId);
    controller->prepareVpnKeyExport();
    controller->copyVpnKeyToClipboard();
    QCOMPARE(clipboardText(), controller->getVpnKey());
    // Rules out the case where the comparison above passes because both texts are empty.
    QVERIFY(clipboardText().startsWith("vpn://"));
}

void TestApiConfigsControllerKeyExport::importChoices()
{
    storeProcessed(premiumEntry());
    const auto controller = makeController();
    QSignalSpy all(controller.get(), &ApiConfigsController::importAllCountriesChanged);
    QSignalSpy country(controller.get(), &ApiConfigsController::selectedServerCountryCodeChanged);
    // Both calls set the values a new controller already has, so neither may signal.
    controller->setImportAllCountries(false);
    controller->setSelectedServerCountryCode(QString());
    QCOMPARE(all.size(), 0);
    QCOMPARE(country.size(), 0);
    controller->setImportAllCountries(true);
    controller->setSelectedServerCountryCode("de");
    controller->setSelectedServerCountryCode("de");
    QCOMPARE(all.size(), 1);
    QCOMPARE(country.size(), 1);
    QVERIFY(controller->getImportAllCountries());
    QCOMPARE(controller->getSelectedServerCountryCode(), "de");

    // Any text, stored at once; the rest of the entry stays.
    controller->setCurrentProtocol("vless");
    // QJsonObject hands out nested objects by value, so "api_config" is taken out, changed and
    // inserted again. Comparing whole entries then shows that only "service_protocol" went from
    // "owg" to "vless".
    QJsonObject expected = premiumEntry();
    QJsonObject apiConfig = expected.value("api_config").toObject();
    apiConfig.insert("service_protocol", "vless");
    expected.insert("api_config", apiConfig);
    QCOMPARE(m_serversModel->getServerConfig(0), expected);
    QCOMPARE(m_settings->serversArray().first().toObject(), expected);
}

void TestApiConfigsControllerKeyExport::importService_data()
{
    QTest::addColumn<QString>("serviceType");
    // The value importService() returns. The free and ordinary rows expect true although the
    // gateway answers 404, so it does not tell whether a server was added.
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("requests");

    QTest::newRow("the paid service goes to the store") << ApiUtils::premiumPlanId() << false << 0;
    QTest::newRow("qelv-access goes to the store") << "qelv-access" << false << 0;
    QTest::newRow("the free service is imported, also when that fails") << ApiUtils::freePlanId() << true << 1;
    QTest::newRow("an ordinary service is imported") << "qelv-lite" << true << 1;
}

void TestApiConfigsControllerKeyExport::importService()
{
    QFETCH(QString, serviceType);
    QFETCH(bool, result);
    QFETCH(int, requests);
    m_servicesModel->updateModel(QJsonObject{
        {"user_country_code", "ru"},
        {"services", QJsonArray{QJsonObject{{"service_type", serviceType},
                                            {"service_protocol", "owg"},
                                            {"service_info", QJsonObject{{"name", "Offer"}}},
                                            {"available_countries", QJsonArray{QJsonObject{
                                                                        {"country_code", "de"}}}}}}}});
    m_servicesModel->setServiceIndex(0);
    // The status is 404 both in the HTTP reply and in the body, so the import fails whichever of
    // the two is looked at.
    m_gateway.setReply("/v1/config", Reply::json(QByteArray(R"({"http_status": 404})"), 404));

    const auto controller = makeController();
    // Matches the one country the offered service lists.
    controller->setSelectedServerCountryCode("de");
    QCOMPARE(controller->importService(), result);
    // Counted without waiting, so a request must have reached the gateway before importService()
    // returns.
    QCOMPARE(int(m_gateway.requestsTo("/v1/config").size()), requests);
    // No entry was stored in this test, so zero shows that a failed import leaves nothing behind
    // in the model.
    QCOMPARE(m_serversModel->getServersCount(), 0);
}

// With Qt GUI enabled in the build this creates the GUI application object that the clipboard
// needs. The .moc include below is required because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestApiConfigsControllerKeyExport)
#include "tst_apiconfigscontroller_keyexport.moc"
