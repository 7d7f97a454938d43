#pragma once

#include "backgroundprogram.h"
#include "tunnelserver.h"

#include <QJsonObject>
#include <QString>

namespace testsupport {

// An owg server for a tunnel test: the independent Python relay (owgrelay.py) in the
// TunnelServer's peer namespace at 10.77.0.2:relayPort, in front of its wireguard-go, with the
// owg parameters given; and nftables counters on the peer's uplink (vlink1) for what crosses
// the wire. Make it after the TunnelServer, in the same private namespace; it goes first.
class OwgServer
{
public:
    static constexpr quint16 relayPort = 51821;

    OwgServer(TunnelServer &server, const QJsonObject &params);
    ~OwgServer();
    OwgServer(const OwgServer &) = delete;
    OwgServer &operator=(const OwgServer &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }
    // What the relay logged: one line per handshake message and per datagram that is none.
    QString output() { return QString::fromUtf8(m_relay.output()); }
    // Its counters (see owgrelay.py), asked for now; empty when it did not answer.
    QJsonObject stats();

    // Datagrams on the uplink, both ways, since the counters were made or last reset.
    struct WireCounts
    {
        qint64 toRelay = 0;          // to the relay's port
        qint64 fromRelay = 0;        // from it
        qint64 standardTypes = 0;    // of those, with a standard WireGuard message type first
        qint64 toWireguardGo = 0;    // to the wireguard-go server's own port, past the relay
    };
    WireCounts wireCounts() const;
    bool resetWireCounts() const;

private:
    TunnelServer &m_server;
    BackgroundProgram m_relay;
    QString m_error;
};

} // namespace testsupport
