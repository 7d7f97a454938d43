/*
 * Decides what a connection request leads to and spreads connection-state changes to the
 * controllers that depend on them. A request is announced as Preparing, then either opens the
 * connection, has the configuration validated or falls back to Disconnected. These states are
 * emitted on the connection object itself, so its listeners, including the state handler below,
 * see them like its own.
 */
#include "corecontroller.h"

#include "apiconfigscontroller.h"
#include "connectioncontroller.h"
#include "installcontroller.h"
#include "secureqsettings.h"
#include "serversmodel.h"
#include "settings.h"
#include "vpnconnection.h"

void CoreController::onPrepareConfig()
{
    emit m_vpnConnection->connectionStateChanged(Vpn::Preparing);

    // Automatic selection picks and prepares the server itself.
    if (m_settings->store()->value(QStringLiteral("Conf/autoServerSelection"), false).toBool()) {
        m_connectionController->openConnection();
        return;
    }

    // A negative index means no server is being processed; testing it first keeps it out of the
    // model lookups.
    const int index = m_serversModel->getProcessedServerIndex();
    // A peer card without configuration still connects: the engine creates its tunnel on demand.
    if (index >= 0 && (m_serversModel->serverHasUsableConfig(index) || !m_serversModel->peerCardId(index).isEmpty())) {
        m_connectionController->openConnection();
        return;
    }

    // Without a valid configuration, Disconnected takes back the Preparing announced above, so
    // listeners are not left waiting.
    if (m_apiConfigsController->isConfigValid())
        m_installController->validateConfig();
    else
        emit m_vpnConnection->connectionStateChanged(Vpn::Disconnected);
}

void CoreController::onVpnConnectionStateChanged(Vpn::ConnectionState state)
{
    // The two controllers get different flags. On Connecting, the server test already counts the
    // tunnel as active while the health check does not; on Connected, both do. On Preparing,
    // neither does and the health results stay.
    const bool tunnelComing = state == Vpn::Connecting || state == Vpn::Connected;
    // Probes through a tunnel measure the tunnel, not the endpoints.
    if (tunnelComing) {
        if (m_healthCheckController)
            m_healthCheckController->stopProbe();
        m_serversModel->clearHealthResults();
    }
    if (m_healthCheckController) {
        m_healthCheckController->setTunnelActive(state == Vpn::Connected);
        if (state == Vpn::Disconnected)
            m_serversModel->clearHealthResults();
    }
    if (m_serverTestController)
        m_serverTestController->setTunnelActive(tunnelComing);
    if (m_connectionReportController) {
        // The connected flag is updated before the state is reported, so the report is handled
        // with the current flag.
        m_connectionReportController->setConnected(state == Vpn::Connected);
        m_connectionReportController->onConnectionStateChanged(
            state, m_vpnConnection->lastError(),
            m_connectionController ? m_connectionController->userDisconnectRequested() : false);
    }
}

void CoreController::onGatewayServersChanged()
{
    const int defaultIndex = m_serversModel->getDefaultServerIndex();
    if (!m_serversModel->hasServersFromGatewayApi() || defaultIndex < 0)
        return;
    // A processed server with a usable configuration is kept. If server 2 is processed without one
    // and the default is 0, the processed index becomes 0.
    const int processedIndex = m_serversModel->getProcessedServerIndex();
    if (processedIndex < 0 || !m_serversModel->serverHasUsableConfig(processedIndex))
        m_serversModel->setProcessedServerIndex(defaultIndex);
    m_apiSettingsController->getAccountInfo(true, false);
}

void CoreController::openConnectionByIndex(int index)
{
    if (m_serversModel) {
        // Both indexes are set before the toggle, so the connection controller finds the chosen
        // server already selected.
        m_serversModel->setProcessedServerIndex(index);
        m_serversModel->setDefaultServerIndex(index);
    }
    m_connectionController->toggleConnection();
}
