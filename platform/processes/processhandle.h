#pragma once

#include <QString>
#include <QtGlobal>

namespace processes {

// Access rights as OpenProcess takes them.
inline constexpr quint32 processTerminate = 0x0001;
inline constexpr quint32 processQueryLimitedInformation = 0x1000;

// An open handle to one process (OpenProcess), closed when the object goes away
// (CloseHandle). The handle stays tied to the process it was opened for: once that process
// has ended, the calls below fail rather than reach a later process that got the same id.
// Every failing call sets the thread's last error.
class ProcessHandle
{
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle &&other) noexcept;
    ProcessHandle &operator=(ProcessHandle &&other) noexcept;
    ProcessHandle(const ProcessHandle &) = delete;
    ProcessHandle &operator=(const ProcessHandle &) = delete;

    // OpenProcess with the given access rights; an invalid handle when the process does
    // not exist (errorInvalidParameter) or the caller may not have those rights
    // (errorAccessDenied).
    static ProcessHandle open(quint32 desiredAccess, qint64 processId);

    bool isValid() const { return m_handle >= 0; }
    qint64 processId() const { return m_processId; }

    // QueryFullProcessImageNameW: the full path of the file the process runs; empty on
    // failure.
    QString imagePath() const;

    // TerminateProcess: ends the process at once. The exit code cannot be chosen on every
    // system; where it cannot, the process ends as killed.
    bool terminate(quint32 exitCode);

private:
    void close();

    int m_handle = -1;
    qint64 m_processId = 0;
    quint32 m_access = 0;
};

} // namespace processes
