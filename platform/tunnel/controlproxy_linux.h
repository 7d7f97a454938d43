#pragma once

#include <QByteArray>
#include <QString>

#include <mutex>
#include <thread>

// The tunnel's control pipe when an owg layer runs: the socket the service talks to is the
// library's, in front of wireguard-go's own (which lies in a folder only the library knows).
// Each request goes on to wireguard-go, with every peer's endpoint replaced by the layer's
// loopback socket for that peer, so that wireguard-go never sends to a server itself; its
// answers give the real endpoints back. Requests and answers (keys among them) pass through
// buffers that are wiped after each exchange, and nothing of them is logged.
namespace tunnel {

class OwgLayer;

// One exchange with wireguard-go's control socket at path: the request (ending with an
// empty line) out, the answer (up to its empty line) in, within timeoutMs. False when it
// failed. The caller wipes both.
bool exchangeWithDevice(const QByteArray &path, const QByteArray &request, QByteArray *answer, int timeoutMs);
// wireguard-go's listen port from a "get=1" exchange; 0 when it has none (yet) or failed.
quint16 deviceListenPort(const QByteArray &path);

class ControlProxy
{
public:
    explicit ControlProxy(OwgLayer &layer);
    ~ControlProxy();
    ControlProxy(const ControlProxy &) = delete;
    ControlProxy &operator=(const ControlProxy &) = delete;

    // Makes the control pipe's socket at path (only root may use it). A socket there that
    // answers belongs to a live tunnel: false then, and nothing is touched. A dead one is
    // replaced.
    bool listen(const QByteArray &path, QString *error);
    // Where wireguard-go's own control socket is; set before start().
    void setDevicePath(const QByteArray &path) { m_devicePath = path; }
    // Serves on a thread of its own until stop().
    bool start(QString *error);
    // Ends the thread; the socket file goes.
    void stop();
    // Readable once it failed; failure() says why.
    int failureFd() const { return m_failureFd; }
    QString failure() const;

private:
    void run();
    void serve(int client);
    // A request the layer relays, one wireguard-go would refuse (an endpoint without its
    // peer or one that is no address), or one the layer could not relay.
    enum class SetOutcome { rewritten, invalid, failed };
    SetOutcome rewriteSet(const QByteArray &request, QByteArray *rewritten, bool *listenPortChanged);
    void rewriteGet(const QByteArray &answer, QByteArray *rewritten) const;
    void fail(const QString &reason);

    OwgLayer &m_layer;
    QByteArray m_devicePath;
    QByteArray m_path;
    int m_listener = -1;
    int m_stopFd = -1;
    int m_failureFd = -1;
    mutable std::mutex m_failureMutex;
    QString m_failure;
    std::thread m_thread;
};

} // namespace tunnel
