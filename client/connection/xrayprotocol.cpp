#include "xrayprotocol.h"

#include <QDebug>

XrayProtocol::XrayProtocol(const QJsonObject &configuration, QObject *parent)
    : VpnProtocol(configuration, parent)
{
}

XrayProtocol::~XrayProtocol() = default;

qelv::ErrorCode XrayProtocol::start()
{
    // No core host or tun2socks control is built into this runner yet: refuse instead of
    // pretending.
    qWarning() << "[xray] The Xray runner cannot start a tunnel in this build";
    return qelv::ErrorCode::NotImplementedError;
}

void XrayProtocol::stop()
{
    setConnectionState(Vpn::Disconnected);
}
