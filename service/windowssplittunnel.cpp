/*
 * Brings the split-tunnel driver into use and talks to it through its device. create() rules out
 * conflicts, installs and starts the driver service if needed, opens the device and initialises
 * the driver; only then does an object exist, and it owns the open device. start() then moves the
 * driver forward one control request at a time: processes, applications, addresses. The driver's
 * state is not cached: each decision asks the driver again through getState(). Failures are
 * reported as false or null with the cause left in the last error, which is why it is read before
 * further calls are made.
 */
#include "windowssplittunnel.h"

#include "lasterror/lasterror.h"
#include "logger.h"
#include "servicemanager/servicemanager.h"
#include "windowsservicemanager.h"
#include "windowsutils.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QtEndian>

namespace sm = servicemanager;
using namespace splittunnel;

namespace {

const Logger logger(QStringLiteral("WindowsSplitTunnel"));

// create() looks the driver up, installs it and starts it under this one name. Changing it would
// leave an already installed service behind under the old name.
const QString driverServiceName = QStringLiteral("VelmorinSplitTunnel");
const QString driverServiceDisplayName = QStringLiteral("Velmorin Split Tunnel Service");
const QString legacyServiceName = QStringLiteral("OstreloVPNSplitTunnel");
// Another product whose copy of the driver would fight ours over the device.
const QString conflictingServiceName = QStringLiteral("MullvadVPN");

// False only when the manager says there is no such service (1060).
bool serviceExists(const QString &name, quint32 managerAccess)
{
    const sm::ServiceManagerHandle manager = sm::openSCManager(managerAccess);
    const sm::ServiceHandle service = sm::openService(manager, name, sm::serviceQueryStatus);
    // The last error is consulted only when no handle came back, since a successful call need not
    // reset it. Other failures, such as denied access, count as "exists", so that doubt never
    // leads to installing a second copy.
    return service || lasterror::lastError() != lasterror::errorServiceDoesNotExist;
}

// Sends a request that has no answer beyond success or failure. Codes without a payload go out
// with a null pointer and length 0. The byte count is not used, but Windows requires somewhere to
// put it when the call is synchronous.
bool control(const devices::DeviceHandle &device, quint32 code, const QByteArray &input = {})
{
    quint32 returned = 0;
    return devices::deviceIoControl(device, code, input.isEmpty() ? nullptr : input.constData(),
                                    quint32(input.size()), nullptr, 0, &returned);
}

// Sharing for reading and writing lets the open succeed while another handle to the device is in
// use, and openExisting means a missing device is a failure. Callers test the handle for that.
devices::DeviceHandle openDevice()
{
    return devices::createFile(QString::fromLatin1(deviceName), devices::genericRead | devices::genericWrite,
                               devices::fileShareRead | devices::fileShareWrite, devices::openExisting, 0);
}

} // namespace

// Takes over a device that create() has already opened and initialised, so the other methods can
// send requests without a setup step of their own.
WindowsSplitTunnel::WindowsSplitTunnel(devices::DeviceHandle device) : m_device(std::move(device)) {}

// Sends no stop request to the driver; a caller that wants splitting ended by request calls stop()
// first.
WindowsSplitTunnel::~WindowsSplitTunnel()
{
    devices::closeHandle(m_device);
    removeLegacyService();
}

// The steps build on each other: conflicts are checked before anything is installed, the service
// has to run before the device can be expected, and the device must be open before initDriver(). A
// null result from any step ends the attempt.
std::unique_ptr<WindowsSplitTunnel> WindowsSplitTunnel::create(WindowsFirewall *firewall)
{
    if (!firewall) {
        logger.error() << "Failed to did not pass a WindowsFirewall obj"
                       << "The Driver cannot work with the sublayer not created";
        return nullptr;
    }
    removeLegacyService();

    {
        const sm::ServiceManagerHandle manager = sm::openSCManager(sm::scManagerEnumerateService);
        const sm::ServiceHandle other = sm::openService(manager, conflictingServiceName, sm::genericRead);
        if (lasterror::lastError() != lasterror::errorServiceDoesNotExist) {
            WindowsUtils::logWindowsError(QStringLiteral("Mullvad Detected - Disabling SplitTunnel: "));
            logger.error() << "Conflict detected, abort Split-Tunnel init.";
            return nullptr;
        }
    }

    const bool deviceExists = devices::fileExists(QString::fromLatin1(deviceName));
    if (deviceExists) {
        // A device that exists while neither of our services does was created by someone else's
        // driver. The legacy name still counts as ours even after the removal above, because
        // Windows only marks a service for deletion until it has stopped and its handles are
        // closed.
        if (!serviceExists(driverServiceName, sm::scManagerConnect)
            && !serviceExists(legacyServiceName, sm::scManagerConnect)) {
            logger.error() << "Conflict detected, abort Split-Tunnel init.";
            return nullptr;
        }
    } else {
        logger.info() << "No Split-Tunnel Conflict detected, continue.";
    }

    // Installation needs both signs to be missing. An existing device already proves that a driver
    // is loaded, and the service check is then skipped.
    if (!deviceExists && !serviceExists(driverServiceName, sm::scManagerAllAccess)) {
        logger.debug() << "Driver is not Installed, doing so";
        if (!installDriver()) {
            WindowsUtils::logWindowsError(QStringLiteral("Failed to install Driver"));
            return nullptr;
        }
        logger.debug() << "Driver installed";
    } else {
        logger.debug() << "Driver was installed";
    }

    // Deleted before this returns.
    const std::unique_ptr<WindowsServiceManager> service(WindowsServiceManager::create(driverServiceName));
    if (!service) {
        logger.error() << "WindowsServiceManager was unable fo find Split Tunnel service?";
        return nullptr;
    }
    if (service->queryStatus().currentState != sm::serviceRunning) {
        logger.debug() << "Driver is not running, starting it";
        // A failed start is only a warning because opening the device below is the real test of
        // whether the driver can be used.
        if (!service->startService())
            logger.warning() << "Split Tunnel service start failed, probing the device directly";
    }

    // If the device does not open, the service is stopped and started once and the open is tried
    // again. A second failure is final, so this cannot loop.
    devices::DeviceHandle device = openDevice();
    if (!device) {
        logger.error() << "Failed to open the driver device, err=" << lasterror::lastError();
        WindowsUtils::logWindowsError(QStringLiteral("Failed to open Driver: "));
        logger.info() << "Failed to open driver, attempting only once to reboot driver";
        if (!service->stopService()) {
            logger.error() << "Unable stop driver";
            return nullptr;
        }
        logger.info() << "Stopped driver, starting it again.";
        if (!service->startService()) {
            logger.error() << "Unable start driver";
            return nullptr;
        }
        logger.info() << "Opening again.";
        device = openDevice();
        if (!device) {
            logger.error() << "Opening Failed again, sorry! err=" << lasterror::lastError();
            return nullptr;
        }
    }

    // Runs before the object is built, which is why initDriver() and the getState() it uses are
    // static and take the device as an argument.
    if (!initDriver(device)) {
        logger.error() << "Failed to init driver";
        return nullptr;
    }
    logger.debug() << "Connected to the Driver";
    // The constructor is private, so std::make_unique could not call it; the object is created
    // here and wrapped at once.
    return std::unique_ptr<WindowsSplitTunnel>(new WindowsSplitTunnel(std::move(device)));
}

// Only registers the driver file that lies next to the service's executable. Starting the driver
// is left to create().
bool WindowsSplitTunnel::installDriver()
{
    const QString driverFile =
        QFileInfo(QCoreApplication::applicationDirPath() + u'/' + QLatin1String(driverFileName)).absoluteFilePath();
    // Checked first so that no service is registered for a file that is not there. The last error
    // is set by hand because a failed isFile() is no system error that create() could log.
    if (!QFileInfo(driverFile).isFile()) {
        logger.error() << "Split Tunnel Driver File not found " + driverFile;
        lasterror::setLastError(lasterror::errorFileNotFound);
        return false;
    }
    const sm::ServiceManagerHandle manager = sm::openSCManager(sm::scManagerAllAccess);
    // Automatic start makes Windows load the driver at each boot, so later runs normally find it
    // installed and running. Registering it does not start it now.
    sm::ServiceHandle service =
        sm::createService(manager, driverServiceName, driverServiceDisplayName, sm::serviceAllAccess,
                          sm::serviceKernelDriver, sm::serviceAutoStart, sm::serviceErrorNormal, driverFile);
    if (!service)
        return false;
    // create() goes on to open the service by name, so this handle is not needed any longer.
    sm::closeServiceHandle(service);
    return true;
}

// Best effort: a missing service or insufficient rights leaves things as they are without a
// message, and callers are not told. That makes it harmless to run at both ends of the object's
// life.
void WindowsSplitTunnel::removeLegacyService()
{
    const sm::ServiceManagerHandle manager = sm::openSCManager(sm::scManagerAllAccess);
    const sm::ServiceHandle legacy = sm::openService(manager, legacyServiceName, sm::deleteAccess);
    if (legacy && sm::deleteService(legacy))
        logger.info() << "Legacy OstreloVPNSplitTunnel service removed";
}

int WindowsSplitTunnel::getState()
{
    return getState(m_device);
}

int WindowsSplitTunnel::getState(const devices::DeviceHandle &device)
{
    if (!device) {
        logger.debug() << "Can't query State from non Opened Driver";
        return StateUnknown;
    }
    // The buffer starts zeroed, and an empty answer is rejected below, since it would otherwise be
    // read as a genuine state 0.
    char output[stateOutputSize] = {};
    quint32 returned = 0;
    if (!devices::deviceIoControl(device, ioctlGetState, nullptr, 0, output, sizeof output, &returned)) {
        WindowsUtils::logWindowsError(QStringLiteral("getState response failure"));
        return StateUnknown;
    }
    if (returned == 0) {
        WindowsUtils::logWindowsError(QStringLiteral("getState response is empty"));
        return StateUnknown;
    }
    // The state is the first four bytes, lowest byte first: 04 00 00 00 reads as 4. The output
    // buffer must therefore never be smaller than four bytes.
    return qFromLittleEndian<qint32>(output);
}

// For log messages. A number with no case here gives an empty string, not StateUnknown's name.
QString WindowsSplitTunnel::stateName(int state)
{
    switch (state) {
    case StateUnknown:
        return QStringLiteral("STATE_UNKNOWN");
    case StateNone:
        return QStringLiteral("STATE_NONE");
    case StateStarted:
        return QStringLiteral("STATE_STARTED");
    case StateInitialized:
        return QStringLiteral("STATE_INITIALIZED");
    case StateReady:
        return QStringLiteral("STATE_READY");
    case StateRunning:
        return QStringLiteral("STATE_RUNNING");
    case StateZombie:
        return QStringLiteral("STATE_ZOMBIE");
    default:
        return {};
    }
}

bool WindowsSplitTunnel::initDriver(const devices::DeviceHandle &device)
{
    int state = getState(device);
    if (state == StateUnknown) {
        logger.debug() << "Cannot check if driver is initialized";
        return false;
    }
    // A driver left configured by an earlier run has to be reset before it can be initialised
    // again. The comparison relies on the state constants being numbered in the order the driver
    // passes through them.
    if (state > StateStarted) {
        logger.debug() << "Driver already initialized: " << state;
        if (control(device, ioctlReset))
            logger.debug() << "Reset Split tunnel successfull";
        else
            logger.error() << "Reset Split tunnel not successfull";
        // The result of the reset request is only logged. The state read afterwards decides, and a
        // driver still past StateStarted is given up.
        state = getState(device);
        logger.debug() << "New state after reset:" << state;
        if (state > StateStarted) {
            logger.debug() << "Reset unsuccesfull";
            return false;
        }
    }
    if (!control(device, ioctlInitialize)) {
        // Saved before the next steps, because the state query in the log line makes a device call
        // of its own that can replace the last error.
        const quint32 error = lasterror::lastError();
        logger.error() << "Driver init failed err -" << error;
        logger.error() << "State:" << getState(device);
        return false;
    }
    logger.debug() << "Driver initialized" << getState(device);
    return true;
}

// Each step depends on the state the driver reports, so a driver that is already past a stage
// skips it and a repeated start only sends applications and addresses. A failure returns at once
// without undoing what earlier steps sent.
bool WindowsSplitTunnel::start(int inetAdapterIndex, int vpnAdapterIndex, const QStringList &appPaths)
{
    logger.debug() << "Starting SplitTunnel";
    if (getState() == StateStarted) {
        logger.debug() << "Driver needs Init Call";
        if (!control(m_device, ioctlInitialize)) {
            logger.error() << "Driver init failed";
            return false;
        }
    }

    if (getState() == StateInitialized) {
        logger.debug() << "State is Init, requires process config";
        const QByteArray processes = buildProcessSnapshot();
        if (processes.isEmpty()) {
            logger.error() << "Failed to build a process snapshot for the driver";
            return false;
        }
        if (!control(m_device, ioctlRegisterProcesses, processes)) {
            logger.error() << "Failed to set Process Config";
            return false;
        }
        logger.debug() << "Set Process Config ok || new State:" << stateName(getState());
    }
    // An accepted request does not prove that the driver moved on. If it still reports
    // StateInitialized, the process list had no effect and the later requests are not sent.
    if (getState() == StateInitialized) {
        logger.warning() << "Driver is still not ready after process list send";
        return false;
    }
    logger.debug() << "Driver is  ready || new State:" << stateName(getState());

    // An empty list is skipped, because setAppConfig() treats an empty buffer as a failure; the
    // driver then keeps whatever application list it has. Applications go before addresses, so a
    // bad list ends the start before any address is registered.
    if (!appPaths.isEmpty() && !setAppConfig(appPaths)) {
        logger.error() << "Failed to push the app exclusions, not engaging the driver";
        return false;
    }

    const QByteArray addresses = buildAddressConfig(inetAdapterIndex, vpnAdapterIndex);
    if (addresses.isEmpty()) {
        logger.error() << "Failed to resolve adapter addresses; internet adapter:" << inetAdapterIndex
                       << "vpn adapter:" << vpnAdapterIndex;
        return false;
    }
    if (!control(m_device, ioctlRegisterAddresses, addresses)) {
        const quint32 error = lasterror::lastError();
        logger.error() << "Failed to set Network Config, error:" << error << "state:" << stateName(getState());
        return false;
    }
    logger.debug() << "New Network Config Applied || new State:" << stateName(getState());
    return true;
}

bool WindowsSplitTunnel::setAppConfig(const QStringList &appPaths)
{
    logger.debug() << "Pushing new Ruleset for Split-Tunnel " << stateName(getState());
    const QByteArray configuration = buildAppConfig(appPaths);
    // An empty buffer means that none of the paths could be used. It is refused here and not sent,
    // as control() would turn it into a request without input.
    if (configuration.isEmpty()) {
        logger.error() << "No valid application paths for the split-tunnel driver:" << appPaths.join(u", ");
        return false;
    }
    if (!control(m_device, ioctlSetConfiguration, configuration)) {
        const quint32 error = lasterror::lastError();
        WindowsUtils::logWindowsError(QStringLiteral("Set Config Failed:"));
        logger.error() << "Failed to set Config err code " << error;
        return false;
    }
    logger.debug() << "New Configuration applied: " << stateName(getState());
    return true;
}

// The request is sent whatever state the driver is in, and a refusal by the driver is passed on as
// false.
bool WindowsSplitTunnel::stop()
{
    if (!control(m_device, ioctlStopSplitting)) {
        logger.error() << "Stopping Split tunnel not successfull";
        return false;
    }
    logger.debug() << "Stopping Split tunnel successfull";
    return true;
}

// A failed query gives StateUnknown and so counts as not running, as does a driver that is ready
// but not yet splitting.
bool WindowsSplitTunnel::isRunning()
{
    return getState() == StateRunning;
}
