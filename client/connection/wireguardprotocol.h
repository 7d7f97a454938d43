#pragma once

#include "vpnprotocol.h"

// The runner of WireGuard and owg containers: brings the tunnel up and down through the
// service's WireGuard daemon.
class WireguardProtocol : public VpnProtocol
{
    Q_OBJECT

public:
    explicit WireguardProtocol(const QJsonObject &configuration, QObject *parent = nullptr);
    ~WireguardProtocol() override;

    qelv::ErrorCode start() override;
    void stop() override;
};
