#pragma once

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantList>

#include <array>
#include <functional>
#include <memory>

class PeersImportController;
class QThreadPool;
class ServersModel;
class Settings;

// Measures the endpoints of the service's pooled nodes from the user's own network, outside
// any tunnel: handshake round trips per endpoint, then one download rate per node from its
// bench server. One pass at a time; everything but the handshake probes runs on the GUI
// thread. The server test page drives it.
class ServerTestController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int nodeNamesRevision READ nodeNamesRevision NOTIFY nodeNamesChanged)
    Q_PROPERTY(bool running READ isRunning NOTIFY runningChanged)
    Q_PROPERTY(QVariantList results READ results NOTIFY resultsChanged)
    Q_PROPERTY(int measuredCount READ measuredCount NOTIFY resultsChanged)
    Q_PROPERTY(int targetCount READ targetCount NOTIFY resultsChanged)
    Q_PROPERTY(QString status READ status NOTIFY resultsChanged)
    Q_PROPERTY(QString buildTag READ buildTag CONSTANT)
    Q_PROPERTY(QStringList availablePools READ availablePools NOTIFY filtersChanged)
    Q_PROPERTY(QStringList availableProtocols READ availableProtocols NOTIFY filtersChanged)
    Q_PROPERTY(bool hasProtocolChoice READ hasProtocolChoice NOTIFY filtersChanged)
    Q_PROPERTY(QString poolFilter READ poolFilter NOTIFY filtersChanged)
    Q_PROPERTY(QString protocolFilter READ protocolFilter NOTIFY filtersChanged)
    Q_PROPERTY(QString subscriptionFilter READ subscriptionFilter NOTIFY filtersChanged)

public:
    // One endpoint under test. The first block is filled by the target build, the
    // handshake fields by the handshake stage, the speed fields by the speed stage.
    struct Target
    {
        int row = -1;
        QString pool;
        QString country;
        QString protocol;
        QString label;
        QString listName;
        QString subscriptionId;
        QString subscriptionTag;
        QString hostname;
        QString benchUrl;
        bool inDirectory = false;
        bool online = true;
        QString address;
        // At most two other addresses of the same subnet, tried when address stays silent.
        QStringList fallbacks;
        quint16 port = 0;
        QString privateKey;
        QString serverPublicKey;
        QString psk;
        // The owg parameters as compact JSON; empty without a last configuration.
        QString obfuscation;
        bool speedOnly = false;
        bool proxyOnly = false;
        bool needsProvisioning = false;
        QString provisionSubscriptionId;
        QString provisionPoolKey;

        QList<int> samples;
        int answered = 0;
        int rtt = -1;
        int jitter = 0;

        double mbps = 0;
        QList<double> speedRounds;
        int speedRound = 0;
        qint64 speedBytes = 0;
        qint64 speedMs = 0;
        QString speedError;
        QString speedErrorCode;
    };

    // What one handshake task measured: the address its samples belong to.
    struct ProbeResult
    {
        QString address;
        QList<int> samples;
    };

    // One handshake sample: the round trip in ms, or -1.
    using HandshakeProbe = std::function<int(const QString &host, quint16 port, const QString &privateKey,
                                             const QString &serverPublicKey, const QString &presharedKey,
                                             const QJsonObject &obfuscation, int timeoutMs)>;

    // A node's download result, reused for the node's other endpoints.
    struct SpeedResult
    {
        double mbps = 0;
        qint64 bytes = 0;
        qint64 ms = 0;
        QString error;
        // So that the node's other endpoints show why it failed too.
        QString errorCode;
    };

    ServerTestController(std::shared_ptr<ServersModel> servers, std::shared_ptr<Settings> appSettings,
                         QObject *parent);
    ~ServerTestController() override;

    Q_INVOKABLE void runPoolTest(bool withSpeed);
    Q_INVOKABLE void runPoolTest() { runPoolTest(true); }
    Q_INVOKABLE void runWhenTunnelOff(bool withSpeed);
    Q_INVOKABLE void runWhenTunnelOff() { runWhenTunnelOff(true); }
    Q_INVOKABLE void stop();
    Q_INVOKABLE QString reportJson() const;
    Q_INVOKABLE void prepareTargets();
    Q_INVOKABLE void setPoolFilter(const QString &pool);
    Q_INVOKABLE void setProtocolFilter(const QString &protocol);
    Q_INVOKABLE void selectProtocol(const QString &protocol);
    Q_INVOKABLE QString nodeNameFor(const QString &ip);

    int nodeNamesRevision() const { return m_nodeNamesRevision; }
    bool isRunning() const { return running; }
    QVariantList results() const;
    int measuredCount() const;
    int targetCount() const;
    QString status() const { return m_status; }
    QString buildTag() const { return m_buildTag; }
    QStringList availablePools() const { return m_availablePools; }
    QStringList availableProtocols() const { return m_availableProtocols; }
    bool hasProtocolChoice() const { return m_availableProtocols.size() > 1; }
    QString poolFilter() const { return m_poolFilter; }
    QString protocolFilter() const { return m_protocolFilter; }
    QString subscriptionFilter() const { return m_subscriptionFilter; }

    // True for the connection states in which traffic may go through the tunnel.
    void setTunnelActive(bool active);
    bool tunnelActive() const { return m_tunnelActive; }
    void setPeersImportController(PeersImportController *controller);

    // Every line of the server test: the debug log, and the server test log file.
    static void appendLog(const QString &line);
    // The server test log file: VELMORIN_SERVERTEST_OUT when set, else one in the user's
    // data folder.
    static QString logFilePath();
    // The two medians of a pool's summary line: handshake times (negatives dropped, -1
    // when none is left) and download rates.
    static int medianMs(QList<int> values);
    static double medianMbps(QList<double> values);

    QList<Target> targetsForTesting() const { return targets; }
    bool isQueuedForTesting() const { return queued; }
    PeersImportController *peersImportControllerForTesting() const;
    // Measures these targets by the handshake stage alone, as a pass without speed would.
    void runHandshakesForTesting(const QList<Target> &given);
    int handshakesInFlightForTesting() const { return handshakesInFlight; }
    void setHandshakeProbeForTesting(HandshakeProbe probe) { m_handshakeProbe = std::move(probe); }
    void setProbePoolForTesting(QThreadPool *pool) { m_probePool = pool; }
    void setProbeWatchdogMsForTesting(int ms) { m_probeWatchdogMs = ms; }
    // Measures these targets by the speed stage alone, as a pass whose handshakes are done.
    void runSpeedForTesting(const QList<Target> &given);
    // Transfer timeouts of the three bench files and the watchdog's time beyond them.
    void setSpeedTimeoutsForTesting(int pingMs, int smallMs, int largeMs, int watchdogExtraMs);
    // Lets bench urls and the retry by address name loopback and private hosts.
    void setLocalBenchHostsAllowedForTesting(bool allowed) { m_localBenchHostsAllowed = allowed; }
    // A transfer, or the lookup of its host, is under way.
    bool speedTransferActiveForTesting() const { return !speedReply.isNull() || m_speedLookupId >= 0; }
    // The host (and port) the node directory is read from.
    void setApiHostForTesting(const QString &hostAndPort) { m_apiHost = hostAndPort; }
    // Milliseconds since the epoch, as the directory's freshness reads them.
    void setClockForTesting(std::function<qint64()> clock) { m_clock = std::move(clock); }
    // What the directory holds for an address: pool, bench url, "online"/"offline", label,
    // host name; empty when it names no such address.
    QStringList nodeEntryForTesting(const QString &address) const;
    // These targets, as a pass left them, and this scope in place of a build.
    void setTargetsForTesting(const QList<Target> &given, const QString &pool, const QString &protocol,
                              const QString &subscription);
    QString summaryForTesting() const { return buildSummary(); }

signals:
    void runningChanged();
    void resultsChanged();
    void filtersChanged();
    void nodeNamesChanged();
    void finished(const QString &report);

private:
    void onApplicationStateChanged(Qt::ApplicationState state);
    void reloadTargets();
    void startPass(bool withSpeed);
    void nextStage();
    void finishPass();
    void cancelHandshakes();

    void buildTargets();
    void logSkip(int row, const QString &protocol, const QString &reason);

    qint64 now() const;
    void fetchNodeDirectory(const std::function<void()> &done);
    void parseNodeDirectory(QNetworkReply *reply, const std::function<void()> &done);
    bool startProvisioning(bool runAfter);
    bool startResync();
    void onPoolProvisioned(const QString &subscriptionId, const QString &poolKey, bool ok, const QString &error);
    void onPoolResynced(const QString &subscriptionId, const QString &poolKey, int published);

    void startHandshakes();
    static ProbeResult probeTargetHandshakes(const Target &target, const HandshakeProbe &probe);
    void onProbeFinished(QFutureWatcher<ProbeResult> *watcher, int index, qint64 token);
    void onProbeWatchdog(int index, qint64 token);
    void handshakeStats(int index, const ProbeResult &result);
    // How one bench transfer (or the lookup before it) ended.
    struct TransferEnd
    {
        bool failed = false;
        QString errorText;
        QString errorWord;
        qint64 elapsed = -1;
        qint64 total = 0;
    };

    void startSpeedPass();
    void startDownload(int index, const QString &path, int timeoutMs);
    // The request itself, to the address judged for its host (null: the url's host is one).
    void issueDownload(int index, const QString &path, int timeoutMs, const QHostAddress &resolved);
    void abortSpeedLookup();
    void refuseLocalBench();
    void onSpeedReadyRead();
    void onDownloadFinished();
    void onSpeedWatchdog();
    void transferEnded(const TransferEnd &end);
    void retryByAddress(const TransferEnd &end, const QHostAddress &resolved);
    void afterFailedTransfer(const TransferEnd &end);
    void afterTransfer(const TransferEnd &end);
    void finishSpeedTarget();
    static QString networkErrorWord(QNetworkReply::NetworkError error);
    QString buildSummary() const;

    std::shared_ptr<ServersModel> serversModel;
    std::shared_ptr<Settings> settings;
    QPointer<PeersImportController> peersImportController;
    bool provisioning = false;
    bool resyncAsked = false;
    bool resyncing = false;
    bool provisionTried = false;
    bool runAfterProvisioning = false;
    QList<Target> targets;
    QTimer resultsTimer;
    bool retriedByAddress = false;
    QHash<int, qint64> probeTokens;
    qint64 probeSerial = 0;
    QList<int> handshakeQueue;
    HandshakeProbe m_handshakeProbe;
    QThreadPool *m_probePool = nullptr;
    // A task that has not reported by then counts as silent.
    int m_probeWatchdogMs = 12000;
    QHash<QString, SpeedResult> speedCache;
    QHash<QString, QString> nodeBenchUrls;
    QHash<QString, bool> nodeOnline;
    QHash<QString, QString> nodeLabels;
    QHash<QString, QString> nodePools;
    QHash<QString, QString> nodeHostnames;
    bool directoryLoaded = false;
    qint64 directoryFetchedAt = 0;
    bool directoryFetching = false;
    int m_nodeNamesRevision = 0;
    std::function<qint64()> m_clock;
    QStringList m_availablePools;
    QStringList m_availableProtocols;
    QString m_poolFilter;
    QString m_protocolFilter;
    QString m_subscriptionFilter;
    QNetworkAccessManager network;
    QPointer<QNetworkReply> speedReply;
    // The host lookup of the transfer under way, -1 when none runs.
    int m_speedLookupId = -1;
    // A node address given as a name, as it was looked up and judged for this round.
    QHostAddress m_retryAddress;
    QElapsedTimer speedClock;
    QTimer speedWatchdog;
    qint64 rampStartMs = -1;
    int handshakesInFlight = 0;
    int speedIndex = 0;
    int speedStage = 0;
    qint64 transferBytes = 0;
    // Transfer timeouts of the bench files by stage, and the watchdog's time beyond them.
    std::array<int, 3> m_speedTimeoutsMs{4000, 8000, 25000};
    int m_speedWatchdogExtraMs = 2000;
    bool m_localBenchHostsAllowed = false;
    bool running = false;
    bool includeSpeed = false;
    QString m_status;
    bool queued = false;
    bool queuedIncludeSpeed = true;
    bool m_tunnelActive = false;
    QString userAgent;
    QString m_buildTag;
    QString m_apiHost;
    // The provisioning and resync requests of this controller whose answers are awaited:
    // the peers controller also answers requests of others.
    QString m_awaitedProvision;
    QString m_awaitedResync;
};
