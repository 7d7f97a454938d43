// Dial of a server row: whether the row can be dialled now, its IP pool laid out, and one
// address of it dialled with the row's configuration pointed at that address.

#include "connectioncontroller.h"

#include "apiconfigscontrollerbase.h"
#include "connectiontimers.h"
#include "containersmodel.h"
#include "endpointrewrite.h"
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

constexpr int attemptLimitMs = 20000;
// After the 7-second fallbacks gave up on validation, an address gets less time.
constexpr int bypassedAttemptLimitMs = 6000;
constexpr int peerTunnelLimitMs = 15000;

} // namespace

void ConnectionController::connectToRow(int row)
{
    if (m_isConnected && m_serversModel && row >= 0 && rowKey(row) != m_connectedRowKey) {
        // The Disconnected report of the old tunnel dials the row.
        qDebug().noquote() << "[SWITCH] card changed while connected — stopping tunnel first, row" << row;
        m_switchTargetRow = row;
        m_isSwitching = true;
        m_isConnectionInProgress = true;
        setStateText(QT_TR_NOOP("Calculating the best server…"));
        emit connectionStateChanged();
        emit disconnectFromVpn();
        return;
    }

    // Its answer weighs the pool of later dials.
    if (m_apiConfigsController)
        m_apiConfigsController->refreshNodeLoad(row);

    if (m_serversModel && m_serversModel->isSubscriptionExpired(row)) {
        qWarning().noquote() << "[CONNECT] subscription expired for row" << row;
        failAttempt(QT_TR_NOOP("Subscription expired"), ErrorCode::ApiSubscriptionExpiredError);
        return;
    }

    if (m_peersImportController && !m_peersImportController->ensureTunnel(row)) {
        // The peer-card controller creates the row's peer and announces the outcome.
        m_pendingTunnelRow = row;
        m_pendingTunnelCardId = m_serversModel ? m_serversModel->peerCardId(row) : QString();
        m_isConnectionInProgress = true;
        setStateText(QT_TR_NOOP("Setting up your access…"));
        emit connectionStateChanged();
        m_timers->singleShot(peerTunnelLimitMs, [this, row] { onProvisioningTimeout(row); });
        return;
    }

    const std::optional<QList<PoolEntry>> pool = buildRowPool(row);
    if (!pool)
        return;

    if (pool->isEmpty() || (pool->size() == 1 && m_fallbackEntries.isEmpty())) {
        // A single address is the row's own endpoint as stored.
        clearPool();
        dialPoolAddress(row, QString(), 0);
        return;
    }

    m_poolEntries = *pool;
    m_poolIndex = 0;
    m_fallbackIndex = -1;
    qDebug().noquote() << "[IPPOOL] created pool with" << m_poolEntries.size() << "entries for row" << row
                       << "fallback" << m_fallbackEntries.size();
    const PoolEntry &first = m_poolEntries.constFirst();
    dialPoolAddress(first.row, first.address, first.port);
}

void ConnectionController::failAttempt(const char *stateText, ErrorCode code)
{
    m_isConnectionInProgress = false;
    setStateText(stateText);
    emit connectionErrorOccurred(code);
    emit connectionStateChanged();
}

void ConnectionController::dialPoolAddress(int row, const QString &requestedAddress, int port)
{
    m_userDisconnectRequested = false;
    QJsonObject serverConfig = m_serversModel ? m_serversModel->getServerConfig(row) : QJsonObject();
    const int containerNumber = defaultContainerOf(row);
    const auto container = DockerContainer(containerNumber);
    if (!m_containersModel || !m_containersModel->isSupportedByCurrentPlatform(containerNumber)) {
        emit connectionErrorOccurred(ErrorCode::NotSupportedOnThisPlatform);
        return;
    }
    m_dialPending = true;

    // The user may have switched the address off since the pool was laid out; every
    // replacement is a node address of the row itself.
    QString address = requestedAddress;
    const QStringList disabled = m_settings ? m_settings->poolDisabledIps() : QStringList();
    const QString checked = address.isEmpty() ? serverConfig.value(QLatin1String("hostName")).toString() : address;
    if (!disabled.isEmpty() && !checked.isEmpty() && disabled.contains(checked)) {
        QString replacement;
        for (const QString &node : ServersModel::nodeIpsOf(serverConfig)) {
            if (!disabled.contains(node)) {
                replacement = node;
                break;
            }
        }
        if (replacement.isEmpty()) {
            qWarning().noquote() << "[IPPOOL] refusing to dial disabled address" << checked;
            failAttempt(QT_TR_NOOP("All addresses are turned off"), ErrorCode::ServerConnectionTimeoutError);
            return;
        }
        qDebug().noquote() << "[IPPOOL] dial address" << checked << "is switched off, using" << replacement;
        address = replacement;
        port = ServersModel::portForNodeIp(serverConfig, replacement, m_serversModel->serverPort(row));
    }

    if (!address.isEmpty()) {
        rewriteServerEndpoint(serverConfig, address, port);
        if (m_peersImportController && m_serversModel && !m_serversModel->peerCardId(row).isEmpty())
            m_peersImportController->rebuildConfigForEndpoint(serverConfig, address, port);
    }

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
    if (!found)
        containerConfig = m_containersModel->getContainerConfig(containerNumber);

    ServerCredentials credentials = m_serversModel ? m_serversModel->getServerCredentials(row) : ServerCredentials();
    if (!address.isEmpty())
        credentials.hostName = address;

    const bool endpointChanged = credentials.hostName != m_currentEndpoint;
    if (port < 1)
        port = m_serversModel ? m_serversModel->serverPort(row) : 0;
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
