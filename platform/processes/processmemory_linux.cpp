#include "processmemory.h"

#include <QByteArray>
#include <QFile>

namespace processes {

namespace {

// A "Name:   1234 kB" line of /proc/self/status, in bytes.
std::optional<quint64> statusBytes(const QByteArray &status, const QByteArray &name)
{
    for (const QByteArray &line : status.split('\n')) {
        if (!line.startsWith(name + ':'))
            continue;
        const QList<QByteArray> fields = line.mid(name.size() + 1).simplified().split(' ');
        bool ok = false;
        const quint64 kib = fields.value(0).toULongLong(&ok);
        if (!ok || fields.value(1) != "kB")
            return std::nullopt;
        return kib * 1024;
    }
    return std::nullopt;
}

} // namespace

std::optional<ProcessMemoryCounters> currentProcessMemory()
{
    QFile file(QStringLiteral("/proc/self/status"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray status = file.readAll();
    // The resident set is the working set; its high-water mark the peak.
    const std::optional<quint64> rss = statusBytes(status, "VmRSS");
    const std::optional<quint64> peak = statusBytes(status, "VmHWM");
    if (!rss || !peak)
        return std::nullopt;
    return ProcessMemoryCounters{*rss, *peak};
}

} // namespace processes
