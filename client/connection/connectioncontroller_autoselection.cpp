// Automatic server selection. Not built yet: an attempt with automatic selection on dials
// the default row, as selection does when it finds no candidate.

#include "connectioncontroller.h"

#include "healthcheckcontrollerbase.h"
#include "serversmodel.h"

#include <QTimer>

// Clears whatever an automatic run may have left behind and then connects to the model's default
// row, or to row -1 without a model. The reset comes first because dialPoolAddress starts its own
// attempt limit only while m_autoMode is 0. The candidate methods give fixed answers or do
// nothing, so the list of candidates stays empty.
void ConnectionController::startAutoSelection()
{
    resetAutoSelection();
    connectToRow(m_serversModel ? m_serversModel->getDefaultServerIndex() : -1);
}

void ConnectionController::resetAutoSelection()
{
    m_autoMode = 0;
    m_autoCandidateDialing = false;
    m_autoAwaitingTraffic = false;
    m_autoCandidates.clear();
    m_autoCandidateIndex = 0;
    // Only this signal and slot pair is taken apart; other connections between the two objects
    // stay. It does no harm when the pair was not connected, so a reset may be repeated.
    if (m_healthCheckController)
        disconnect(m_healthCheckController, &HealthCheckControllerBase::probingFinished, this,
                   &ConnectionController::onAutoProbesFinished);
    if (m_serversModel)
        disconnect(m_serversModel.data(), &ServersModel::dataChanged, this, &ConnectionController::onHealthDataChanged);
    m_autoProbeTimer->stop();
    m_autoCandidateTimer->stop();
}

bool ConnectionController::earlyAutoPick()
{
    return false;
}

void ConnectionController::onAutoProbesFinished()
{
}

QList<AutoCandidate> ConnectionController::collectAutoCandidates() const
{
    return {};
}

int ConnectionController::preferredCandidateIndex(const QList<AutoCandidate> &candidates) const
{
    // The first candidate is preferred, and -1 stands for an empty list.
    return candidates.isEmpty() ? -1 : 0;
}

void ConnectionController::beginAutoCandidates()
{
}

void ConnectionController::tryNextAutoCandidate()
{
}

int ConnectionController::protocolTierOf(int row) const
{
    Q_UNUSED(row);
    return 6;
}

bool ConnectionController::isXhttpTlsRow(int row) const
{
    Q_UNUSED(row);
    return false;
}

void ConnectionController::installMissingServiceConfigs()
{
}
