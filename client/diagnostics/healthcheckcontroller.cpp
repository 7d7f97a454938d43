/*
 * Runs a health check as two queues of jobs, TCP pings and handshake probes, that work on the
 * global thread pool and report back through future watchers. Starting a run drops the previous
 * one, clears the model's results, fills both queues and launches the first jobs. Each finished
 * job stores its result, or is queued for a second try, then lets the next job start and checks
 * whether the run is over. That is the case once both queues and both maps of running jobs are
 * empty. A watcher that is not in its map belongs to a dropped run and is ignored.
 */
#include "healthcheckcontroller.h"

#include "handshakeprobe.h"
#include "serversmodel.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonDocument>
#include <QScopedValueRollback>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent>

namespace {

// A run keeps this many of each kind in flight: enough to finish a long list in a few
// waves, few enough not to look like a scan to the networks in between.
constexpr int maxPingsInFlight = 8;
// Each of these blocks a pool thread until an answer or the time-out.
constexpr int maxWgProbesInFlight = 3;
constexpr int pingTimeoutMs = 2500;
// For one try: an endpoint that stays silent is tried twice and so takes about 8 seconds of
// probing.
constexpr int wgProbeTimeoutMs = 4000;
// Unforced runs are at most this often, counted from start to start.
constexpr qint64 unforcedRunIntervalMs = 30000;
constexpr int selfTestDelayMs = 3000;
const char selfTestVariable[] = "VELMORIN_PROBE_SELFTEST";

} // namespace

HealthCheckController::HealthCheckController(QSharedPointer<ServersModel> servers, QObject *parent)
    : HealthCheckControllerBase(parent), serversModel(std::move(servers))
{
    // Row numbers of queued and running jobs mean nothing once the list is reloaded.
    if (serversModel)
        connect(serversModel.data(), &QAbstractItemModel::modelReset, this, &HealthCheckController::stopProbe);
    // The variable only has to be set; an empty value counts as well.
    if (qEnvironmentVariableIsSet(selfTestVariable))
        QTimer::singleShot(selfTestDelayMs, this, &HealthCheckController::runProbeSelfTest);
}

// Watchers are children of the controller and go with it. A pool task still running holds only
// copies, so it may outlast both.
HealthCheckController::~HealthCheckController() = default;

qint64 HealthCheckController::nowMs() const
{
    return serversModel ? serversModel->nowMs() : QDateTime::currentMSecsSinceEpoch();
}

void HealthCheckController::startProbe(bool force)
{
    if (starting) {
        qDebug() << "[HEALTH] probe skipped: run already being started";
        return;
    }
    // Clearing the model and emitting signals below can lead back into this function through
    // connected slots. The guard turns such a call away, and it is reset on each return path.
    const QScopedValueRollback<bool> reentryGuard(starting, true);
    if (m_tunnelActive) {
        qDebug() << "[HEALTH] probe skipped: tunnel is active";
        return;
    }
    if (!serversModel)
        return;
    const qint64 now = nowMs();
    // Zero means no run yet. After a start at 100000 an unforced call at 120000 is refused, since
    // 20000 is below the interval, and one at 130000 goes ahead.
    if (!force && m_lastRunAtMs != 0 && now - m_lastRunAtMs < unforcedRunIntervalMs)
        return;

    // Forced runs set this too, so they also hold back the next unforced one.
    m_lastRunAtMs = now;
    // A run still going is replaced without its end being announced: whoever waits for it
    // would read results that are about to be cleared.
    endRun(false);
    serversModel->clearHealthResults();

    queuePings();
    queueWgProbes();
    // The stored positions hold only while nothing is taken from the queues, so the maps must be
    // emptied before the first jobs start.
    m_pingIndexByEndpoint.clear();
    wgIndexByEndpoint.clear();

    startNextPing();
    startNextWg();
    // When a run was replaced the flag is still set, and no change is signalled.
    if (!m_probing) {
        m_probing = true;
        emit probingChanged();
    }
    // With nothing to measure, no job would ever finish and end the run, so it is ended here.
    finishRunIfIdle();
}

void HealthCheckController::stopProbe()
{
    endRun(true);
}

void HealthCheckController::endRun(bool announce)
{
    // Disconnecting keeps a job that ends before the deferred deletion from reporting. The pool
    // task is not cancelled: it goes on to its own end, and its result is dropped.
    for (QFutureWatcher<PingResult> *watcher : runningPings.keys()) {
        disconnect(watcher, nullptr, this, nullptr);
        watcher->deleteLater();
    }
    runningPings.clear();
    pingQueue.clear();
    m_pingIndexByEndpoint.clear();
    wgIndexByEndpoint.clear();
    for (QFutureWatcher<int> *watcher : runningWgProbes.keys()) {
        disconnect(watcher, nullptr, this, nullptr);
        watcher->deleteLater();
    }
    runningWgProbes.clear();
    wgQueue.clear();

    if (serversModel) {
        serversModel->saveEndpointHealthCache();
        serversModel->markProbeRun();
    }
    if (announce && m_probing) {
        m_probing = false;
        emit probingChanged();
        emit probingFinished();
    }
}

void HealthCheckController::finishRunIfIdle()
{
    if (!m_probing || !pingQueue.isEmpty() || !runningPings.isEmpty() || !wgQueue.isEmpty()
        || !runningWgProbes.isEmpty())
        return;
    // Cleared before the signals, so a slot that reads the state or starts a new run finds this
    // one ended.
    m_probing = false;
    if (serversModel) {
        serversModel->saveEndpointHealthCache();
        serversModel->markProbeRun();
    }
    emit probingChanged();
    emit probingFinished();
}

void HealthCheckController::startNextPing()
{
    while (runningPings.size() < maxPingsInFlight && !pingQueue.isEmpty()) {
        const PingJob job = pingQueue.takeFirst();
        auto *watcher = new QFutureWatcher<PingResult>(this);
        runningPings.insert(watcher, job);
        // Connected before the future is set, so that a task that ends at once is not missed.
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] { onPingFinished(watcher); });
        const quint16 port = job.port == 0 ? defaultPingPort : job.port;
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), tcpPing, job.host, pingTimeoutMs, port));
    }
}

void HealthCheckController::startNextWg()
{
    while (runningWgProbes.size() < maxWgProbesInFlight && !wgQueue.isEmpty()) {
        const WgJob job = wgQueue.takeFirst();
        auto *watcher = new QFutureWatcher<int>(this);
        runningWgProbes.insert(watcher, job);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] { onWgFinished(watcher); });
        // The job is captured by value, so the task needs neither the queue nor the controller.
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [job] {
            const QJsonObject params = QJsonDocument::fromJson(job.obfuscationJson.toUtf8()).object();
            return probeWgHandshake(job.host, job.port, job.privateKey, job.publicKey, job.presharedKey, params,
                                    wgProbeTimeoutMs);
        }));
    }
}

void HealthCheckController::onPingFinished(QFutureWatcher<PingResult> *watcher)
{
    const auto running = runningPings.find(watcher);
    if (running == runningPings.end())
        return;
    // Copied before the erase, which destroys the entry and frees the slot for the next job.
    const PingJob job = running.value();
    runningPings.erase(running);
    const int latency = watcher->result().latencyMs;
    watcher->deleteLater();

    qDebug().noquote() << QStringLiteral("[HEALTH] %1: proxy ping via %2 %3")
                              .arg(job.protocol.isEmpty() ? QStringLiteral("proxy") : job.protocol,
                                   QStringLiteral("tcp"),
                                   latency < 0 ? QStringLiteral("no reply") : QStringLiteral("%1 ms").arg(latency));
    // Each row that shares the endpoint gets the same value; a negative latency is passed on as no
    // reply.
    for (qsizetype k = 0; k < job.rows.size(); ++k)
        serversModel->setHealthResult(job.rows.at(k), latency, job.cardIds.value(k));
    startNextPing();
    finishRunIfIdle();
}

void HealthCheckController::onWgFinished(QFutureWatcher<int> *watcher)
{
    const auto running = runningWgProbes.find(watcher);
    if (running == runningWgProbes.end())
        return;
    WgJob job = running.value();
    runningWgProbes.erase(running);
    const int rtt = watcher->result();
    qDebug() << "[HEALTH] wg probe" << job.host << "rtt:" << rtt << "attempt:" << job.attempt;
    watcher->deleteLater();

    // The first failure leaves the model untouched. If the second try fails as well, its attempt
    // is 2, so the else branch stores the negative result and the job is not queued again.
    if (rtt < 0 && job.attempt < 2) {
        // A lost datagram is common on busy links: one more try, after the others.
        job.attempt = 2;
        wgQueue.append(job);
    } else {
        for (qsizetype k = 0; k < job.rows.size(); ++k)
            serversModel->setHealthResult(job.rows.at(k), rtt, job.cardIds.value(k));
        serversModel->setEndpointHealthResult(job.host, job.port, rtt, job.attempt);
    }
    startNextWg();
    finishRunIfIdle();
}
