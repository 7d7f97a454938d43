/*
 * Keeps the table of services in one JSON file shared between processes, with a lock file beside
 * it to serialise changes. Loading checks who could have written the file before filling the
 * in-memory map; records are then changed in place and the whole map is saved by renaming a
 * temporary file over the old one. Neither load() nor save() takes the lock, so a caller that
 * changes something must hold a RegistryLock from before load() until after save(), or one
 * writer's save drops another's change. Failures to load, save or lock leave their reason in
 * lasterror.
 */
#include "servicemanager/serviceregistry_linux.h"

#include "knownfolders/knownfolders.h"
#include "lasterror/lasterror.h"
#include "processes/procstat_linux.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <ctime>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace servicemanager {

namespace {
// Beside the other machine-wide state of the programs.
constexpr char defaultRegistryPath[] = "/var/lib/velmorin/services.json";
constexpr char hostProgramName[] = "servicehost";
// A registry this large is no registry of ours.
constexpr qint64 maximumRegistrySize = 4 * 1024 * 1024;
} // namespace

// An unset and an empty variable both give the default. Load, save and lock each ask again, so the
// variable must stay the same between them or they work on different files.
QString registryPath()
{
    const QString overridden = qEnvironmentVariable(registryPathVariable);
    return overridden.isEmpty() ? QString::fromLatin1(defaultRegistryPath) : overridden;
}

namespace detail {

namespace {

QString currentBootId()
{
    // Read once per process, since the id changes only with a reboot. If the read fails, the empty
    // string is kept for the rest of the process.
    static const QString bootId = [] {
        QFile file(QStringLiteral("/proc/sys/kernel/random/boot_id"));
        return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().trimmed()) : QString();
    }();
    return bootId;
}

struct StatFields
{
    bool valid = false;
    char state = 0;
    quint64 startTime = 0;
};

StatFields readStat(qint64 processId)
{
    StatFields result;
    // The list starts at the state, which is field 3 of the stat line, so field n sits at index n
    // - 3. The start time, field 22, is at 19, hence the need for at least 20 entries. A shorter
    // list leaves the result invalid.
    const QList<QByteArray> fields = processes::detail::statFields(processId);
    if (fields.size() < 20 || fields.at(0).isEmpty())
        return result;
    result.valid = true;
    result.state = fields.at(0).at(0);
    result.startTime = fields.at(19).toULongLong(); // field 22
    return result;
}

QJsonObject identityToJson(const ProcessIdentity &identity)
{
    // The start time goes out as text because a JSON number is read back as a double, which is
    // exact only up to 2^53.
    return {{"processId", identity.processId},
            {"startTime", QString::number(identity.startTime)},
            {"bootId", identity.bootId}};
}

// A missing or malformed value gives process id 0 and start time 0, which isAlive() reports as not
// running.
ProcessIdentity identityFromJson(const QJsonValue &value)
{
    const QJsonObject object = value.toObject();
    ProcessIdentity identity;
    identity.processId = qint64(object.value("processId").toDouble());
    identity.startTime = object.value("startTime").toString().toULongLong();
    identity.bootId = object.value("bootId").toString();
    return identity;
}

quint32 toCode(const QJsonObject &object, const char *key)
{
    // Read through a double because toInt() falls back to its default above 2147483647, while a
    // double holds every 32-bit code exactly, 4294967295 included. A missing key gives 0.
    return quint32(object.value(QLatin1String(key)).toDouble());
}

QJsonObject configToJson(const ServiceConfig &config)
{
    return {{"serviceType", qint64(config.serviceType)},
            {"startType", qint64(config.startType)},
            {"errorControl", qint64(config.errorControl)},
            {"binaryPathName", config.binaryPathName},
            {"dependencies", QJsonArray::fromStringList(config.dependencies)},
            {"serviceStartName", config.serviceStartName},
            {"displayName", config.displayName}};
}

ServiceConfig configFromJson(const QJsonObject &object)
{
    ServiceConfig config;
    config.serviceType = toCode(object, "serviceType");
    config.startType = toCode(object, "startType");
    config.errorControl = toCode(object, "errorControl");
    config.binaryPathName = object.value("binaryPathName").toString();
    for (const QJsonValue &dependency : object.value("dependencies").toArray())
        config.dependencies.append(dependency.toString());
    config.serviceStartName = object.value("serviceStartName").toString();
    config.displayName = object.value("displayName").toString();
    return config;
}

QJsonObject statusToJson(const ServiceStatus &status)
{
    return {{"currentState", qint64(status.currentState)},
            {"controlsAccepted", qint64(status.controlsAccepted)},
            {"win32ExitCode", qint64(status.win32ExitCode)},
            {"serviceSpecificExitCode", qint64(status.serviceSpecificExitCode)},
            {"checkPoint", qint64(status.checkPoint)},
            {"waitHint", qint64(status.waitHint)}};
}

// The service type is stored only in the config, so it is passed in here to keep the two copies
// equal.
ServiceStatus statusFromJson(const QJsonObject &object, quint32 serviceType)
{
    ServiceStatus status;
    status.serviceType = serviceType;
    status.currentState = toCode(object, "currentState");
    status.controlsAccepted = toCode(object, "controlsAccepted");
    status.win32ExitCode = toCode(object, "win32ExitCode");
    status.serviceSpecificExitCode = toCode(object, "serviceSpecificExitCode");
    status.checkPoint = toCode(object, "checkPoint");
    status.waitHint = toCode(object, "waitHint");
    return status;
}

QJsonObject recordToJson(const ServiceRecord &record)
{
    return {{"config", configToJson(record.config)},
            {"description", record.description},
            {"sidType", qint64(record.sidType)},
            {"status", statusToJson(record.status)},
            {"process", identityToJson(record.process)},
            {"host", identityToJson(record.host)},
            {"markedForDelete", record.markedForDelete}};
}

// The name is the key in the services table and is not repeated inside the object. The config must
// be read before the status, which takes its service type.
ServiceRecord recordFromJson(const QString &name, const QJsonObject &object)
{
    ServiceRecord record;
    record.name = name;
    record.config = configFromJson(object.value("config").toObject());
    record.description = object.value("description").toString();
    record.sidType = toCode(object, "sidType");
    record.status = statusFromJson(object.value("status").toObject(), record.config.serviceType);
    record.process = identityFromJson(object.value("process"));
    record.host = identityFromJson(object.value("host"));
    record.markedForDelete = object.value("markedForDelete").toBool();
    return record;
}

// Root runs the command lines it finds here, so a file or folder anyone else could change
// is not believed.
bool isTrustedOwner(const struct stat &info)
{
    return info.st_uid == 0 || info.st_uid == geteuid();
}

bool folderIsTrusted(const QString &folder)
{
    struct stat info {};
    if (stat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    // In a folder others can write to, they could rename the registry away and put their own in
    // its place, unless the sticky bit stops them. So mode 1777 passes and 0777 does not.
    const bool othersMayReplace = (info.st_mode & (S_IWGRP | S_IWOTH)) && !(info.st_mode & S_ISVTX);
    return isTrustedOwner(info) && !othersMayReplace;
}

// Anything that is not a matter of permission, such as a full disk or a symbolic link refused by
// O_NOFOLLOW, is reported as a bad database.
quint32 errorFromErrno(int error)
{
    return error == EACCES || error == EPERM || error == EROFS ? lasterror::errorAccessDenied
                                                                : lasterror::errorBadDatabase;
}

// Root's folder that nobody else may write to, sticky or not: another user's file there could
// be taken for the lock.
bool folderIsRootOnlyWritable(const QString &folder)
{
    struct stat info {};
    return stat(QFile::encodeName(folder).constData(), &info) == 0 && S_ISDIR(info.st_mode)
           && info.st_uid == geteuid() && !(info.st_mode & (S_IWGRP | S_IWOTH));
}

// Takes the exclusive lock, waiting at most timeoutMs for its holder; false with the error set.
bool lockWithin(int fd, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // The pause doubles from 1 ms up to 50 ms: 1, 2, 4, 8, 16, 32, 50. It is cut to the time left,
    // so with a limit of 10 ms the sleeps are about 1, 2, 4 and 3, followed by one last try. A
    // limit of 0 still tries once.
    int pauseMs = 1;
    for (;;) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return true;
        if (errno == EINTR)
            continue;
        if (errno != EWOULDBLOCK) {
            lasterror::setLastError(errorFromErrno(errno));
            return false;
        }
        const qint64 left = timeoutMs - clock.elapsed();
        if (left <= 0) {
            lasterror::setLastError(lasterror::errorServiceDatabaseLocked);
            return false;
        }
        // Holders keep it for a few milliseconds; a stuck one is given up on at the limit.
        const int pause = int(qMin<qint64>(pauseMs, left));
        const struct timespec delay = {pause / 1000, (pause % 1000) * 1000000L};
        // A signal may end the sleep early; that only brings the next try forward, as the clock
        // decides when to give up.
        nanosleep(&delay, nullptr);
        pauseMs = qMin(pauseMs * 2, 50);
    }
}

} // namespace

// If the process cannot be read, only its id is filled in.
ProcessIdentity ProcessIdentity::of(qint64 processId)
{
    ProcessIdentity identity;
    identity.processId = processId;
    const StatFields stat = readStat(processId);
    if (stat.valid) {
        identity.startTime = stat.startTime;
        identity.bootId = currentBootId();
    }
    return identity;
}

// A process id alone is not enough, because ids are reused. Start times count from boot, so they
// can be compared only within the same boot. If id 812 was recorded with start time 5000 and now
// shows 9100, it is another process. A zombie still has its stat entry but no longer runs, so it
// counts as dead.
bool ProcessIdentity::isAlive() const
{
    if (processId <= 0 || startTime == 0 || bootId != currentBootId())
        return false;
    const StatFields stat = readStat(processId);
    return stat.valid && stat.startTime == startTime && stat.state != 'Z' && stat.state != 'X';
}

bool ServiceRecord::isLive() const
{
    // A kernel driver has no process to look at, so its recorded state decides. For other types
    // that state is ignored, since a process that crashed could not have updated it.
    if (config.serviceType == serviceKernelDriver)
        return status.currentState != serviceStopped;
    return process.isAlive() || host.isAlive();
}

// Changes only the record in memory; save() must follow for other processes to see it. Dropping
// both identities keeps isLive() from matching the old processes.
void ServiceRecord::recordStopped(quint32 win32Code, quint32 serviceSpecificCode)
{
    status.currentState = serviceStopped;
    status.controlsAccepted = 0;
    status.win32ExitCode = win32Code;
    status.serviceSpecificExitCode = serviceSpecificCode;
    status.checkPoint = 0;
    status.waitHint = 0;
    process = {};
    host = {};
}

bool Registry::load()
{
    // Cleared first, so a failed load leaves an empty map and not the previous one. Saving after
    // such a failure would wipe the registry.
    m_services.clear();
    const QString path = registryPath();
    const int fd = open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        // No file yet means no services, which is a success.
        if (errno == ENOENT)
            return true;
        lasterror::setLastError(errorFromErrno(errno));
        return false;
    }
    QFile file;
    struct stat info {};
    // The checks use the open descriptor and not the path, so the file examined is the one that is
    // read even if the path is replaced meanwhile.
    const bool trusted = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && isTrustedOwner(info)
                         && !(info.st_mode & (S_IWGRP | S_IWOTH)) && info.st_size <= maximumRegistrySize
                         && folderIsTrusted(QFileInfo(path).absolutePath());
    if (!trusted || !file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        // Once opened, the QFile owns the descriptor and closes it; before that it has to be
        // closed here.
        if (!file.isOpen())
            ::close(fd);
        lasterror::setLastError(lasterror::errorBadDatabase);
        return false;
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.read(maximumRegistrySize), &error);
    const QJsonValue services = document.object().value("services");
    // A file without a services object is an error, not an empty registry, so that a damaged file
    // is not later overwritten as if it held nothing.
    if (error.error != QJsonParseError::NoError || !document.isObject() || !services.isObject()) {
        lasterror::setLastError(lasterror::errorBadDatabase);
        return false;
    }
    const QJsonObject table = services.toObject();
    for (auto it = table.begin(); it != table.end(); ++it)
        m_services.insert(it.key(), recordFromJson(it.key(), it.value().toObject()));
    return true;
}

bool Registry::save() const
{
    QJsonObject table;
    // The key written is the record's own name, so it must agree with its key in the map; of two
    // records with the same name only the later one would be kept.
    for (const ServiceRecord &record : m_services)
        table.insert(record.name, recordToJson(record));
    const QByteArray bytes = QJsonDocument(QJsonObject{{"services", table}}).toJson(QJsonDocument::Indented);

    const QString path = registryPath();
    const QString folder = QFileInfo(path).absolutePath();
    // The temporary file must be in the registry's own folder, because rename() replaces a file in
    // one step only within a file system. Readers then see the whole old file or the whole new
    // one, which lets load() work without the lock.
    QByteArray pattern = QFile::encodeName(folder + QStringLiteral("/.services-XXXXXX"));
    const int fd = mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) {
        lasterror::setLastError(errorFromErrno(errno));
        return false;
    }
    qint64 written = 0;
    while (written < bytes.size()) {
        // write() may take only part of the data, so the loop carries on from where it stopped.
        const ssize_t count = write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        written += count;
    }
    // mkostemp() creates the file with mode 0600; 0644 lets other users read it but not write, as
    // load() demands. The data is flushed before the rename so that a crash cannot leave the new
    // name on a half-written file.
    const bool ok = written == bytes.size() && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // close() may change errno, so the reason for an earlier failure is kept before it.
    const int saved = errno;
    ::close(fd);
    if (!ok || rename(pattern.constData(), QFile::encodeName(path).constData()) != 0) {
        const int error = ok ? errno : saved;
        unlink(pattern.constData());
        lasterror::setLastError(errorFromErrno(error));
        return false;
    }
    return true;
}

// Returns null for an unknown name and adds nothing. The pointer leads into the map, so changes
// through it are what save() writes, and it must not be used after another load().
ServiceRecord *Registry::find(const QString &name)
{
    const auto it = m_services.find(name);
    return it == m_services.end() ? nullptr : &it.value();
}

// m_fd is set only once the lock is held; every earlier return leaves the reason in lasterror.
RegistryLock::RegistryLock(int timeoutMs)
{
    const QString path = registryPath();
    const QString folder = QFileInfo(path).absolutePath();
    if (geteuid() != 0) {
        // Only root writes the registry; nobody else may even leave a lock file there.
        lasterror::setLastError(lasterror::errorAccessDenied);
        return;
    }
    // The result needs no check, as a folder that could not be made fails the test below.
    QDir().mkpath(folder);
    // Whoever holds the lock holds up every service start, and the service's main thread
    // with it: the file is root's alone, in a folder no one else can put another file in.
    if (!folderIsRootOnlyWritable(folder)) {
        lasterror::setLastError(lasterror::errorAccessDenied);
        return;
    }
    // The lock is on a file of its own because save() replaces the registry file, and a lock on
    // the old one would not keep out a process that opens the new one. Without O_CLOEXEC, a
    // program started meanwhile would inherit the descriptor and keep the lock held.
    const int fd = open(QFile::encodeName(path + QStringLiteral(".lock")).constData(),
                        O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        lasterror::setLastError(errorFromErrno(errno));
        return;
    }
    struct stat info {};
    // A lock file an earlier version left readable: nobody opens it again from now on.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()
        || ((info.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0)) {
        lasterror::setLastError(lasterror::errorAccessDenied);
        ::close(fd);
        return;
    }
    if (!lockWithin(fd, timeoutMs)) {
        ::close(fd);
        return;
    }
    m_fd = fd;
}

RegistryLock::~RegistryLock()
{
    unlock();
}

// May be called early to let others in before the object goes away; resetting m_fd makes the
// destructor's second call do nothing.
void RegistryLock::unlock()
{
    if (m_fd >= 0)
        ::close(m_fd); // closing the only descriptor releases the lock
    m_fd = -1;
}

QString hostProgramPath()
{
    return knownfolders::systemProgramPath(QLatin1String(hostProgramName));
}

} // namespace detail

} // namespace servicemanager
