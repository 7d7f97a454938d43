/*
 * Drives KeyActivationController against a local HTTPS server that plays the API host. A key goes
 * through two steps there, a GET that checks it and a POST that redeems it, and the tests fix
 * which answer to one leads to the other. Every result signal is written down as a line of text in
 * m_events, and the tests wait for those lines and then count the requests the server received.
 * validateKey() goes on to redeem an unused key by itself, while validateExternalKey() stops and
 * asks for confirmation. Each test gets a new controller, which must be pointed at the local
 * server before its first call.
 */
#include "keyactivationcontroller.h"
#include "logger.h"
#include "testgateway.h"
#include "testsupport.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QUrl>

#include <memory>

using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

// The check carries its key in the query. A reply set under this bare path serves it whatever the
// key, and one set under the path with its query takes precedence.
const QString checkPath = QStringLiteral("/key/validate");
const QString activatePath = QStringLiteral("/v1/activate");
const QString key = QStringLiteral("ABCDE-FGHIJ-KLMNO-PQRST-UVWXY-Z");
// Results may take up to 20 s, well above the worst case of a lost redemption, which is a time-out
// of 2 s followed by a check with another 2 s.
constexpr int asyncWaitMs = 20000;
// The redemption that times out waits this long; the check after it gets as long.
constexpr int shortTimeoutMs = 2000;

Reply json(const QJsonObject &answer, int status = 200)
{
    return Reply::plain(QJsonDocument(answer).toJson(QJsonDocument::Compact), status);
}

// For bodies that must reach the controller exactly as written, such as HTML, an empty object or a
// refusal with its detail text.
Reply text(const QByteArray &body, int status)
{
    return Reply::plain(body, status);
}

// The controller looks for its fields inside a "response" object, so successful answers are
// wrapped in one.
QJsonObject response(const QJsonObject &fields)
{
    return QJsonObject{{"response", fields}};
}

const Reply unusedTimeKey = json(response({{"activated", false}, {"kind", "time"}, {"days", 30}}));
const Reply redeemed = json(response({{"subscription_id", "sub-after-redeem"}}));
// Carries the same subscription as the redeemed answer. In the rows of redemption() where the POST
// fails, the id in keyActivated can therefore only have come from the check after it.
const Reply checkShowsRedeemed = json(response({{"activated", true}, {"subscription_id", "sub-after-redeem"}}));

} // namespace

// The server lives for the whole run, while the controller and the recorded events are new for
// each test row. m_events grows during a test and is not emptied between calls, so each later
// expectation repeats the earlier lines.
class TestKeyActivationController : public QObject
{
    Q_OBJECT

private:
    // Declared first, so it is in place before the server and the controller are built and goes
    // away only after both.
    testsupport::TemporaryHome m_home;
    TestGateway m_gateway;
    std::unique_ptr<KeyActivationController> m_controller;
    QStringList m_events;

    // Every result signal, in order, with its arguments.
    void record(KeyActivationController *controller)
    {
        connect(controller, &KeyActivationController::keyAlreadyLinked, this,
                [this](const QString &id) { m_events.append("keyAlreadyLinked(" + id + ")"); });
        // The test key is shortened to the word "key", and any other code is written out in full.
        // The bool is printed as a number, so a lite key with 50 GiB reads
        // keyValidationPassed(key, 0, 50, 1).
        connect(controller, &KeyActivationController::keyValidationPassed, this,
                [this](const QString &code, int days, int gib, bool lite) {
                    m_events.append(QStringLiteral("keyValidationPassed(%1, %2, %3, %4)")
                                        .arg(code == key ? "key" : code)
                                        .arg(days)
                                        .arg(gib)
                                        .arg(lite));
                });
        // Same layout as keyValidationPassed. Only the name differs, and that tells a key waiting
        // for the user from one being redeemed at once.
        connect(controller, &KeyActivationController::keyConfirmationRequired, this,
                [this](const QString &code, int days, int gib, bool lite) {
                    m_events.append(QStringLiteral("keyConfirmationRequired(%1, %2, %3, %4)")
                                        .arg(code == key ? "key" : code)
                                        .arg(days)
                                        .arg(gib)
                                        .arg(lite));
                });
        connect(controller, &KeyActivationController::keyActivated, this,
                [this](const QString &id) { m_events.append("keyActivated(" + id + ")"); });
        connect(controller, &KeyActivationController::emailRequired, this,
                [this] { m_events.append("emailRequired()"); });
        connect(controller, &KeyActivationController::keyErrorOccurred, this,
                [this](const QString &message) { m_events.append("keyErrorOccurred(" + message + ")"); });
    }
    // Waits for as many results as expected; true when they are the expected ones.
    bool waitForEvents(const QStringList &expected)
    {
        // The wait ends once enough events are there, then the whole list is compared, so a wrong,
        // extra or misplaced event fails. An event that comes after the expected number is not
        // waited for.
        return QTest::qWaitFor([&] { return m_events.size() >= expected.size(); }, asyncWaitMs)
            && m_events == expected;
    }
    // The recorded path includes the query, which differs with each key, so checks are found by
    // their prefix instead of by an exact path.
    QList<TestGateway::Request> checks() const
    {
        QList<TestGateway::Request> found;
        for (const TestGateway::Request &request : m_gateway.requests()) {
            if (request.http.path.startsWith(checkPath + "?"))
                found.append(request);
        }
        return found;
    }
    QJsonObject lastActivationBody() const
    {
        const QList<TestGateway::Request> posts = m_gateway.requestsTo(activatePath);
        // Without any POST, or with a body that is no JSON object, the result is an empty object,
        // and comparisons with it fail plainly.
        return posts.isEmpty() ? QJsonObject() : QJsonDocument::fromJson(posts.last().http.body).object();
    }

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void keyCheck_data();
    void keyCheck();
    void redemption_data();
    void redemption();
    void emailRequiredThenGiven();
    void requestsAsTheApiHostWantsThem();
    void keyIsPercentEncoded_data();
    void keyIsPercentEncoded();
    void keyFromOutsideWaitsForConfirmation_data();
    void keyFromOutsideWaitsForConfirmation();
    void callsFromAnotherThread();
    void noKeyOrAnswerInTheLogFile();
};

void TestKeyActivationController::initTestCase()
{
    QVERIFY(m_home.isValid());
    QVERIFY(m_gateway.start());
}

void TestKeyActivationController::init()
{
    m_gateway.clear();
    m_events.clear();
    m_controller = std::make_unique<KeyActivationController>();
    // Has to come before any call, as the controller would otherwise turn to its regular host.
    m_controller->setApiHostForTesting(m_gateway.hostAndPort());
    record(m_controller.get());
}

void TestKeyActivationController::cleanup()
{
    // Destroying the controller drops its connections, so an answer that arrives late cannot add
    // an event to the next test.
    m_controller.reset();
}

// Each row pairs one answer to the check with the signals it must cause. Where redeems is true,
// the controller carries on to the activation without a further call, which gives a second signal.
void TestKeyActivationController::keyCheck_data()
{
    QTest::addColumn<Reply>("check");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<bool>("redeems");

    // The inner Key object wins over the fields around it: it says activated, the outer one says
    // not, and the key counts as linked.
    QTest::newRow("already linked, inside instance and Key")
        << json(response({{"instance", QJsonObject{{"Key", QJsonObject{{"activated", true},
                                                                      {"subscription_id", "sub-linked"}}}}},
                          {"activated", false}}))
        << QStringList{"keyAlreadyLinked(sub-linked)"} << false;
    // An activated key is linked only if a subscription id comes with it. Without one there is
    // nothing to open, so an error is reported.
    QTest::newRow("already activated, no subscription")
        << json(response({{"activated", true}})) << QStringList{"keyErrorOccurred(Key is already activated)"}
        << false;
    QTest::newRow("lite key: its offer, then a redemption")
        << json(response({{"activated", false}, {"kind", "lite"}, {"traffic_gib", 50}}))
        << QStringList{"keyValidationPassed(key, 0, 50, 1)", "keyActivated(sub-after-redeem)"} << true;
    QTest::newRow("time key: its days")
        << unusedTimeKey << QStringList{"keyValidationPassed(key, 30, 0, 0)", "keyActivated(sub-after-redeem)"}
        << true;
    // An empty Key object does not hide the outer fields; they are used as if it were not there.
    QTest::newRow("empty Key object: the response's fields")
        << json(response({{"instance", QJsonObject{{"Key", QJsonObject()}}}, {"activated", true},
                          {"subscription_id", "sub-outer"}}))
        << QStringList{"keyAlreadyLinked(sub-outer)"} << false;
    // A 200 whose body cannot be parsed leaves every field at its default. That reads as not
    // activated, with 0 days, 0 GiB and not lite, and the redemption goes ahead.
    QTest::newRow("answer that is no JSON: an unused key")
        << text("<html>ok</html>", 200)
        << QStringList{"keyValidationPassed(key, 0, 0, 0)", "keyActivated(sub-after-redeem)"} << true;
    // The detail text decides here, not the status alone: another 400 further down, with a
    // different detail, gives the general connection message.
    QTest::newRow("typo") << text(R"({"detail": "Key is not valid"})", 400)
                          << QStringList{"keyErrorOccurred(Check the key — looks like a typo)"} << false;
    QTest::newRow("unknown key") << text("{}", 404) << QStringList{"keyErrorOccurred(This key does not exist)"}
                                 << false;
    QTest::newRow("other refusal") << text(R"({"detail": "bad"})", 400)
                                   << QStringList{"keyErrorOccurred(Connection failed, try again)"} << false;
    QTest::newRow("server error") << text("oops", 502)
                                  << QStringList{"keyErrorOccurred(Connection failed, try again)"} << false;
}

void TestKeyActivationController::keyCheck()
{
    QFETCH(Reply, check);
    QFETCH(QStringList, events);
    QFETCH(bool, redeems);

    m_gateway.setReply(checkPath, check);
    m_gateway.setReply(activatePath, redeemed);
    m_controller->validateKey(key);
    QVERIFY2(waitForEvents(events), qPrintable(m_events.join("; ")));
    QCOMPARE(checks().size(), 1);
    // A linked or refused key must not reach the activation path, and an unused one must reach it
    // exactly once.
    QCOMPARE(m_gateway.requestsTo(activatePath).size(), redeems ? 1 : 0);
    if (redeems) {
        const QJsonObject body = lastActivationBody();
        // The fields without a value are sent as explicit nulls. Leaving them out would make the
        // objects differ and fail the comparison.
        QCOMPARE(body, (QJsonObject{{"code", key}, {"email", QJsonValue::Null}, {"subscription_id", QJsonValue::Null}}));
    }
}

// After a failed redemption the key may or may not have been used. A time-out, a closed
// connection, a 500 and an "already activated" refusal are settled by one more check; the other
// outcomes are final. Those final rows still offer a check answer that shows the key redeemed, so
// a needless check would change the result as well as the count.
void TestKeyActivationController::redemption_data()
{
    QTest::addColumn<Reply>("activation");
    QTest::addColumn<Reply>("recheck");
    QTest::addColumn<QStringList>("events");
    QTest::addColumn<int>("rechecks");
    // Qt sends a request once more when the connection closes before any answer.
    QTest::addColumn<bool>("resentOnClose");

    const QString failed = "keyErrorOccurred(Connection failed, try again)";
    const Reply stillUnused = unusedTimeKey;
    // 503 is kept apart from other server errors: it states that the key was not used, so there is
    // nothing to check.
    QTest::newRow("no servers: the exact text, no check")
        << text("busy", 503) << checkShowsRedeemed
        << QStringList{"keyErrorOccurred(No servers available right now. The key was not used — please contact "
                       "support.)"}
        << 0 << false;
    QTest::newRow("unknown key") << text("{}", 404) << checkShowsRedeemed
                                 << QStringList{"keyErrorOccurred(This key does not exist)"} << 0 << false;
    QTest::newRow("timeout, the check shows it redeemed")
        << Reply::stalled() << checkShowsRedeemed << QStringList{"keyActivated(sub-after-redeem)"} << 1 << false;
    QTest::newRow("connection closed, the check shows it unused") << Reply::closed() << stillUnused
                                                                  << QStringList{failed} << 1 << true;
    // When the check brings no answer either, the outcome stays unknown and the general failure is
    // reported. The check is not repeated.
    QTest::newRow("server error, the check fails too") << text("oops", 500) << text("oops", 500)
                                                       << QStringList{failed} << 1 << false;
    // The refusal may come from an earlier redemption whose answer was lost. The check finds the
    // subscription, so the user sees a success.
    QTest::newRow("already activated, the check shows it linked")
        << text(R"({"detail": "Key already activated"})", 400) << checkShowsRedeemed
        << QStringList{"keyActivated(sub-after-redeem)"} << 1 << false;
    QTest::newRow("other refusal: no check") << text(R"({"detail": "nope"})", 409) << checkShowsRedeemed
                                             << QStringList{failed} << 0 << false;
    // A 200 without a subscription id counts as a failure, and no check is made to look for the
    // id.
    QTest::newRow("success without a subscription") << json(response({{"activated", true}})) << checkShowsRedeemed
                                                    << QStringList{failed} << 0 << false;
}

void TestKeyActivationController::redemption()
{
    QFETCH(Reply, activation);
    QFETCH(Reply, recheck);
    QFETCH(QStringList, events);
    QFETCH(int, rechecks);
    QFETCH(bool, resentOnClose);

    // Must be set before the call, as the stalled row ends only through this time-out.
    m_controller->setTransferTimeoutForTesting(shortTimeoutMs);
    m_gateway.setReply(activatePath, activation);
    m_gateway.setReply(checkPath, recheck);
    m_controller->activateKey(key);
    QVERIFY2(waitForEvents(events), qPrintable(m_events.join("; ")));
    // Counts what the server received, so the resend on a closed connection shows as two requests
    // although activateKey() was called once.
    QCOMPARE(m_gateway.requestsTo(activatePath).size(), resentOnClose ? 2 : 1);
    QCOMPARE(checks().size(), rechecks);
}

void TestKeyActivationController::emailRequiredThenGiven()
{
    // The queued reply is used up by the first request; the second one then gets the reply set
    // below.
    m_gateway.queueReply(activatePath, text(R"({"detail": "email_required"})", 400));
    m_gateway.setReply(activatePath, redeemed);
    m_controller->activateKey(key);
    QVERIFY2(waitForEvents({"emailRequired()"}), qPrintable(m_events.join("; ")));
    // A missing e-mail is a definite answer, so it does not cause the check that follows an
    // uncertain redemption.
    QCOMPARE(checks().size(), 0);

    m_controller->activateKey(key, "user@example.org");
    QVERIFY2(waitForEvents({"emailRequired()", "keyActivated(sub-after-redeem)"}), qPrintable(m_events.join("; ")));
    QCOMPARE(lastActivationBody().value("email").toString(), "user@example.org");
}

void TestKeyActivationController::requestsAsTheApiHostWantsThem()
{
    m_gateway.setReply(checkPath, unusedTimeKey);
    m_gateway.setReply(activatePath, redeemed);
    m_controller->validateKey(key);
    QVERIFY(waitForEvents({"keyValidationPassed(key, 30, 0, 0)", "keyActivated(sub-after-redeem)"}));

    const TestGateway::Request check = checks().value(0);
    QCOMPARE(check.http.method, QByteArray("GET"));
    QCOMPARE(check.http.header("accept"), QByteArray("application/json"));
    // These requests go out as plain JSON, without the envelope that the same test server
    // recognises on gateway requests.
    QVERIFY(!check.hasEnvelope);
    const TestGateway::Request post = m_gateway.requestsTo(activatePath).value(0);
    QCOMPARE(post.http.method, QByteArray("POST"));
    QCOMPARE(post.http.header("accept"), QByteArray("application/json"));
    QCOMPARE(post.http.header("content-type"), QByteArray("application/json"));
    // Indented JSON text.
    QVERIFY(post.http.body.contains("\n    \"code\""));
}

// The key is a single query value, so anything with a meaning of its own in a URL must be escaped.
// Unescaped, "AB&key=CD" would arrive as two parameters, and a "+" could be read as a space.
void TestKeyActivationController::keyIsPercentEncoded_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("query");

    QTest::newRow("a plain key stays") << key << key;
    QTest::newRow("ampersand") << "AB&key=CD" << "AB%26key%3DCD";
    QTest::newRow("spaces") << "AB CD" << "AB%20CD";
    QTest::newRow("plus, hash, slash and percent") << "A+B#C/D%" << "A%2BB%23C%2FD%25";
    QTest::newRow("unreserved characters stay") << "a-b.c_d~e" << "a-b.c_d~e";
    // Escaping works on UTF-8 bytes: these four letters take two bytes each and give eight
    // escapes.
    QTest::newRow("letters beyond ASCII") << "ключ" << "%D0%BA%D0%BB%D1%8E%D1%87";
}

void TestKeyActivationController::keyIsPercentEncoded()
{
    QFETCH(QString, code);
    QFETCH(QString, query);

    // A linked key ends the exchange after one request and one event, so no activation reply is
    // needed here.
    m_gateway.setReply(checkPath, json(response({{"activated", true}, {"subscription_id", "sub-1"}})));
    m_controller->validateKey(code);
    QVERIFY(waitForEvents({"keyAlreadyLinked(sub-1)"}));
    // The path is compared as the server received it, before any decoding.
    QCOMPARE(checks().value(0).http.path, checkPath + "?key=" + query);
}

// Only an unused key has to wait for the user. A linked or unknown one has nothing to confirm, and
// its result comes at once, as with validateKey().
void TestKeyActivationController::keyFromOutsideWaitsForConfirmation_data()
{
    QTest::addColumn<Reply>("check");
    QTest::addColumn<QStringList>("events");

    QTest::newRow("unused key waits") << unusedTimeKey << QStringList{"keyConfirmationRequired(key, 30, 0, 0)"};
    QTest::newRow("lite key waits")
        << json(response({{"activated", false}, {"kind", "lite"}, {"traffic_gib", 20}}))
        << QStringList{"keyConfirmationRequired(key, 0, 20, 1)"};
    QTest::newRow("linked key is reported at once")
        << json(response({{"activated", true}, {"subscription_id", "sub-linked"}}))
        << QStringList{"keyAlreadyLinked(sub-linked)"};
    QTest::newRow("unknown key is reported at once")
        << text("{}", 404) << QStringList{"keyErrorOccurred(This key does not exist)"};
}

void TestKeyActivationController::keyFromOutsideWaitsForConfirmation()
{
    QFETCH(Reply, check);
    QFETCH(QStringList, events);

    m_gateway.setReply(checkPath, check);
    // The redemption would succeed if it were sent, so a controller that did not wait would show
    // an extra keyActivated event.
    m_gateway.setReply(activatePath, redeemed);
    m_controller->validateExternalKey(key);
    QVERIFY2(waitForEvents(events), qPrintable(m_events.join("; ")));
    // A second exchange, begun after the first ended, has come and gone: a redemption
    // sent by the first would have arrived before it.
    m_gateway.setReply("/key/validate?key=OTHER", json(response({{"activated", true}, {"subscription_id", "x"}})));
    // The reply for this one key is linked, so the second exchange ends without a confirmation and
    // adds exactly one event.
    m_controller->validateExternalKey("OTHER");
    QVERIFY2(waitForEvents(events + QStringList{"keyAlreadyLinked(x)"}), qPrintable(m_events.join("; ")));
    QCOMPARE(m_gateway.requestsTo(activatePath).size(), 0);

    // The rows that were reported at once end here; only a key that waited can be confirmed.
    if (!events.first().startsWith("keyConfirmationRequired"))
        return;
    // The user confirms in the window.
    m_controller->activateKey(key, QString());
    QVERIFY2(waitForEvents(events + QStringList{"keyAlreadyLinked(x)", "keyActivated(sub-after-redeem)"}),
             qPrintable(m_events.join("; ")));
    // The count is still for the whole test, so this is the first and only redemption, sent by the
    // confirmation.
    QCOMPARE(m_gateway.requestsTo(activatePath).size(), 1);
    QCOMPARE(lastActivationBody().value("code").toString(), key);
}

void TestKeyActivationController::callsFromAnotherThread()
{
    m_gateway.setReply(checkPath, unusedTimeKey);
    m_gateway.setReply(activatePath, redeemed);
    QThread *activatedOn = nullptr;
    // With a direct connection the lambda runs on the thread that emits the signal. The default
    // connection would queue it to the test's thread and hide an emission from the wrong one.
    connect(m_controller.get(), &KeyActivationController::keyActivated, this,
            [&] { activatedOn = QThread::currentThread(); }, Qt::DirectConnection);
    std::unique_ptr<QThread> caller(QThread::create([this] {
        m_controller->validateKey(key);
        m_controller->validateExternalKey("OTHER");
    }));
    caller->start();
    // This thread is blocked here and runs no events, so both calls must return without waiting
    // for it. The work itself starts when the event loop runs below.
    QVERIFY(caller->wait(5000));
    // Three events are due: the offer and the redemption of the first key, and the confirmation
    // request for the other. The two exchanges overlap, so their order is not fixed and the checks
    // below only look for the entries.
    QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 3, asyncWaitMs);
    QVERIFY2(m_events.contains("keyConfirmationRequired(OTHER, 30, 0, 0)"), qPrintable(m_events.join("; ")));
    QVERIFY(m_events.contains("keyActivated(sub-after-redeem)"));
    // The controller was created on this thread, and its signals must come from here even though
    // the calls did not.
    QCOMPARE(activatedOn, QThread::currentThread());
}

void TestKeyActivationController::noKeyOrAnswerInTheLogFile()
{
    QVERIFY(Logger::init(false));
    Logger::clearLogs(false);
    const QByteArray marker = "answer-marker-9f3c";
    // The ampersand makes the percent-encoded form differ from the plain one, SECRET-%26KEY-77, so
    // a logged URL is told from a logged key and both are searched for.
    const QString secretKey = QStringLiteral("SECRET-&KEY-77");

    m_controller->setTransferTimeoutForTesting(shortTimeoutMs);
    // A failed check, a redemption whose answer lacks the subscription, a failed one
    // with a check after it, and one whose answer is lost.
    m_gateway.setReply(checkPath, text("{\"detail\": \"" + marker + "\"}", 404));
    m_controller->validateKey(secretKey);
    // The three queued answers are used up in this order, one for each activateKey() call below,
    // so the calls and the queue have to stay in step.
    m_gateway.queueReply(activatePath, json(response({{"note", QString::fromLatin1(marker)}})));
    m_gateway.queueReply(activatePath, text("{\"detail\": \"Key already activated " + marker + "\"}", 400));
    m_gateway.queueReply(activatePath, Reply::stalled());
    m_controller->activateKey(secretKey, "user@example.org");
    // The failed check and the first redemption run side by side and give one event each. From
    // here on, each call is awaited before the next, adding one event at a time.
    QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 2, asyncWaitMs);
    m_controller->activateKey(secretKey);
    QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 3, asyncWaitMs);
    m_controller->activateKey(secretKey);
    QTRY_COMPARE_WITH_TIMEOUT(m_events.size(), 4, asyncWaitMs);

    // The text is read before the logger is shut down, and the checks come after both, so a
    // failing one does not leave the logger open.
    const QString log = Logger::getLogFile();
    Logger::deInit();
    // The lines were written, without what they must not show.
    QVERIFY2(log.contains("[KEY] validate failed:"), qPrintable(log));
    // These lines must be present, otherwise a logger that wrote nothing would pass the search for
    // secrets below.
    QVERIFY(log.contains("[KEY] no subscription id in activate response:"));
    QVERIFY(log.contains("[KEY] activate failed:"));
    // Besides the key in both forms, its first part is searched for alone, so a shortened key is
    // found too. The marker stands for the server's answers, and the address is the one given with
    // the first redemption.
    const QStringList secrets{secretKey, QString::fromLatin1(QUrl::toPercentEncoding(secretKey)), "SECRET",
                              QString::fromLatin1(marker), "user@example.org"};
    for (const QString &secret : secrets)
        QVERIFY2(!log.contains(secret), qPrintable(secret));
}

QTEST_MAIN(TestKeyActivationController)
#include "tst_keyactivationcontroller.moc"
