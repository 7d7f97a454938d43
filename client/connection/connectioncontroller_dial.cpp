// Dial of a server row. So far a row is dialled whole, with its own stored endpoint: its
// IP pool, the switched-off addresses and the endpoint rewrite are not used yet.

#include "connectioncontroller.h"

#include "connectiontimers.h"
#include "containersmodel.h"
#include "peersimportcontrollerbase.h"
#include "serversmodel.h"
#include "settings.h"
#include "vpnconfigurationscontroller.h"

#include <QJsonArray>
#include <QTimer>

#include <utility>

using qelv::DockerContainer;
using qelv::ErrorCode;

namespace {

// Turns a row number into the connectToVpn signal. connectToRow first deals with what stands in
// the way: a live tunnel to another row is taken down before the new dial, and a row without a
// ready tunnel waits until onTunnelReady calls connectToRow again. Otherwise dialPoolAddress
// collects configuration, credentials and port, resets the state of the attempt, starts its time
// limit and emits the signal. The endpoint and port it stores are also what the attempt record and
// the connect notice report.
constexpr int attemptLimitMs = 20000;
// After the 7-second fallbacks gave up on validation, an address gets less time.
constexpr int bypassedAttemptLimitMs = 6000;
constexpr int peerTunnelLimitMs = 15000;

} // namespace

void ConnectionController::connectToRow(int row)
{
    // Asking for the row that is already connected does not take this path, since its key matches.
    if (m_isConnected && m_serversModel && row >= 0 && rowKey(row) != m_connectedRowKey) {
        // The Disconnected report of the old tunnel dials the row.
        qDebug().noquote() << "[SWITCH] card changed while connected — stopping tunnel first, row" << row;
        // The target and the flags are set before disconnectFromVpn is emitted: a directly
        // connected slot runs inside the emit, so anything it triggers must already find them.
        m_switchTargetRow = row;
        m_isSwitching = true;
        m_isConnectionInProgress = true;
        setStateText(QT_TR_NOOP("Calculating the best server…"));
        emit connectionStateChanged();
        emit disconnectFromVpn();
        return;
    }

    if (m_peersImportController && !m_peersImportController->ensureTunnel(row)) {
        // The peer-card controller creates the row's peer and announces the outcome.
        m_pendingTunnelRow = row;
        // The row number alone is not enough for the wait: resolvePendingTunnelRow uses this card
        // id to find the row if it has moved.
        m_pendingTunnelCardId = m_serversModel ? m_serversModel->peerCardId(row) : QString();
        m_isConnectionInProgress = true;
        setStateText(QT_TR_NOOP("Setting up your access…"));
        emit connectionStateChanged();
        // The shot carries its row number. Once onTunnelReady or onTunnelFailed has cleared the
        // pending row, onProvisioningTimeout returns without effect.
        m_timers->singleShot(peerTunnelLimitMs, [this, row] { onProvisioningTimeout(row); });
        return;
    }

    clearPool();
    // An empty address and port 0 select the host name and port stored with the row.
    dialPoolAddress(row, QString(), 0);
}

void ConnectionController::dialPoolAddress(int row, const QString &address, int port)
{
    m_userDisconnectRequested = false;
    const QJsonObject serverConfig = m_serversModel ? m_serversModel->getServerConfig(row) : QJsonObject();
    const int containerNumber = defaultContainerOf(row);
    const auto container = DockerContainer(containerNumber);
    if (!m_containersModel || !m_containersModel->isSupportedByCurrentPlatform(containerNumber)) {
        emit connectionErrorOccurred(ErrorCode::NotSupportedOnThisPlatform);
        return;
    }
    m_dialPending = true;

    QJsonObject containerConfig;
    bool found = false;
    const QString containerName = qelv::ContainerProps::containerToString(container);
    for (const QJsonValue &element : serverConfig.value(QLatin1String("containers")).toArray()) {
        if (element.toObject().value(QLatin1String("container")).toString() == containerName) {
            containerConfig = element.toObject();
            found = true;
            break;
        }
    }
    // The row's own entry for the container wins; the containers model supplies the configuration
    // only when the row has no entry of that name.
    if (!found)
        containerConfig = m_containersModel->getContainerConfig(containerNumber);

    ServerCredentials credentials = m_serversModel ? m_serversModel->getServerCredentials(row) : ServerCredentials();
    // Only the host name is replaced; the other credentials remain those of the row.
    if (!address.isEmpty())
        credentials.hostName = address;

    // Must be worked out before m_currentEndpoint is overwritten below, or a change of host would
    // go unnoticed.
    const bool endpointChanged = credentials.hostName != m_currentEndpoint;
    if (port < 1)
        port = m_serversModel ? m_serversModel->serverPort(row) : 0;
    // The old port is kept for the comparison below. If the host stays the same and the port goes
    // from 443 to 8443, the pair is still saved and the change announced.
    const int previousPort = std::exchange(m_currentPort, port);
    if (endpointChanged)
        m_currentEndpoint = credentials.hostName;
    if (endpointChanged || port != previousPort) {
        if (m_settings) {
            m_settings->setLastConnectedEndpoint(m_currentEndpoint);
            m_settings->setLastConnectedPort(m_currentPort);
        }
        emit connectionStateChanged();
    }

    // The clock, flags and byte counters of the previous attempt are reset before connectToVpn is
    // emitted, so whatever arrives during the emit is counted for this attempt.
    m_attemptClock.start();
    m_postConnectCheckArmed = false;
    m_trafficSeen = false;
    m_noDataReported = false;
    m_rxBytes = 0;
    m_txBytes = 0;

    QJsonObject vpnConfiguration;
    {
        VpnConfigurationsController configurations(m_settings);
        vpnConfiguration = configurations.createVpnConfiguration(
            m_serversModel ? m_serversModel->getDnsPair(row) : std::pair<QString, QString>(), serverConfig,
            containerConfig, container);
    }

    // During automatic selection the candidate's own limit takes the place of this one.
    if (m_autoMode == 0)
        m_attemptTimer->start(m_bypassValidation ? bypassedAttemptLimitMs : attemptLimitMs);
    logTimeline(QStringLiteral("dial %1:%2 row=%3").arg(credentials.hostName).arg(port).arg(row));
    emit connectToVpn(row, credentials, container, vpnConfiguration);
}

QList<PoolEntry> ConnectionController::buildRowPool(int row)
{
    Q_UNUSED(row);
    return {};
}
