#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace processes {

// One process of a snapshot, as the system's process walk reports it.
struct ProcessEntry
{
    qint64 processId = 0;
    qint64 parentProcessId = 0;
    // The image file name without its folder, in full (not cut to a short length).
    QString exeFile;
};

// A snapshot of the processes running at one moment, walked from the first entry
// (Toolhelp's CreateToolhelp32Snapshot / Process32First / Process32Next). The snapshot
// is released when the object goes away, on every path of the caller.
class ProcessSnapshot
{
public:
    // Takes the snapshot; isValid() tells whether that succeeded.
    static ProcessSnapshot take();

    bool isValid() const { return m_valid; }
    // Moves to the first entry; false when there is none or the snapshot is invalid.
    bool first(ProcessEntry *entry);
    // Moves to the next entry; false at the end.
    bool next(ProcessEntry *entry);

    // Test hook: makes the following snapshots fail at the given step, until reset
    // with Fault::None.
    enum class Fault { None, TakeSnapshot, FirstEntry };
    static void injectFaultForTesting(Fault fault);

private:
    ProcessSnapshot() = default;

    bool m_valid = false;
    bool m_failFirst = false;
    qsizetype m_position = 0;
    QList<ProcessEntry> m_entries;
};

} // namespace processes
