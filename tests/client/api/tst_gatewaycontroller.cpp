/*
 * Runs GatewayController against scripted loopback servers and checks the error code, the body,
 * the requests that arrived and the log lines. Three servers are started once and emptied before
 * each case; a test scripts a reply, posts an envelope through the blocking or the asynchronous
 * form, then reads back what the server recorded. Servers and the fake IPC service answer on the
 * test thread, so its event loop has to keep turning while a call is pending. The controller's
 * cached proxy URL is static and outlives each controller, which is why it is reset between cases.
 */
#include "ipcendpoints.h"
#include "buildconstants.h"
#include "gatewaycontroller.h"
#include "gatewayrequestdata.h"
#include "ipcclient.h"
#include "messagelog.h"
#include "recordingsources.h"
#include "testgateway.h"
#include "testsupport.h"
#include "threadnetworkmanager.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <memory>

using qelv::ErrorCode;
using testsupport::HiddenGatewayKey;
using testsupport::MessageLog;
using testsupport::RefusedPort;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

// "%1" takes a base URL that already ends in a slash, so none follows it here. The server then
// sees configPath, and the two constants have to change together.
const QString configTemplate = QStringLiteral("%1v1/config");
const QString configPath = QStringLiteral("/v1/config");
// The strict kill switch test hosts its fake service under this name and waits for the client's
// replica to become valid, so it has to be the endpoint IpcClient connects to.
const QString serviceEndpoint = QStringLiteral("local:VelmorinIpcInterface");
// For the requests that must time out: well past a loopback round trip on a loaded machine.
constexpr int shortTimeoutMs = 1500;
// For requests expected to finish by themselves; long enough that a slow machine does not turn a
// success into a time-out.
constexpr int requestTimeoutMs = 20000;
// Outlasts a chain of several short time-outs: even three attempts of 1500 ms end after about 4500
// ms.
constexpr int asyncWaitMs = 20000;
// A sentinel no log line may carry: it stands in every scripted answer.
const QByteArray answerMarker = "answer-7c1e9f";
// Placed in the body before a call, it tells "left alone" apart from "overwritten with nothing".
const QByteArray untouched = "untouched";

// Builds a JSON answer that carries the marker. QJsonObject keeps its keys sorted and the output
// is compact, so equal members give equal bytes and tests can compare bodies directly:
// answerText({}) is {"marker":"answer-7c1e9f"}. A "marker" passed in would be replaced.
QByteArray answerText(const QJsonObject &members)
{
    QJsonObject answer = members;
    answer.insert(QStringLiteral("marker"), QString::fromLatin1(answerMarker));
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

// Every value is fixed, so two calls give the same payload and a difference between two requests
// can come only from the controller.
QJsonObject samplePayload()
{
    GatewayRequestData data;
    data.osVersion = QStringLiteral("windows");
    data.appVersion = QStringLiteral("4.8.14.219");
    data.appLanguage = QStringLiteral("en");
    data.installationUuid = QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    data.serviceType = QStringLiteral("qelv-access");
    data.authData = QJsonObject{{QStringLiteral("api_key"), QStringLiteral("sub-key-0123456789")}};
    return data.buildGatewayRequestJson();
}

// A service that records when the allowance came, counted in requests the gateway had.
class AllowanceService : public RecordingIpcInterface
{
public:
    // Keeps a reference, so the gateway has to outlive the service.
    explicit AllowanceService(const TestGateway &gateway) : m_gateway(gateway) {}
    bool allow = true;
    // -1 means the call never came; 0 means it came before the gateway had received anything.
    qsizetype gatewayRequestsAtCall = -1;

    // Takes the request count at the moment of the call, lets the base class record the call, and
    // answers with allow instead of the base's own result.
    bool addKillSwitchAllowedRange(const QStringList &ranges) override
    {
        gatewayRequestsAtCall = m_gateway.requests().size();
        RecordingIpcInterface::addKillSwitchAllowedRange(ranges);
        return allow;
    }

private:
    const TestGateway &m_gateway;
};

} // namespace

// Qt Test runs the private slots in the order they are declared and calls init() before every test
// function and every data row, so no case can rely on requests or replies left by an earlier one.
class TestGatewayController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void testBuildStaysOnLoopback_data();
    void testBuildStaysOnLoopback();
    void shippedKeyIsRsa2048();
    void envelope();
    void replyMapping_data();
    void replyMapping();
    void blockingFallback_data();
    void blockingFallback();
    void fallbackClearsTheProxyCache();
    void asyncFallback_data();
    void asyncFallback();
    void droppingTheControllerCancelsItsCall();
    void strictKillSwitch_data();
    void strictKillSwitch();
    void workerThreadPostsThroughItsOwnManager();
    void testGatewayServesPlainEndpoints();

private:
    void verifyNothingSecretLogged(const MessageLog &log, const QList<QByteArray> &answers) const;

    // Declared first and therefore destroyed last, after the servers.
    QTemporaryDir m_socketFolder;
    TestGateway m_gateway;
    TestGateway m_fallback;
    // Requests never get as far as being recorded here, because the controller gives up on the
    // certificate; the expected count is 0.
    TestGateway m_untrusted;
};

void TestGatewayController::initTestCase()
{
    // The service's socket lives in the temporary folder: one of our own.
    QVERIFY(m_socketFolder.isValid());
    // Set before the first use of IpcClient, so that no lookup of the folder can see another
    // value.
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_socketFolder.path()));
    QVERIFY(IpcClient::Instance());
    VELMORIN_REQUIRE_TOOL("openssl");
    QVERIFY(m_gateway.start());
    QVERIFY(m_fallback.start());
    QVERIFY(m_untrusted.startUntrusted());
}

// Request counts are compared exactly throughout, so leftovers from the previous row would break
// them. The wait at the end keeps a service hosted by one case from still looking present in the
// next.
void TestGatewayController::init()
{
    m_gateway.clear();
    m_fallback.clear();
    m_untrusted.clear();
    // An empty URL means no cached proxy. A leftover one would stand in for the endpoint of the
    // next controller.
    GatewayController::setProxyUrlForTesting(QString());
    // The replica notices a service stopped by the previous case only as events run.
    if (const IpcClient::InterfacePointer replica = IpcClient::currentInterface())
        QTRY_VERIFY_WITH_TIMEOUT(!replica->isReplicaValid(), 5000);
}

void TestGatewayController::testBuildStaysOnLoopback_data()
{
    QTest::addColumn<QString>("url");
    QTest::newRow("gateway") << QString::fromUtf8(qelv::build::gatewayUrl);
    QTest::newRow("fallback gateway") << QString::fromUtf8(qelv::build::gatewayFallbackUrl);
    // The host constants carry no scheme, and QUrl would read a bare host as a path, leaving
    // host() empty. The scheme and slash are added so that host() finds it.
    QTest::newRow("API host") << "https://" + QString::fromUtf8(qelv::build::apiHost) + "/";
    QTest::newRow("short-link host") << "https://" + QString::fromUtf8(qelv::build::shortLinkHost) + "/";
}

void TestGatewayController::testBuildStaysOnLoopback()
{
    QFETCH(QString, url);
    QCOMPARE(QUrl(url).host(), QStringLiteral("127.0.0.1"));
}

void TestGatewayController::shippedKeyIsRsa2048()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    // With the variable unset this becomes an absolute path from the root; the open then fails and
    // the message shows the path.
    const QString path = qEnvironmentVariable("VELMORIN_SOURCE_DIR") + "/client/resources/ogw_public.pem";
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    // The size of a 2048-bit RSA public key in PEM form with plain line feeds: 294 DER bytes give
    // 392 base64 characters on 7 lines, 399 with line ends, plus 27 for the header line and 25 for
    // the footer. Carriage returns from a checkout would change it.
    QCOMPARE(file.readAll().size(), 451);
    const testsupport::ProgramResult text =
        testsupport::runProgram("openssl", {"pkey", "-pubin", "-in", path, "-noout", "-text"});
    QVERIFY2(text.ok(), text.err.constData());
    QVERIFY2(text.out.contains("Public-Key: (2048 bit)"), text.out.constData());
}

// Posts the same payload twice through one controller and checks what the gateway unpacked: the
// outer JSON, the encrypted key block and the decrypted payload. Sizes and formatting are pinned
// to the byte, so a change in the JSON style or key lengths fails here.
void TestGatewayController::envelope()
{
    const QJsonObject payload = samplePayload();
    m_gateway.setReply(configPath, Reply::json(answerText({})));
    GatewayController controller(m_gateway.baseUrl(), false, requestTimeoutMs, false);
    for (int i = 0; i < 2; ++i) {
        QByteArray body;
        QCOMPARE(controller.post(configTemplate, payload, body), ErrorCode::NoError);
    }

    const QList<TestGateway::Request> requests = m_gateway.requestsTo(configPath);
    QCOMPARE(requests.size(), 2);
    // A lower-case UUID in 8-4-4-4-12 form without braces; QUuid::toString() adds braces unless
    // told otherwise.
    const QRegularExpression requestIdForm("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
    for (const TestGateway::Request &request : requests) {
        QVERIFY2(request.envelopeError.isEmpty(), qPrintable(request.envelopeError));
        QCOMPARE(request.http.method, QByteArray("POST"));
        QCOMPARE(request.http.header("content-type"), QByteArray("application/json"));
        QVERIFY(requestIdForm.match(QString::fromLatin1(request.requestId)).hasMatch());

        QCOMPARE(request.envelopeMembers, (QStringList{"apiPayload", "keyPayload"}));
        // Parsing the body and printing it again has to give the same bytes, which fixes the
        // indented layout and not just the content.
        QCOMPARE(request.http.body, QJsonDocument::fromJson(request.http.body).toJson(QJsonDocument::Indented));
        // RSA output is as long as the modulus: 2048 bits / 8 = 256 bytes.
        QCOMPARE(request.keyCiphertextSize, 256);

        QCOMPARE(request.keyMembers, (QStringList{"aes_iv", "aes_key", "aes_salt"}));
        const QJsonObject keys = QJsonDocument::fromJson(request.keyPayloadText).object();
        QCOMPARE(request.keyPayloadText, QJsonDocument(keys).toJson(QJsonDocument::Indented));
        // Base64 turns each started group of 3 bytes into 4 characters: 32 bytes make 11 groups
        // and 44 characters, 8 bytes make 3 groups and 12 characters. The decoded sizes are
        // checked below.
        QCOMPARE(keys.value("aes_key").toString().size(), 44);
        QCOMPARE(keys.value("aes_iv").toString().size(), 44);
        QCOMPARE(keys.value("aes_salt").toString().size(), 12);
        QCOMPARE(request.aesKey.size(), 32);
        QCOMPARE(request.aesIv.size(), 32);
        QCOMPARE(request.aesSalt.size(), 8);

        // The decrypted payload is compared as indented text, so the layout inside the encryption
        // is fixed as well.
        QCOMPARE(request.payload, QJsonDocument(payload).toJson(QJsonDocument::Indented));
    }
    // Every request draws its own id and key material.
    QVERIFY(requests.at(0).requestId != requests.at(1).requestId);
    QVERIFY(requests.at(0).aesKey != requests.at(1).aesKey);
    QVERIFY(requests.at(0).aesIv != requests.at(1).aesIv);
    QVERIFY(requests.at(0).aesSalt != requests.at(1).aesSalt);
}

// Each row gives one server reply and the outcome of both forms, which may differ. In the blocking
// form an answer that decrypts reaches the caller even with an error code, while the asynchronous
// form hands over a body only on success.
void TestGatewayController::replyMapping_data()
{
    QTest::addColumn<bool>("untrustedServer");
    QTest::addColumn<bool>("hideKey");
    QTest::addColumn<bool>("withFallback");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("body"); // what the blocking form leaves in responseBody
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<int>("asyncCode");

    const QByteArray ok = answerText({{"services", QJsonArray()}});
    QTest::newRow("success with an encrypted body")
        << false << false << true << Reply::json(ok) << 0 << ok << 200 << 0;

    // The asynchronous form sends every answer that did not decrypt to the proxy route;
    // with no proxy there it ends in the route's own outcome.
    const QByteArray garbage = "this is not ciphertext";
    // The HTTP status stays 200 although decryption fails. A fallback is configured in this row,
    // yet must not be asked: an unreadable answer is no reason for that retry.
    QTest::newRow("success with garbage")
        << false << false << true << Reply::plain(garbage) << 1106 << untouched << 200 << 1100;
    const QByteArray html = "<html><body>blocked by " + answerMarker + "</body></html>";
    QTest::newRow("an HTML page in place of the answer")
        << false << false << true << Reply::plain(html) << 1106 << untouched << 200 << 1100;

    // The marker and message sit in an encrypted 409 answer; both forms settle on 1108 without
    // trying another route.
    const QByteArray conflict = answerText({{"http_status", 409}, {"message", "limit reached"}});
    QTest::newRow("an encrypted status object: a conflict")
        << false << false << true << Reply::json(conflict, 409) << 1108 << conflict << 409 << 1108;

    const QByteArray gone = answerText({{"http_status", 404}, {"message", "No active configuration found for it"}});
    QTest::newRow("404 naming a configuration that is gone")
        << false << false << true << Reply::json(gone, 404) << 1109 << gone << 404 << 1109;
    // Differs from the row above only in its message text, and that text decides: the blocking
    // code is 1109 for both, but here the asynchronous form goes on to the proxy route and ends in
    // 1100.
    const QByteArray unexplained = answerText({{"http_status", 404}, {"message", "missing"}});
    QTest::newRow("404 without a known reason: the asynchronous form tries proxies")
        << false << false << true << Reply::json(unexplained, 404) << 1109 << unexplained << 404 << 1100;

    // The token in the message yields the same blocking code as a 404, although the HTTP status is
    // 400.
    const QByteArray nodeNotFound = answerText({{"message", "node_not_found"}});
    QTest::newRow("the node_not_found token with 400")
        << false << false << true << Reply::json(nodeNotFound, 400) << 1109 << nodeNotFound << 400 << 1100;

    const QByteArray update = answerText({{"http_status", 501}, {"message", "client version update is required"}});
    QTest::newRow("501 asking for a client update")
        << false << false << true << Reply::json(update, 501) << 1111 << update << 501 << 1111;

    // The reply comes after 1500 * 4 = 6000 ms, against a time-out of 1500 ms. No fallback is
    // given, since a time-out would use it and break the check that the fallback saw nothing.
    // Status 0 means no HTTP answer was received.
    QTest::newRow("an answer later than the time-out, no fallback")
        << false << false << false << Reply::json(ok).delayed(shortTimeoutMs * 4) << 1103 << untouched << 0 << 1100;

    QTest::newRow("an untrusted certificate: no retry")
        << true << false << true << Reply::json(ok) << 1104 << untouched << 0 << 1104;

    QTest::newRow("a missing public key: nothing is sent")
        << false << true << true << Reply::json(ok) << 1105 << untouched << 0 << 1105;
}

// Sends the same request through the blocking form and then the asynchronous one to one server,
// and compares each with its own expected result before looking at the counts and the log.
void TestGatewayController::replyMapping()
{
    QFETCH(bool, untrustedServer);
    QFETCH(bool, hideKey);
    QFETCH(bool, withFallback);
    QFETCH(Reply, reply);
    QFETCH(int, code);
    QFETCH(QByteArray, body);
    QFETCH(int, httpStatus);
    QFETCH(int, asyncCode);

    TestGateway &server = untrustedServer ? m_untrusted : m_gateway;
    server.setReply(configPath, reply);
    // The fallback would answer with success, so an unwanted retry shows up both in the result
    // code and in the fallback's request count.
    m_fallback.setReply(configPath, Reply::json(answerText({})));
    const QString fallback = withFallback ? m_fallback.baseUrl() : QString();
    // Only rows that have to time out get the short limit; the others should not fail because the
    // machine is slow.
    const int timeout = reply.stall || reply.delayMs > 0 ? shortTimeoutMs : requestTimeoutMs;
    // The key is missing for as long as this object lives, so it is held to the end of the
    // function to cover both calls.
    std::unique_ptr<HiddenGatewayKey> hidden;
    if (hideKey)
        hidden = std::make_unique<HiddenGatewayKey>();
    MessageLog log;

    GatewayController blocking(server.baseUrl(), false, timeout, false, nullptr, fallback);
    QByteArray responseBody = untouched;
    // -1 is no value the controller is expected to report, so a 0 in the comparison proves that
    // the status was written.
    int status = -1;
    QCOMPARE(int(blocking.postWithHttpStatus(configTemplate, samplePayload(), responseBody, &status)), code);
    QCOMPARE(responseBody, body);
    QCOMPARE(status, httpStatus);

    // Kept alive until the function ends: releasing the last reference would cancel the pending
    // call, as droppingTheControllerCancelsItsCall() shows.
    const auto asynchronous =
        QSharedPointer<GatewayController>::create(server.baseUrl(), false, timeout, false, nullptr, fallback);
    const QFuture<GatewayResult> future = asynchronous->postAsync(configTemplate, samplePayload());
    // Without a key the call fails before any network work, so the future is already finished on
    // return, with no turn of the event loop.
    if (hideKey)
        QVERIFY(future.isFinished());
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), asyncWaitMs);
    QCOMPARE(int(future.result().first), asyncCode);
    QCOMPARE(future.result().second, asyncCode == 0 ? body : QByteArray());

    // One request from each form makes 2; with the key hidden or the certificate refused nothing
    // gets through. A retry on the same server would raise the count.
    QCOMPARE(server.requests().size(), hideKey || untrustedServer ? 0 : 2);
    QCOMPARE(m_fallback.requests().size(), 0);
    if (code == 1106)
        QVERIFY(log.messages(QtCriticalMsg).contains("error when decrypting the request body"));
    if (hideKey)
        QVERIFY(log.messages(QtCriticalMsg).contains("Cannot open OGW public key resource"));
    verifyNothingSecretLogged(log, {reply.body});
}

// Searches every captured line for the answers, the AES keys and IVs, and the request bodies.
// Answers are looked for both raw and in base64, so a line that encodes them is caught too. A
// failed check returns from this helper alone, but the test is still marked as failed.
void TestGatewayController::verifyNothingSecretLogged(const MessageLog &log, const QList<QByteArray> &answers) const
{
    QList<QByteArray> secrets{answerMarker, answerMarker.toBase64()};
    // Empty answers are left out because every line contains the empty string, which would fail
    // the check at once.
    for (const QByteArray &answer : answers)
        if (!answer.isEmpty())
            secrets << answer << answer.toBase64();
    for (const TestGateway::Request &request : m_gateway.requests() + m_fallback.requests())
        secrets << request.aesKey.toBase64() << request.aesIv.toBase64() << request.http.body;
    for (const QString &line : log.all())
        for (const QByteArray &secret : std::as_const(secrets))
            QVERIFY2(!line.toUtf8().contains(secret), qPrintable(line));
}

// A time-out or a download error leads to one retry on a fallback that differs from the endpoint;
// the remaining rows show what ends the call without one. The last column counts requests at the
// fallback and also the expected warnings.
void TestGatewayController::blockingFallback_data()
{
    QTest::addColumn<Reply>("primaryReply");
    QTest::addColumn<QString>("fallbackKind"); // "other", "same" or "none"
    QTest::addColumn<Reply>("fallbackReply");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("fallbackRequests");

    const Reply ok = Reply::json(answerText({}));
    QTest::newRow("a time-out retries once on the fallback") << Reply::stalled() << "other" << ok << 0 << 1;
    QTest::newRow("a download error retries once on the fallback")
        << Reply::json(answerText({{"http_status", 500}}), 500) << "other" << ok << 0 << 1;
    // Both attempts run into the limit, so this row takes about 2 * 1500 = 3000 ms. The count of 1
    // shows that there is no third attempt.
    QTest::newRow("a second time-out stays a time-out") << Reply::stalled() << "other" << Reply::stalled() << 1103 << 1;
    QTest::newRow("a fallback equal to the endpoint is no retry") << Reply::stalled() << "same" << ok << 1103 << 0;
    QTest::newRow("no fallback, no retry") << Reply::stalled() << "none" << ok << 1103 << 0;
    QTest::newRow("a conflict is no reason to retry")
        << Reply::json(answerText({{"http_status", 409}}), 409) << "other" << ok << 1108 << 0;
}

void TestGatewayController::blockingFallback()
{
    QFETCH(Reply, primaryReply);
    QFETCH(QString, fallbackKind);
    QFETCH(Reply, fallbackReply);
    QFETCH(int, code);
    QFETCH(int, fallbackRequests);

    m_gateway.setReply(configPath, primaryReply);
    m_fallback.setReply(configPath, fallbackReply);
    const QString fallback = fallbackKind == "other" ? m_fallback.baseUrl()
                             : fallbackKind == "same" ? m_gateway.baseUrl()
                                                      : QString();
    MessageLog log;
    GatewayController controller(m_gateway.baseUrl(), false, shortTimeoutMs, false, nullptr, fallback);
    QByteArray body;
    QCOMPARE(int(controller.post(configTemplate, samplePayload(), body)), code);

    // Matters most for the "same" row: a retry there would arrive at this very server and make the
    // count 2, while the fallback's count would stay 0.
    QCOMPARE(m_gateway.requests().size(), 1);
    QCOMPARE(m_fallback.requests().size(), fallbackRequests);
    const QStringList warnings = log.messages(QtWarningMsg).filter("[OGW] primary endpoint failed with");
    QCOMPARE(warnings.size(), fallbackRequests);
    if (fallbackRequests == 1) {
        // A new attempt: its own id and key material.
        const TestGateway::Request first = m_gateway.requests().first();
        const TestGateway::Request second = m_fallback.requests().first();
        QVERIFY(second.envelopeError.isEmpty());
        QVERIFY(first.requestId != second.requestId);
        QVERIFY(first.aesKey != second.aesKey);
        QVERIFY(warnings.first().endsWith("— retrying via fallback endpoint " + m_fallback.baseUrl()));
    }
}

// The first request goes to the cached proxy, here the stalled gateway, and the proxy route sends
// it there again; both time out before the fallback answers.
void TestGatewayController::fallbackClearsTheProxyCache()
{
    // While a proxy is cached it stands in for the endpoint (which refuses everything here)
    // and the proxy route tries it once more; the fallback retry forgets it.
    RefusedPort refused;
    m_gateway.setReply(configPath, Reply::stalled());
    m_fallback.setReply(configPath, Reply::json(answerText({})));
    GatewayController::setProxyUrlForTesting(m_gateway.baseUrl());
    GatewayController controller(refused.baseUrl(), false, shortTimeoutMs, false, nullptr, m_fallback.baseUrl());
    QByteArray body;
    QCOMPARE(controller.post(configTemplate, samplePayload(), body), ErrorCode::NoError);
    QCOMPARE(m_gateway.requests().size(), 2);
    // Equal ids show that the proxy route sends the same request once more, unlike the fallback
    // retry, which builds a new one.
    QCOMPARE(m_gateway.requests().at(0).requestId, m_gateway.requests().at(1).requestId);
    QCOMPARE(m_fallback.requests().size(), 1);
    QCOMPARE(GatewayController::proxyUrlForTesting(), QString());
}

// Connection failures, time-outs and server errors go to the fallback. An answer that arrived but
// cannot be decrypted takes the proxy route instead, and with no proxy to be had ends in 1100.
void TestGatewayController::asyncFallback_data()
{
    QTest::addColumn<QString>("primary"); // "refused" or "gateway"
    QTest::addColumn<Reply>("primaryReply");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("fallbackRequests");

    // In the "refused" row the endpoint is another port, so the gateway's reply is never used.
    const Reply none;
    QTest::newRow("a refused connection retries on the fallback") << "refused" << none << 0 << 1;
    QTest::newRow("a closed connection retries on the fallback") << "gateway" << Reply::closed() << 0 << 1;
    QTest::newRow("a time-out retries on the fallback") << "gateway" << Reply::stalled() << 0 << 1;
    QTest::newRow("a server error retries on the fallback")
        << "gateway" << Reply::json(answerText({{"http_status", 503}}), 503) << 0 << 1;
    QTest::newRow("garbage goes to the proxy route, not the fallback")
        << "gateway" << Reply::plain("this is not ciphertext") << 1100 << 0;
}

void TestGatewayController::asyncFallback()
{
    QFETCH(QString, primary);
    QFETCH(Reply, primaryReply);
    QFETCH(int, code);
    QFETCH(int, fallbackRequests);

    RefusedPort refused;
    QVERIFY(refused.port() != 0);
    m_gateway.setReply(configPath, primaryReply);
    // The extra member sets this body apart from any the primary sends, so a match proves that the
    // fallback supplied it.
    const QByteArray ok = answerText({{"from", "fallback"}});
    m_fallback.setReply(configPath, Reply::json(ok));
    const QString endpoint = primary == "refused" ? refused.baseUrl() : m_gateway.baseUrl();

    MessageLog log;
    const auto controller =
        QSharedPointer<GatewayController>::create(endpoint, false, shortTimeoutMs, false, nullptr, m_fallback.baseUrl());
    const QFuture<GatewayResult> future = controller->postAsync(configTemplate, samplePayload());
    QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), asyncWaitMs);
    QCOMPARE(int(future.result().first), code);
    QCOMPARE(future.result().second, code == 0 ? ok : QByteArray());
    QCOMPARE(m_fallback.requests().size(), fallbackRequests);
    QCOMPARE(log.messages(QtWarningMsg).filter("[OGW] primary endpoint failed with").size(), fallbackRequests);
}

void TestGatewayController::droppingTheControllerCancelsItsCall()
{
    // A caller that lets the controller go early: no handler runs on it afterwards.
    m_gateway.setReply(configPath, Reply::stalled());
    // The long time-out keeps the call pending, so that dropping the controller is what ends it.
    auto controller = QSharedPointer<GatewayController>::create(m_gateway.baseUrl(), false, requestTimeoutMs, false);
    const QFuture<GatewayResult> future = controller->postAsync(configTemplate, samplePayload());
    // Waits until the request has reached the server, so the drop hits a call in flight and not
    // one still being prepared.
    QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requests().size(), 1, asyncWaitMs);
    // Releases the last reference, so the pending call must not hold a strong one of its own. No
    // events run before the checks below: the future has to be finished and cancelled by the time
    // reset() returns.
    controller.reset();
    QVERIFY(future.isFinished());
    QVERIFY(future.isCanceled());
}

void TestGatewayController::strictKillSwitch_data()
{
    QTest::addColumn<QString>("service"); // "allows", "refuses" or "absent"
    QTest::addColumn<bool>("asynchronous");
    QTest::addColumn<QString>("warning"); // empty: none

    const QString refused = "GatewayController::prepareRequest(): Failed to execute remote addKillSwitchAllowedRange call";
    const QString absent = "IpcClient::withInterface(): Service is not running";
    // Two forms times three service states make six rows. None of them expects the post itself to
    // fail; they differ in the warning.
    for (const bool asynchronous : {false, true}) {
        const char *form = asynchronous ? "asynchronous" : "blocking";
        QTest::addRow("%s: the service allows the gateway's address", form) << "allows" << asynchronous << QString();
        QTest::addRow("%s: a refusal is logged, the request still goes", form)
            << "refuses" << asynchronous << refused;
        QTest::addRow("%s: no service, the request still goes", form) << "absent" << asynchronous << absent;
    }
}

void TestGatewayController::strictKillSwitch()
{
    QFETCH(QString, service);
    QFETCH(bool, asynchronous);
    QFETCH(QString, warning);

    // Declared before the host, so it is destroyed after it and the host never serves an object
    // that is gone.
    AllowanceService source(m_gateway);
    source.allow = service == "allows";
    std::unique_ptr<TestHost> host;
    if (service != "absent") {
        host = std::make_unique<TestHost>(serviceEndpoint, &source);
        QVERIFY(host->isListening());
        // Without this wait the call could find the replica not yet valid and take the path meant
        // for an absent service.
        QTRY_VERIFY_WITH_TIMEOUT(IpcClient::currentInterface()->isReplicaValid(), 5000);
    }
    const QByteArray ok = answerText({});
    m_gateway.setReply(configPath, Reply::json(ok));
    // Capturing starts once the service is connected, because the full list of warnings is
    // compared at the end and lines from the set-up would spoil it.
    MessageLog log;

    // The service answers on this very thread, so an answer at all shows that the thread
    // kept turning while the call waited for it; the timer shows it before the request left.
    bool inCall = false;
    bool firedDuringWait = false;
    // A zero timer fires when the event loop next turns. It records true only if that happens
    // inside the call and before the gateway has a request; a blocking post that sent first, or
    // waited without running events, would leave it false.
    QTimer::singleShot(0, this, [&] { firedDuringWait = inCall && m_gateway.requests().isEmpty(); });

    if (asynchronous) {
        const auto controller = QSharedPointer<GatewayController>::create(m_gateway.baseUrl(), false,
                                                                          requestTimeoutMs, true);
        inCall = true;
        const QFuture<GatewayResult> future = controller->postAsync(configTemplate, samplePayload());
        // Returned before the service could answer and before anything was sent.
        QVERIFY(!future.isFinished());
        QVERIFY(source.calls.isEmpty());
        QVERIFY(m_gateway.requests().isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(future.isFinished(), asyncWaitMs);
        inCall = false;
        QCOMPARE(future.result(), GatewayResult(ErrorCode::NoError, ok));
    } else {
        GatewayController controller(m_gateway.baseUrl(), false, requestTimeoutMs, true);
        QByteArray body;
        inCall = true;
        QCOMPARE(controller.post(configTemplate, samplePayload(), body), ErrorCode::NoError);
        inCall = false;
        QCOMPARE(body, ok);
    }

    QVERIFY(firedDuringWait);
    QCOMPARE(m_gateway.requests().size(), 1);
    if (service == "absent") {
        QVERIFY(source.calls.isEmpty());
    } else {
        QCOMPARE(source.calls, QStringList{"addKillSwitchAllowedRange(127.0.0.1)"});
        // 0 requests at the time of the call: the address was allowed before anything was sent to
        // it.
        QCOMPARE(source.gatewayRequestsAtCall, 0);
    }
    const QStringList warnings = log.messages(QtWarningMsg);
    // Compares the whole list, so an extra warning fails the row just as a missing one does.
    QCOMPARE(warnings, warning.isEmpty() ? QStringList() : QStringList{warning});
}

// Posts from a second thread and checks that the network manager found there belongs to that
// thread and goes away with it.
void TestGatewayController::workerThreadPostsThroughItsOwnManager()
{
    const QByteArray ok = answerText({});
    m_gateway.setReply(configPath, Reply::json(ok));
    std::atomic<int> code = -1;
    // Written by the worker without a lock, as is managerThread; both are read only after wait()
    // has returned, which orders the accesses.
    QByteArray body;
    // Turns null when the manager is destroyed, so the last check can see that without touching a
    // dead object.
    QPointer<QNetworkAccessManager> workerManager;
    QThread *managerThread = nullptr;
    std::atomic<bool> done = false;
    std::unique_ptr<QThread> worker(QThread::create([&] {
        GatewayController controller(m_gateway.baseUrl(), false, requestTimeoutMs, false);
        code = int(controller.post(configTemplate, samplePayload(), body));
        workerManager = qelv::threadNetworkManager();
        managerThread = workerManager->thread();
        done = true;
    }));
    worker->start();
    // The gateway answers on this thread, which must keep turning meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(done, asyncWaitMs);
    // The done flag is set inside the worker function, so the thread may still be finishing. It
    // has to end before its results are read.
    QVERIFY(worker->wait(5000));
    QCOMPARE(code.load(), 0);
    QCOMPARE(body, ok);
    QCOMPARE(managerThread, worker.get());
    QTRY_VERIFY_WITH_TIMEOUT(workerManager.isNull(), 5000);
}

void TestGatewayController::testGatewayServesPlainEndpoints()
{
    // Plain requests and answers pass as they are; a path falls back to its reply without
    // the query.
    const QByteArray valid = R"({"valid":true})";
    m_gateway.setReply("/key/validate", Reply::plain(valid));
    // The escaped "%26" keeps the ampersand inside the value of key; decoded too early it would
    // split the query in two. The check of the recorded path below relies on it staying escaped.
    QNetworkReply *get = qelv::threadNetworkManager()->get(QNetworkRequest(QUrl(m_gateway.baseUrl() + "key/validate?key=a%26b")));
    QSignalSpy finished(get, &QNetworkReply::finished);
    QVERIFY(finished.wait(asyncWaitMs));
    QCOMPARE(get->error(), QNetworkReply::NoError);
    QCOMPARE(get->readAll(), valid);
    get->deleteLater();

    // value(0) gives a default request if none was recorded, so the comparisons fail in the normal
    // way instead of hitting an out-of-range access.
    const TestGateway::Request request = m_gateway.requests().value(0);
    QCOMPARE(request.http.method, QByteArray("GET"));
    QCOMPARE(request.http.path, QStringLiteral("/key/validate?key=a%26b"));
    QVERIFY(!request.hasEnvelope);

    // An envelope request to a path nothing was scripted for: the gateway's own not-found.
    GatewayController controller(m_gateway.baseUrl(), false, requestTimeoutMs, false);
    QByteArray body;
    QCOMPARE(controller.post("%1v1/unknown", samplePayload(), body), ErrorCode::ApiNotFoundError);
    // The error body reaches the caller as readable JSON, so the gateway's own not-found answer
    // passes through the same decryption as a scripted one.
    QCOMPARE(QJsonDocument::fromJson(body).object().value("http_status").toInt(), 404);
}

// Creates a QCoreApplication, which supplies the event loop for sockets and timers without needing
// a display. The .moc include that follows is required because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestGatewayController)
#include "tst_gatewaycontroller.moc"
