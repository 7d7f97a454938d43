#pragma once

#include "processes/processcontrol.h"

#include <QtGlobal>

// ntdll's NtSuspendProcess / NtResumeProcess over a process handle opened with the
// suspend-resume right: every thread of the process stops until it is resumed.
namespace processes {

// Status codes of the two calls (NTSTATUS values).
inline constexpr quint32 statusSuccess = 0;
inline constexpr quint32 statusInvalidHandle = 0xC0000008; // no process behind the handle
inline constexpr quint32 statusAccessDenied = 0xC0000022;

quint32 ntSuspendProcess(const ProcessHandle &process);
quint32 ntResumeProcess(const ProcessHandle &process);

// Whether the process is stopped now (state "T" in the system's process table); false for a
// process that does not exist.
bool isProcessSuspended(qint64 processId);

} // namespace processes
