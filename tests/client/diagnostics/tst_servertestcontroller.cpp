// The server test's frame and target list over a real server list: the run control with
// its refusals, queue and stops, the log file it writes, the start-up pass the environment
// asks for, and the target lists and skip lines of fixture rows joined with a node
// directory that a local HTTPS host (the gateway fixture) serves as "/status". Nothing is
// measured: every address is a documentation or private one that no packet is sent to.

#include "servertestcontroller.h"

#include "buildconstants.h"
#include "messagelog.h"
#include "peersimportcontroller.h"
#include "privatenetns.h"
#include "serverstesting.h"
#include "systemstate.h"
#include "testgateway.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <qpa/qwindowsysteminterface.h>

#include <sys/stat.h>

using testsupport::TestGateway;

namespace {

// Both ids are 36 characters long, which the masked form "*** (36 characters)" in the expected log
// lines relies on. Rows 0 to 4, 7 and 8 of the fixture belong to subA, row 6 to subB and row 5 to
// neither, so a change of owner shifts the counts in scope().
const QString subA = QStringLiteral("0a1b2c3d-1111-2222-3333-444455556666");
const QString subB = QStringLiteral("9f8e7d6c-aaaa-bbbb-cccc-ddddeeeeffff");
// An upper bound for each wait, not a delay: a wait ends as soon as its signal or condition
// arrives, so only a failing test takes the whole ten seconds.
constexpr int timeoutMs = 10000;

QJsonObject lastConfig(const QJsonObject &fields)
{
    // "last_config" holds its JSON as text, not as a nested object, so the fields are serialised
    // first and then stored as a string value. The "config" text is the same for each row and
    // plays no part in the expected lists.
    return QJsonObject{{"last_config", QString::fromUtf8(jsontesting::compactJson(fields))},
                       {"config", "[Interface]\nJc = 4\n"}};
}

// Key fields shared by the rows that are meant to have keys. A row built without them is what
// yields "no keys" in the skip lines, and describe() prints its "keys" flag only when both a
// private and a server key reached the target.
const QJsonObject keys{{"client_priv_key", "cHJpdmF0ZQ=="}, {"server_pub_key", "cHVibGlj"}};

// A row that is no peer pool, of the given protocol, pool and subscription.
QJsonObject serviceRow(const QString &protocol, const QString &pool, const QString &subscription,
                       const QJsonObject &last, const QJsonObject &extra = {})
{
    // The protocol name is used three times: as the service protocol, as the suffix of the
    // container name and as the key under which the container keeps its settings. The three must
    // agree for the row to be a consistent one.
    QJsonObject row{{"name", QStringLiteral("%1 %2").arg(protocol, pool)},
                    {"api_config", QJsonObject{{"service_protocol", protocol}}},
                    {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-" + protocol},
                                                          {protocol, lastConfig(last)}}}}};
    // An empty pool leaves the whole "displayInfo" object out instead of writing an empty name.
    // Row 5 uses this to get the reason "no pool".
    if (!pool.isEmpty())
        row.insert("displayInfo", QJsonObject{{"pool", pool}});
    // An empty subscription likewise leaves out "auth_data", which is what makes row 5 the one row
    // that the "__other__" filter keeps.
    if (!subscription.isEmpty())
        row.insert("auth_data", QJsonObject{{"api_key", subscription}});
    // The extra fields go in last, and insert() replaces a value that is already there, so a
    // caller can override any of the fields built above as well as add new ones.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        row.insert(it.key(), it.value());
    return row;
}

QJsonObject withKeys(QJsonObject fields)
{
    // The parameter is a copy, so the shared key object and the caller's fields stay as they are.
    // A key field passed in by the caller would be overwritten by the shared one.
    for (auto it = keys.begin(); it != keys.end(); ++it)
        fields.insert(it.key(), it.value());
    return fields;
}

QJsonObject node(const QString &endpoint, const QJsonObject &extra = {})
{
    QJsonObject object{{"endpoint", endpoint}};
    // Extra fields can replace "endpoint" too, since insert() overwrites. The fixture uses them
    // for a node's own bench address, given once as "bench" and once as "speedtest_url".
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// The server list every target build reads. Rows by index:
//   0 xray, pool nl               5 no pool, no env, no subscription
//   1 the eu peer pool (subA)     6 subB, its one address switched off
//   2 WireGuard eu, five addresses 7 WireGuard eu without a host
//   3 WireGuard eu without keys    8 WireGuard eu without a port
//   4 WireGuard eu without config
QJsonArray fixtureRows()
{
    const QJsonObject peerPool{
        {"name", "EU pool"},
        {"peerCardId", "eu:owg"},
        {"peerSubscriptionId", subA},
        {"peerPoolKey", "eu"},
        {"port", 51000},
        {"auth_data", QJsonObject{{"api_key", subA}}},
        {"displayInfo", QJsonObject{{"pool", "eu"}}},
        {"peerVariants",
         QJsonArray{
             QJsonObject{{"cardId", "eu:owg"},
                         {"protocol", "owg"},
                         {"container", "ostrelo-owg"},
                         {"nodes", QJsonArray{node("10.1.0.1:51820"), node("10.1.0.2"), node("10.1.0.1:51820"),
                                              node("10.1.0.3:0", {{"bench", "https://node-bench3.test//"}}),
                                              node("10.1.0.4:", {{"speedtest_url", "https://node-st4.test"}}),
                                              node("10.9.9.9:51820"), node("10.1.0.11:51820")}}},
             QJsonObject{{"cardId", "eu:wg"}, {"protocol", "wireguard"}, {"nodes", QJsonArray{node("10.1.0.5:51820")}}},
             QJsonObject{{"cardId", "eu:vless"},
                         {"protocol", "vless"},
                         {"kind", "client_config"},
                         {"nodes", QJsonArray{node("10.1.0.6:443")}}}}},
        {"peerVariantConfigs",
         QJsonObject{{"eu:owg", QJsonObject{{"container", "ostrelo-owg"},
                                            {"owg", lastConfig(withKeys({{"psk_key", "cHNr"}}))}}}}}};

    return QJsonArray{
        serviceRow("xray", "nl", subA, {}, {{"hostName", "nl.test"}, {"port", 443}}),
        peerPool,
        serviceRow("wireguard", "eu", subA, withKeys({{"port", "51820"}}),
                   {{"hostName", "eu-wg.test"},
                    {"node_ips",
                     QJsonArray{"10.4.0.2", "10.4.0.7", "10.4.0.9", "10.4.0.1", "10.4.0.200", "10.1.0.5"}}}),
        serviceRow("wireguard", "eu", subA, {{"hostName", "nokeys.test"}, {"port", "51820"}}),
        QJsonObject{{"name", "no config"},
                    {"hostName", "noconfig.test"},
                    {"api_config", QJsonObject{{"service_protocol", "wireguard"}}},
                    {"auth_data", QJsonObject{{"api_key", subA}}},
                    {"displayInfo", QJsonObject{{"pool", "eu"}}},
                    {"containers", QJsonArray()}},
        serviceRow("wireguard", "", "", withKeys({{"port", "51820"}}), {{"hostName", "nopool.test"}}),
        serviceRow("wireguard", "eu", subB, withKeys({{"port", "51820"}}),
                   {{"hostName", "b.test"}, {"node_ips", QJsonArray{"10.9.9.9"}}}),
        serviceRow("wireguard", "eu", subA, withKeys({{"port", "51820"}})),
        serviceRow("wireguard", "eu", subA, withKeys({}), {{"hostName", "noport.test"}}),
    };
}

QByteArray directoryAnswer()
{
    const QJsonArray nodes{
        QJsonObject{{"address", "10.1.0.1"},
                    {"pool", "eu"},
                    {"hostname", "eu1.nodes.test"},
                    {"label", "Frankfurt 1"},
                    {"status", "Online"},
                    {"speedtest_url", "https://bench-eu1.test/"},
                    {"endpoints", QJsonArray{QJsonObject{{"ip", "10.1.0.1"}}, QJsonObject{{"ip", "10.1.0.11"}}}}},
        QJsonObject{{"address", "10.1.0.5"},
                    {"pool", "eu"},
                    {"hostname", "eu5.nodes.test"},
                    {"status", "Online"},
                    {"speedtest_url", "https://bench-eu5.test"}},
        // A label equal to the pool names nothing; "online" in lower case is offline.
        QJsonObject{{"address", "10.4.0.2"},
                    {"pool", "eu"},
                    {"hostname", "eu4.nodes.test"},
                    {"label", "eu"},
                    {"status", "online"},
                    {"speedtest_url", "https://bench-eu4.test"}}};
    // The node list sits under "response"; directoryRules shows that a body where this is no array
    // counts as a directory without nodes.
    return QJsonDocument(QJsonObject{{"response", nodes}}).toJson(QJsonDocument::Compact);
}

QByteArray answerOf(const QJsonArray &nodes)
{
    // The same envelope as directoryAnswer(), for cases that bring their own nodes.
    return QJsonDocument(QJsonObject{{"response", nodes}}).toJson(QJsonDocument::Compact);
}

// The first instant of the injected clock; any value far from 0 serves.
constexpr qint64 startOfClock = 1'700'000'000'000;
// 15 * 60 * 1000 = 900,000 ms, and it has to equal the controller's own period: directoryCache
// expects no new request at 899,999 ms and one at 900,000 ms. Other tests add it to their clock to
// make an answer stale.
constexpr qint64 freshMs = 15 * 60 * 1000;

// One target as the golden lists write it.
QString describe(const ServerTestController::Target &t)
{
    // Flags are joined in the order in which they are appended here, so reordering these checks
    // breaks the expected strings even if the targets are unchanged.
    QStringList flags;
    if (t.speedOnly)
        flags << "speed";
    if (t.proxyOnly)
        flags << "proxy";
    // subA is written by its short name to keep the expected lines readable. Any other id is
    // printed in full, so a target that carries the wrong subscription shows up in the comparison.
    if (t.needsProvisioning)
        flags << QStringLiteral("provision %1/%2").arg(
            t.provisionSubscriptionId == subA ? QStringLiteral("subA") : t.provisionSubscriptionId,
                                                        t.provisionPoolKey);
    if (!t.privateKey.isEmpty() && !t.serverPublicKey.isEmpty())
        flags << "keys";
    // "unlisted" takes the place of "offline": a target that the directory does not know has no
    // status to report, so its online value is not shown at all.
    if (!t.inDirectory)
        flags << "unlisted";
    else if (!t.online)
        flags << "offline";
    if (!t.fallbacks.isEmpty())
        flags << "fallbacks " + t.fallbacks.join(',');
    // The three single calls fill %1 to %3 and the last one fills %4 to %8 in one go. Passing the
    // five strings together keeps a percent sign inside a name or address from being read as
    // another place marker.
    return QStringLiteral("row %1 %2:%3 %4 '%5' %6 [%7] %8")
        .arg(t.row)
        .arg(t.address)
        .arg(t.port)
        .arg(t.hostname, t.label, t.benchUrl.isEmpty() ? QStringLiteral("-") : t.benchUrl, flags.join(", "),
             t.protocol);
}

} // namespace

// The settings, the home folder and the model builder come from the fixture base and the gateway
// is a member, so they outlive a single test. A controller belongs to one test or data row, as do
// the environment, the log file and the gateway's replies, which init() renews.
class TestServerTestController : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private:
    // The path handed to the controller through the environment. Each test and data row gets its
    // own file, so a test may read the whole log without finding lines of an earlier one.
    QString m_logPath;
    // Raised before it is used, so the first log is servertest-1.log. init() runs for each data
    // row as well, so rows of one test do not share a file.
    int m_logSerial = 0;
    // Made in init() and dropped in cleanup(), so the variables a test sets are tied to that one
    // test or data row.
    std::unique_ptr<testsupport::ScopedEnvironment> m_environment;
    TestGateway m_gateway;
    // Replaced by each makeController() call. Tests that build a PeersImportController over the
    // same model must therefore call makeController() first; before that the pointer is empty or
    // still holds the list of an earlier test.
    std::shared_ptr<ServersModel> m_model;

    // The lines of the server test log, without their time stamps.
    QStringList logLines() const
    {
        // The file is opened anew for each call, so lines written since the last call are seen. A
        // log that cannot be opened gives an empty list, which suits the waiting checks with
        // filter(), but last() on the result needs at least one line.
        QFile file(m_logPath);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList lines;
        // The time stamp contains no blank, so the text starts after the first one:
        // "2026-01-01T00:00:00 [SERVERTEST] x" becomes "[SERVERTEST] x". In a line without a blank
        // indexOf() gives -1, the cut starts at 0 and the line stays whole. The empty piece after
        // the last line break is dropped.
        for (const QByteArray &line : file.readAll().split('\n'))
            if (!line.isEmpty())
                lines << QString::fromUtf8(line.mid(line.indexOf(' ') + 1));
        return lines;
    }

    // A controller over the fixture list, its directory answered by the gateway fixture.
    std::unique_ptr<ServerTestController> makeController(const QJsonArray &rows = fixtureRows())
    {
        // The model is kept in the member as well as passed on, so that tests can put a peers
        // controller over the very same list.
        m_model = std::shared_ptr<ServersModel>(modelOver(rows).release());
        auto controller = std::make_unique<ServerTestController>(m_model, m_settings, nullptr);
        // Points the directory requests at the local gateway. It takes effect only after the
        // constructor has run, so it has to come before the first call that needs the directory.
        controller->setApiHostForTesting(m_gateway.hostAndPort());
        return controller;
    }

    // A controller over no rows, on a clock the test moves: every build of its empty
    // target list asks for the directory, which answers only when it is stale.
    std::unique_ptr<ServerTestController> clockedController(const qint64 &now)
    {
        // Without rows there are no targets to probe, so what is left to observe is when the
        // directory is asked and what its answer leaves behind.
        auto controller = makeController(QJsonArray());
        // The clock reads the caller's variable through a reference, so raising that variable
        // moves the controller's time. The variable must outlive the controller, which is why the
        // tests declare it first; a temporary passed here would dangle.
        controller->setClockForTesting([&now] { return now; });
        return controller;
    }

    // A pass held at its start: the directory request is never answered.
    std::unique_ptr<ServerTestController> runningController()
    {
        // The stalled reply has to be in place before the pass starts, since the pass sends its
        // directory request at once. It replaces the answer that init() set.
        m_gateway.setReply("/status", TestGateway::Reply::stalled());
        auto controller = makeController();
        controller->runPoolTest(true);
        return controller;
    }

private slots:
    void initTestCase()
    {
        // A pass probes its targets' addresses for real: in a namespace of its own they
        // reach nothing outside the machine.
        VELMORIN_ENTER_PRIVATE_NETNS();
        QVERIFY(setUpStore("servertestcontroller"));
        // One settings object serves all tests, so a value one test stores is still there for the
        // next. That is why init() writes the subscription filter and the disabled endpoints back
        // each time.
        m_settings = std::make_shared<Settings>();
        QVERIFY(m_gateway.start());
    }

    void init()
    {
        m_environment = std::make_unique<testsupport::ScopedEnvironment>();
        m_logPath = QStringLiteral("%1/servertest-%2.log").arg(m_home.path()).arg(++m_logSerial);
        // Set before any controller exists, because a controller writes its first lines while it
        // is being constructed.
        m_environment->set("VELMORIN_SERVERTEST_OUT", m_logPath);
        // Variables set in the shell that runs the tests could otherwise start a pass from the
        // constructor or preset its pool and protocol. Tests that want this set them again
        // themselves.
        for (const char *name : {"VELMORIN_SERVERTEST", "VELMORIN_SERVERTEST_NOSPEED", "VELMORIN_SERVERTEST_POOL",
                                 "VELMORIN_SERVERTEST_PROTOCOL"})
            m_environment->unset(name);
        // Leaving the foreground stops a pass, so each test starts from the active state.
        // Synchronous delivery makes the change take effect before the next statement instead of
        // in a later turn of the event loop.
        QWindowSystemInterface::handleApplicationStateChanged<QWindowSystemInterface::SynchronousDelivery>(
            Qt::ApplicationActive);
        // Cleared for each row, because tests compare the exact number of "/status" requests and
        // must not count those of a test before. The standard answer is set after that.
        m_gateway.clear();
        m_gateway.setReply("/status", TestGateway::Reply::plain(directoryAnswer()));
        m_settings->setServersSubscriptionFilter(QString());
        m_settings->setPoolDisabledEndpoints({"eu:owg|10.9.9.9"});
    }

    void cleanup()
    {
        // Tests that send the application to the background leave it there; this brings it back
        // even when a test ended early on a failed check.
        QWindowSystemInterface::handleApplicationStateChanged<QWindowSystemInterface::SynchronousDelivery>(
            Qt::ApplicationActive);
        m_environment.reset();
    }

    void logLineForm()
    {
        QDateTime before = QDateTime::currentDateTime();
        // Log stamps have whole seconds only. A call at 12:00:00.700 is stamped 12:00:00, which
        // would lie before an untrimmed start time, so the start is cut down to 12:00:00.000. The
        // end time needs no such cut, since dropping milliseconds can only make a stamp earlier.
        before = before.addMSecs(-before.time().msec());
        ServerTestController::appendLog("[SERVERTEST] first line");
        ServerTestController::appendLog("[SERVERTEST] second — line");
        const QDateTime after = QDateTime::currentDateTime();

        QFile file(m_logPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QStringList lines = QString::fromUtf8(file.readAll()).split('\n');
        // Two lines give three pieces, the last one empty. This shows that each line, the second
        // included, ends in a line break.
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.last(), QString());
        const QRegularExpression form(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d) (.*)$)");
        QStringList texts;
        for (const QString &line : lines.mid(0, 2)) {
            const QRegularExpressionMatch match = form.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            // The stamp carries no zone, so it is read as local time, which is also what the two
            // limits are given in.
            const QDateTime stamp = QDateTime::fromString(match.captured(1), Qt::ISODate);
            QVERIFY(stamp >= before && stamp <= after);
            texts << match.captured(2);
        }
        QCOMPARE(texts, QStringList({"[SERVERTEST] first line", "[SERVERTEST] second — line"}));

        struct stat info = {};
        QCOMPARE(::stat(QFile::encodeName(m_logPath).constData(), &info), 0);
        // Masking with 0777 leaves the permission bits and drops the file type. 0600 means that
        // only the owner may read or write the log.
        QCOMPARE(info.st_mode & 0777, mode_t(0600));
    }

    // Without VELMORIN_SERVERTEST_OUT the log is the user's own, not a name in the shared
    // temporary folder.
    void logLivesInUserData()
    {
        m_environment->unset("VELMORIN_SERVERTEST_OUT");
        // Asked for after the variable is gone, so this is the default path. It must lie below the
        // test's home folder and not directly in the temporary folder.
        const QString path = ServerTestController::logFilePath();
        QVERIFY2(path.startsWith(m_home.path() + '/'), qPrintable(path));
        QVERIFY(QFileInfo(path).absolutePath() != QDir::tempPath());
        // Starts from no file at the default path, so the line read back below was written by the
        // appendLog() call here.
        QFile::remove(path);
        ServerTestController::appendLog("[SERVERTEST] into the data folder");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().endsWith(" [SERVERTEST] into the data folder\n"));
    }

    void plantedLinkIsNotFollowed()
    {
        const QString victim = m_home.path() + "/victim.txt";
        QFile target(victim);
        QVERIFY(target.open(QIODevice::WriteOnly));
        target.write("untouched\n");
        target.close();
        // Creates a link at the log path that points to the other file, before the log has been
        // opened for the first time.
        QVERIFY(QFile::link(victim, m_logPath));

        ServerTestController::appendLog("[SERVERTEST] through the link");

        // Both outcomes matter: the link is still a link, so it was not replaced by a new log
        // file, and the file it points to keeps its text, so nothing was written through it. The
        // line is given up instead.
        QVERIFY(QFileInfo(m_logPath).isSymLink());
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), QByteArray("untouched\n"));
    }

    void logStaysUnderCap()
    {
        constexpr qint64 cap = 1024 * 1024;
        // Each old line has 29 characters of fixed text and a number padded to seven digits, 36
        // bytes in all and 37 with its line break. The fixed width lets the number be read back
        // from position 29 and makes half the file equal half the lines.
        const auto oldLine = [](int n) {
            return QStringLiteral("2026-01-01T00:00:00 old line %1").arg(n, 7, 10, QLatin1Char('0')).toUtf8();
        };
        QFile file(m_logPath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        int written = 0;
        // Stops just short of the cap: 28,339 lines of 37 bytes make 1,048,543 bytes, 33 below
        // 1,048,576. The new line takes 49 bytes with its stamp and break, so it would pass the
        // cap and forces the cut.
        while (file.size() < cap - 40)
            file.write(oldLine(written++) + '\n');
        file.close();

        ServerTestController::appendLog("[SERVERTEST] the newest line");

        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        QVERIFY(content.size() <= cap);
        // About half the cap is kept, plus the new line of 49 bytes; the allowance of 100 covers
        // that line. This shows that a cut frees half the file, so it is not repeated for each
        // following line.
        QVERIFY(content.size() < cap / 2 + 100);
        const QList<QByteArray> lines = content.split('\n');
        QVERIFY(lines.first().startsWith("2026-01-01T00:00:00 old line "));
        // Whole lines of the newer half are kept, in order, up to the one before the new line.
        const int firstKept = lines.first().mid(29).toInt();
        // With 28,339 lines the first one kept must be number 14,168, 14,169 or 14,170. The slack
        // of one line to either side allows for the cut being moved to a line boundary.
        QVERIFY(firstKept > written / 2 - 2 && firstKept < written / 2 + 2);
        // The content ends in a line break, so the last piece is empty, the one before it is the
        // new line and the third from the end is the newest old line.
        QCOMPARE(lines.at(lines.size() - 3), oldLine(written - 1));
        QVERIFY(lines.at(lines.size() - 2).endsWith(" [SERVERTEST] the newest line"));
    }

    // A run asked for while one runs or while the tunnel is up is refused and changes
    // nothing else.
    void refusals_data()
    {
        QTest::addColumn<bool>("running");
        QTest::addColumn<QString>("line");
        QTest::newRow("a pass under way") << true << "[SERVERTEST] already running";
        QTest::newRow("the tunnel is up")
            << false << "[SERVERTEST] skipped: tunnel is active (probes would go through the exit)";
    }
    void refusals()
    {
        QFETCH(bool, running);
        QFETCH(QString, line);
        auto controller = running ? runningController() : makeController();
        if (!running) {
            // The tunnel must be up before the pass is asked for: that is what makes
            // runWhenTunnelOff() queue it. The refusal is thus tried on a controller that already
            // has a queued pass.
            controller->setTunnelActive(true);
            controller->runWhenTunnelOff(true);
            QCOMPARE(controller->status(), QString("waitingForTunnelOff"));
        }
        // Taken after the set-up, so the checks below compare with the state just before the
        // refused call. The spies are created here for the same reason and do not count the
        // signals of the set-up.
        const QString status = controller->status();
        QSignalSpy runningSpy(controller.get(), &ServerTestController::runningChanged);
        QSignalSpy resultsSpy(controller.get(), &ServerTestController::resultsChanged);

        controller->runPoolTest(false);

        QCOMPARE(logLines().last(), line);
        QCOMPARE(controller->isRunning(), running);
        QCOMPARE(controller->status(), status);
        // When the tunnel is the reason, the pass queued earlier must still be waiting; a refused
        // direct run neither starts it nor removes it.
        QCOMPARE(controller->isQueuedForTesting(), !running);
        QCOMPARE(runningSpy.count(), 0);
        QCOMPARE(resultsSpy.count(), 0);
    }

    void queuedUntilTunnelOff()
    {
        // Collects Qt's own messages during this test. The line that announces the queued pass is
        // expected there and not in the log file, and both halves are checked.
        testsupport::MessageLog debugLog;
        auto controller = makeController();
        controller->setTunnelActive(true);
        controller->runWhenTunnelOff(false);
        QVERIFY(controller->isQueuedForTesting());
        QVERIFY(!controller->isRunning());
        QCOMPARE(controller->status(), QString("waitingForTunnelOff"));
        QCOMPARE(logLines().last(), QString("[SERVERTEST] queued: waiting for the tunnel to go off"));

        // Reporting the tunnel as up a second time is no change and must leave the queued pass
        // waiting.
        controller->setTunnelActive(true);
        QVERIFY(controller->isQueuedForTesting());
        QVERIFY(!controller->isRunning());

        // Created before the tunnel goes off, because that call starts the pass directly: the
        // controller is already running when it returns.
        QSignalSpy finished(controller.get(), &ServerTestController::finished);
        controller->setTunnelActive(false);
        QVERIFY(controller->isRunning());
        QVERIFY(!controller->isQueuedForTesting());
        QCOMPARE(controller->status(), QString());
        const QString starting = "[SERVERTEST] tunnel off, starting the queued pass";
        QVERIFY(debugLog.messages(QtDebugMsg).contains(starting));
        QVERIFY(!logLines().contains(starting));

        // The queued choice (no speed stage) is the pass's.
        QVERIFY(finished.wait(timeoutMs));
        QVERIFY(logLines().contains("[SERVERTEST] start: 5 endpoints, protocol owg, speed pass off"));
        QCOMPARE(controller->status(), QString("done"));

        // Nothing queued: the tunnel going off again starts nothing.
        controller->setTunnelActive(false);
        QVERIFY(!controller->isRunning());
    }

    void stops_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("status");
        // A stop asked for by the user leaves the status empty; the two stops that come from
        // outside name their cause.
        QTest::newRow("the page's stop") << "stop" << "";
        QTest::newRow("the tunnel comes up") << "tunnel" << "stoppedTunnel";
        QTest::newRow("the application leaves the foreground") << "background" << "stoppedBackground";
    }
    void stops()
    {
        QFETCH(QString, how);
        QFETCH(QString, status);
        // The pass is held waiting for the directory, so each way of stopping hits it at the same
        // point, with a request still open.
        auto controller = runningController();
        QVERIFY(controller->isRunning());
        QSignalSpy runningSpy(controller.get(), &ServerTestController::runningChanged);
        QSignalSpy finished(controller.get(), &ServerTestController::finished);

        if (how == "stop")
            controller->stop();
        else if (how == "tunnel")
            controller->setTunnelActive(true);
        else
            QWindowSystemInterface::handleApplicationStateChanged<QWindowSystemInterface::SynchronousDelivery>(
                Qt::ApplicationInactive);

        QVERIFY(!controller->isRunning());
        QCOMPARE(controller->status(), status);
        QCOMPARE(runningSpy.count(), 1);
        if (how == "background")
            QCOMPARE(logLines().last(), QString("[SERVERTEST] app went to the background, stopping the pass"));

        // A second stop says nothing, and the stopped pass never reports a finish, not even
        // once its directory request ends.
        controller->stop();
        QCOMPARE(runningSpy.count(), 1);
        // The failure line appears once the stalled request has ended, so the checks after it
        // cover the late reply as well: it must neither report a finish nor start the pass again.
        QTRY_VERIFY_WITH_TIMEOUT(!logLines().filter("[SERVERTEST] /status failed: ").isEmpty(), timeoutMs);
        QCOMPARE(finished.count(), 0);
        QVERIFY(!controller->isRunning());
        QCOMPARE(controller->status(), status);
    }

    // With the automatic pass switched on, leaving the foreground keeps it going.
    void automaticPassIgnoresBackground()
    {
        // The variable has to be set before the controller is made, since the start-up pass begins
        // in the constructor; the pass is found running right after it.
        m_environment->set("VELMORIN_SERVERTEST", "1");
        m_gateway.setReply("/status", TestGateway::Reply::stalled());
        auto controller = makeController();
        QVERIFY(controller->isRunning());
        QWindowSystemInterface::handleApplicationStateChanged<QWindowSystemInterface::SynchronousDelivery>(
            Qt::ApplicationInactive);
        QVERIFY(controller->isRunning());
        QCOMPARE(controller->status(), QString());
    }

    void environmentPass()
    {
        m_environment->set("VELMORIN_SERVERTEST", "1");
        m_environment->set("VELMORIN_SERVERTEST_NOSPEED", "1");
        m_environment->set("VELMORIN_SERVERTEST_POOL", "nl");
        m_environment->set("VELMORIN_SERVERTEST_PROTOCOL", "xray");
        // Does what makeController() does but without redirecting the directory host, so the
        // controller keeps its built-in one.
        m_model = std::shared_ptr<ServersModel>(modelOver(fixtureRows()).release());
        // The directory of a test build is a closed loopback port: the pass goes on without it.
        ServerTestController controller(m_model, m_settings, nullptr);
        QSignalSpy finished(&controller, &ServerTestController::finished);
        QVERIFY(controller.isRunning());
        QVERIFY(finished.wait(timeoutMs));

        const QStringList lines = logLines();
        QVERIFY(lines.size() > 4);
        // The first four lines are compared exactly and in order. The page is not among the
        // resources of this test program, and without a translation tr() returns the source text,
        // hence the second and third line. An empty subscription filter is written as "*".
        QCOMPARE(lines.mid(0, 4),
                 QStringList({QStringLiteral("[SERVERTEST] controller ready (build %1), waiting for the tunnel to be "
                                             "off")
                                  .arg(controller.buildTag()),
                              "[SERVERTEST] embedded qml NOT FOUND in resources",
                              "[SERVERTEST] tr(PageServerTest, 'Speed Test') = 'Speed Test'",
                              "[SERVERTEST] run requested: tunnel=0 running=0 sub=[*] filters=[nl|xray]"}));
        // The form of a compile date and time, with the day padded by a blank: "Jan  5 2025
        // 08:09:10" and "Jan 15 2025 08:09:10" both match.
        const QRegularExpression buildForm(R"(^[A-Z][a-z]{2} [ 123]\d \d{4} \d\d:\d\d:\d\d$)");
        QVERIFY(buildForm.match(controller.buildTag()).hasMatch());
        QCOMPARE(controller.poolFilter(), QString("nl"));
        // The nl pool holds just the xray row, which is measured only at addresses the directory
        // names. Without a directory nothing is left, and the pass still ends normally.
        QVERIFY(lines.contains("[SERVERTEST] no pool targets in this subscription"));
    }

    void emptyScopeEndsPass()
    {
        // This filter keeps only rows of no known subscription, here row 5. That row has no pool,
        // so the target list is empty.
        m_settings->setServersSubscriptionFilter("__other__");
        auto controller = makeController();
        QSignalSpy finished(controller.get(), &ServerTestController::finished);
        controller->runPoolTest();
        QVERIFY(finished.wait(timeoutMs));
        // The finish carries the result text. With no targets it is the bare heading, so a
        // listener gets a report even from an empty pass.
        QCOMPARE(finished.first().first().toString(), QString("[SERVERTEST] --- results ---"));
        QCOMPARE(controller->status(), QString("done"));
        QVERIFY(!controller->isRunning());
        QCOMPARE(logLines().mid(logLines().size() - 2),
                 QStringList({"[SERVERTEST] no pool targets in this subscription", "[SERVERTEST] --- results ---"}));
    }

    void targets_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<bool>("directory");
        QTest::addColumn<QStringList>("expected");
        QTest::addColumn<QStringList>("lines");

        // The filter is "all" in these rows, so each of the nine rows is in scope by subscription,
        // and the later skips come from pool, protocol, content or address.
        const QString scope = "[SERVERTEST] scope: 9 of 9 rows (subscription all)";
        const auto outOfProtocol = [](int row) {
            return QStringLiteral("[SERVERTEST] skip row %1 (wireguard): not in scope (protocol wireguard)").arg(row);
        };
        QTest::newRow("owg: peer endpoints with keys, ports and bench urls by precedence")
            << "owg" << true
            << QStringList{"row 1 10.1.0.1:51820 eu1.nodes.test 'Frankfurt 1' https://bench-eu1.test [keys] owg",
                           "row 1 10.1.0.2:51000 10.1.0.2 '10.1.0.2' - [keys, unlisted] owg",
                           "row 1 10.1.0.3:51000 10.1.0.3 '10.1.0.3' https://node-bench3.test [keys, unlisted] owg",
                           "row 1 10.1.0.4:51000 10.1.0.4 '10.1.0.4' https://node-st4.test [keys, unlisted] owg",
                           "row 1 10.1.0.11:51820 eu1.nodes.test 'Frankfurt 1' https://bench-eu1.test [keys] owg"}
            << QStringList{scope,
                           "[SERVERTEST] pool eu: protocols [owg, wireguard, vless], testing owg",
                           "[SERVERTEST] skip row 0 (xray): not in scope (pool nl)",
                           "[SERVERTEST] no bench url for 10.1.0.2",
                           "[SERVERTEST] skip 10.9.9.9: switched off in the card",
                           "[SERVERTEST] pool eu: 5 endpoints, bench https://bench-eu1.test",
                           outOfProtocol(2), outOfProtocol(3), outOfProtocol(4),
                           "[SERVERTEST] skip row 5 (wireguard): no pool",
                           outOfProtocol(6), outOfProtocol(7), outOfProtocol(8)};

        QStringList unlisted;
        // In the order of row 2's "node_ips", because the skip lines follow the list and are
        // compared in order.
        for (const char *address : {"10.4.0.7", "10.4.0.9", "10.4.0.1", "10.4.0.200"})
            unlisted << QStringLiteral("[SERVERTEST] skip %1: no /status node").arg(address);
        // Row 1's endpoint comes without keys, so it is marked for provisioning and for the speed
        // stage only. Row 2 is marked offline because the directory spells its status "online".
        // The fallback lines come last, after all rows have been read, since the candidates are
        // addresses that were skipped before.
        QTest::newRow("wireguard: a peer endpoint without keys, every skip reason, fallbacks")
            << "wireguard" << true
            << QStringList{"row 1 10.1.0.5:51820 eu5.nodes.test 'eu5.nodes.test' https://bench-eu5.test "
                           "[speed, provision subA/eu] wireguard",
                           "row 2 10.4.0.2:51820 eu4.nodes.test 'eu4.nodes.test' https://bench-eu4.test "
                           "[keys, offline, fallbacks 10.4.0.1,10.4.0.7] wireguard"}
            << QStringList{scope,
                           "[SERVERTEST] pool eu: protocols [owg, wireguard, vless], testing wireguard",
                           "[SERVERTEST] skip row 0 (xray): not in scope (pool nl)",
                           "[SERVERTEST] pool eu: 1 endpoints, bench https://bench-eu5.test"}
                   + unlisted
                   + QStringList{"[SERVERTEST] skip row 3 (wireguard): no keys",
                                 "[SERVERTEST] skip row 4 (wireguard): no config",
                                 "[SERVERTEST] skip row 5 (wireguard): no pool",
                                 "[SERVERTEST] skip 10.9.9.9: switched off in the card",
                                 "[SERVERTEST] skip row 6 (wireguard): no address",
                                 "[SERVERTEST] skip row 7 (wireguard): no endpoint",
                                 "[SERVERTEST] skip row 8 (wireguard): no port",
                                 "[SERVERTEST] fallback 10.4.0.1 for node 10.4.0.2",
                                 "[SERVERTEST] fallback 10.4.0.7 for node 10.4.0.2"};

        QStringList allUnlisted{"[SERVERTEST] skip 10.4.0.2: no /status node"};
        allUnlisted += unlisted;
        allUnlisted << "[SERVERTEST] skip 10.1.0.5: no /status node";
        // Peer endpoints do not depend on the directory: they keep their address as name and are
        // marked unlisted. Rows outside the peer pool do depend on it, so none of them gives a
        // target, and with no target in row 2 there are no fallbacks either.
        QTest::newRow("wireguard without a directory: peer endpoints by address, no other row")
            << "wireguard" << false
            << QStringList{"row 1 10.1.0.5:51820 10.1.0.5 '10.1.0.5' - [speed, provision subA/eu, unlisted] wireguard"}
            << QStringList{scope,
                           "[SERVERTEST] pool eu: protocols [owg, wireguard, vless], testing wireguard",
                           "[SERVERTEST] skip row 0 (xray): not in scope (pool nl)",
                           "[SERVERTEST] no bench url for 10.1.0.5",
                           "[SERVERTEST] pool eu: 1 endpoints, bench none"}
                   + allUnlisted
                   + QStringList{"[SERVERTEST] skip row 3 (wireguard): no keys",
                                 "[SERVERTEST] skip row 4 (wireguard): no config",
                                 "[SERVERTEST] skip row 5 (wireguard): no pool",
                                 "[SERVERTEST] skip 10.9.9.9: switched off in the card",
                                 "[SERVERTEST] skip row 6 (wireguard): no address",
                                 "[SERVERTEST] skip row 7 (wireguard): no endpoint",
                                 "[SERVERTEST] skip row 8 (wireguard): no port"};

        // The variant has no keys but is not marked for provisioning, unlike the wireguard one,
        // because it is of the client-config kind. Its address is not in the directory, so it has
        // no bench address.
        QTest::newRow("a client-config variant: proxy only, no provisioning")
            << "vless" << true
            << QStringList{"row 1 10.1.0.6:443 10.1.0.6 '10.1.0.6' - [speed, proxy, unlisted] vless"}
            << QStringList{scope,
                           "[SERVERTEST] pool eu: protocols [owg, wireguard, vless], testing vless "
                           "(proxy — speed only)",
                           "[SERVERTEST] skip row 0 (xray): not in scope (pool nl)",
                           "[SERVERTEST] no bench url for 10.1.0.6",
                           "[SERVERTEST] pool eu: 1 endpoints, bench none",
                           outOfProtocol(2), outOfProtocol(3), outOfProtocol(4),
                           "[SERVERTEST] skip row 5 (wireguard): no pool",
                           outOfProtocol(6), outOfProtocol(7), outOfProtocol(8)};
    }
    void targets()
    {
        QFETCH(QString, protocol);
        QFETCH(bool, directory);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, lines);
        m_settings->setServersSubscriptionFilter("all");
        auto controller = makeController();
        // A loopback port on which nothing listens: the request fails quickly and the list is
        // built without a directory. It has to be set before prepareTargets() sends the request.
        if (!directory)
            controller->setApiHostForTesting("127.0.0.1:1");
        QSignalSpy filters(controller.get(), &ServerTestController::filtersChanged);
        // Returns before the directory has answered; the lists below are filled when
        // filtersChanged arrives. The spy is created first so that the signal is not missed.
        controller->prepareTargets();
        QVERIFY(filters.wait(timeoutMs));
        // No pool asked for and several offered: "eu" rather than the first one; the best
        // ranked protocol of the pool.
        QCOMPARE(controller->availablePools(), QStringList({"nl", "eu"}));
        QCOMPARE(controller->poolFilter(), QString("eu"));
        QCOMPARE(controller->availableProtocols(), QStringList({"owg", "wireguard", "vless"}));
        QVERIFY(controller->hasProtocolChoice());
        // The stored value "all" is reported as an empty filter, so both mean no restriction.
        QCOMPARE(controller->subscriptionFilter(), QString());

        // The first build has already logged its own lines. Counting from here limits the
        // comparison to the build that selectProtocol() makes, which uses the directory answer at
        // hand and is done when the call returns.
        const qsizetype before = logLines().size();
        controller->selectProtocol(protocol);
        QCOMPARE(controller->protocolFilter(), protocol);
        QStringList got;
        for (const ServerTestController::Target &target : controller->targetsForTesting())
            got << describe(target);
        QCOMPARE(got, expected);
        // No line about preparing a configuration is expected, even for the endpoint without keys,
        // because no peers controller is attached here; ownAnswersOnly covers that case.
        QCOMPARE(logLines().mid(before), lines);
        if (protocol == "owg")
            QCOMPARE(controller->targetCount(), 4); // two endpoints of eu1 count once
    }

    void scope_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("scopeLine");
        QTest::addColumn<QString>("skipReason");
        QTest::addColumn<QStringList>("pools");
        QTest::addColumn<QString>("pool");
        QTest::addColumn<QString>("protocol");
        // Row 6 is the only row of subB, and its one address is switched off. The pool and the
        // protocol are still offered, as they come from the row itself, but no target results.
        QTest::newRow("one subscription")
            << subB << "[SERVERTEST] scope: 1 of 9 rows (subscription *** (36 characters))"
            << "not in scope (subscription)" << QStringList{"eu"} << "eu" << "wireguard";
        // Only the row of no subscription is left; it has no pool, so nothing is tested.
        QTest::newRow("rows of no known subscription")
            << "__other__" << "[SERVERTEST] scope: 1 of 9 rows (subscription __other__)"
            << "not in scope (known subscription)" << QStringList() << "" << "wireguard";
    }
    void scope()
    {
        QFETCH(QString, filter);
        QFETCH(QString, scopeLine);
        QFETCH(QString, skipReason);
        QFETCH(QStringList, pools);
        QFETCH(QString, pool);
        QFETCH(QString, protocol);
        m_settings->setServersSubscriptionFilter(filter);
        auto controller = makeController();
        QSignalSpy filters(controller.get(), &ServerTestController::filtersChanged);
        controller->prepareTargets();
        QVERIFY(filters.wait(timeoutMs));

        QCOMPARE(controller->subscriptionFilter(), filter);
        QCOMPARE(controller->availablePools(), pools);
        QCOMPARE(controller->poolFilter(), pool);
        QCOMPARE(controller->protocolFilter(), protocol);
        QVERIFY(!controller->hasProtocolChoice());
        QVERIFY(controller->targetsForTesting().isEmpty());
        const QStringList lines = logLines();
        QVERIFY2(lines.contains(scopeLine), qPrintable(lines.join('\n')));
        // Nine rows with one in scope leave eight to be skipped for the filter. The remaining row
        // drops out for a reason of its own, so it does not match.
        QCOMPARE(lines.filter(skipReason).size(), 8);
        // Subscription ids never stand whole in the log.
        QVERIFY(!lines.join('\n').contains(subA));
        QVERIFY(!lines.join('\n').contains(subB));
    }

    // The peers controller answers everyone's requests: only the answers to the server
    // test's own provisioning and resync reach it.
    void ownAnswersOnly()
    {
        auto controller = makeController();
        // The peers controller wants a QSharedPointer while the model is held by a
        // std::shared_ptr. The deleter frees nothing; it captures a share of the model, so the
        // model lives at least as long as this pointer and is deleted by one owner only.
        PeersImportController peers(QSharedPointer<ServersModel>(m_model.get(), [share = m_model](ServersModel *) {}),
                                    m_settings);
        controller->setPeersImportController(&peers);
        // Set twice on purpose: if the second call connected the signals again, each answer would
        // be handled twice, and the "prepare eu" line counted below would appear two times.
        controller->setPeersImportController(&peers);
        QSignalSpy filters(controller.get(), &ServerTestController::filtersChanged);
        controller->prepareTargets();
        QVERIFY(filters.wait(timeoutMs));

        // The WireGuard endpoint has no keys: choosing it prepares its pool, once.
        controller->selectProtocol("wireguard");
        QVERIFY(logLines().contains("[SERVERTEST] wireguard: no config for eu yet, preparing through /v1/peers"));
        // Any outcome of the request will do; the text after the colon is left open. Once the line
        // is there, no request of the controller's own is pending, which the next step relies on.
        QTRY_VERIFY_WITH_TIMEOUT(!logLines().filter("[SERVERTEST] prepare eu: ").isEmpty(), timeoutMs);
        QCOMPARE(logLines().filter("[SERVERTEST] prepare eu: ").size(), 1);
        QCOMPARE(controller->status(), QString());

        filters.clear();
        const qsizetype before = logLines().size();
        // The first signal carries the same subscription and pool as the controller's own request,
        // but that one has been answered. The others are for another subscription and an
        // unrequested resync. None may write a line, announce new filters or rebuild the list.
        emit peers.poolProvisioned(subA, "eu", true, QString());
        emit peers.poolProvisioned(subB, "eu", true, QString());
        emit peers.poolResynced(subA, QString(), 3);
        QCOMPARE(logLines().size(), before);
        QCOMPARE(filters.count(), 0);
        QCOMPARE(controller->targetsForTesting().size(), 2);
    }

    // Node names from the directory: the first call fetches, a second one while that is
    // under way does not, and the answer's rules decide what each address is called.
    void nodeNames()
    {
        // The third entry repeats the first one's address without a pool and tries to rename it
        // and its endpoint. The last one has no address, so nothing can be stored for it.
        const QJsonArray nodes{
            QJsonObject{{"address", "10.5.0.1"},
                        {"pool", "eu"},
                        {"label", "Berlin"},
                        {"hostname", "ber.test"},
                        {"status", "Online"},
                        {"speedtest_url", "https://bench-ber.test"},
                        {"endpoints", QJsonArray{QJsonObject{{"ip", "10.5.0.2"}}, QJsonObject{{"ip", "10.5.0.1"}}}}},
            QJsonObject{{"address", "10.5.0.3"}, {"pool", "eu"}, {"label", "eu"}, {"hostname", "plain.test"}},
            // A poolless entry does not override a pooled one, nor do its endpoints.
            QJsonObject{{"address", "10.5.0.1"},
                        {"label", "Other"},
                        {"hostname", "other.test"},
                        {"endpoints", QJsonArray{QJsonObject{{"ip", "10.5.0.2"}}}}},
            QJsonObject{{"label", "no address"}, {"pool", "eu"}}};
        m_gateway.setReply("/status",
                           TestGateway::Reply::plain(QJsonDocument(QJsonObject{{"response", nodes}}).toJson()));
        auto controller = makeController();
        QSignalSpy names(controller.get(), &ServerTestController::nodeNamesChanged);

        QCOMPARE(controller->nodeNameFor(QString()), QString());
        // The first call returns an empty name at once and sends the request; the second finds it
        // under way. A caller asks again after nodeNamesChanged, and the request count below shows
        // that only one was sent.
        QCOMPARE(controller->nodeNameFor("10.5.0.1"), QString());
        QCOMPARE(controller->nodeNameFor("10.5.0.1"), QString());
        QVERIFY(names.wait(timeoutMs));
        QCOMPARE(m_gateway.requestsTo("/status").size(), 1);
        QCOMPARE(m_gateway.requestsTo("/status").first().http.header("user-agent"),
                 QByteArray("Velmorin/") + qelv::build::version + " server-test");
        QCOMPARE(controller->nodeNamesRevision(), 1);

        QCOMPARE(controller->nodeNameFor("10.5.0.1"), QString("Berlin"));
        QCOMPARE(controller->nodeNameFor("10.5.0.2"), QString("Berlin"));
        QCOMPARE(controller->nodeNameFor("10.5.0.3"), QString("plain.test"));
        // An address the directory does not hold gives an empty name and, as the answer is fresh,
        // no new request; the last check in this test confirms that.
        QCOMPARE(controller->nodeNameFor("10.5.0.9"), QString());
        QCOMPARE(logLines().last(), QString("[SERVERTEST] /status: 4 nodes, 2 with a bench url"));
        QCOMPARE(m_gateway.requestsTo("/status").size(), 1);
    }

    // Builds of the target list share one answer for fifteen minutes; the end of a pass
    // forces a new one.
    void directoryCache_data()
    {
        QTest::addColumn<qint64>("later");
        QTest::addColumn<bool>("passBetween");
        QTest::addColumn<int>("fetches");
        QTest::newRow("a build just inside the fresh period") << freshMs - 1 << false << 1;
        QTest::newRow("a build at fifteen minutes") << freshMs << false << 2;
        // The clock does not move here, so the second request can come only from the pass having
        // finished, not from the answer growing old.
        QTest::newRow("a finished pass in between, itself served from the cache") << qint64(0) << true << 2;
    }
    void directoryCache()
    {
        QFETCH(qint64, later);
        QFETCH(bool, passBetween);
        QFETCH(int, fetches);
        qint64 now = startOfClock;
        auto controller = clockedController(now);
        QSignalSpy filters(controller.get(), &ServerTestController::filtersChanged);
        controller->prepareTargets();
        QVERIFY(filters.wait(timeoutMs));
        QCOMPARE(m_gateway.requestsTo("/status").size(), 1);

        // The controller's clock reads this variable, so the addition alone moves its time.
        now += later;
        if (passBetween) {
            QSignalSpy finished(controller.get(), &ServerTestController::finished);
            controller->runPoolTest(false);
            // No event loop runs between the call and this check: with no rows and a fresh
            // directory the whole pass completes inside runPoolTest().
            QCOMPARE(finished.count(), 1);
            QCOMPARE(m_gateway.requestsTo("/status").size(), 1);
        }
        filters.clear();
        controller->prepareTargets();
        // A build served from the cache may announce its filters inside the call, before a wait()
        // could begin, and wait() would then run into its limit. Polling the count covers both the
        // immediate and the later signal.
        QTRY_COMPARE_WITH_TIMEOUT(filters.count(), 1, timeoutMs);
        QCOMPARE(m_gateway.requestsTo("/status").size(), fetches);
        QCOMPARE(logLines().filter("[SERVERTEST] /status: ").size(), fetches);
    }

    // A pass stopped while it waits for its provisioning answer forgets the directory: the
    // next look fetches it again, and the late answer starts nothing.
    void stoppedPassRefetches()
    {
        auto controller = makeController();
        PeersImportController peers(QSharedPointer<ServersModel>(m_model.get(), [share = m_model](ServersModel *) {}),
                                    m_settings);
        controller->setPeersImportController(&peers);
        QSignalSpy filters(controller.get(), &ServerTestController::filtersChanged);
        // Sets the choice before the first build, so the list prepared here is already that of the
        // wireguard variant, which has no keys yet.
        controller->setProtocolFilter("wireguard");
        QVERIFY(filters.wait(timeoutMs));
        QCOMPARE(m_gateway.requestsTo("/status").size(), 1);

        controller->runPoolTest(false);
        // The directory answer is still fresh, so the pass goes straight on to provisioning and
        // waits there. The unchanged request count confirms that it did not fetch.
        QCOMPARE(controller->status(), QString("provisioning"));
        QCOMPARE(m_gateway.requestsTo("/status").size(), 1);
        controller->stop();
        // Waits for the answer to the request that was open when the pass was stopped. It is
        // logged, but there must be no start line after it.
        QTRY_VERIFY_WITH_TIMEOUT(!logLines().filter("[SERVERTEST] prepare eu: ").isEmpty(), timeoutMs);
        QVERIFY(!controller->isRunning());
        QCOMPARE(controller->status(), QString());
        QVERIFY(logLines().filter("[SERVERTEST] start: ").isEmpty());

        QSignalSpy names(controller.get(), &ServerTestController::nodeNamesChanged);
        // Stopping makes the answer stale but does not erase it: the old name is returned at once,
        // and the same call sends the second request.
        QCOMPARE(controller->nodeNameFor("10.1.0.1"), QString("Frankfurt 1"));
        QVERIFY(names.wait(timeoutMs));
        QCOMPARE(m_gateway.requestsTo("/status").size(), 2);
    }

    // What one answer, read after an earlier one, leaves in the directory for an address,
    // and the count line it logs.
    void directoryRules_data()
    {
        QTest::addColumn<QByteArray>("earlier");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("entry");
        QTest::addColumn<QString>("countLine");

        const QJsonObject pooled{{"address", "10.6.0.1"},       {"pool", "eu"},
                                 {"label", "Paris"},            {"hostname", "par.test"},
                                 {"status", "Online"},          {"speedtest_url", "https://bench-par.test"}};
        // The order of an entry is pool, bench address, status word, label and host name. An
        // address that is not stored gives an empty list instead.
        const QStringList pooledEntry{"eu", "https://bench-par.test", "online", "Paris", "par.test"};
        const QJsonObject poolless{{"address", "10.6.0.1"},
                                   {"label", "Other"},
                                   {"hostname", "other.test"},
                                   {"status", "Online"},
                                   {"speedtest_url", "https://bench-other.test"},
                                   {"endpoints", QJsonArray{QJsonObject{{"ip", "10.6.0.2"}}}}};
        // An empty earlier answer means that none is sent: directoryRules() then skips its first
        // round and starts from an empty directory.
        const QByteArray none;
        const auto count = [](int nodes, int bench) {
            return QStringLiteral("[SERVERTEST] /status: %1 nodes, %2 with a bench url").arg(nodes).arg(bench);
        };

        QTest::newRow("a full node") << none << answerOf({pooled}) << "10.6.0.1" << pooledEntry << count(1, 1);
        QTest::newRow("\"online\" in lower case is offline")
            << none
            << answerOf({QJsonObject{{"address", "10.6.0.1"}, {"pool", "eu"}, {"status", "online"}}})
            << "10.6.0.1" << QStringList{"eu", "", "offline", "", ""} << count(1, 0);
        // Numbers, lists, booleans and objects in the place of text are read as empty strings. The
        // pool is then empty too, yet the node is stored, since no pooled entry holds the address.
        QTest::newRow("values that are no text count as empty")
            << none
            << answerOf({QJsonObject{{"address", "10.6.0.1"},
                                     {"pool", 7},
                                     {"label", QJsonArray{"x"}},
                                     {"hostname", true},
                                     {"status", QJsonObject{{"Online", true}}},
                                     {"speedtest_url", 1}}})
            << "10.6.0.1" << QStringList{"", "", "offline", "", ""} << count(1, 0);
        QTest::newRow("an object without an address is ignored, and counted")
            << none << answerOf({QJsonObject{{"pool", "eu"}, {"speedtest_url", "https://b.test"}}, pooled})
            << "10.6.0.1" << pooledEntry << count(2, 1);
        QTest::newRow("an endpoint carries the node's values")
            << none
            << answerOf({QJsonObject{{"address", "10.6.0.9"},
                                     {"pool", "eu"},
                                     {"label", "Paris"},
                                     {"hostname", "par.test"},
                                     {"status", "Online"},
                                     {"speedtest_url", "https://bench-par.test"},
                                     {"endpoints", QJsonArray{QJsonObject{{"ip", "10.6.0.1"}}, QJsonObject{}}}}})
            << "10.6.0.1" << pooledEntry << count(1, 2);
        QTest::newRow("an endpoint equal to its address is stored once")
            << none
            << answerOf({QJsonObject{{"address", "10.6.0.1"},
                                     {"pool", "eu"},
                                     {"speedtest_url", "https://b.test"},
                                     {"endpoints", QJsonArray{QJsonObject{{"ip", "10.6.0.1"}}}}}})
            << "10.6.0.1" << QStringList{"eu", "https://b.test", "offline", "", ""} << count(1, 1);
        QTest::newRow("a poolless node leaves a pooled address as it was")
            << answerOf({pooled}) << answerOf({poolless}) << "10.6.0.1" << pooledEntry << count(1, 1);
        QTest::newRow("and its endpoints are passed over")
            << answerOf({pooled}) << answerOf({poolless}) << "10.6.0.2" << QStringList() << count(1, 1);
        QJsonObject pooledEndpoint = pooled;
        pooledEndpoint.insert("address", "10.6.0.2");
        // Here the poolless node's own address is free, but its endpoint is taken by a pooled
        // entry, so the check is made for the endpoint as well.
        QTest::newRow("a poolless endpoint leaves a pooled address as it was")
            << answerOf({pooledEndpoint})
            << answerOf({QJsonObject{{"address", "10.6.0.3"},
                                     {"label", "Other"},
                                     {"endpoints", QJsonArray{QJsonObject{{"ip", "10.6.0.2"}}}}}})
            << "10.6.0.2" << pooledEntry << count(1, 1);
        QTest::newRow("a poolless node is stored where no pool is known")
            << none << answerOf({poolless}) << "10.6.0.2"
            << QStringList{"", "https://bench-other.test", "online", "Other", "other.test"} << count(1, 2);
        // Fields are treated differently: pool, bench address and status are replaced even by an
        // empty value, so the bench address is gone and the count is 0. Label and host name
        // survive when the new ones are empty.
        QTest::newRow("a later pooled node replaces, an empty label or host name keeps the old one")
            << answerOf({pooled})
            << answerOf({QJsonObject{{"address", "10.6.0.1"}, {"pool", "nl"}, {"label", ""}, {"status", "Down"}}})
            << "10.6.0.1" << QStringList{"nl", "", "offline", "Paris", "par.test"} << count(1, 0);
        QTest::newRow("the bench count includes addresses of earlier answers")
            << answerOf({pooled}) << answerOf({QJsonObject{{"address", "10.6.0.7"}, {"pool", "eu"}}}) << "10.6.0.1"
            << pooledEntry << count(1, 1);
        // Such a body still counts as an answer: nothing stored is lost, the count line reports 0
        // nodes, and the one bench address left is that of the earlier answer.
        QTest::newRow("a body that is no JSON is a directory of no nodes")
            << answerOf({pooled}) << QByteArray("<html>busy</html>") << "10.6.0.1" << pooledEntry << count(0, 1);
        QTest::newRow("an answer without a response array is one of no nodes")
            << none << QByteArray(R"({"response":{"address":"10.6.0.1","pool":"eu"}})") << "10.6.0.1"
            << QStringList() << count(0, 0);
    }
    void directoryRules()
    {
        QFETCH(QByteArray, earlier);
        QFETCH(QByteArray, answer);
        QFETCH(QString, address);
        QFETCH(QStringList, entry);
        QFETCH(QString, countLine);
        qint64 now = startOfClock;
        auto controller = clockedController(now);
        QSignalSpy names(controller.get(), &ServerTestController::nodeNamesChanged);
        QSignalSpy filters(controller.get(), &ServerTestController::filtersChanged);
        if (!earlier.isEmpty()) {
            m_gateway.setReply("/status", TestGateway::Reply::plain(earlier));
            controller->prepareTargets();
            QVERIFY(filters.wait(timeoutMs));
            // Moves the clock by the whole fresh period. Without this the next build would use the
            // first answer and never read the second one.
            now += freshMs;
        }
        m_gateway.setReply("/status", TestGateway::Reply::plain(answer));
        // This is 0 without an earlier answer and 1 with one, so the checks below hold for both
        // kinds of row.
        const int revision = controller->nodeNamesRevision();
        filters.clear();
        controller->prepareTargets();
        QVERIFY(filters.wait(timeoutMs));

        QCOMPARE(controller->nodeEntryForTesting(address), entry);
        QCOMPARE(logLines().filter("[SERVERTEST] /status: ").last(), countLine);
        QCOMPARE(controller->nodeNamesRevision(), revision + 1);
        // The spy has watched since before the first build, so it has counted one signal for each
        // answer read, in step with the revision.
        QCOMPARE(names.count(), revision + 1);
        // Read and fresh, whatever it held.
        controller->prepareTargets();
        QCOMPARE(m_gateway.requestsTo("/status").size(), earlier.isEmpty() ? 1 : 2);
    }

    // A failed "/status" logs its line, the build still runs, and what an earlier answer
    // said stays, stale as it was.
    void directoryFailure_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<QString>("reason");
        // Part of the error text that Qt gives for the failed request. The comparison ignores case
        // and looks for a part only, because the line holds more than this.
        QTest::newRow("an HTTP error status") << "status" << "server replied: ";
        QTest::newRow("the connection closes without an answer") << "closed" << "closed";
        QTest::newRow("nothing listens") << "refused" << "Connection refused";
    }
    void directoryFailure()
    {
        QFETCH(QString, how);
        QFETCH(QString, reason);
        qint64 now = startOfClock;
        auto controller = clockedController(now);
        QSignalSpy filters(controller.get(), &ServerTestController::filtersChanged);
        controller->prepareTargets();
        QVERIFY(filters.wait(timeoutMs));
        QCOMPARE(controller->nodeNameFor("10.1.0.1"), QString("Frankfurt 1"));

        // Makes the good answer stale, so the next build has to ask again and runs into the
        // failure.
        now += freshMs;
        if (how == "status")
            m_gateway.setReply("/status", TestGateway::Reply::plain("{}", 503));
        else if (how == "closed")
            m_gateway.setReply("/status", TestGateway::Reply::closed());
        else
            controller->setApiHostForTesting("127.0.0.1:1");
        // Created after the first answer, whose signal it must not count: a failed request changes
        // no names and may not announce any.
        QSignalSpy names(controller.get(), &ServerTestController::nodeNamesChanged);
        filters.clear();
        controller->prepareTargets();
        QVERIFY(filters.wait(timeoutMs));

        const QStringList failed = logLines().filter("[SERVERTEST] /status failed: ");
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed.first().contains(reason, Qt::CaseInsensitive), qPrintable(failed.first()));
        // The prefix with the colon directly after "/status" matches count lines but not failure
        // lines, so this is still the line of the first answer.
        QCOMPARE(logLines().filter("[SERVERTEST] /status: ").size(), 1);
        QCOMPARE(names.count(), 0);
        QCOMPARE(controller->nodeNamesRevision(), 1);
        QCOMPARE(controller->nodeNameFor("10.1.0.1"), QString("Frankfurt 1"));
        // The entry keeps the label "eu" as it was sent. That a label equal to the pool names
        // nothing is applied when a name is asked for, not when the node is stored.
        QCOMPARE(controller->nodeEntryForTesting("10.4.0.2"),
                 QStringList({"eu", "https://bench-eu4.test", "offline", "eu", "eu4.nodes.test"}));
        // Still stale: the next build asks again.
        m_gateway.setReply("/status", TestGateway::Reply::plain(directoryAnswer()));
        // Needed for the refused case, which pointed the host elsewhere; for the other two it sets
        // the same host again. The clock is not moved, so the new request shows that a failure did
        // not count as a fresh answer.
        controller->setApiHostForTesting(m_gateway.hostAndPort());
        filters.clear();
        controller->prepareTargets();
        QVERIFY(filters.wait(timeoutMs));
        QCOMPARE(logLines().filter("[SERVERTEST] /status: ").size(), 2);
    }

    // Each pass asks the api once to re-announce the subscription's tunnels, and measures
    // once the answer is in; the next pass asks again.
    void oneResyncPerPass()
    {
        auto controller = makeController();
        PeersImportController peers(QSharedPointer<ServersModel>(m_model.get(), [share = m_model](ServersModel *) {}),
                                    m_settings);
        controller->setPeersImportController(&peers);
        QSignalSpy filters(controller.get(), &ServerTestController::filtersChanged);
        controller->prepareTargets();
        QVERIFY(filters.wait(timeoutMs));
        // The client-config variant needs no provisioning and is measured by download only:
        // without the speed stage the pass sends nothing.
        controller->selectProtocol("vless");
        QVERIFY(logLines().filter("preparing through /v1/peers").isEmpty());

        // The order is the point: the request, its answer, then the start of measuring. The
        // subscription is masked in the first line, and the answer is logged with "*" in place of
        // one.
        const QStringList onePass{
            "[SERVERTEST] resync *** (36 characters): asking the api to re-announce the tunnels",
            "[SERVERTEST] resync *: published 0",
            "[SERVERTEST] start: 1 endpoints, protocol vless, speed pass off"};
        for (int pass = 1; pass <= 2; ++pass) {
            QSignalSpy finished(controller.get(), &ServerTestController::finished);
            const qsizetype before = logLines().size();
            // Finished with no targets left to measure: the vless endpoint is for the speed stage
            // only, and false switches that stage off.
            controller->runPoolTest(false);
            QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, timeoutMs);
            const QStringList lines = logLines().mid(before);
            // Keeps only the resync and start lines, so skip and result lines of the same pass do
            // not matter. A second request within one pass would make this list longer.
            QCOMPARE(lines.filter(QRegularExpression(R"(^\[SERVERTEST\] (resync|start:) )")), onePass);
            // A late or foreign resync answer starts no second measuring.
            emit peers.poolResynced(subA, QString(), 4);
            QCOMPARE(finished.count(), 1);
        }
        // The first pass reuses the page's answer; its end makes the second fetch.
        QCOMPARE(m_gateway.requestsTo("/status").size(), 2);
    }

    // A pool or protocol the list does not offer falls back to the default choice.
    void unofferedChoices()
    {
        auto controller = makeController();
        QSignalSpy filters(controller.get(), &ServerTestController::filtersChanged);
        controller->prepareTargets();
        QVERIFY(filters.wait(timeoutMs));
        // No row offers this protocol, so the best ranked one of the eu pool takes its place.
        controller->selectProtocol("trojan");
        QCOMPARE(controller->protocolFilter(), QString("owg"));
        filters.clear();
        // The change may be announced during the call or after it, so the signal count is polled
        // instead of waited for.
        controller->setPoolFilter("nl");
        QTRY_VERIFY_WITH_TIMEOUT(filters.count() > 0, timeoutMs);
        QCOMPARE(controller->poolFilter(), QString("nl"));
        QCOMPARE(controller->availableProtocols(), QStringList({"xray"}));
        // The owg choice in force until now is not offered by the nl pool. It falls back to xray,
        // the one protocol there, which also leaves nothing to choose between.
        QCOMPARE(controller->protocolFilter(), QString("xray"));
        QVERIFY(!controller->hasProtocolChoice());
        // The xray row is measured by download only, and only at addresses the directory names.
        QVERIFY(controller->targetsForTesting().isEmpty());
        QVERIFY(logLines().contains("[SERVERTEST] skip nl.test: no /status node"));
    }
};

// Supplies the main function with the application object whose state the tests switch between
// active and inactive, and runs the private slots as tests.
QTEST_MAIN(TestServerTestController)
#include "tst_servertestcontroller.moc"
