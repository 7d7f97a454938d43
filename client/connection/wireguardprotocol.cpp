/*
 * Runs a WireGuard tunnel by handing its configuration to a daemon client and turning the client's
 * signals into runner states. A start resolves the server's name and asks for activation;
 * Connected follows only when the daemon reports it, and from then on a timer polls for status,
 * which brings addresses and byte counts. Three flags, cleared by each start, tell an asked-for
 * end from a daemon out of reach and from a tunnel that died, since the client reports all of them
 * as a disconnect.
 */
#include "wireguardprotocol.h"

#include "localsocketcontroller.h"
#include "networkutilities.h"

#include <QDebug>
#include <QTimer>

using qelv::ErrorCode;

namespace {

constexpr int statusPollMs = 1000;

const QString protocolKey = QStringLiteral("protocol");
const QString configDataSuffix = QStringLiteral("_config_data");
const QString hostNameKey = QStringLiteral("hostName");

} // namespace

WireguardProtocol::WireguardProtocol(const QJsonObject &configuration, QObject *parent)
    : WireguardProtocol(configuration, nullptr, parent)
{
}

WireguardProtocol::WireguardProtocol(const QJsonObject &configuration, RetryTimer *daemonRetryTimer, QObject *parent)
    : VpnProtocol(configuration, parent),
      statusTimer(new QTimer(this)),
      daemonClient(new LocalSocketController(daemonRetryTimer))
{
    statusTimer->setInterval(statusPollMs);
    connect(daemonClient, qOverload<const QString &, const QDateTime &>(&ControllerImpl::connected), this,
            &WireguardProtocol::onConnected);
    connect(daemonClient, &ControllerImpl::statusUpdated, this, &WireguardProtocol::onStatusUpdated);
    connect(daemonClient, &ControllerImpl::disconnected, this, &WireguardProtocol::onDisconnected);
    connect(daemonClient, &LocalSocketController::activationLost, this, &WireguardProtocol::onActivationLost);
    connect(statusTimer, &QTimer::timeout, daemonClient, &LocalSocketController::checkStatus);
    // Starts polling whichever way Connected was reached; onConnected has already started the
    // timer, and the check avoids restarting its interval.
    connect(this, &VpnProtocol::connectionStateChanged, this, [this](Vpn::ConnectionState state) {
        if (state == Vpn::Connected && !statusTimer->isActive())
            statusTimer->start();
    });
    // Opened now, so the daemon is usually reached before start.
    daemonClient->initialize();
}

WireguardProtocol::~WireguardProtocol()
{
    statusTimer->stop();
    // Cut before deactivate, whose disconnect report would otherwise run a slot of a runner being
    // destroyed.
    disconnect(daemonClient, nullptr, this, nullptr);
    // A daemon client that is ready writes "deactivate" before its socket closes.
    daemonClient->deactivate();
    delete daemonClient;
}

ErrorCode WireguardProtocol::start()
{
    // The section is named after the protocol: a value of "wireguard" selects
    // "wireguard_config_data".
    const QString sectionKey = m_rawConfig.value(protocolKey).toString() + configDataSuffix;
    QJsonObject section = m_rawConfig.value(sectionKey).toObject();
    const QString serverHost = section.value(hostNameKey).toString();
    const QString serverAddress = NetworkUtilities::resolveHostAddress(serverHost);
    if (serverAddress.isEmpty()) {
        // The daemon would be handed a peer without an endpoint.
        qWarning() << "[CONNECT] The server's host name did not resolve; no tunnel is asked for";
        // Stored directly because the caller gets the code as the result; setLastError would also
        // announce the Error state.
        m_lastErrorCode.store(ErrorCode::ServerCheckFailed, std::memory_order_relaxed);
        return ErrorCode::ServerCheckFailed;
    }
    section.insert(hostNameKey, serverAddress);
    m_rawConfig.insert(sectionKey, section);
    // The outer host name is usually looked up only if it differs from the peer's, so equal names
    // also get the same address.
    const QString host = m_rawConfig.value(hostNameKey).toString();
    m_rawConfig.insert(hostNameKey, host == serverHost ? serverAddress : NetworkUtilities::resolveHostAddress(host));

    // Cleared before activate, which may report a lost activation while it is still running;
    // m_starting makes onActivationLost leave that report to the return value below.
    m_activationLost = false;
    m_stopRequested = false;
    m_tunnelLost = false;
    m_starting = true;
    daemonClient->activate(m_rawConfig);
    m_starting = false;
    if (m_activationLost) {
        qWarning() << "[CONNECT] The WireGuard daemon is out of reach; no tunnel is asked for";
        m_lastErrorCode.store(ErrorCode::VelmorinServiceConnectionFailed, std::memory_order_relaxed);
        return ErrorCode::VelmorinServiceConnectionFailed;
    }
    // Means only that the request was not lost so far. A later loss arrives through
    // onActivationLost and moves the runner to Error.
    return ErrorCode::NoError;
}

void WireguardProtocol::stop()
{
    // Both flags are set before deactivate, whose report reaches onDisconnected during the call: a
    // leftover m_activationLost would swallow it and the runner would never become Disconnected.
    m_activationLost = false;
    m_stopRequested = true;
    // Reports Disconnected before it returns.
    daemonClient->deactivate();
}

void WireguardProtocol::onConnected(const QString &, const QDateTime &)
{
    // The first status report then counts whole.
    lastReceivedBytes = 0;
    lastSentBytes = 0;
    statusTimer->start();
    setConnectionState(Vpn::Connected);
}

void WireguardProtocol::onDisconnected()
{
    statusTimer->stop();
    // The failure has been reported already; going on to Disconnected would replace the Error
    // state.
    if (m_activationLost || (m_tunnelLost && !m_stopRequested))
        return;
    if (isConnected() && !m_stopRequested) {
        // The tunnel went down under a connection nobody ended (its service or the daemon
        // died): a failure, for the controller to retry or report, never a plain end.
        qWarning() << "[TUNNEL] The WireGuard tunnel ended without a disconnect being asked for";
        // Set before the error is announced, so a further disconnect report is ignored until stop
        // or a new start.
        m_tunnelLost = true;
        setLastError(ErrorCode::VelmorinServiceConnectionFailed);
        return;
    }
    // Reached after a stop, and also when the daemon reports an end before the tunnel was
    // Connected.
    setConnectionState(Vpn::Disconnected);
}

void WireguardProtocol::onActivationLost()
{
    m_activationLost = true;
    statusTimer->stop();
    if (m_starting)
        return; // start answers with the error
    qWarning() << "[CONNECT] The WireGuard daemon could not be reached; the tunnel was never asked for";
    setLastError(ErrorCode::VelmorinServiceConnectionFailed);
}

void WireguardProtocol::onStatusUpdated(const QString &serverIpv4Gateway, const QString &deviceIpv4Address,
                                        quint64 txBytes, quint64 rxBytes)
{
    const QString previousGateway = m_vpnGateway;
    const QString previousLocalAddress = m_vpnLocalAddress;
    // An empty field keeps the last known address, and the signal goes out only when one of the
    // two has changed.
    if (!serverIpv4Gateway.isEmpty())
        m_vpnGateway = serverIpv4Gateway;
    if (!deviceIpv4Address.isEmpty())
        m_vpnLocalAddress = deviceIpv4Address;
    if ((!m_vpnGateway.isEmpty() && m_vpnGateway != previousGateway)
        || (!m_vpnLocalAddress.isEmpty() && m_vpnLocalAddress != previousLocalAddress))
        emit tunnelAddressesUpdated(m_vpnGateway, m_vpnLocalAddress);

    // A total that went down means the daemon's counters started again: it counts whole.
    const quint64 received = rxBytes < lastReceivedBytes ? rxBytes : rxBytes - lastReceivedBytes;
    // With 5000 as the last total, 5600 gives 600, while 200 gives 200.
    const quint64 sent = txBytes < lastSentBytes ? txBytes : txBytes - lastSentBytes;
    lastReceivedBytes = rxBytes;
    lastSentBytes = txBytes;
    // These are differences already, so they bypass setBytesChanged, which expects running totals.
    emit bytesChanged(received, sent);
}
