#pragma once

#include "autocandidate.h"
#include "connectionstate.h"
#include "containerprops.h"
#include "errorcodes.h"
#include "poolentry.h"
#include "servercredentials.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QModelIndex>
#include <QNetworkInformation>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class ApiConfigsControllerBase;
class ConnectionTimers;
class ContainersModel;
class HealthCheckControllerBase;
class PeersImportControllerBase;
class QHostInfo;
template <typename T>
class QFutureWatcher;
class QTcpSocket;
class QTimer;
class ServersModel;
class Settings;
class VpnConnection;

// The user interface's handle on the connection, published to QML under its class name:
// turns the Connect button into an attempt, follows the VPN connection object (on the VPN
// worker thread, reached only by queued signals) through its states and keeps the texts
// and flags the pages show. GUI thread only.
//
// The class is large; each concern has its own file: connectioncontroller.cpp (set-up, the
// user's commands, the state handler), _diagnostics (trace, endpoint log, timeline,
// self-test, connect notice), _dial (server rows), _pool (a row's addresses in dial
// order), _supervision and _peertunnel (time-outs and recovery), _attempts (the attempt
// record), _traffic (bytes, liveness, post-connect check), _autoselection (automatic
// server choice) and _poolswitch (single addresses).
class ConnectionController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY connectionStateChanged)
    Q_PROPERTY(bool isConnectionInProgress READ isConnectionInProgress NOTIFY connectionStateChanged)
    Q_PROPERTY(bool isSwitching READ isSwitching NOTIFY connectionStateChanged)
    Q_PROPERTY(QString connectionStateText READ connectionStateText NOTIFY connectionStateChanged)
    Q_PROPERTY(QString currentEndpoint READ currentEndpoint NOTIFY connectionStateChanged)
    Q_PROPERTY(QString downloadSpeed READ downloadSpeed NOTIFY speedChanged)
    Q_PROPERTY(QString uploadSpeed READ uploadSpeed NOTIFY speedChanged)
    Q_PROPERTY(QString ping READ ping NOTIFY pingChanged)
    Q_PROPERTY(bool isWaitingForNetwork READ isWaitingForNetwork NOTIFY connectionStateChanged)

public:
    ConnectionController(const QSharedPointer<ServersModel> &serversModel,
                         const QSharedPointer<ContainersModel> &containersModel,
                         const QSharedPointer<VpnConnection> &vpnConnection, const std::shared_ptr<Settings> &settings,
                         QObject *parent = nullptr);
    // Tests hand in the one-off waits (taken as a child).
    ConnectionController(const QSharedPointer<ServersModel> &serversModel,
                         const QSharedPointer<ContainersModel> &containersModel,
                         const QSharedPointer<VpnConnection> &vpnConnection, const std::shared_ptr<Settings> &settings,
                         ConnectionTimers *timers, QObject *parent = nullptr);
    // Leaves the tunnel as it is: stopping it is the application's shut-down.
    ~ConnectionController() override;

    // Called once each after construction; the controllers stay owned by the caller.
    void setApiConfigsController(ApiConfigsControllerBase *controller);
    void setHealthCheckController(HealthCheckControllerBase *controller);
    void setPeersImportController(PeersImportControllerBase *controller);

    bool isConnected() const { return m_isConnected; }
    bool isConnectionInProgress() const { return m_isConnectionInProgress || m_autoMode != 0; }
    bool isSwitching() const { return m_isSwitching; }
    QString connectionStateText() const { return m_connectionStateText; }
    QString currentEndpoint() const { return m_currentEndpoint; }
    QString downloadSpeed() const { return m_downloadSpeed; }
    QString uploadSpeed() const { return m_uploadSpeed; }
    QString ping() const { return m_ping; }
    bool isWaitingForNetwork() const { return m_waitingForNetwork; }

    // The line appended to "endpoints.log" in the documents and application data folders,
    // and to the diagnostic trace of the settings (when given).
    static void writeEndpointLog(Settings *settings, const QString &text);
    // Appends to the diagnostic trace ("Conf/diagTrace", the last 40 entries) and syncs.
    static void appendDiagTrace(Settings *settings, const QString &text);

    // Test hooks. The service check: whether the service process runs, and the start-up
    // check that brings it up (null: the real ones). The clock in epoch milliseconds.
    // The controller's timers by member name without "m_" ("attemptTimer", "retryTimer",
    // ...): the interval of a running one (-1 when it is not running or not made yet), and
    // its expiry now. The liveness round trip shown, as a probe would set it.
    void setServiceCheckForTesting(std::function<bool()> processRuns, std::function<bool()> ensureRunning);
    // Whether the start-up check is still running on its worker thread.
    bool serviceCheckRunningForTesting() const { return m_serviceCheck != nullptr; }
    void setClockForTesting(std::function<qint64()> clock);
    int timerIntervalForTesting(const QString &name) const;
    void fireTimerForTesting(const QString &name);
    void setPingForTesting(const QString &ping);
    // An attempt in the middle of a pool walk (at its first entry) or of automatic
    // selection (its first candidate dialled), as dialling leaves them.
    void seedAttemptForTesting(const QList<PoolEntry> &pool, const QList<AutoCandidate> &candidates);
    // The watch over a connection that is up: the addresses and ports the liveness probes
    // try in turn (none: no probes at all), the period of their running timer, whether a probe is outstanding, the
    // monotonic milliseconds speeds are measured with, and the host the post-connect check
    // looks up (a host with an optional ":port").
    void setLivenessTargetsForTesting(const QList<std::pair<QHostAddress, quint16>> &targets);
    void setLivenessPeriodForTesting(int milliseconds);
    bool livenessProbePendingForTesting() const;
    void setSpeedClockForTesting(std::function<qint64()> elapsedMs);
    void setApiHostForTesting(const QString &hostAndPort);
    // The random bits of the pool's weighted draw (null: the process-wide generator), and
    // the pool and fallback list a dial of a row laid out.
    void setPoolDrawForTesting(std::function<quint64()> draw);
    QList<PoolEntry> poolEntriesForTesting() const { return m_poolEntries; }
    QList<PoolEntry> fallbackEntriesForTesting() const { return m_fallbackEntries; }

signals:
    void connectToVpn(int serverIndex, const ServerCredentials &credentials, qelv::DockerContainer container,
                      const QJsonObject &vpnConfiguration);
    void disconnectFromVpn();
    // Every property but the speeds and the ping.
    void connectionStateChanged();
    void connectionErrorOccurred(qelv::ErrorCode errorCode);
    void connectButtonClicked();
    void preparingConfig();
    void prepareConfig();
    void speedChanged();
    void pingChanged();

public slots:
    bool isConnectedToRow(int serverIndex);
    bool isConnectedToCard(const QString &cardId);
    void toggleConnection();
    void openConnection();
    void closeConnection();
    qelv::ErrorCode getLastConnectionError();
    void onConnectionStateChanged(Vpn::ConnectionState state);
    void onTranslationsUpdated();
    bool userDisconnectRequested() const;

private:
    // Pool addresses, for the settings pages.
    Q_INVOKABLE QStringList poolAddresses();
    Q_INVOKABLE QStringList poolDisabledAddresses();
    Q_INVOKABLE bool isPoolAddressEnabled(const QString &ip);
    Q_INVOKABLE void setPoolAddressEnabled(const QString &ip, bool enabled);
    Q_INVOKABLE QStringList poolDisabledAddressesFor(int serverIndex);
    Q_INVOKABLE void setPoolAddressEnabledFor(int serverIndex, const QString &ip, bool enabled);
    // Endpoint events of the user interface.
    Q_INVOKABLE void logEndpointEvent(const QString &message);

    // ---- State handling (connectioncontroller.cpp) ---------------------------------

    void wireVpnConnection();
    void makeTimers();
    // Every state text goes through here: a language change translates the source again.
    void setStateText(const char *sourceText);
    // The name a row's last good endpoint is stored under and the connected row is
    // recognised by; empty without a servers model or for a negative row.
    QString rowKey(int row) const;
    static QString apiKeyOf(const QJsonObject &serverConfig);
    int resolveCandidateRow(const AutoCandidate &candidate) const;
    void onHealthDataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles);
    bool serviceIsRunning() const;
    // What follows the service's start-up check.
    enum class AfterServiceCheck { Connect, Retry };
    // The check waits for elevated programs and the password prompt, for minutes at worst:
    // it runs on a worker thread, one at a time, and `then` follows it on this thread unless
    // the user closes meanwhile. A call while one runs only makes `then` the sequel.
    void checkServiceThen(AfterServiceCheck then);
    void onServiceCheckFinished(bool running);
    // The rest of openConnection and of the retry loop's attempt, once the service runs.
    void continueOpenConnection();
    void continueRetry();
    // The row of the pool entry being dialled, -1 without a pool walk.
    int currentPoolRow() const;
    // The current pool row when there is one, else the processed row.
    int attemptRow() const;
    int defaultContainerOf(int row) const;
    static bool isWireGuardContainer(int container);
    qint64 nowMs() const;

    // The steps of onConnectionStateChanged.
    void armStateTimers(Vpn::ConnectionState state);
    void recordConnected();
    // True when the state report ends there.
    bool handleAutoCandidateState(Vpn::ConnectionState state);
    bool handlePoolState(Vpn::ConnectionState state);
    void applyState(Vpn::ConnectionState state);
    void followLiveness();
    // No probe runs or is out after this.
    void stopLiveness();

    // ---- Dial of a server row (connectioncontroller_dial.cpp, _pool) ----------------

    void connectToRow(int row);
    void dialPoolAddress(int row, const QString &address, int port);
    // The row's addresses in dial order, the unreachable ones left in m_fallbackEntries;
    // none when every address is switched off (the failure is reported then).
    std::optional<QList<PoolEntry>> buildRowPool(int row);
    // The port a pool entry is dialled at.
    int poolEntryPort(const PoolEntry &entry) const;

    // ---- Supervision (connectioncontroller_supervision.cpp, _peertunnel, _attempts) --

    void onNoConnectionTimeout();
    void onPreparingWatchdog();
    void onAttemptTimeout();
    void onNoTrafficTimeout();
    void onAutoCandidateTimeout();
    void onReachabilityChanged(QNetworkInformation::Reachability reachability);
    void onRetryTimer();
    void onTunnelReady(int serverIndex);
    void onTunnelFailed(int serverIndex, int httpStatus, const QString &error);
    void onProvisioningTimeout(int row);
    void onPeersResyncEmpty(int serverIndex);
    void onPeersRepaired(int serverIndex);
    void onPeersReprovisionFailed(int serverIndex, const QString &error);
    void onServersModelReset();
    void handleConnectFailure(qelv::ErrorCode code);
    void clearPool();
    bool dialNextPoolAddress();
    bool retryFastFail();
    void acceptAutoWinner();
    void recordAttempt(const QString &outcome, const QString &detail);
    void enterRetryLoop();
    int resolvePendingTunnelRow(int serverIndex) const;
    // True when the resync (or the forced reprovision) of the row's peer started.
    bool startPeerRepair(bool resync, int row, const QString &cardId, const char *logLine);
    // The attempt ends here: not in progress, the text, the error.
    void failAttempt(const char *stateText, qelv::ErrorCode code);

    // ---- Diagnostics (connectioncontroller_diagnostics.cpp) ------------------------

    void setUpDiagnostics();
    // The message handler stops writing the trace to this controller's settings.
    void tearDownDiagnostics();
    static void diagMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);
    void logTimeline(const QString &text);
    void runEndpointSelfTest();
    void sendConnectNotice();

    // ---- Traffic and liveness (connectioncontroller_traffic.cpp) -------------------

    void onBytesChanged(quint64 receivedBytes, quint64 sentBytes);
    void probeLiveness();
    void onLivenessFailure();
    void startPostConnectCheck();
    void onPostConnectLookupFinished(const QHostInfo &info);
    void onPostConnectCheckTimeout();
    void reportNoData(const QString &reason);
    static QString formatSpeed(quint64 bytesPerSecond);
    // Milliseconds since the previous speed measurement; 0 for the first.
    qint64 speedInterval();
    QList<std::pair<QHostAddress, quint16>> livenessTargets() const;

    // ---- Automatic selection (connectioncontroller_autoselection.cpp) --------------

    void startAutoSelection();
    void resetAutoSelection();
    // Stops following the health run: its end and the latencies it brings.
    void stopFollowingHealthRun();
    bool earlyAutoPick();
    void onAutoProbesFinished();
    QList<AutoCandidate> collectAutoCandidates() const;
    int preferredCandidateIndex(const QList<AutoCandidate> &candidates) const;
    void beginAutoCandidates();
    void tryNextAutoCandidate();
    int protocolTierOf(int row) const;
    bool isXhttpTlsRow(int row) const;
    void installMissingServiceConfigs();

    // ---- Members -------------------------------------------------------------------

    // Shared objects.
    QSharedPointer<ServersModel> m_serversModel;
    QSharedPointer<ContainersModel> m_containersModel;
    QSharedPointer<VpnConnection> m_vpnConnection;
    std::shared_ptr<Settings> m_settings;
    ApiConfigsControllerBase *m_apiConfigsController = nullptr;
    HealthCheckControllerBase *m_healthCheckController = nullptr;
    PeersImportControllerBase *m_peersImportController = nullptr;

    // State shown to the user.
    bool m_isConnected = false;
    bool m_isConnectionInProgress = false;
    bool m_isSwitching = false;
    QString m_connectionStateText;
    const char *m_stateTextSource = nullptr;
    QString m_currentEndpoint;
    int m_currentPort = 0;
    QString m_downloadSpeed;
    QString m_uploadSpeed;
    QString m_ping;
    bool m_waitingForNetwork = false;
    bool m_userDisconnectRequested = false;
    // Advanced by every close of the user's; a dial put off before one is dropped.
    quint64 m_userCloses = 0;
    Vpn::ConnectionState m_lastState = Vpn::Disconnected;

    // Attempt bookkeeping.
    QElapsedTimer m_timelineClock;
    QElapsedTimer m_attemptClock;
    QTimer *m_noConnectionTimer = nullptr;
    bool m_noConnectionFired = false;
    bool m_bypassValidation = false;
    QTimer *m_preparingWatchdog = nullptr;
    QTimer *m_attemptTimer = nullptr;
    bool m_dialPending = false;
    int m_switchTargetRow = -1;
    QString m_connectedRowKey;
    QString m_connectedCardId;

    // IP pool walk.
    QList<PoolEntry> m_poolEntries;
    int m_poolIndex = -1;
    QList<PoolEntry> m_fallbackEntries;
    int m_fallbackIndex = -1;
    bool m_awaitingPoolTraffic = false;
    QTimer *m_noTrafficTimer = nullptr;
    QString m_fastFailRetriedEndpoint;
    std::function<quint64()> m_poolDraw;

    // Automatic selection: 0 idle, 1 probing, 2 trying candidates.
    int m_autoMode = 0;
    QList<AutoCandidate> m_autoCandidates;
    int m_autoCandidateIndex = 0;
    bool m_autoCandidateDialing = false;
    bool m_autoAwaitingTraffic = false;
    QTimer *m_autoProbeTimer = nullptr;
    QTimer *m_autoCandidateTimer = nullptr;

    // Peer tunnel preparation and repair.
    int m_pendingTunnelRow = -1;
    QString m_pendingTunnelCardId;
    bool m_resyncTried = false;
    bool m_reprovisionTried = false;
    QString m_repairCardId;

    // Offline retry loop.
    QTimer *m_retryTimer = nullptr;
    int m_retryAttempt = 0;
    int m_retryRow = -1;

    // Traffic and liveness.
    quint64 m_rxBytes = 0;
    quint64 m_txBytes = 0;
    bool m_trafficSeen = false;
    bool m_postConnectCheckArmed = false;
    bool m_noDataReported = false;
    QTimer *m_postConnectTimer = nullptr;
    QElapsedTimer m_speedClock;
    QTimer *m_pingTimer = nullptr;
    QTcpSocket *m_pingSocket = nullptr;
    QElapsedTimer m_pingClock;
    int m_pingTargetIndex = 0;
    int m_livenessFailures = 0;
    int m_livenessRestarts = 0;
    qint64 m_livenessWindowStartMs = 0;
    bool m_noInternet = false;
    std::optional<QList<std::pair<QHostAddress, quint16>>> m_livenessTargetsForTesting;
    std::function<qint64()> m_speedClockForTesting;
    qint64 m_speedMarkMs = -1;
    QString m_apiHost;

    // Telemetry.
    QString m_lastTelemetryEndpoint;
    qint64 m_lastTelemetryAtMs = 0;

    // Read once at construction.
    bool m_endpointTestKeep = false;

    ConnectionTimers *m_timers = nullptr;
    std::function<qint64()> m_clock;
    std::function<bool()> m_processRunsForTesting;
    std::function<bool()> m_ensureRunningForTesting;

    // The start-up check under way (null when none runs), its sequel, the user's closes when
    // the sequel was asked for, and what the button showed before the check's text.
    QFutureWatcher<bool> *m_serviceCheck = nullptr;
    AfterServiceCheck m_afterServiceCheck = AfterServiceCheck::Connect;
    quint64 m_serviceCheckCloses = 0;
    bool m_serviceCheckShown = false;
    const char *m_textBeforeServiceCheck = nullptr;
    bool m_inProgressBeforeServiceCheck = false;
};
