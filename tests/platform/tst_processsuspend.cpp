/*
 * Tests stopping and continuing a process through status codes, and the query by process id that
 * tells whether it is stopped. The suspend and resume calls take a handle opened with the matching
 * right; a bad handle or a missing right comes back as a status.
 */
#include "processes/processsuspend.h"

#include "backgroundprogram.h"
#include "testsupport.h"

#include <QTest>

using namespace processes;

class TestProcessSuspend : public QObject
{
    Q_OBJECT

private slots:
    void suspendAndResume();
    void noSuchProcess_data();
    void noSuchProcess();
    void handleWithoutTheRight();
};

void TestProcessSuspend::suspendAndResume()
{
    testsupport::BackgroundProgram child;
    QVERIFY(child.start({testsupport::findTool("sleep"), "600"}));
    const qint64 pid = child.processId();

    QVERIFY(!isProcessSuspended(pid));
    const ProcessHandle handle = openProcess(processSuspendResume, pid);
    QCOMPARE(ntSuspendProcess(handle), statusSuccess);
    // The stop may take effect only after the call has returned, so the state is polled before the
    // query is checked.
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::processState(pid), 'T', 5000);
    QVERIFY(isProcessSuspended(pid));
    QCOMPARE(ntResumeProcess(handle), statusSuccess);
    QTRY_VERIFY_WITH_TIMEOUT(testsupport::processState(pid) != 'T', 5000);
    QVERIFY(!isProcessSuspended(pid));
}

void TestProcessSuspend::noSuchProcess_data()
{
    QTest::addColumn<qint64>("pid");
    // 0x3fffffff is 1073741823, far above 4194304, the highest pid limit Linux allows.
    QTest::newRow("an ended process") << qint64(0x3fffffff);
    QTest::newRow("0 (a process group for the system, never a process)") << qint64(0);
    // kill() reads -1 as every process it may signal.
    QTest::newRow("a negative id") << qint64(-1);
}

void TestProcessSuspend::noSuchProcess()
{
    QFETCH(qint64, pid);
    const ProcessHandle handle = openProcess(processSuspendResume, pid);
    // The failed open is passed on unchecked: both calls must cope with an invalid handle.
    QCOMPARE(ntSuspendProcess(handle), statusInvalidHandle);
    QCOMPARE(ntResumeProcess(handle), statusInvalidHandle);
    QVERIFY(!isProcessSuspended(pid));
}

void TestProcessSuspend::handleWithoutTheRight()
{
    testsupport::BackgroundProgram child;
    QVERIFY(child.start({testsupport::findTool("sleep"), "600"}));
    const ProcessHandle handle = openProcess(processQueryLimitedInformation, child.processId());
    QVERIFY(handle.isValid());
    QCOMPARE(ntSuspendProcess(handle), statusAccessDenied);
    QVERIFY(!isProcessSuspended(child.processId()));
}

QTEST_GUILESS_MAIN(TestProcessSuspend)
#include "tst_processsuspend.moc"
