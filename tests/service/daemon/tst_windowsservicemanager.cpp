/*
 * Starts, stops and queries a service through WindowsServiceManager, with /bin/sleep as a program
 * that keeps running and /bin/sh as one that ends at once. init() gives a test its own log and
 * registry; the test then registers "demo" and opens a manager on it, and cleanup() stops the
 * service before the registry goes. Outcomes are judged by return values, signals, the queried
 * status and the exact log lines.
 */
#include "windowsservicemanager.h"

#include "servicelog.h"
#include "servicemanager/servicemanager.h"
#include "servicestate.h"
#include "systemstate.h"
#include "testsupport.h"

#include <QSignalSpy>
#include <QTest>

#include <memory>

// Services of a registry of the test's own, run by the service manager's host.

namespace sm = servicemanager;

namespace {

constexpr char serviceName[] = "demo";

// Registers the service for start on demand, so nothing runs until a test asks for it. The handle
// is a temporary; just its validity is passed on.
bool createService(const QString &commandLine)
{
    return sm::createService(testsupport::services::manager(), serviceName, serviceName, sm::serviceAllAccess,
                             sm::serviceWin32OwnProcess, sm::serviceDemandStart, sm::serviceErrorNormal, commandLine)
        .isValid();
}

sm::ServiceHandle openAll()
{
    return testsupport::services::openAll(serviceName);
}

} // namespace

class TestWindowsServiceManager : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startsAndStopsAService();
    void startOfAServiceThatEndsAtOnceFails();
    void missingServiceGivesNoManager();
    void vanishedServiceReadsAsZeroed();

private:
    std::unique_ptr<testsupport::TemporaryServiceRegistry> m_registry;
    std::unique_ptr<ServiceLog> m_log;
};

void TestWindowsServiceManager::init()
{
    VELMORIN_REQUIRE_ROOT();
    // The old log goes before the new one is built. Assignment alone would create the second while
    // the first still exists.
    m_log.reset();
    m_log = std::make_unique<ServiceLog>();
    m_registry = std::make_unique<testsupport::TemporaryServiceRegistry>();
    QVERIFY(m_registry->isValid());
}

// Runs after failed tests too. The result of the stop is ignored, since the service may be
// stopped, deleted or never created; without the stop, "sleep 600" could outlast its test.
void TestWindowsServiceManager::cleanup()
{
    sm::ServiceStatus ignored;
    sm::controlService(openAll(), sm::serviceControlStop, &ignored);
    m_registry.reset();
}

void TestWindowsServiceManager::startsAndStopsAService()
{
    QVERIFY(createService("\"/bin/sleep\" 600"));
    std::unique_ptr<WindowsServiceManager> manager(WindowsServiceManager::create(serviceName));
    QVERIFY(manager);
    QSignalSpy started(manager.get(), &WindowsServiceManager::serviceStarted);
    QSignalSpy stopped(manager.get(), &WindowsServiceManager::serviceStopped);

    // The signal is counted right after the call, so it must be emitted before startService()
    // returns.
    QVERIFY(manager->startService());
    QCOMPARE(started.size(), 1);
    const sm::ServiceStatusProcess running = manager->queryStatus();
    QCOMPARE(running.currentState, sm::serviceRunning);
    QCOMPARE(testsupport::processImageName(running.processId), QStringLiteral("sleep"));

    // Already running: nothing is started, and the caller hears it runs.
    QVERIFY(manager->startService());
    // The signal comes a second time although nothing new is started, hence 2 here but one
    // "Service start requested" line.
    QCOMPARE(started.size(), 2);
    const QStringList lines = m_log->lines(QStringLiteral("WindowsServiceManager"));
    QCOMPARE(lines.filter("Service start requested").size(), 1);
    QVERIFY(lines.contains("[WARNING] Service start not possible, as its running"));

    QVERIFY(manager->stopService());
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(manager->queryStatus().currentState, sm::serviceStopped);
    // Checks the process itself and not just the reported state.
    QVERIFY(!testsupport::processIsAlive(running.processId));

    // Stopping a stopped service: warned, still asked, and refused by the manager.
    m_log->clear();
    QVERIFY(!manager->stopService());
    QCOMPARE(stopped.size(), 1);
    QCOMPARE(m_log->lines(QStringLiteral("WindowsServiceManager")),
             QStringList{"[WARNING] Service stop not possible, as its not running"});
    QCOMPARE(m_log->lines(QStringLiteral("WindowsUtils")),
             QStringList{"[ERROR] StopService failed - The service has not been started."});
}

void TestWindowsServiceManager::startOfAServiceThatEndsAtOnceFails()
{
    QVERIFY(createService("\"/bin/sh\" -c \"exit 3\""));
    std::unique_ptr<WindowsServiceManager> manager(WindowsServiceManager::create(serviceName));
    QVERIFY(manager);
    QSignalSpy started(manager.get(), &WindowsServiceManager::serviceStarted);
    QVERIFY(!manager->startService());
    QCOMPARE(started.size(), 0);
    const sm::ServiceStatusProcess status = manager->queryStatus();
    QCOMPARE(status.currentState, sm::serviceStopped);
    QCOMPARE(status.win32ExitCode, 1066u);
    // The 3 comes from "exit 3" in the command line and is kept apart from the general exit code
    // above.
    QCOMPARE(status.serviceSpecificExitCode, 3u);
}

void TestWindowsServiceManager::missingServiceGivesNoManager()
{
    // create() returns null for a service that cannot be opened, so callers must check the
    // pointer.
    QVERIFY(!WindowsServiceManager::create(QStringLiteral("absent")));
    QCOMPARE(m_log->lines(QStringLiteral("WindowsUtils")),
             QStringList{"[ERROR] OpenService failed - The specified service does not exist as an installed service."});
}

void TestWindowsServiceManager::vanishedServiceReadsAsZeroed()
{
    QVERIFY(createService("\"/bin/sleep\" 600"));
    std::unique_ptr<WindowsServiceManager> manager(WindowsServiceManager::create(serviceName));
    QVERIFY(manager);
    QVERIFY(sm::deleteService(openAll()));
    // The status has no separate error flag: after a failed query all its checked fields are 0.
    const sm::ServiceStatusProcess status = manager->queryStatus();
    QCOMPARE(status.currentState, 0u);
    QCOMPARE(status.serviceType, 0u);
    QCOMPARE(status.processId, 0u);

    // No tries: false at once, without a look at the (vanished) service.
    m_log->clear();
    QVERIFY(!manager->pollStatus(sm::serviceRunning, 0));
    QCOMPARE(m_log->lines(), QStringList());
    // Three tries are allowed, but one error line is expected: polling ends at the first query
    // that fails.
    QVERIFY(!manager->pollStatus(sm::serviceRunning, 3));
    QCOMPARE(m_log->lines(QStringLiteral("WindowsUtils")),
             QStringList{"[ERROR] Failed to retrieve the service status - "
                         "The specified service does not exist as an installed service."});
}

QTEST_GUILESS_MAIN(TestWindowsServiceManager)

#include "tst_windowsservicemanager.moc"
