#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The client end of a named pipe, as CreateFileW, WaitNamedPipeW, SetNamedPipeHandleState,
// WriteFile, ReadFile and CloseHandle use it. The pipes served here are the tunnel library's
// control pipes, "\\.\pipe\ProtectedPrefix\Administrators\<owner>\<tunnel>": each is the
// filesystem socket "<tunnel>.sock" in the WireGuard runtime folder, where the tunnel's
// WireGuard implementation listens (a folder only root writes, as only administrators may
// create pipes under that prefix). Every call sets the thread's last error.
namespace namedpipe {

inline constexpr char controlPipePrefix[] = "\\\\.\\pipe\\ProtectedPrefix\\Administrators\\";
inline constexpr char wireguardSocketFolder[] = "/var/run/wireguard";

// The socket a pipe name stands for; empty for a name that is no control pipe.
QString socketPathOf(const QString &pipeName);

inline constexpr quint32 infinite = 0xffffffff;
inline constexpr quint32 fileFlagOverlapped = 0x40000000;
inline constexpr quint32 pipeReadmodeByte = 0x00000000;
inline constexpr quint32 pipeReadmodeMessage = 0x00000002;

// A HANDLE of an open pipe; closed when it goes.
class PipeHandle
{
public:
    PipeHandle() = default;
    ~PipeHandle();
    PipeHandle(PipeHandle &&other) noexcept;
    PipeHandle &operator=(PipeHandle &&other) noexcept;
    PipeHandle(const PipeHandle &) = delete;
    PipeHandle &operator=(const PipeHandle &) = delete;

    bool isValid() const { return m_fd >= 0; }
    explicit operator bool() const { return isValid(); }

private:
    friend class PipeHandleAccess;
    int m_fd = -1;
    bool m_overlapped = false;
};

// CreateFileW(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, flags): connects
// to the server. Error 2 when no server listens (or the name is no pipe), 231 when it is
// too busy to take one more client, 5 when the caller may not open it. Flags other than
// fileFlagOverlapped give 87.
PipeHandle createFile(const QString &pipeName, quint32 flagsAndAttributes = 0);

// WaitNamedPipeW: true once a server listens under the name, at the latest after timeoutMs
// (121 then; 2 at once for a name that is no pipe).
bool waitNamedPipe(const QString &pipeName, quint32 timeoutMs);

// SetNamedPipeHandleState with a read mode: these pipes are byte streams, so the message
// mode gives 87.
bool setNamedPipeHandleState(const PipeHandle &pipe, quint32 mode);

// WriteFile of the whole buffer; on an overlapped handle waited for up to timeoutMs
// (GetOverlappedResultEx: 258 when it did not complete), on any other handle for as long as
// it takes. 109 when the server closed its end.
bool writeFile(const PipeHandle &pipe, const QByteArray &data, quint32 *written, quint32 timeoutMs = infinite);

// ReadFile of at most size bytes, the bytes that have arrived (at least one); waited for
// like writeFile (a read that did not complete is cancelled). 109 once the server closed its
// end and everything it sent was read.
bool readFile(const PipeHandle &pipe, char *buffer, quint32 size, quint32 *read, quint32 timeoutMs = infinite);

// GetNamedPipeServerProcessId: the process that serves the pipe.
bool getNamedPipeServerProcessId(const PipeHandle &pipe, qint64 *processId);

void closeHandle(PipeHandle &pipe);

} // namespace namedpipe
