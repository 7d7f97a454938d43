// The connection controller's diagnostics: the trace in the settings, "endpoints.log" in
// the documents and application data folders (both below the test's own home), the Qt
// warning capture, the timeline, the self-test of the address switches and the connect
// notice to the service API.

#include "controllerbench.h"
#include "messagelog.h"
#include "reachability/networkinformation.h"
#include "settingsfixture.h"
#include "systemstate.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <thread>

using controllerbench::ControllerBench;

namespace {

// The size limit the rotation rows are built around. Being qint64, sums such as 2 * mebibyte keep
// the type of the "size" column, which QTest requires to match exactly.
constexpr qint64 mebibyte = 1024 * 1024;

// Where QStandardPaths puts the two folders below the home of the test.
QStringList logFolders()
{
    // The variables are read at each call, so the result follows the home in force at that moment.
    // init() deletes both folders with all they hold, so HOME and XDG_DATA_HOME must point into
    // the test's own directory before it runs.
    return {qEnvironmentVariable("HOME") + QStringLiteral("/Documents"),
            qEnvironmentVariable("XDG_DATA_HOME") + QStringLiteral("/QELV/Velmorin by QELV")};
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened yields "<missing>", which keeps it apart from one that exists
    // but is empty.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    // init() has removed the log folders, so the path must be made before the file can be opened.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// The texts of a log's lines, each checked for its date and time prefix; "<bad line>"
// for a line without one.
QStringList logTexts(const QByteArray &log)
{
    // The dot does not match a line break here, as the log has been split into lines already. A
    // line without the prefix stays in the list as a marker, so counts still hold and an exact
    // comparison shows where it was.
    static const QRegularExpression line(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d (.*)$)"));
    QStringList texts;
    for (const QString &entry : QString::fromUtf8(log).split(u'\n', Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = line.match(entry);
        texts << (match.hasMatch() ? match.captured(1) : QStringLiteral("<bad line>"));
    }
    return texts;
}

// The trace's texts, each checked for its time prefix.
QStringList traceTexts(const QStringList &trace)
{
    // Unlike a log line, a trace entry is one list element and may hold line breaks of its own, so
    // the dot has to match them for the whole text to be captured.
    static const QRegularExpression entry(QStringLiteral(R"(^\d\d:\d\d:\d\d (.*)$)"),
                                          QRegularExpression::DotMatchesEverythingOption);
    QStringList texts;
    for (const QString &line : trace) {
        const QRegularExpressionMatch match = entry.match(line);
        texts << (match.hasMatch() ? match.captured(1) : QStringLiteral("<bad entry>"));
    }
    return texts;
}

// Calls the method by name through the meta-object. The result is false when no invokable method
// has this name and signature; true only says that the call was made, so the tests check the trace
// or the log afterwards.
bool logEvent(ConnectionController &controller, const QString &message)
{
    return QMetaObject::invokeMethod(&controller, "logEndpointEvent", Q_ARG(QString, message));
}

} // namespace

// The tests share m_settings, renewed by init(), and each builds its own bench. Variables and
// stored settings are put in place before that bench, because the controller clears the old trace
// and reads its switches while it is constructed.
class TestConnectionControllerDiagnostics : public QObject, public uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void endpointEventsWithoutDiag();
    void traceKeepsTheLast40();
    void warningCapture();
    void traceFromTwoThreads();
    void endpointLogRotation_data();
    void endpointLogRotation();
    void timeline();
    void selfTest_data();
    void selfTest();
    void connectNotice_data();
    void connectNotice();

private:
    testsupport::ScopedEnvironment m_environment;
};

void TestConnectionControllerDiagnostics::initTestCase()
{
    QVERIFY(useOwnStore("connectioncontrollerdiagnostics"));
    // These two names form the end of the second path in logFolders(); a change here needs the
    // same change there.
    QCoreApplication::setOrganizationName(QStringLiteral("QELV"));
    QCoreApplication::setApplicationName(QStringLiteral("Velmorin by QELV"));
    reachability::NetworkInformation::setReachabilityForTesting(QNetworkInformation::Reachability::Online);
    // A variable inherited from the calling shell would add startup entries to the trace or
    // schedule the self-test, and the exact comparisons below would fail.
    for (const char *variable : {"VELMORIN_DIAG", "VELMORIN_ENDPOINT_TEST", "VELMORIN_ENDPOINT_TEST_KEEP"})
        m_environment.unset(variable);
}

void TestConnectionControllerDiagnostics::init()
{
    QVERIFY(freshSettings());
    // init() also runs before each data row, so the lines of one row cannot reach the next, and
    // the row "no log yet" really starts without a file.
    for (const QString &folder : logFolders())
        QDir(folder).removeRecursively();
}

void TestConnectionControllerDiagnostics::cleanupTestCase()
{
    reachability::NetworkInformation::resetForTesting();
}

void TestConnectionControllerDiagnostics::endpointEventsWithoutDiag()
{
    // Both values are stored before the controller exists: the trace to show that construction
    // empties it, the address to show that a later switch adds to the list and does not replace
    // it.
    m_settings->setDiagTrace({"09:00:00 from the last run"});
    m_settings->setPoolDisabledEndpoints({"203.0.113.99"});
    ControllerBench bench(m_settings);
    QCOMPARE(m_settings->diagTrace(), QStringList());
    QVERIFY(m_settings->diagBuild().isEmpty());

    // Created after the list was seeded, so the spy counts the one change made by the switch
    // below.
    QSignalSpy switched(m_settings.get(), &Settings::poolDisabledIpsChanged);
    QVERIFY(logEvent(*bench.controller, QStringLiteral("tap on server 2")));
    QVERIFY(QMetaObject::invokeMethod(bench.controller.get(), "setPoolAddressEnabledFor", Q_ARG(int, 1),
                                      Q_ARG(QString, "198.51.100.8"), Q_ARG(bool, false)));
    QCOMPARE(switched.size(), 1);
    QCOMPARE(m_settings->poolDisabledIps(), (QStringList{"203.0.113.99", "198.51.100.8"}));

    // The trace and both files receive the same texts in the same order; only the prefixes differ,
    // a time in the trace and a date with time in the files.
    const QStringList texts = {"[UI] tap on server 2", "[SET] 198.51.100.8 disabled now=[203.0.113.99,198.51.100.8]"};
    QCOMPARE(traceTexts(m_settings->diagTrace()), texts);
    for (const QString &folder : logFolders())
        QCOMPARE(logTexts(readFile(folder + "/endpoints.log")), texts);
}

void TestConnectionControllerDiagnostics::traceKeepsTheLast40()
{
    ControllerBench bench(m_settings);
    // One event more than the trace holds: "event 1" is pushed out, and "event 2" becomes the
    // first of 40. The log file has no such limit and keeps all 41.
    for (int i = 1; i <= 41; ++i)
        QVERIFY(logEvent(*bench.controller, QStringLiteral("event %1").arg(i)));
    const QStringList texts = traceTexts(m_settings->diagTrace());
    QCOMPARE(texts.size(), 40);
    QCOMPARE(texts.first(), QStringLiteral("[UI] event 2"));
    QCOMPARE(texts.last(), QStringLiteral("[UI] event 41"));
    QCOMPARE(logTexts(readFile(logFolders().first() + "/endpoints.log")).size(), 41);
}

void TestConnectionControllerDiagnostics::warningCapture()
{
    // An empty value is enough to switch the diagnostics on: the variable counts as soon as it is
    // set. It has to be set before the bench is built.
    m_environment.set("VELMORIN_DIAG", QString());
    // Qt hands out the current handler only as the result of installing another, so the default is
    // installed for a moment and the old one put straight back.
    const QtMessageHandler before = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(before);
    QString warning;
    // 500 digits, longer than an entry may be. The trace keeps the first 396 behind the four
    // characters "QT: ", 400 in all.
    for (int i = 0; warning.size() < 500; ++i)
        warning += QString::number(i % 10);
    {
        ControllerBench bench(m_settings);
        // A date whose one-digit day may be padded with a space, a time, and a version of four
        // numbers.
        static const QRegularExpression stamp(
            QStringLiteral(R"(^[A-Z][a-z]{2} [ \d]\d \d{4} \d\d:\d\d:\d\d \d+\.\d+\.\d+\.\d+$)"));
        QVERIFY2(stamp.match(m_settings->diagBuild()).hasMatch(), qPrintable(m_settings->diagBuild()));

        // Nine signals, nine slots and six invokables come before it.
        const int index = QObject::staticMetaObject.methodCount() + 24;
        // Method indexes count the inherited methods first, hence QObject's own count plus 9 + 9 +
        // 6 = 24. A signal, slot or invokable declared ahead of logEndpointEvent shifts the number
        // expected here.
        QCOMPARE(traceTexts(m_settings->diagTrace()),
                 (QStringList{"startup", QStringLiteral("meta: logEndpointEvent index=%1").arg(index)}));

        // Without noquote() the text would arrive in quotation marks and the comparison with its
        // first 396 characters would fail.
        qWarning().noquote() << warning;
        qDebug() << "debug lines are dropped";
        qInfo() << "and so are info lines";
        qCritical().noquote() << "a critical line";
        QCOMPARE(traceTexts(m_settings->diagTrace()).mid(2),
                 (QStringList{"QT: " + warning.left(396), "QT: a critical line"}));
    }
    // Gone with its controller: the handler no longer writes these settings.
    qWarning() << "after the controller";
    qInstallMessageHandler(before);
    // Two startup entries and two captured messages; the warning written after the controller's
    // end has added none.
    QCOMPARE(m_settings->diagTrace().size(), 4);
    m_environment.unset("VELMORIN_DIAG");
}

// The handler runs on whichever thread writes a message: warnings of a worker thread and
// endpoint events of this one, written at the same time, all land in the trace.
void TestConnectionControllerDiagnostics::traceFromTwoThreads()
{
    m_environment.set("VELMORIN_DIAG", QStringLiteral("1"));
    const QtMessageHandler before = qInstallMessageHandler(nullptr);
    qInstallMessageHandler(before);
    {
        ControllerBench bench(m_settings);
        // Keeps the total below the trace's limit of 40: 2 startup entries and 2 * 15 messages
        // make 32. Above 19 the oldest entries would be dropped and the checks below would fail.
        constexpr int each = 15;
        std::thread worker([] {
            for (int i = 0; i < each; ++i)
                qWarning("worker %d", i);
        });
        for (int i = 0; i < each; ++i)
            QVERIFY(logEvent(*bench.controller, QStringLiteral("ui %1").arg(i)));
        // The worker has to be finished before the handler is put back and the trace read, or some
        // of its warnings would be missing.
        worker.join();
        qInstallMessageHandler(before);

        const QStringList texts = traceTexts(m_settings->diagTrace());
        // The order in which the threads' entries interleave is not fixed, so only the total and
        // the presence of each text are checked; together they rule out lost and doubled entries.
        QCOMPARE(texts.size(), 2 + 2 * each);
        for (int i = 0; i < each; ++i) {
            QVERIFY(texts.contains(QStringLiteral("QT: worker %1").arg(i)));
            QVERIFY(texts.contains(QStringLiteral("[UI] ui %1").arg(i)));
        }
    }
    m_environment.unset("VELMORIN_DIAG");
}

void TestConnectionControllerDiagnostics::endpointLogRotation_data()
{
    QTest::addColumn<qint64>("size"); // of the log before the event; -1 when there is none
    QTest::addColumn<bool>("older");  // an endpoints.log.1 exists before
    QTest::addColumn<bool>("rotated");

    QTest::newRow("no log yet: started") << qint64(-1) << false << false;
    QTest::newRow("well below 1 MiB: appended") << qint64(1000) << true << false;
    // The event's line takes 73 bytes: 20 for date and time, 5 for "[UI] ", 47 for the text and 1
    // for the line break. With 100 bytes left it fits; with 10 left, in the next row, it would end
    // 63 bytes past the limit.
    QTest::newRow("room for the line left: appended") << mebibyte - 100 << false << false;
    QTest::newRow("the line would pass 1 MiB: renamed, the older one replaced") << mebibyte - 10 << true << true;
    QTest::newRow("past 1 MiB already: renamed, a new file started") << 2 * mebibyte << false << true;
}

void TestConnectionControllerDiagnostics::endpointLogRotation()
{
    QFETCH(qint64, size);
    QFETCH(bool, older);
    QFETCH(bool, rotated);

    // Exactly "size" bytes including the final line break, which makes the new event start on a
    // line of its own. The check for a negative size keeps the row without a log from asking for a
    // negative length.
    const QByteArray previous = size < 0 ? QByteArray() : QByteArray(size - 1, 'x') + '\n';
    const QByteArray olderContent("an older log\n");
    for (const QString &folder : logFolders()) {
        if (size >= 0)
            QVERIFY(writeFile(folder + "/endpoints.log", previous));
        if (older)
            QVERIFY(writeFile(folder + "/endpoints.log.1", olderContent));
    }

    ControllerBench bench(m_settings);
    const QString text = QStringLiteral("a line of about fifty bytes, the way events are");
    QVERIFY(logEvent(*bench.controller, text));

    for (const QString &folder : logFolders()) {
        const QByteArray log = readFile(folder + "/endpoints.log");
        const QByteArray olderLog = readFile(folder + "/endpoints.log.1");
        if (rotated) {
            // The renamed file must hold the former log byte for byte, which also shows that an
            // older endpoints.log.1 was replaced and not extended.
            QCOMPARE(olderLog, previous);
            QCOMPARE(logTexts(log), QStringList{"[UI] " + text});
        } else {
            QVERIFY(log.startsWith(previous));
            // The filler is cut off first, since it has no time prefix and would come back as
            // "<bad line>".
            QCOMPARE(logTexts(log.mid(previous.size())), QStringList{"[UI] " + text});
            QCOMPARE(olderLog, older ? olderContent : QByteArray("<missing>"));
        }
        // Holds for the 2 MiB row too, because that content has moved to endpoints.log.1, whose
        // size is not limited here.
        QVERIFY(log.size() <= mebibyte);
    }
}

void TestConnectionControllerDiagnostics::timeline()
{
    // Collecting starts before the bench is built, so no timeline line can be missed.
    testsupport::MessageLog log;
    ControllerBench bench(m_settings);
    QCOMPARE(bench.run({"report Connected", "report Disconnected", "open", "report Connected"}), QString());
    const QStringList lines = log.messages(QtDebugMsg).filter(QStringLiteral("[TIMELINE]"));
    static const QRegularExpression elapsed(QStringLiteral(R"(^\[TIMELINE\] (\d+)ms (.*)$)"));
    QStringList events;
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = elapsed.match(line);
        QVERIFY2(match.hasMatch(), qPrintable(line));
        events << match.captured(2);
    }
    // The first connection is reported without any dial, so its endpoint is an empty host and port
    // 0. The disconnection leaves no line. The elapsed times vary from run to run and are left out
    // of this comparison.
    QCOMPARE(events, (QStringList{"CONNECTED :0", "openConnection", "dial 203.0.113.5:51820 row=0",
                                  "CONNECTED 203.0.113.5:51820"}));
    // Before the first openConnection the clock never started.
    QVERIFY(lines.first().startsWith(QLatin1String("[TIMELINE] 0ms ")));
}

void TestConnectionControllerDiagnostics::selfTest_data()
{
    QTest::addColumn<bool>("test");
    QTest::addColumn<bool>("keep");
    QTest::addColumn<bool>("serviceRow");
    QTest::addColumn<QStringList>("disabled");
    QTest::addColumn<QStringList>("logged"); // the endpoint log's texts
    QTest::addColumn<QString>("message");    // one line the test writes

    // The self-test goes through the same switch as the user interface, so its steps appear as
    // "[SET]" lines, with the new address appended behind the one already disabled.
    const QString off = QStringLiteral("[SET] 198.51.100.7 disabled now=[203.0.113.99,198.51.100.7]");
    QTest::newRow("switched off and on again")
        << true << false << true << QStringList{"203.0.113.99"}
        << QStringList{off, "[SET] 198.51.100.7 enabled now=[203.0.113.99]"}
        << QStringLiteral("[EPTEST] row 1 ip 198.51.100.7");
    QTest::newRow("with the keep variable: left off")
        << true << true << true << QStringList{"203.0.113.99", "198.51.100.7"} << QStringList{off}
        << QStringLiteral("[EPTEST] keep disabled, skipping re-enable");
    QTest::newRow("no owg or WireGuard row with node addresses: a warning only")
        << true << false << false << QStringList{"203.0.113.99"} << QStringList()
        << QStringLiteral("[EPTEST] no owg server with node_ips");
    QTest::newRow("without the test variable: no self-test")
        << false << true << true << QStringList{"203.0.113.99"} << QStringList() << QString();
}

void TestConnectionControllerDiagnostics::selfTest()
{
    QFETCH(bool, test);
    QFETCH(bool, keep);
    QFETCH(bool, serviceRow);
    QFETCH(QStringList, disabled);
    QFETCH(QStringList, logged);
    QFETCH(QString, message);

    testsupport::ScopedEnvironment environment;
    if (test)
        environment.set("VELMORIN_ENDPOINT_TEST", QString());
    if (keep)
        environment.set("VELMORIN_ENDPOINT_TEST_KEEP", QStringLiteral("1"));
    QJsonArray rows = controllerbench::standardRows();
    // Row 1 is the one the self-test picks; once it is removed, no remaining row qualifies.
    if (!serviceRow)
        rows.removeAt(1);
    m_settings->setPoolDisabledEndpoints({"203.0.113.99"});

    ControllerBench bench(m_settings, rows);
    // Read at construction, not when the test runs.
    environment.unset("VELMORIN_ENDPOINT_TEST_KEEP");
    if (!test) {
        // Without the variable nothing is even scheduled, so there is no timer to fire.
        QCOMPARE(bench.takeEvents(), QStringList());
        return;
    }
    // The self-test is put off by 5 s after construction. The bench records the delay, and "fire
    // 5000" below runs it without waiting.
    QCOMPARE(bench.takeEvents(), QStringList{"after 5000"});
    testsupport::MessageLog log;
    QCOMPARE(bench.run({"fire 5000"}), QString());
    QCOMPARE(m_settings->poolDisabledIps(), disabled);
    const QString logPath = logFolders().last() + "/endpoints.log";
    // When no address is switched, the log is not created at all, not merely left empty.
    if (logged.isEmpty())
        QVERIFY(!QFile::exists(logPath));
    else
        QCOMPARE(logTexts(readFile(logPath)), logged);
    QVERIFY2(log.all().contains(message), qPrintable(log.all().join(u'\n')));
}

void TestConnectionControllerDiagnostics::connectNotice_data()
{
    QTest::addColumn<bool>("telemetry");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("notices");

    const QStringList first = {"default 1", "open", "report Connected"};
    const QString notice = QStringLiteral("notifyConnected 1 198.51.100.7:443");
    const QStringList reconnect = {"report Reconnecting", "report Connected"};

    QTest::newRow("a connection of a service row: one notice") << true << first << QStringList{notice};
    QTest::newRow("the same endpoint again within a minute: no second")
        << true << first + reconnect << QStringList{notice};
    QTest::newRow("a language change: no second") << true << first + QStringList{"language"} << QStringList{notice};
    // The limit itself still belongs to the quiet period: a notice for the same endpoint is
    // repeated at 60001 ms, not at 60000 ms.
    QTest::newRow("the same endpoint 60 s later: still none")
        << true << first + QStringList{"advance 60000"} + reconnect << QStringList{notice};
    QTest::newRow("the same endpoint more than 60 s later: a second")
        << true << first + QStringList{"advance 60001"} + reconnect << QStringList{notice, notice};
    // The clock does not move in this row, so the changed endpoint alone brings the second notice.
    // Row 3 is the one connectNotice() appends.
    QTest::newRow("another endpoint at once: a notice")
        << true
        << first + QStringList{"default 3", "open", "report Disconnected", "fire 0", "report Connected"}
        << QStringList{notice, "notifyConnected 3 198.51.100.9:443"};
    QTest::newRow("telemetry off: none") << false << first << QStringList();
    QTest::newRow("a server of the user's own: none")
        << true << QStringList{"default 0", "open", "report Connected"} << QStringList();
}

void TestConnectionControllerDiagnostics::connectNotice()
{
    QFETCH(bool, telemetry);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, notices);

    m_settings->setTelemetryEnabled(telemetry);
    QJsonArray rows = controllerbench::standardRows();
    // A copy of row 1 that keeps its port 443 but has its own host and connection id. Appended
    // behind the standard rows it gets index 3, which the data rows rely on.
    QJsonObject other = rows.at(1).toObject();
    other.insert("hostName", "198.51.100.9");
    other.insert("api_config", QJsonObject{{"connection_uuid", "uuid-other"}, {"service_protocol", "owg"}});
    rows.append(other);

    ControllerBench bench(m_settings, rows);
    bench.attachShell();
    qint64 now = 1700000000000;
    // The clock reads the variable by reference, so an "advance" step moves the controller's time
    // without any waiting.
    bench.controller->setClockForTesting([&now] { return now; });
    for (const QString &step : steps) {
        // Handled here and not passed to the bench; mid(8) skips "advance " and leaves the
        // milliseconds. The other steps run one at a time, so time moves exactly between the two
        // steps around it.
        if (step.startsWith(QLatin1String("advance ")))
            now += step.mid(8).toLongLong();
        else
            QCOMPARE(bench.run({step}), QString());
    }
    // The same steps also record dials and other events, which do not matter here.
    QCOMPARE(bench.takeEvents().filter(QStringLiteral("notifyConnected")), notices);
}

QTEST_GUILESS_MAIN(TestConnectionControllerDiagnostics)
#include "tst_connectioncontrollerdiagnostics.moc"
