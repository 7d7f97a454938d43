#include "wireguardprotocol.h"

#include <QDebug>

WireguardProtocol::WireguardProtocol(const QJsonObject &configuration, QObject *parent)
    : VpnProtocol(configuration, parent)
{
}

WireguardProtocol::~WireguardProtocol() = default;

qelv::ErrorCode WireguardProtocol::start()
{
    // No daemon client is built into this runner yet: refuse instead of pretending.
    qWarning() << "[CONNECT] The WireGuard runner cannot start a tunnel in this build";
    return qelv::ErrorCode::NotImplementedError;
}

void WireguardProtocol::stop()
{
    setConnectionState(Vpn::Disconnected);
}
