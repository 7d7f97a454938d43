#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The service control manager: one registry of services for the whole machine, kept in a
// state file that only root may write and every user may read, so the client tool, the
// service and the tunnel parent all see the same services.
//
// Starting an own-process service runs its command line as a real process under a small
// host program (the manager's part that waits for it): RUNNING while the process lives,
// STOPPED with its exit code once it ends, whichever program asked for the start. A
// kernel-driver service has state only. Every call sets the thread's last error
// (lasterror.h): 0 on success, otherwise the code the system's manager gives.
namespace servicemanager {

// The registry file; tests point it at a file of their own.
inline constexpr char registryPathVariable[] = "VELMORIN_SERVICE_REGISTRY";
QString registryPath();

// Access rights of the manager.
inline constexpr quint32 scManagerConnect = 0x0001;
inline constexpr quint32 scManagerCreateService = 0x0002;
inline constexpr quint32 scManagerEnumerateService = 0x0004;
inline constexpr quint32 scManagerLock = 0x0008;
inline constexpr quint32 scManagerQueryLockStatus = 0x0010;
inline constexpr quint32 scManagerModifyBootConfig = 0x0020;
inline constexpr quint32 scManagerAllAccess = 0xF003F;

// Access rights of a service.
inline constexpr quint32 serviceQueryConfig = 0x0001;
inline constexpr quint32 serviceChangeConfig = 0x0002;
inline constexpr quint32 serviceQueryStatus = 0x0004;
inline constexpr quint32 serviceEnumerateDependents = 0x0008;
inline constexpr quint32 serviceStart = 0x0010;
inline constexpr quint32 serviceStop = 0x0020;
inline constexpr quint32 servicePauseContinue = 0x0040;
inline constexpr quint32 serviceInterrogate = 0x0080;
inline constexpr quint32 serviceUserDefinedControl = 0x0100;
inline constexpr quint32 serviceAllAccess = 0xF01FF;

// Standard and generic rights, valid for both kinds of handle.
inline constexpr quint32 deleteAccess = 0x00010000;
inline constexpr quint32 readControl = 0x00020000;
inline constexpr quint32 standardRightsRead = readControl;
inline constexpr quint32 genericAll = 0x10000000;
inline constexpr quint32 genericExecute = 0x20000000;
inline constexpr quint32 genericWrite = 0x40000000;
inline constexpr quint32 genericRead = 0x80000000;

// Service types.
inline constexpr quint32 serviceKernelDriver = 0x00000001;
inline constexpr quint32 serviceWin32OwnProcess = 0x00000010;
// The type groups enumServicesStatusEx takes.
inline constexpr quint32 serviceDriver = 0x0000000B;
inline constexpr quint32 serviceWin32 = 0x00000030;

// The states enumServicesStatusEx takes: active is every state but stopped.
inline constexpr quint32 serviceActive = 0x1;
inline constexpr quint32 serviceInactive = 0x2;
inline constexpr quint32 serviceStateAll = 0x3;

// Start types.
inline constexpr quint32 serviceBootStart = 0;
inline constexpr quint32 serviceSystemStart = 1;
inline constexpr quint32 serviceAutoStart = 2;
inline constexpr quint32 serviceDemandStart = 3;
inline constexpr quint32 serviceDisabled = 4;

// Error control.
inline constexpr quint32 serviceErrorIgnore = 0;
inline constexpr quint32 serviceErrorNormal = 1;
inline constexpr quint32 serviceErrorSevere = 2;
inline constexpr quint32 serviceErrorCritical = 3;

// SID types (SERVICE_CONFIG_SERVICE_SID_INFO).
inline constexpr quint32 serviceSidTypeNone = 0;
inline constexpr quint32 serviceSidTypeUnrestricted = 1;
inline constexpr quint32 serviceSidTypeRestricted = 3;

// Current states.
inline constexpr quint32 serviceStopped = 1;
inline constexpr quint32 serviceStartPending = 2;
inline constexpr quint32 serviceStopPending = 3;
inline constexpr quint32 serviceRunning = 4;
inline constexpr quint32 serviceContinuePending = 5;
inline constexpr quint32 servicePausePending = 6;
inline constexpr quint32 servicePaused = 7;

// Controls and the controls a service accepts.
inline constexpr quint32 serviceControlStop = 1;
inline constexpr quint32 serviceControlInterrogate = 4;
inline constexpr quint32 serviceAcceptStop = 0x1;

// The account an own-process service runs as.
inline constexpr char localSystemAccount[] = "LocalSystem";

struct ServiceStatus
{
    quint32 serviceType = 0;
    quint32 currentState = 0;
    quint32 controlsAccepted = 0;
    quint32 win32ExitCode = 0;
    quint32 serviceSpecificExitCode = 0;
    quint32 checkPoint = 0;
    quint32 waitHint = 0;
};

// SERVICE_STATUS_PROCESS.
struct ServiceStatusProcess : ServiceStatus
{
    quint32 processId = 0;
    quint32 serviceFlags = 0;
};

// QUERY_SERVICE_CONFIG.
struct ServiceConfig
{
    quint32 serviceType = 0;
    quint32 startType = 0;
    quint32 errorControl = 0;
    // The image path: for an own-process service its command line, for a driver its file.
    QString binaryPathName;
    QStringList dependencies;
    QString serviceStartName;
    QString displayName;
};

// ENUM_SERVICE_STATUS_PROCESS.
struct EnumServiceStatusProcess
{
    QString serviceName;
    QString displayName;
    ServiceStatusProcess status;
};

// SC_HANDLE of the manager and of one service. They hold no system resource; closing one
// only makes it invalid.
class ServiceManagerHandle
{
public:
    bool isValid() const { return m_valid; }
    explicit operator bool() const { return m_valid; }
    quint32 access() const { return m_access; }

private:
    friend ServiceManagerHandle openSCManager(quint32 desiredAccess);
    friend void closeServiceHandle(ServiceManagerHandle &handle);
    bool m_valid = false;
    quint32 m_access = 0;
};

class ServiceHandle
{
public:
    bool isValid() const { return !m_name.isEmpty(); }
    explicit operator bool() const { return isValid(); }
    QString name() const { return m_name; }
    quint32 access() const { return m_access; }

private:
    friend class ServiceHandleAccess;
    QString m_name;
    quint32 m_access = 0;
};

// OpenSCManager on the local machine's active database. Rights that change anything
// (creating services, locking, boot configuration) are given to root only: error 5.
ServiceManagerHandle openSCManager(quint32 desiredAccess);

// OpenService: error 1060 when there is no such service, 5 when the rights asked for
// change, start or stop it and the caller is not root. Reading config and status is open
// to every user.
ServiceHandle openService(const ServiceManagerHandle &manager, const QString &serviceName, quint32 desiredAccess);

// CreateService for the local system account, with the dependencies in their order.
// Error 1073 when the name is taken, 1072 while a service of that name awaits deletion,
// 123 for an empty name or one holding a slash, 87 for another service type or start type.
ServiceHandle createService(const ServiceManagerHandle &manager, const QString &serviceName,
                            const QString &displayName, quint32 desiredAccess, quint32 serviceType,
                            quint32 startType, quint32 errorControl, const QString &binaryPathName,
                            const QStringList &dependencies = {});

// EnumServicesStatusEx (SC_ENUM_PROCESS_INFO) of the services whose type is in the type
// group and whose state is in the state group, by name; needs scManagerEnumerateService.
bool enumServicesStatusEx(const ServiceManagerHandle &manager, quint32 serviceType, quint32 serviceState,
                          QList<EnumServiceStatusProcess> *services);

// DeleteService: a stopped service goes at once, a running one once it has stopped
// (1072 for a second request meanwhile).
bool deleteService(const ServiceHandle &service);

// ChangeServiceConfig2 with SERVICE_CONFIG_DESCRIPTION and SERVICE_CONFIG_SERVICE_SID_INFO.
bool changeServiceDescription(const ServiceHandle &service, const QString &description);
bool changeServiceSidType(const ServiceHandle &service, quint32 sidType);

// QueryServiceConfig and QueryServiceConfig2 (description, SID type).
bool queryServiceConfig(const ServiceHandle &service, ServiceConfig *config);
bool queryServiceDescription(const ServiceHandle &service, QString *description);
bool queryServiceSidType(const ServiceHandle &service, quint32 *sidType);

// QueryServiceStatus and QueryServiceStatusEx (SC_STATUS_PROCESS_INFO). The state is the
// one last recorded: a service whose process vanished without its host noticing (the
// machine restarted, the host was killed) keeps it until it is stopped or started again.
bool queryServiceStatus(const ServiceHandle &service, ServiceStatus *status);
bool queryServiceStatusEx(const ServiceHandle &service, ServiceStatusProcess *status);

// StartService without arguments. Services it depends on that the registry knows are
// started first (1068 when one cannot be); names it does not know stand for the system's
// own services, which always run. For an own-process service it returns once the process
// has been started and has either lived through a short start window (RUNNING) or ended
// within it (STOPPED with its exit code, as a service that fails while it starts never
// reports RUNNING); 2 when its program cannot be run, 1053 when the host does not answer
// within 30 s, 1056 while an earlier start still lives, 1058 when disabled.
bool startService(const ServiceHandle &service);

// ControlService: stop asks the process to end (SIGTERM) and reports STOP_PENDING, or
// STOPPED at once when it is already gone; interrogate reports the status. 1062 when the
// service is not running, 1061 while it is starting, 1052 for any other control.
bool controlService(const ServiceHandle &service, quint32 control, ServiceStatus *status);

// CloseServiceHandle.
void closeServiceHandle(ServiceManagerHandle &handle);
void closeServiceHandle(ServiceHandle &handle);

// SetServiceStatus with SERVICE_RUNNING, from the program of an own-process service that
// the manager started: the service has started, and the manager counts it as running from
// now on rather than after the short start window (a program that never reports is counted
// so once it has lived through that window). Once per process; error 6 (nothing happens)
// in a process the manager did not start, or after the report was made.
bool reportServiceRunning();

// How the started program finds the manager's side of its status: the variable names a
// descriptor it writes the report byte to.
inline constexpr char serviceStatusFdVariable[] = "VELMORIN_SERVICE_STATUS_FD";
inline constexpr char serviceRunningReport = 'R';

// Test hook: records the state and process id of an existing service as if its host had
// reported them (a wedged service is one whose process died without that being noticed).
bool setServiceStatusForTesting(const QString &serviceName, quint32 currentState, qint64 processId);

} // namespace servicemanager
