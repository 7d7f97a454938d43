#pragma once

#include <QtGlobal>

#include <optional>

// The memory counters of the own process (GetProcessMemoryInfo): the working set and the
// largest it has been, in bytes.
namespace processes {

struct ProcessMemoryCounters
{
    quint64 workingSetSize = 0;
    quint64 peakWorkingSetSize = 0;
};

// Nothing when the counters cannot be read.
std::optional<ProcessMemoryCounters> currentProcessMemory();

} // namespace processes
