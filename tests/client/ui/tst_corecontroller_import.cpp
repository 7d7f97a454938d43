// The import and subscription routing of the composition root: a subscription import
// followed to its configurations and location cards, card failures, short codes, keys,
// back-to-back imports, result watches that end with their import, backups held for the
// user's answer, and what the log keeps of ids. The service side is the test gateway;
// where a case needs card outcomes at set moments, the test sends them as the peer-card
// controller does.

#include "../api/subscriptionharness.h"
#include "publishedobject.h"
#include "../servers/serverstesting.h"

#include "apiconfigscontroller.h"
#include "connectioncontroller.h"
#include "connectionqmltypes.h"
#include "corecontroller.h"
#include "importcontroller.h"
#include "ipcendpoints.h"
#include "keyactivationcontroller.h"
#include "logger.h"
#include "pagecontroller.h"
#include "peersimportcontroller.h"
#include "recordingsources.h"
#include "servicesocket.h"
#include "secureqsettings.h"
#include "serversmodel.h"
#include "settingscontroller.h"
#include "splitpresets.h"
#include "vpnconnection.h"

#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>
#include <QtTest>

#include <optional>

using namespace serverstesting;
using namespace subscriptiontest;

namespace {

// The two ids differ within their first eight characters and subA sorts before subB. Cases rely on
// both: rows are labelled by left(8), and a sorted list of asked ids is compared with {subA,
// subB}.
const QString subA = QStringLiteral("2f1c7d0e-8a4b-4c3e-9d2f-1a2b3c4d5e6f");
const QString subB = QStringLiteral("7a9e3b10-4c2d-4e8f-b1a0-c3d4e5f60718");
const QString locationsPath = QStringLiteral("/v1/locations");
// Compared word for word with the banner, so a change of the text in the application must be made
// here too. init() sets the language to English for the same reason.
const QString noServersText = QStringLiteral("No servers for this subscription: the plan is not active, its traffic is "
                                             "used up, or no server is assigned to it yet.");
// An upper bound for an answer, not a pause: the QTRY macros and spies go on as soon as their
// condition holds, so a large value costs time only when a case fails.
constexpr int answerWaitMs = 20000;
// Qt's default timers may fire up to 5 % early.
constexpr double earliestShare = 0.95;

// One location card, on loopback.
const char oneCard[] = R"({'pools': [{'card_id': 'fi-hel:ostrelo_peer', 'pool': 'Helsinki',
    'proto': 'ostrelo_peer', 'nodes': [{'endpoint': '127.0.0.1:51820', 'server_public_key': 'S3='}]}]})";

// Takes a fixture in the single-quoted form of oneCard and sends it as compact JSON.
Reply cardsReply(const char *fixture)
{
    return Reply::json(jsontesting::compactJson(json(fixture)));
}

// A configuration of the user's own that belongs to no subscription. Importing it leads to the
// config source page, an event that no import of a subscription's services gives, so a case can
// tell which way an item was routed.
QString vlessShareLink()
{
    return QStringLiteral("vless://5d2c6b1e-0f7a-4d3b-9a1c-2e4f6a8b0c1d@127.0.0.1:443?encryption=none&type=tcp#Mine");
}

// What the pages are told, in order, with the moment each came.
class PageEvents : public QObject
{
public:
    // Turns each page signal into one line of text, so that a case can compare the whole sequence
    // with a list. The clock starts before the first connection, which makes it valid for any
    // event that comes. With this object as context, the connections end when it is destroyed.
    explicit PageEvents(PageController *pages)
    {
        m_clock.start();
        connect(pages, &PageController::goToPageHome, this, [this] { add("home"); });
        connect(pages, &PageController::goToPageConfigSource, this, [this] { add("config source"); });
        connect(pages, &PageController::showNotificationMessage, this,
                [this](const QString &text) { add("notification: " + text); });
        // showErrorMessage is overloaded, so qOverload has to pick the signal. The two forms get
        // different prefixes, "error: " and "error code: ", and an expected text cannot be met by
        // a code.
        connect(pages, qOverload<const QString &>(&PageController::showErrorMessage), this,
                [this](const QString &text) { add("error: " + text); });
        connect(pages, qOverload<qelv::ErrorCode>(&PageController::showErrorMessage), this,
                [this](qelv::ErrorCode code) { add(QStringLiteral("error code: %1").arg(int(code))); });
        connect(pages, &PageController::showServersAddedBanner, this,
                [this](int count) { add(QStringLiteral("banner: %1").arg(count)); });
        // busyIsOff() finds these two by the leading "busy ", so the prefix must stay the same in
        // both places.
        connect(pages, &PageController::showBusyIndicator, this,
                [this](bool visible) { add(visible ? "busy on" : "busy off"); });
        connect(pages, &PageController::showBackupRestoreQuestion, this, [this] { add("backup question"); });
    }

    // Parallel lists: moments[i] is when events[i] came. Only add() appends, always to both, and
    // between() and sinceFirst() depend on the equal length.
    QStringList events;
    QList<qint64> moments;

    // Counts whole-string matches, not prefixes: "busy" finds nothing, "busy off" does.
    int count(const QString &event) const { return int(events.count(event)); }
    // Milliseconds from the first of `from` to the first of `to`; -1 when either is missing.
    qint64 between(const QString &from, const QString &to) const
    {
        // Measured between first occurrences, so repeats are ignored. With "busy off" at 120 ms
        // and "home" at 2130 ms the result is 2010. If `to` came first the result is negative and
        // fails a least-delay check, as it should.
        const qsizetype a = events.indexOf(from);
        const qsizetype b = events.indexOf(to);
        return a < 0 || b < 0 ? -1 : moments.at(b) - moments.at(a);
    }
    // A missing event gives -1. Callers subtract the result from a span, so the quiet time is then
    // waited in full: 4600 - (-1) is 4601 ms.
    qint64 sinceFirst(const QString &event) const
    {
        const qsizetype a = events.indexOf(event);
        return a < 0 ? -1 : m_clock.elapsed() - moments.at(a);
    }

private:
    void add(const QString &event)
    {
        events << event;
        moments << m_clock.elapsed();
    }
    QElapsedTimer m_clock;
};

// Runs the event loop until `milliseconds` have passed: what a case shows is that
// nothing more happens by then.
void letTimePass(qint64 milliseconds)
{
    // Callers pass a span less the time already gone, which may be zero or negative when the case
    // itself ran longer than the span.
    if (milliseconds <= 0)
        return;
    QTimer past;
    past.setSingleShot(true);
    // The spy is attached before the timer starts, so the timeout cannot be missed. Its wait()
    // runs the event loop, which lets late timers and replies of the application arrive meanwhile;
    // a plain sleep would hold them back and hide them.
    QSignalSpy passed(&past, &QTimer::timeout);
    past.start(int(milliseconds));
    // QVERIFY returns from this helper only. The calling case is marked as failed but goes on with
    // its next line.
    QVERIFY(passed.wait(int(milliseconds) + answerWaitMs));
}

} // namespace

// The gateway and the recording service live for the whole run, while the engine, the connection,
// the root and the event recorder are built by makeRoot() in each case and dropped in cleanup().
// The settings are renewed in init(), so a case may fill the store before it calls makeRoot().
class TestCoreControllerImport : public QObject, public ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void subscriptionOutcome_data();
    void subscriptionOutcome();
    void cardFailureReports_data();
    void cardFailureReports();
    void reloadRefreshesEveryKnownSubscription_data();
    void reloadRefreshesEveryKnownSubscription();
    void backToBackImportsEachInstallTheirOwn();
    void laterImportKeepsTheEarlierOutcome_data();
    void laterImportKeepsTheEarlierOutcome();
    void reloadKeepsTheServersItAdded();
    void shortCode_data();
    void shortCode();
    void shortCodeIsEncoded();
    void activationKey_data();
    void activationKey();
    void serviceItemLeavesNoWatchBehind_data();
    void serviceItemLeavesNoWatchBehind();
    void backupWaitsForTheAnswer_data();
    void backupWaitsForTheAnswer();
    void logsKeepNoWholeSecret();

private:
    void makeRoot();
    void serveSubscriptions(const RepliesByName &servicesBySubscription, const RepliesByName &configs = {});
    bool busyIsOff() const;
    // Finds an object that the root published to the engine under this name. It needs makeRoot()
    // first, and callers use the result without a null check, so name and type must match what the
    // root publishes.
    template <typename T>
    T *published(const char *name) const
    {
        return publishedIn<T>(m_engine.get(), name);
    }

    TestGateway m_gateway;
    RecordingIpcInterface m_service;
    std::optional<TestHost> m_host;
    std::unique_ptr<QQmlApplicationEngine> m_engine;
    QSharedPointer<VpnConnection> m_vpn;
    std::unique_ptr<CoreController> m_core;
    // Destroyed first, being declared last, so by default teardown too the recorder goes before
    // the root whose page controller it listens to.
    std::unique_ptr<PageEvents> m_events;
};

void TestCoreControllerImport::initTestCase()
{
    QVERIFY(setUpStore("corecontrollerimport"));
    // Type registration is process-wide, so once before the first engine is enough.
    registerConnectionQmlTypes();
    QVERIFY(m_gateway.start());
    QVERIFY(serveRecordingService(m_home.path(), m_service, m_host));
}

void TestCoreControllerImport::init()
{
    // Each case gets a new Settings object, then empties what the case before left in the store.
    // Without this, row counts would depend on the order of the cases.
    m_settings = std::make_shared<Settings>();
    QVERIFY(m_settings->clearSettings());
    // Expected messages are compared as English text, so the language must not follow the machine
    // that runs the test.
    m_settings->setAppLanguage(QLocale(QLocale::English));
    // Cases check exact numbers of requests, so each one must begin with an empty record.
    m_gateway.clear();
}

void TestCoreControllerImport::cleanup()
{
    // The order matters: the recorder goes before the root it listens to, and the root before the
    // engine, which it was given as a raw pointer. The settings go last because the connection and
    // the root were built on them.
    m_events.reset();
    m_core.reset();
    // The peer-card tasks end before the next case, so none answers into its store.
    QVERIFY(QTest::qWaitFor([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, answerWaitMs));
    m_engine.reset();
    m_vpn.reset();
    m_settings.reset();
}

void TestCoreControllerImport::cleanupTestCase()
{
    // Blocks without a time limit and without running the event loop. This covers tasks still
    // running when the timed wait in cleanup() gave up.
    QThreadPool::globalInstance()->waitForDone();
}

void TestCoreControllerImport::makeRoot()
{
    // The engine and the connection come first because the root takes both in its constructor. The
    // addresses can be set only afterwards, on objects that the root has published, and before a
    // case imports anything.
    m_engine = std::make_unique<QQmlApplicationEngine>();
    m_vpn.reset(new VpnConnection(m_settings, &splitpresets::mergeBuiltinPresets));
    m_core = std::make_unique<CoreController>(m_vpn, m_settings, m_engine.get());
    // Everything of the service is this test's gateway.
    m_settings->setGatewayEndpoint(m_gateway.baseUrl());
    // Two forms of the same address are in use: the test setters take host and port, while the
    // others take the base URL, which already ends in a slash.
    m_core->setShortLinkHostForTesting(m_gateway.hostAndPort());
    // The id is appended to this prefix, so a fallback fetch arrives at the gateway as
    // "/sub?id=<id>".
    published<ImportController>("ImportController")->setSubscriptionByIdUrl(m_gateway.baseUrl() + "sub?id=");
    published<KeyActivationController>("KeyActivationController")->setApiHostForTesting(m_gateway.hostAndPort());
    // Shortened so that a request left without an answer ends well within answerWaitMs.
    published<ApiConfigsController>("ApiConfigsController")->setRequestTimeoutForTesting(shortRequestTimeoutMs);
    // Created last, since it needs the page controller. Anything signalled while the root was
    // being built is therefore not in the event list.
    m_events = std::make_unique<PageEvents>(m_core->pageController().data());
}

// Each subscription's service list by its id; each connection's configuration by its
// uuid, a connection without one of its own served from "<uuid>.host".
void TestCoreControllerImport::serveSubscriptions(const RepliesByName &servicesBySubscription,
                                                  const RepliesByName &configs)
{
    // The map is captured by value because the chooser runs on later requests, long after the
    // caller's argument is gone. Setting a chooser again replaces the earlier one;
    // reloadKeepsTheServersItAdded uses that to change what the service lists between two reloads.
    m_gateway.setReplyChooser(servicesPath, [servicesBySubscription](const TestGateway::Request &request) {
        const QString id = request.payloadJson().value("auth_data").toObject().value("api_key").toString();
        // An id that is not in the map gives an empty optional, which means this chooser has no
        // reply for the request.
        return servicesBySubscription.contains(id) ? std::optional<Reply>(servicesBySubscription.value(id))
                                                   : std::optional<Reply>();
    });
    answerConnections(m_gateway, configs);
}

// The indicator was shown and its last word was "off"; the watchdog of a count above zero
// is not running.
bool TestCoreControllerImport::busyIsOff() const
{
    const QTimer *watchdog = m_core->pageController()->busyWatchdogForTesting();
    // An empty list counts as "not off". A wait on this function therefore cannot succeed before
    // the first item has shown the indicator at all.
    const QStringList busy = m_events->events.filter(QRegularExpression("^busy "));
    return !busy.isEmpty() && busy.last() == "busy off" && watchdog && !watchdog->isActive();
}

// ---- A subscription import to its end --------------------------------------------------

void TestCoreControllerImport::subscriptionOutcome_data()
{
    QTest::addColumn<int>("configs"); // 0: one connection without a configuration
    QTest::addColumn<Reply>("cards");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("delayed"); // an event that waits for a timer or a late answer
    QTest::addColumn<int>("delayMs");     // its least delay after the fetch ended
    QTest::addColumn<int>("quietMs");     // how long after the fetch nothing more may come
    QTest::addColumn<int>("rows");

    // Every row starts with one on/off pair around the fetch; "busy off" is the zero point for the
    // delays and the quiet time.
    const QStringList fetched{"busy on", "busy off"};
    // Four rows result: three configurations and one location card. The quiet time of 4600 ms
    // outlasts the 4000 ms wait for cards, so a wrong "no servers" banner would show up here.
    QTest::newRow("three configurations: their count and the home page; later cards add the fly-by only")
        << 3 << cardsReply(oneCard).delayed(300)
        << fetched + QStringList{"notification: Imported 3 configurations", "home", "banner: 1"} << QString() << 0
        << 4600 << 4;
    // Nothing was installed by the fetch, so there is no "Imported" message. The home page has to
    // wait for the cards, at least 2000 * 0.95 = 1900 ms after the fetch.
    QTest::newRow("no configurations, cards two seconds later: the home page and the fly-by, no error")
        << 0 << cardsReply(oneCard).delayed(2000) << fetched + QStringList{"home", "banner: 1"} << "home" << 2000
        << 4600 << 1;
    // The banner may come 3800 ms after the fetch at the earliest (4000 * 0.95). The remaining
    // time up to 4600 ms shows that it comes once.
    QTest::newRow("neither configurations nor cards: the error banner once the wait is over")
        << 0 << Reply::json(QByteArray(R"({"pools":[]})")) << fetched + QStringList{"error: " + noServersText}
        << "error: " + noServersText << 4000 << 4600 << 0;
    // The report is due after 1500 ms, at the earliest 1425. Staying quiet until 4600 ms shows
    // that the "no servers" banner does not follow it.
    QTest::newRow("cards failing with 503: the failure once its delay is over, and no wait for cards")
        << 0 << Reply::json(QByteArray(R"({"message":"unavailable"})"), 503)
        << fetched + QStringList{"notification: Could not load servers (503)"}
        << "notification: Could not load servers (503)" << 1500 << 4600 << 0;
    // Nothing is expected after the fetch, so the count check passes at once and the quiet time
    // does the real work: both the 1500 ms report and the 4000 ms banner would fall inside it.
    QTest::newRow("cards answered 404: a stale subscription, nothing said")
        << 0 << Reply::json(QByteArray(R"({"message":"gone"})"), 404) << fetched << QString() << 0 << 4600 << 0;
}

void TestCoreControllerImport::subscriptionOutcome()
{
    QFETCH(int, configs);
    QFETCH(Reply, cards);
    QFETCH(QStringList, expected);
    QFETCH(QString, delayed);
    QFETCH(int, delayMs);
    QFETCH(int, quietMs);
    QFETCH(int, rows);

    QJsonArray connections;
    RepliesByName configReplies;
    for (int i = 1; i <= configs; ++i)
        connections.append(connection(QStringLiteral("conn-%1").arg(i), "node-1"));
    // The service list is not empty here: it names one connection whose configuration request
    // yields none. This takes the path of a plan without usable servers, not that of an empty
    // list.
    if (configs == 0) {
        connections.append(connection("empty-1", "node-1"));
        configReplies.insert("empty-1", noConfigurationReply());
    }
    makeRoot();
    serveSubscriptions({{subA, servicesReply({vlessService(connections)})}}, configReplies);
    m_gateway.setReply(locationsPath, cards);

    // Returns before the fetch is answered; what follows is observed through the events.
    m_core->importFromData("qelv://sub/" + subA);

    // Waits for the number of events only. The full comparison comes after the quiet time, where a
    // wrong or extra event is shown with both lists.
    QTRY_COMPARE_WITH_TIMEOUT(m_events->events.size(), expected.size(), answerWaitMs);
    // Counts from the end of the fetch, not from here: if "busy off" came 1000 ms ago and the
    // quiet time is 4600, another 3600 ms pass.
    letTimePass(quietMs - m_events->sinceFirst("busy off"));
    QCOMPARE(m_events->events, expected);
    if (!delayed.isEmpty())
        QVERIFY2(m_events->between("busy off", delayed) >= delayMs * earliestShare,
                 qPrintable(QString::number(m_events->between("busy off", delayed))));
    QCOMPARE(published<ServersModel>("ServersModel")->getServersCount(), rows);
    // The cards were asked for the imported subscription.
    const QList<TestGateway::Request> asked = m_gateway.requestsTo(locationsPath);
    // Exactly one request: an import must not ask for the same cards twice.
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().payloadJson().value("subscription_id").toString(), subA);
    QVERIFY(busyIsOff());
}

// The peer-card controller's outcomes at set moments, sent as it sends them.
void TestCoreControllerImport::cardFailureReports_data()
{
    // A step is a word and a number: "failed 503" sends a failure with that status, "ready 2"
    // sends two installed cards, "reload" and "reload failed" end a reload with or without
    // success.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("two failures within the delay: one report, with the later status")
        << QStringList{"failed 500", "failed 503"} << QStringList{"notification: Could not load servers (503)"};
    // Cards that were installed earlier change the wording: with some servers present, the failure
    // is about a part of them. The banner comes at once and the report after its delay, hence the
    // order.
    QTest::newRow("cards of another subscription first: part of the servers did not refresh")
        << QStringList{"ready 2", "failed 503"}
        << QStringList{"banner: 2", "notification: Part of the servers did not refresh (503)"};
    QTest::newRow("cards within the delay cancel the report")
        << QStringList{"failed 503", "ready 1"} << QStringList{"banner: 1"};
    // A count of zero neither shows a banner nor cancels the waiting report.
    QTest::newRow("no cards change nothing") << QStringList{"failed 503", "ready 0"}
                                            << QStringList{"notification: Could not load servers (503)"};
    QTest::newRow("a finished reload drops a waiting report") << QStringList{"failed 503", "reload"} << QStringList{};
    QTest::newRow("a failed reload does not") << QStringList{"failed 503", "reload failed"}
                                              << QStringList{"notification: Could not load servers (503)"};
    QTest::newRow("404 is never reported") << QStringList{"failed 404"} << QStringList{};
}

void TestCoreControllerImport::cardFailureReports()
{
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expected);

    makeRoot();
    auto *peers = published<PeersImportController>("PeersImportController");
    auto *api = published<ApiConfigsController>("ApiConfigsController");
    QElapsedTimer sinceFailure;
    for (const QString &step : steps) {
        // section(' ', 1) is all that follows the first space, so "failed 503" gives 503. For
        // "reload" and "reload failed" the conversion gives 0, which that branch does not use.
        const int number = step.section(' ', 1).toInt();
        // "reload failed" does not match here, because the test is on the start of the step.
        if (step.startsWith("failed")) {
            // Restarted by each failure, so the wait below counts from the last one. Every row has
            // at least one failure, so the timer is valid when it is read.
            sinceFailure.start();
            emit peers->cardsFailed(number, "answer", subA);
        } else if (step.startsWith("ready")) {
            emit peers->cardsReady(number);
        } else {
            // True only for the exact step "reload"; "reload failed" sends false.
            emit api->reloadSubscriptionConfigsFinished(step == "reload");
        }
    }
    // Nothing is reported before its delay.
    QCOMPARE(m_events->events.filter("notification").size(), 0);
    // 2000 ms after the last failure is past the report's 1500 ms delay, with room for a second
    // report that should not come.
    letTimePass(2000 - sinceFailure.elapsed());
    QCOMPARE(m_events->events, expected);
}

void TestCoreControllerImport::reloadRefreshesEveryKnownSubscription_data()
{
    QTest::addColumn<bool>("success");
    QTest::newRow("a finished reload refreshes the cards of each subscription once and probes") << true;
    QTest::newRow("a failed reload does nothing") << false;
}

void TestCoreControllerImport::reloadRefreshesEveryKnownSubscription()
{
    QFETCH(bool, success);

    // Stored before the root is built, so that its servers model starts with both subscriptions.
    // The check of availableSubscriptions() below confirms that precondition.
    QVERIFY(m_settings->setServersArray({storedRow(subA, "a-1", "n", "127.0.0.1"),
                                         storedRow(subB, "b-1", "n", "127.0.0.1")}));
    makeRoot();
    auto *api = published<ApiConfigsController>("ApiConfigsController");
    auto *health = published<HealthCheckController>("HealthCheckController");
    QCOMPARE(published<ServersModel>("ServersModel")->availableSubscriptions().size(), 2);
    // One of the two is made the current subscription. The refresh must still reach the other one,
    // and must not ask for the current one twice.
    api->setSubscriptionId(subB);
    // Attached before the signal is sent, since probing may begin while the emit is still running.
    QSignalSpy probing(health, &HealthCheckController::probingChanged);

    emit api->reloadSubscriptionConfigsFinished(success);

    if (!success) {
        // An absence cannot be waited for with a condition, so a fixed time passes before the
        // counts are checked.
        letTimePass(500);
        QCOMPARE(m_gateway.requestsTo(locationsPath).size(), 0);
        QCOMPARE(probing.count(), 0);
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_gateway.requestsTo(locationsPath).size(), 2, answerWaitMs);
    QStringList asked;
    for (const TestGateway::Request &request : m_gateway.requestsTo(locationsPath))
        asked << request.payloadJson().value("subscription_id").toString();
    // The order of the two requests is not part of the rule. Sorting makes the comparison
    // independent of it.
    asked.sort();
    QCOMPARE(asked, QStringList({subA, subB}));
    QVERIFY(probing.count() > 0);
    // Reaching two requests does not rule out a third; this leaves time for one to arrive.
    letTimePass(300);
    QCOMPARE(m_gateway.requestsTo(locationsPath).size(), 2);
}

void TestCoreControllerImport::backToBackImportsEachInstallTheirOwn()
{
    makeRoot();
    // The first subscription answers last: in parallel, its result would come second.
    serveSubscriptions({{subA, servicesReply({vlessService({connection("a-1", "n"), connection("a-2", "n")})}).delayed(800)},
                        {subB, servicesReply({vlessService({connection("b-1", "n")})})}});
    m_gateway.setReply(locationsPath, Reply::json(QByteArray(R"({"pools":[]})")));

    // Both calls are made before the first fetch has an answer, so the second import has to wait
    // its turn.
    m_core->importFromData("qelv://sub/" + subA);
    m_core->importFromData("qelv://sub/" + subB);

    QTRY_VERIFY_WITH_TIMEOUT(m_events->count("home") == 2, answerWaitMs);
    // The order of the messages shows that the imports ran one after the other: although subA
    // answers 800 ms late, its two configurations are reported first.
    QCOMPARE(m_events->events.filter("notification"),
             QStringList({"notification: Imported 2 configurations", "notification: Imported 1 configurations"}));
    auto *servers = published<ServersModel>("ServersModel");
    QStringList installed;
    for (int i = 0; i < servers->getServersCount(); ++i) {
        const QJsonObject row = servers->getServerConfig(i);
        // Builds a label such as "2f1c7d0e a-1|n": the start of the owning subscription's id, then
        // the row's key. The comparison thus covers the owner, the connection and the order of
        // installation.
        installed << ApiConfigsController::subscriptionIdOfServer(row).left(8) + " " + keyOf(row);
    }
    QCOMPARE(installed, QStringList({subA.left(8) + " a-1|n", subA.left(8) + " a-2|n", subB.left(8) + " b-1|n"}));
    QVERIFY(busyIsOff());
}

// The first import installs nothing and finds no cards; the next one, queued behind it or
// started while the first waits for cards, installs a server. The first still says so.
void TestCoreControllerImport::laterImportKeepsTheEarlierOutcome_data()
{
    QTest::addColumn<bool>("queued");
    QTest::newRow("queued behind the first") << true;
    QTest::newRow("started while the first waits for its cards") << false;
}

void TestCoreControllerImport::laterImportKeepsTheEarlierOutcome()
{
    QFETCH(bool, queued);

    makeRoot();
    serveSubscriptions({{subA, servicesReply({vlessService({connection("empty-1", "n")})})},
                        {subB, servicesReply({vlessService({connection("b-1", "n")})})}},
                       {{"empty-1", noConfigurationReply()}});
    m_gateway.setReply(locationsPath, Reply::json(QByteArray(R"({"pools":[]})")));
    const QString noServers = "error: " + noServersText;

    m_core->importFromData("qelv://sub/" + subA);
    // In this variant the first fetch is over but its wait for cards is still running when the
    // second import starts. In the queued variant both are handed over at once.
    if (!queued)
        QTRY_COMPARE_WITH_TIMEOUT(m_events->count("busy off"), 1, answerWaitMs);
    // This import installs a server, which must neither cancel nor shorten the outcome still owed
    // to the first one.
    m_core->importFromData("qelv://sub/" + subB);

    QTRY_COMPARE_WITH_TIMEOUT(m_events->count("notification: Imported 1 configurations"), 1, answerWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_events->count(noServers), 1, answerWaitMs);
    // The first import's wait was whole.
    if (!queued)
        QVERIFY2(m_events->between("busy off", noServers) >= CoreController::noServersDelayMs * earliestShare,
                 qPrintable(QString::number(m_events->between("busy off", noServers))));
    // One more whole wait plus 500 ms after the banner. If the second import, which finds no cards
    // either, owed a banner of its own, it would have come by then.
    letTimePass(CoreController::noServersDelayMs + 500 - m_events->sinceFirst(noServers));
    QCOMPARE(m_events->count(noServers), 1);
    // The home page belongs to the second import alone; the first one installed nothing.
    QCOMPARE(m_events->count("home"), 1);
    QCOMPARE(published<ServersModel>("ServersModel")->getServersCount(), 1);
    QVERIFY(busyIsOff());
}

// The service added a connection since the user's fetch: a reload installs it, and the
// prune that follows the reload keeps it.
void TestCoreControllerImport::reloadKeepsTheServersItAdded()
{
    makeRoot();
    serveSubscriptions({{subA, servicesReply({vlessService({connection("c0", "n"), connection("c1", "n")})})}});
    m_gateway.setReply(locationsPath, Reply::json(QByteArray(R"({"pools":[]})")));
    m_core->importFromData("qelv://sub/" + subA);
    QTRY_COMPARE_WITH_TIMEOUT(m_events->count("home"), 1, answerWaitMs);
    auto *servers = published<ServersModel>("ServersModel");
    // Reads the model anew on each call, so the same helper shows the rows before and after each
    // reload.
    const auto rowKeys = [servers] {
        QStringList keys;
        for (int i = 0; i < servers->getServersCount(); ++i)
            keys << keyOf(servers->getServerConfig(i));
        return keys;
    };
    QCOMPARE(rowKeys(), QStringList({"c0|n", "c1|n"}));

    serveSubscriptions({{subA, servicesReply({vlessService({connection("c0", "n"), connection("c1", "n"),
                                                             connection("c2", "n")})})}});
    auto *api = published<ApiConfigsController>("ApiConfigsController");
    QSignalSpy reloaded(api, &ApiConfigsController::reloadSubscriptionConfigsFinished);
    // The first round installs c2. The second meets an unchanged list and must neither add c2
    // again nor prune it.
    for (int round = 1; round <= 2; ++round) {
        api->reloadSubscriptionConfigs(false);
        // The spy is never cleared, so its count equals the number of reloads finished so far; the
        // reload after this loop therefore waits for 3.
        QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), round, answerWaitMs);
        QCOMPARE(reloaded.last().at(0).toBool(), true);
        QCOMPARE(rowKeys(), QStringList({"c0|n", "c1|n", "c2|n"}));
    }

    // A connection the service retired goes with the reload that no longer lists it.
    serveSubscriptions({{subA, servicesReply({vlessService({connection("c0", "n"), connection("c2", "n")})})}});
    api->reloadSubscriptionConfigs(false);
    QTRY_COMPARE_WITH_TIMEOUT(reloaded.count(), 3, answerWaitMs);
    QCOMPARE(rowKeys(), QStringList({"c0|n", "c2|n"}));
}

// ---- Short codes and keys ------------------------------------------------------------

void TestCoreControllerImport::shortCode_data()
{
    QTest::addColumn<Reply>("answer");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<bool>("unrecognised");

    // Two on/off pairs are expected: one for resolving the code and one for the subscription
    // import that it leads to.
    QTest::newRow("a subscription id: that subscription is imported")
        << Reply::plain(R"({"subscription_id":")" + subA.toLatin1() + R"("})")
        << QStringList{"busy on", "busy off", "busy on", "busy off", "notification: Imported 1 configurations", "home"}
        << false;
    // The fallback fetch receives a share link, so it ends on the config source page. The code
    // lookup and the fetch show the indicator as a single pair.
    QTest::newRow("404: the code is fetched as a subscription of the API host")
        << Reply::plain(R"({"error":"unknown code"})", 404) << QStringList{"busy on", "busy off", "config source"}
        << false;
    // Only a 404 leads to the fallback. An answer without an id, like the server error in the next
    // row, ends with the unknown-format signal instead.
    QTest::newRow("200 without an id: the input is not recognised")
        << Reply::plain(R"({"status":"ok"})") << QStringList{"busy on", "busy off"} << true;
    QTest::newRow("a server error: the input is not recognised")
        << Reply::plain("upstream failed", 502) << QStringList{"busy on", "busy off"} << true;
}

void TestCoreControllerImport::shortCode()
{
    QFETCH(Reply, answer);
    QFETCH(QStringList, expected);
    QFETCH(bool, unrecognised);

    const QString code = QStringLiteral("k7m2p9x4qz");
    makeRoot();
    serveSubscriptions({{subA, servicesReply({vlessService({connection("a-1", "n")})})}});
    m_gateway.setReply(locationsPath, Reply::json(QByteArray(R"({"pools":[]})")));
    m_gateway.setReply("/s/" + code, answer);
    // Serves the fallback of the 404 row. In the other rows a wrong fetch of it would show up as
    // an extra "config source" event.
    m_gateway.setReply("/sub", Reply::plain(vlessShareLink().toUtf8() + "\n"));
    QSignalSpy unknown(published<ImportController>("ImportController"), &ImportController::unknownFormatDetected);

    m_core->importFromData(code);

    QTRY_COMPARE_WITH_TIMEOUT(m_events->events.size(), expected.size(), answerWaitMs);
    letTimePass(300);
    QCOMPARE(m_events->events, expected);
    QCOMPARE(unknown.count(), unrecognised ? 1 : 0);
    // The signal carries the input unchanged, so that whoever handles it has the text the user
    // gave.
    if (unrecognised)
        QCOMPARE(unknown.at(0).at(0).toString(), code);
    const QList<TestGateway::Request> asked = m_gateway.requestsTo("/s/" + code);
    QCOMPARE(asked.size(), 1);
    QCOMPARE(asked.first().http.header("accept"), QByteArray("application/json"));
    QVERIFY(busyIsOff());
}

// A code that did not pass the import's own check stays inside its path segment and its
// query value.
void TestCoreControllerImport::shortCodeIsEncoded()
{
    makeRoot();
    // The encoded form of "a/b?c#d&e": the slash becomes %2F, the question mark %3F, the hash %23
    // and the ampersand %26. Left as they are, they would split the path, start a query or
    // fragment, or add a parameter.
    m_gateway.setReply("/s/a%2Fb%3Fc%23d%26e", Reply::plain("{}", 404));
    m_gateway.setReply("/sub", Reply::plain(vlessShareLink().toUtf8() + "\n"));

    // Called directly, because importFromData() would not treat this text as a short code. The 404
    // then makes the same code go through the second address as well.
    m_core->resolveShortCode("a/b?c#d&e");

    QTRY_COMPARE_WITH_TIMEOUT(m_events->count("config source"), 1, answerWaitMs);
    QCOMPARE(m_gateway.requestsTo("/s/a%2Fb%3Fc%23d%26e").size(), 1);
    // The reply was set for the bare path, while this lookup includes the query and so shows how
    // the id was encoded there.
    QCOMPARE(m_gateway.requestsTo("/sub?id=a%2Fb%3Fc%23d%26e").size(), 1);
    // The lookup and its fallback, and nothing else: no request went to a path cut short by an
    // unencoded character.
    QCOMPARE(m_gateway.requests().size(), 2);
    QVERIFY(busyIsOff());
}

void TestCoreControllerImport::activationKey_data()
{
    QTest::addColumn<Reply>("check");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("offers");

    // The flow stops at the offer: no import events follow, and the confirmation signal is sent
    // once.
    QTest::newRow("an unused key from outside waits for the user at its offer")
        << Reply::plain(R"({"response":{"activated":false,"days":30,"traffic_gib":100}})")
        << QStringList{"busy on", "busy off"} << 1;
    // The key is already tied to a subscription, so there is nothing to confirm. The second on/off
    // pair is the import of that subscription.
    QTest::newRow("a key already linked imports its subscription")
        << Reply::plain(R"({"response":{"activated":true,"subscription_id":")" + subA.toLatin1() + R"("}})")
        << QStringList{"busy on", "busy off", "busy on", "busy off", "notification: Imported 1 configurations", "home"}
        << 0;
    QTest::newRow("an unknown key: its message")
        << Reply::plain("{}", 404) << QStringList{"busy on", "busy off", "error: This key does not exist"} << 0;
}

void TestCoreControllerImport::activationKey()
{
    QFETCH(Reply, check);
    QFETCH(QStringList, expected);
    QFETCH(int, offers);

    makeRoot();
    serveSubscriptions({{subA, servicesReply({vlessService({connection("a-1", "n")})})}});
    m_gateway.setReply(locationsPath, Reply::json(QByteArray(R"({"pools":[]})")));
    m_gateway.setReply("/key/validate", check);
    QSignalSpy offered(published<KeyActivationController>("KeyActivationController"),
                       &KeyActivationController::keyConfirmationRequired);

    m_core->importFromData("qelv://key/AAAAA-BBBBB-CCCCC-DDDDD-EEEEE-7");

    QTRY_COMPARE_WITH_TIMEOUT(m_events->events.size(), expected.size(), answerWaitMs);
    letTimePass(300);
    QCOMPARE(m_events->events, expected);
    QCOMPARE(offered.count(), offers);
    // Nothing from outside the window is redeemed by itself.
    QCOMPARE(m_gateway.requestsTo("/v1/activate").size(), 0);
    QVERIFY(busyIsOff());
}

// ---- Result watches ------------------------------------------------------------------

void TestCoreControllerImport::serviceItemLeavesNoWatchBehind_data()
{
    // The first item is resolved through the service. The second is an import with a result of its
    // own, which a watch left over from the first would also catch and answer with events.
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");   // %1: the gateway's address
    QTest::addColumn<QString>("outcome");  // the one event the second import gives

    QTest::newRow("a share link, then a configuration")
        << "qelv://conn/abcdefghjkmnpqrs" << vlessShareLink() << "config source";
    QTest::newRow("a subscription link, then a subscription that answers nothing")
        << "qelv://sub/" + subA << "%1empty-feed" << "error: Empty response from server";
    QTest::newRow("an activation key, then a configuration")
        << "qelv://key/AAAAA-BBBBB-CCCCC-DDDDD-EEEEE-7" << vlessShareLink() << "config source";
    QTest::newRow("a short code, then a subscription that answers nothing")
        << "k7m2p9x4qz" << "%1empty-feed" << "error: Empty response from server";
}

void TestCoreControllerImport::serviceItemLeavesNoWatchBehind()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(QString, outcome);

    makeRoot();
    serveSubscriptions({{subA, servicesReply({vlessService({connection("a-1", "n")})})}});
    m_gateway.setReply(locationsPath, Reply::json(QByteArray(R"({"pools":[]})")));
    m_gateway.setReply("/key/validate", Reply::plain("{}", 404));
    m_gateway.setReply("/empty-feed", Reply::plain(""));
    m_gateway.setReply("/s/k7m2p9x4qz", Reply::plain("{}"));

    m_core->importFromData(first);
    // The first item has come to its end before the second import.
    QTRY_VERIFY_WITH_TIMEOUT(busyIsOff(), answerWaitMs);
    letTimePass(300);
    // Events of the first item vary by row and are not judged here. This copy marks where those of
    // the second import begin.
    const QStringList afterFirst = m_events->events;
    QCOMPARE(afterFirst.count("config source"), 0);

    // arg() puts the address in place of %1. The share link has no such marker and is passed on
    // unchanged, with a warning from Qt.
    m_core->importFromData(second.arg(m_gateway.baseUrl()));

    QTRY_VERIFY_WITH_TIMEOUT(m_events->events.size() > afterFirst.size(), answerWaitMs);
    letTimePass(300);
    // Exactly one new event is allowed. A watch still listening from the first item would add a
    // second one, such as a message or a page change.
    QCOMPARE(m_events->events.mid(afterFirst.size()), QStringList{outcome});
}

// ---- Backups -------------------------------------------------------------------------

void TestCoreControllerImport::backupWaitsForTheAnswer_data()
{
    // The connection state is set at two moments, before the import and between question and
    // answer, because the refusal has to hold at both.
    QTest::addColumn<bool>("connectedBefore");
    QTest::addColumn<bool>("connectedAtAnswer");
    QTest::addColumn<bool>("answer");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("rows");

    const QString refused = QStringLiteral("error: Cannot restore backup settings during active connection");
    QTest::newRow("confirmed: restored") << false << false << true << QStringList{"backup question", "busy on", "busy off"}
                                         << 1;
    QTest::newRow("declined: nothing restored") << false << false << false << QStringList{"backup question"} << 0;
    // An answer is sent in this row too, though nothing was asked. It must have no effect.
    QTest::newRow("while connected: refused, nothing asked") << true << true << true << QStringList{refused} << 0;
    // The question was asked while disconnected, so the state has to be checked again when the
    // answer comes.
    QTest::newRow("connected before the answer: refused")
        << false << true << true << QStringList{"backup question", refused} << 0;
}

void TestCoreControllerImport::backupWaitsForTheAnswer()
{
    QFETCH(bool, connectedBefore);
    QFETCH(bool, connectedAtAnswer);
    QFETCH(bool, answer);
    QFETCH(QStringList, expected);
    QFETCH(int, rows);

    // A backup of a store with one server of the user's own, restored into an empty one.
    QVERIFY(m_settings->setServersArray({json("{'name': 'mine', 'hostName': '127.0.0.1', 'defaultContainer': "
                                              "'ostrelo-wireguard', 'containers': [{'container': 'ostrelo-wireguard',"
                                              " 'wireguard': {'last_config': '{}'}}]}")}));
    // The backup is taken from the real store and the list is emptied afterwards, so a row found
    // later can only come from the restore.
    const QString backup = QString::fromUtf8(m_settings->store()->backupAppConfig());
    // Without this check, a backup that lacked the server list would make the "confirmed" row fail
    // for a reason that is hard to see.
    QVERIFY(backup.contains("Servers/serversList"));
    QVERIFY(m_settings->setServersArray({}));
    makeRoot();
    auto *servers = published<ServersModel>("ServersModel");
    QSignalSpy restored(published<SettingsController>("SettingsController"), &SettingsController::restoreBackupFinished);
    if (connectedBefore)
        emit m_vpn->connectionStateChanged(Vpn::Connected);
    // Confirms that the state signal reached the controller; no tunnel is involved.
    QVERIFY(published<ConnectionController>("ConnectionController")->isConnected() == connectedBefore);

    m_core->importFromData(backup);

    // Checked before any answer, in the model as well as in the store: handing over a backup must
    // not restore it by itself.
    QCOMPARE(servers->getServersCount(), 0);
    QCOMPARE(m_settings->serversCount(), 0);
    // Skipped when already connected, so that the state change is sent once per case.
    if (connectedAtAnswer && !connectedBefore)
        emit m_vpn->connectionStateChanged(Vpn::Connected);
    // Sends the page controller's own signal in place of the user's press on a button.
    emit m_core->pageController()->backupRestoreAnswered(answer);
    // A second answer finds nothing waiting.
    emit m_core->pageController()->backupRestoreAnswered(true);

    // Compared without waiting: by the time the emit calls have returned, the restore or the
    // refusal has already taken place.
    QCOMPARE(m_events->events, expected);
    QCOMPARE(servers->getServersCount(), rows);
    QCOMPARE(m_settings->serversCount(), rows);
    // The row count doubles as the number of restores. This holds because the backup has exactly
    // one server and is restored at most once.
    QCOMPARE(restored.count(), rows);
}

// ---- The log -------------------------------------------------------------------------

void TestCoreControllerImport::logsKeepNoWholeSecret()
{
    // Two different items with similar names: sharedToken goes into a shared subscription link,
    // shareToken into a link to a single configuration.
    const QString sharedToken = QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811");
    const QString shareToken = QStringLiteral("abcdefghjkmnpqrs");
    const QString code = QStringLiteral("k7m2p9x4qz");
    const QString key = QStringLiteral("AAAAA-BBBBB-CCCCC-DDDDD-EEEEE-7");

    // Started before the root is built and then emptied, so the log holds this case's lines and
    // none from earlier runs.
    QVERIFY(Logger::init(false));
    Logger::clearLogs(false);
    makeRoot();
    m_gateway.setReply(locationsPath, Reply::json(QByteArray(R"({"message":"unavailable"})"), 503));
    m_gateway.setReply("/s/" + code, Reply::plain("{}", 502));
    m_gateway.setReply("/key/validate", Reply::plain("{}", 404));

    // The items run one at a time, each to its end, so that every one has written its lines before
    // the log is read.
    for (const QString &text : {"qelv://sub/" + subA, "qelv://sub/shared/" + sharedToken, "qelv://conn/" + shareToken,
                                code, "qelv://key/" + key}) {
        // The indicator is already off from the item before, so busyIsOff() alone would pass at
        // once. Requiring more events than before ties the wait to this item.
        const int before = int(m_events->events.size());
        m_core->importFromData(text);
        QTRY_VERIFY_WITH_TIMEOUT(m_events->events.size() > before && busyIsOff(), answerWaitMs);
    }
    // The card failures of both subscription imports are logged too.
    QTRY_VERIFY_WITH_TIMEOUT(Logger::getLogFile().count("[PEERS] cards failed:") == 2, answerWaitMs);
    // Read while the logger is still open; the checks below then work on this copy after it is
    // closed.
    const QString log = Logger::getLogFile();
    Logger::deInit();

    // First makes sure that the expected lines were written at all; an empty log would pass the
    // search for secrets without showing anything. The id is masked and only its length is given,
    // 36 characters here.
    QVERIFY2(log.contains(QStringLiteral("[CORE] qelv subscription link detected: *** (%1 characters)").arg(subA.size())),
             qPrintable(log));
    QVERIFY2(log.contains("[CORE] qelv shared subscription link detected"), qPrintable(log));
    QVERIFY2(log.contains("[CORE] qelv short code detected:"), qPrintable(log));
    QVERIFY2(log.contains("[QELV] Short code resolve failed:"), qPrintable(log));
    // key.left(11) is "AAAAA-BBBBB", so two groups of the key in a row count as a leak as well.
    for (const QString &secret : {subA, sharedToken, shareToken, code, key, key.left(11)})
        QVERIFY2(!log.contains(secret), qPrintable(secret + " in:\n" + log));
    // Nine characters are "2f1c7d0e-", with the dash. The first group alone may appear in the log
    // as a short mark of the subscription, but nothing that runs on past it.
    QVERIFY2(!log.contains(subA.left(9)), qPrintable(log));
}

// Generates main() with the application object that timers, signals and the engine need. The moc
// output is included below because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_MAIN(TestCoreControllerImport)
#include "tst_corecontroller_import.moc"
