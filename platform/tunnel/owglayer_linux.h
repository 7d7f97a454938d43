#pragma once

#include "wireform.h"

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <sys/socket.h>

namespace owg {
class WireTranslator;
}

// The owg layer between wireguard-go and the servers: each peer's endpoint in wireguard-go
// is a loopback socket of the layer, and the layer sends what wireguard-go sends there to
// the peer's real endpoint in the wire form, and what comes back as standard messages. Its
// sockets to the peers are the tunnel's own traffic, as wireguard-go's would be.
// One thread moves the datagrams; peers are added and removed from any other thread.
namespace tunnel {

class OwgLayer
{
public:
    OwgLayer(const owg::WireParams &params, const QByteArray &ownPublicKey);
    ~OwgLayer();
    OwgLayer(const OwgLayer &) = delete;
    OwgLayer &operator=(const OwgLayer &) = delete;

    // Starts the thread; false (with the reason) when it cannot.
    bool start(QString *error);
    // Ends the thread and closes every socket.
    void stop();
    // Readable once the layer has failed while it ran; failure() says why.
    int failureFd() const { return m_failureFd; }
    QString failure() const;

    // The port wireguard-go sends from (its listen port); each relay takes datagrams only
    // from there.
    void setDevicePort(quint16 port);
    quint16 devicePort() const { return m_devicePort; }
    // The key the peers' messages to this side are made for, when the interface takes another.
    void setOwnPublicKey(const QByteArray &publicKey);

    // Relays the peer of that public key (32 bytes) to its endpoint (endpointText as
    // wireguard-go's control protocol writes it); the loopback port wireguard-go is to send
    // the peer's datagrams to, 0 when the sockets cannot be made. A peer relayed already to
    // the same endpoint keeps its port.
    quint16 relay(const QByteArray &publicKey, const sockaddr_storage &endpoint, socklen_t length,
                  const QByteArray &endpointText, QString *error);
    void forget(const QByteArray &publicKey);
    void forgetAll();
    // The endpoint text of a relayed peer, empty for one that is not.
    QByteArray endpointOf(const QByteArray &publicKey) const;
    int relayCount() const;

private:
    struct Relay;
    struct Batch;
    void run();
    void applyChanges(int epoll);
    bool pump(Relay &relay, bool fromPeer);
    bool sendAll(int fd, Batch &batch, QString *error);
    void fail(const QString &reason);
    void wake();

    const owg::WireForm m_form;
    int m_wakeFd = -1;
    int m_failureFd = -1;
    int m_epoll = -1;
    std::thread m_thread;
    std::atomic<bool> m_stopping{false};
    std::atomic<quint16> m_devicePort{0};

    mutable std::mutex m_mutex; // the fields below
    QByteArray m_ownPublicKey;
    bool m_ownKeyChanged = false;
    QHash<QByteArray, Relay *> m_relays;      // by public key; owned
    std::vector<Relay *> m_added;             // not yet watched by the thread
    std::vector<Relay *> m_retired;           // for the thread to close and delete
    QString m_failure;
    bool m_failed = false;

    // The thread's own.
    std::vector<Relay *> m_watched;
    std::unique_ptr<Batch> m_fromDevice;
    std::unique_ptr<Batch> m_fromPeer;
};

} // namespace tunnel
