#pragma once

#include <QString>
#include <QtGlobal>

// Opening a running process and acting on it (OpenProcess, GetExitCodeProcess,
// TerminateProcess, NtSuspendProcess/NtResumeProcess). A handle keeps naming the process
// it was opened for even when its id is later reused. Every call sets the thread's last
// error (lasterror.h).
namespace processes {

// Access rights of a process handle.
inline constexpr quint32 processTerminate = 0x0001;
inline constexpr quint32 processQueryInformation = 0x0400;
inline constexpr quint32 processSuspendResume = 0x0800;
inline constexpr quint32 processQueryLimitedInformation = 0x1000;

// The exit code a process reports while it runs.
inline constexpr quint32 stillActive = 259;

class ProcessHandle
{
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle &&other) noexcept;
    ProcessHandle &operator=(ProcessHandle &&other) noexcept;
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;

    bool isValid() const { return m_processId > 0; }
    explicit operator bool() const { return isValid(); }
    qint64 processId() const { return m_processId; }
    quint32 access() const { return m_access; }

    // CloseHandle.
    void close();

private:
    friend ProcessHandle openProcess(quint32 desiredAccess, qint64 processId);
    friend bool getExitCodeProcess(const ProcessHandle &process, quint32 *exitCode);
    friend bool signalProcess(const ProcessHandle &process, int signalNumber);
    friend QString queryFullProcessImageName(const ProcessHandle &process);

    qint64 m_processId = 0;
    quint32 m_access = 0;
    int m_pidFd = -1;
};

// An invalid handle with error 87 when no such process runs, 5 when the caller may not
// have the rights asked for (signalling another user's process, reading its image).
ProcessHandle openProcess(quint32 desiredAccess, qint64 processId);

// stillActive while the process runs, else its exit code (128 plus the signal number for
// a process ended by a signal). False with error 6 when the process has ended and its
// code can no longer be read (it was not ours and has been reaped).
bool getExitCodeProcess(const ProcessHandle &process, quint32 *exitCode);

// QueryFullProcessImageNameW: the full path of the file the process runs, links resolved;
// empty (error 5 without a query right, 87 once the process has ended) on failure.
QString queryFullProcessImageName(const ProcessHandle &process);

// K32GetProcessImageFileNameW: the same file in device form, the way the kernel names it:
// this system's root folder is the drive devices::rootDrive, so "/usr/bin/app" reads
// "\Device\HarddiskVolume3\usr\bin\app" (the drive's first device path, then the path
// with "\" separators). Writes it with a terminator into imageFileName of size characters
// and returns its length without the terminator; 0 on failure (the errors of
// queryFullProcessImageName, 122 when it does not fit).
quint32 getProcessImageFileName(const ProcessHandle &process, char16_t *imageFileName, quint32 size);

// Ends the process at once (SIGKILL); the exit code has no meaning here and is not kept.
bool terminateProcess(const ProcessHandle &process, quint32 exitCode);

// Stops and continues every thread of the process (SIGSTOP, SIGCONT).
bool suspendProcess(const ProcessHandle &process);
bool resumeProcess(const ProcessHandle &process);

// Enabling SeDebugPrivilege: root already holds what it gives, so it succeeds and does
// nothing.
bool enableDebugPrivilege();

} // namespace processes
