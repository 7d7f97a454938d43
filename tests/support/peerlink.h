#pragma once

#include "netns.h"

#include <QHostAddress>
#include <QList>
#include <QString>

namespace testsupport {

// A peer namespace joined to the calling thread's namespace by a veth pair, and probes that
// send real traffic across it or over the loopback, each answering whether it got through.
// Here: "vlink0" with 10.77.0.1/24 and fd77::1/64; there: "vlink1" with 10.77.0.2/24,
// 10.77.0.3/24 and fd77::2/64. The link names are fixed, so make it only where the calling
// thread's namespace is private (enterPrivateNetworkNamespace).
//
// A probe that is let through gets its answer at once; one that is stopped on the way out
// fails at once too (the sender's socket reports it). Only traffic stopped on the way in is
// awaited: see receiveUdpFromPeer.
class PeerLink
{
public:
    PeerLink();
    ~PeerLink();
    PeerLink(const PeerLink &) = delete;
    PeerLink &operator=(const PeerLink &) = delete;

    bool isValid() const { return m_valid; }
    QString errorString() const { return m_error; }
    const NetworkNamespace &peer() const { return m_peer; }
    // The interface index of the local end.
    quint32 localIndex() const { return m_localIndex; }

    static QHostAddress localV4() { return QHostAddress(QStringLiteral("10.77.0.1")); }
    static QHostAddress peerV4() { return QHostAddress(QStringLiteral("10.77.0.2")); }
    static QHostAddress otherPeerV4() { return QHostAddress(QStringLiteral("10.77.0.3")); }
    static QHostAddress localV6() { return QHostAddress(QStringLiteral("fd77::1")); }
    static QHostAddress peerV6() { return QHostAddress(QStringLiteral("fd77::2")); }

    // A TCP listener on every address of the peer (IPv4 and IPv6); its port, 0 on failure.
    quint16 listenTcpInPeer();
    // A TCP listener here, on that address; its port, 0 on failure.
    quint16 listenTcpHere(const QHostAddress &address);
    // Whether a TCP connection from here comes up, from a socket with that mark when it is
    // not 0. localPort gets the port it was made from.
    bool connectTcp(const QHostAddress &address, quint16 port, quint32 mark = 0, quint16 *localPort = nullptr);
    // Whether a UDP datagram sent from here (from fromPort, 0 for any) reaches the peer's
    // toPort. To 255.255.255.255 it is a broadcast out of the local end.
    bool sendUdpToPeer(const QHostAddress &to, quint16 fromPort, quint16 toPort, quint16 *localPort = nullptr);
    // Whether a UDP datagram the peer sends from fromPort reaches this end's toPort. Decided
    // when a second datagram, from the peer's port 67 to port 68 here (DHCP's answer, which
    // the kill switch lets in), has come after it from the same CPU, so the two keep order.
    bool receiveUdpFromPeer(quint16 fromPort, quint16 toPort);

private:
    NetworkNamespace m_peer;
    bool m_valid = false;
    QString m_error;
    quint32 m_localIndex = 0;
    QList<int> m_sockets; // listeners, closed at the end
};

} // namespace testsupport
