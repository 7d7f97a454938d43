/*
 * Keeps what the protocol runners share: the choice of a runner class for a container, and the
 * state, last error and byte totals. State changes pass through setConnectionState, which drops
 * repeats and signals the rest; setLastError uses it to enter Error. Byte totals become
 * differences from the previous report, and a change to Disconnected resets them.
 */
#include "vpnprotocol.h"

#include "wireguardprotocol.h"
#include "xrayprotocol.h"

#include <QDebug>
#include <QTimer>

using qelv::DockerContainer;
using qelv::ErrorCode;

VpnProtocol::VpnProtocol(const QJsonObject &configuration, QObject *parent)
    : QObject(parent), m_rawConfig(configuration), m_timeoutTimer(new QTimer(this))
{
    m_timeoutTimer->setSingleShot(true);
    connect(m_timeoutTimer, &QTimer::timeout, this, &VpnProtocol::onTimeout);
}

VpnProtocol::~VpnProtocol() = default;

VpnProtocol *VpnProtocol::createVpnProtocol(DockerContainer container, const QJsonObject &configuration)
{
    switch (container) {
    case DockerContainer::Owg:
    case DockerContainer::Owg2:
    case DockerContainer::WireGuard: return new WireguardProtocol(configuration);
    case DockerContainer::Xray:
    case DockerContainer::SSXray: return new XrayProtocol(configuration);
    default: return nullptr;
    }
}

QString VpnProtocol::textConnectionState(Vpn::ConnectionState state)
{
    switch (state) {
    case Vpn::Unknown: return tr("Unknown");
    case Vpn::Disconnected: return tr("Disconnected");
    case Vpn::Preparing: return tr("Preparing");
    case Vpn::Connecting: return tr("Connecting...");
    case Vpn::Connected: return tr("Connected");
    case Vpn::Disconnecting: return tr("Disconnecting...");
    case Vpn::Reconnecting: return tr("Reconnecting...");
    case Vpn::Error: return tr("Error");
    }
    // The switch has no default, so a compiler can warn about a state without a text; only a value
    // outside the enum gets here.
    return {};
}

ErrorCode VpnProtocol::beforeStart()
{
    return ErrorCode::NoError;
}

bool VpnProtocol::isConnected() const
{
    return m_connectionState == Vpn::Connected;
}

bool VpnProtocol::isDisconnected() const
{
    return m_connectionState == Vpn::Disconnected;
}

void VpnProtocol::setLastError(ErrorCode e)
{
    // Stored before the state changes, so a slot called on Error already reads the new code.
    // NoError replaces the code and leaves the state alone.
    m_lastErrorCode.store(e, std::memory_order_relaxed);
    if (e != ErrorCode::NoError)
        setConnectionState(Vpn::Error);
    qCritical().noquote() << "VpnProtocol error, code" << e << qelv::errorString(e);
}

void VpnProtocol::onTimeout()
{
    qDebug() << "Timeout";
    // Sent before stop, which may change the state that the listeners look at.
    emit timeoutTimerEvent();
    stop();
}

void VpnProtocol::setBytesChanged(qulonglong receivedBytes, qulonglong sentBytes)
{
    // Unsigned on purpose: a counter that restarted lower wraps instead of going negative.
    emit bytesChanged(quint64(receivedBytes) - m_receivedBytes, quint64(sentBytes) - m_sentBytes);
    // Updated after the signal, which needs the old totals: reports of 1000 and then 1500 announce
    // 1000 and then 500.
    m_receivedBytes = receivedBytes;
    m_sentBytes = sentBytes;
}

void VpnProtocol::setConnectionState(Vpn::ConnectionState state)
{
    qDebug() << "VpnProtocol::setConnectionState" << textConnectionState(state);
    if (state == m_connectionState)
        return;
    // A runner that has already ended has nothing left to disconnect, so a late Disconnecting is
    // not announced.
    if (m_connectionState == Vpn::Disconnected && state == Vpn::Disconnecting)
        return;
    // Set before the signal, so slots that ask the runner see the new state.
    m_connectionState = state;
    // The next connection's first report is then taken whole.
    if (state == Vpn::Disconnected) {
        m_receivedBytes = 0;
        m_sentBytes = 0;
    }
    qDebug().noquote() << QStringLiteral("Connection state: '%1'").arg(textConnectionState(state));
    emit connectionStateChanged(state);
}
