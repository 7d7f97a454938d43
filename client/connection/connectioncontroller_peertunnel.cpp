// A peer row whose tunnel the peer-card controller must create before it can be dialled:
// the outcome of that creation, and its time limit.

#include "connectioncontroller.h"

#include "serversmodel.h"

using qelv::ErrorCode;

namespace {

// Ends the wait that connectToRow begins when a row's tunnel must be created first. Success dials
// the row, a failure is turned into a text and an error code through the table, and the time limit
// reports a timeout. Each outcome clears the pending row and card id, so the first to arrive
// settles the wait and a later one finds no pending row and returns.
struct TunnelFailure
{
    const char *token; // null: any token
    int status;        // 0: any status
    const char *text;
    ErrorCode code;
};

// Tokens first, in this order, then the statuses.
const TunnelFailure tunnelFailures[] = {
    {"peers_limit", 0, QT_TRANSLATE_NOOP("ConnectionController", "This device already has the maximum number of tunnels"),
     ErrorCode::ApiPeersLimitError},
    {"devices_limit", 0,
     QT_TRANSLATE_NOOP("ConnectionController",
                       "Too many devices on this subscription. Remove an old device in your account and try again"),
     ErrorCode::ApiDevicesLimitError},
    {"subscription_blocked", 0,
     QT_TRANSLATE_NOOP("ConnectionController", "This subscription is blocked. Please contact support"),
     ErrorCode::ApiSubscriptionBlockedError},
    {"no_subscription", 0, QT_TRANSLATE_NOOP("ConnectionController", "Subscription not found. Re-add it in the app"),
     ErrorCode::ApiNotFoundError},
    {nullptr, 503, QT_TRANSLATE_NOOP("ConnectionController", "Could not prepare the tunnel"),
     ErrorCode::ApiServicesMissingError},
    {nullptr, 402, QT_TRANSLATE_NOOP("ConnectionController", "Could not prepare the tunnel"),
     ErrorCode::ApiSubscriptionExpiredError},
    {nullptr, 403, QT_TRANSLATE_NOOP("ConnectionController", "Could not prepare the tunnel"),
     ErrorCode::ApiSubscriptionExpiredError},
};

// Used when neither token nor status matches, for example an unknown token with status 500.
const TunnelFailure otherTunnelFailure = {
    nullptr, 0, QT_TRANSLATE_NOOP("ConnectionController", "Could not prepare the tunnel"),
    ErrorCode::ApiConfigDownloadError};

const TunnelFailure &tunnelFailureFor(const QString &token, int status)
{
    for (const TunnelFailure &failure : tunnelFailures) {
        // An entry with a token ignores the status, and one without a token compares only the
        // status. With "peers_limit" and 403 the first entry matches, so the 403 entry is not
        // reached; an unknown token with 403 falls through to it.
        if (failure.token ? token == QLatin1String(failure.token) : status == failure.status)
            return failure;
    }
    return otherTunnelFailure;
}

} // namespace

// Rows may have moved while the tunnel was being created: the row is found again by its card.
int ConnectionController::resolvePendingTunnelRow(int serverIndex) const
{
    // Without a model or a card id there is nothing to search by, so the reported index is taken
    // as it is.
    if (!m_serversModel || m_pendingTunnelCardId.isEmpty())
        return serverIndex;
    if (m_serversModel->peerCardId(serverIndex) == m_pendingTunnelCardId)
        return serverIndex;
    for (int row = 0; row < m_serversModel->getServersCount(); ++row) {
        if (m_serversModel->peerCardId(row) == m_pendingTunnelCardId)
            return row;
    }
    // The card is no longer in the model. Both callers then end the wait without dialling and
    // without raising an error.
    return -1;
}

void ConnectionController::onTunnelReady(int serverIndex)
{
    if (m_pendingTunnelRow < 0)
        return;
    // The row is resolved before the card id is cleared: with an empty id, resolvePendingTunnelRow
    // would return serverIndex unchecked.
    const int row = resolvePendingTunnelRow(serverIndex);
    m_pendingTunnelRow = -1;
    m_pendingTunnelCardId.clear();
    if (row >= 0) {
        // Goes through connectToRow rather than straight to the dial, so the checks for a live
        // tunnel and for the peer are made again. The in-progress flag stays set meanwhile.
        connectToRow(row);
        return;
    }
    m_isConnectionInProgress = false;
    emit connectionStateChanged();
}

void ConnectionController::onTunnelFailed(int serverIndex, int httpStatus, const QString &error)
{
    // An answer that arrives after the time limit stops here, so the user does not get a second
    // error for the same wait.
    if (m_pendingTunnelRow < 0)
        return;
    const int row = resolvePendingTunnelRow(serverIndex);
    m_pendingTunnelRow = -1;
    m_pendingTunnelCardId.clear();
    m_isConnectionInProgress = false;
    if (row < 0) {
        emit connectionStateChanged();
        return;
    }
    // The answer is the service's own text and may carry account data: its size only.
    qWarning().noquote() << "[PEERS] cannot prepare the tunnel: status" << httpStatus << "answer of"
                         << error.toUtf8().size() << "bytes";
    // The token is taken from the service's answer and tried together with the status, so an
    // answer without a known token can still be told apart by its status.
    const TunnelFailure &failure = tunnelFailureFor(qelv::serverErrorToken(error), httpStatus);
    setStateText(failure.text);
    emit connectionErrorOccurred(failure.code);
    emit connectionStateChanged();
}

void ConnectionController::onProvisioningTimeout(int row)
{
    // A shot counts only for the row still being waited for: one started for row 3 does nothing
    // when the wait is over or row 5 is pending.
    if (m_pendingTunnelRow < 0 || row != m_pendingTunnelRow)
        return;
    m_pendingTunnelRow = -1;
    m_pendingTunnelCardId.clear();
    m_isConnectionInProgress = false;
    setStateText(QT_TR_NOOP("Could not prepare the tunnel"));
    qWarning().noquote() << "[PEERS] provisioning timed out for row" << row;
    emit connectionErrorOccurred(ErrorCode::ServerConnectionTimeoutError);
    emit connectionStateChanged();
}
