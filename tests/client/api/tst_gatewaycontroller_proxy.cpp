// The gateway client's proxy route against local HTTPS servers: the direct gateway that
// fails as blocked, the storage that lists the relays and the relays themselves. The
// production storage answers are sealed by openssl, not by the code under test.

#include "buildconstants.h"
#include "gatewaycontroller.h"
#include "gatewayrequestdata.h"
#include "messagelog.h"
#include "testgateway.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSharedPointer>
#include <QTest>

#include <memory>

using qelv::ErrorCode;
using testsupport::MessageLog;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

// The controller receives the template and puts its base URL in place of %1, while the servers see
// configPath. Both must name the same route, because replies and request counts are looked up by
// configPath. The base URLs end in a slash, so none stands between %1 and v1.
const QString configTemplate = QStringLiteral("%1v1/config");
const QString configPath = QStringLiteral("/v1/config");
const QString healthPath = QStringLiteral("/lmbd-health");
// The wait for a future is longer than one request's time-out, 30 s against 20 s, so a request
// that times out is reported with its own code before postAsync() gives up with -1.
constexpr int requestTimeoutMs = 20000;
constexpr int asyncWaitMs = 30000;
// sealed() encrypts under these bytes and useStorage() hands the same ones to the controller. If
// the two ever differed, no production list would decrypt.
const QByteArray keyMaterial = "storage-key-material-5d2a";
// Stands in every storage answer and relay answer; no log line may carry it.
const QByteArray marker = "relay-4b9e07";
// What a censor's box answers in place of the gateway: the route is worth trying.
const Reply blockedPage = Reply::plain("<html><body>blocked</body></html>");

// The "from" field tells which relay's answer reached the caller: okAnswer("two") gives
// {"from":"two","marker":"relay-4b9e07"}. The text is compact and QJsonObject keeps its keys
// sorted, so tests can compare it byte for byte.
QByteArray okAnswer(const char *from)
{
    return QJsonDocument(QJsonObject{{"from", from}, {"marker", QString::fromLatin1(marker)}})
        .toJson(QJsonDocument::Compact);
}

// Empty arguments leave service_type and user_country_code out of the JSON altogether, which is
// how the tests ask for a call that looks up only the shared lists.
QJsonObject payload(const QString &serviceType, const QString &country)
{
    GatewayRequestData data;
    data.appVersion = QStringLiteral("4.8.14.219");
    data.serviceType = serviceType;
    data.userCountryCode = country;
    data.authData = QJsonObject{{QStringLiteral("api_key"), QStringLiteral("sub-key-0123456789")}};
    return data.buildGatewayRequestJson();
}

// This is the plain form of a storage list, a JSON array of relay base URLs in the order in which
// they are to be tried; no list gives [].
QByteArray listText(const QStringList &proxies)
{
    return QJsonDocument(QJsonArray::fromStringList(proxies)).toJson(QJsonDocument::Compact);
}

// The production storage's form: Base64 of AES-256-CBC under the first 32 bytes of the
// material's SHA-512 as the key and the next 16 as the IV.
QByteArray sealed(const QByteArray &plain)
{
    // The material goes in on standard input and the raw digest comes back. It must be exactly 64
    // bytes, since 48 of them are cut out below as key and IV.
    const testsupport::ProgramResult digest = testsupport::runTool("openssl", {"dgst", "-sha512", "-binary"}, keyMaterial);
    if (!digest.ok() || digest.out.size() != 64)
        return {};
    // openssl takes the key and the IV as hex, 64 and 32 digits here. With -a -A the Base64 comes
    // out as one line without breaks.
    const testsupport::ProgramResult encrypted = testsupport::runTool(
        "openssl", {"enc", "-aes-256-cbc", "-K", QString::fromLatin1(digest.out.left(32).toHex()), "-iv",
                    QString::fromLatin1(digest.out.mid(32, 16).toHex()), "-a", "-A"},
        plain);
    // A failed tool yields an empty array, so the storage would then serve an empty body and the
    // test that needed the list fails on its result code.
    return encrypted.ok() ? encrypted.out : QByteArray();
}

// Order and repeats are kept, so comparing with a literal list checks which paths were asked, in
// which order and how often.
QStringList pathsOf(const QList<TestGateway::Request> &requests)
{
    QStringList paths;
    for (const TestGateway::Request &request : requests)
        paths << request.http.path;
    return paths;
}

} // namespace

// The five servers start once and serve every test, while each call builds a new
// GatewayController. What passes from one call to the next is the controller's static state: the
// cached relay, the storage lists with their key material, and the shuffle switch. init()
// therefore resets the cache and the lists before each row. Tests compare result codes, bodies and
// the request lists of the servers, which show the route a call really took.
class TestGatewayControllerProxy : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void buildHasNoStorage();
    void emptyStorageListsChangeNothing();
    void storageUrls_data();
    void storageUrls();
    void storageAnswers_data();
    void storageAnswers();
    void healthyProxyBecomesTheCache_data();
    void healthyProxyBecomesTheCache();
    void failingCachedProxyMakesItTryAll();
    void certificateErrorRejectsAProxy_data();
    void certificateErrorRejectsAProxy();
    void storageBasesAreShuffled();

private:
    // The blocking and the asynchronous form of one call, with the direct attempt blocked.
    int postBlocking(bool dev, const QJsonObject &apiPayload, QByteArray *body = nullptr);
    int postAsync(bool dev, const QJsonObject &apiPayload, QByteArray *body = nullptr);
    void useStorage(const QStringList &bases, bool dev = false);
    // One server plays several storage bases, told apart by the first path segment. For the name
    // "one" the controller appends its file name to the trailing slash, and the server sees
    // /one/endpoints.json.
    QString storageBase(const char *name) const { return m_storage.baseUrl() + name + "/"; }
    void verifyNothingSecretLogged(const MessageLog &log) const;

    TestGateway m_gateway;
    TestGateway m_storage;
    TestGateway m_relayOne;
    TestGateway m_relayTwo;
    // This server is started with startUntrusted(), so the client must break off in the TLS
    // handshake and its request list has to stay empty.
    TestGateway m_untrusted;
};

void TestGatewayControllerProxy::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("openssl");
    QVERIFY(m_gateway.start());
    QVERIFY(m_storage.start());
    QVERIFY(m_relayOne.start());
    QVERIFY(m_relayTwo.start());
    QVERIFY(m_untrusted.startUntrusted());
    // Most tests compare exact request orders, so the lists must be walked as written. Only
    // storageBasesAreShuffled() turns shuffling on.
    GatewayController::setProxyShuffleForTesting(false);
}

void TestGatewayControllerProxy::init()
{
    // Clearing comes first, because the blocked page set below has to survive it. Without it,
    // requests from the row before would count in this one.
    for (TestGateway *server : {&m_gateway, &m_storage, &m_relayOne, &m_relayTwo, &m_untrusted})
        server->clear();
    // Blocking is the default for every test, so a call has a reason to leave the direct route. A
    // test that needs another direct outcome sets its own reply over this one.
    m_gateway.setReply(configPath, blockedPage);
    // An empty URL means that no relay is cached. A relay left over from an earlier test would be
    // asked in place of the gateway.
    GatewayController::setProxyUrlForTesting(QString());
    GatewayController::setProxyStorageForTesting(QString(), QString(), QByteArray());
}

void TestGatewayControllerProxy::cleanupTestCase()
{
    // The switch is static and outlives this object, so it is set back to shuffling after the last
    // test.
    GatewayController::setProxyShuffleForTesting(true);
}

int TestGatewayControllerProxy::postBlocking(bool dev, const QJsonObject &apiPayload, QByteArray *body)
{
    // The controller lives for this one call only, so anything a second call remembers must have
    // come through the static state.
    GatewayController controller(m_gateway.baseUrl(), dev, requestTimeoutMs, false);
    QByteArray answer;
    const int code = int(controller.post(configTemplate, apiPayload, answer));
    if (body)
        *body = answer;
    return code;
}

// Returns the same kind of code as postBlocking(), or -1 when the future has not finished within
// asyncWaitMs. No test expects -1, so a hanging call shows up as a wrong code.
int TestGatewayControllerProxy::postAsync(bool dev, const QJsonObject &apiPayload, QByteArray *body)
{
    const auto controller = QSharedPointer<GatewayController>::create(m_gateway.baseUrl(), dev, requestTimeoutMs, false);
    const QFuture<GatewayResult> future = controller->postAsync(configTemplate, apiPayload);
    // qWaitFor() runs the event loop, without which the asynchronous request would not move on.
    // The local pointer keeps the controller alive meanwhile.
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, asyncWaitMs))
        return -1;
    if (body)
        *body = future.result().second;
    return int(future.result().first);
}

void TestGatewayControllerProxy::useStorage(const QStringList &bases, bool dev)
{
    // The bases travel as one string, and the space after each comma makes the controller cope
    // with blanks between entries.
    const QString list = bases.join(QStringLiteral(", "));
    // Only the list of the chosen environment is filled and the other stays empty, so a controller
    // that read the wrong one would find no storage and the relay would not be reached.
    GatewayController::setProxyStorageForTesting(dev ? QString() : list, dev ? list : QString(), keyMaterial);
}

// Every captured line of any level is searched. A failing QVERIFY2 marks the test as failed but
// returns only from this helper, not from its caller.
void TestGatewayControllerProxy::verifyNothingSecretLogged(const MessageLog &log) const
{
    const QList<QByteArray> secrets{marker, keyMaterial, marker.toBase64()};
    for (const QString &line : log.all())
        for (const QByteArray &secret : secrets)
            QVERIFY2(!line.toUtf8().contains(secret), qPrintable(line));
}

// Pins that neither storage list is compiled into this test build, so the bases used elsewhere in
// the tests are those given through useStorage().
void TestGatewayControllerProxy::buildHasNoStorage()
{
    QCOMPARE(QByteArray(qelv::build::proxyStorageUrls), QByteArray());
    QCOMPARE(QByteArray(qelv::build::devProxyStorageUrls), QByteArray());
}

void TestGatewayControllerProxy::emptyStorageListsChangeNothing()
{
    // A time-out, the direct attempt's own outcome, for the blocking form; the route's
    // "no relay" for the asynchronous one.
    m_gateway.setReply(configPath, Reply::stalled());
    // Runs one call in either form with a time-out of 1500 ms instead of 20 s, as the gateway
    // accepts the request and never answers.
    const auto timedOut = [this](bool asynchronous) {
        const auto controller = QSharedPointer<GatewayController>::create(m_gateway.baseUrl(), false, 1500, false);
        if (!asynchronous) {
            QByteArray body;
            return int(controller->post(configTemplate, payload("qelv-access", "DE"), body));
        }
        const QFuture<GatewayResult> future = controller->postAsync(configTemplate, payload("qelv-access", "DE"));
        return QTest::qWaitFor([&] { return future.isFinished(); }, asyncWaitMs) ? int(future.result().first) : -1;
    };
    QCOMPARE(timedOut(false), 1103);
    QCOMPARE(timedOut(true), 1100);
    // One request per form: with no storage to ask, the gateway is not tried a second time.
    QCOMPARE(pathsOf(m_gateway.requests()), QStringList({configPath, configPath}));
    QCOMPARE(GatewayController::proxyUrlForTesting(), QString());
}

// The order goes by list, not by base: the service's own list is asked at both bases before the
// shared endpoints.json at both. With a service type that makes four requests, without one it
// makes two.
void TestGatewayControllerProxy::storageUrls_data()
{
    QTest::addColumn<QString>("serviceType");
    QTest::addColumn<QString>("country");
    QTest::addColumn<QStringList>("paths");

    QTest::newRow("no service type: only the shared lists")
        << QString() << QString() << QStringList{"/one/endpoints.json", "/two/endpoints.json"};
    QTest::newRow("no country: the service's list still, ending in a dash")
        << "qelv-access" << QString()
        << QStringList{"/one/ZW5kcG9pbnRzLXFlbHYtYWNjZXNzLQ.json", "/two/ZW5kcG9pbnRzLXFlbHYtYWNjZXNzLQ.json",
                       "/one/endpoints.json", "/two/endpoints.json"};
    QTest::newRow("service and country, URL-safe Base64 without padding")
        << "test~?" << "de"
        << QStringList{"/one/ZW5kcG9pbnRzLXRlc3R-Py1kZQ.json", "/two/ZW5kcG9pbnRzLXRlc3R-Py1kZQ.json",
                       "/one/endpoints.json", "/two/endpoints.json"};
}

void TestGatewayControllerProxy::storageUrls()
{
    QFETCH(QString, serviceType);
    QFETCH(QString, country);
    QFETCH(QStringList, paths);

    // Nothing is stored: every storage URL is asked in turn, then the direct outcome stands.
    useStorage({storageBase("one"), storageBase("two")});
    // The blocking form gives back the code of the blocked direct attempt, 1106, once the storage
    // has led nowhere.
    QCOMPARE(postBlocking(false, payload(serviceType, country)), 1106);
    QCOMPARE(pathsOf(m_storage.requests()), paths);
    for (const TestGateway::Request &request : m_storage.requests()) {
        QCOMPARE(request.http.method, QByteArray("GET"));
        QCOMPARE(request.http.header("content-type"), QByteArray("application/json"));
    }

    // The request list adds up over calls, so it is emptied before the asynchronous form is
    // compared with the same paths.
    m_storage.clear();
    // This form asks the same URLs in the same order but ends with its own code for a missing
    // relay, 1100 instead of 1106.
    QCOMPARE(postAsync(false, payload(serviceType, country)), 1100);
    QCOMPARE(pathsOf(m_storage.requests()), paths);
}

// storageRequests tells whether the search went on: 1 means the second base was never asked, 2
// that the first answer was passed over. The second base always names the working relay, so a
// search that wrongly went on would end in success.
void TestGatewayControllerProxy::storageAnswers_data()
{
    QTest::addColumn<bool>("dev");
    QTest::addColumn<bool>("firstDecrypts"); // else the first storage answer is no ciphertext
    QTest::addColumn<QStringList>("firstList");
    QTest::addColumn<int>("storageRequests");
    QTest::addColumn<bool>("relayed");

    // An empty list is a valid answer and not a failure. The relay that the second base would have
    // named is not found, and the call ends with an error.
    QTest::newRow("a list that decrypts to [] ends the search") << false << true << QStringList{} << 1 << false;
    QTest::newRow("the first list names the relay") << false << true << QStringList{"relay"} << 1 << true;
    QTest::newRow("an answer that does not decrypt is skipped")
        << false << false << QStringList{"relay"} << 2 << true;
    QTest::newRow("development storage answers in plain text") << true << true << QStringList{"relay"} << 1 << true;
}

void TestGatewayControllerProxy::storageAnswers()
{
    QFETCH(bool, dev);
    QFETCH(bool, firstDecrypts);
    QFETCH(QStringList, firstList);
    QFETCH(int, storageRequests);
    QFETCH(bool, relayed);

    const QString relay = m_relayOne.baseUrl();
    // The word "relay" in the row is only a mark; what counts is whether the list is empty. The
    // real base URL, with the server's port, is put in here.
    const QStringList named = firstList.isEmpty() ? QStringList() : QStringList{relay};
    // Development lists go out as bare JSON, production lists through openssl, so the controller
    // has to treat the two environments differently to read both.
    const auto storageReply = [dev](const QStringList &proxies) {
        const QByteArray text = listText(proxies);
        return Reply::plain(dev ? text : sealed(text));
    };
    // The marker sits inside the broken answer, so a log line that quoted the answer would be
    // caught. The whole text is 28 bytes long, 15 before the marker, 12 of marker and one after
    // it.
    const QByteArray garbage = "not ciphertext " + marker + "!";
    const Reply first = firstDecrypts ? storageReply(named) : Reply::plain(garbage);
    const Reply second = storageReply({relay});
    // The relay must pass the health check as well as answer the request, because a relay found
    // through a storage list is first asked on healthPath.
    m_relayOne.setReply(healthPath, Reply::plain("ok"));
    m_relayOne.setReply(configPath, Reply::json(okAnswer("relay")));
    useStorage({storageBase("one"), storageBase("two")}, dev);

    for (const bool asynchronous : {false, true}) {
        // The second pass must start like the first. If the relay cached by the blocking pass
        // stayed in place, the asynchronous one would go straight to it and ask no storage.
        m_storage.clear();
        m_storage.setReply("/one/endpoints.json", first);
        m_storage.setReply("/two/endpoints.json", second);
        GatewayController::setProxyUrlForTesting(QString());
        // The log is created anew in each pass, so the count of one critical line below covers a
        // single call.
        MessageLog log;
        QByteArray body;
        const int code = asynchronous ? postAsync(dev, payload(QString(), QString()), &body)
                                      : postBlocking(dev, payload(QString(), QString()), &body);
        // Without a relay the two forms differ: the blocking one keeps the direct attempt's 1106,
        // the asynchronous one reports 1100.
        QCOMPARE(code, relayed ? 0 : (asynchronous ? 1100 : 1106));
        if (relayed)
            QCOMPARE(body, okAnswer("relay"));
        QCOMPARE(m_storage.requests().size(), storageRequests);
        // A relay that answered is remembered, while a search without a result leaves the cache
        // empty.
        QCOMPARE(GatewayController::proxyUrlForTesting(), relayed ? relay : QString());
        // The two forms word the failure differently, and the shorter text does not occur in the
        // longer one, so each form must write its own line. It must be a single line and name the
        // size, here "answer of 28 bytes".
        if (!firstDecrypts) {
            // Its size only.
            const QString expected = asynchronous
                ? QStringLiteral("error decrypting payload")
                : QStringLiteral("error loading private key from environment variables or decrypting payload");
            const QStringList lines = log.messages(QtCriticalMsg).filter(expected);
            QCOMPARE(lines.size(), 1);
            QVERIFY2(lines.first().contains(QStringLiteral("answer of %1 bytes").arg(garbage.size())),
                     qPrintable(lines.first()));
        }
        verifyNothingSecretLogged(log);
    }
}

void TestGatewayControllerProxy::healthyProxyBecomesTheCache_data()
{
    QTest::addColumn<bool>("asynchronous");
    QTest::newRow("blocking") << false;
    QTest::newRow("asynchronous") << true;
}

void TestGatewayControllerProxy::healthyProxyBecomesTheCache()
{
    QFETCH(bool, asynchronous);

    // The first relay is down, the second is healthy but answers as blocked, the third works.
    TestGateway relayThree;
    QVERIFY(relayThree.start());
    // Connections to this address are refused, which stands for a relay that is down. It is listed
    // first, so the search has to get past it.
    testsupport::RefusedPort down;
    m_relayOne.setReply(healthPath, Reply::plain("ok"));
    m_relayOne.setReply(configPath, blockedPage);
    relayThree.setReply(healthPath, Reply::plain("ok"));
    relayThree.setReply(configPath, Reply::json(okAnswer("three")));
    // Only the shared list is stored. The call names a service, so the service's own list is asked
    // first, found missing, and the search moves on to this one.
    m_storage.setReply("/one/endpoints.json",
                       Reply::plain(sealed(listText({down.baseUrl(), m_relayOne.baseUrl(), relayThree.baseUrl()}))));
    useStorage({storageBase("one")});

    QByteArray body;
    const int code = asynchronous ? postAsync(false, payload("qelv-access", "DE"), &body)
                                  : postBlocking(false, payload("qelv-access", "DE"), &body);
    // The first healthy relay is cached, whatever its answer then.
    QCOMPARE(pathsOf(m_relayOne.requestsTo(healthPath)), QStringList{healthPath});
    // The health checks stop at the first relay that passes, so the third one must not have been
    // checked at all.
    QVERIFY(relayThree.requestsTo(healthPath).isEmpty());
    // value(0) yields an empty request when the gateway saw none, so the comparisons below fail
    // instead of reading past the end of the list.
    const TestGateway::Request direct = m_gateway.requestsTo(configPath).value(0);
    for (const TestGateway::Request &relayed : m_relayOne.requestsTo(configPath) + relayThree.requestsTo(configPath)) {
        // The same prepared request, not a new one.
        QCOMPARE(relayed.requestId, direct.requestId);
        QCOMPARE(relayed.http.body, direct.http.body);
        QVERIFY(relayed.envelopeError.isEmpty());
    }
    if (asynchronous) {
        // One request through the first healthy relay, and no other.
        QCOMPARE(code, 1106);
        QCOMPARE(m_relayOne.requestsTo(configPath).size(), 1);
        QCOMPARE(relayThree.requests().size(), 0);
        QCOMPARE(GatewayController::proxyUrlForTesting(), m_relayOne.baseUrl());
    } else {
        // The cached relay, then every listed one until one answers.
        QCOMPARE(code, 0);
        QCOMPARE(body, okAnswer("three"));
        // The first relay is asked twice: once as the newly cached relay, then again at its place
        // in the list after the refused address. Both times it answers as blocked, so the third
        // relay gets its first request and takes over the cache.
        QCOMPARE(m_relayOne.requestsTo(configPath).size(), 2);
        QCOMPARE(relayThree.requestsTo(configPath).size(), 1);
        QCOMPARE(GatewayController::proxyUrlForTesting(), relayThree.baseUrl());

        // The next call goes straight to the cache.
        m_gateway.clear();
        m_storage.clear();
        QCOMPARE(postBlocking(false, payload("qelv-access", "DE"), &body), 0);
        // The third relay's request list was not cleared, so the count is the one request from
        // before plus the one from this call.
        QCOMPARE(relayThree.requestsTo(configPath).size(), 2);
        QVERIFY(m_gateway.requests().isEmpty());
        QVERIFY(m_storage.requests().isEmpty());
    }
}

void TestGatewayControllerProxy::failingCachedProxyMakesItTryAll()
{
    // The cache stands in for the gateway; once it fails, no health check, every relay in
    // turn, the cached one again included.
    m_relayOne.setReply(configPath, blockedPage);
    m_relayTwo.setReply(configPath, Reply::json(okAnswer("two")));
    m_storage.setReply("/one/endpoints.json",
                       Reply::plain(sealed(listText({m_relayOne.baseUrl(), m_relayTwo.baseUrl()}))));
    useStorage({storageBase("one")});
    // The cache is set by hand, so the call starts as if an earlier one had found this relay.
    GatewayController::setProxyUrlForTesting(m_relayOne.baseUrl());

    QByteArray body;
    QCOMPARE(postBlocking(false, payload("qelv-access", "DE"), &body), 0);
    QCOMPARE(body, okAnswer("two"));
    QVERIFY(m_gateway.requests().isEmpty());
    // The three requests are the attempt in place of the gateway, the attempt as the cached relay,
    // and its turn as first in the list. A health check would show here as another path.
    QCOMPARE(pathsOf(m_relayOne.requests()), QStringList({configPath, configPath, configPath}));
    QCOMPARE(pathsOf(m_relayTwo.requests()), QStringList{configPath});
    // The relay that answered replaces the failing one, so the next call does not repeat this
    // detour.
    QCOMPARE(GatewayController::proxyUrlForTesting(), m_relayTwo.baseUrl());
}

void TestGatewayControllerProxy::certificateErrorRejectsAProxy_data()
{
    QTest::addColumn<bool>("asynchronous");
    QTest::newRow("blocking") << false;
    QTest::newRow("asynchronous") << true;
}

void TestGatewayControllerProxy::certificateErrorRejectsAProxy()
{
    QFETCH(bool, asynchronous);

    // The untrusted relay is given perfect answers, so only its certificate can rule it out. If
    // the client accepted it, the body would say "untrusted".
    m_untrusted.setReply(healthPath, Reply::plain("ok"));
    m_untrusted.setReply(configPath, Reply::json(okAnswer("untrusted")));
    m_relayTwo.setReply(healthPath, Reply::plain("ok"));
    m_relayTwo.setReply(configPath, Reply::json(okAnswer("two")));
    // The untrusted relay comes first in the list, so it has to be tried and rejected before the
    // second one gets its turn.
    m_storage.setReply("/one/endpoints.json",
                       Reply::plain(sealed(listText({m_untrusted.baseUrl(), m_relayTwo.baseUrl()}))));
    useStorage({storageBase("one")});
    if (!asynchronous) {
        // A cached relay that fails sends the blocking form through every listed one.
        m_relayOne.setReply(configPath, blockedPage);
        GatewayController::setProxyUrlForTesting(m_relayOne.baseUrl());
    }

    MessageLog log;
    QByteArray body;
    const int code = asynchronous ? postAsync(false, payload("qelv-access", "DE"), &body)
                                  : postBlocking(false, payload("qelv-access", "DE"), &body);
    QCOMPARE(code, 0);
    QCOMPARE(body, okAnswer("two"));
    // A relay that failed its certificate check must not be remembered; the cache goes to the one
    // that answered.
    QCOMPARE(GatewayController::proxyUrlForTesting(), m_relayTwo.baseUrl());
    // Nothing got past the handshake with the untrusted one.
    QVERIFY(m_untrusted.requests().isEmpty());
    // Asynchronous: its health check failed; blocking: the cached relay, the untrusted one
    // and the next were tried.
    QCOMPARE(log.messages(QtDebugMsg).filter("go to the next proxy endpoint").size(), asynchronous ? 1 : 3);
    verifyNothingSecretLogged(log);
}

void TestGatewayControllerProxy::storageBasesAreShuffled()
{
    // Nothing stored: the blocking form asks both bases, in an order of its own each time.
    GatewayController::setProxyShuffleForTesting(true);
    useStorage({storageBase("one"), storageBase("two")});
    QSet<QString> firstAsked;
    // The loop ends as soon as each base has been asked first once. With a fair shuffle of two, 40
    // calls all starting with the same base have a chance of 2 in 2^40, so a failure here points
    // to a missing shuffle.
    for (int i = 0; i < 40 && firstAsked.size() < 2; ++i) {
        m_storage.clear();
        QCOMPARE(postBlocking(false, payload(QString(), QString())), 1106);
        // Both bases are asked whatever the order, and the check also guarantees that first()
        // below has an element.
        QCOMPARE(m_storage.requests().size(), 2);
        firstAsked.insert(m_storage.requests().first().http.path);
    }
    // Shuffling goes off before the last comparison, so the fixed order is back whether that
    // comparison passes or fails.
    GatewayController::setProxyShuffleForTesting(false);
    QCOMPARE(firstAsked, QSet<QString>({"/one/endpoints.json", "/two/endpoints.json"}));
}

QTEST_GUILESS_MAIN(TestGatewayControllerProxy)
#include "tst_gatewaycontroller_proxy.moc"
