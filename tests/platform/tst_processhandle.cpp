/*
 * Tests ProcessHandle as an object: opening by id with chosen rights, reading the image path,
 * ending the process, and what remains once the process is gone. The children are sleep programs
 * run by QProcess, which reaps them itself when waitForFinished() sees the end. Failures show as
 * an invalid handle, an empty path or false, with the reason in lasterror.
 */
#include "lasterror/lasterror.h"
#include "processes/processhandle.h"
#include "testsupport.h"

#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTest>

using processes::ProcessHandle;

class TestProcessHandle : public QObject
{
    Q_OBJECT

private slots:
    void imagePathAndTerminate();
    void openFailures_data();
    void openFailures();
    void handleOutlivesItsProcess();
    void rightsAreChecked();
};

void TestProcessHandle::imagePathAndTerminate()
{
    const QString sleep = testsupport::findTool("sleep");
    QVERIFY(!sleep.isEmpty());
    QProcess child;
    child.start(sleep, {"30"});
    QVERIFY(child.waitForStarted());

    ProcessHandle handle = ProcessHandle::open(processes::processTerminate | processes::processQueryLimitedInformation,
                                               child.processId());
    QVERIFY(handle.isValid());
    QCOMPARE(handle.processId(), child.processId());
    // The full path of the file, links resolved, as the system reports it.
    QCOMPARE(handle.imagePath(), QFileInfo(sleep).canonicalFilePath());

    QVERIFY(handle.terminate(0));
    QVERIFY(child.waitForFinished(5000));
    // The process dies by a signal, which QProcess reports as a crash although terminate() was
    // given 0.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
}

void TestProcessHandle::openFailures_data()
{
    QTest::addColumn<qint64>("processId");
    QTest::newRow("no process has id 0") << qint64(0);
    QTest::newRow("negative id") << qint64(-5);
    // Process ids are 32 bits wide: cut down to that, 1 << 40 would turn into 0.
    QTest::newRow("beyond any process id") << (qint64(1) << 40);
}

void TestProcessHandle::openFailures()
{
    QFETCH(qint64, processId);
    // Cleared first, so that an error left by the previous row cannot satisfy the check.
    lasterror::setLastError(lasterror::errorSuccess);
    const ProcessHandle handle = ProcessHandle::open(processes::processTerminate, processId);
    QVERIFY(!handle.isValid());
    QCOMPARE(lasterror::lastError(), lasterror::errorInvalidParameter);
}

void TestProcessHandle::handleOutlivesItsProcess()
{
    QProcess child;
    child.start(testsupport::findTool("sleep"), {"30"});
    QVERIFY(child.waitForStarted());
    ProcessHandle handle = ProcessHandle::open(processes::processTerminate | processes::processQueryLimitedInformation,
                                               child.processId());
    QVERIFY(handle.isValid());
    child.kill();
    // The id is released here, when QProcess collects the exit status.
    QVERIFY(child.waitForFinished(5000));

    // Reaped: the id may belong to another process by now, and the handle reaches none.
    QVERIFY(handle.imagePath().isEmpty());
    QVERIFY(!handle.terminate(0));
    QCOMPARE(lasterror::lastError(), lasterror::errorInvalidParameter);
}

void TestProcessHandle::rightsAreChecked()
{
    QProcess child;
    child.start(testsupport::findTool("sleep"), {"30"});
    QVERIFY(child.waitForStarted());
    // A failing check returns from the function at once, and the guard still ends the child.
    const auto end = qScopeGuard([&child] {
        child.kill();
        child.waitForFinished(5000);
    });

    ProcessHandle queryOnly = ProcessHandle::open(processes::processQueryLimitedInformation, child.processId());
    QVERIFY(queryOnly.isValid());
    QVERIFY(!queryOnly.terminate(0));
    QCOMPARE(lasterror::lastError(), lasterror::errorAccessDenied);
    QCOMPARE(child.state(), QProcess::Running);

    // The reverse case: the right to end a process does not include reading its path.
    ProcessHandle terminateOnly = ProcessHandle::open(processes::processTerminate, child.processId());
    QVERIFY(terminateOnly.imagePath().isEmpty());
    QCOMPARE(lasterror::lastError(), lasterror::errorAccessDenied);
}

QTEST_GUILESS_MAIN(TestProcessHandle)
#include "tst_processhandle.moc"
