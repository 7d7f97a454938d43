#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>

class QSocketNotifier;

namespace winsock {

// A UDP socket connected to one peer, as Winsock keeps it: an ICMP port-unreachable answer
// to a datagram it sent comes back on its next receive as a reset connection
// (WSAECONNRESET), which Qt reports as a refused connection. Qt's own UDP socket on this
// system consumes that error unseen while it asks whether a datagram is pending, hence
// this one. Its signals come through the thread's event loop.
class ConnectedUdpSocket : public QObject
{
    Q_OBJECT

public:
    explicit ConnectedUdpSocket(QObject *parent = nullptr);
    ~ConnectedUdpSocket() override;
    ConnectedUdpSocket(const ConnectedUdpSocket &) = delete;
    ConnectedUdpSocket &operator=(const ConnectedUdpSocket &) = delete;

    // False when no socket could be made and connected to the address.
    bool connectTo(const QHostAddress &address, quint16 port);
    bool send(const QByteArray &datagram);

signals:
    // A datagram came from the peer (it is read and dropped).
    void datagramReceived();
    // The peer's port answered unreachable.
    void connectionRefused();
    // Any other receive error.
    void receiveFailed();

private:
    void readReady();

    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace winsock
