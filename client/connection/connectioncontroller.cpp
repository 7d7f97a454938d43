// Set-up, the user's commands and the GUI-side handler of every state report.

#include "connectioncontroller.h"

#include "connectiontimers.h"
#include "containersmodel.h"
#include "healthcheckcontrollerbase.h"
#include "lastgoodendpoints.h"
#include "peersimportcontrollerbase.h"
#include "reachability/networkinformation.h"
#include "servicestartupcheck.h"
#include "serversmodel.h"
#include "settings.h"
#include "vpnconnection.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QJsonObject>
#include <QPointer>
#include <QTcpSocket>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

using qelv::DockerContainer;
using qelv::ErrorCode;

namespace {

// Restarted by each Preparing report and stopped by the next report of a different state, so it
// limits the time spent in Preparing alone.
constexpr int preparingWatchdogMs = 7000;
constexpr int noConnectionTimeoutMs = 7000;
// A tunnel wedged in Reconnecting outside a pool walk or selection ends in the attempt
// time-out; sooner once the 7-second fallbacks have given up on validation.
constexpr int reconnectingLimitMs = 20000;
// Applies while m_bypassValidation is set. A Connected or Disconnected report clears that flag, so
// a tunnel that drops after it was up gets the longer limit.
constexpr int bypassedReconnectingLimitMs = 8000;
// Rows whose protocol gives no handshake signal must show received bytes this soon.
constexpr int trafficConfirmationMs = 8000;
constexpr int postConnectCheckDelayMs = 2000;
constexpr int livenessIntervalMs = 3000;

QTimer *makeSingleShotTimer(QObject *parent, const char *name)
{
    // The object name is more than a debugging aid: timerNamed finds timers by it, so renaming one
    // here breaks the hooks that ask for it.
    auto *timer = new QTimer(parent);
    timer->setSingleShot(true);
    timer->setObjectName(QLatin1String(name));
    return timer;
}

} // namespace

ConnectionController::ConnectionController(const QSharedPointer<ServersModel> &serversModel,
                                           const QSharedPointer<ContainersModel> &containersModel,
                                           const QSharedPointer<VpnConnection> &vpnConnection,
                                           const std::shared_ptr<Settings> &settings, QObject *parent)
    : ConnectionController(serversModel, containersModel, vpnConnection, settings, nullptr, parent)
{
}

ConnectionController::ConnectionController(const QSharedPointer<ServersModel> &serversModel,
                                           const QSharedPointer<ContainersModel> &containersModel,
                                           const QSharedPointer<VpnConnection> &vpnConnection,
                                           const std::shared_ptr<Settings> &settings, ConnectionTimers *timers,
                                           QObject *parent)
    : QObject(parent),
      m_serversModel(serversModel),
      m_containersModel(containersModel),
      m_vpnConnection(vpnConnection),
      m_settings(settings),
      m_timers(timers ? timers : new ConnectionTimers)
{
    // The timers object becomes a child whether it was made here or passed in, so the controller
    // deletes it. A caller has to pass a heap object that lives on the controller's thread.
    m_timers->setParent(this);
    setStateText(QT_TR_NOOP("Connect"));

    wireVpnConnection();
    // The click returns before the attempt starts.
    connect(this, &ConnectionController::connectButtonClicked, this, &ConnectionController::toggleConnection,
            Qt::QueuedConnection);
    if (m_serversModel)
        connect(m_serversModel.data(), &ServersModel::modelReset, this, &ConnectionController::onServersModelReset);
    makeTimers();

    if (reachability::NetworkInformation::loadDefaultBackend()) {
        if (auto *information = reachability::NetworkInformation::instance())
            connect(information, &reachability::NetworkInformation::reachabilityChanged, this,
                    &ConnectionController::onReachabilityChanged);
    }
    if (m_vpnConnection)
        connect(m_vpnConnection.data(), &VpnConnection::bytesChanged, this, &ConnectionController::onBytesChanged);

    m_lastState = Vpn::Disconnected;
    setUpDiagnostics();
}

ConnectionController::~ConnectionController()
{
    tearDownDiagnostics();
}

void ConnectionController::wireVpnConnection()
{
    // Without a connection object the command signals are still emitted, but nothing in this
    // function receives them and no state report comes back.
    if (!m_vpnConnection)
        return;
    // Automatic: queued when the connection object reports from its thread, direct when the
    // composition root reports Preparing or Disconnected on this one.
    connect(m_vpnConnection.data(), &VpnConnection::connectionStateChanged, this,
            &ConnectionController::onConnectionStateChanged);
    connect(this, &ConnectionController::connectToVpn, m_vpnConnection.data(), &VpnConnection::connectToVpn,
            Qt::QueuedConnection);
    // Only the user's disconnect lifts the kill switch; the controller's own (a retry, a
    // switch, an attempt given up) leave an Xray tunnel's block standing. Which one it is, is
    // decided when it is asked for, not when the worker thread gets to it.
    connect(this, &ConnectionController::disconnectFromVpn, this, [this] {
        // The Disconnected that follows is this stop's, not the end of a tunnel before a dial.
        m_dialPending = false;
        // This lambda runs inside the emit, on the controller's thread, so
        // m_userDisconnectRequested must be set before disconnectFromVpn is emitted. Only the call
        // into the connection object is queued.
        const QPointer<VpnConnection> connection = m_vpnConnection.data();
        if (m_userDisconnectRequested)
            QMetaObject::invokeMethod(connection, &VpnConnection::disconnectFromVpn, Qt::QueuedConnection);
        else
            QMetaObject::invokeMethod(connection, &VpnConnection::disconnectUnasked, Qt::QueuedConnection);
    });
}

void ConnectionController::makeTimers()
{
    // These five timers exist from construction on, which is why other methods use them without a
    // null check. The no-connection timer, the preparing watchdog and the ping timer are made on
    // first use and have to be tested first.
    m_autoProbeTimer = makeSingleShotTimer(this, "autoProbeTimer");
    connect(m_autoProbeTimer, &QTimer::timeout, this, &ConnectionController::onAutoProbesFinished);
    m_autoCandidateTimer = makeSingleShotTimer(this, "autoCandidateTimer");
    connect(m_autoCandidateTimer, &QTimer::timeout, this, &ConnectionController::onAutoCandidateTimeout);
    m_noTrafficTimer = makeSingleShotTimer(this, "noTrafficTimer");
    connect(m_noTrafficTimer, &QTimer::timeout, this, &ConnectionController::onNoTrafficTimeout);
    m_attemptTimer = makeSingleShotTimer(this, "attemptTimer");
    connect(m_attemptTimer, &QTimer::timeout, this, &ConnectionController::onAttemptTimeout);
    m_retryTimer = makeSingleShotTimer(this, "retryTimer");
    connect(m_retryTimer, &QTimer::timeout, this, &ConnectionController::onRetryTimer);
}

void ConnectionController::setApiConfigsController(ApiConfigsControllerBase *controller)
{
    m_apiConfigsController = controller;
}

void ConnectionController::setHealthCheckController(HealthCheckControllerBase *controller)
{
    // May be null. continueOpenConnection then skips automatic selection and dials the default
    // row, even when the setting asks for selection.
    m_healthCheckController = controller;
}

void ConnectionController::setPeersImportController(PeersImportControllerBase *controller)
{
    m_peersImportController = controller;
    if (!controller)
        return;
    // The connections add up: setting the same controller a second time would run each of these
    // slots twice per signal, so it should be set once.
    connect(controller, &PeersImportControllerBase::tunnelReady, this, &ConnectionController::onTunnelReady);
    connect(controller, &PeersImportControllerBase::tunnelFailed, this, &ConnectionController::onTunnelFailed);
    connect(controller, &PeersImportControllerBase::peersReprovisioned, this, &ConnectionController::onPeersRepaired);
    connect(controller, &PeersImportControllerBase::peersResynced, this, &ConnectionController::onPeersRepaired);
    connect(controller, &PeersImportControllerBase::peersResyncEmpty, this,
            &ConnectionController::onPeersResyncEmpty);
    connect(controller, &PeersImportControllerBase::peersReprovisionFailed, this,
            &ConnectionController::onPeersReprovisionFailed);
}

void ConnectionController::setStateText(const char *sourceText)
{
    // Any new text takes the display over from a running service check, so onServiceCheckFinished
    // will not put the older text back. checkServiceThen sets the flag again after its own call
    // for this reason.
    m_serviceCheckShown = false;
    // Only the pointer is kept, for translating again after a language change, so the argument
    // must outlive the controller; string literals do. No signal is emitted here, that is left to
    // the caller.
    m_stateTextSource = sourceText;
    m_connectionStateText = tr(sourceText);
}

// ---- The user's commands -----------------------------------------------------------

void ConnectionController::toggleConnection()
{
    m_reprovisionTried = false;
    m_repairCardId.clear();
    // A start-up check of the service is the attempt under way: the press cancels it.
    if (m_serviceCheck && m_serviceCheckCloses == m_userCloses) {
        // Equal counts mean that no close has happened since the check began. If it began at count
        // 3 and the user closed once, the count is 4: the check may still be running, but this
        // press starts a new attempt.
        closeConnection();
        return;
    }
    if (m_lastState == Vpn::Preparing) {
        emit preparingConfig();
        return;
    }
    // While the retry loop waits the button says "Connecting...": a press cancels the loop,
    // it does not start another attempt beside it.
    if (m_isConnectionInProgress || m_autoMode != 0 || m_isConnected || m_waitingForNetwork) {
        closeConnection();
        return;
    }
    // Nothing is dialled here. The attempt proper begins with openConnection, which is a separate
    // call.
    emit prepareConfig();
}

void ConnectionController::openConnection()
{
    m_timelineClock.start();
    logTimeline(QStringLiteral("openConnection"));
    m_reprovisionTried = false;
    m_resyncTried = false;
    m_repairCardId.clear();

    if (!m_noConnectionTimer) {
        m_noConnectionTimer = makeSingleShotTimer(this, "noConnectionTimer");
        connect(m_noConnectionTimer, &QTimer::timeout, this, &ConnectionController::onNoConnectionTimeout);
    }
    // Once this time-out has fired, the flag stays set until a Connected or Disconnected report
    // clears it, so opening again in between does not start the timer a second time.
    if (!m_noConnectionFired)
        m_noConnectionTimer->start(noConnectionTimeoutMs);

    // A check left over from a cancelled attempt is adopted instead of starting another beside it:
    // checkServiceThen ties its result to the present close count. The test for the running
    // process is skipped in that case.
    if (m_serviceCheck || !serviceIsRunning()) {
        checkServiceThen(AfterServiceCheck::Connect);
        return;
    }
    continueOpenConnection();
}

void ConnectionController::continueOpenConnection()
{
    // Selection needs the setting, a health controller and validation not bypassed; if one is
    // missing the default row is dialled directly. Without a servers model the row passed on is
    // -1.
    if (m_settings && m_settings->isAutoServerSelection() && m_healthCheckController && !m_bypassValidation)
        startAutoSelection();
    else
        connectToRow(m_serversModel ? m_serversModel->getDefaultServerIndex() : -1);
}

void ConnectionController::closeConnection()
{
    // Set before the emits below, because the disconnect handler reads it at once to choose
    // between the user's stop and the controller's own.
    m_userDisconnectRequested = true;
    // Nothing the attempt left pending may dial after this: a liveness probe still out (its
    // failure would restart the tunnel), the next pool address, a same-address retry, the
    // row of a switch.
    ++m_userCloses;
    m_attemptTimer->stop();
    stopLiveness();
    clearPool();
    m_isSwitching = false;
    m_switchTargetRow = -1;
    if (m_serviceCheck && !m_waitingForNetwork) {
        // The check runs on to its end on its thread; nothing follows it now.
        m_isConnectionInProgress = false;
        setStateText(QT_TR_NOOP("Connect"));
        emit connectionStateChanged();
    }
    if (m_waitingForNetwork) {
        // Cleared before the disconnect is asked for: applyState leaves the text at
        // "Connecting..." on a Disconnected report while this flag is set. This branch emits
        // disconnectFromVpn itself and returns, so the emit at the end is not repeated.
        m_waitingForNetwork = false;
        m_retryAttempt = 0;
        m_retryTimer->stop();
        m_isConnectionInProgress = false;
        setStateText(QT_TR_NOOP("Connect"));
        emit disconnectFromVpn();
        emit connectionStateChanged();
        return;
    }
    if (m_autoMode != 0) {
        resetAutoSelection();
        m_isConnectionInProgress = false;
        setStateText(QT_TR_NOOP("Connect"));
        emit connectionStateChanged();
    }
    // Also reached when only a service check or a selection was under way. A tunnel from an
    // earlier step may still be up, so the stop is requested without asking which one it was.
    emit disconnectFromVpn();
}

ErrorCode ConnectionController::getLastConnectionError()
{
    return m_vpnConnection ? m_vpnConnection->lastError() : ErrorCode::InternalError;
}

bool ConnectionController::userDisconnectRequested() const
{
    return m_userDisconnectRequested;
}

// A language change translates the text on show again and changes nothing else: the
// bookkeeping of the state (an attempt record, the stored last row, a post-connect check,
// a failure report) belongs to the state report alone.
void ConnectionController::onTranslationsUpdated()
{
    if (m_stateTextSource)
        m_connectionStateText = tr(m_stateTextSource);
    emit connectionStateChanged();
}

bool ConnectionController::isConnectedToRow(int serverIndex)
{
    // The key stored at connect time is compared, not the row number, so a service row is still
    // recognised after the list has been reordered. Rows without service data have a key such as
    // "row:2" and are matched by position.
    return m_isConnected && m_serversModel && serverIndex >= 0 && !m_connectedRowKey.isEmpty()
           && m_connectedRowKey == rowKey(serverIndex);
}

bool ConnectionController::isConnectedToCard(const QString &cardId)
{
    const QString trimmed = cardId.trimmed();
    // The stored card id is not cleared when the tunnel ends, so m_isConnected is what keeps an
    // old id from matching.
    return m_isConnected && !trimmed.isEmpty() && !m_connectedCardId.isEmpty() && trimmed == m_connectedCardId;
}

// ---- The state handler -------------------------------------------------------------

void ConnectionController::onConnectionStateChanged(Vpn::ConnectionState state)
{
    // The order matters. recordConnected needs the pool entry that was dialled, and
    // handlePoolState may clear the pool in the same report; applyState comes last because a
    // handler can still claim the report for itself.
    armStateTimers(state);
    if (state == Vpn::Connected)
        recordConnected();

    // During candidate selection the pool handler is left out even when a pool is active, since
    // the candidate handler walks the pool addresses itself. A handler that returns true has dealt
    // with the report: the common state, the liveness probe and the signal below are skipped.
    if (m_autoMode == 2) {
        if (handleAutoCandidateState(state))
            return;
    } else if (m_poolIndex >= 0) {
        if (handlePoolState(state))
            return;
    }

    applyState(state);
    followLiveness();
    emit connectionStateChanged();
}

void ConnectionController::armStateTimers(Vpn::ConnectionState state)
{
    if (!m_preparingWatchdog) {
        m_preparingWatchdog = makeSingleShotTimer(this, "preparingWatchdog");
        connect(m_preparingWatchdog, &QTimer::timeout, this, &ConnectionController::onPreparingWatchdog);
    }
    if (state == Vpn::Preparing) {
        m_preparingWatchdog->start(preparingWatchdogMs);
        // The new tunnel has reported in, so a Disconnected from now on is its own end and no
        // longer that of the tunnel before it.
        m_dialPending = false;
        return;
    }
    m_preparingWatchdog->stop();
    // Error and Unknown are absent on purpose of the flow: the no-connection timer runs on through
    // failed addresses and ends only with a Connected or Disconnected report.
    if (state == Vpn::Connected || state == Vpn::Disconnected) {
        m_bypassValidation = false;
        if (m_noConnectionTimer)
            m_noConnectionTimer->stop();
        m_noConnectionFired = false;
    } else if (state == Vpn::Connecting) {
        m_dialPending = false;
    }
}

void ConnectionController::recordConnected()
{
    m_livenessFailures = 0;
    m_noInternet = false;
    m_waitingForNetwork = false;
    m_retryAttempt = 0;
    m_retryTimer->stop();
    m_autoCandidateDialing = false;
    m_dialPending = false;
    m_fastFailRetriedEndpoint.clear();

    logTimeline(QStringLiteral("CONNECTED %1:%2").arg(m_currentEndpoint).arg(m_currentPort));

    // Asked for while the pool still stands, so this is the row whose address was dialled. Once
    // the pool is cleared, attemptRow falls back to the model's processed row.
    const int row = attemptRow();
    if (m_serversModel) {
        m_connectedRowKey = rowKey(row);
        m_connectedCardId = m_serversModel->peerCardId(row);
    }
    if (m_settings) {
        m_settings->setLastConnectedServerIndex(row);
        // The endpoint is filed under the row's key, so for service rows it is found again after
        // the list changes. The row index saved just above does not have that property.
        saveLastGoodEndpoint(m_settings.get(), rowKey(row), m_currentEndpoint, m_currentPort);
    }
    // The tunnel can go down during these two seconds, hence the second look at m_isConnected when
    // the timer fires. At this point the flag may still be false, as applyState sets it later in
    // the same report.
    m_timers->singleShot(postConnectCheckDelayMs, [this] {
        if (m_isConnected)
            startPostConnectCheck();
    });
    recordAttempt(QStringLiteral("ok"), QString());
    sendConnectNotice();
}

bool ConnectionController::handleAutoCandidateState(Vpn::ConnectionState state)
{
    const auto candidateLeft = [this] { return m_autoCandidateIndex < m_autoCandidates.size(); };
    // The candidate failed: another of its addresses, else the next candidate, else the end
    // of selection (tearDown: the wedged tunnel is stopped first).
    const auto moveOn = [&](bool exhaustedEndsHere, bool tearDown) {
        m_autoCandidateTimer->stop();
        // Recorded here because a true result skips applyState, which otherwise stores the state.
        m_lastState = state;
        if (dialNextPoolAddress())
            return true;
        // With three candidates and index 2, the index becomes 3, nothing is left and selection
        // ends. The remaining addresses of the present candidate were tried just before, so the
        // index moves only when those are used up.
        ++m_autoCandidateIndex;
        if (candidateLeft()) {
            tryNextAutoCandidate();
            return true;
        }
        m_autoMode = 0;
        // Returning false lets applyState report the failure for Error and Unknown. Doing it here
        // as well would call handleConnectFailure twice for one report.
        if (!exhaustedEndsHere)
            return false;
        m_autoCandidateDialing = false;
        m_autoCandidates.clear();
        m_isConnectionInProgress = false;
        setStateText(QT_TR_NOOP("Connect"));
        m_currentEndpoint.clear();
        if (tearDown)
            emit disconnectFromVpn();
        handleConnectFailure(getLastConnectionError());
        emit connectionStateChanged();
        return true;
    };

    switch (state) {
    case Vpn::Connected:
        m_autoCandidateTimer->stop();
        if (m_autoCandidateIndex >= 0 && candidateLeft()) {
            // Returning false below lets applyState run next. It reads this flag and accepts a
            // WireGuard candidate at once; other protocols have 8 seconds to show received bytes.
            m_autoAwaitingTraffic = true;
            m_autoCandidateTimer->start(trafficConfirmationMs);
        } else {
            acceptAutoWinner();
        }
        return false;
    case Vpn::Unknown:
    case Vpn::Error:
        return moveOn(false, false);
    case Vpn::Disconnected:
        // The tear-down before the candidate's own tunnel.
        if (m_autoCandidateDialing)
            return false;
        return moveOn(true, false);
    case Vpn::Reconnecting:
        qDebug().noquote() << "[AUTO] candidate wedged in reconnecting, moving on";
        m_autoCandidateTimer->stop();
        m_autoAwaitingTraffic = false;
        // The tunnel is still up in this state, so the end of selection has to stop it. After
        // Disconnected there is nothing left to stop, which is why that case passes false.
        return moveOn(true, true);
    default:
        return false;
    }
}

bool ConnectionController::handlePoolState(Vpn::ConnectionState state)
{
    // Read first, because clearPool below would make the row unavailable.
    const int row = currentPoolRow();
    switch (state) {
    case Vpn::Connected:
        if (isWireGuardContainer(defaultContainerOf(row))) {
            // A handshake already proved the path.
            qDebug().noquote() << "[IPPOOL] handshake-confirmed connect on row" << row;
            clearPool();
        } else {
            // Being connected is not yet proof for these protocols, so the pool is kept. Its next
            // address can still be dialled if no traffic arrives within 8 seconds.
            m_awaitingPoolTraffic = true;
            m_noTrafficTimer->start(trafficConfirmationMs);
        }
        return false;
    case Vpn::Reconnecting:
        m_awaitingPoolTraffic = false;
        m_noTrafficTimer->stop();
        m_lastState = state;
        if (dialNextPoolAddress())
            return true;
        // All addresses are used up. The pool is cleared before the stop is requested, so the
        // Disconnected that follows is handled as an ordinary end and not as one more failed
        // address. The time-out error is named here because a wedged tunnel reports none itself.
        clearPool();
        m_attemptTimer->stop();
        m_isConnectionInProgress = false;
        setStateText(QT_TR_NOOP("Connect"));
        emit disconnectFromVpn();
        handleConnectFailure(ErrorCode::ServerConnectionTimeoutError);
        emit connectionStateChanged();
        return true;
    case Vpn::Disconnected:
        // The tear-down of the previous tunnel after a dial, not a failure of this address.
        if (m_dialPending)
            return false;
        [[fallthrough]];
    case Vpn::Unknown:
    case Vpn::Error: {
        const ErrorCode error = getLastConnectionError();
        recordAttempt(QStringLiteral("error"), error == ErrorCode::NoError ? QString() : QString::number(int(error)));
        // The order is deliberate in effect: the same address may get its quick retry first, and
        // the next address is dialled only when that declines. When both decline, false sends the
        // report on to applyState, which shows the failure.
        if (retryFastFail() || dialNextPoolAddress()) {
            m_lastState = state;
            return true;
        }
        clearPool();
        return false;
    }
    default:
        return false;
    }
}

void ConnectionController::applyState(Vpn::ConnectionState state)
{
    m_lastState = state;
    // Defaults for all states; the cases below overwrite what differs. Only Connected sets the
    // flag again, so a Reconnecting tunnel counts as not connected and followLiveness stops its
    // probe.
    m_isConnected = false;
    setStateText(QT_TR_NOOP("Connecting..."));

    switch (state) {
    case Vpn::Unknown:
    case Vpn::Error:
        m_isConnectionInProgress = false;
        setStateText(QT_TR_NOOP("Connect"));
        m_attemptTimer->stop();
        handleConnectFailure(getLastConnectionError());
        break;
    case Vpn::Disconnected:
        m_livenessFailures = 0;
        m_noInternet = false;
        if (m_dialPending && !m_isSwitching) {
            // The end of the tunnel before the one just dialled (a restart, the next pool
            // address): the attempt goes on as it was, with its address and its time limit.
            m_isConnectionInProgress = true;
            break;
        }
        m_isConnectionInProgress = false;
        m_currentEndpoint.clear();
        if (m_isSwitching) {
            m_isSwitching = false;
            // The target is taken out and reset in one step, so a second Disconnected report
            // cannot start the same switch again.
            const int target = std::exchange(m_switchTargetRow, -1);
            m_userDisconnectRequested = false;
            m_isConnectionInProgress = true;
            setStateText(QT_TR_NOOP("Calculating the best server…"));
            emit connectionStateChanged();
            // The zero delay lets this report finish before the next dial begins. The close count
            // is captured by value: if it was 5 and the user closes before the timer fires, it is
            // 6 and the row is not dialled.
            m_timers->singleShot(0, [this, target, closes = m_userCloses] {
                if (closes == m_userCloses)
                    connectToRow(target);
            });
        } else {
            m_attemptTimer->stop();
            // While the retry loop waits the text stays "Connecting...".
            if (!m_waitingForNetwork)
                setStateText(QT_TR_NOOP("Connect"));
        }
        break;
    case Vpn::Preparing:
        m_isConnectionInProgress = true;
        setStateText(QT_TR_NOOP("Preparing..."));
        break;
    case Vpn::Connecting:
        m_isConnectionInProgress = true;
        if (m_isSwitching) {
            setStateText(QT_TR_NOOP("Calculating the best server…"));
            emit connectionStateChanged();
        }
        break;
    case Vpn::Connected: {
        m_isConnected = true;
        m_isConnectionInProgress = false;
        setStateText(QT_TR_NOOP("Connected"));
        m_attemptTimer->stop();
        // Found again: after the pool step cleared a pool this is the processed row.
        const int row = attemptRow();
        const QString cardId = m_serversModel ? m_serversModel->peerCardId(row) : QString();
        if (!cardId.isEmpty())
            m_serversModel->markPeerConnected(cardId);
        // handleAutoCandidateState has set the waiting flag earlier in this same report. The index
        // is tested because the candidate is read from the list by position.
        if (m_autoMode == 2 && m_autoAwaitingTraffic && m_autoCandidateIndex >= 0
            && m_autoCandidateIndex < m_autoCandidates.size()) {
            const int candidateRow = m_autoCandidates.at(m_autoCandidateIndex).row;
            if (isWireGuardContainer(defaultContainerOf(candidateRow))) {
                qDebug().noquote() << "[AUTO] handshake-confirmed connect on row" << candidateRow
                                   << "- accepting without waiting for traffic";
                acceptAutoWinner();
            }
        }
        break;
    }
    case Vpn::Disconnecting:
        m_isConnectionInProgress = true;
        // During a switch or a pool walk the stop is only a step towards the next dial, so the
        // user sees the selection text and not "Disconnecting...".
        if (m_isSwitching || m_poolIndex >= 0)
            setStateText(QT_TR_NOOP("Calculating the best server…"));
        else
            setStateText(QT_TR_NOOP("Disconnecting..."));
        emit connectionStateChanged();
        break;
    case Vpn::Reconnecting:
        m_isConnectionInProgress = true;
        if (m_isSwitching || m_poolIndex >= 0) {
            setStateText(QT_TR_NOOP("Calculating the best server…"));
            emit connectionStateChanged();
            break;
        }
        setStateText(QT_TR_NOOP("Reconnecting..."));
        // A timer that is already running keeps its deadline, so repeated Reconnecting reports
        // cannot extend the limit. A fresh one gives 20 seconds, or 8 with validation bypassed.
        if (m_autoMode == 0 && m_poolIndex == -1 && !m_attemptTimer->isActive())
            m_attemptTimer->start(m_bypassValidation ? bypassedReconnectingLimitMs : reconnectingLimitMs);
        break;
    }
}

void ConnectionController::followLiveness()
{
    if (m_isConnected) {
        if (!m_pingTimer) {
            m_pingTimer = new QTimer(this);
            m_pingTimer->setObjectName(QStringLiteral("pingTimer"));
            m_pingTimer->setInterval(livenessIntervalMs);
            connect(m_pingTimer, &QTimer::timeout, this, &ConnectionController::probeLiveness);
        }
        // Another Connected report while the timer runs changes nothing. On the first one a probe
        // goes out at once, so the ping need not wait for the first 3-second interval.
        if (!m_pingTimer->isActive()) {
            m_pingTimer->start();
            probeLiveness();
        }
        return;
    }
    stopLiveness();
}

void ConnectionController::stopLiveness()
{
    if (m_pingTimer)
        m_pingTimer->stop();
    // The member is emptied and the socket's signals are cut off before the abort, so aborting
    // cannot come back to this controller as a failed probe. Deletion is deferred because this may
    // run while the socket is still emitting.
    if (QTcpSocket *socket = std::exchange(m_pingSocket, nullptr)) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (!m_ping.isEmpty()) {
        m_ping.clear();
        emit pingChanged();
    }
}

// ---- Shared functions of the class -------------------------------------------------

QString ConnectionController::rowKey(int row) const
{
    if (!m_serversModel || row < 0)
        return QString();
    // The key is the connection's uuid, else pool and protocol, else the position. A row without a
    // uuid, in pool "p1" with protocol "x", gives "p1|x"; row 4 with neither gives "row:4", which
    // is good only until rows move.
    const QJsonObject api = m_serversModel->getServerConfig(row).value(QLatin1String("api_config")).toObject();
    const QString uuid = api.value(QLatin1String("connection_uuid")).toString();
    if (!uuid.isEmpty())
        return uuid;
    const QString pool = api.value(QLatin1String("pool")).toString();
    if (pool.isEmpty())
        return QStringLiteral("row:") + QString::number(row);
    return pool + u'|' + api.value(QLatin1String("service_protocol")).toString();
}

QString ConnectionController::apiKeyOf(const QJsonObject &serverConfig)
{
    QJsonObject auth = serverConfig.value(QLatin1String("api_config")).toObject().value(QLatin1String("auth_data")).toObject();
    // The outer object is used only when the nested one is missing or empty. A nested object that
    // holds other members but no key does not fall back to it; the "id" is then read from that
    // same nested object.
    if (auth.isEmpty())
        auth = serverConfig.value(QLatin1String("auth_data")).toObject();
    const QString apiKey = auth.value(QLatin1String("api_key")).toString();
    return apiKey.isEmpty() ? auth.value(QLatin1String("id")).toString() : apiKey;
}

int ConnectionController::resolveCandidateRow(const AutoCandidate &candidate) const
{
    if (!m_serversModel)
        return -1;
    // A candidate with an identity is looked up by it alone, without falling back to its old row,
    // which may hold a different server by now. Without one the old index must still fit: row 5 in
    // a list of 4 gives -1.
    if (!candidate.identity.isEmpty())
        return m_serversModel->rowForIdentity(candidate.identity);
    return candidate.row >= 0 && candidate.row < m_serversModel->rowCount() ? candidate.row : -1;
}

void ConnectionController::onHealthDataChanged(const QModelIndex &, const QModelIndex &, const QList<int> &roles)
{
    // In Qt's dataChanged an empty role list means that any role may have changed, so it counts as
    // a latency change.
    if ((roles.isEmpty() || roles.contains(ServersModel::HealthLatencyRole)) && m_autoMode == 1)
        earlyAutoPick();
}

bool ConnectionController::serviceIsRunning() const
{
    if (m_processRunsForTesting)
        return m_processRunsForTesting();
    return velmorinServiceProcessRuns();
}

void ConnectionController::checkServiceThen(AfterServiceCheck then)
{
    // Both fields are written before the early return below, so a check that is already running
    // answers to the latest request: what follows it, and which close cancels it.
    m_afterServiceCheck = then;
    m_serviceCheckCloses = m_userCloses;
    // Saved only when the check's own text is not on show. Otherwise a second request would store
    // "Connecting…" as the state to go back to.
    if (!m_serviceCheckShown) {
        m_textBeforeServiceCheck = m_stateTextSource;
        m_inProgressBeforeServiceCheck = m_isConnectionInProgress;
    }
    m_isConnectionInProgress = true;
    setStateText(QT_TR_NOOP("Connecting…"));
    m_serviceCheckShown = true;
    emit connectionStateChanged();
    if (m_serviceCheck) {
        qDebug().noquote() << "ConnectionController: the service start-up check is under way already";
        return;
    }

    // The task holds its own copy of the check: it may outlive this controller, and the
    // program's exit waits for it (the global pool's), bounded by the check's own limits.
    std::function<bool()> check = m_ensureRunningForTesting;
    if (!check)
        check = &ensureVelmorinServiceRunning;
    // A child: destroyed with the controller, it delivers nothing to a controller that is gone.
    m_serviceCheck = new QFutureWatcher<bool>(this);
    connect(m_serviceCheck, &QFutureWatcherBase::finished, this, [this] {
        // The member is emptied first, so the code that follows the result can start a new check.
        // The watcher itself stays valid for reading the result, as deleteLater waits for the
        // event loop.
        QFutureWatcher<bool> *watcher = std::exchange(m_serviceCheck, nullptr);
        watcher->deleteLater();
        onServiceCheckFinished(watcher->result());
    });
    // The future is set after the signal is connected, so a check that ends immediately is still
    // noticed.
    m_serviceCheck->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), std::move(check)));
}

void ConnectionController::onServiceCheckFinished(bool running)
{
    // The user closed after the latest request. closeConnection has already reset the text and the
    // progress flag, so nothing is restored here.
    if (m_serviceCheckCloses != m_userCloses) {
        qDebug().noquote() << "ConnectionController: the service start-up check ended after the user's close;"
                           << "nothing follows it";
        return;
    }
    // The attempt goes on from where it was before the check, unless a state report took over.
    if (m_serviceCheckShown) {
        m_isConnectionInProgress = m_inProgressBeforeServiceCheck;
        setStateText(m_textBeforeServiceCheck);
        emit connectionStateChanged();
    }
    // The two callers differ on failure too: a retry goes through handleConnectFailure like other
    // failed attempts, while a first connect only reports the error. On success each resumes where
    // it had stopped for the check.
    if (m_afterServiceCheck == AfterServiceCheck::Retry) {
        if (!running) {
            qDebug().noquote() << "[RETRY] the service is not running and could not be started";
            handleConnectFailure(ErrorCode::VelmorinServiceNotRunning);
            return;
        }
        qDebug().noquote() << "ConnectionController: service recovered, proceeding with connect";
        continueRetry();
        return;
    }
    if (!running) {
        emit connectionErrorOccurred(ErrorCode::VelmorinServiceNotRunning);
        return;
    }
    qDebug().noquote() << "ConnectionController: service recovered, proceeding with connect";
    continueOpenConnection();
}

int ConnectionController::currentPoolRow() const
{
    // Gives -1 both when no pool is active and when the index has run past the last entry, so
    // callers need only one test.
    return m_poolIndex >= 0 && m_poolIndex < m_poolEntries.size() ? m_poolEntries.at(m_poolIndex).row : -1;
}

int ConnectionController::attemptRow() const
{
    const int poolRow = currentPoolRow();
    if (poolRow >= 0)
        return poolRow;
    return m_serversModel ? m_serversModel->getProcessedServerIndex() : -1;
}

int ConnectionController::defaultContainerOf(int row) const
{
    return m_serversModel ? m_serversModel->data(row, ServersModel::DefaultContainerRole).toInt() : 0;
}

bool ConnectionController::isWireGuardContainer(int container)
{
    const auto kind = DockerContainer(container);
    // For these containers a Connected report means that the handshake succeeded, so the pool and
    // selection steps accept it without waiting for received bytes.
    return kind == DockerContainer::Owg || kind == DockerContainer::Owg2 || kind == DockerContainer::WireGuard;
}

qint64 ConnectionController::nowMs() const
{
    return m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
}

// ---- Test hooks --------------------------------------------------------------------

void ConnectionController::setServiceCheckForTesting(std::function<bool()> processRuns,
                                                     std::function<bool()> ensureRunning)
{
    // Each hook replaces its real counterpart while it is set; passing an empty function brings
    // the real check back.
    m_processRunsForTesting = std::move(processRuns);
    m_ensureRunningForTesting = std::move(ensureRunning);
}

void ConnectionController::setClockForTesting(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

static QTimer *timerNamed(const QList<QTimer *> &timers, const QString &name)
{
    for (QTimer *timer : timers) {
        // Timers made on first use may still be null in the list, hence the test before the name
        // is read.
        if (timer && timer->objectName() == name)
            return timer;
    }
    return nullptr;
}

int ConnectionController::timerIntervalForTesting(const QString &name) const
{
    const QTimer *timer = timerNamed({m_noConnectionTimer, m_preparingWatchdog, m_attemptTimer, m_noTrafficTimer,
                                      m_autoProbeTimer, m_autoCandidateTimer, m_retryTimer, m_postConnectTimer,
                                      m_pingTimer},
                                     name);
    // This is the full interval the timer was started with, not the time left. A timer that is
    // idle or not yet made gives -1.
    return timer && timer->isActive() ? timer->interval() : -1;
}

void ConnectionController::fireTimerForTesting(const QString &name)
{
    QTimer *timer = timerNamed({m_noConnectionTimer, m_preparingWatchdog, m_attemptTimer, m_noTrafficTimer,
                                m_autoProbeTimer, m_autoCandidateTimer, m_retryTimer, m_postConnectTimer, m_pingTimer},
                               name);
    if (!timer || !timer->isActive())
        return;
    // A real time-out leaves a single-shot timer inactive before its slots run, and code such as
    // the Reconnecting case tests for that. The repeating ping timer is left running.
    if (timer->isSingleShot())
        timer->stop();
    // The signal is invoked by name because QTimer::timeout is private to QTimer. The direct call
    // means that the slots have run when this returns.
    QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
}

void ConnectionController::setPingForTesting(const QString &ping)
{
    if (m_ping == ping)
        return;
    m_ping = ping;
    emit pingChanged();
}

void ConnectionController::seedAttemptForTesting(const QList<PoolEntry> &pool, const QList<AutoCandidate> &candidates)
{
    m_poolEntries = pool;
    // A pool starts at its first entry, and an empty one is marked by -1. With candidates the
    // controller is placed in mode 2 as if the first had just been dialled, so a Disconnected
    // report is taken as the tear-down before it and not as its failure.
    m_poolIndex = pool.isEmpty() ? -1 : 0;
    m_autoCandidates = candidates;
    m_autoCandidateIndex = 0;
    m_autoMode = candidates.isEmpty() ? 0 : 2;
    m_autoCandidateDialing = !candidates.isEmpty();
}
