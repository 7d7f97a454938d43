#include "processes/processsnapshot.h"

#include <QFile>

#include <atomic>

#include <dirent.h>
#include <limits.h>
#include <unistd.h>

namespace processes {

namespace {

std::atomic<ProcessSnapshot::Fault> g_fault{ProcessSnapshot::Fault::None};

QString baseName(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return QFile::decodeName(slash < 0 ? path : path.mid(slash + 1));
}

QByteArray readProcFile(const QByteArray &pid, const char *name)
{
    QFile file(QByteArray("/proc/" + pid + "/" + name));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return QByteArray();
    return file.readAll();
}

// The image name of a process. /proc/<pid>/comm is cut at 15 characters, so the name
// comes from the executable link; that link is readable only for our own processes
// unless we are root, and then argv[0] stands in, and comm only for kernel threads.
QString imageName(const QByteArray &pid)
{
    char target[PATH_MAX];
    const ssize_t length = readlink(QByteArray("/proc/" + pid + "/exe").constData(), target, sizeof target);
    if (length > 0) {
        QByteArray path(target, length);
        // The file was replaced while running. No static object: the service's own statics
        // ask for process names while the process exits.
        constexpr QByteArrayView deleted(" (deleted)");
        if (path.endsWith(deleted))
            path.chop(deleted.size());
        return baseName(path);
    }
    const QByteArray cmdline = readProcFile(pid, "cmdline");
    const QByteArray argv0 = cmdline.left(cmdline.indexOf('\0'));
    if (!argv0.isEmpty())
        return baseName(argv0);
    return QFile::decodeName(readProcFile(pid, "comm").trimmed());
}

qint64 parentId(const QByteArray &pid)
{
    // The name in field 2 may hold spaces and parentheses, so fields are counted after
    // its last ')'; "pid (name) state ppid ...".
    const QByteArray stat = readProcFile(pid, "stat");
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return 0;
    const QList<QByteArray> fields = stat.mid(close + 2).split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() : 0;
}

} // namespace

void ProcessSnapshot::injectFaultForTesting(Fault fault)
{
    g_fault = fault;
}

ProcessSnapshot ProcessSnapshot::take()
{
    ProcessSnapshot snapshot;
    const Fault fault = g_fault;
    if (fault == Fault::TakeSnapshot)
        return snapshot;

    DIR *proc = opendir("/proc");
    if (!proc)
        return snapshot;
    while (const dirent *item = readdir(proc)) {
        const QByteArray pid(item->d_name);
        bool numeric = false;
        const qint64 id = pid.toLongLong(&numeric);
        if (!numeric)
            continue;
        ProcessEntry entry;
        entry.processId = id;
        entry.parentProcessId = parentId(pid);
        entry.exeFile = imageName(pid);
        if (entry.exeFile.isEmpty()) // ended while we looked
            continue;
        snapshot.m_entries.append(entry);
    }
    closedir(proc);
    snapshot.m_valid = true;
    snapshot.m_failFirst = fault == Fault::FirstEntry;
    return snapshot;
}

bool ProcessSnapshot::first(ProcessEntry *entry)
{
    m_position = 0;
    if (!m_valid || m_failFirst || m_entries.isEmpty())
        return false;
    *entry = m_entries.at(m_position++);
    return true;
}

bool ProcessSnapshot::next(ProcessEntry *entry)
{
    if (!m_valid || m_position <= 0 || m_position >= m_entries.size())
        return false;
    *entry = m_entries.at(m_position++);
    return true;
}

} // namespace processes
