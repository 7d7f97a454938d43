#pragma once

#include "connectionstate.h"
#include "errorcodes.h"
#include "healthcheckcontrollerbase.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class GatewayController;
class QTimer;
class ServersModel;
class Settings;

// One endpoint probed for a connection report.
struct ReportTarget
{
    int port = 0;
    // Empty: the report's address, else its host.
    QString address;
    bool udp = false;
    QString tcpState;
    qint64 tcpMs = -1;
    QString udpState;
};

// One server row taken into an endpoint scan.
struct ScanTarget
{
    QString host;
    QString protocol;
    QList<int> ports;
    QStringList addresses;
    bool lookedUp = false;
    bool udp = false;
    int row = -1;
};

// One TCP probe of an endpoint scan and its result.
struct ScanRow
{
    QString host;
    QString address;
    quint16 port = 0;
    QString protocol;
    QString transport;
    QString tcpState;
    int rttMs = -1;
};

// Collects connection reports (name resolution, ICMP, TCP and UDP probes of one server, or
// the endpoint health of a WireGuard-family server), tunnel reports while connected, and
// endpoint scans of every server, and shows them as indented JSON text; sends reports, scans
// and the user's feedback to the service, records connected sessions and reports failed
// connections on its own. GUI thread only; every step completes through a signal on it.
// Each collection carries a token, so a late answer of an abandoned one never reaches the
// members of a newer one.
class ConnectionReportController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
    Q_PROPERTY(bool scanning READ scanning NOTIFY scanningChanged)
    Q_PROPERTY(int progressDone READ progressDone NOTIFY progressChanged)
    Q_PROPERTY(int progressTotal READ progressTotal NOTIFY progressChanged)
    Q_PROPERTY(bool hasReport READ hasReport NOTIFY reportChanged)
    Q_PROPERTY(bool hasScan READ hasScan NOTIFY reportChanged)
    Q_PROPERTY(QString reportText READ reportText NOTIFY reportChanged)
    Q_PROPERTY(QString sendState READ sendState NOTIFY sendStateChanged)
    Q_PROPERTY(QString sendMessage READ sendMessage NOTIFY sendStateChanged)
    Q_PROPERTY(QString lastAutoReportAt READ lastAutoReportAt NOTIFY lastAutoReportAtChanged)
    Q_PROPERTY(int reportIndex READ reportIndex NOTIFY reportChanged)
    Q_PROPERTY(QString feedbackState READ feedbackState NOTIFY feedbackStateChanged)
    Q_PROPERTY(QString feedbackMessage READ feedbackMessage NOTIFY feedbackStateChanged)

public:
    // The waits and limits of the probes, shortened by tests.
    struct Limits
    {
        int reportLookupMs = 2500;
        int tunnelLookupMs = 3000;
        int pingMs = 2700;
        int tcpMs = 3000;
        int udpMs = 1500;
        int reportHealthMs = 15000;
        int scanLookupMs = 4000;
        int scanBudgetMs = 60000;
        int scanHealthMs = 25000;
    };

    static constexpr int maxScanProbesInFlight = 16;
    static constexpr int maxScanRows = 512;
    // Feedback that could not be sent waits for the next one; the oldest go first.
    static constexpr int maxPendingFeedback = 20;
    static constexpr int maxFeedbackLength = 2000;
    static constexpr int maxSessionSamples = 60;
    static constexpr int sessionSampleIntervalMs = 60000;
    static constexpr int sessionPingLimitMs = 3200;
    // At most one automatic report in this many seconds, across restarts.
    static constexpr qint64 autoReportWindowS = 600;
    // A session that lasted less than this is no drop worth a report.
    static constexpr qint64 minDroppedSessionS = 5;

    ConnectionReportController(QSharedPointer<ServersModel> servers, std::shared_ptr<Settings> settings,
                               QObject *parent = nullptr);
    ~ConnectionReportController() override;

    bool busy() const { return m_busy; }
    bool scanning() const { return m_scanning; }
    int progressDone() const { return m_progressDone; }
    int progressTotal() const { return m_progressTotal; }
    bool hasReport() const { return !m_report.isEmpty(); }
    bool hasScan() const { return !m_scan.isEmpty(); }
    QString reportText() const { return m_reportText; }
    QString sendState() const { return m_sendState; }
    QString sendMessage() const { return m_sendMessage; }
    QString lastAutoReportAt() const;
    int reportIndex() const;
    QString feedbackState() const { return m_feedbackState; }
    QString feedbackMessage() const { return m_feedbackMessage; }

    Q_INVOKABLE void collect(int serverIndex = -1);
    Q_INVOKABLE void resetReport();
    Q_INVOKABLE void collectAll();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void send();
    Q_INVOKABLE void copyReport();
    Q_INVOKABLE void sendFeedback(const QString &message, bool attachReport);
    Q_INVOKABLE void setConnected(bool nowConnected);

    void setHealthCheckController(HealthCheckControllerBase *controller);
    void setSendState(const QString &state, const QString &message);
    void setFeedbackState(const QString &state, const QString &message);
    // The automatic-report entry, told of every connection state change.
    void onConnectionStateChanged(Vpn::ConnectionState state, qelv::ErrorCode lastError,
                                  bool userDisconnectRequested);

    // The documents.
    QJsonObject buildReport() const;
    QJsonObject buildReportHeader() const;
    QJsonObject buildTunnelReport(bool dnsOk, int dnsMs) const;
    QJsonObject configSummary() const;
    QJsonObject networkInfo() const;
    QJsonObject settingsSnapshot() const;
    int serverMtu() const;
    static int mtuOfConfig(const QJsonObject &config);
    QString tunnelClientAddress() const;
    static QString clientAddressOfConfig(const QJsonObject &config);
    QList<int> reportPorts() const;
    static bool isUdpProtocol(const QString &name);
    // Whole names: these get no extra 443 and count as UDP targets of a scan.
    static bool isUdpProtocolName(const QString &name);
    int portForAddress(const QString &nodeAddress, int fallbackPort) const;
    static QString appVersion();
    static QStringList pingArguments(const QString &address);
    // The "session" object of the reports.
    QJsonObject buildSessionSummary() const;
    // The round trip in whole milliseconds of one ping's output, -1 for a failed ping.
    static int parsePingOutput(QProcess::ExitStatus exitStatus, const QByteArray &output);
    // Indented JSON text, members in ascending key order, ending with a newline.
    static QString reportTextOf(const QJsonObject &document);

    void setLimitsForTesting(const Limits &limits) { m_limits = limits; }
    void setApiHostForTesting(const QString &hostAndPort) { m_apiHost = hostAndPort; }
    QList<ReportTarget> targetsForTesting() const { return targets; }
    QList<ScanRow> scanRowsForTesting() const { return scanRows; }
    QJsonObject reportForTesting() const { return m_report; }
    QJsonObject scanForTesting() const { return m_scan; }
    bool connectedForTesting() const { return connected; }
    HealthCheckControllerBase *healthCheckControllerForTesting() const { return healthChecks; }
    void sampleMemoryForTesting() { sampleMemory(); }
    // A report and a scan at once, which collecting never leaves.
    void setDocumentsForTesting(const QJsonObject &report, const QJsonObject &scan)
    {
        m_report = report;
        m_scan = scan;
    }
    // The time sessions and automatic reports go by; UTC.
    void setClockForTesting(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    void sampleSessionForTesting() { sampleSession(); }
    void recordSessionSampleForTesting(int sample) { onSessionSample(sampleGeneration, sample); }
    QList<int> sessionSamplesForTesting() const { return sessionSamples; }
    int samplesInFlightForTesting() const { return samplesInFlight; }
    bool sessionActiveForTesting() const { return sessionActive; }

signals:
    void busyChanged();
    void scanningChanged();
    void progressChanged();
    void reportChanged();
    void sendStateChanged();
    void lastAutoReportAtChanged();
    void feedbackStateChanged();

private:
    // A host lookup answered on the GUI thread, at the latest when the limit passes (with no
    // addresses, as failed). An address literal answers itself: no reverse lookup leaves
    // the machine.
    void lookUpWithin(const QString &name, int limitMs,
                      std::function<void(const QStringList &addresses, bool ok)> answer);

    int reportRow() const;
    QString reportHost() const;
    QString reportServiceProtocol() const;
    void setBusy(bool busy);
    void setScanning(bool scanning);
    void sampleMemory();

    void collectTunnelReport();
    void finishTunnelReport(quint64 token, bool dnsOk, int dnsMs);
    void collectConnectionReport();
    void onTargetLookedUp(const QStringList &addresses);
    void finishHealthWait();
    void finishReport();
    void finishScan();

    void probeIcmp();
    void probeNextTarget();
    void probeTargetUdp();
    QString probeAddressOf(const ReportTarget &target) const;
    void waitForReportHealthCheck();

    void resolveScanTargets();
    void finishScanLookup(quint64 token, int target, const QStringList &addresses);
    void buildScanRows();
    void pumpScan();
    void probeScanTarget(int row);
    void waitForHealthCheck();
    void finishScanHealthWait(quint64 token);
    QJsonObject buildScan() const;
    QJsonObject appObject(bool headerForm) const;
    QJsonObject targetObject() const;
    QJsonObject mtuObject() const;
    QJsonArray matchingAttempts() const;
    QJsonObject probeObject() const;
    QJsonObject tunnelObject() const;
    QJsonObject storedEntry(int row) const;

    // Delivery.
    std::shared_ptr<GatewayController> makeGateway() const;
    void sendPayload(const QString &path, const QJsonObject &payload);
    void onSendFinished(qelv::ErrorCode error, const QByteArray &answer);
    QJsonObject subscriptionAuthData() const;
    // A queued envelope's answer only settles its place in the queue; the state shown is
    // the new message's.
    void postFeedbackPayload(const QJsonObject &payload, bool queued);
    void onFeedbackFinished(qelv::ErrorCode error, const QByteArray &answer, const QJsonObject &envelope,
                            bool queued);
    void storeFeedbackQueue(QJsonArray queue);

    // Sessions and automatic reports.
    QDateTime now() const;
    void sampleSession();
    void onSessionSample(int generation, int sample);
    void startAutomaticReport(Vpn::ConnectionState state, qelv::ErrorCode lastError);

    int m_reportIndex = -1;
    QString m_feedbackState = QStringLiteral("idle");
    QString m_feedbackMessage;
    bool connected = false;
    QSharedPointer<ServersModel> m_servers;
    QPointer<HealthCheckControllerBase> healthChecks;
    QJsonArray handshakeRows;
    bool waitingForHealth = false;
    QTimer *healthTimeout = nullptr;
    QMetaObject::Connection healthConnection;
    std::shared_ptr<Settings> m_settings;
    bool m_busy = false;
    QJsonObject m_report;
    QString m_reportText;
    QString m_reportId;
    QString host;
    QString address;
    QStringList m_resolvedAddresses;
    bool icmpOk = false;
    QList<ReportTarget> targets;
    int targetCursor = 0;
    // Raised by every connection report and every reset; the probe chain carries it.
    quint64 m_reportToken = 0;
    quint64 m_tunnelToken = 0;

    bool m_scanning = false;
    int m_progressDone = 0;
    int m_progressTotal = 0;
    QList<ScanTarget> scanTargets;
    int nextLookup = 0;
    int pendingLookups = 0;
    QList<ScanRow> scanRows;
    int nextRow = 0;
    int probesInFlight = 0;
    QDateTime scanStartedAt;
    QElapsedTimer m_scanClock;
    QString m_scanId;
    bool scanHealthWaitStarted = false;
    QTimer *scanHealthTimer = nullptr;
    QMetaObject::Connection scanHealthConnection;
    quint64 m_scanToken = 0;
    QJsonObject m_scan;

    QString m_sendState = QStringLiteral("idle");
    QString m_sendMessage;
    // Queued envelopes being posted, as stored (without auth data): none is posted twice.
    QList<QJsonObject> m_feedbackInFlight;

    bool sessionActive = false;
    bool sessionArmed = false;
    QDateTime connectedAt;
    qint64 sessionUptimeS = 0;
    QList<int> sessionSamples;
    int sampleGeneration = 0;
    int samplesInFlight = 0;
    QTimer *sessionTimer = nullptr;
    QJsonObject disconnectInfo;
    bool attemptInProgress = false;
    // The report under way was started by the automatic report and is sent when it is done.
    bool m_autoReportPending = false;
    std::function<QDateTime()> m_clock;

    QString m_apiHost;
    Limits m_limits;
};
