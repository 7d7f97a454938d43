/*
 * Checks how a client gets its background service running: when it leaves it alone, stops,
 * installs or starts it, and when it gives up. Each startUp row first puts the service registry
 * and the processes into one state, then hooks the elevated runs and the sleeps, so that the
 * start-up code runs while its steps are recorded. Result, commands, sleeps and log lines must
 * match the row. Two smaller tests run scripts through the elevated runner and build the path of
 * the sc tool. Hooks and logger are global state, so init and cleanup surround each row.
 */
#include "servicestartupcheck.h"

#include "elevation/elevation.h"
#include "lasterror/lasterror.h"
#include "logger.h"
#include "pidnamespace.h"
#include "servicemanager/servicemanager.h"
#include "systemstate.h"
#include "testsupport.h"
#include "utils.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#include <sys/wait.h>
#include <unistd.h>

namespace sm = servicemanager;

namespace {

constexpr char serviceName[] = "velmorin-service";

// The state a row of startUp finds before the call. The switch in startUp builds it, and the
// checks after the call depend on it as well.
enum class Setup {
    Running,
    Stopped,
    OrphanedTunnelChild,
    RunningWithDeadProcess,
    StartPending,
    StopPending,
    NotInstalledNoProgram,
    NotInstalled,
    InstallRefused,
    NeverComesUp,
};

// The list of sleeps that a polling loop leaves behind: repeated(250, 40) is 40 sleeps of 250 ms,
// a wait of 10 seconds.
QList<int> repeated(int milliseconds, int count)
{
    return QList<int>(count, milliseconds);
}

QString logText()
{
    return Logger::getLogFile();
}

// Keeps the lines of the two functions under test and cuts each one after its first " : ", so that
// the part that changes from run to run is not compared. A later " : " stays: "x : y : z" becomes
// "y : z".
QStringList startUpLines(const QString &log)
{
    QStringList lines;
    for (const QString &line : log.split(u'\n', Qt::SkipEmptyParts)) {
        if (line.contains(QLatin1String("ensureVelmorinServiceRunning")) || line.contains(QLatin1String("runElevatedAndWait")))
            lines.append(line.section(QStringLiteral(" : "), 1));
    }
    return lines;
}

// The id of a process that has ended and been reaped: no process has it now.
qint64 pidOfEndedProcess()
{
    // The child leaves by _exit, so it runs none of the exit handlers and flushes none of the
    // buffers it shares with the test.
    const pid_t child = fork();
    if (child == 0)
        _exit(0);
    int status = 0;
    // Without the wait the child would stay a zombie and keep its id. A failed fork or wait gives
    // 0, which the caller rejects.
    return child > 0 && waitpid(child, &status, 0) == child ? child : 0;
}

// Registers the service without starting it: on demand, in a process of its own. The command line
// is stored with the quotes the caller puts around the program.
bool registerService(const QString &commandLine)
{
    const sm::ServiceHandle service =
        sm::createService(sm::openSCManager(sm::scManagerAllAccess), serviceName, serviceName, sm::serviceAllAccess,
                          sm::serviceWin32OwnProcess, sm::serviceDemandStart, sm::serviceErrorNormal, commandLine);
    return service.isValid();
}

// Called after each row of startUp, but the result is only looked at where a service must be up
// under the manager, since other rows may have none registered.
sm::ServiceStatusProcess registeredStatus()
{
    sm::ServiceStatusProcess status;
    const sm::ServiceHandle service =
        sm::openService(sm::openSCManager(sm::scManagerConnect), serviceName, sm::serviceQueryStatus);
    sm::queryServiceStatusEx(service, &status);
    return status;
}

} // namespace

// Must stand at global scope, outside the unnamed namespace, because the macro specialises a Qt
// template.
Q_DECLARE_METATYPE(Setup)

class TestServiceStartupCheck : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startUp_data();
    void startUp();
    void runElevatedAndWait_data();
    void runElevatedAndWait();
    void systemScExePath();

private:
    // Optional so that each row gets a new home from init and loses it in cleanup, while the test
    // object lives on.
    std::optional<testsupport::TemporaryHome> m_home;
};

// Runs before each data row. The log has to start empty, because startUp compares all matching
// lines in it with those of its own row.
void TestServiceStartupCheck::init()
{
    m_home.emplace();
    QVERIFY(m_home->isValid());
    QVERIFY(Logger::init(false));
}

// Also runs when a check has failed and left the test function early. The hooks must go then too:
// the ones set in startUp refer to its local lists, which no longer exist. The logger closes
// before the home is removed, the reverse of init.
void TestServiceStartupCheck::cleanup()
{
    Logger::deInit();
    qInstallMessageHandler(nullptr);
    elevation::simulateRefusalForTesting(false);
    elevation::setRunObserverForTesting(nullptr);
    setServiceProgramFolderForTesting(QString());
    setSleepForTesting(nullptr);
    setElevatedRunLimitForTesting(0);
    m_home.reset();
}

// Each row lists the elevated commands, the sleeps in milliseconds and the log lines, all in
// order. The 500 appears only in rows where the service was started and came up; the 250s are the
// polls while waiting.
void TestServiceStartupCheck::startUp_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QStringList>("elevatedRuns");
    QTest::addColumn<QList<int>>("sleeps");
    QTest::addColumn<QStringList>("lines");

    const QString start = QStringLiteral("sc start velmorin-service");
    const QString stop = QStringLiteral("sc stop velmorin-service");
    const QString wedged = QStringLiteral("ensureVelmorinServiceRunning: service is wedged, waiting for SCM");
    const QString starting = QStringLiteral("ensureVelmorinServiceRunning: starting the service");
    const QString up = QStringLiteral("ensureVelmorinServiceRunning: service is up");

    QTest::newRow("already running: true at once, nothing else")
        << Setup::Running << true << QStringList() << QList<int>() << QStringList();
    QTest::newRow("installed and stopped: one start, then up")
        << Setup::Stopped << true << QStringList{start} << QList<int>{500} << QStringList{starting, up};
    // A tunnel child left by a killed service runs the service's program: it is no service.
    QTest::newRow("installed and stopped, a tunnel child left running: started all the same")
        << Setup::OrphanedTunnelChild << true << QStringList{start} << QList<int>{500} << QStringList{starting, up};
    // The lone 500 shows that the poll after the stop found the service stopped at once and did
    // not sleep.
    QTest::newRow("running with a process that has ended: stop, poll, start")
        << Setup::RunningWithDeadProcess << true << QStringList{stop, start} << QList<int>{500}
        << QStringList{wedged, starting, up};
    // A pending state is waited out for 40 x 250 ms = 10 seconds. It never changes here, and the
    // start is tried all the same.
    QTest::newRow("start pending without a process: no stop, the whole wait, then start")
        << Setup::StartPending << true << QStringList{start} << repeated(250, 40) + QList<int>{500}
        << QStringList{wedged, starting, up};
    QTest::newRow("stop pending without a process: no stop, the whole wait, then start")
        << Setup::StopPending << true << QStringList{start} << repeated(250, 40) + QList<int>{500}
        << QStringList{wedged, starting, up};
    QTest::newRow("not installed and no program beside the client: false, no elevation")
        << Setup::NotInstalledNoProgram << false << QStringList() << QList<int>()
        << QStringList{"ensureVelmorinServiceRunning: service executable missing"};
    QTest::newRow("not installed: installed with -i, then started")
        << Setup::NotInstalled << true << QStringList{"velmorin-service -i", start} << QList<int>{500}
        << QStringList{"ensureVelmorinServiceRunning: service is not installed, installing", starting, up};
    // The refused run is still in the list, since the observer sees the attempt and not its
    // success. %1 becomes the client folder, known only once the row runs.
    QTest::newRow("the installer's elevation refused: false, no start")
        << Setup::InstallRefused << false << QStringList{"velmorin-service -i"} << QList<int>()
        << QStringList{"ensureVelmorinServiceRunning: service is not installed, installing",
                       "runElevatedAndWait: ShellExecuteEx failed for %1/velmorin-service - The operation was "
                       "canceled by the user."};
    // 60 x 250 ms make 15 seconds, which the sleep hook records without waiting. No 500 follows,
    // as the service was not seen up.
    QTest::newRow("a service that never comes up: false after 60 polls")
        << Setup::NeverComesUp << false << QStringList{start} << repeated(250, 60)
        << QStringList{starting, "ensureVelmorinServiceRunning: service is still down"};
}

// Each row runs in a PID namespace of its own, where the scan for the service's process
// sees only what the row started, and everything it started ends with it.
void TestServiceStartupCheck::startUp()
{
    QFETCH(Setup, setup);
    QFETCH(bool, expected);
    QFETCH(QStringList, elevatedRuns);
    QFETCH(QList<int>, sleeps);
    QFETCH(QStringList, lines);
    VELMORIN_RUN_IN_OWN_PID_NAMESPACE();

    testsupport::TemporaryServiceRegistry registry;
    testsupport::TemporaryAccounts accounts;
    QVERIFY(registry.isValid() && accounts.isValid());
    QTemporaryDir root;
    QVERIFY(root.isValid());
    testsupport::ScopedEnvironment environment;
    environment.set("VELMORIN_PROGRAMDATA", root.filePath("ProgramData"));
    // The row that installs the service expects this user at the end of the velmorin group's line.
    environment.set("SUDO_USER", "nobody");
    const QString clientFolder = root.filePath("client");
    QVERIFY(QDir().mkpath(clientFolder));
    const QString program = QStringLiteral(VELMORIN_SERVICE_PROGRAM);
    const QString commandLine = u'"' + program + u'"';

    // Filled only in the rows that need them. Declared after the folder, they are destroyed before
    // it, and the destructor of QProcess kills what still runs, so an early return from a failed
    // check leaves no process behind.
    std::optional<QProcess> runningService;
    std::optional<QProcess> orphan;
    switch (setup) {
    case Setup::Running:
        // Started directly and not registered, so an empty registry afterwards proves that the
        // service manager was not used.
        runningService.emplace();
        runningService->start(program, {});
        QVERIFY(runningService->waitForStarted());
        break;
    case Setup::Stopped:
        QVERIFY(registerService(commandLine));
        break;
    case Setup::OrphanedTunnelChild: {
        QVERIFY(registerService(commandLine));
        // A process of the service's image whose first argument is "tunneldaemon": a copy of
        // the shell under that name, running the script of that name. The script waits in a
        // builtin: a child it forked would be, while it execs, a process of that image whose
        // command line cannot be read, which the check takes for the service.
        const QString folder = root.filePath("orphan");
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(QFile::copy(testsupport::findTool("bash"), folder + "/velmorin-service"));
        QFile script(folder + "/tunneldaemon");
        QVERIFY(script.open(QIODevice::WriteOnly) && script.write("read -r -t 600 _\n") > 0);
        // Closing writes the script out before the shell reads it.
        script.close();
        orphan.emplace();
        // The script is given by its bare name, since that name must be the first argument, so the
        // shell has to find it in its working directory. Its read then blocks on the input pipe
        // that QProcess keeps open.
        orphan->setWorkingDirectory(folder);
        orphan->start(folder + "/velmorin-service", {"tunneldaemon", "Velmorin.conf"});
        QVERIFY(orphan->waitForStarted());
        QTRY_COMPARE(testsupport::processImageName(orphan->processId()), QStringLiteral("velmorin-service"));
        break;
    }
    case Setup::RunningWithDeadProcess: {
        QVERIFY(registerService(commandLine));
        const qint64 ended = pidOfEndedProcess();
        QVERIFY(ended > 0);
        // The manager claims a running service whose process is gone, the one case in which the
        // expected commands include a stop.
        QVERIFY(sm::setServiceStatusForTesting(serviceName, sm::serviceRunning, ended));
        break;
    }
    case Setup::StartPending:
    case Setup::StopPending:
        QVERIFY(registerService(commandLine));
        // The process id 0 stands for a pending service that has no process.
        QVERIFY(sm::setServiceStatusForTesting(
            serviceName, setup == Setup::StartPending ? sm::serviceStartPending : sm::serviceStopPending, 0));
        break;
    case Setup::NotInstalledNoProgram:
        break;
    case Setup::InstallRefused:
        // Goes on to link the program as well. Without it the check would end at the missing
        // program and not reach the refused elevation.
        elevation::simulateRefusalForTesting(true);
        Q_FALLTHROUGH();
    case Setup::NotInstalled:
        QVERIFY(QFile::link(program, clientFolder + "/velmorin-service"));
        break;
    case Setup::NeverComesUp:
        // The program ends at once, so the start leaves no service process for the polls to find.
        QVERIFY(registerService(QStringLiteral("\"/bin/true\"")));
        break;
    }
    // Only the two rows that link the program find one here. For a registered service the folder
    // is empty and the start has to work from the registered command line.
    setServiceProgramFolderForTesting(clientFolder);
    QStringList runs;
    // Only the file name is kept, because the folder of the tool or program differs between
    // systems and runs: a start is recorded as "sc start velmorin-service".
    elevation::setRunObserverForTesting([&runs](const QString &file, const QString &parameters) {
        runs.append(QFileInfo(file).fileName() + u' ' + parameters);
    });
    QList<int> slept;
    setSleepForTesting([&slept](int milliseconds) { slept.append(milliseconds); });

    QCOMPARE(ensureVelmorinServiceRunning(), expected);
    QCOMPARE(runs, elevatedRuns);
    QCOMPARE(slept, sleeps);
    // QString::arg warns when there is no %1 to replace, and the warning repeats the text,
    // function name included, so it could turn up among the filtered log lines. Lines without %1
    // therefore skip it.
    QStringList expectedLines;
    for (const QString &line : lines)
        expectedLines.append(line.contains(QLatin1String("%1")) ? line.arg(clientFolder) : line);
    QCOMPARE(startUpLines(logText()), expectedLines);

    const sm::ServiceStatusProcess status = registeredStatus();
    if (setup == Setup::Running) {
        QVERIFY(registry.contents().isEmpty()); // nothing asked of the service manager
    } else if (expected) {
        // The process the scan found is the service's own, started under the manager.
        QCOMPARE(status.currentState, sm::serviceRunning);
        QCOMPARE(testsupport::processImageName(status.processId), QStringLiteral("velmorin-service"));
        QVERIFY(Utils::processIsRunning(QStringLiteral("velmorin-service")));
    }
    if (setup == Setup::NotInstalled) {
        QVERIFY2(accounts.groupLine("velmorin").endsWith(":nobody"), qPrintable(accounts.groupLine("velmorin")));
        sm::ServiceConfig config;
        QVERIFY(sm::queryServiceConfig(sm::openService(sm::openSCManager(sm::scManagerConnect), serviceName,
                                                       sm::serviceQueryConfig),
                                       &config));
        // The client folder holds just a link, but the registered path must be the file it leads
        // to, in quotes.
        QCOMPARE(config.binaryPathName, u'"' + QFileInfo(program).canonicalFilePath() + u'"');
    }
    // A start-up that gives up before installing must leave neither a service nor a group behind.
    if (setup == Setup::InstallRefused || setup == Setup::NotInstalledNoProgram) {
        QVERIFY(registry.contents().isEmpty());
        QVERIFY(accounts.groupLine("velmorin").isEmpty());
    }
    // The service must end on a terminate request within the default 30 seconds. The orphan below
    // is killed, and its end is not checked.
    if (runningService) {
        runningService->terminate();
        QVERIFY(runningService->waitForFinished());
    }
    if (orphan) {
        orphan->kill();
        orphan->waitForFinished();
    }
}

// An empty line means that nothing may be logged, an empty script that no program is created. A
// limit of 0 does not cut a run short: those rows still get their real exit code.
void TestServiceStartupCheck::runElevatedAndWait_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("limit");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("line");
    QTest::newRow("exit 0: true") << "exit 0" << 0 << true << "";
    QTest::newRow("exit 3: false with its code") << "exit 3" << 0 << false << "runElevatedAndWait: %1 exit 3";
    // The background sleep is a second process. Ending just the shell would leave it running, and
    // the scan for marked processes would find it.
    QTest::newRow("past the limit: false, code 1, nothing left running")
        << "sleep 600 &\nsleep 600\n" << 1000 << false << "runElevatedAndWait: %1 exit 1";
    QTest::newRow("a program that is not there")
        << "" << 0 << false
        << "runElevatedAndWait: ShellExecuteEx failed for %1 - The system cannot find the file specified.";
}

void TestServiceStartupCheck::runElevatedAndWait()
{
    QFETCH(QString, script);
    QFETCH(int, limit);
    QFETCH(bool, expected);
    QFETCH(QString, line);
    VELMORIN_REQUIRE_ROOT(); // anyone else is asked through pkexec
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString program = dir.filePath("program");
    if (!script.isEmpty()) {
        QFile file(program);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("#!/bin/sh\n" + script.toUtf8() + '\n');
        // A file still open for writing cannot be executed, and the text must be on disk before
        // the run.
        file.close();
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }
    // Every process the run starts inherits this mark, so none can hide from the check.
    const QByteArray mark = "VELMORIN_ELEVATED_RUN_MARK=" + QFile::encodeName(dir.path());
    testsupport::ScopedEnvironment environment;
    environment.set("VELMORIN_ELEVATED_RUN_MARK", dir.path());
    setElevatedRunLimitForTesting(limit);

    // The leading :: is needed, because the test method of the same name hides the function.
    QCOMPARE(::runElevatedAndWait(program, QString()), expected);
    QCOMPARE(startUpLines(logText()), line.isEmpty() ? QStringList() : QStringList{line.arg(program)});
    // Lists the live processes whose environment holds the mark as a whole entry, so a longer path
    // with the same beginning does not match. The test itself is not found: /proc shows the
    // environment a process started with, and the mark was set later.
    const auto marked = [&mark] {
        QStringList alive;
        for (const QString &entry : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile environ("/proc/" + entry + "/environ");
            if (testsupport::processIsAlive(entry.toLongLong()) && environ.open(QIODevice::ReadOnly)
                && environ.readAll().split('\0').contains(mark))
                alive.append(entry);
        }
        return alive;
    };
    // Retried for up to 5 seconds, since a killed process may take a moment to disappear.
    QTRY_COMPARE(marked(), QStringList());
}

void TestServiceStartupCheck::systemScExePath()
{
    testsupport::ScopedEnvironment environment;
    environment.set("VELMORIN_SYSTEM_DIR", "/opt/system");
    QCOMPARE(::systemScExePath(), QStringLiteral("/opt/system/sc"));
    // With the slash this folder has 261 characters. A path that long gives an empty result and
    // not a shortened one, which would name another file.
    environment.set("VELMORIN_SYSTEM_DIR", "/" + QString(260, u'a'));
    QCOMPARE(::systemScExePath(), QString());
}

VELMORIN_TEST_MAIN_IN_OWN_PID_NAMESPACE(TestServiceStartupCheck)
#include "tst_servicestartupcheck.moc"
