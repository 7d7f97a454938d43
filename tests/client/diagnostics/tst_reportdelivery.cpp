// Reports, scans and feedback on their way to the test gateway, which opens every envelope
// the way the service does; the feedback queue in the settings file, also across a program
// killed while it posts.

#include "connectionreportcontroller.h"

#include "credentialstore/credentialstore.h"
#include "buildconstants.h"
#include "messagelog.h"
#include "registry/userkey.h"
#include "serverstesting.h"
#include "testgateway.h"
#include "testsupport.h"

#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTest>
#include <QUuid>

using testsupport::MessageLog;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

// Feedback is posted here as well as reports; only scans have a path of their own.
const QString blockPath = QStringLiteral("/v1/report/block");
const QString scanPath = QStringLiteral("/v1/report/scan");
// Has the form of a UUID on purpose: the controller then uses the key as the subscription id too,
// which the expected auth data below relies on.
const QString apiKey = QStringLiteral("6f1c2a3e-5b4d-4c7a-9e8f-0a1b2c3d4e5f");
// Key of the stored queue, used to read the file directly and to look into backups.
const char queueKey[] = "Conf/pendingFeedback";
// Upper limit for each wait. The QTRY macros return as soon as their condition holds, so a passing
// run does not take this long.
constexpr int waitMs = 30000;
// Environment variable that carries the JSON input to the child. main() looks at it to tell a
// child from a normal test run.
const char childInput[] = "VELMORIN_REPORT_DELIVERY_CHILD";

QJsonObject keyAuth()
{
    return QJsonObject{{"api_key", apiKey}};
}

// An empty auth object leaves the member out of api_config altogether, which is how the rows
// without auth data are made.
QJsonObject subscribedRow(const QJsonObject &auth = keyAuth())
{
    QJsonObject api{{"service_protocol", "vless"}};
    if (!auth.isEmpty())
        api.insert("auth_data", auth);
    return QJsonObject{{"hostName", ""}, {"port", 443}, {"api_config", api}};
}

// fromString() also accepts the form in braces and gives the null UUID for malformed text, so both
// conditions are needed. The UUID of all zeros is turned down as well.
bool isBareUuid(const QString &text)
{
    return !QUuid::fromString(text).isNull() && !text.contains('{');
}

// The settings file, opened past the store under test in the store's own format: Qt shares
// one parsed copy of a file among the settings objects of a process, and one of another
// format that parsed it after another program wrote it would leave that copy unreadable.
std::unique_ptr<QSettings> settingsFile()
{
    return registry::openUserKey(QString::fromUtf8(qelv::build::organisationName),
                                 QString::fromUtf8(qelv::build::applicationName));
}

// The queue is stored as JSON text inside a single string value. A missing key or unreadable text
// gives an empty array.
QJsonArray storedQueue()
{
    return QJsonDocument::fromJson(settingsFile()->value(queueKey).toString().toUtf8()).array();
}

// The raw bytes of the file, for checks on what really reaches the disk. A file that cannot be
// opened reads as empty, so a check that something is absent needs one beside it that something is
// present.
QByteArray settingsFileText()
{
    QFile file(settingsFile()->fileName());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A missing member gives an empty object or string on the way down, so an envelope without
// feedback yields an empty message.
QString messageOf(const QJsonObject &envelope)
{
    return envelope.value("feedback").toObject().value("message").toString();
}

// Keeps the order of the queue, which the tests on eviction depend on.
QStringList messagesOf(const QJsonArray &queue)
{
    QStringList messages;
    for (const QJsonValue &envelope : queue)
        messages << messageOf(envelope.toObject());
    return messages;
}

QStringList sortedKeys(const QJsonObject &object)
{
    QStringList keys = object.keys();
    keys.sort();
    return keys;
}

// A feedback envelope as a queue holds it.
QJsonObject queuedEnvelope(const QString &message)
{
    // There is no auth_data, as the stored queue never holds it. The ids are new on each call, so
    // two envelopes with the same message still differ and comparing whole queues is meaningful.
    return QJsonObject{{"report_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {"report", QJsonObject{{"at", "2026-01-01T00:00:00Z"}}},
                       {"feedback", QJsonObject{{"feedback_id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                                                {"message", message},
                                                {"lang", "en"},
                                                {"attach_report", false}}}};
}

// The id is passed in because the child has to use the suffix of its parent; its own process id
// would lead to other keyring entries.
QString keyringSuffix(qint64 pid)
{
    return QStringLiteral("-tst-tst_reportdelivery-%1").arg(pid);
}

// A program of its own that posts one feedback and waits; the parent kills it mid-post.
int runFeedbackChild(const QJsonObject &input)
{
    // The suffix and the test authority come first, before the settings are opened and before
    // anything is posted.
    qelv::platform::CredentialStore::setServiceSuffixForTesting(input.value("keyringSuffix").toString());
    TestGateway::trustCaPem(input.value("ca").toString().toLatin1());
    auto settings = std::make_shared<Settings>();
    settings->setGatewayEndpoint(input.value("gateway").toString());
    auto model = QSharedPointer<ServersModel>::create(settings);
    // The child adds no server row of its own: the one it selects, and the feedback queue, come
    // from the settings its parent left on disk.
    model->resetModel();
    model->setSelectionForTesting(0, 0);
    ConnectionReportController controller(model, settings);
    controller.sendFeedback("from the child", false);
    // Runs the event loop, without which the posts would not go out. The time limit ends the child
    // if the parent never kills it.
    QTest::qWait(waitMs);
    // Reached only when the child was not killed in time; the state then shows how far the
    // feedback got.
    return testsupport::writeReport({{"state", controller.feedbackState()}});
}

} // namespace

// The fixture brings the settings and the model builder. Qt Test calls init() and cleanup() around
// each data row, so the rows share the gateway and the refused port but neither settings nor
// controller.
class TestReportDelivery : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void envelopes_data();
    void envelopes();
    void finishedScanIsSent();
    void sendStates_data();
    void sendStates();
    void secondSendIsIgnored();
    void subscriptionAuth_data();
    void subscriptionAuth();

    void feedbackStates_data();
    void feedbackStates();
    void feedbackEnvelope_data();
    void feedbackEnvelope();
    void queueRoundTrip();
    void failedNewMessageNeverShowsSuccess_data();
    void failedNewMessageNeverShowsSuccess();
    void queueKeepsTwenty();
    void killedDuringThePostLosesNothing();
    void queueStaysOutOfBackups();
    void logHoldsNoSecrets();

private:
    void makeController(const QJsonArray &rows, bool telemetry = true);
    void stopGateway();

    TestGateway m_gateway;
    // Its address takes no connections, so requests to it fail without the gateway seeing them. It
    // is created in initTestCase() and kept for the whole run.
    std::unique_ptr<testsupport::RefusedPort> m_refused;
    QSharedPointer<ServersModel> m_model;
    std::unique_ptr<ConnectionReportController> m_controller;
    // One entry for each signal, as the state and the message joined by a bar, for example
    // "sending|" when the message is empty. The order and the number of entries show changes that
    // a look at the final state would miss.
    QStringList m_sendStates;
    QStringList m_feedbackStates;
};

// The store is set up before anything opens settings, so that no Settings object is made ahead of
// it.
void TestReportDelivery::initTestCase()
{
    QVERIFY(setUpStore("tst_reportdelivery"));
    QVERIFY(m_gateway.start());
    m_refused = std::make_unique<testsupport::RefusedPort>();
}

void TestReportDelivery::init()
{
    // Drops the requests of the row before, since many tests count the requests exactly.
    m_gateway.clear();
    m_settings = std::make_shared<Settings>();
    m_settings->clearSettings();
    // Set after the clearing, so the endpoint is not wiped again.
    m_settings->setGatewayEndpoint(m_gateway.baseUrl());
    m_sendStates.clear();
    m_feedbackStates.clear();
}

// Taken down in the reverse order of building: the controller uses the model and the settings, so
// it goes first.
void TestReportDelivery::cleanup()
{
    m_controller.reset();
    m_model.reset();
    m_settings.reset();
}

// Called after init(), on whose settings it builds. The telemetry choice is stored and a server
// selected before the controller exists.
void TestReportDelivery::makeController(const QJsonArray &rows, bool telemetry)
{
    m_settings->setTelemetryEnabled(telemetry);
    // The shared pointer takes over the model that modelOver() hands out, as the controller wants
    // shared ownership.
    m_model = QSharedPointer<ServersModel>(modelOver(rows).release());
    m_model->setSelectionForTesting(0, 0);
    m_controller = std::make_unique<ConnectionReportController>(m_model, m_settings);
    // Connected before the caller can start a send, so even a state reached within send() itself
    // is recorded.
    connect(m_controller.get(), &ConnectionReportController::sendStateChanged, this, [this] {
        m_sendStates << m_controller->sendState() + "|" + m_controller->sendMessage();
    });
    connect(m_controller.get(), &ConnectionReportController::feedbackStateChanged, this, [this] {
        m_feedbackStates << m_controller->feedbackState() + "|" + m_controller->feedbackMessage();
    });
}

// Nothing listens at the gateway's address (nor at the fallback's).
void TestReportDelivery::stopGateway()
{
    // Only the setting changes, and an existing controller follows it, because the endpoint is
    // read when a request is made. Tests can therefore stop and restore the gateway midway.
    m_settings->setGatewayEndpoint(m_refused->baseUrl());
}

// The member names are in alphabetical order because they are compared with sortedKeys().
void TestReportDelivery::envelopes_data()
{
    QTest::addColumn<bool>("withReport");
    QTest::addColumn<bool>("withScan");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("members");

    const QStringList reportMembers{"app", "auth_data", "report", "report_id"};
    const QStringList scanMembers{"app", "auth_data", "report_id", "scan", "scan_id"};
    QTest::newRow("a report goes to the block path") << true << false << blockPath << reportMembers;
    QTest::newRow("a scan goes to the scan path") << false << true << scanPath << scanMembers;
    // The report does not travel along: the member list is that of a scan alone, with no report in
    // it.
    QTest::newRow("with both, the scan goes") << true << true << scanPath << scanMembers;
}

void TestReportDelivery::envelopes()
{
    QFETCH(bool, withReport);
    QFETCH(bool, withScan);
    QFETCH(QString, path);
    QFETCH(QStringList, members);

    m_gateway.setReply(path, Reply::json(QJsonObject()));
    makeController({subscribedRow()});
    const QJsonObject report{{"marker", "report"}};
    const QJsonObject scan{{"marker", "scan"}};
    // An empty object stands for a document that was not collected.
    m_controller->setDocumentsForTesting(withReport ? report : QJsonObject(), withScan ? scan : QJsonObject());
    m_controller->send();
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->sendState(), QStringLiteral("sent"), waitMs);

    QCOMPARE(m_gateway.requests().size(), 1);
    // value(0) gives an empty request if none arrived on this path, so the comparisons fail in the
    // normal way and the program does not crash on the index.
    const TestGateway::Request request = m_gateway.requestsTo(path).value(0);
    // An error text here would mean that the gateway could not open the envelope; the payload is
    // worth reading only after this check.
    QCOMPARE(request.envelopeError, QString());
    const QJsonObject payload = request.payloadJson();
    QCOMPARE(sortedKeys(payload), members);
    // The row gives only the api_key. The controller adds the id, which equals the key because the
    // key is a UUID.
    QCOMPARE(payload["auth_data"].toObject(), (QJsonObject{{"api_key", apiKey}, {"id", apiKey}}));
    QVERIFY(isBareUuid(payload["report_id"].toString()));
    QCOMPARE(payload["app"].toObject(), (QJsonObject{{"version", ConnectionReportController::appVersion()},
                                                      {"platform", QSysInfo::productType()},
                                                      {"os", QSysInfo::productVersion()}}));
    QCOMPARE(payload.value(withScan ? "scan" : "report").toObject(), withScan ? scan : report);
    // Exactly two changes: one when the request starts and one when the answer arrives.
    QCOMPARE(m_sendStates, (QStringList{"sending|", "sent|report accepted"}));
}

// A scan that finishes with telemetry on is sent without being asked.
void TestReportDelivery::finishedScanIsSent()
{
    m_gateway.setReply(scanPath, Reply::json(QJsonObject()));
    makeController({subscribedRow()});
    // The scan is there as soon as the call returns, while its delivery goes on in the event loop.
    // No send() follows, so the request can only come from the controller itself.
    m_controller->collectAll();
    QVERIFY(m_controller->hasScan());
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->sendState(), QStringLiteral("sent"), waitMs);
    const QJsonObject payload = m_gateway.requestsTo(scanPath).value(0).payloadJson();
    QVERIFY(isBareUuid(payload["scan_id"].toString()));
    QVERIFY(isBareUuid(payload["report_id"].toString()));
    // The scan and the envelope have separate ids; one must not be reused for the other.
    QVERIFY(payload["scan_id"] != payload["report_id"]);
    QCOMPARE(payload["scan"].toObject(), m_controller->scanForTesting());
}

// The rows with no request fail before anything starts, so "sending" does not appear in them. The
// others show it first and then the result.
void TestReportDelivery::sendStates_data()
{
    QTest::addColumn<bool>("telemetry");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<bool>("document");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<int>("requests");

    const Reply accepted = Reply::json(QJsonObject());
    QTest::newRow("telemetry off: no envelope, no request")
        << false << true << true << accepted << QStringList{"error|telemetry is disabled"} << 0;
    QTest::newRow("no auth data") << true << false << true << accepted
                                  << QStringList{"error|no subscription auth data"} << 0;
    QTest::newRow("nothing to send") << true << true << false << accepted << QStringList{"error|nothing to send"} << 0;
    // The request itself succeeds here; it is the status inside the JSON answer that makes it an
    // error. An answer without that member, two rows down, counts as accepted.
    QTest::newRow("an answer with status 404")
        << true << true << true << Reply::json(QJsonObject{{"status", 404}})
        << QStringList{"sending|", "error|http 404"} << 1;
    QTest::newRow("an answer with status 200")
        << true << true << true << Reply::json(QJsonObject{{"status", 200}})
        << QStringList{"sending|", "sent|report accepted"} << 1;
    QTest::newRow("an answer without status")
        << true << true << true << Reply::json(QJsonObject{{"ok", true}})
        << QStringList{"sending|", "sent|report accepted"} << 1;
    // Here the HTTP request fails, so the message carries the number of the request error and not
    // the 500 of the answer.
    QTest::newRow("a failed request shows its error number")
        << true << true << true << Reply::json(QJsonObject(), 500)
        << QStringList{"sending|", "error|request failed (1100)"} << 1;
}

void TestReportDelivery::sendStates()
{
    QFETCH(bool, telemetry);
    QFETCH(bool, auth);
    QFETCH(bool, document);
    QFETCH(Reply, reply);
    QFETCH(QStringList, states);
    QFETCH(int, requests);

    m_gateway.setReply(blockPath, reply);
    makeController({subscribedRow(auth ? keyAuth() : QJsonObject())}, telemetry);
    if (document)
        m_controller->setDocumentsForTesting(QJsonObject{{"marker", 1}}, {});
    m_controller->send();
    // Waits for the number of changes and not for a final state, so one wait fits rows with one
    // change and rows with two. The comparison after it then checks the content.
    QTRY_COMPARE_WITH_TIMEOUT(m_sendStates.size(), states.size(), waitMs);
    QCOMPARE(m_sendStates, states);
    QCOMPARE(m_gateway.requests().size(), requests);
}

void TestReportDelivery::secondSendIsIgnored()
{
    // The delay of 300 ms keeps the first request open while the second call is made.
    m_gateway.setReply(blockPath, Reply::json(QJsonObject()).delayed(300));
    makeController({subscribedRow()});
    m_controller->setDocumentsForTesting(QJsonObject{{"marker", 1}}, {});
    m_controller->send();
    m_controller->send();
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->sendState(), QStringLiteral("sent"), waitMs);
    // The second call leaves no trace: no further request, and no error state over the running
    // one.
    QCOMPARE(m_sendStates, (QStringList{"sending|", "sent|report accepted"}));
    QCOMPARE(m_gateway.requests().size(), 1);
}

// Shows where the auth data comes from and how the id is chosen: the api configuration before the
// entry, an id that is given before one made from the key.
void TestReportDelivery::subscriptionAuth_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QJsonObject>("auth");

    QTest::newRow("a UUID key becomes the id")
        << subscribedRow() << QJsonObject{{"api_key", apiKey}, {"id", apiKey}};
    // The api configuration of this row has no auth data, so the member at the top level of the
    // row is taken, with its own id.
    QJsonObject entryOnly = subscribedRow(QJsonObject());
    entryOnly.insert("auth_data", QJsonObject{{"api_key", "entry-key"}, {"id", "entry-id"}});
    QTest::newRow("the entry's auth data when the api configuration has none")
        << entryOnly << QJsonObject{{"api_key", "entry-key"}, {"id", "entry-id"}};
    // Without a usable id the member is left out entirely; it is not sent as an empty string.
    QTest::newRow("a key that is no UUID gives no id")
        << subscribedRow(QJsonObject{{"api_key", "not-a-uuid"}}) << QJsonObject{{"api_key", "not-a-uuid"}};
    // All zeros has the form of a UUID, but it names nothing and is treated like a key that is no
    // UUID.
    QTest::newRow("the null UUID gives no id")
        << subscribedRow(QJsonObject{{"api_key", "00000000-0000-0000-0000-000000000000"}})
        << QJsonObject{{"api_key", "00000000-0000-0000-0000-000000000000"}};
    // The key is a UUID and could serve as the id, yet sub-7 wins. The api_key itself is
    // unchanged.
    QJsonObject peerRow = subscribedRow();
    peerRow.insert("peerSubscriptionId", "sub-7");
    QTest::newRow("the row's peer subscription id comes first")
        << peerRow << QJsonObject{{"api_key", apiKey}, {"id", "sub-7"}};
    QTest::newRow("an id given is kept") << subscribedRow(QJsonObject{{"api_key", apiKey}, {"id", "given"}})
                                         << QJsonObject{{"api_key", apiKey}, {"id", "given"}};
}

void TestReportDelivery::subscriptionAuth()
{
    QFETCH(QJsonObject, row);
    QFETCH(QJsonObject, auth);

    m_gateway.setReply(blockPath, Reply::json(QJsonObject()));
    makeController({row});
    m_controller->setDocumentsForTesting(QJsonObject{{"marker", 1}}, {});
    m_controller->send();
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->sendState(), QStringLiteral("sent"), waitMs);
    QCOMPARE(m_gateway.requestsTo(blockPath).value(0).payloadJson()["auth_data"].toObject(), auth);
}

void TestReportDelivery::feedbackStates_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("auth");
    QTest::addColumn<bool>("gatewayUp");
    QTest::addColumn<Reply>("reply");
    QTest::addColumn<QStringList>("states");
    QTest::addColumn<int>("requests");

    const Reply accepted = Reply::json(QJsonObject());
    // The text is trimmed before the check, so blanks alone count as no message.
    QTest::newRow("blank text and nothing attached")
        << " \n\t " << true << true << accepted << QStringList{"error|Type a message first"} << 0;
    QTest::newRow("no auth data") << "hello" << false << true << accepted
                                  << QStringList{"error|Sign in to your subscription to send feedback"} << 0;
    // Only a request that gets no proper answer is queued. In the rows below the service answered,
    // and a refusal is final.
    QTest::newRow("gateway stopped: queued") << "hello" << true << false << accepted
                                             << QStringList{"sending|", "queued|No connection — we'll send it later"}
                                             << 0;
    // The text of the service is shown when it sends one; the next row shows the status number
    // taking its place.
    QTest::newRow("refused with a reason")
        << "hello" << true << true << Reply::json(QJsonObject{{"status", 403}, {"message", "too many"}})
        << QStringList{"sending|", "error|Send failed: too many"} << 1;
    QTest::newRow("refused without a reason")
        << "hello" << true << true << Reply::json(QJsonObject{{"status", 500}})
        << QStringList{"sending|", "error|Send failed (http 500)"} << 1;
    QTest::newRow("accepted") << "hello" << true << true << accepted
                              << QStringList{"sending|", "sent|Thanks — we got your message"} << 1;
}

void TestReportDelivery::feedbackStates()
{
    QFETCH(QString, message);
    QFETCH(bool, auth);
    QFETCH(bool, gatewayUp);
    QFETCH(Reply, reply);
    QFETCH(QStringList, states);
    QFETCH(int, requests);

    m_gateway.setReply(blockPath, reply);
    makeController({subscribedRow(auth ? keyAuth() : QJsonObject())});
    // Done after makeController(), which does not touch the endpoint, so the controller meets the
    // dead address only when it sends.
    if (!gatewayUp)
        stopGateway();
    m_controller->sendFeedback(message, false);
    QTRY_COMPARE_WITH_TIMEOUT(m_feedbackStates.size(), states.size(), waitMs);
    QCOMPARE(m_feedbackStates, states);
    QCOMPARE(m_gateway.requests().size(), requests);
    // The queue holds the message only when the gateway was away. Refused and accepted feedback,
    // and feedback stopped before sending, must not be stored.
    QCOMPARE(storedQueue().size(), gatewayUp ? 0 : 1);
}

void TestReportDelivery::feedbackEnvelope_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("attach");
    QTest::addColumn<bool>("withReport");
    QTest::addColumn<QString>("sentMessage");
    QTest::addColumn<bool>("sendsTheReport");

    // Trimming comes before cutting: the two blanks and the line break go first, which leaves 2500
    // characters, and the first 2000 of them are sent. Cutting first would leave only 1998.
    QTest::newRow("trimmed and cut to 2000 characters")
        << "  " + QString(2500, 'x') + "\n" << false << true << QString(2000, 'x') << false;
    // Empty text is refused on its own, but an attached report is enough to send.
    QTest::newRow("an empty message with the report attached") << "" << true << true << "" << true;
    QTest::newRow("attached without a report: the header") << "hi" << true << false << "hi" << false;
}

void TestReportDelivery::feedbackEnvelope()
{
    QFETCH(QString, message);
    QFETCH(bool, attach);
    QFETCH(bool, withReport);
    QFETCH(QString, sentMessage);
    QFETCH(bool, sendsTheReport);

    m_gateway.setReply(blockPath, Reply::json(QJsonObject()));
    makeController({subscribedRow()});
    // A language with a country, to show that only the language code "ru" is sent.
    m_settings->setAppLanguage(QLocale(QLocale::Russian, QLocale::Russia));
    const QJsonObject report{{"marker", "the report"}};
    if (withReport)
        m_controller->setDocumentsForTesting(report, {});
    m_controller->sendFeedback(message, attach);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->feedbackState(), QStringLiteral("sent"), waitMs);

    const QJsonObject payload = m_gateway.requestsTo(blockPath).value(0).payloadJson();
    // Unlike a plain report, a feedback envelope has no app member at the top level.
    QCOMPARE(sortedKeys(payload), (QStringList{"auth_data", "feedback", "report", "report_id"}));
    QCOMPARE(payload["auth_data"].toObject(), (QJsonObject{{"api_key", apiKey}, {"id", apiKey}}));
    const QJsonObject feedback = payload["feedback"].toObject();
    QCOMPARE(sortedKeys(feedback), (QStringList{"attach_report", "feedback_id", "lang", "message"}));
    QCOMPARE(feedback["message"].toString(), sentMessage);
    QCOMPARE(feedback["lang"].toString(), QStringLiteral("ru"));
    // Repeats what the user chose, even in the row where there was no report to attach.
    QCOMPARE(feedback["attach_report"].toBool(), attach);
    QVERIFY(isBareUuid(feedback["feedback_id"].toString()));
    QVERIFY(isBareUuid(payload["report_id"].toString()));
    QVERIFY(feedback["feedback_id"] != payload["report_id"]);
    const QJsonObject sentReport = payload["report"].toObject();
    if (sendsTheReport) {
        QCOMPARE(sentReport, report);
    } else {
        // The header: the short app object and the target, no probes.
        QCOMPARE(sentReport["app"]["platform"].toString(), QSysInfo::productType().toLower());
        QVERIFY(sentReport.contains("target"));
        QVERIFY(!sentReport.contains("probe"));
    }
}

// Queued while the gateway is away, without the auth data; the next feedback takes the
// oldest along with the auth data of the moment.
void TestReportDelivery::queueRoundTrip()
{
    // No report is set, so each feedback here carries only the header.
    makeController({subscribedRow()});
    stopGateway();
    MessageLog log;
    m_controller->sendFeedback("first", false);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->feedbackState(), QStringLiteral("queued"), waitMs);
    QCOMPARE(messagesOf(storedQueue()), QStringList{"first"});
    m_controller->sendFeedback("second", false);
    // Both failed: the queued one went back to the end, the new one joined it.
    QTRY_COMPARE_WITH_TIMEOUT(log.messages(QtWarningMsg).filter("[FEEDBACK] transport error").size(), 3, waitMs);
    QCOMPARE(m_controller->feedbackState(), QStringLiteral("queued"));
    const QJsonArray queued = storedQueue();
    QStringList queuedMessages = messagesOf(queued);
    // The two requests run at the same time, so which one fails first, and so the order in the
    // queue, is not fixed. The messages are sorted for this check only; the stored order in
    // "queued" is still needed below.
    queuedMessages.sort();
    QCOMPARE(queuedMessages, (QStringList{"first", "second"}));
    // On disk: the file holds the queue and no auth data anywhere.
    const QByteArray file = settingsFileText();
    // Proves that the file was read and the queue is in it, without which the next check would
    // also pass on an empty text.
    QVERIFY(file.contains("pendingFeedback"));
    QVERIFY2(!file.contains("auth_data") && !file.contains(apiKey.toUtf8()), file.constData());

    m_settings->setGatewayEndpoint(m_gateway.baseUrl());
    m_gateway.setReply(blockPath, Reply::json(QJsonObject()));
    m_controller->sendFeedback("third", false);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->feedbackState(), QStringLiteral("sent"), waitMs);
    // The new feedback may be answered before the queued one, so "sent" alone does not mean that
    // the queue has been updated.
    QTRY_COMPARE_WITH_TIMEOUT(storedQueue().size(), 1, waitMs);

    const QList<TestGateway::Request> posted = m_gateway.requestsTo(blockPath);
    // Two envelopes waited, but just one of them goes with the new feedback, so there are two
    // posts and not three.
    QCOMPARE(posted.size(), 2);
    QStringList postedMessages;
    for (const TestGateway::Request &request : posted) {
        postedMessages << messageOf(request.payloadJson());
        QCOMPARE(request.payloadJson()["auth_data"].toObject(), (QJsonObject{{"api_key", apiKey}, {"id", apiKey}}));
    }
    postedMessages.sort();
    // The oldest is whichever envelope stood first in the stored queue, "first" or "second".
    QStringList expected{messagesOf(queued).first(), "third"};
    expected.sort();
    QCOMPARE(postedMessages, expected);
    // The oldest went as it was queued, with the auth data put back.
    for (const TestGateway::Request &request : posted) {
        QJsonObject sent = request.payloadJson();
        if (messageOf(sent) == messagesOf(queued).first()) {
            // With the auth data taken off, the envelope must equal the stored one, ids and time
            // included, so a repeated delivery keeps its report_id and feedback_id.
            sent.remove("auth_data");
            QCOMPARE(sent, queued.first().toObject());
        }
    }
    // The second envelope stays as it was, to go with a later feedback.
    QCOMPARE(storedQueue(), QJsonArray{queued.at(1)});
}

void TestReportDelivery::failedNewMessageNeverShowsSuccess_data()
{
    QTest::addColumn<Reply>("newReply");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("queue");

    // A failed request and a refusal differ in what becomes of the message: after the 502 it joins
    // the queue, after the refusal in the next row it is gone.
    QTest::newRow("the new one's request fails")
        << Reply::json(QJsonObject(), 502) << "queued" << QStringList{"newer"};
    QTest::newRow("the new one is refused")
        << Reply::json(QJsonObject{{"status", 500}}) << "error" << QStringList{};
}

// The queued envelope is accepted after the new one failed: what shows is the new one's
// failure, and the queue lets go of the delivered one.
void TestReportDelivery::failedNewMessageNeverShowsSuccess()
{
    QFETCH(Reply, newReply);
    QFETCH(QString, state);
    QFETCH(QStringList, queue);

    makeController({subscribedRow()});
    // Written straight into the settings, so the test starts with a waiting envelope and needs no
    // failed send first.
    m_settings->setPendingFeedback(QJsonArray{queuedEnvelope("older")});
    // The two posts can arrive in either order, so the answer is chosen by the message. The 1500
    // ms hold back the success of the older one until the new one has long failed.
    m_gateway.setReplyChooser(blockPath, [newReply](const TestGateway::Request &request) -> std::optional<Reply> {
        if (messageOf(request.payloadJson()) == "older")
            return Reply::json(QJsonObject()).delayed(1500);
        return newReply;
    });
    m_controller->sendFeedback("newer", false);
    // This wait covers the late answer too: "older" leaves the queue only once it has been
    // accepted, so the states checked below are final.
    QTRY_COMPARE_WITH_TIMEOUT(messagesOf(storedQueue()), queue, waitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->feedbackState(), state, waitMs);
    QCOMPARE(m_gateway.requestsTo(blockPath).size(), 2);
    // The delivery of the older one adds no state of its own. A third entry would replace the
    // failure on the screen with a success.
    QCOMPARE(m_feedbackStates.size(), 2);
    QCOMPARE(m_feedbackStates.first(), QStringLiteral("sending|"));
    QVERIFY(!m_feedbackStates.last().startsWith("sent|"));
}

void TestReportDelivery::queueKeepsTwenty()
{
    makeController({subscribedRow()});
    QJsonArray full;
    // m0 is the oldest and m19 the newest, which fills the queue to its limit.
    for (int i = 0; i < ConnectionReportController::maxPendingFeedback; ++i)
        full.append(queuedEnvelope(QStringLiteral("m%1").arg(i)));
    m_settings->setPendingFeedback(full);
    stopGateway();
    m_controller->sendFeedback("new", false);
    // Whichever answer comes first: the oldest went out and failed again, so it stands at
    // the end with the new one, and the next oldest made room.
    QTRY_VERIFY_WITH_TIMEOUT(messagesOf(storedQueue()).contains("new") && messagesOf(storedQueue()).contains("m0")
                                 && !messagesOf(storedQueue()).contains("m1"),
                             waitMs);
    // Written as a number, so a change of the constant in the controller is noticed here.
    QCOMPARE(storedQueue().size(), 20);
    // Of m0 to m19, m0 was tried again and moved to the end. With "new" that makes 21, so m1, now
    // the oldest, is dropped. Places 0 to 17 hold m2 to m19, and the last two are m0 and "new" in
    // either order.
    QCOMPARE(messagesOf(storedQueue()).mid(0, 18), messagesOf(full).mid(2));
}

void TestReportDelivery::killedDuringThePostLosesNothing()
{
    makeController({subscribedRow()});
    const QJsonArray queue{queuedEnvelope("queued one"), queuedEnvelope("queued two")};
    m_settings->setPendingFeedback(queue);
    // Written to disk at once, because the child is another program and sees only the file.
    m_settings->store()->sync();
    // The gateway takes the requests but does not answer, so both posts are still open when the
    // child dies.
    m_gateway.setReply(blockPath, Reply::stalled());

    QProcess child;
    // The child gets all it needs to act as the same installation: the gateway address, the
    // authority it has to accept, and the keyring suffix of this process.
    child.setProcessEnvironment(testsupport::environmentWithChildInput(
        childInput, {{"gateway", m_gateway.baseUrl()},
                     {"ca", QString::fromLatin1(TestGateway::testCaPem())},
                     {"keyringSuffix", keyringSuffix(QCoreApplication::applicationPid())}}));
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // The same test program, started without arguments; the environment alone turns it into the
    // child.
    child.start(QCoreApplication::applicationFilePath(), {});
    QVERIFY(child.waitForStarted());
    // Two requests mean that the new feedback and the oldest queued one are both on their way,
    // which is the moment the test is after.
    QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requestsTo(blockPath).size(), 2, waitMs);
    // Ends the child at once, with no destructor and no last write to the settings.
    child.kill();
    QVERIFY(child.waitForFinished());

    QStringList posted;
    for (const TestGateway::Request &request : m_gateway.requestsTo(blockPath))
        posted << messageOf(request.payloadJson());
    posted.sort();
    QCOMPARE(posted, (QStringList{"from the child", "queued one"}));
    // "queued one" had been posted and is still stored, in its old place. An envelope may leave
    // the queue only after an answer; taking it out before the post would lose it here.
    QCOMPARE(storedQueue(), queue);
    // What the next start finds.
    QCOMPARE(Settings().pendingFeedback(), queue);
}

void TestReportDelivery::queueStaysOutOfBackups()
{
    makeController({subscribedRow()});
    m_settings->setPendingFeedback(QJsonArray{queuedEnvelope("kept here")});
    const QJsonObject backup = QJsonDocument::fromJson(m_settings->store()->backupAppConfig()).object();
    // makeController() stored this value, so its presence shows that the backup has content and
    // that the queue is left out of it by choice.
    QVERIFY(backup.contains("Conf/telemetryEnabled"));
    QVERIFY(!backup.contains(queueKey));

    // Emptied first, so anything found after the restore could only have come from the backup.
    m_settings->setPendingFeedback({});
    // The restore works in the other direction as well: a backup that does hold a queue must not
    // bring it in, while the other value is taken over. The check on the MTU proves that the
    // restore happened.
    QVERIFY(m_settings->store()->restoreAppConfig(
        QJsonDocument(QJsonObject{{"Conf/mtuOverride", 1300},
                                  {queueKey, QString::fromUtf8(QJsonDocument(QJsonArray{queuedEnvelope("from elsewhere")})
                                                                   .toJson(QJsonDocument::Compact))}})
            .toJson()));
    QCOMPARE(m_settings->mtuOverride(), 1300);
    QCOMPARE(m_settings->pendingFeedback(), QJsonArray());
}

void TestReportDelivery::logHoldsNoSecrets()
{
    const QString secretText = QStringLiteral("my secret words");
    const QByteArray answerMarker = "ANSWER-BODY-7Q";
    // The marker would show up in the log if the answer of the service were written there.
    m_gateway.setReply(blockPath, Reply::json(QJsonObject{{"status", 200}, {"echo", QString::fromLatin1(answerMarker)}}));
    makeController({subscribedRow()});
    MessageLog log;

    // Three ways through the controller follow: feedback that is accepted, a report that is
    // accepted, and feedback that fails. Each writes its own log lines, and all of them are
    // searched.
    m_controller->sendFeedback(secretText, false);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->feedbackState(), QStringLiteral("sent"), waitMs);
    m_controller->setDocumentsForTesting(QJsonObject{{"marker", 1}}, {});
    m_controller->send();
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->sendState(), QStringLiteral("sent"), waitMs);
    stopGateway();
    m_controller->sendFeedback(secretText, false);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->feedbackState(), QStringLiteral("queued"), waitMs);

    const QStringList lines = log.all();
    for (const QString &line : lines) {
        QVERIFY2(!line.contains(secretText), qPrintable(line));
        QVERIFY2(!line.contains(apiKey), qPrintable(line));
        QVERIFY2(!line.contains(QString::fromLatin1(answerMarker)), qPrintable(line));
    }
    const QStringList feedbackLines = log.messages(QtWarningMsg).filter("[FEEDBACK]");
    // The names of the auth members and the length of the text may be logged, but not their
    // content. "my secret words" has 15 characters.
    QCOMPARE(feedbackLines.value(0), QStringLiteral("[FEEDBACK] sending, auth keys: QList(\"api_key\", \"id\") text len 15"));
    QVERIFY(feedbackLines.value(1).startsWith("[FEEDBACK] answer "));
    // The queue was empty when the gateway stopped, so the last feedback went alone and leaves a
    // single error line.
    QCOMPARE(feedbackLines.filter("[FEEDBACK] transport error 1100 ").size(), 1);
}

int main(int argc, char **argv)
{
    // The application object comes before both roles, since the child and the tests alike need an
    // event loop for their requests.
    QCoreApplication app(argc, argv);
    // Comes before the test object is made, so a process started as the child posts its feedback
    // and does not run the tests again.
    testsupport::runChildIfAsked(childInput, runFeedbackChild);
    TestReportDelivery test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_reportdelivery.moc"
