#pragma once

#include "servicemanager/servicemanager.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The manager's own parts, shared by the calls of servicemanager.h and the host program
// that runs one own-process service: the registry file, its lock and the records in it.
namespace servicemanager::detail {

// One process as the registry remembers it: its id alone could name a later process that
// reuses it (or one of another boot), so its start time and the boot are kept too.
struct ProcessIdentity
{
    qint64 processId = 0;
    quint64 startTime = 0;
    QString bootId;

    static ProcessIdentity of(qint64 processId);
    bool isAlive() const;
};

struct ServiceRecord
{
    QString name;
    ServiceConfig config;
    QString description;
    quint32 sidType = 0;
    ServiceStatus status;
    ProcessIdentity process;
    // The host waiting for the process; while it lives it records the process's end.
    ProcessIdentity host;
    bool markedForDelete = false;

    // Started and not yet ended as far as anyone can tell: its process or its host runs
    // (a driver: its state is not stopped).
    bool isLive() const;
    // The end of the service: stopped, no process, deleted when that was asked for.
    void recordStopped(quint32 win32Code, quint32 serviceSpecificCode);
};

class Registry
{
public:
    // Reads the registry file; a missing file is an empty registry. False with error 1009
    // when the file is not one root (or the reader itself) alone can write, or is no
    // registry, 5 when it cannot be read.
    bool load();
    // Writes the whole registry at once (a reader sees the old or the new file); the caller
    // holds the lock.
    bool save() const;

    ServiceRecord *find(const QString &name);
    void insert(const ServiceRecord &record) { m_services.insert(record.name, record); }
    void remove(const QString &name) { m_services.remove(name); }
    // Every record, by name.
    QList<ServiceRecord> records() const { return m_services.values(); }

private:
    QMap<QString, ServiceRecord> m_services;
};

// The writers' lock of the registry (an exclusive lock on a root-only file beside it, in a
// folder only root writes); readers need none because the file is replaced whole. Opening it
// needs root: error 5 otherwise (also when the folder or the file is not root's alone). A
// holder that keeps it past timeoutMs is given up on: not locked, error 1055.
class RegistryLock
{
public:
    static constexpr int defaultTimeoutMs = 5000;

    explicit RegistryLock(int timeoutMs = defaultTimeoutMs);
    ~RegistryLock();
    RegistryLock(const RegistryLock &) = delete;
    RegistryLock &operator=(const RegistryLock &) = delete;
    bool isLocked() const { return m_fd >= 0; }
    void unlock();

private:
    int m_fd = -1;
};

// The host program, in the system directory.
QString hostProgramPath();

// What the host program does for one start of an own-process service. reportFd receives
// the host's process id at once, then the start's result (0 or the error code) once the
// process runs or could not be run; the host then waits for the process and records its end.
int runServiceHost(const QString &serviceName, int reportFd);

} // namespace servicemanager::detail
