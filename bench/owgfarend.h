#pragma once

#include "netns.h"
#include "wireparams.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <atomic>
#include <thread>

// The far end of the owg throughput case, in the peer namespace: an owg relay in front of the
// wireguard-go server, and a TCP source on the server's side of the tunnel. The relay is made
// of the project's own wire form: the tests judge the form against an independent relay, here
// only the pace matters, and a relay slower than the client's layer would time itself.
namespace bench {

class OwgRelay
{
public:
    OwgRelay() = default;
    ~OwgRelay();
    OwgRelay(const OwgRelay &) = delete;
    OwgRelay &operator=(const OwgRelay &) = delete;

    // Listens at listen:port in the namespace, in front of the server at 127.0.0.1:upstream
    // there. The keys are the raw public keys. False with the reason.
    bool start(const testsupport::NetworkNamespace &in, const QHostAddress &listen, quint16 port, quint16 upstream,
               const owg::WireParams &params, const QByteArray &serverKey, const QByteArray &clientKey,
               QString *error);
    void stop();

private:
    void run();

    int m_outside = -1;
    int m_inside = -1;
    int m_stopFd = -1;
    owg::WireParams m_params;
    QByteArray m_serverKey;
    QByteArray m_clientKey;
    std::thread m_thread;
};

// Sends each connection as many bytes as it asks for (an 8-byte count, little-endian).
class DownloadSource
{
public:
    DownloadSource() = default;
    ~DownloadSource();
    DownloadSource(const DownloadSource &) = delete;
    DownloadSource &operator=(const DownloadSource &) = delete;

    bool start(const testsupport::NetworkNamespace &in, const QHostAddress &address, quint16 port, QString *error);
    void stop();

private:
    void run();

    int m_listener = -1;
    int m_stopFd = -1;
    std::thread m_thread;
};

// Fetches that many bytes from a DownloadSource; false when they did not all come.
bool download(const QHostAddress &address, quint16 port, qint64 bytes);

} // namespace bench
