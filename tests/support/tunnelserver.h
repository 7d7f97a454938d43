#pragma once

#include "peerlink.h"
#include "wireguardgo.h"

#include <QString>

#include <memory>

namespace testsupport {

// The far end of a tunnel test: a peer namespace behind a PeerLink whose wireguard-go
// server answers at 10.77.0.2:51820, with 10.8.0.1/24 and fd58:baa6:dead::2/64 inside, for
// one client at 10.8.0.2 and fd58:baa6:dead::1 (the tunnel address the client gives every
// WireGuard connection) with a key pair and a preshared key of its own. The calling thread's namespace gets its
// default route through the peer. Make it only where that namespace is private
// (enterPrivateNetworkNamespace); everything goes with the object.
class TunnelServer
{
public:
    static constexpr quint16 port = 51820;
    static constexpr char clientIpv6[] = "fd58:baa6:dead::1";
    static constexpr char serverIpv6[] = "fd58:baa6:dead::2";

    TunnelServer();
    ~TunnelServer();
    TunnelServer(const TunnelServer &) = delete;
    TunnelServer &operator=(const TunnelServer &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    PeerLink &link() { return *m_link; }
    const WireguardKeys &clientKeys() const { return m_clientKeys; }
    const WireguardKeys &serverKeys() const { return m_serverKeys; }
    const QString &presharedKey() const { return m_presharedKey; }

private:
    std::unique_ptr<PeerLink> m_link;
    std::unique_ptr<WireguardGoInNamespace> m_server;
    WireguardKeys m_clientKeys;
    WireguardKeys m_serverKeys;
    QString m_presharedKey;
    QString m_error;
};

} // namespace testsupport
