/*
 * Runs WindowsTunnelService against a service registry, a Program Files folder and a report folder
 * that belong to one Fixture, and checks what is registered, started, logged and removed. A
 * Fixture has to exist before the service object, because the constructor already acts on what it
 * finds in the registry and on disk. The child program has to be set before start(), which
 * registers it. Results are read back through the service manager, /proc and the file system as
 * well as from the object under test.
 */
#include "windowstunnelservice.h"

#include "knownfolders/knownfolders.h"
#include "lasterror/lasterror.h"
#include "servicelog.h"
#include "servicemanager/servicemanager.h"
#include "servicestate.h"
#include "systemstate.h"
#include "testsupport.h"
#include "tunnelconfigfile.h"
#include "tunnelprobe.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>


// The service runs under the service manager's host in a registry of the test's own, with
// a Program Files folder of its own; its program is the tunnel child stand-in, which copies
// what its argument leads it to into a report file.

namespace sm = servicemanager;

namespace {

constexpr char tunnelServiceName[] = "VelmorinWGTunnel$Velmorin";
constexpr char legacyServiceName[] = "OstreloWGTunnel$OstreloVPN";
const QString tunnelChild = QStringLiteral(VELMORIN_TUNNEL_CHILD);

// A fixed key, so that its exact text can be searched for in the registry, the command line and
// the child's environment.
const QString privateKey = QStringLiteral("yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=");
// The text handed to start(); what the child reports having read must equal it to the last
// character.
const QString interfaceSection = QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 10.8.0.2/32\n"
                                                "DNS = 10.8.0.1\nMTU = 1280\nTable = off\n")
                                     .arg(privateKey);

using testsupport::services::manager;
using testsupport::services::openAll;
using testsupport::services::statusOf;
using testsupport::tunnelprobe::procFile;

// True when the service can be opened. A failed open also leaves its reason in lasterror, which
// one case reads right after this call.
bool exists(const QString &name)
{
    return openAll(name).isValid();
}

// Everything one case needs around the service object. Built first in a case, it is also destroyed
// last, so the registry is still there when the service object goes.
class Fixture
{
public:
    Fixture()
    {
        m_environment.set(knownfolders::programFilesOverride, m_programFiles.path());
        m_environment.set("VELMORIN_TUNNELCHILD_REPORT", reportPath());
        // A value inherited from the caller's environment would make the child fail at its start,
        // so it is removed; the failing case sets its own afterwards.
        m_environment.unset("VELMORIN_TUNNELCHILD_EXIT");
    }

    // The constructor cannot report a failure, so each case asks this before it relies on the
    // folders or the registry.
    bool isValid() const { return m_registry.isValid() && m_programFiles.isValid() && m_reports.isValid(); }
    QString programFiles() const { return m_programFiles.path(); }
    QString reportPath() const { return m_reports.filePath(QStringLiteral("child-read.conf")); }
    QByteArray registryContents() const { return m_registry.contents(); }
    void setEnvironment(const char *name, const QString &value) { m_environment.set(name, value); }

    QStringList lines() const { return m_log.lines(QStringLiteral("WindowsTunnelService")); }

private:
    // Members go in reverse order: the log first, then the environment, and only then the folders
    // that its variables point to.
    testsupport::TemporaryServiceRegistry m_registry;
    QTemporaryDir m_programFiles;
    QTemporaryDir m_reports;
    testsupport::ScopedEnvironment m_environment;
    ServiceLog m_log;
};

// The file the registered command line hands the child, read back from the registry.
QString tunnelArgument(const QString &commandLine)
{
    // The pattern covers the whole line and takes the two quoted parts: "/a/child" tunneldaemon
    // "/b/x.conf" gives /b/x.conf. A line of any other form gives an empty string.
    static const QRegularExpression form(QStringLiteral(R"re(^"([^"]+)" tunneldaemon "([^"]+)"$)re"));
    const QRegularExpressionMatch match = form.match(commandLine);
    return match.hasMatch() ? match.captured(2) : QString();
}

// Reads the registry and not the service object, so it also works after a failed start, as long as
// the service is still registered.
QString registeredTunnelArgument()
{
    sm::ServiceConfig config;
    sm::queryServiceConfig(openAll(tunnelServiceName), &config);
    return tunnelArgument(config.binaryPathName);
}

} // namespace

class TestWindowsTunnelService : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void registersRunsAndRemovesTheTunnelService();
    void lossOfTheTunnelIsReportedUntilStop();
    void tunnelLibraryFailingAtItsStart_data();
    void tunnelLibraryFailingAtItsStart();
    void exitCodeText_data();
    void exitCodeText();
    void leftoversAreRemovedAtConstruction_data();
    void leftoversAreRemovedAtConstruction();
};

void TestWindowsTunnelService::init()
{
    // In init() the check is made before each case and each data row.
    VELMORIN_REQUIRE_ROOT();
}

void TestWindowsTunnelService::registersRunsAndRemovesTheTunnelService()
{
    Fixture fixture;
    QVERIFY(fixture.isValid());
    // Built before the stale service is created. The constructor removes such a service itself,
    // and start() would then have nothing to replace.
    WindowsTunnelService tunnel;
    tunnel.setServiceProgramForTesting(tunnelChild);

    // One of that name that appeared since the construction is replaced.
    QVERIFY(sm::createService(manager(), tunnelServiceName, "stale", sm::serviceAllAccess, sm::serviceWin32OwnProcess,
                              sm::serviceDemandStart, sm::serviceErrorNormal, "\"/bin/sleep\" 600"));
    QVERIFY(tunnel.start(interfaceSection));
    // Shows that start() met the stale service and took the replacing branch; the checks of the
    // result alone would not tell.
    QVERIFY(fixture.lines().contains("[DEBUG] An existing service has been detected. Let's close it."));
    QVERIFY(fixture.lines().contains("[DEBUG] The tunnel service is up and running"));

    const sm::ServiceHandle service = openAll(tunnelServiceName);
    sm::ServiceConfig config;
    QString description;
    // 99 is no valid type, so the comparison below also shows that the query wrote its result.
    quint32 sidType = 99;
    QVERIFY(sm::queryServiceConfig(service, &config));
    QVERIFY(sm::queryServiceDescription(service, &description));
    QVERIFY(sm::queryServiceSidType(service, &sidType));
    QCOMPARE(config.displayName, QStringLiteral("Velmorin (tunnel)"));
    QCOMPARE(description, QStringLiteral("Manages the Velmorin tunnel connection"));
    // These are plain numbers and not the sm constants, so a wrong constant would show up here.
    QCOMPARE(config.serviceType, 0x10u); // own process
    QCOMPARE(config.startType, 3u); // on demand
    QCOMPARE(config.errorControl, 1u); // normal
    QCOMPARE(config.dependencies, (QStringList{"Nsi", "TcpIp"}));
    QCOMPARE(config.serviceStartName, QStringLiteral("LocalSystem"));
    QCOMPARE(sidType, 1u); // unrestricted

    // "<program>" tunneldaemon "<file>": the file is a private one below Program Files.
    const QString argument = tunnelArgument(config.binaryPathName);
    // The line is put together again from the program and the file found in it, so extra text or
    // missing quotes make the two differ.
    QCOMPARE(config.binaryPathName, QStringLiteral("\"%1\" tunneldaemon \"%2\"").arg(tunnelChild, argument));
    // The slash matters: without it a file in /tmp/abcd would count as being inside /tmp/abc.
    QVERIFY2(argument.startsWith(fixture.programFiles() + u'/'), qPrintable(argument));
    const testsupport::FileState file = testsupport::fileState(argument);
    const testsupport::FileState folder = testsupport::fileState(QFileInfo(argument).path());
    QVERIFY(file.regularFile && folder.folder);
    // Only the owner may read the file or enter its folder, and the owner must be user 0, since
    // the file holds the private key.
    QCOMPARE(file.permissions, 0600u);
    QCOMPARE(folder.permissions, 0700u);
    QCOMPARE(file.owner, 0u);
    QCOMPARE(folder.owner, 0u);

    // Taken while the service runs; the process id is needed again after stop(), when the registry
    // no longer has it.
    const sm::ServiceStatusProcess status = statusOf(tunnelServiceName);
    QCOMPARE(status.currentState, sm::serviceRunning);
    QVERIFY(status.processId > 0);
    QVERIFY(tunnel.isRunning());
    // /proc ends each argument with a NUL, so this shows three arguments: the quotes of the
    // command line are gone and a path with spaces would not be split.
    QCOMPARE(procFile(status.processId, "cmdline"),
             tunnelChild.toUtf8() + '\0' + "tunneldaemon" + '\0' + argument.toUtf8() + '\0');

    // The child got the interface section through its argument...
    QTRY_VERIFY(QFile::exists(fixture.reportPath()));
    QFile report(fixture.reportPath());
    QVERIFY(report.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(report.readAll()), interfaceSection);
    // ...and the key is nowhere another user could read it.
    QVERIFY(!fixture.registryContents().isEmpty());
    // The check above comes first because an empty registry would pass this one without proving
    // anything.
    QVERIFY(!fixture.registryContents().contains(privateKey.toUtf8()));
    const QByteArray environment = procFile(status.processId, "environ");
    // Finding a variable known to be set shows that the environment was really read, which gives
    // the next check its meaning.
    QVERIFY(environment.contains("VELMORIN_TUNNELCHILD_REPORT="));
    QVERIFY(!environment.contains(privateKey.toUtf8()));
    QVERIFY(!procFile(status.processId, "cmdline").contains(privateKey.toUtf8()));

    tunnel.stop();
    QVERIFY(!exists(tunnelServiceName));
    // Reads the error left by the open inside exists(), so no call that sets an error may come
    // between the two lines.
    QCOMPARE(lasterror::lastError(), lasterror::errorServiceDoesNotExist);
    QVERIFY(!testsupport::processIsAlive(status.processId));
    QVERIFY(!QFile::exists(argument));
    QVERIFY(!tunnel.isRunning());
    QVERIFY(!tunnel.isWatchdogActiveForTesting());
}

void TestWindowsTunnelService::lossOfTheTunnelIsReportedUntilStop()
{
    Fixture fixture;
    QVERIFY(fixture.isValid());
    WindowsTunnelService tunnel;
    tunnel.setServiceProgramForTesting(tunnelChild);
    QVERIFY(tunnel.start(interfaceSection));
    // The file path and the process id are read before the kill, as both are still needed once the
    // service is gone.
    const QString argument = registeredTunnelArgument();
    const qint64 processId = statusOf(tunnelServiceName).processId;
    QVERIFY(processId > 0);

    QElapsedTimer clock;
    QList<qint64> reports;
    // Connected before the kill so that the first report cannot be missed. The clock is captured
    // by reference and starts just below.
    connect(&tunnel, &WindowsTunnelService::backendFailure, this, [&] { reports.append(clock.elapsed()); });
    clock.start();
    // SIGKILL cannot be caught, so the child has no chance to announce its end and the loss must
    // be found by checking.
    QVERIFY(kill(pid_t(processId), SIGKILL) == 0);

    // Noticed within one check period (2000 ms; the margin is for a loaded machine), then
    // again on every check.
    QTRY_VERIFY_WITH_TIMEOUT(!reports.isEmpty(), 10000);
    QVERIFY2(reports.first() <= 2000 + 1500, qPrintable(QString::number(reports.first())));
    QTRY_VERIFY_WITH_TIMEOUT(reports.size() >= 3, 15000);
    // The gaps may fall a little short of 2000 ms, as timers are not exact, but two reports of one
    // check would lie far closer together.
    QVERIFY2(reports.at(1) - reports.at(0) >= 1800 && reports.at(2) - reports.at(1) >= 1800,
             qPrintable(QStringLiteral("%1 %2 %3").arg(reports.at(0)).arg(reports.at(1)).arg(reports.at(2))));
    QVERIFY(fixture.lines().filter("[DEBUG] The service is not active").size() >= 3);
    QVERIFY(!tunnel.isRunning());

    // With the process already dead, stop() still has to end the checks, remove the service and
    // delete its file.
    tunnel.stop();
    QVERIFY(!tunnel.isWatchdogActiveForTesting());
    QVERIFY(!exists(tunnelServiceName));
    QVERIFY(!QFile::exists(argument));
}

void TestWindowsTunnelService::tunnelLibraryFailingAtItsStart_data()
{
    QTest::addColumn<QString>("exitCode");
    QTest::addColumn<QString>("text");
    // The code is text because it reaches the child through an environment variable. 3 has a text
    // of its own; 16 lies just above 15, the highest code listed with one in exitCodeText_data().
    QTest::newRow("code 3: no adapter") << "3" << "Error while creating a WinTun device.";
    QTest::newRow("code 16: a code of no known meaning") << "16" << "Unknown error (16)";
}

void TestWindowsTunnelService::tunnelLibraryFailingAtItsStart()
{
    QFETCH(QString, exitCode);
    QFETCH(QString, text);
    Fixture fixture;
    QVERIFY(fixture.isValid());
    fixture.setEnvironment("VELMORIN_TUNNELCHILD_EXIT", exitCode);
    {
        // The inner scope destroys this object before the next one is built, so the case also
        // shows that destruction leaves the failed service registered.
        WindowsTunnelService tunnel;
        tunnel.setServiceProgramForTesting(tunnelChild);
        QSignalSpy failures(&tunnel, &WindowsTunnelService::backendFailure);
        QVERIFY(!tunnel.start(interfaceSection));
        // Exactly one report: the failed start itself gives it, and no later check may add
        // another.
        QCOMPARE(failures.size(), 1);
        QVERIFY(fixture.lines().contains("[ERROR] Failed to run the tunnel service"));
        QVERIFY2(fixture.lines().contains("[DEBUG] The tunnel service exited with status: 1066 - " + text),
                 qPrintable(fixture.lines().join(u'\n')));
        QVERIFY(!tunnel.isRunning());
        QVERIFY(!tunnel.isWatchdogActiveForTesting());
        // The key does not wait on disk for the next start.
        const QString argument = registeredTunnelArgument();
        // Without this an empty path would pass the next check, since no file has an empty name.
        QVERIFY(!argument.isEmpty());
        QVERIFY(!QFile::exists(argument));
    }
    // The failed service stays registered until the next construction removes it.
    QVERIFY(exists(tunnelServiceName));
    // Construction alone has to do the cleaning; start() is never called on this object.
    WindowsTunnelService next;
    QVERIFY(fixture.lines().contains("[INFO] Tunnel already exists. Terminating it."));
    QVERIFY(!exists(tunnelServiceName));
}

void TestWindowsTunnelService::exitCodeText_data()
{
    QTest::addColumn<quint32>("win32ExitCode");
    QTest::addColumn<quint32>("serviceSpecificExitCode");
    QTest::addColumn<QString>("text");
    // 1066 says that the service gave a code of its own, so here the second number selects the
    // text.
    QTest::newRow("the library's code 0") << 1066u << 0u << "No error";
    QTest::newRow("the library's code 1") << 1066u << 1u << "Error when opening the ringlogger log file";
    QTest::newRow("the library's code 9") << 1066u << 9u
                                          << "Unable to set interface addresses, routes, dns, and/or interface settings.";
    QTest::newRow("the library's code 15") << 1066u << 15u << "Windows internal error.";
    QTest::newRow("an unknown code of the library") << 1066u << 16u << "Unknown error (16)";
    // Above 2147483647, so a conversion through a signed number would print -294967296.
    QTest::newRow("a large unknown code") << 1066u << 4000000000u << "Unknown error (4000000000)";
    // With a first code other than 1066 the second is ignored: the 3 must not bring up the adapter
    // text. The system's line end stays in the text.
    QTest::newRow("a system code: the system's text") << 1067u << 3u << "The process terminated unexpectedly.\r\n";
    QTest::newRow("a system code without a text") << 42u << 0u << "";
}

void TestWindowsTunnelService::exitCodeText()
{
    QFETCH(quint32, win32ExitCode);
    QFETCH(quint32, serviceSpecificExitCode);
    QFETCH(QString, text);
    // exitCodeText() is static and works on the two codes alone, so no service has to exist.
    sm::ServiceStatus status;
    status.win32ExitCode = win32ExitCode;
    status.serviceSpecificExitCode = serviceSpecificExitCode;
    QCOMPARE(WindowsTunnelService::exitCodeText(status), text);
}

void TestWindowsTunnelService::leftoversAreRemovedAtConstruction_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("commandLine");
    QTest::addColumn<bool>("started");
    QTest::addColumn<bool>("removed");
    QTest::addColumn<QString>("line");
    QTest::newRow("the tunnel service an earlier run left running")
        << tunnelServiceName << QStringLiteral("\"%1\" tunneldaemon \"/nonexistent\"").arg(tunnelChild) << true << true
        << "[INFO] Tunnel already exists. Terminating it.";
    // Neither spelling in this path is exactly "Velmorin", so only a comparison that ignores case
    // recognises it.
    QTest::newRow("the former name's service, its path naming Velmorin in another case")
        << legacyServiceName << "\"/opt/VELMORIN VPN/velmorin-service\" tunneldaemon \"x\"" << false << true
        << "[INFO] Removing previous Velmorin tunnel service.";
    // An empty expected line means that no line is looked for; the case then checks that nothing
    // was logged about removing.
    QTest::newRow("the former name's service of another program is left alone")
        << legacyServiceName << "\"/opt/Ostrelo/ostrelo-service\" tunneldaemon \"x\"" << false << false << "";
}

void TestWindowsTunnelService::leftoversAreRemovedAtConstruction()
{
    QFETCH(QString, name);
    QFETCH(QString, commandLine);
    QFETCH(bool, started);
    QFETCH(bool, removed);
    QFETCH(QString, line);
    Fixture fixture;
    QVERIFY(fixture.isValid());
    fixture.setEnvironment("VELMORIN_TUNNELCHILD_REPORT", QString()); // its argument leads nowhere
    QVERIFY(sm::createService(manager(), name, name, sm::serviceAllAccess, sm::serviceWin32OwnProcess,
                              sm::serviceDemandStart, sm::serviceErrorNormal, commandLine));
    // Stays 0 for a service that was not started, and is then not used.
    qint64 processId = 0;
    if (started) {
        QVERIFY(sm::startService(openAll(name)));
        processId = statusOf(name).processId;
        QVERIFY(testsupport::processIsAlive(processId));
    }
    // A configuration file an earlier run could not remove goes too.
    QVERIFY(TunnelConfigFile::write("Velmorin", interfaceSection));
    const QString leftoverFile = TunnelConfigFile::path("Velmorin");
    QVERIFY(QFile::exists(leftoverFile));

    // The constructor does all the work judged below, so the service and the file had to be in
    // place before this line.
    WindowsTunnelService tunnel;
    QCOMPARE(exists(name), !removed);
    if (!line.isEmpty())
        QVERIFY2(fixture.lines().contains(line), qPrintable(fixture.lines().join(u'\n')));
    if (!removed)
        QCOMPARE(fixture.lines().filter("Removing").size(), 0);
    if (started)
        QVERIFY(!testsupport::processIsAlive(processId));
    // The file goes in every row, also where the other program's service is left alone.
    QVERIFY(!QFile::exists(leftoverFile));
    // Succeeds only if the service that was to be left alone is still registered.
    if (!removed)
        QVERIFY(sm::deleteService(openAll(name)));
}

QTEST_GUILESS_MAIN(TestWindowsTunnelService)

#include "tst_windowstunnelservice.moc"
