/*
 * Tests opening, ending, stopping and inspecting processes through handles, against real children.
 * Child starts a shell script and leaves it unreaped until reap(), so a test decides when the
 * process id becomes free. The calls report failure through their result plus lasterror, which a
 * later call can overwrite, so an error is read before the next handle call. The test for another
 * user's process starts this program a second time, and that run gives up root and reports back.
 */
#include "lasterror/lasterror.h"
#include "processes/processcontrol.h"
#include "testsupport.h"

#include <QFileInfo>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTest>

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <grp.h>
#include <pwd.h>

extern char **environ;

using namespace processes;

namespace {

// Set for the second run of this program; its value is the id of the process to open.
constexpr char asNobodyMarker[] = "VELMORIN_PROCESSCONTROL_AS_NOBODY";

// A child of our own, started without QProcess so that nothing reaps it behind the test's back.
struct Child
{
    pid_t pid = -1;
    // posix_spawn returns its error instead of setting errno. After a failure pid is -1, so
    // callers test pid > 0.
    explicit Child(const char *script)
    {
        const char *argv[] = {"/bin/sh", "-c", script, nullptr};
        if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char **>(argv), environ) != 0)
            pid = -1;
    }
    ~Child()
    {
        // kill() takes -1 as every process the caller may signal, so an empty Child must not get
        // there.
        if (pid > 0) {
            ::kill(pid, SIGKILL);
            reap();
        }
    }
    // Waits for the process to end and returns the raw wait status, or 0 if there is nothing to
    // wait for. Clearing pid makes a second call harmless and keeps the destructor from killing a
    // process that was given the id since.
    int reap()
    {
        int status = 0;
        if (pid > 0)
            waitpid(pid, &status, 0);
        pid = -1;
        return status;
    }
};

// A failed call becomes 0xFFFFFFFF, which matches none of the codes the tests expect.
quint32 exitCodeOf(const ProcessHandle &handle)
{
    quint32 code = 0;
    return getExitCodeProcess(handle, &code) ? code : 0xFFFFFFFFu;
}

} // namespace

class TestProcessControl : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data();
    void exitCodes();
    void suspendAndResume();
    void handleKeepsItsProcess();
    void missingProcessAndMissingRights_data();
    void missingProcessAndMissingRights();
    void anotherUsersProcess();
    void imagePathOfALiveProcessOnly();
};

void TestProcessControl::exitCodes_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<bool>("kill");
    QTest::addColumn<quint32>("expected");
    QTest::newRow("a clean exit") << QByteArray("exit 0") << false << 0u;
    QTest::newRow("exit code 3") << QByteArray("exit 3") << false << 3u;
    // SIGKILL is 9, so the expected code is 128 + 9 = 137. The 1 that the test passes to
    // terminateProcess() does not show up.
    QTest::newRow("terminated: 128 plus SIGKILL") << QByteArray("exec sleep 600") << true << 137u;
}

void TestProcessControl::exitCodes()
{
    QFETCH(QByteArray, script);
    QFETCH(bool, kill);
    QFETCH(quint32, expected);
    Child child(script.constData());
    QVERIFY(child.pid > 0);
    const ProcessHandle handle = openProcess(processQueryLimitedInformation | processTerminate, child.pid);
    QVERIFY(handle.isValid());
    QCOMPARE(lasterror::lastError(), lasterror::errorSuccess);
    if (kill) {
        QCOMPARE(exitCodeOf(handle), stillActive);
        QVERIFY(terminateProcess(handle, 1));
    }
    // An ended child stays a zombie until its parent waits for it, so its code can still be read
    // here.
    QTRY_VERIFY(exitCodeOf(handle) != stillActive);
    QCOMPARE(exitCodeOf(handle), expected);
    // Reading the code did not reap the child: its parent still gets the status.
    const int status = child.reap();
    QVERIFY(WIFEXITED(status) || WIFSIGNALED(status));
    // With the child reaped the code is gone, and the handle counts as invalid.
    quint32 code = 0;
    QVERIFY(!getExitCodeProcess(handle, &code));
    QCOMPARE(lasterror::lastError(), lasterror::errorInvalidHandle);
}

void TestProcessControl::suspendAndResume()
{
    Child child("exec sleep 600");
    QVERIFY(child.pid > 0);
    const ProcessHandle handle = openProcess(processSuspendResume, child.pid);
    QVERIFY(handle.isValid());
    QVERIFY(suspendProcess(handle));
    QTRY_COMPARE(testsupport::processState(child.pid), 'T');
    QVERIFY(resumeProcess(handle));
    // A process that is gone is not in state T either, so the next line checks that it is still
    // alive.
    QTRY_VERIFY(testsupport::processState(child.pid) != 'T');
    QVERIFY(testsupport::processIsAlive(child.pid));
    QVERIFY(enableDebugPrivilege());
}

void TestProcessControl::handleKeepsItsProcess()
{
    // After the process ends and is reaped, the handle must not reach whatever reuses its id.
    Child child("exit 0");
    QVERIFY(child.pid > 0);
    const ProcessHandle handle = openProcess(processTerminate, child.pid);
    QVERIFY(handle.isValid());
    child.reap();
    QVERIFY(!terminateProcess(handle, 1));
    QCOMPARE(lasterror::lastError(), lasterror::errorAccessDenied);
}

void TestProcessControl::missingProcessAndMissingRights_data()
{
    QTest::addColumn<quint32>("access");
    QTest::addColumn<bool>("existing");
    QTest::addColumn<quint32>("error");
    QTest::newRow("no such process") << processQueryLimitedInformation << false << lasterror::errorInvalidParameter;
    QTest::newRow("terminate through a query handle") << processQueryLimitedInformation << true
                                                      << lasterror::errorAccessDenied;
}

void TestProcessControl::missingProcessAndMissingRights()
{
    QFETCH(quint32, access);
    QFETCH(bool, existing);
    QFETCH(quint32, error);
    Child child("exec sleep 600");
    QVERIFY(child.pid > 0);
    const qint64 pid = existing ? child.pid : qint64(0x7ffffff0); // above every pid_max
    const ProcessHandle handle = openProcess(access, pid);
    if (existing) {
        QVERIFY(handle.isValid());
        QVERIFY(!terminateProcess(handle, 1));
        QVERIFY(testsupport::processIsAlive(child.pid));
    } else {
        QVERIFY(!handle.isValid());
    }
    // For an existing process this is the error of terminateProcess(), otherwise that of
    // openProcess().
    QCOMPARE(lasterror::lastError(), error);
}

// A user who is not root may look at root's process but not end or stop it.
void TestProcessControl::anotherUsersProcess()
{
    if (qEnvironmentVariableIsSet(asNobodyMarker)) {
        const qint64 target = qEnvironmentVariable(asNobodyMarker).toLongLong();
        const passwd *nobody = getpwnam("nobody");
        // The order matters: after setuid() the process no longer has the right to change its
        // groups.
        if (!nobody || setgroups(0, nullptr) != 0 || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            QFAIL("cannot become nobody");
        const ProcessHandle terminate = openProcess(processTerminate, target);
        // Saved now because the next openProcess() sets the error anew.
        const quint32 terminateError = lasterror::lastError();
        const ProcessHandle query = openProcess(processQueryLimitedInformation, target);
        testsupport::writeReport({{"terminateValid", terminate.isValid()},
                                  {"terminateError", qint64(terminateError)},
                                  {"queryValid", query.isValid()},
                                  {"queryExitCode", qint64(exitCodeOf(query))}});
        return;
    }
    VELMORIN_REQUIRE_ROOT();
    QVERIFY2(getpwnam("nobody"), "no user \"nobody\" on this machine");
    Child child("exec sleep 600");
    QVERIFY(child.pid > 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(asNobodyMarker), QString::number(child.pid));
    // Giving up root cannot be undone, so it happens in a separate process that runs just this
    // test.
    const testsupport::ProgramResult result = testsupport::runSelf({"anotherUsersProcess"}, environment);
    QVERIFY2(result.ok(), result.out + result.err);
    const QJsonObject report = testsupport::reportIn(result.out);
    // The default is the wrong answer, so a key missing from the report fails the test.
    QCOMPARE(report.value("terminateValid").toBool(true), false);
    QCOMPARE(report.value("terminateError").toInt(), int(lasterror::errorAccessDenied));
    QCOMPARE(report.value("queryValid").toBool(), true);
    QCOMPARE(report.value("queryExitCode").toInt(), int(stillActive));
    QVERIFY(testsupport::processIsAlive(child.pid));
}

void TestProcessControl::imagePathOfALiveProcessOnly()
{
    const QString sleep = testsupport::findTool("sleep");
    QVERIFY(!sleep.isEmpty());
    // The shell replaces itself with sleep under the same id. Until then the path is the shell's,
    // which is why the path is polled below.
    Child child("exec sleep 30");
    QVERIFY(child.pid > 0);
    const ProcessHandle handle = openProcess(processQueryLimitedInformation, child.pid);
    QVERIFY(handle.isValid());
    // The full path of the file, links resolved, as the system reports it.
    QTRY_COMPARE(queryFullProcessImageName(handle), QFileInfo(sleep).canonicalFilePath());

    // The device form: the root folder is drive C:, whose device this system names.
    const QString devicePath =
        "\\Device\\HarddiskVolume3" + QFileInfo(sleep).canonicalFilePath().replace('/', '\\');
    char16_t name[261];
    QCOMPARE(getProcessImageFileName(handle, name, 261), quint32(devicePath.size()));
    QCOMPARE(QString::fromUtf16(name), devicePath);
    // The terminating null needs room too. For /usr/bin/sleep the device path has 23 + 14 = 37
    // characters, and a buffer of 37 is refused with a return of 0.
    QCOMPARE(getProcessImageFileName(handle, name, quint32(devicePath.size())), 0u);
    QCOMPARE(lasterror::lastError(), lasterror::errorInsufficientBuffer);

    const ProcessHandle terminateOnly = openProcess(processTerminate, child.pid);
    QVERIFY(queryFullProcessImageName(terminateOnly).isEmpty());
    QCOMPARE(lasterror::lastError(), lasterror::errorAccessDenied);

    // Ended and reaped: the id may belong to another process by now, and the handle names none.
    ::kill(child.pid, SIGKILL);
    // reap() waits for the end, so the calls below cannot find sleep still running.
    child.reap();
    QVERIFY(queryFullProcessImageName(handle).isEmpty());
    QCOMPARE(lasterror::lastError(), lasterror::errorInvalidParameter);
    QCOMPARE(getProcessImageFileName(handle, name, 261), 0u);
    QCOMPARE(lasterror::lastError(), lasterror::errorInvalidParameter);
}

QTEST_GUILESS_MAIN(TestProcessControl)
#include "tst_processcontrol.moc"
