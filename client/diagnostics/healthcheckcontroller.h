#pragma once

#include "healthcheckcontrollerbase.h"
#include "tcpping.h"

#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class ServersModel;

// One TCP ping of a run: an address and port that one or more rows name.
struct PingJob
{
    QList<int> rows;
    // Parallel to rows; empty for rows that are no peer rows.
    QStringList cardIds;
    QString host;
    // Of the first row; the log line's only use of it.
    QString protocol;
    // 0 is pinged as defaultPingPort.
    quint16 port = 0;
};

inline constexpr quint16 defaultPingPort = 443;

// One handshake probe of a run: an address and port of WireGuard or owg rows, probed
// with the keys and parameters of the first row that named it.
struct WgJob
{
    QList<int> rows;
    QStringList cardIds;
    QString host;
    quint16 port = 0;
    QString privateKey;
    QString publicKey;
    QString presharedKey;
    // Compact JSON of the short names and their texts, "{}" for none.
    QString obfuscationJson;
    // 1 for the first try, 2 for the retry.
    int attempt = 1;
};

// What the probe self-test measures for one server row.
struct SelfTestTarget
{
    QString host;
    quint16 port = 0;
    QString privateKey;
    QString publicKey;
    QString presharedKey;
    QString obfuscationJson;
    QStringList addresses;
};

// Measures outside the tunnel how well each server row answers: WireGuard and owg rows
// with a handshake round trip, every other row with a TCP connect time, each distinct
// endpoint once per run with a few probes at a time on the global thread pool. Results go
// into the servers model. GUI thread only; the pool tasks work on copies.
class HealthCheckController : public HealthCheckControllerBase
{
    Q_OBJECT
    Q_PROPERTY(bool probing READ probing NOTIFY probingChanged)

public:
    explicit HealthCheckController(QSharedPointer<ServersModel> servers, QObject *parent = nullptr);
    ~HealthCheckController() override;

    Q_INVOKABLE void startProbe(bool force) override;
    Q_INVOKABLE void startProbe() { startProbe(false); }
    Q_INVOKABLE void stopProbe() override;
    // Logs whether the handshake measurement tells real answers from anything else; runs
    // on the pool and leaves the model alone.
    Q_INVOKABLE void runProbeSelfTest();

    bool probing() const override { return m_probing; }
    qint64 lastRunAtMs() const override { return m_lastRunAtMs; }
    bool tunnelActive() const { return m_tunnelActive; }
    // Starts or stops nothing: while set, runs are refused.
    void setTunnelActive(bool active) { m_tunnelActive = active; }

    // The self-test's pool task: five probes per address, one after the other, and one
    // verdict line each.
    static void runSelfTestProbes(const QList<SelfTestTarget> &targets);

signals:
    void probingChanged();

private:
    void queuePings();
    void queueWgProbes();
    void startNextPing();
    void startNextWg();
    void onPingFinished(QFutureWatcher<PingResult> *watcher);
    void onWgFinished(QFutureWatcher<int> *watcher);
    void finishRunIfIdle();
    // Drops everything queued and in flight and saves what was measured; the run's end is
    // announced only when asked, so a restart does not report the run it replaces.
    void endRun(bool announce);
    qint64 nowMs() const;

    bool m_tunnelActive = false;
    QSharedPointer<ServersModel> serversModel;
    QList<PingJob> pingQueue;
    QHash<QFutureWatcher<PingResult> *, PingJob> runningPings;
    // "address:port" -> position in pingQueue, while a run is built.
    QHash<QString, int> m_pingIndexByEndpoint;
    QList<WgJob> wgQueue;
    QHash<QFutureWatcher<int> *, WgJob> runningWgProbes;
    // "address:port" -> position in wgQueue, while a run is built.
    QHash<QString, int> wgIndexByEndpoint;
    qint64 m_lastRunAtMs = 0;
    bool m_probing = false;
    bool starting = false;
};
