/*
 * Runs service management calls in the style of the Windows service API against a registry that
 * lasts for one case, with real Linux processes standing behind the services. The cases create
 * services, start and stop them, and read back states, error codes and the bytes of the registry
 * file. Where a second process is needed, a case either runs the sc program or starts the test
 * executable again with a role in its environment; that child enters the same test function, takes
 * its role's branch, writes a report and returns before the part that belongs to the parent. Last
 * errors are shared state, so they are read before another call can replace them.
 */
#include "knownfolders/knownfolders.h"
#include "lasterror/lasterror.h"
#include "servicemanager/servicemanager.h"
#include "servicestate.h"
#include "systemstate.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

namespace sm = servicemanager;

namespace {

// Set for the child processes that runRole starts. Its value selects the branch inside the test
// function, and its mere presence lets init skip the root check.
constexpr char roleVariable[] = "VELMORIN_SERVICEMANAGER_ROLE";

using testsupport::services::manager;
using testsupport::services::openAll;
using testsupport::services::statusOf;

// Uses the name as display name too, so expected results show it twice. The returned handle
// carries full access and tests false when the creation was refused, which the failure cases rely
// on.
sm::ServiceHandle createOwnProcess(const QString &name, const QString &commandLine, const QStringList &dependencies = {},
                                   quint32 startType = sm::serviceDemandStart)
{
    return sm::createService(manager(), name, name, sm::serviceAllAccess, sm::serviceWin32OwnProcess, startType,
                             sm::serviceErrorNormal, commandLine, dependencies);
}

quint32 stateOf(const QString &name)
{
    return statusOf(name).currentState;
}

// Adds the quotes that hold a path together as one argument in a service's command line. Quotes
// inside the path are not escaped, so it must contain none.
QString quoted(const QString &path)
{
    return u'"' + path + u'"';
}

// Stops every service still running at the end of a case, so no process outlives the test.
void stopAll(const QStringList &names)
{
    for (const QString &name : names) {
        // Both the reply and the result are dropped: a service that has already stopped makes the
        // call fail, which does not matter here. The call requests the stop without waiting for
        // it, so a caller that needs the end must poll the state afterwards.
        sm::ServiceStatus ignored;
        sm::controlService(openAll(name), sm::serviceControlStop, &ignored);
    }
}

// Flattens what can be queried about a service into one object, so that a child process can report
// it and the parent can compare it in a single step. On a failure the object holds nothing but an
// error code, which can never equal a full description.
QJsonObject describe(const QString &name)
{
    // Asks for no more than connecting and querying, so the description also shows that these
    // rights are enough for the four queries below.
    const sm::ServiceHandle service = sm::openService(sm::openSCManager(sm::scManagerConnect), name,
                                                      sm::serviceQueryConfig | sm::serviceQueryStatus);
    if (!service)
        return {{"error", qint64(lasterror::lastError())}};
    sm::ServiceConfig config;
    QString description;
    // None of the expected descriptions contains 99, so a query that succeeded without filling in
    // the value would be noticed.
    quint32 sidType = 99;
    sm::ServiceStatusProcess status;
    // The chain stops at the first query that fails, so the last error read below belongs to that
    // query and not to a later one.
    if (!sm::queryServiceConfig(service, &config) || !sm::queryServiceDescription(service, &description)
        || !sm::queryServiceSidType(service, &sidType) || !sm::queryServiceStatusEx(service, &status))
        return {{"error", qint64(lasterror::lastError())}};
    return {{"type", qint64(config.serviceType)},
            {"startType", qint64(config.startType)},
            {"errorControl", qint64(config.errorControl)},
            {"binaryPathName", config.binaryPathName},
            {"dependencies", QJsonArray::fromStringList(config.dependencies)},
            {"startName", config.serviceStartName},
            {"displayName", config.displayName},
            {"description", description},
            {"sidType", qint64(sidType)},
            {"state", qint64(status.currentState)},
            {"processId", qint64(status.processId)}};
}

// Gives up root for the rest of the process's life, which is why it runs in a child. The order
// matters: supplementary groups and group id go first, because after setuid the process no longer
// has the right to change them. A missing user gives false before anything is changed.
bool becomeNobody()
{
    const passwd *nobody = getpwnam("nobody");
    return nobody && setgroups(0, nullptr) == 0 && setgid(nobody->pw_gid) == 0 && setuid(nobody->pw_uid) == 0;
}

// Starts this test executable again for a single test function, whose name must match the slot
// exactly. The environment is copied at the time of the call, so variables the parent has set up
// to then reach the child together with the role.
testsupport::ProgramResult runRole(const char *function, const QString &role)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(roleVariable), role);
    return testsupport::runSelf({QString::fromLatin1(function)}, environment);
}

QString scProgram()
{
    return knownfolders::systemDirectory() + QStringLiteral("/sc");
}

} // namespace

class TestServiceManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void registrySurvivesRestartOfItsReader();
    void onlyRootChangesTheRegistry();
    void ownProcessEnd_data();
    void ownProcessEnd();
    void startReportedByTheProgram();
    void serviceStartedByAnotherProgramKeepsRunning();
    void stopRequestsAndDeletion();
    void callsThatFail_data();
    void callsThatFail();
    void kernelDriverIsStateOnly();
    void dependenciesStartFirst();
    void enumerationByTypeAndState();
    void untrustedRegistryIsRefused_data();
    void untrustedRegistryIsRefused();
};

void TestServiceManager::init()
{
    // A child in a role skips this check, as its parent went through init before starting it.
    if (!qEnvironmentVariableIsSet(roleVariable))
        VELMORIN_REQUIRE_ROOT();
}

// Runs in three processes: the parent owns the temporary registry, the writer fills it and ends,
// and the reader then describes what it finds. As the two children share no memory, agreement
// between them can come only from what was stored.
void TestServiceManager::registrySurvivesRestartOfItsReader()
{
    const QString role = qEnvironmentVariable(roleVariable);
    if (role == QLatin1String("writer")) {
        // The quotes and the blank inside the last argument have to come back unchanged, as do the
        // two dependencies in their order. Neither dependency is created here, so creation does
        // not insist that they exist.
        sm::ServiceHandle service = createOwnProcess("demo", "\"/usr/bin/env\" tunneldaemon \"a b\"", {"Nsi", "TcpIp"});
        // Each step runs only if the one before it succeeded, so after a failure the reported
        // error is that of the failing step.
        const bool ok = service && sm::changeServiceDescription(service, "A service for the test")
                        && sm::changeServiceSidType(service, sm::serviceSidTypeUnrestricted)
                        && sm::createService(manager(), "driver", "Driver of the test", sm::serviceAllAccess,
                                             sm::serviceKernelDriver, sm::serviceAutoStart, sm::serviceErrorNormal,
                                             "/opt/driver.sys");
        testsupport::writeReport({{"ok", ok}, {"error", qint64(lasterror::lastError())}});
        return;
    }
    if (role == QLatin1String("reader")) {
        testsupport::writeReport({{"demo", describe("demo")}, {"driver", describe("driver")}});
        return;
    }
    testsupport::TemporaryServiceRegistry registry;
    QVERIFY(registry.isValid());
    const testsupport::ProgramResult written = runRole("registrySurvivesRestartOfItsReader", "writer");
    QVERIFY2(written.ok(), written.out + written.err);
    // The exit status alone is not enough: the writer returns normally even when a service call
    // fails, and tells so in its report.
    QCOMPARE(testsupport::reportIn(written.out).value("ok").toBool(), true);

    // Another program, started afresh, reads what the first one left.
    const testsupport::ProgramResult read = runRole("registrySurvivesRestartOfItsReader", "reader");
    QVERIFY2(read.ok(), read.out + read.err);
    const QJsonObject report = testsupport::reportIn(read.out);
    // Plain numbers instead of the named constants, so a constant with a changed value would show
    // up here. Type 16 is the own-process service, start type 3 the start on demand and state 1
    // stopped. The account LocalSystem was never passed in; it is the default for this type of
    // service. Whole objects are compared, so a missing or additional key fails as well.
    const QJsonObject expectedDemo{{"type", 16},
                                   {"startType", 3},
                                   {"errorControl", 1},
                                   {"binaryPathName", "\"/usr/bin/env\" tunneldaemon \"a b\""},
                                   {"dependencies", QJsonArray{"Nsi", "TcpIp"}},
                                   {"startName", "LocalSystem"},
                                   {"displayName", "demo"},
                                   {"description", "A service for the test"},
                                   {"sidType", 1},
                                   {"state", 1},
                                   {"processId", 0}};
    // The driver was created without description or SID type, so this pins the defaults: empty
    // text and 0. Unlike the own-process service it has no account name.
    const QJsonObject expectedDriver{{"type", 1},
                                     {"startType", 2},
                                     {"errorControl", 1},
                                     {"binaryPathName", "/opt/driver.sys"},
                                     {"dependencies", QJsonArray{}},
                                     {"startName", ""},
                                     {"displayName", "Driver of the test"},
                                     {"description", ""},
                                     {"sidType", 0},
                                     {"state", 1},
                                     {"processId", 0}};
    // Had describe failed in the reader, the object would be a lone error entry, and the
    // comparison would print that code.
    QCOMPARE(report.value("demo").toObject(), expectedDemo);
    QCOMPARE(report.value("driver").toObject(), expectedDriver);
}

// The parent creates the service as root, then a child gives up its rights and tries to change it
// by several ways. The child only records what happened; the parent judges the report and compares
// the registry file.
void TestServiceManager::onlyRootChangesTheRegistry()
{
    if (qEnvironmentVariable(roleVariable) == QLatin1String("nobody")) {
        // Has to come before the first manager call, since rights obtained as root would spoil the
        // results that follow.
        if (!becomeNobody())
            QFAIL("cannot become nobody");
        QJsonObject report;
        sm::ServiceManagerHandle full = sm::openSCManager(sm::scManagerAllAccess);
        report.insert("fullManager", full.isValid());
        // Read straight after the call it describes, because the next call may overwrite it.
        report.insert("fullManagerError", qint64(lasterror::lastError()));
        sm::ServiceManagerHandle connect = sm::openSCManager(sm::scManagerConnect);
        report.insert("connectManager", connect.isValid());
        // Goes through the handle with connect access, the one an ordinary user can get, so the
        // refusal comes from the missing right to create and not from an invalid handle.
        sm::ServiceHandle created = sm::createService(connect, "intruder", "intruder", sm::serviceAllAccess,
                                                      sm::serviceWin32OwnProcess, sm::serviceDemandStart,
                                                      sm::serviceErrorNormal, "\"/bin/sh\"");
        report.insert("created", created.isValid());
        report.insert("createError", qint64(lasterror::lastError()));
        // Opening the service is enough to test each right: access is decided when the handle is
        // requested. An entry of 0 means the handle was granted, any other number is the error of
        // the refusal.
        for (const auto &[key, right] : {std::pair{"start", sm::serviceStart}, std::pair{"stop", sm::serviceStop},
                                         std::pair{"delete", sm::deleteAccess},
                                         std::pair{"change", sm::serviceChangeConfig}}) {
            const sm::ServiceHandle service = sm::openService(connect, "demo", right);
            report.insert(QLatin1String(key), service.isValid() ? 0 : qint64(lasterror::lastError()));
        }
        sm::ServiceStatusProcess status;
        const sm::ServiceHandle reading = sm::openService(connect, "demo", sm::serviceQueryStatus);
        // Reading the state must keep working without root. The -1 marks a failed query and cannot
        // be mistaken for a state.
        report.insert("readState", sm::queryServiceStatusEx(reading, &status) ? qint64(status.currentState) : -1);
        // Goes past the service calls to the file itself, whose permissions have to keep the user
        // out too.
        QFile file(sm::registryPath());
        report.insert("fileWritable", file.open(QIODevice::ReadWrite));
        report.insert("setStatus", sm::setServiceStatusForTesting("demo", sm::serviceRunning, 1));
        testsupport::writeReport(report);
        return;
    }
    QVERIFY2(getpwnam("nobody"), "no user \"nobody\" on this machine");
    testsupport::TemporaryServiceRegistry registry;
    QVERIFY(registry.isValid());
    QVERIFY(createOwnProcess("demo", "\"/bin/sleep\" 600"));
    const QByteArray before = registry.contents();
    // Without this the comparison at the end could succeed by matching two empty files.
    QVERIFY(!before.isEmpty());

    const testsupport::ProgramResult result = runRole("onlyRootChangesTheRegistry", "nobody");
    QVERIFY2(result.ok(), result.out + result.err);
    const QJsonObject report = testsupport::reportIn(result.out);
    // The default of true makes a missing key count as a failure, because false is the expected
    // answer. For the keys expected to be true or nonzero, the usual defaults of false and 0 do
    // the same job.
    QCOMPARE(report.value("fullManager").toBool(true), false);
    QCOMPARE(report.value("fullManagerError").toInt(), int(lasterror::errorAccessDenied));
    QCOMPARE(report.value("connectManager").toBool(), true);
    QCOMPARE(report.value("created").toBool(true), false);
    QCOMPARE(report.value("createError").toInt(), int(lasterror::errorAccessDenied));
    for (const char *key : {"start", "stop", "delete", "change"})
        QCOMPARE(report.value(QLatin1String(key)).toInt(), int(lasterror::errorAccessDenied));
    QCOMPARE(report.value("readState").toInt(), int(sm::serviceStopped));
    QCOMPARE(report.value("fileWritable").toBool(true), false);
    QCOMPARE(report.value("setStatus").toBool(true), false);
    // Byte for byte, so even a refused attempt that rewrote the file with a different result would
    // be caught.
    QCOMPARE(registry.contents(), before);
}

void TestServiceManager::ownProcessEnd_data()
{
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<quint32>("win32ExitCode");
    QTest::addColumn<quint32>("serviceSpecificExitCode");
    // The three rows are the ways a program can end by itself. Exit 0 leaves both codes 0. A
    // status other than 0 moves to the service-specific code, so exit 3 gives 1066 with 3 beside
    // it. Death by an unrequested signal gives 1067 and no specific code; the shell's $$ is its
    // own process id.
    QTest::newRow("exit 0: no error") << "\"/bin/sh\" -c \"exit 0\"" << 0u << 0u;
    QTest::newRow("exit 3: a service-specific error 3") << "\"/bin/sh\" -c \"exit 3\"" << 1066u << 3u;
    QTest::newRow("killed by a signal nobody asked for") << "\"/bin/sh\" -c \"kill -9 $$\"" << 1067u << 0u;
}

void TestServiceManager::ownProcessEnd()
{
    QFETCH(QString, commandLine);
    QFETCH(quint32, win32ExitCode);
    QFETCH(quint32, serviceSpecificExitCode);
    testsupport::TemporaryServiceRegistry registry;
    QVERIFY(createOwnProcess("demo", commandLine));
    // The start counts as successful even though the program may have failed; how it ended is
    // found in the status, not in the result of this call.
    QVERIFY(sm::startService(openAll("demo")));
    // Ended while it started: stopped already when the start returns, never seen running.
    QCOMPARE(stateOf("demo"), sm::serviceStopped);
    const sm::ServiceStatusProcess status = statusOf("demo");
    QCOMPARE(status.win32ExitCode, win32ExitCode);
    QCOMPARE(status.serviceSpecificExitCode, serviceSpecificExitCode);
    // The id is cleared once the process has ended, since the system may give the same number to
    // another process.
    QCOMPARE(status.processId, 0u);
}

// The started program tells the manager it runs, as a service reports SERVICE_RUNNING: the
// start returns then. One that reports only after its start window still counts as running,
// and its late report does not end it. A process the manager did not start has no one to
// tell.
void TestServiceManager::startReportedByTheProgram()
{
    testsupport::TemporaryServiceRegistry registry;
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // Two marker files tie the script and the test together: the test creates the first to let the
    // late script go on, and the script creates the second once its report has been written.
    const QString go = folder.filePath("go");
    const QString reported = folder.filePath("reported");
    QFile script(folder.filePath("service.sh"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The script exits with 4 when it was given no status descriptor and with 5 when it cannot
    // write to it, so either fault would end the service and fail the state checks. With the
    // argument "late" it first waits for the go file. The final exec replaces the shell, so sleep
    // takes over its process id.
    script.write("[ -n \"$VELMORIN_SERVICE_STATUS_FD\" ] || exit 4\n"
                 "[ \"$1\" = late ] && while [ ! -e '" + QFile::encodeName(go) + "' ]; do sleep 0.02; done\n"
                 "printf R >&\"$VELMORIN_SERVICE_STATUS_FD\" || exit 5\n"
                 ": > '" + QFile::encodeName(reported) + "'\n"
                 "exec sleep 600\n");
    script.close();

    QVERIFY(createOwnProcess("at-once", quoted("/bin/sh") + u' ' + quoted(script.fileName())));
    QVERIFY(createOwnProcess("late", quoted("/bin/sh") + u' ' + quoted(script.fileName()) + " late"));
    // Declared after the registry and the folder, so it runs before they are destroyed, also when
    // a failed check leaves the function early.
    const auto stop = qScopeGuard([] { stopAll({"at-once", "late"}); });

    QVERIFY(sm::startService(openAll("at-once")));
    QCOMPARE(stateOf("at-once"), sm::serviceRunning);
    // The script creates this file after it has reported, so the start can return a moment
    // earlier; hence the polling.
    QTRY_VERIFY(QFile::exists(reported));
    // Both services run the same script and create the same file, so the first one's mark must go
    // before the second is started.
    QFile::remove(reported);

    QVERIFY(sm::startService(openAll("late")));
    QCOMPARE(stateOf("late"), sm::serviceRunning);
    const quint32 pid = statusOf("late").processId;
    // Shows that the start returned without a report: the script is still waiting for the go file.
    QVERIFY(!QFile::exists(reported));
    // Opening for writing creates the empty file, and the temporary object closes it at once. From
    // here on the late script can report.
    QFile(go).open(QIODevice::WriteOnly);
    QTRY_VERIFY(QFile::exists(reported));
    // The same process id changes its image from the shell to sleep, so the script got past its
    // late report, and the process was neither ended nor replaced.
    QTRY_COMPARE(testsupport::processImageName(pid), QStringLiteral("sleep"));
    QCOMPARE(stateOf("late"), sm::serviceRunning);

    // This call comes from the test process itself, which no manager started, so there is no
    // descriptor to report to.
    QVERIFY(!sm::reportServiceRunning());
    QCOMPARE(lasterror::lastError(), lasterror::errorInvalidHandle);
}

void TestServiceManager::serviceStartedByAnotherProgramKeepsRunning()
{
    testsupport::TemporaryServiceRegistry registry;
    QVERIFY(createOwnProcess("demo", "\"/bin/sleep\" 600"));
    const testsupport::ProgramResult started = testsupport::runProgram(scProgram(), {"start", "demo"});
    QVERIFY2(started.ok(), started.out + started.err);
    // The program prints the state as number and word, and the spacing is part of what is checked.
    QVERIFY2(started.out.contains("STATE              : 4  RUNNING"), started.out);

    // The program that asked has ended; the service's process lives on, under its host.
    const sm::ServiceStatusProcess running = statusOf("demo");
    QCOMPARE(running.currentState, sm::serviceRunning);
    QVERIFY(running.processId > 0);
    QCOMPARE(testsupport::processImageName(running.processId), QStringLiteral("sleep"));
    // A running own-process service offers stop and no other control.
    QCOMPARE(running.controlsAccepted, sm::serviceAcceptStop);

    const testsupport::ProgramResult again = testsupport::runProgram(scProgram(), {"start", "demo"});
    QCOMPARE(again.exitCode, 1);
    // A second start of a running service is refused with 1056, and the program passes the failure
    // on as exit code 1.
    QVERIFY2(again.out.contains("[SC] StartService FAILED 1056:"), again.out);

    const testsupport::ProgramResult stopped = testsupport::runProgram(scProgram(), {"stop", "demo"});
    QVERIFY2(stopped.ok(), stopped.out + stopped.err);
    // The stop program may return while the service is still ending, so the state is polled.
    QTRY_COMPARE(stateOf("demo"), sm::serviceStopped);
    QCOMPARE(statusOf("demo").win32ExitCode, 0u); // ended by the stop it was asked for
    // The state and the process are checked separately: a service recorded as stopped could still
    // have left its process behind.
    QTRY_VERIFY(!testsupport::processIsAlive(running.processId));

    const testsupport::ProgramResult missing = testsupport::runProgram(scProgram(), {"stop", "nothing"});
    QCOMPARE(missing.exitCode, 1);
    // The failure is reported for OpenService because the name is looked up before any stop can be
    // sent.
    QVERIFY2(missing.out.contains("[SC] OpenService FAILED 1060:\n\nThe specified service does not exist as an "
                                  "installed service."),
             missing.out);
}

void TestServiceManager::stopRequestsAndDeletion()
{
    testsupport::TemporaryServiceRegistry registry;
    sm::ServiceHandle service = createOwnProcess("demo", "\"/bin/sleep\" 600");
    QVERIFY(sm::startService(service));
    const quint32 pid = statusOf("demo").processId;
    QVERIFY(pid > 0);

    // Deleting a running service only marks it; it goes when its process has ended.
    QVERIFY(sm::deleteService(service));
    // The mark is visible at once: a second deletion is refused, and the name stays taken, so
    // creating it again gives the same error and not the one for an existing service.
    QVERIFY(!sm::deleteService(service));
    QCOMPARE(lasterror::lastError(), lasterror::errorServiceMarkedForDelete);
    QVERIFY(!createOwnProcess("demo", "\"/bin/true\""));
    QCOMPARE(lasterror::lastError(), lasterror::errorServiceMarkedForDelete);
    QCOMPARE(stateOf("demo"), sm::serviceRunning);

    sm::ServiceStatus status;
    QVERIFY(sm::controlService(service, sm::serviceControlStop, &status));
    // The reply describes the moment of the request, when the process has yet to end. A driver,
    // which has no process, answers with stopped at once.
    QCOMPARE(status.currentState, sm::serviceStopPending);
    // The service disappears although the handle from its creation is still open here, so removal
    // waits for the process and not for handles. The open that finally fails is also the last
    // service call before the error is read.
    QTRY_VERIFY(!sm::openService(manager(), "demo", sm::serviceQueryStatus));
    QCOMPARE(lasterror::lastError(), lasterror::errorServiceDoesNotExist);
    QTRY_VERIFY(!testsupport::processIsAlive(pid));
    // Once the service is gone, the name can be used again.
    QVERIFY(createOwnProcess("demo", "\"/bin/true\""));
}

// The first column is a key that callsThatFail turns into a call, so a new row needs a branch
// there too; an unknown key fails the test.
void TestServiceManager::callsThatFail_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<quint32>("error");
    QTest::newRow("open a service that does not exist") << "open missing" << lasterror::errorServiceDoesNotExist;
    QTest::newRow("create a name twice") << "create twice" << lasterror::errorServiceExists;
    QTest::newRow("a name with a slash") << "create slash" << lasterror::errorInvalidName;
    // The type passed for this row is 0x20, neither the 16 of an own process nor the 1 of a kernel
    // driver.
    QTest::newRow("another service type") << "create shared" << lasterror::errorInvalidParameter;
    QTest::newRow("stop a stopped service") << "stop stopped" << lasterror::errorServiceNotActive;
    // The service is stopped in this row too, yet the answer differs from the row above: the
    // control code is judged before the state.
    QTest::newRow("an unknown control") << "pause" << lasterror::errorInvalidServiceControl;
    QTest::newRow("start a disabled service") << "start disabled" << lasterror::errorServiceDisabled;
    QTest::newRow("start a missing program") << "start missing program" << lasterror::errorFileNotFound;
    // The service itself could be started; the refusal depends on the rights the handle was opened
    // with, even for root.
    QTest::newRow("start through a read handle") << "start read handle" << lasterror::errorAccessDenied;
}

void TestServiceManager::callsThatFail()
{
    QFETCH(QString, call);
    QFETCH(quint32, error);
    testsupport::TemporaryServiceRegistry registry;
    QVERIFY(createOwnProcess("demo", "\"/bin/sleep\" 600"));
    QVERIFY(createOwnProcess("off", "\"/bin/sleep\" 600", {}, sm::serviceDisabled));
    QVERIFY(createOwnProcess("ghost", "\"/nonexistent/program\" -x"));
    // Taken after the three services exist and before the call under test, so any difference later
    // comes from that call.
    const QByteArray before = registry.contents();
    sm::ServiceStatus status;
    // Starts as true, so a branch that forgot to store its result would fail the check below.
    bool result = true;
    if (call == "open missing")
        result = sm::openService(manager(), "missing", sm::serviceQueryStatus).isValid();
    else if (call == "create twice")
        result = createOwnProcess("demo", "\"/bin/true\"").isValid();
    else if (call == "create slash")
        result = createOwnProcess("a/b", "\"/bin/true\"").isValid();
    else if (call == "create shared")
        result = sm::createService(manager(), "shared", "shared", sm::serviceAllAccess, 0x20, sm::serviceDemandStart,
                                   sm::serviceErrorNormal, "\"/bin/true\"")
                     .isValid();
    else if (call == "stop stopped")
        result = sm::controlService(openAll("demo"), sm::serviceControlStop, &status);
    else if (call == "pause")
        result = sm::controlService(openAll("demo"), 2, &status);
    else if (call == "start disabled")
        result = sm::startService(openAll("off"));
    else if (call == "start missing program")
        result = sm::startService(openAll("ghost"));
    else if (call == "start read handle")
        result = sm::startService(sm::openService(manager(), "demo", sm::genericRead));
    else
        QFAIL("unknown call");
    QVERIFY(!result);
    QCOMPARE(lasterror::lastError(), error);
    // A missing program is found out during the start, and the attempt is recorded: the service
    // stays stopped and carries the error as its exit code. The file may therefore differ in this
    // row, while the other refusals must leave it byte for byte the same.
    if (call == "start missing program") {
        QCOMPARE(stateOf("ghost"), sm::serviceStopped);
        QCOMPARE(statusOf("ghost").win32ExitCode, lasterror::errorFileNotFound);
    } else {
        QCOMPARE(registry.contents(), before);
    }
}

// Starting a driver loads nothing and creates no process. It needs the named file to exist and
// then changes the recorded state.
void TestServiceManager::kernelDriverIsStateOnly()
{
    testsupport::TemporaryServiceRegistry registry;
    const QString driverFile = registry.folder() + "/driver.sys";
    sm::ServiceHandle driver = sm::createService(manager(), "driver", "driver", sm::serviceAllAccess,
                                                 sm::serviceKernelDriver, sm::serviceAutoStart,
                                                 sm::serviceErrorNormal, driverFile);
    QVERIFY(driver);
    // The file has not been created yet, so this start fails; the same handle succeeds below once
    // the file is there.
    QVERIFY(!sm::startService(driver));
    QCOMPARE(lasterror::lastError(), lasterror::errorFileNotFound);

    QFile file(driverFile);
    // An empty file is enough, so the start looks for the file's existence and not for valid
    // content.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    QVERIFY(sm::startService(driver));
    QCOMPARE(stateOf("driver"), sm::serviceRunning);
    QCOMPARE(statusOf("driver").processId, 0u);
    QVERIFY(!sm::startService(driver));
    QCOMPARE(lasterror::lastError(), lasterror::errorServiceAlreadyRunning);
    sm::ServiceStatus status;
    QVERIFY(sm::controlService(driver, sm::serviceControlStop, &status));
    // With no process to wait for, the reply already says stopped, and the deletion that follows
    // takes effect immediately.
    QCOMPARE(status.currentState, sm::serviceStopped);
    QVERIFY(sm::deleteService(driver));
    QVERIFY(!sm::openService(manager(), "driver", sm::serviceQueryStatus));
}

void TestServiceManager::enumerationByTypeAndState()
{
    testsupport::TemporaryServiceRegistry registry;
    const QString driverFile = registry.folder() + "/driver.sys";
    QFile file(driverFile);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    const auto createDriver = [&](const QString &name) {
        return sm::createService(manager(), name, "Driver " + name, sm::serviceAllAccess, sm::serviceKernelDriver,
                                 sm::serviceDemandStart, sm::serviceErrorNormal, driverFile);
    };
    QVERIFY(createOwnProcess("program", quoted("/bin/true")));
    const sm::ServiceHandle running = createDriver("running");
    QVERIFY(createDriver("stopped"));
    QVERIFY(sm::startService(running));

    // Turns each service into name/display name/state, or the whole result into a single "error N"
    // entry, so that successes and failures can be compared as plain lists. A running driver, for
    // example, becomes "running/Driver running/4".
    const auto names = [](const sm::ServiceManagerHandle &handle, quint32 type, quint32 state) {
        QList<sm::EnumServiceStatusProcess> services;
        if (!sm::enumServicesStatusEx(handle, type, state, &services))
            return QStringList{"error " + QString::number(lasterror::lastError())};
        QStringList result;
        for (const sm::EnumServiceStatusProcess &service : services)
            result += service.serviceName + '/' + service.displayName + '/'
                      + QString::number(service.status.currentState);
        return result;
    };
    QCOMPARE(names(manager(), sm::serviceDriver, sm::serviceActive), QStringList{"running/Driver running/4"});
    QCOMPARE(names(manager(), sm::serviceDriver, sm::serviceInactive), QStringList{"stopped/Driver stopped/1"});
    QCOMPARE(names(manager(), sm::serviceWin32, sm::serviceStateAll), QStringList{"program/program/1"});
    // Type bits can be combined. The comparison also fixes the order of the result, which in this
    // case is both the order of creation and the alphabetical one.
    QCOMPARE(names(manager(), sm::serviceDriver | sm::serviceWin32, sm::serviceStateAll),
             (QStringList{"program/program/1", "running/Driver running/4", "stopped/Driver stopped/1"}));
    // A handle that may only connect cannot enumerate and gets error 5. Below, a state filter of 0
    // selects neither active nor inactive services and is refused with 87 instead of giving an
    // empty list.
    QCOMPARE(names(sm::openSCManager(sm::scManagerConnect), sm::serviceDriver, sm::serviceActive),
             QStringList{"error 5"});
    QCOMPARE(names(manager(), sm::serviceDriver, 0), QStringList{"error 87"});
}

void TestServiceManager::dependenciesStartFirst()
{
    testsupport::TemporaryServiceRegistry registry;
    QVERIFY(createOwnProcess("base", "\"/bin/sleep\" 600"));
    // Names two dependencies, of which only base exists in this registry. The start still has to
    // succeed, so the absent Nsi must not block it.
    QVERIFY(createOwnProcess("top", "\"/bin/sleep\" 600", {"Nsi", "base"}));
    QVERIFY(createOwnProcess("broken", "\"/nonexistent/program\""));
    QVERIFY(createOwnProcess("onBroken", "\"/bin/sleep\" 600", {"broken"}));

    QVERIFY(sm::startService(openAll("top")));
    QCOMPARE(stateOf("base"), sm::serviceRunning);
    QCOMPARE(stateOf("top"), sm::serviceRunning);
    // The program of onBroken could run, but its dependency cannot be started. The caller sees the
    // dependency error and not the missing file behind it, and onBroken itself is never started.
    QVERIFY(!sm::startService(openAll("onBroken")));
    QCOMPARE(lasterror::lastError(), lasterror::errorServiceDependencyFail);
    QCOMPARE(stateOf("onBroken"), sm::serviceStopped);
    // The dependent service is asked to stop before the one it needs. Since the requests do not
    // wait, both states are polled afterwards.
    stopAll({"top", "base"});
    QTRY_COMPARE(stateOf("top"), sm::serviceStopped);
    QTRY_COMPARE(stateOf("base"), sm::serviceStopped);
}

void TestServiceManager::untrustedRegistryIsRefused_data()
{
    QTest::addColumn<QString>("damage");
    QTest::newRow("writable by everyone") << "chmod";
    QTest::newRow("not a registry") << "garbage";
    QTest::newRow("a symbolic link") << "symlink";
}

void TestServiceManager::untrustedRegistryIsRefused()
{
    QFETCH(QString, damage);
    testsupport::TemporaryServiceRegistry registry;
    QVERIFY(createOwnProcess("demo", "\"/bin/sleep\" 600"));
    if (damage == "chmod") {
        // Each hexadecimal digit covers one class: owner, user, group and others. In each, 6 is
        // read (4) plus write (2), so the content stays valid and the open permissions are the
        // sole reason to refuse.
        QVERIFY(QFile::setPermissions(registry.path(), QFile::Permissions(0x6666)));
    } else if (damage == "garbage") {
        QFile file(registry.path());
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // An array that is never closed cannot be parsed as JSON.
        file.write("[1, 2");
    } else {
        // The real file keeps its content under another name and the link leads to it, so nothing
        // but the link itself can cause the refusal.
        QVERIFY(QFile::rename(registry.path(), registry.path() + ".real"));
        QVERIFY(QFile::link(registry.path() + ".real", registry.path()));
    }
    // Read after the damage was done: the later comparison shows that a refused registry is
    // neither repaired nor replaced.
    const QByteArray before = registry.contents();
    // Even the weakest access is refused, so the file is checked on opening the manager and not
    // first when something is changed.
    QVERIFY(!sm::openSCManager(sm::scManagerConnect));
    QCOMPARE(lasterror::lastError(), lasterror::errorBadDatabase);
    QVERIFY(!createOwnProcess("other", "\"/bin/true\""));
    QCOMPARE(registry.contents(), before);
}

QTEST_GUILESS_MAIN(TestServiceManager)
#include "tst_servicemanager.moc"
