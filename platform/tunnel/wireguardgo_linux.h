#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <thread>

#include <sys/types.h>

// wireguard-go running in the foreground for one adapter, a child of the calling thread:
// it ends when that thread ends, and with the object. What it prints goes, line by line,
// to the sink, from a thread of the object's own that lasts as long as the process.
namespace tunnel {

class WireguardGo
{
public:
    WireguardGo() = default;
    ~WireguardGo();
    WireguardGo(const WireguardGo &) = delete;
    WireguardGo &operator=(const WireguardGo &) = delete;

    using OutputSink = std::function<void(const QByteArray &line)>;

    // Starts it for the adapter; false when it cannot be run. With a control socket (bound,
    // not yet listening), it serves its control protocol there instead of making its own
    // socket; the socket listens from the child, so its server is wireguard-go's process.
    bool start(const QByteArray &interfaceName, OutputSink sink, int controlSocket = -1);
    pid_t processId() const { return m_pid; }
    // Readable (POLLIN) once the process has ended.
    int endFd() const { return m_endFd; }
    bool hasEnded() const;
    // Asks it to end (it removes its adapter and control socket then), killing it when it
    // does not within a few seconds, and removes a control socket it left behind.
    void stop();

private:
    void copyOutput(int fd, const OutputSink &sink);

    pid_t m_pid = -1;
    std::thread m_outputCopier;
    int m_endFd = -1;
    QByteArray m_socketPath;
};

} // namespace tunnel
