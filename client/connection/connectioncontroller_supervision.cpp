// Time-outs and recovery of an attempt. So far only the plain outcomes are here: a failure
// is reported at once and an attempt that runs out of time ends; the pool walk, the peer
// repairs, the offline retry loop and the 7-second fallbacks do nothing yet.

#include "connectioncontroller.h"

#include "healthcheckcontrollerbase.h"
#include "serversmodel.h"

#include <QTimer>

using qelv::ErrorCode;

void ConnectionController::onNoConnectionTimeout()
{
}

void ConnectionController::onPreparingWatchdog()
{
}

void ConnectionController::onAttemptTimeout()
{
    clearPool();
    m_attemptTimer->stop();
    recordAttempt(QStringLiteral("timeout"), QString());
    m_isConnectionInProgress = false;
    setStateText(QT_TR_NOOP("Connect"));
    emit disconnectFromVpn();
    emit connectionErrorOccurred(ErrorCode::ServerConnectionTimeoutError);
    emit connectionStateChanged();
}

void ConnectionController::onNoTrafficTimeout()
{
}

void ConnectionController::onAutoCandidateTimeout()
{
}

void ConnectionController::onReachabilityChanged(QNetworkInformation::Reachability reachability)
{
    Q_UNUSED(reachability);
}

void ConnectionController::onRetryTimer()
{
}

void ConnectionController::onPeersResyncEmpty(int serverIndex)
{
    Q_UNUSED(serverIndex);
}

void ConnectionController::onPeersRepaired(int serverIndex)
{
    Q_UNUSED(serverIndex);
}

void ConnectionController::onPeersReprovisionFailed(int serverIndex, const QString &error)
{
    Q_UNUSED(serverIndex);
    Q_UNUSED(error);
}

void ConnectionController::onServersModelReset()
{
}

void ConnectionController::handleConnectFailure(ErrorCode code)
{
    emit connectionErrorOccurred(code);
}

void ConnectionController::clearPool()
{
    m_poolEntries.clear();
    m_fallbackEntries.clear();
    m_poolIndex = -1;
    m_fallbackIndex = -1;
    m_awaitingPoolTraffic = false;
    m_noTrafficTimer->stop();
}

bool ConnectionController::dialNextPoolAddress()
{
    return false;
}

bool ConnectionController::retryFastFail()
{
    return false;
}

void ConnectionController::acceptAutoWinner()
{
    m_autoCandidateTimer->stop();
    m_autoAwaitingTraffic = false;
    if (m_autoCandidateIndex >= 0 && m_autoCandidateIndex < m_autoCandidates.size()) {
        const int row = resolveCandidateRow(m_autoCandidates.at(m_autoCandidateIndex));
        if (row < 0)
            qWarning().noquote() << "[AUTO] the winning row is gone, keeping the current selection";
        else
            m_serversModel->setDefaultServerIndex(row);
    }
    m_autoMode = 0;
    m_autoCandidateDialing = false;
    m_autoCandidates.clear();
    m_autoCandidateIndex = 0;
    clearPool();
    emit connectionStateChanged();
}

void ConnectionController::enterRetryLoop()
{
}
