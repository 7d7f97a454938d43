#pragma once

#include "vpnprotocol.h"

// The runner of Xray and SSXray containers: the Xray core in the service and a tun2socks
// process that turns its local SOCKS proxy into a TUN adapter.
class XrayProtocol : public VpnProtocol
{
    Q_OBJECT

public:
    explicit XrayProtocol(const QJsonObject &configuration, QObject *parent = nullptr);
    ~XrayProtocol() override;

    qelv::ErrorCode start() override;
    void stop() override;
};
