/*
 * Carries out the service calls on a registry that is loaded afresh from disk for the work at
 * hand, so a handle holds no more than a name or a validity flag and the rights granted when it
 * was opened. Queries load and copy out without the lock; changes go through updateRecord or take
 * RegistryLock themselves, then load, edit the record and save before letting go. Starting an
 * own-process service also launches a host process, and the two sides take turns through the
 * report pipe and the lock. From then on the host writes the service's start and end into the same
 * registry. reportServiceRunning runs on the other side, inside the started program.
 */
#include "servicemanager/servicemanager.h"

#include "lasterror/lasterror.h"
#include "servicemanager/serviceregistry_linux.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QSet>

#include <cerrno>
#include <csignal>
#include <mutex>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

// Handed to the host unchanged; the host builds the service's own environment from it.
extern char **environ;

namespace servicemanager {

using detail::ProcessIdentity;
using detail::Registry;
using detail::RegistryLock;
using detail::ServiceRecord;
using lasterror::fail;
using lasterror::succeed;

// The friend through which the free functions here fill and clear a ServiceHandle, whose fields
// are private. The name doubles as the validity flag: make needs a non-empty one, and reset
// invalidates the handle by clearing it.
class ServiceHandleAccess
{
public:
    static ServiceHandle make(const QString &name, quint32 access)
    {
        ServiceHandle handle;
        handle.m_name = name;
        handle.m_access = access;
        return handle;
    }
    static void reset(ServiceHandle &handle)
    {
        handle.m_name.clear();
        handle.m_access = 0;
    }
};

namespace {

// As long as the system's manager waits for a service process to report its start.
constexpr int startReportTimeoutMs = 30000;

// The generic rights as the manager maps them for its own handles and for services.
quint32 mapManagerAccess(quint32 access)
{
    // For example, genericRead alone (0x80000000) becomes 0x20014: read control, enumerate and
    // query lock status. That lies within what everyone may have, while genericWrite becomes 0x22
    // and is left to root.
    if (access & genericRead)
        access |= standardRightsRead | scManagerEnumerateService | scManagerQueryLockStatus;
    if (access & genericWrite)
        access |= scManagerCreateService | scManagerModifyBootConfig;
    if (access & genericExecute)
        access |= scManagerConnect | scManagerLock;
    if (access & genericAll)
        access |= scManagerAllAccess;
    // The generic bits must go once they are mapped: they are in no set of everyone's rights, so a
    // leftover one would make mayHave refuse every caller but root.
    return access & ~(genericRead | genericWrite | genericExecute | genericAll);
}

// Works as mapManagerAccess does, with the service's bits. genericRead gives 0x2008D, which any
// user may hold; genericExecute gives 0x170, whose start, stop and pause bits are root's.
quint32 mapServiceAccess(quint32 access)
{
    if (access & genericRead)
        access |= standardRightsRead | serviceQueryConfig | serviceQueryStatus | serviceInterrogate
                  | serviceEnumerateDependents;
    if (access & genericWrite)
        access |= serviceChangeConfig;
    if (access & genericExecute)
        access |= serviceStart | serviceStop | servicePauseContinue | serviceUserDefinedControl;
    if (access & genericAll)
        access |= serviceAllAccess;
    return access & ~(genericRead | genericWrite | genericExecute | genericAll);
}

// What every user may do; the rest is root's, as the system gives it to administrators.
constexpr quint32 managerRightsOfEveryone =
    scManagerConnect | scManagerEnumerateService | scManagerQueryLockStatus | readControl;
// Start, stop, pause, change and delete are absent, so asking for one of them, even beside
// harmless rights, makes openService refuse the whole request for an ordinary user.
constexpr quint32 serviceRightsOfEveryone = serviceQueryConfig | serviceQueryStatus | serviceEnumerateDependents
                                            | serviceInterrogate | serviceUserDefinedControl | readControl;

// Expects rights that are already mapped. The answer is all or nothing: excess rights are not
// trimmed from the request, they fail it.
bool mayHave(quint32 mapped, quint32 rightsOfEveryone)
{
    return geteuid() == 0 || (mapped & ~rightsOfEveryone) == 0;
}

// Judges by the rights stored in the handle, not by who calls now. Success leaves the last error
// untouched, so the caller has to set it through succeed or fail when its own work is done.
bool checkAccess(const ServiceHandle &service, quint32 right)
{
    if (!service.isValid())
        return fail(lasterror::errorInvalidHandle);
    if (!(service.access() & right))
        return fail(lasterror::errorAccessDenied);
    return true;
}

// Reads the registry and finds the handle's service; false with the error set.
ServiceRecord *loadRecord(Registry &registry, const QString &name)
{
    // The returned record belongs to the caller's registry: edits made through it are what
    // registry.save() writes, and it must not be used after that registry is gone.
    if (!registry.load())
        return nullptr;
    ServiceRecord *record = registry.find(name);
    if (!record)
        lasterror::setLastError(lasterror::errorServiceDoesNotExist);
    return record;
}

// Changes one service's record under the writers' lock; the registry is saved when
// change returns true (false: its error is set and nothing is written).
template <typename Change>
bool updateRecord(const QString &name, Change change)
{
    // The lock comes before the load and is held past the save. Loading first would let another
    // writer save in between, and this save would then undo that change.
    RegistryLock lock;
    if (!lock.isLocked())
        return false;
    Registry registry;
    ServiceRecord *record = loadRecord(registry, name);
    if (!record || !change(registry, *record))
        return false;
    return registry.save() ? succeed() : false;
}

// At most 256 UTF-16 units, with neither kind of slash. An empty name must be refused because a
// ServiceHandle with one counts as invalid.
bool validName(const QString &name)
{
    return !name.isEmpty() && name.size() <= 256 && !name.contains(u'/') && !name.contains(u'\\');
}

// Reads exactly size bytes or fails on timeout, error or end of file. The caller's clock covers
// the whole exchange, not each read: if the host's id took 2 s to arrive, 28 s remain for its
// result.
bool readFully(int fd, void *buffer, size_t size, const QElapsedTimer &clock)
{
    size_t done = 0;
    while (done < size) {
        const qint64 left = startReportTimeoutMs - clock.elapsed();
        if (left <= 0)
            return false;
        pollfd item{fd, POLLIN, 0};
        const int ready = poll(&item, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return false;
        // A pipe may deliver the value in pieces, so a failure can leave the buffer partly
        // overwritten; callers must not use its content then.
        const ssize_t count = read(fd, static_cast<char *>(buffer) + done, size - done);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += size_t(count);
    }
    return true;
}

// Starts the host program detached from the caller (its own session, reparented away
// from us, so no caller ever keeps a zombie of it); fd 3 of the host is the report pipe.
// Between fork and exec only async-signal-safe calls: the caller may have threads.
qint64 spawnHost(const QString &serviceName, int reportWriteFd)
{
    // The strings are built before the fork, because allocating memory is not async-signal-safe
    // and the child may not do it.
    const QByteArray program = QFile::encodeName(detail::hostProgramPath());
    const QByteArray name = serviceName.toUtf8();
    char *const argv[] = {const_cast<char *>(program.constData()), const_cast<char *>("--service"),
                          const_cast<char *>(name.constData()), nullptr};
    int pidPipe[2];
    if (pipe2(pidPipe, O_CLOEXEC) != 0)
        return -1;
    const pid_t intermediate = fork();
    if (intermediate < 0) {
        close(pidPipe[0]);
        close(pidPipe[1]);
        return -1;
    }
    if (intermediate == 0) {
        // The new session cuts the host off from the caller's terminal. The host is forked after
        // this, so it is not the session leader and cannot gain a controlling terminal by opening
        // one.
        setsid();
        const pid_t host = fork();
        if (host == 0) {
            // A blocked mask and ignored signals survive exec. Without this reset a caller that
            // blocks SIGTERM would pass that on to the host and, through it, to the service.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber)
                signal(signalNumber, SIG_DFL);
            // dup2 gives a copy without the close-on-exec flag, but does nothing when both numbers
            // are equal. A pipe that already sits at 3 therefore needs the flag cleared by hand,
            // or exec would close it.
            if (reportWriteFd == 3)
                fcntl(3, F_SETFD, 0);
            else
                dup2(reportWriteFd, 3);
            const int null = open("/dev/null", O_RDWR);
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            // Closes everything from 4 upwards, so descriptors the caller opened without
            // close-on-exec do not stay open for as long as the service runs.
            syscall(SYS_close_range, 4U, ~0U, 0U);
            execve(argv[0], argv, environ);
            _exit(127);
        }
        // The intermediate passes on the host's id, or -1 if the second fork failed. It leaves
        // with _exit so that the caller's exit handlers and buffered output are not run a second
        // time.
        const qint64 reported = host;
        (void)!write(pidPipe[1], &reported, sizeof reported);
        _exit(0);
    }
    // Our copy of the write end must be closed before reading, otherwise the read would not see
    // end of file if the intermediate died without writing.
    close(pidPipe[1]);
    qint64 host = -1;
    if (read(pidPipe[0], &host, sizeof host) != qint64(sizeof host))
        host = -1;
    close(pidPipe[0]);
    int status = 0;
    while (waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    return host;
}

// Called with the lock held and a registry loaded under it. The host sends its process id before
// it asks for the lock, so the id can be recorded and saved here first; once the lock is released,
// the host loads the registry and finds itself named in the record. Its second message is the
// result code, sent when the start is settled.
bool startOwnProcess(RegistryLock &lock, Registry &registry, ServiceRecord &record)
{
    // Checked ahead because a failed exec in the host would show up only as a closed pipe, and so
    // as error 1053 instead of 2.
    if (!QFileInfo(detail::hostProgramPath()).isExecutable())
        return fail(lasterror::errorFileNotFound);
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return fail(lasterror::errorNotEnoughMemory);
    QElapsedTimer clock;
    clock.start();
    const qint64 spawned = spawnHost(record.name, report[1]);
    // Leaves the host's side as the holder of the write end, so that its death ends the reads
    // below at once and not after 30 s.
    close(report[1]);
    qint64 hostId = -1;
    // The id from the pipe must match the one fork gave. Nothing has been saved yet, so a failure
    // here leaves the stored record as it was.
    if (spawned <= 0 || !readFully(report[0], &hostId, sizeof hostId, clock) || hostId != spawned) {
        close(report[0]);
        return fail(lasterror::errorServiceRequestTimeout);
    }
    // Clears what the previous run left, so that a query during the start shows neither an old
    // exit code nor an old process id. Refusing all controls matches START_PENDING, which takes no
    // stop.
    record.status.currentState = serviceStartPending;
    record.status.controlsAccepted = 0;
    record.status.win32ExitCode = 0;
    record.status.serviceSpecificExitCode = 0;
    record.process = {};
    record.host = ProcessIdentity::of(hostId);
    if (!registry.save()) {
        // The error is kept aside because close and whatever else runs before fail could change
        // it.
        const quint32 error = lasterror::lastError();
        close(report[0]);
        return fail(error); // the host finds itself unrecorded and ends
    }
    lock.unlock(); // the host records the process under the lock
    quint32 result = lasterror::errorServiceRequestTimeout;
    // A read that broke off may have filled part of result, so it is set again here.
    if (!readFully(report[0], &result, sizeof result, clock))
        result = lasterror::errorServiceRequestTimeout;
    close(report[0]);
    return result == lasterror::errorSuccess ? succeed() : fail(result);
}

// Starts the dependencies depth first, then the service itself. visited is shared by the whole
// walk, so a service that two others depend on is handled once; a failure ends the walk, so a name
// found there is either still being started or already dealt with. A service that already lives is
// a success for a dependency, but error 1056 for the one asked for.
bool startByName(const QString &name, bool asDependency, QSet<QString> &visited)
{
    if (visited.contains(name))
        return true; // a cycle: the one already being started
    visited.insert(name);

    QStringList dependencies;
    {
        // This first look takes no lock. The lock must not be held while dependencies start, since
        // each start takes it for itself and the dependency's host needs it to record the process.
        Registry registry;
        ServiceRecord *record = loadRecord(registry, name);
        if (!record)
            return false;
        if (record->markedForDelete)
            return fail(lasterror::errorServiceMarkedForDelete);
        if (record->config.startType == serviceDisabled)
            return fail(lasterror::errorServiceDisabled);
        if (record->isLive())
            return asDependency ? succeed() : fail(lasterror::errorServiceAlreadyRunning);
        dependencies = record->config.dependencies;
    }
    for (const QString &dependency : std::as_const(dependencies)) {
        Registry registry;
        if (!registry.load())
            return false;
        if (!registry.find(dependency))
            continue; // one of the system's own services
        // The dependency's own error is replaced by 1068, so the caller learns that a dependency
        // failed but not why.
        if (!startByName(dependency, true, visited))
            return fail(lasterror::errorServiceDependencyFail);
    }

    RegistryLock lock;
    if (!lock.isLocked())
        return false;
    Registry registry;
    ServiceRecord *record = loadRecord(registry, name);
    if (!record)
        return false;
    // Asked again under the lock, because another program may have started the service while its
    // dependencies were coming up.
    if (record->isLive())
        return asDependency ? succeed() : fail(lasterror::errorServiceAlreadyRunning);
    // A driver has no process or host: once its image file is found to exist, the start is just a
    // change of state.
    if (record->config.serviceType == serviceKernelDriver) {
        if (!QFileInfo(record->config.binaryPathName).isFile())
            return fail(lasterror::errorFileNotFound);
        record->status.currentState = serviceRunning;
        record->status.controlsAccepted = serviceAcceptStop;
        record->status.win32ExitCode = 0;
        record->status.serviceSpecificExitCode = 0;
        return registry.save() ? succeed() : false;
    }
    return startOwnProcess(lock, registry, *record);
}

// Returns false when the process is gone or cannot be signalled. The pidfd stays tied to one
// process even if its number is reused later.
bool signalTerminate(const ProcessIdentity &process)
{
    const int pidFd = int(syscall(SYS_pidfd_open, pid_t(process.processId), 0));
    if (pidFd < 0)
        return false;
    // Checked after the pidfd is held, so the signal reaches the recorded process or none.
    const bool sent = process.isAlive() && syscall(SYS_pidfd_send_signal, pidFd, SIGTERM, nullptr, 0) == 0;
    close(pidFd);
    return sent;
}

} // namespace

ServiceManagerHandle openSCManager(quint32 desiredAccess)
{
    ServiceManagerHandle handle;
    const quint32 access = mapManagerAccess(desiredAccess);
    if (!mayHave(access, managerRightsOfEveryone)) {
        fail(lasterror::errorAccessDenied);
        return handle;
    }
    // Loaded only to find out whether the registry can be read; the handle keeps nothing of it.
    Registry registry;
    if (!registry.load())
        return handle;
    handle.m_valid = true;
    handle.m_access = access;
    succeed();
    return handle;
}

ServiceHandle openService(const ServiceManagerHandle &manager, const QString &serviceName, quint32 desiredAccess)
{
    if (!manager.isValid()) {
        fail(lasterror::errorInvalidHandle);
        return {};
    }
    Registry registry;
    // Existence is checked before rights, so an unknown name gives 1060 even to a caller who would
    // be refused the access.
    if (!loadRecord(registry, serviceName))
        return {};
    const quint32 access = mapServiceAccess(desiredAccess);
    if (!mayHave(access, serviceRightsOfEveryone)) {
        fail(lasterror::errorAccessDenied);
        return {};
    }
    succeed();
    return ServiceHandleAccess::make(serviceName, access);
}

ServiceHandle createService(const ServiceManagerHandle &manager, const QString &serviceName,
                            const QString &displayName, quint32 desiredAccess, quint32 serviceType,
                            quint32 startType, quint32 errorControl, const QString &binaryPathName,
                            const QStringList &dependencies)
{
    if (!manager.isValid()) {
        fail(lasterror::errorInvalidHandle);
        return {};
    }
    if (!(manager.access() & scManagerCreateService)) {
        fail(lasterror::errorAccessDenied);
        return {};
    }
    if (!validName(serviceName)) {
        fail(lasterror::errorInvalidName);
        return {};
    }
    const bool ownProcess = serviceType == serviceWin32OwnProcess;
    // An own-process service takes start types 2 to 4 (automatic, demand, disabled); boot and
    // system start, 0 and 1, are left to drivers. The values are unsigned, so a driver needs no
    // lower bound.
    const bool validStart = ownProcess ? (startType >= serviceAutoStart && startType <= serviceDisabled)
                                       : startType <= serviceDisabled;
    if ((!ownProcess && serviceType != serviceKernelDriver) || !validStart || errorControl > serviceErrorCritical
        || binaryPathName.isEmpty()) {
        fail(lasterror::errorInvalidParameter);
        return {};
    }
    RegistryLock lock;
    if (!lock.isLocked())
        return {};
    Registry registry;
    if (!registry.load())
        return {};
    if (const ServiceRecord *existing = registry.find(serviceName)) {
        fail(existing->markedForDelete ? lasterror::errorServiceMarkedForDelete : lasterror::errorServiceExists);
        return {};
    }
    ServiceRecord record;
    record.name = serviceName;
    record.config.displayName = displayName.isEmpty() ? serviceName : displayName;
    record.config.serviceType = serviceType;
    record.config.startType = startType;
    record.config.errorControl = errorControl;
    record.config.binaryPathName = binaryPathName;
    record.config.dependencies = dependencies;
    record.config.serviceStartName = ownProcess ? QString::fromLatin1(localSystemAccount) : QString();
    record.status.serviceType = serviceType;
    record.status.currentState = serviceStopped;
    registry.insert(record);
    if (!registry.save())
        return {};
    succeed();
    // No mayHave check is needed for these rights: the manager handle carries
    // scManagerCreateService, which openSCManager grants to root alone.
    return ServiceHandleAccess::make(serviceName, mapServiceAccess(desiredAccess));
}

bool enumServicesStatusEx(const ServiceManagerHandle &manager, quint32 serviceType, quint32 serviceState,
                          QList<EnumServiceStatusProcess> *services)
{
    // Bits outside the two state groups are refused, and so is 0, which could match nothing.
    if (!services || (serviceState & ~serviceStateAll) || serviceState == 0)
        return fail(lasterror::errorInvalidParameter);
    if (!manager.isValid())
        return fail(lasterror::errorInvalidHandle);
    if (!(manager.access() & scManagerEnumerateService))
        return fail(lasterror::errorAccessDenied);
    Registry registry;
    if (!registry.load())
        return false;
    // Cleared only now, so a call that fails leaves the caller's list as it was.
    services->clear();
    for (const ServiceRecord &record : registry.records()) {
        // The group is a bit mask: serviceWin32 (0x30) matches an own-process service (0x10), and
        // serviceDriver (0x0B) matches a kernel driver (0x01).
        if (!(record.config.serviceType & serviceType))
            continue;
        // Pending states count as active too, so a service that is starting or stopping is listed
        // with the running ones.
        const bool active = record.status.currentState != serviceStopped;
        if (!(serviceState & (active ? serviceActive : serviceInactive)))
            continue;
        EnumServiceStatusProcess entry;
        entry.serviceName = record.name;
        entry.displayName = record.config.displayName;
        static_cast<ServiceStatus &>(entry.status) = record.status;
        entry.status.processId = quint32(record.process.processId);
        services->append(entry);
    }
    return succeed();
}

bool deleteService(const ServiceHandle &service)
{
    if (!checkAccess(service, deleteAccess))
        return false;
    return updateRecord(service.name(), [](Registry &registry, ServiceRecord &record) {
        if (record.markedForDelete)
            return fail(lasterror::errorServiceMarkedForDelete);
        // Both branches are saved by updateRecord. While the mark stands, createService and
        // changes to the record fail with 1072; controlService also removes a marked record if its
        // stop finds nothing left alive.
        if (record.isLive())
            record.markedForDelete = true; // its host removes it once the process has ended
        else
            registry.remove(QString(record.name));
        return true;
    });
}

namespace {

// Shared by the setters: checks the right, refuses a record awaiting deletion, then applies change
// and saves. change cannot report an error, so a setter must validate its values beforehand, as
// changeServiceSidType does.
template <typename Change>
bool changeRecord(const ServiceHandle &service, Change change)
{
    if (!checkAccess(service, serviceChangeConfig))
        return false;
    return updateRecord(service.name(), [&change](Registry &, ServiceRecord &record) {
        if (record.markedForDelete)
            return fail(lasterror::errorServiceMarkedForDelete);
        change(record);
        return true;
    });
}

// Shared by the queries. read must copy what it needs, because the registry holding the record
// ends with this call. No lock is taken, so a query does not wait for a writer.
template <typename Read>
bool readRecord(const ServiceHandle &service, quint32 right, Read read)
{
    if (!checkAccess(service, right))
        return false;
    Registry registry;
    const ServiceRecord *record = loadRecord(registry, service.name());
    if (!record)
        return false;
    read(*record);
    return succeed();
}

} // namespace

bool changeServiceDescription(const ServiceHandle &service, const QString &description)
{
    return changeRecord(service, [&](ServiceRecord &record) { record.description = description; });
}

bool changeServiceSidType(const ServiceHandle &service, quint32 sidType)
{
    if (sidType != serviceSidTypeNone && sidType != serviceSidTypeUnrestricted
        && sidType != serviceSidTypeRestricted)
        return fail(lasterror::errorInvalidParameter);
    return changeRecord(service, [&](ServiceRecord &record) { record.sidType = sidType; });
}

bool queryServiceConfig(const ServiceHandle &service, ServiceConfig *config)
{
    if (!config)
        return fail(lasterror::errorInvalidParameter);
    return readRecord(service, serviceQueryConfig, [&](const ServiceRecord &record) { *config = record.config; });
}

bool queryServiceDescription(const ServiceHandle &service, QString *description)
{
    if (!description)
        return fail(lasterror::errorInvalidParameter);
    return readRecord(service, serviceQueryConfig,
                      [&](const ServiceRecord &record) { *description = record.description; });
}

bool queryServiceSidType(const ServiceHandle &service, quint32 *sidType)
{
    if (!sidType)
        return fail(lasterror::errorInvalidParameter);
    return readRecord(service, serviceQueryConfig, [&](const ServiceRecord &record) { *sidType = record.sidType; });
}

bool queryServiceStatus(const ServiceHandle &service, ServiceStatus *status)
{
    if (!status)
        return fail(lasterror::errorInvalidParameter);
    return readRecord(service, serviceQueryStatus, [&](const ServiceRecord &record) { *status = record.status; });
}

bool queryServiceStatusEx(const ServiceHandle &service, ServiceStatusProcess *status)
{
    if (!status)
        return fail(lasterror::errorInvalidParameter);
    return readRecord(service, serviceQueryStatus, [&](const ServiceRecord &record) {
        static_cast<ServiceStatus &>(*status) = record.status;
        status->processId = quint32(record.process.processId);
        status->serviceFlags = 0;
    });
}

bool startService(const ServiceHandle &service)
{
    if (!checkAccess(service, serviceStart))
        return false;
    QSet<QString> visited;
    return startByName(service.name(), false, visited);
}

bool controlService(const ServiceHandle &service, quint32 control, ServiceStatus *status)
{
    ServiceStatus current;
    if (control == serviceControlInterrogate) {
        if (!readRecord(service, serviceInterrogate, [&](const ServiceRecord &record) { current = record.status; }))
            return false;
        // The status is handed over even for a stopped service, although the call then fails with
        // 1062.
        if (status)
            *status = current;
        return current.currentState == serviceStopped ? fail(lasterror::errorServiceNotActive) : succeed();
    }
    if (control != serviceControlStop)
        return fail(lasterror::errorInvalidServiceControl);
    if (!checkAccess(service, serviceStop))
        return false;
    // The order of the cases matters: a live start in progress is refused before any process is
    // looked at, while a START_PENDING record with nothing alive behind it falls through and can
    // still be cleared to STOPPED.
    const bool stopped = updateRecord(service.name(), [&current](Registry &registry, ServiceRecord &record) {
        ServiceStatus &state = record.status;
        if (state.currentState == serviceStopped)
            return fail(lasterror::errorServiceNotActive);
        if (record.config.serviceType == serviceKernelDriver) {
            record.recordStopped(0, 0);
        } else if (state.currentState == serviceStartPending && record.isLive()) {
            return fail(lasterror::errorServiceCannotAcceptControl);
        } else if (record.process.isAlive()) {
            // The host treats an end by signal as an abort unless the record says STOP_PENDING.
            // The signal goes out before the save, but the host needs the lock held here to record
            // the end, so it sees the new state.
            state.currentState = serviceStopPending;
            signalTerminate(record.process);
        } else if (record.host.isAlive()) {
            state.currentState = serviceStopPending; // the host is about to record the end
        } else {
            record.recordStopped(0, 0); // gone without anyone noticing: nothing left to stop
        }
        // Copied before the removal below, since state refers into the record that is about to go.
        current = state;
        if (state.currentState == serviceStopped && record.markedForDelete)
            registry.remove(QString(record.name));
        return true;
    });
    if (stopped && status)
        *status = current;
    return stopped;
}

void closeServiceHandle(ServiceManagerHandle &handle)
{
    handle.m_valid = false;
    handle.m_access = 0;
    succeed();
}

// Does not look at the handle first, so closing one that is already closed succeeds as well.
void closeServiceHandle(ServiceHandle &handle)
{
    ServiceHandleAccess::reset(handle);
    succeed();
}

bool reportServiceRunning()
{
    // Together with removing the variable below, the mutex makes the report happen once: of two
    // threads calling at the same time, the second finds no variable and gets error 6.
    static std::mutex once;
    const std::lock_guard lock(once);
    bool valid = false;
    // An unset or non-numeric variable leaves valid false. Numbers below 3 are the standard
    // streams and are refused.
    const int fd = qEnvironmentVariableIntValue(serviceStatusFdVariable, &valid);
    if (!valid || fd < 3)
        return fail(lasterror::errorInvalidHandle);
    // Removed before the descriptor is checked, so a failed attempt counts as the one try, and
    // programs this process starts later do not inherit the number of a descriptor that is not
    // theirs.
    qunsetenv(serviceStatusFdVariable);
    // Only a pipe of the manager's host is written to, never a descriptor that happens to
    // bear that number.
    struct stat state{};
    if (fstat(fd, &state) != 0 || !S_ISFIFO(state.st_mode))
        return fail(lasterror::errorInvalidHandle);
    // A host that no longer listens must not end the service with SIGPIPE.
    sigset_t pipeSignal;
    sigset_t previous;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // Blocked for this thread only, so the other threads and the program's own SIGPIPE handling
    // stay as they are.
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    ssize_t written = 0;
    do {
        written = write(fd, &serviceRunningReport, 1);
    } while (written < 0 && errno == EINTR);
    // The failed write left a SIGPIPE pending on this thread. It is taken out with a zero timeout,
    // because restoring the mask would otherwise deliver it and could end the program.
    if (written < 0 && errno == EPIPE) {
        const timespec none{};
        sigtimedwait(&pipeSignal, nullptr, &none);
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    close(fd);
    return written == 1 ? succeed() : fail(lasterror::errorInvalidHandle);
}

bool setServiceStatusForTesting(const QString &serviceName, quint32 currentState, qint64 processId)
{
    return updateRecord(serviceName, [&](Registry &, ServiceRecord &record) {
        record.status.currentState = currentState;
        // An id of 0 or less stands for no process. Clearing the host as well cuts off a real one:
        // it no longer finds its id in the record and leaves the record alone when its child ends.
        record.process = processId > 0 ? ProcessIdentity::of(processId) : ProcessIdentity{};
        record.process.processId = processId;
        record.host = {};
        return true;
    });
}

} // namespace servicemanager
