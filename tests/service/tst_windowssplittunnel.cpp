/*
 * Drives WindowsSplitTunnel against a model of the driver, its device and the service manager,
 * checking log lines, registered services and the exact bytes sent. The model, its recorded calls
 * and the injected faults are state shared by the whole process, so init and cleanup reset it
 * around each test. A typical test arranges services or a fault, calls create, start or stop, then
 * reads back the recorded calls through driverSteps or inputOf. Expected buffers are assembled
 * here from the layout, not taken from the class under test.
 */
#include "windowssplittunnel.h"

#include "bytelayout.h"
#include "devices/devices.h"
#include "lasterror/lasterror.h"
#include "netns.h"
#include "pidnamespace.h"
#include "splittunneladapters.h"
#include "servicelog.h"
#include "servicemanager/servicemanager.h"
#include "splittunnel/splittunnelmodel.h"
#include "systemstate.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <array>
#include <optional>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

using namespace splittunnel;
namespace sm = servicemanager;
using testsupport::littleEndian;
using testsupport::utf16le;

namespace {

const QString driverService = QStringLiteral("VelmorinSplitTunnel");
const QString legacyService = QStringLiteral("OstreloVPNSplitTunnel");
// The device path that drive C: is expected to resolve to. It has 23 characters, so it adds 46
// bytes of UTF-16 to every expected image path below.
const QString volume = QStringLiteral("\\Device\\HarddiskVolume3");

// create only checks that a firewall exists; it never calls it.
WindowsFirewall *firewall()
{
    // Static storage gives one non-null address that stays valid for the whole run, which is all
    // the existence check needs. No WindowsFirewall is constructed in it, so the pointer must not
    // be dereferenced.
    alignas(16) static char placeholder[16];
    return reinterpret_cast<WindowsFirewall *>(placeholder);
}

// A function rather than a constant, because applicationDirPath needs the QCoreApplication
// instance and namespace-level constants are initialised before main creates it.
QString driverFilePath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/mullvad-split-tunnel.sys");
}

// The driver's buffer layout, written out by the test: the header (count, total length),
// the records, then the strings back to back; an empty string has offset and length 0.
QByteArray expectedBlob(const QList<QByteArray> &recordPrefixes, const QStringList &strings, int recordSize)
{
    QByteArray records;
    QByteArray area;
    for (qsizetype i = 0; i < strings.size(); ++i) {
        // The offset is the size of the area before this text is appended, so the append has to
        // stay at the end of the loop. A missing prefix comes back from value() as an empty array,
        // which lets the app buffer pass no prefixes at all.
        const QByteArray text = utf16le(strings.at(i));
        QByteArray record = recordPrefixes.value(i) + littleEndian(text.isEmpty() ? 0 : area.size(), 8)
                            + littleEndian(quint64(text.size()), 2);
        // Offset and length take 10 bytes, so zeros fill the rest: 6 for a 16-byte app record, and
        // 6 for a 32-byte process record with its 16-byte prefix. A prefix must leave room for
        // those 10 bytes.
        record += QByteArray(recordSize - record.size(), '\0');
        records += record;
        area += text;
    }
    // The total length includes the 16-byte header itself.
    return littleEndian(quint64(strings.size()), 8) + littleEndian(quint64(16 + records.size() + area.size()), 8)
           + records + area;
}

// App records carry nothing before the string's offset and length, hence the empty prefix list and
// the record size of 16.
QByteArray expectedAppBuffer(const QStringList &devicePaths)
{
    return expectedBlob({}, devicePaths, 16);
}

// "C:/Program Files/App/app.exe", byte for byte: one record, total 16 + 16 + 98.
const QByteArray programFilesApp = QByteArray::fromHex(
    "0100000000000000820000000000000000000000000000006200000000000000"
    "5c004400650076006900630065005c0048006100720064006400690073006b00"
    "56006f006c0075006d00650033005c00500072006f006700720061006d002000"
    "460069006c00650073005c004100700070005c006100700070002e0065007800"
    "6500");


// The driver's calls other than the state reads, as "code->state" (":error" when refused).
QStringList driverSteps()
{
    QStringList steps;
    for (const DeviceCall &call : callsForTesting()) {
        // State reads are left out so that the expected lists name only the calls that are meant
        // to move the driver, however often the class looks at its state in between.
        if (call.kind != DeviceCall::Kind::Control || call.ioControlCode == ioctlGetState)
            continue;
        QString step = QStringLiteral("%1->%2").arg(call.ioControlCode, 0, 16).arg(call.stateAfter);
        if (call.error != 0)
            step += ':' + QString::number(call.error);
        steps += step;
    }
    return steps;
}

// Returns the input of the first recorded call with this code, so a test that starts the driver
// twice must clear the calls in between to see the second buffer. Without a match the result is
// empty, the same as for a call with no input.
QByteArray inputOf(quint32 code)
{
    for (const DeviceCall &call : callsForTesting())
        if (call.kind == DeviceCall::Kind::Control && call.ioControlCode == code)
            return call.input;
    return {};
}

// Counts refused opens along with successful ones, since it looks at the recorded calls and not at
// their errors. Adding the comparison adds 1 for a match and 0 otherwise.
int opensRecorded()
{
    int opens = 0;
    for (const DeviceCall &call : callsForTesting())
        opens += call.kind == DeviceCall::Kind::Open;
    return opens;
}

// Asks for drivers and ordinary services in every state, so a stopped service or one that is only
// marked for removal is still listed. An empty result therefore means that nothing at all was left
// registered.
QStringList registeredServices()
{
    QList<sm::EnumServiceStatusProcess> services;
    sm::enumServicesStatusEx(sm::openSCManager(sm::scManagerEnumerateService), sm::serviceDriver | sm::serviceWin32,
                             sm::serviceStateAll, &services);
    QStringList names;
    for (const sm::EnumServiceStatusProcess &service : services)
        names += service.serviceName;
    return names;
}

// The temporary handles live until the end of the query's full expression, so the manager handle
// is still there while the service is opened and queried.
quint32 serviceState(const QString &name)
{
    sm::ServiceStatus status;
    sm::queryServiceStatus(sm::openService(sm::openSCManager(sm::scManagerConnect), name, sm::serviceQueryStatus),
                           &status);
    return status.currentState;
}

// Puts a driver service in place without going through the class under test. The start is
// attempted only when asked for, and the result is false if either step fails. Registration alone
// works with a path that does not exist, as the legacy service in the first test shows.
bool createKernelDriver(const QString &name, const QString &file, bool start)
{
    const sm::ServiceHandle service =
        sm::createService(sm::openSCManager(sm::scManagerAllAccess), name, name, sm::serviceAllAccess,
                          sm::serviceKernelDriver, sm::serviceDemandStart, sm::serviceErrorNormal, file);
    return service && (!start || sm::startService(service));
}

// The log of a first installation up to the start of the service. Tests append to it what follows:
// initialisedLines on success, or the open failure and the restart. The comparisons are on whole
// lists, so order and completeness count.
const QStringList freshInstallLines = {
    "[INFO] No Split-Tunnel Conflict detected, continue.",
    "[DEBUG] Driver is not Installed, doing so",
    "[DEBUG] Driver installed",
    "[DEBUG] Driver is not running, starting it",
};
const QStringList initialisedLines = {"[DEBUG] Driver initialized 2", "[DEBUG] Connected to the Driver"};

} // namespace

// Qt Test runs the private slots as tests and feeds each one from the slot of the same name ending
// in _data. init and cleanup are special names that it calls around every data row, so no row sees
// the services, log or driver state of the one before.
class TestWindowsSplitTunnel : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void createInstallsStartsAndInitialises();
    void conflictsAndInstallation_data();
    void conflictsAndInstallation();
    void openFailureRestartsTheDriverOnce_data();
    void openFailureRestartsTheDriverOnce();
    void stateAtCreation_data();
    void stateAtCreation();
    void applicationBuffer_data();
    void applicationBuffer();
    void processBuffer();
    void startRunsTheDriverToRunning();
    void addressRecord_data();
    void addressRecord();
    void startFailures_data();
    void startFailures();
    void stopAndState();

private:
    std::unique_ptr<WindowsSplitTunnel> createDriverOnly();
    QStringList lines() const { return m_log->lines("WindowsSplitTunnel"); }
    QStringList utilsLines() const { return m_log->lines("WindowsUtils"); }

    // Optional, so that init can build a new registry and a new log for every row and cleanup can
    // destroy them at a chosen moment instead of with the test object.
    std::optional<testsupport::TemporaryServiceRegistry> m_registry;
    std::optional<ServiceLog> m_log;
};

// The registry has to exist before anything registers a service, and the model is reset here as
// well as in cleanup so that a row does not depend on how the previous one ended.
void TestWindowsSplitTunnel::init()
{
    m_registry.emplace();
    m_log.emplace();
    QVERIFY(m_registry->isValid());
    resetModelForTesting();
    // The model has no code to load: any file of the driver's name will do.
    QFile driver(driverFilePath());
    // Opening for writing creates an empty file, and the QFile closes it on return. Starting the
    // service fails when this file is gone, which the installation and restart tests use on
    // purpose.
    QVERIFY(driver.open(QIODevice::WriteOnly));
}

// Takes things down in the reverse order of init: the log goes before the registry. Removing the
// file may fail because some tests delete it themselves, and that result is ignored.
void TestWindowsSplitTunnel::cleanup()
{
    QFile::remove(driverFilePath());
    resetModelForTesting();
    m_log.reset();
    m_registry.reset();
}

// Installed, started and initialised, then its log and calls forgotten.
std::unique_ptr<WindowsSplitTunnel> TestWindowsSplitTunnel::createDriverOnly()
{
    // The result may be null if creation failed, so callers check it. On success the service runs
    // and the driver is in state 2, which is where the expected steps of the later tests begin.
    std::unique_ptr<WindowsSplitTunnel> tunnel = WindowsSplitTunnel::create(firewall());
    m_log->clear();
    clearCallsForTesting();
    return tunnel;
}

void TestWindowsSplitTunnel::createInstallsStartsAndInitialises()
{
    VELMORIN_REQUIRE_ROOT();
    std::unique_ptr<WindowsSplitTunnel> tunnel = WindowsSplitTunnel::create(firewall());
    QVERIFY(tunnel);
    // Whole-list comparison: an additional log line, or the same lines in another order, fails the
    // test just as a missing one does.
    QCOMPARE(lines(), freshInstallLines + initialisedLines);
    QCOMPARE(stateForTesting(), StateInitialized);
    // Initialising is the one state-changing call that create sends to a freshly started driver.
    // It goes from state 1 to 2; processes, configuration and addresses wait for start.
    QCOMPARE(driverSteps(), QStringList{"80000007->2"});

    sm::ServiceConfig config;
    QVERIFY(sm::queryServiceConfig(
        sm::openService(sm::openSCManager(sm::scManagerConnect), driverService, sm::serviceQueryConfig), &config));
    QCOMPARE(config.serviceType, sm::serviceKernelDriver);
    QCOMPARE(config.startType, sm::serviceAutoStart);
    QCOMPARE(config.errorControl, sm::serviceErrorNormal);
    QCOMPARE(config.displayName, "Velmorin Split Tunnel Service");
    QCOMPARE(config.binaryPathName, QFileInfo(driverFilePath()).absoluteFilePath());
    // A service's path is resolved later, outside this process, so it must not be relative to the
    // current directory.
    QVERIFY(config.binaryPathName.startsWith('/'));
    QCOMPARE(serviceState(driverService), sm::serviceRunning);

    // Going away closes the device and takes a legacy service with it; ours stays.
    QVERIFY(createKernelDriver(legacyService, "/nonexistent/legacy.sys", false));
    // Clearing both records here means that what follows can only come from the destructor.
    m_log->clear();
    clearCallsForTesting();
    tunnel.reset();
    QCOMPARE(lines(), QStringList{"[INFO] Legacy OstreloVPNSplitTunnel service removed"});
    // One recorded call, and it is the close: the destructor sends the driver no reset or other
    // control code, so the driver keeps running for the next instance to find.
    QCOMPARE(callsForTesting().size(), 1);
    QCOMPARE(callsForTesting().first().kind, DeviceCall::Kind::Close);
    QCOMPARE(registeredServices(), QStringList{driverService});
    QCOMPARE(serviceState(driverService), sm::serviceRunning);
}

// What conflictsAndInstallation arranges before calling create. Apart from NoFirewall, which
// passes a null firewall, each value changes the registry, the driver's presence or the driver
// file.
enum class Setup { NoFirewall, OtherProduct, DeviceWithoutOurService, RunningLegacyDriver, StoppedLegacyService, NoDriverFile };

// servicesAfter is the complete list of registered services after create returns. It shows that an
// aborted creation leaves other services alone and adds none of its own.
void TestWindowsSplitTunnel::conflictsAndInstallation_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<bool>("created");
    QTest::addColumn<QStringList>("expectedLines");
    QTest::addColumn<QStringList>("expectedUtilsLines");
    QTest::addColumn<QStringList>("servicesAfter");

    const QStringList conflict{"[ERROR] Conflict detected, abort Split-Tunnel init."};
    QTest::newRow("no firewall, no driver")
        << Setup::NoFirewall << false
        << QStringList{"[ERROR] Failed to did not pass a WindowsFirewall obj The Driver cannot work with the "
                       "sublayer not created"}
        << QStringList{} << QStringList{};
    QTest::newRow("another product's service aborts, nothing installed")
        << Setup::OtherProduct << false << conflict
        << QStringList{"[ERROR] Mullvad Detected - Disabling SplitTunnel:  - The operation completed successfully."}
        << QStringList{"MullvadVPN"};
    QTest::newRow("the device without our service is another product's")
        << Setup::DeviceWithoutOurService << false << conflict << QStringList{} << QStringList{};
    // The service manager does not drop a running service at once: a deleted one stays listed
    // until it has stopped. That is why the legacy name is still in servicesAfter here, while in
    // the next row, where it was stopped, it is gone.
    QTest::newRow("a running legacy driver is marked for removal, and without ours nothing starts")
        << Setup::RunningLegacyDriver << false
        << QStringList{"[INFO] Legacy OstreloVPNSplitTunnel service removed", "[DEBUG] Driver was installed",
                       "[ERROR] WindowsServiceManager was unable fo find Split Tunnel service?"}
        << QStringList{"[ERROR] OpenService failed - The specified service does not exist as an installed service."}
        << QStringList{legacyService};
    QTest::newRow("a stopped legacy service goes and ours is installed")
        << Setup::StoppedLegacyService << true
        << QStringList{"[INFO] Legacy OstreloVPNSplitTunnel service removed"} + freshInstallLines
               + initialisedLines
        << QStringList{} << QStringList{driverService};
    QTest::newRow("a missing driver file names its path")
        << Setup::NoDriverFile << false
        << QStringList{"[INFO] No Split-Tunnel Conflict detected, continue.",
                       "[DEBUG] Driver is not Installed, doing so",
                       "[ERROR] Split Tunnel Driver File not found " + QFileInfo(driverFilePath()).absoluteFilePath()}
        << QStringList{"[ERROR] Failed to install Driver - The system cannot find the file specified."}
        << QStringList{};
}

void TestWindowsSplitTunnel::conflictsAndInstallation()
{
    QFETCH(Setup, setup);
    QFETCH(bool, created);
    QFETCH(QStringList, expectedLines);
    QFETCH(QStringList, expectedUtilsLines);
    QFETCH(QStringList, servicesAfter);
    VELMORIN_REQUIRE_ROOT();

    switch (setup) {
    case Setup::NoFirewall:
        break;
    case Setup::OtherProduct:
        QVERIFY(sm::createService(sm::openSCManager(sm::scManagerAllAccess), "MullvadVPN", "Mullvad VPN Service",
                                  sm::serviceAllAccess, sm::serviceWin32OwnProcess, sm::serviceDemandStart,
                                  sm::serviceErrorNormal, "\"/bin/true\""));
        break;
    case Setup::DeviceWithoutOurService:
        // Only the device is present, with no service of ours registered to account for it, and
        // that combination is what create must treat as a conflict.
        setPresenceForTesting(Presence::Loaded);
        break;
    case Setup::RunningLegacyDriver:
        // The legacy service points at the file init created because it is really started here,
        // and starting needs an existing file.
        QVERIFY(createKernelDriver(legacyService, driverFilePath(), true));
        break;
    case Setup::StoppedLegacyService:
        QVERIFY(createKernelDriver(legacyService, driverFilePath(), false));
        break;
    case Setup::NoDriverFile:
        // Undoes what init prepared, so the installation fails before a service is registered.
        QVERIFY(QFile::remove(driverFilePath()));
        break;
    }

    const std::unique_ptr<WindowsSplitTunnel> tunnel =
        WindowsSplitTunnel::create(setup == Setup::NoFirewall ? nullptr : firewall());
    QCOMPARE(bool(tunnel), created);
    QCOMPARE(lines(), expectedLines);
    QCOMPARE(utilsLines(), expectedUtilsLines);
    QCOMPARE(registeredServices(), servicesAfter);
    // The failures listed here all happen before the device is opened, so not even a refused open
    // may be on record.
    if (!created)
        QCOMPARE(opensRecorded(), 0);
}

// How the first open goes wrong and what happens to the restart. In all four the first open is
// refused; StopFails and StartFails also break one half of the stop and start that follow it.
enum class OpenFault { FirstOpen, EveryOpen, StopFails, StartFails };

// opens is 2 when the driver could be restarted and 1 when the stop or the start failed, since a
// second open is tried only after a complete restart. It is never higher, even when each open is
// refused.
void TestWindowsSplitTunnel::openFailureRestartsTheDriverOnce_data()
{
    QTest::addColumn<OpenFault>("fault");
    QTest::addColumn<bool>("created");
    QTest::addColumn<int>("opens");
    QTest::addColumn<QStringList>("linesAfterFailure");
    QTest::addColumn<QStringList>("expectedUtilsLines");

    const QString openFailed = "[ERROR] Failed to open Driver:  - Access is denied.";
    const QStringList restarted{"[INFO] Stopped driver, starting it again.", "[INFO] Opening again."};
    QTest::newRow("the second open works")
        << OpenFault::FirstOpen << true << 2
        << restarted + initialisedLines
        << QStringList{openFailed};
    QTest::newRow("the second open fails too")
        << OpenFault::EveryOpen << false << 2 << restarted + QStringList{"[ERROR] Opening Failed again, sorry! err= 5"}
        << QStringList{openFailed};
    QTest::newRow("the driver cannot be stopped")
        << OpenFault::StopFails << false << 1 << QStringList{"[ERROR] Unable stop driver"}
        << QStringList{openFailed, "[ERROR] StopService failed - The service has not been started."};
    QTest::newRow("the driver cannot be started again")
        << OpenFault::StartFails << false << 1
        << QStringList{"[INFO] Stopped driver, starting it again.", "[ERROR] Unable start driver"}
        << QStringList{openFailed, "[ERROR] StartService failed - The system cannot find the file specified."};
}

void TestWindowsSplitTunnel::openFailureRestartsTheDriverOnce()
{
    QFETCH(OpenFault, fault);
    QFETCH(bool, created);
    QFETCH(int, opens);
    QFETCH(QStringList, linesAfterFailure);
    QFETCH(QStringList, expectedUtilsLines);
    VELMORIN_REQUIRE_ROOT();

    int openCalls = 0;
    // The callback captures openCalls and fault by reference, so both must outlive the calls made
    // through the tunnel. The tunnel is declared after them and is therefore destroyed first.
    injectFaultForTesting([&](const DeviceCall &call) -> quint32 {
        // The counter grows only for open calls, because the first condition ends the test for
        // other kinds. For FirstOpen, call 1 makes it 1 and is refused, call 2 makes it 2 and
        // passes; EveryOpen refuses both.
        if (call.kind != DeviceCall::Kind::Open || (++openCalls > 1 && fault != OpenFault::EveryOpen))
            return 0;
        // Done at the moment of the failing open, after the service was started normally. The stop
        // that follows then finds a service that is already stopped and fails with "The service
        // has not been started".
        if (fault == OpenFault::StopFails)
            sm::setServiceStatusForTesting(driverService, sm::serviceStopped, 0);
        // The first start has succeeded by now, so deleting the file affects just the second one.
        // Deleting it before create would make the installation fail instead.
        if (fault == OpenFault::StartFails)
            QFile::remove(driverFilePath());
        return lasterror::errorAccessDenied;
    });
    const std::unique_ptr<WindowsSplitTunnel> tunnel = WindowsSplitTunnel::create(firewall());
    QCOMPARE(bool(tunnel), created);
    QCOMPARE(opensRecorded(), opens);
    const QStringList openFailed{"[ERROR] Failed to open the driver device, err= 5",
                                 "[INFO] Failed to open driver, attempting only once to reboot driver"};
    // The beginning is the same for every row, since the fault sets in only once the service has
    // been installed and started.
    QCOMPARE(lines(), freshInstallLines + openFailed + linesAfterFailure);
    QCOMPARE(utilsLines(), expectedUtilsLines);
    if (created)
        QCOMPARE(serviceState(driverService), sm::serviceRunning);
}

// Which control call is refused during the second creation. None leaves the outcome to the model,
// which can still refuse a call itself.
enum class InitFault { None, InitialiseRefused, StateUnreadable };

// Each row starts with an installed, running driver in the given state. States above started (1)
// call for a reset first, and the initialise code is sent only if that brings the state back to 1.
void TestWindowsSplitTunnel::stateAtCreation_data()
{
    QTest::addColumn<qint32>("state");
    QTest::addColumn<InitFault>("fault");
    QTest::addColumn<bool>("created");
    QTest::addColumn<QStringList>("expectedLines");
    QTest::addColumn<QStringList>("expectedUtilsLines");
    QTest::addColumn<QStringList>("steps");

    // For state 3 or 4 the steps are the same: the reset 8000002f leads to state 1, then the
    // initialise code 80000007 leads to state 2.
    for (const qint32 state : {qint32(StateReady), qint32(StateRunning)})
        QTest::addRow("a driver in state %d is reset, then initialised", state)
            << state << InitFault::None << true
            << QStringList{"[DEBUG] Driver was installed",
                           "[DEBUG] Driver already initialized:  " + QString::number(state),
                           "[DEBUG] Reset Split tunnel successfull", "[DEBUG] New state after reset: 1"}
                   + initialisedLines
            << QStringList{} << QStringList{"8000002f->1", "80000007->2"};
    // No fault is injected here. The model refuses the reset in state 5 with error 22, the state
    // stays at 5, and the missing second step shows that initialisation is not attempted.
    QTest::newRow("a reset that leaves the state above started fails")
        << qint32(StateZombie) << InitFault::None << false
        << QStringList{"[DEBUG] Driver was installed", "[DEBUG] Driver already initialized:  5",
                       "[ERROR] Reset Split tunnel not successfull", "[DEBUG] New state after reset: 5",
                       "[DEBUG] Reset unsuccesfull", "[ERROR] Failed to init driver"}
        << QStringList{} << QStringList{"8000002f->5:22"};
    QTest::newRow("a refused initialisation fails")
        << qint32(StateStarted) << InitFault::InitialiseRefused << false
        << QStringList{"[DEBUG] Driver was installed", "[ERROR] Driver init failed err - 31", "[ERROR] State: 1",
                       "[ERROR] Failed to init driver"}
        << QStringList{} << QStringList{"80000007->1:31"};
    QTest::newRow("an unreadable state fails")
        << qint32(StateStarted) << InitFault::StateUnreadable << false
        << QStringList{"[DEBUG] Driver was installed", "[DEBUG] Cannot check if driver is initialized",
                       "[ERROR] Failed to init driver"}
        << QStringList{"[ERROR] getState response failure - A device attached to the system is not functioning."}
        << QStringList{};
}

void TestWindowsSplitTunnel::stateAtCreation()
{
    QFETCH(qint32, state);
    QFETCH(InitFault, fault);
    QFETCH(bool, created);
    QFETCH(QStringList, expectedLines);
    QFETCH(QStringList, expectedUtilsLines);
    QFETCH(QStringList, steps);
    VELMORIN_REQUIRE_ROOT();

    // The instance made here is destroyed at the end of this statement, but its service stays
    // registered and running. The create further down therefore finds an installed driver and logs
    // "Driver was installed" instead of installing it.
    QVERIFY(createDriverOnly());
    // Must come after the first creation, which would otherwise initialise the driver and
    // overwrite the state the row asks for.
    setStateForTesting(state);
    clearCallsForTesting();
    injectFaultForTesting([fault](const DeviceCall &call) -> quint32 {
        const quint32 refused = lasterror::errorGenFailure;
        if (fault == InitFault::InitialiseRefused && call.ioControlCode == ioctlInitialize)
            return refused;
        if (fault == InitFault::StateUnreadable && call.ioControlCode == ioctlGetState)
            return refused;
        return 0;
    });
    const std::unique_ptr<WindowsSplitTunnel> tunnel = WindowsSplitTunnel::create(firewall());
    QCOMPARE(bool(tunnel), created);
    QCOMPARE(lines(), expectedLines);
    QCOMPARE(utilsLines(), expectedUtilsLines);
    QCOMPARE(driverSteps(), steps);
}

// Most rows leave extraDrive empty and use the drives the system already has. expected is the
// whole buffer; an empty one means that no path could be converted and there is nothing to send.
void TestWindowsSplitTunnel::applicationBuffer_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("extraDrive");
    QTest::addColumn<QString>("extraDevice");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QStringList>("expectedLines");
    QTest::addColumn<QStringList>("expectedUtilsLines");

    const QString appA = volume + "\\Apps\\a.exe";
    const QString dropped = "[ERROR] Dropping split-tunnel app path, not convertible to a device path: ";
    // This path has 1508 characters and the next one 2108. They are chosen to fall between the
    // lookup's two buffer sizes and beyond the larger one, so a change to those sizes needs new
    // lengths here.
    const QString longDevice = "\\Device\\" + QString(1500, 'L');
    const QString tooLongDevice = "\\Device\\" + QString(2100, 'L');

    QTest::newRow("one path on drive C: written with slashes")
        << QStringList{"C:/Program Files/App/app.exe"} << QString() << QString() << programFilesApp
        << QStringList{"[DEBUG] " + volume + "\\Program Files\\App\\app.exe"} << QStringList{};
    QTest::newRow("two paths lie back to back, in their order")
        << QStringList{"c:\\Apps\\a.exe", "C:/Tools/Long Name/tool.exe"} << QString() << QString()
        << expectedAppBuffer({appA, volume + "\\Tools\\Long Name\\tool.exe"})
        << QStringList{"[DEBUG] " + appA, "[DEBUG] " + volume + "\\Tools\\Long Name\\tool.exe"} << QStringList{};
    QTest::newRow("a file URL, with spaces around it and doubled separators")
        << QStringList{"  file:///C:/Apps//a.exe  "} << QString() << QString() << expectedAppBuffer({appA})
        << QStringList{"[DEBUG] " + appA} << QStringList{};
    // A dropped path leaves no gap: the remaining one becomes record 0 at offset 0, the count is 1
    // and the total is 16 + 16 + 68 = 100.
    QTest::newRow("a network share is dropped, the rest kept")
        << QStringList{"\\\\server\\share\\app.exe", "C:\\Apps\\a.exe"} << QString() << QString()
        << expectedAppBuffer({appA})
        << QStringList{dropped + "\\\\server\\share\\app.exe", "[DEBUG] " + appA} << QStringList{};
    // Four paths are dropped but just one lookup error is expected, so the other three must be
    // turned down without a failing lookup.
    QTest::newRow("nothing convertible gives no buffer")
        << QStringList{"/usr/bin/app", "C:", "app.exe", "1:\\x.exe"} << QString() << QString() << QByteArray()
        << QStringList{dropped + "/usr/bin/app", dropped + "C:", dropped + "app.exe", dropped + "1:\\x.exe"}
        << QStringList{"[ERROR] Err fetching dos path - The system cannot find the file specified."};
    QTest::newRow("a drive the system does not know is dropped")
        << QStringList{"Q:\\x.exe"} << QString() << QString() << QByteArray() << QStringList{dropped + "Q:\\x.exe"}
        << QStringList{"[ERROR] Err fetching dos path - The system cannot find the file specified."};
    QTest::newRow("a device list past the first buffer is read with the larger one")
        << QStringList{"Y:\\x.exe"} << "Y:" << longDevice << expectedAppBuffer({longDevice + "\\x.exe"})
        << QStringList{"[DEBUG] " + longDevice + "\\x.exe"} << QStringList{};
    QTest::newRow("a device list past the larger buffer is dropped")
        << QStringList{"Z:\\x.exe"} << "Z:" << tooLongDevice << QByteArray() << QStringList{dropped + "Z:\\x.exe"}
        << QStringList{"[ERROR] Err fetching dos path - The data area passed to a system call is too small."};
}

void TestWindowsSplitTunnel::applicationBuffer()
{
    QFETCH(QStringList, paths);
    QFETCH(QString, extraDrive);
    QFETCH(QString, extraDevice);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, expectedLines);
    QFETCH(QStringList, expectedUtilsLines);

    if (!extraDrive.isEmpty())
        QVERIFY(devices::defineDosDevice(devices::dddRawTargetPath, extraDrive, extraDevice));
    const QByteArray buffer = WindowsSplitTunnel::buildAppConfig(paths);
    // The extra drive is removed before anything is compared, because a failing QCOMPARE returns
    // from the function and would leave the drive defined for the following rows.
    if (!extraDrive.isEmpty())
        QVERIFY(devices::defineDosDevice(devices::dddRemoveDefinition, extraDrive, extraDevice));
    // Compared as hexadecimal text, so that a mismatch in these mostly binary buffers shows up as
    // readable bytes.
    QCOMPARE(buffer.toHex(), expected.toHex());
    QCOMPARE(lines(), expectedLines);
    QCOMPARE(utilsLines(), expectedUtilsLines);
}

// In a PID namespace of its own the snapshot holds exactly the test's processes.
void TestWindowsSplitTunnel::processBuffer()
{
    // The exact comparison at the end depends on this: with any other process in view the count,
    // the offsets and the log line would differ. Inside, the test itself is process 1 and its
    // parent, being outside, appears as 0.
    VELMORIN_RUN_IN_OWN_PID_NAMESPACE();
    const QString sleep = testsupport::findTool("sleep");
    QVERIFY(!sleep.isEmpty());
    QProcess shell;
    // The shell prints the process id of its background child, the only way for the test to learn
    // it. The final wait keeps the shell alive; if it ended, the child would get another parent
    // and the expected row would be wrong.
    shell.start("/bin/sh", {"-c", sleep + " 60 & echo $!; wait"});
    QVERIFY(shell.waitForStarted());
    QVERIFY(shell.waitForReadyRead());
    const qint64 shellPid = shell.processId();
    const qint64 sleepPid = shell.readLine().trimmed().toLongLong();
    QVERIFY(sleepPid > 0);
    // The id is printed as soon as the shell has forked, possibly before the child has loaded its
    // program. Until then the child still shows the shell's image, so the test waits for the name
    // to change.
    QTRY_COMPARE(testsupport::processImageName(sleepPid), QFileInfo(sleep).canonicalFilePath().section('/', -1));
    // Ended and not reaped: still in the list, its image no longer readable.
    const pid_t zombie = fork();
    // The child leaves with _exit, which skips the exit handlers and the flushing of buffers it
    // has inherited from the test process.
    if (zombie == 0)
        _exit(0);
    QVERIFY(zombie > 0);
    // fork returns before the child has necessarily ended, so its state has to be awaited too.
    QTRY_COMPARE(testsupport::processState(zombie), 'Z');

    // Taken while all four processes exist. The helpers are ended right after it and before the
    // comparison, which returns early on a mismatch.
    const QByteArray buffer = WindowsSplitTunnel::buildProcessSnapshot();
    kill(zombie, SIGKILL);
    waitpid(zombie, nullptr, 0);
    shell.kill();
    shell.waitForFinished();
    // Killing the shell does not end its child, so that one is killed by its own id.
    kill(pid_t(sleepPid), SIGKILL);

    const auto devicePath = [](const QString &program) {
        return volume + QFileInfo(program).canonicalFilePath().replace('/', '\\');
    };
    // One expected process. An empty image stands for a process whose program can't be read, and
    // expectedBlob then writes offset 0 and length 0.
    struct Row
    {
        qint64 id;
        qint64 parent;
        QString image;
    };
    QList<Row> rows = {
        {1, 0, devicePath(QCoreApplication::applicationFilePath())},
        {shellPid, 1, devicePath("/bin/sh")},
        {sleepPid, shellPid, devicePath(sleep)},
        {zombie, 1, QString()},
    };
    // The snapshot is ordered by process id. Sorting here avoids relying on the order in which the
    // system handed out the ids.
    std::sort(rows.begin(), rows.end(), [](const Row &a, const Row &b) { return a.id < b.id; });
    QList<QByteArray> prefixes;
    QStringList images;
    for (const Row &row : std::as_const(rows)) {
        // The 16 bytes ahead of the string's offset and length: first the process's own id, then
        // its parent's.
        prefixes += littleEndian(quint64(row.id), 8) + littleEndian(quint64(row.parent), 8);
        images += row.image;
    }
    // Four records of 32 bytes follow the 16-byte header, so the first image path begins at byte
    // 16 + 128 = 144.
    QCOMPARE(buffer.toHex(), expectedBlob(prefixes, images, 32).toHex());
    QVERIFY(lines().contains("[DEBUG] Reading Processes NUM:  4"));
}

void TestWindowsSplitTunnel::startRunsTheDriverToRunning()
{
    // The adapters exist only in this network namespace, so start has to run inside it through
    // runInside. The indexes are looked up beforehand and passed in.
    NAMESPACE_WITH_ADAPTERS(ns, true);
    QString error;
    const int internet = indexOf(ns, "wan0");
    const int vpn = indexOf(ns, "Velmorin");

    const std::unique_ptr<WindowsSplitTunnel> tunnel = createDriverOnly();
    QVERIFY(tunnel);
    // As after a reset: the driver wants its initialise code first.
    setStateForTesting(StateStarted);
    const QStringList apps{"C:/Program Files/App/app.exe"};
    // The results are carried out of the lambda by reference and checked afterwards. A failing
    // QVERIFY inside the lambda would return from the lambda only and let the test go on.
    bool started = false;
    bool running = false;
    QVERIFY2(ns.runInside([&] {
        started = tunnel->start(internet, vpn, apps);
        running = tunnel->isRunning();
    }, &error), qPrintable(error));
    QVERIFY(started);
    QVERIFY(running);
    // The order matters, as each step depends on the state left by the one before: initialise
    // gives 2, the processes give 3, the configuration leaves 3 and the addresses give 4, running.
    // The extra parentheses keep the preprocessor from splitting the macro's arguments at the
    // commas inside the braces.
    QCOMPARE(driverSteps(), (QStringList{"80000007->2", "8000000c->3", "80000018->3", "80000010->4"}));
    QCOMPARE(inputOf(ioctlSetConfiguration).toHex(), programFilesApp.toHex());
    QCOMPARE(inputOf(ioctlRegisterAddresses).toHex(), namespaceAddresses.toHex());

    // The snapshot of this machine: sorted, and with this process under its device path.
    const QByteArray processes = inputOf(ioctlRegisterProcesses);
    const quint64 count = qFromLittleEndian<quint64>(processes.constData());
    // The second header field must equal the size of the whole buffer, header included.
    QCOMPARE(qFromLittleEndian<quint64>(processes.constData() + 8), quint64(processes.size()));
    bool foundSelf = false;
    for (quint64 i = 0; i < count; ++i) {
        const char *record = processes.constData() + 16 + 32 * i;
        // Compares with the record 32 bytes earlier, which is why the first one is skipped. The
        // strict comparison also rules out the same process id appearing twice.
        if (i > 0)
            QVERIFY(qFromLittleEndian<quint64>(record) > qFromLittleEndian<quint64>(record - 32));
        if (qFromLittleEndian<quint64>(record) != quint64(getpid()))
            continue;
        foundSelf = true;
        QCOMPARE(qFromLittleEndian<quint64>(record + 8), quint64(getppid()));
        // The stored offset is relative to the string area, which begins after the header and all
        // records. With 10 processes that is byte 16 + 320 = 336, to which the offset is added.
        const QByteArray image = processes.mid(qsizetype(16 + 32 * count + qFromLittleEndian<quint64>(record + 16)),
                                               qFromLittleEndian<quint16>(record + 24));
        QCOMPARE(image, utf16le(volume + QCoreApplication::applicationFilePath().replace('/', '\\')));
    }
    // Without this check a snapshot lacking the test's own process would pass, because the loop
    // would never reach the comparisons above.
    QVERIFY(foundSelf);

    for (const QString &line : {"[DEBUG] Driver needs Init Call", "[DEBUG] State is Init, requires process config",
                                "[DEBUG] Set Process Config ok || new State: STATE_READY",
                                "[DEBUG] Driver is  ready || new State: STATE_READY",
                                "[DEBUG] Pushing new Ruleset for Split-Tunnel  STATE_READY",
                                "[DEBUG] New Configuration applied:  STATE_READY",
                                "[INFO] Split tunnel addresses - tunnel: 10.77.0.2  internet: 192.0.2.10 2001:db8:1::10",
                                "[DEBUG] New Network Config Applied || new State: STATE_RUNNING"})
        QVERIFY2(lines().contains(line), qPrintable(line + "\n" + lines().join('\n')));

    // Stopped, then started again: the driver keeps its processes and addresses, so the
    // configuration makes it split again at once, and the addresses are renewed.
    QVERIFY(tunnel->stop());
    QVERIFY(!tunnel->isRunning());
    // Stopping takes the driver from running back to ready, not to its initial state, so the next
    // start has no need to initialise it or register processes.
    QCOMPARE(stateForTesting(), StateReady);
    // Drops the calls of the first start and of stop, so that the list below holds those of the
    // second start alone.
    clearCallsForTesting();
    QVERIFY2(ns.runInside([&] { started = tunnel->start(internet, vpn, apps); }, &error), qPrintable(error));
    QVERIFY(started);
    QCOMPARE(driverSteps(), (QStringList{"80000018->4", "80000010->4"}));
}

// internet and vpn are adapter names, or "#" and a number for an index given literally. The real
// indexes are known only once the adapters exist, so expected lines use %inet and %vpn, which
// addressRecord fills in. An empty expected record means the configuration was refused.
void TestWindowsSplitTunnel::addressRecord_data()
{
    QTest::addColumn<bool>("withTunnel");
    QTest::addColumn<QString>("internet");
    QTest::addColumn<QString>("vpn");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<QStringList>("expectedLines");

    // Starts with a closing bracket because the adapter's index is placed before it: for index 7
    // the line reads "(index 7 ), split tunnel stays passive".
    const QString passive = "), split tunnel stays passive";
    QTest::newRow("a tunnel with only link-local IPv6 addresses gives zero for IPv6")
        << true << "wan0" << "Velmorin" << namespaceAddresses
        << QStringList{"[INFO] Split tunnel addresses - tunnel: 10.77.0.2  internet: 192.0.2.10 2001:db8:1::10"};
    // This row and the next expect no particular log line; the record must be the same as with the
    // proper index.
    QTest::newRow("tunnel index 0 stands for the tunnel adapter")
        << true << "wan0" << "#0" << namespaceAddresses << QStringList{};
    QTest::newRow("an unknown tunnel index falls back to the adapter's name")
        << true << "wan0" << "#9999" << namespaceAddresses << QStringList{};
    QTest::newRow("an internet index equal to the tunnel's is refused")
        << true << "Velmorin" << "Velmorin" << QByteArray()
        << QStringList{"[ERROR] Refusing split-tunnel config: internet adapter resolves to the tunnel adapter %vpn"};
    // The two indexes differ here, so a comparison of indexes alone would not catch it; the
    // addresses have to be compared as well.
    QTest::newRow("an internet adapter with the tunnel's IPv4 address is refused")
        << true << "wan1" << "Velmorin" << QByteArray()
        << QStringList{"[ERROR] Refusing split-tunnel config: internet adapter resolves to the tunnel adapter %inet"};
    QTest::newRow("internet index 0 is invalid")
        << true << "#0" << "Velmorin" << QByteArray()
        << QStringList{"[WARNING] Invalid adapter index for split-tunnel: 0",
                       "[ERROR] Could not resolve the internet adapter (index 0 " + passive};
    QTest::newRow("an internet adapter without IPv4 is not resolved")
        << true << "lan6" << "Velmorin" << QByteArray()
        << QStringList{"[ERROR] Could not resolve the internet adapter (index %inet " + passive};
    // Index 0 leads to a search for the tunnel adapter, which isn't there. The message therefore
    // reports -1, the result of the search, and not the 0 that was passed in.
    QTest::newRow("no tunnel adapter at all")
        << false << "wan0" << "#0" << QByteArray()
        << QStringList{"[ERROR] Could not resolve the tunnel adapter (index -1 " + passive};
}

void TestWindowsSplitTunnel::addressRecord()
{
    QFETCH(bool, withTunnel);
    QFETCH(QString, internet);
    QFETCH(QString, vpn);
    QFETCH(QByteArray, expected);
    QFETCH(QStringList, expectedLines);
    NAMESPACE_WITH_ADAPTERS(ns, withTunnel);
    QString error;
    const int internetIndex = indexOf(ns, internet);
    const int vpnIndex = indexOf(ns, vpn);

    QByteArray record;
    // buildAddressConfig reads the adapters of the namespace it runs in, so it is called inside
    // and only its result is compared out here.
    QVERIFY2(ns.runInside([&] { record = WindowsSplitTunnel::buildAddressConfig(internetIndex, vpnIndex); }, &error),
             qPrintable(error));
    QCOMPARE(record.toHex(), expected.toHex());
    // Copies each line, as the placeholders are replaced in place. Lines without a placeholder
    // pass through unchanged.
    for (QString line : std::as_const(expectedLines)) {
        line.replace("%inet", QString::number(internetIndex)).replace("%vpn", QString::number(vpnIndex));
        QVERIFY2(lines().contains(line), qPrintable(line + "\n" + lines().join('\n')));
    }
}

// start sends processes, configuration and addresses in that order and gives up at the first
// failure, so each row's steps end where the failure lies. All rows begin in state 2. In the
// steps, ":31" is the injected error, and a refused call leaves the state as it was.
void TestWindowsSplitTunnel::startFailures_data()
{
    QTest::addColumn<QStringList>("apps");
    QTest::addColumn<QString>("internet");
    QTest::addColumn<quint32>("refusedCode");
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("expectedLines");

    const QStringList app{"C:\\Apps\\a.exe"};
    const QString notEngaged = "[ERROR] Failed to push the app exclusions, not engaging the driver";
    // refusedCode 0 matches none of the codes that start sends, so this row and the next fail
    // through their arguments and not through an injected error. The processes are already
    // registered when the lack of usable paths is noticed, hence the single step.
    QTest::newRow("only a network share: nothing reaches the driver after the processes")
        << QStringList{"\\\\server\\share\\app.exe"} << "wan0" << 0u << QStringList{"8000000c->3"}
        << QStringList{"[ERROR] Dropping split-tunnel app path, not convertible to a device path: "
                       "\\\\server\\share\\app.exe",
                       "[ERROR] No valid application paths for the split-tunnel driver: \\\\server\\share\\app.exe",
                       notEngaged};
    QTest::newRow("the tunnel's own index as the internet adapter: no addresses sent")
        << app << "Velmorin" << 0u << QStringList{"8000000c->3", "80000018->3"}
        << QStringList{"[ERROR] Failed to resolve adapter addresses; internet adapter: %vpn vpn adapter: %vpn"};
    QTest::newRow("the process snapshot refused")
        << app << "wan0" << ioctlRegisterProcesses << QStringList{"8000000c->2:31"}
        << QStringList{"[ERROR] Failed to set Process Config"};
    QTest::newRow("the configuration refused")
        << app << "wan0" << ioctlSetConfiguration << QStringList{"8000000c->3", "80000018->3:31"}
        << QStringList{"[ERROR] Failed to set Config err code  31", notEngaged};
    QTest::newRow("the addresses refused")
        << app << "wan0" << ioctlRegisterAddresses << QStringList{"8000000c->3", "80000018->3", "80000010->3:31"}
        << QStringList{"[ERROR] Failed to set Network Config, error: 31 state: STATE_READY"};
}

void TestWindowsSplitTunnel::startFailures()
{
    QFETCH(QStringList, apps);
    QFETCH(QString, internet);
    QFETCH(quint32, refusedCode);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, expectedLines);
    NAMESPACE_WITH_ADAPTERS(ns, true);
    QString error;
    const int internetIndex = indexOf(ns, internet);
    const int vpnIndex = indexOf(ns, "Velmorin");

    const std::unique_ptr<WindowsSplitTunnel> tunnel = createDriverOnly();
    QVERIFY(tunnel);
    // Only the chosen code is refused. State reads keep working, so the class can still name the
    // state in its messages and isRunning gets a real answer.
    injectFaultForTesting([refusedCode](const DeviceCall &call) -> quint32 {
        return call.kind == DeviceCall::Kind::Control && call.ioControlCode == refusedCode ? lasterror::errorGenFailure
                                                                                           : 0;
    });
    // Begins as true so that the check below passes only if start really ran and returned false.
    bool started = true;
    QVERIFY2(ns.runInside([&] { started = tunnel->start(internetIndex, vpnIndex, apps); }, &error),
             qPrintable(error));
    QVERIFY(!started);
    QVERIFY(!tunnel->isRunning());
    QCOMPARE(driverSteps(), steps);
    for (QString line : std::as_const(expectedLines)) {
        line.replace("%vpn", QString::number(vpnIndex));
        QVERIFY2(lines().contains(line), qPrintable(line + "\n" + lines().join('\n')));
    }
}

void TestWindowsSplitTunnel::stopAndState()
{
    VELMORIN_REQUIRE_ROOT();
    const std::unique_ptr<WindowsSplitTunnel> tunnel = createDriverOnly();
    QVERIFY(tunnel);
    QCOMPARE(tunnel->getState(), int(StateInitialized));
    // Stopping succeeds even though the driver was only initialised and never running.
    QVERIFY(tunnel->stop());
    QCOMPARE(lines(), QStringList{"[DEBUG] Stopping Split tunnel successfull"});

    m_log->clear();
    // Refuses every control call, state reads included, as if the driver had stopped answering
    // while its device stays open.
    injectFaultForTesting([](const DeviceCall &call) -> quint32 {
        return call.kind == DeviceCall::Kind::Control ? lasterror::errorGenFailure : 0;
    });
    QVERIFY(!tunnel->stop());
    // An unreadable state is reported as -1, and isRunning must then say no and not keep an
    // earlier answer.
    QCOMPARE(tunnel->getState(), -1);
    QVERIFY(!tunnel->isRunning());
    QCOMPARE(lines(), QStringList{"[ERROR] Stopping Split tunnel not successfull"});
    // The stop, getState and isRunning calls above together give exactly two state-read errors, so
    // an added or a dropped read in one of them shows up here.
    QCOMPARE(utilsLines(), (QStringList{"[ERROR] getState response failure - A device attached to the system is not "
                                        "functioning.",
                                        "[ERROR] getState response failure - A device attached to the system is not "
                                        "functioning."}));

    const QStringList names{"STATE_UNKNOWN", "STATE_NONE", "STATE_STARTED", "STATE_INITIALIZED",
                            "STATE_READY", "STATE_RUNNING", "STATE_ZOMBIE", ""};
    // The table starts at state -1, so state s has its name at index s + 1: -1 finds index 0,
    // running (4) finds index 5, and 6, past the last known state, finds the empty name.
    for (int state = -1; state <= 6; ++state)
        QCOMPARE(WindowsSplitTunnel::stateName(state), names.at(state + 1));
    QCOMPARE(WindowsSplitTunnel::stateName(-2), QString());
}

// The moc output is included after this line because a class with Q_OBJECT is defined in a source
// file here; without it the class's meta-object code would be missing at link time.
VELMORIN_TEST_MAIN_IN_OWN_PID_NAMESPACE(TestWindowsSplitTunnel)
#include "tst_windowssplittunnel.moc"
