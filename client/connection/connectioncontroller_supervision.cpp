// Time-outs and recovery of an attempt: the 7-second fallbacks, the attempt time-out, the
// walk over a row's pool addresses, the automatic candidates' limits, the funnel every
// failure ends in, and the retry loop that waits for the network.

#include "connectioncontroller.h"

#include "connectiontimers.h"
#include "healthcheckcontrollerbase.h"
#include "peersimportcontrollerbase.h"
#include "reachability/networkinformation.h"
#include "serversmodel.h"
#include "settings.h"

#include <QTimer>

#include <algorithm>
#include <iterator>
#include <utility>

using qelv::ErrorCode;
using Reachability = QNetworkInformation::Reachability;

namespace {

// Quoted in the log line of onPreparingWatchdog and used nowhere else in this file, so changing it
// alters the text but not the moment the watchdog fires.
constexpr int stuckPreparingMs = 7000;
// The limit covers one dialled address, not a whole candidate: dialNextPoolAddress starts it
// afresh each time, so a candidate with three addresses can take up to 45 seconds.
constexpr int candidateLimitMs = 15000;
// A failure this soon after the dial gets the same address once more, after a pause.
constexpr qint64 fastFailWindowMs = 1500;
constexpr int fastFailPauseMs = 500;
// The retry loop's waits for attempts 1, 2, ...; the last one repeats.
constexpr int retryDelaysMs[] = {3000, 5000, 10000, 20000, 30000};
// The log line in onRetryTimer spells this wait out as "30s", so the two have to be changed
// together.
constexpr int offlinePollMs = 30000;

// Attempts count from 1: attempt 1 gives 3000, attempt 5 gives 30000 and attempt 8 is clamped to 5
// and gives 30000 too. The clamp also maps 0 or a negative attempt to the first delay, so the
// index stays within the table.
int retryDelayMs(int attempt)
{
    constexpr int count = int(std::size(retryDelaysMs));
    return retryDelaysMs[std::clamp(attempt, 1, count) - 1];
}

// Without a reachability backend the network is taken as present, in the texts as in the
// loop's waits: the server, not the network, is what does not answer.
bool networkIsOnline()
{
    // Just Online counts here, so an unknown or merely local network reads as offline in the state
    // text. onRetryTimer is laxer and holds a retry back on Disconnected alone, so a retry may go
    // out while the text still says it waits for the network.
    const auto *information = reachability::NetworkInformation::instance();
    return !information || information->reachability() == Reachability::Online;
}

} // namespace

// ---- The 7-second fallbacks --------------------------------------------------------

void ConnectionController::onNoConnectionTimeout()
{
    // A pool index of 0 or more means that a walk over addresses is under way. That walk has its
    // own time-outs, and starting over here would throw away its progress.
    if (m_isConnected || m_isConnectionInProgress || m_poolIndex >= 0)
        return;
    if (m_lastState != Vpn::Preparing && m_autoMode != 1)
        return;
    qWarning().noquote() << "[CONNECT] 7s without a connection — dropping probes/auto-select, dialing pool addresses one by one";
    // Both flags are set before connectToRow at the end of this method, so they already hold while
    // that call runs.
    m_noConnectionFired = true;
    m_bypassValidation = true;
    if (m_healthCheckController)
        m_healthCheckController->stopProbe();
    resetAutoSelection();
    // The row being processed wins over the default row. Without a model both choices come to -1,
    // which is passed on to connectToRow as it is.
    const int processed = m_serversModel ? m_serversModel->getProcessedServerIndex() : -1;
    connectToRow(processed >= 0 ? processed : (m_serversModel ? m_serversModel->getDefaultServerIndex() : -1));
}

// Unlike onNoConnectionTimeout, this one also acts while an attempt is marked as in progress,
// because being stuck in Preparing is itself such an attempt. It then repeats the whole opening
// through openConnection instead of dialling a row directly.
void ConnectionController::onPreparingWatchdog()
{
    if (m_isConnected || m_poolIndex >= 0)
        return;
    // Either sign of Preparing is enough: the last reported state, or the text on show. The text
    // is compared in its translated form, so this literal must stay identical to the one that was
    // set.
    if (m_lastState != Vpn::Preparing && m_connectionStateText != tr("Preparing..."))
        return;
    qDebug().noquote() << "[PREPARE] stuck in Preparing for" << stuckPreparingMs
                       << "ms — bypassing config validation, dialing cached addresses";
    m_bypassValidation = true;
    openConnection();
}

// ---- The attempt time-out ----------------------------------------------------------

void ConnectionController::onAttemptTimeout()
{
    qDebug().noquote() << "[CONNECT] manual attempt timed out, row" << currentPoolRow();
    // The attempt ends only when both the pool and the fallback list are used up. Until then a
    // time-out just moves on to the next address.
    if (dialNextPoolAddress())
        return;
    // Clearing also stops the no-traffic timer, so it cannot fire for the abandoned address once
    // the attempt has been given up or handed to the retry loop.
    clearPool();
    m_attemptTimer->stop();
    recordAttempt(QStringLiteral("timeout"), QString());
    if (m_settings && m_settings->isReconnectUntilCancelled()) {
        enterRetryLoop();
        return;
    }
    // The idle flag and text are set before the signals go out, so a slot that runs directly and
    // reads the controller finds the attempt already over.
    m_isConnectionInProgress = false;
    setStateText(QT_TR_NOOP("Connect"));
    emit disconnectFromVpn();
    emit connectionErrorOccurred(ErrorCode::ServerConnectionTimeoutError);
    emit connectionStateChanged();
}

// ---- The pool walk -----------------------------------------------------------------

void ConnectionController::clearPool()
{
    m_poolEntries.clear();
    m_fallbackEntries.clear();
    // With both indexes at -1 and both lists empty, dialNextPoolAddress returns false, and the two
    // 7-second fallbacks no longer see a walk in progress.
    m_poolIndex = -1;
    m_fallbackIndex = -1;
    m_awaitingPoolTraffic = false;
    m_noTrafficTimer->stop();
}

// Walks the rest of the pool first, then the fallback entries, and returns false when nothing is
// left to dial. With three pool entries, index 0 already dialled and two fallbacks, successive
// calls dial pool 1, pool 2, fallback 0 and fallback 1, and the fifth returns false.
bool ConnectionController::dialNextPoolAddress()
{
    PoolEntry entry;
    // An index of -1 skips the pool and goes straight to the fallbacks, even if the pool has
    // entries. After the last pool entry the index stays where it is, so each later call takes
    // this branch again.
    if (m_poolIndex == -1 || m_poolIndex >= m_poolEntries.size() - 1) {
        if (m_fallbackIndex + 1 >= m_fallbackEntries.size())
            return false;
        ++m_fallbackIndex;
        entry = m_fallbackEntries.at(m_fallbackIndex);
        qDebug().noquote() << "[IPPOOL] fallback round, entry" << QStringLiteral("%1/%2").arg(m_fallbackIndex + 1).arg(m_fallbackEntries.size());
    } else {
        ++m_poolIndex;
        entry = m_poolEntries.at(m_poolIndex);
        qDebug().noquote() << "[IPPOOL] entry" << QStringLiteral("%1/%2").arg(m_poolIndex + 1).arg(m_poolEntries.size())
                           << "row" << entry.row << "ip" << entry.address;
    }
    // The wait for traffic belonged to the previous address. Left running, its timer would skip
    // the new address before that one had its own time.
    m_awaitingPoolTraffic = false;
    m_noTrafficTimer->stop();
    dialPoolAddress(entry.row, entry.address, entry.port);
    // In mode 2 each address gets the full candidate limit again, and onAutoCandidateTimeout comes
    // back here for the next one.
    if (m_autoMode == 2) {
        m_autoCandidateDialing = true;
        m_autoCandidateTimer->start(candidateLimitMs);
    }
    setStateText(QT_TR_NOOP("Connecting..."));
    emit connectionStateChanged();
    return true;
}

// Returns true when the same address has been scheduled for another dial, and false when the
// failure is left to the caller. A failure after exactly 1500 ms still counts as fast, one after
// 1501 ms does not.
bool ConnectionController::retryFastFail()
{
    if (!m_attemptClock.isValid() || m_attemptClock.elapsed() > fastFailWindowMs || m_currentEndpoint.isEmpty()
        || m_currentEndpoint == m_fastFailRetriedEndpoint)
        return false;
    // Remembering the endpoint is what limits this to one repeat per address. It happens before
    // the checks below, so an endpoint turned down by them is not considered again either.
    m_fastFailRetriedEndpoint = m_currentEndpoint;
    const int row = attemptRow();
    if (row < 0)
        return false;
    // With more addresses the next one is tried instead.
    if (m_poolEntries.size() >= 2)
        return false;
    qDebug().noquote() << "[IPPOOL] fast fail on" << m_currentEndpoint << "— retry same address once";
    setStateText(QT_TR_NOOP("Connecting..."));
    emit connectionStateChanged();
    // The address and port are copied now, since the current ones may change during the pause. The
    // close counter is copied as well: if the user closes within these 500 ms, the numbers differ
    // and the dial is dropped.
    m_timers->singleShot(fastFailPauseMs,
                         [this, row, address = m_currentEndpoint, port = m_currentPort, closes = m_userCloses] {
                             if (closes == m_userCloses)
                                 dialPoolAddress(row, address, port);
                         });
    return true;
}

// The tunnel came up but no bytes arrived in time, so the address is treated as failed. The flag
// check makes a late time-out harmless once traffic was confirmed or another address was dialled.
void ConnectionController::onNoTrafficTimeout()
{
    if (!m_awaitingPoolTraffic)
        return;
    m_awaitingPoolTraffic = false;
    qDebug().noquote() << "[IPPOOL] connected but no traffic on row" << currentPoolRow() << ", trying next address";
    if (dialNextPoolAddress())
        return;
    // The walk is wiped before the failure is handled, so a retry or a repair does not start from
    // an exhausted list.
    clearPool();
    emit disconnectFromVpn();
    handleConnectFailure(getLastConnectionError());
}

// ---- Automatic candidates ----------------------------------------------------------

void ConnectionController::onAutoCandidateTimeout()
{
    if (m_autoMode != 2)
        return;
    // The remaining addresses of this candidate come before the next candidate. The successful
    // dial has already restarted the candidate timer, so only the traffic flag has to be reset.
    if (dialNextPoolAddress()) {
        m_autoAwaitingTraffic = false;
        return;
    }
    qDebug().noquote() << "[AUTO] attempt timed out" << (m_autoAwaitingTraffic ? "(no traffic)" : "")
                       << ", trying next candidate";
    ++m_autoCandidateIndex;
    tryNextAutoCandidate();
}

// Reached from onBytesChanged when the candidate being tried receives its first bytes. It makes
// that row the default and leaves automatic mode; the tunnel itself is not touched.
void ConnectionController::acceptAutoWinner()
{
    m_autoCandidateTimer->stop();
    m_autoAwaitingTraffic = false;
    if (m_autoCandidateIndex >= 0 && m_autoCandidateIndex < m_autoCandidates.size()) {
        // The row is resolved anew because the list may have changed since the candidate was
        // collected. This must happen before the candidates are cleared below.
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

// The server list was reloaded: rows may have moved or gone.
void ConnectionController::onServersModelReset()
{
    if (m_autoCandidates.isEmpty() || !m_serversModel)
        return;
    // The identity of the current candidate is read before the list is replaced, since its
    // position may mean another server afterwards.
    const bool inRange = m_autoCandidateIndex >= 0 && m_autoCandidateIndex < m_autoCandidates.size();
    const QString identity = inRange ? m_autoCandidates.at(m_autoCandidateIndex).identity : QString();

    // Rows are looked up again and candidates that are gone drop out, in unchanged order. With A,
    // B and C and B being dialled, losing A leaves B and C, and the index moves from 1 to 0.
    QList<AutoCandidate> kept;
    for (AutoCandidate candidate : std::as_const(m_autoCandidates)) {
        const int row = resolveCandidateRow(candidate);
        if (row < 0)
            continue;
        candidate.row = row;
        kept.append(candidate);
    }
    m_autoCandidates = kept;
    qsizetype found = -1;
    // An empty identity is not searched for: it would match the first candidate that has none and
    // bind the attempt to the wrong row.
    for (qsizetype i = 0; !identity.isEmpty() && i < kept.size(); ++i) {
        if (kept.at(i).identity == identity) {
            found = i;
            break;
        }
    }

    if (m_autoMode != 2) {
        m_autoCandidateIndex = 0;
        return;
    }
    if (found >= 0) {
        m_autoCandidateIndex = int(found);
        qDebug().noquote() << "[AUTO] candidates re-bound after a model refresh, row" << kept.at(found).row;
        return;
    }
    qWarning().noquote() << "[AUTO] the row being dialled is gone after a model refresh — re-selecting";
    // Both timers and all selection state are reset before startAutoSelection, so a time-out of
    // the old round cannot advance the new one.
    m_autoCandidateTimer->stop();
    m_autoProbeTimer->stop();
    m_autoCandidateDialing = false;
    m_autoAwaitingTraffic = false;
    m_autoMode = 0;
    m_autoCandidates.clear();
    m_autoCandidateIndex = 0;
    if (m_serversModel->rowCount() > 0) {
        startAutoSelection();
        return;
    }
    m_isConnectionInProgress = false;
    setStateText(QT_TR_NOOP("Connect"));
    emit disconnectFromVpn();
    emit connectionStateChanged();
}

// ---- The failure funnel ------------------------------------------------------------

// A stale peer is repaired first, each way once per user command; then the retry loop,
// when reconnection until cancelled is on; else the error.
void ConnectionController::handleConnectFailure(ErrorCode code)
{
    // The user cancelled while the attempt was under way: it ends here, without a retry that
    // would start it all over again.
    if (m_userDisconnectRequested) {
        qDebug().noquote() << "[RETRY] attempt failed after the user's disconnect; not retried, code" << int(code);
        return;
    }
    // A first attempt that finds no service tells the user so, as a WireGuard row's does;
    // within the retry loop each retry tries to start the service again.
    if (code == ErrorCode::VelmorinServiceNotRunning && !m_waitingForNetwork) {
        emit connectionErrorOccurred(code);
        return;
    }
    const int row = attemptRow();
    // Only a row with a peer card can be repaired, so the row must also lie within the model
    // before its card is asked for.
    const bool repairable = m_peersImportController && m_serversModel && row >= 0
                            && row < m_serversModel->rowCount() && !m_serversModel->peerCardId(row).isEmpty();
    if (repairable) {
        // startPeerRepair marks a repair as tried whether or not it starts. A repair that fails
        // comes back into this method, and those marks make it move on to the next step instead of
        // looping: resync, then reprovision, then the retry loop or the error.
        const QString cardId = m_serversModel->peerCardId(row);
        if (!m_resyncTried && startPeerRepair(true, row, cardId, "[PEERS] resync before retry %1"))
            return;
        if (!m_reprovisionTried && startPeerRepair(false, row, cardId, "[PEERS] connect retry after reprovision %1"))
            return;
    }

    if (m_settings && m_settings->isReconnectUntilCancelled() && !m_isConnected) {
        qDebug().noquote() << "[RETRY] connect failed, entering retry loop; code" << int(code);
        enterRetryLoop();
        return;
    }
    emit connectionErrorOccurred(code);
}

// ---- Peer repairs ------------------------------------------------------------------

// The outcome arrives as a signal of the peer-card controller; meanwhile the attempt is
// shown as under way.
bool ConnectionController::startPeerRepair(bool resync, int row, const QString &cardId, const char *logLine)
{
    (resync ? m_resyncTried : m_reprovisionTried) = true;
    // Stored before the request, so a handler that runs during the call already finds the card. It
    // is taken back if the request does not start.
    m_repairCardId = cardId;
    const bool started =
        resync ? m_peersImportController->resyncPeerRow(row) : m_peersImportController->reprovisionPeerRow(row, true);
    if (!started) {
        m_repairCardId.clear();
        return false;
    }
    qDebug().noquote() << QString::fromLatin1(logLine).arg(cardId);
    setStateText(QT_TR_NOOP("Connecting..."));
    m_isConnectionInProgress = true;
    emit connectionStateChanged();
    return true;
}

// A resync that found nothing goes straight on to a reprovision, unless that was already tried.
// Otherwise the failure returns to the funnel, where the resync is by then normally spent.
void ConnectionController::onPeersResyncEmpty(int serverIndex)
{
    m_repairCardId.clear();
    if (!m_reprovisionTried && m_peersImportController && m_serversModel) {
        // An index outside the model falls back to the row of the attempt, so a signal without a
        // usable row can still lead to a repair.
        int row = serverIndex;
        if (row < 0 || row >= m_serversModel->rowCount())
            row = attemptRow();
        const QString cardId = row >= 0 ? m_serversModel->peerCardId(row) : QString();
        if (!cardId.isEmpty() && startPeerRepair(false, row, cardId, "[PEERS] nothing to resync, provisioning %1"))
            return;
    }
    handleConnectFailure(getLastConnectionError());
}

// The card, not the reported index, decides which row is dialled, because rows may have moved
// during the repair. The index serves when no card was noted or its row is not found.
void ConnectionController::onPeersRepaired(int serverIndex)
{
    const QString cardId = std::exchange(m_repairCardId, QString());
    int row = serverIndex;
    if (!cardId.isEmpty() && m_serversModel) {
        const int cardRow = m_serversModel->rowForIdentity(QStringLiteral("peer:") + cardId);
        if (cardRow >= 0)
            row = cardRow;
    }
    if (m_serversModel && row >= 0 && row < m_serversModel->rowCount()) {
        setStateText(QT_TR_NOOP("Connecting..."));
        m_isConnectionInProgress = true;
        emit connectionStateChanged();
        connectToRow(row);
        return;
    }
    qWarning().noquote() << "[PEERS] repaired card" << cardId << "is no longer in the list";
    m_isConnectionInProgress = false;
    setStateText(QT_TR_NOOP("Connect"));
    emit connectionStateChanged();
}

void ConnectionController::onPeersReprovisionFailed(int serverIndex, const QString &error)
{
    Q_UNUSED(serverIndex);
    m_repairCardId.clear();
    // The answer is the service's own text and may carry account data: its size only.
    qWarning().noquote() << "[PEERS] reprovision failed, connecting cannot be retried: answer of"
                         << error.toUtf8().size() << "bytes";
    // The last connection error goes into the funnel, not the text of the repair, so the user is
    // told why connecting failed.
    handleConnectFailure(getLastConnectionError());
}

// ---- The offline retry loop --------------------------------------------------------

void ConnectionController::enterRetryLoop()
{
    // Set before disconnectFromVpn goes out, so slots running directly already see the loop. The
    // in-progress flag stays on during the wait because to the user the attempt has not ended.
    m_waitingForNetwork = true;
    m_isConnectionInProgress = true;
    ++m_retryAttempt;
    // The row is fixed for this round, so picking another default server during the wait does not
    // redirect the pending retry.
    m_retryRow = m_serversModel ? m_serversModel->getDefaultServerIndex() : -1;
    emit disconnectFromVpn();
    const bool online = networkIsOnline();
    setStateText(online ? QT_TR_NOOP("Server is not responding, retrying…") : QT_TR_NOOP("Waiting for network…"));
    emit connectionStateChanged();
    const int delay = retryDelayMs(m_retryAttempt);
    m_retryTimer->start(delay);
    qDebug().noquote() << "[RETRY] attempt" << m_retryAttempt << "in" << delay << "ms, network up:" << online;
}

void ConnectionController::onRetryTimer()
{
    if (!m_waitingForNetwork)
        return;
    // onReachabilityChanged calls this method directly while the timer may still be running.
    // Stopping it prevents a second retry for the same wait.
    m_retryTimer->stop();
    const auto *information = reachability::NetworkInformation::instance();
    if (information && information->reachability() == Reachability::Disconnected) {
        // Polling while offline leaves the attempt number alone, so a long outage does not push
        // later delays up to the maximum.
        m_retryTimer->start(offlinePollMs);
        qDebug().noquote() << "[RETRY] still offline, next attempt in 30s";
        return;
    }

    setStateText(QT_TR_NOOP("Connecting…"));
    emit connectionStateChanged();
    // A tunnel that died with its service gets the service back first, as a new attempt
    // would: without it no retry can come up.
    if (m_serviceCheck || !serviceIsRunning()) {
        // A running service leads on to continueRetry. If it cannot be started, the failure
        // reaches handleConnectFailure with the waiting flag still set, so it can enter the loop
        // again instead of being reported at once.
        checkServiceThen(AfterServiceCheck::Retry);
        return;
    }
    continueRetry();
}

void ConnectionController::continueRetry()
{
    const int defaultRow = m_serversModel ? m_serversModel->getDefaultServerIndex() : -1;
    const int row = m_retryRow >= 0 ? m_retryRow : defaultRow;
    if (row >= 0) {
        // The waiting flag and the attempt number are kept, so if this dial fails the loop goes on
        // with the next longer delay.
        connectToRow(row);
        return;
    }
    // Without a row there is nothing to retry: the loop ends, and the counter returns to 0 so that
    // a later loop begins with the shortest delay again.
    m_waitingForNetwork = false;
    m_retryAttempt = 0;
    m_retryTimer->stop();
    m_isConnectionInProgress = false;
    setStateText(QT_TR_NOOP("Connect"));
    emit connectionStateChanged();
}

// Cuts the current wait short when the network returns. Outside the retry loop it does nothing, so
// a working connection is not disturbed by such changes.
void ConnectionController::onReachabilityChanged(Reachability reachability)
{
    if (!m_waitingForNetwork || reachability != Reachability::Online)
        return;
    qDebug().noquote() << "[RETRY] network is back, reconnecting immediately";
    onRetryTimer();
}
