#pragma once

#include <QtGlobal>

// Suspending and resuming a whole process (ntdll's NtSuspendProcess / NtResumeProcess): every
// thread of it stops until it is resumed. Here the process is stopped with SIGSTOP and
// continued with SIGCONT.
namespace processes {

// Status codes of the two calls (NTSTATUS values).
inline constexpr quint32 statusSuccess = 0;
inline constexpr quint32 statusInvalidCid = 0xC000000B;     // no such process
inline constexpr quint32 statusAccessDenied = 0xC0000022;

quint32 ntSuspendProcess(qint64 processId);
quint32 ntResumeProcess(qint64 processId);

// Whether the process is stopped now (state "T" in the system's process table); false for a
// process that does not exist.
bool isProcessSuspended(qint64 processId);

} // namespace processes
