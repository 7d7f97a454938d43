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
constexpr int maxWgProbesInFlight = 3;
constexpr int pingTimeoutMs = 2500;
constexpr int wgProbeTimeoutMs = 4000;
// Unforced runs are at most this often, counted from start to start.
constexpr qint64 unforcedRunIntervalMs = 30000;
constexpr int selfTestDelayMs = 3000;
const char selfTestVariable[] = "VELMORIN_PROBE_SELFTEST";

} // namespace

HealthCheckController::HealthCheckController(QSharedPointer<ServersModel> serversModel, QObject *parent)
    : HealthCheckControllerBase(parent), m_serversModel(std::move(serversModel))
{
    // Row numbers of queued and running jobs mean nothing once the list is reloaded.
    if (m_serversModel)
        connect(m_serversModel.data(), &QAbstractItemModel::modelReset, this, &HealthCheckController::stopProbe);
    if (qEnvironmentVariableIsSet(selfTestVariable))
        QTimer::singleShot(selfTestDelayMs, this, &HealthCheckController::runProbeSelfTest);
}

HealthCheckController::~HealthCheckController() = default;

qint64 HealthCheckController::nowMs() const
{
    return m_serversModel ? m_serversModel->nowMs() : QDateTime::currentMSecsSinceEpoch();
}

void HealthCheckController::startProbe(bool force)
{
    if (m_starting) {
        qDebug() << "[HEALTH] probe skipped: run already being started";
        return;
    }
    const QScopedValueRollback<bool> starting(m_starting, true);
    if (m_tunnelActive) {
        qDebug() << "[HEALTH] probe skipped: tunnel is active";
        return;
    }
    if (!m_serversModel)
        return;
    const qint64 now = nowMs();
    if (!force && m_lastRunAtMs != 0 && now - m_lastRunAtMs < unforcedRunIntervalMs)
        return;

    m_lastRunAtMs = now;
    // A run still going is replaced without its end being announced: whoever waits for it
    // would read results that are about to be cleared.
    endRun(false);
    m_serversModel->clearHealthResults();

    queuePings();
    queueWgProbes();
    m_pingIndexByEndpoint.clear();
    m_wgIndexByEndpoint.clear();

    startNextPing();
    startNextWg();
    if (!m_probing) {
        m_probing = true;
        emit probingChanged();
    }
    finishRunIfIdle();
}

void HealthCheckController::stopProbe()
{
    endRun(true);
}

void HealthCheckController::endRun(bool announce)
{
    for (QFutureWatcher<PingResult> *watcher : m_runningPings.keys()) {
        disconnect(watcher, nullptr, this, nullptr);
        watcher->deleteLater();
    }
    m_runningPings.clear();
    m_pingQueue.clear();
    m_pingIndexByEndpoint.clear();
    m_wgIndexByEndpoint.clear();
    for (QFutureWatcher<int> *watcher : m_runningWgProbes.keys()) {
        disconnect(watcher, nullptr, this, nullptr);
        watcher->deleteLater();
    }
    m_runningWgProbes.clear();
    m_wgQueue.clear();

    if (m_serversModel) {
        m_serversModel->saveEndpointHealthCache();
        m_serversModel->markProbeRun();
    }
    if (announce && m_probing) {
        m_probing = false;
        emit probingChanged();
        emit probingFinished();
    }
}

void HealthCheckController::finishRunIfIdle()
{
    if (!m_probing || !m_pingQueue.isEmpty() || !m_runningPings.isEmpty() || !m_wgQueue.isEmpty()
        || !m_runningWgProbes.isEmpty())
        return;
    m_probing = false;
    if (m_serversModel) {
        m_serversModel->saveEndpointHealthCache();
        m_serversModel->markProbeRun();
    }
    emit probingChanged();
    emit probingFinished();
}

void HealthCheckController::startNextPing()
{
    while (m_runningPings.size() < maxPingsInFlight && !m_pingQueue.isEmpty()) {
        const PingJob job = m_pingQueue.takeFirst();
        auto *watcher = new QFutureWatcher<PingResult>(this);
        m_runningPings.insert(watcher, job);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] { onPingFinished(watcher); });
        const quint16 port = job.port == 0 ? defaultPingPort : job.port;
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), tcpPing, job.host, pingTimeoutMs, port));
    }
}

void HealthCheckController::startNextWg()
{
    while (m_runningWgProbes.size() < maxWgProbesInFlight && !m_wgQueue.isEmpty()) {
        const WgJob job = m_wgQueue.takeFirst();
        auto *watcher = new QFutureWatcher<int>(this);
        m_runningWgProbes.insert(watcher, job);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] { onWgFinished(watcher); });
        watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), [job] {
            const QJsonObject params = QJsonDocument::fromJson(job.obfuscationJson.toUtf8()).object();
            return probeWgHandshake(job.host, job.port, job.privateKey, job.publicKey, job.presharedKey, params,
                                    wgProbeTimeoutMs);
        }));
    }
}

void HealthCheckController::onPingFinished(QFutureWatcher<PingResult> *watcher)
{
    const auto running = m_runningPings.find(watcher);
    if (running == m_runningPings.end())
        return;
    const PingJob job = running.value();
    m_runningPings.erase(running);
    const int latency = watcher->result().latencyMs;
    watcher->deleteLater();

    qDebug().noquote() << QStringLiteral("[HEALTH] %1: proxy ping via %2 %3")
                              .arg(job.protocol.isEmpty() ? QStringLiteral("proxy") : job.protocol,
                                   QStringLiteral("tcp"),
                                   latency < 0 ? QStringLiteral("no reply") : QStringLiteral("%1 ms").arg(latency));
    for (qsizetype k = 0; k < job.rows.size(); ++k)
        m_serversModel->setHealthResult(job.rows.at(k), latency, job.cardIds.value(k));
    startNextPing();
    finishRunIfIdle();
}

void HealthCheckController::onWgFinished(QFutureWatcher<int> *watcher)
{
    const auto running = m_runningWgProbes.find(watcher);
    if (running == m_runningWgProbes.end())
        return;
    WgJob job = running.value();
    m_runningWgProbes.erase(running);
    const int rtt = watcher->result();
    qDebug() << "[HEALTH] wg probe" << job.host << "rtt:" << rtt << "attempt:" << job.attempt;
    watcher->deleteLater();

    if (rtt < 0 && job.attempt < 2) {
        // A lost datagram is common on busy links: one more try, after the others.
        job.attempt = 2;
        m_wgQueue.append(job);
    } else {
        for (qsizetype k = 0; k < job.rows.size(); ++k)
            m_serversModel->setHealthResult(job.rows.at(k), rtt, job.cardIds.value(k));
        m_serversModel->setEndpointHealthResult(job.host, job.port, rtt, job.attempt);
    }
    startNextWg();
    finishRunIfIdle();
}
