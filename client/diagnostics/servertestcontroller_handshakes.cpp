// The handshake stage: a few handshake initiations per target from pool threads, the
// target's own address first and its fallbacks when that stays silent.

#include "servertestcontroller.h"

#include <QJsonDocument>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>

namespace {

// Each probe blocks a pool thread while it waits, so this also bounds how many threads the stage
// occupies.
constexpr int maxHandshakesInFlight = 5;
constexpr int ownAddressSamples = 3;
// If the probe keeps to its limits, a silent own address costs 3 × 2500 + 2 × 150 = 7800 ms, and
// each silent fallback adds 1500 ms.
constexpr int ownAddressLimitMs = 2500;
constexpr int fallbackLimitMs = 1500;
constexpr int sampleSpacingMs = 150;

// The median of the answered samples (the mean of the middle two for an even count).
int medianOf(QList<int> answered)
{
    // The list must not be empty, or the even branch would read index -1; handshakeStats checks
    // that first. For 40, 20, 31, 28 the middle two are 28 and 31, and integer division gives 29.
    std::sort(answered.begin(), answered.end());
    const qsizetype middle = answered.size() / 2;
    if (answered.size() % 2 == 1)
        return answered.at(middle);
    return (answered.at(middle - 1) + answered.at(middle)) / 2;
}

} // namespace

void ServerTestController::runHandshakesForTesting(const QList<Target> &given)
{
    targets = given;
    includeSpeed = false;
    running = true;
    startPass(false);
}

void ServerTestController::startHandshakes()
{
    for (const Target &target : std::as_const(targets)) {
        if (target.speedOnly)
            continue;
        if (target.address.isEmpty() || target.port == 0) {
            appendLog(QStringLiteral("[SERVERTEST] WARN target without address: %1 port=%2")
                          .arg(target.hostname, QString::number(target.port)));
            break;
        }
        if (target.privateKey.isEmpty() || target.serverPublicKey.isEmpty()) {
            appendLog(QStringLiteral("[SERVERTEST] WARN target without keys: %1").arg(target.hostname));
            break;
        }
    }

    QThreadPool *pool = m_probePool ? m_probePool : QThreadPool::globalInstance();
    // Fills the free slots and returns without waiting. What stays in the queue is taken by later
    // calls, once finished or timed-out probes have lowered the count.
    while (handshakesInFlight < maxHandshakesInFlight && !handshakeQueue.isEmpty()) {
        const int index = handshakeQueue.takeFirst();
        // The worker gets its own copy, since the controller's thread may change or replace the
        // targets while the probe runs.
        const Target copy = targets.at(index);
        ++handshakesInFlight;
        // The token ties an ending to this very probe. Zero in probeTokens means already settled,
        // so a late ending of an older probe on the same index matches nothing.
        const qint64 token = ++probeSerial;
        probeTokens.insert(index, token);

        auto *watcher = new QFutureWatcher<ProbeResult>(this);
        // Connected before setFuture, so that a probe that finishes at once is not missed.
        connect(watcher, &QFutureWatcherBase::finished, this,
                [this, watcher, index, token] { onProbeFinished(watcher, index, token); });
        // The time starts here and not when a thread picks the probe up, so waiting for a free
        // thread in the pool counts too.
        QTimer::singleShot(m_probeWatchdogMs, this, [this, index, token] { onProbeWatchdog(index, token); });

        const QString fallbackNote =
            copy.fallbacks.isEmpty() ? QString() : QStringLiteral(" (+%1 fallback)").arg(copy.fallbacks.size());
        appendLog(QStringLiteral("[SERVERTEST] probe %1:%2%3")
                      .arg(copy.address, QString::number(copy.port), fallbackNote));
        watcher->setFuture(QtConcurrent::run(pool, [copy, probe = m_handshakeProbe] {
            return probeTargetHandshakes(copy, probe);
        }));
    }
}

// Runs on a pool thread and uses nothing but its arguments. Addresses are tried in order, and the
// first one with any answer ends the search, so later fallbacks are not contacted.
ServerTestController::ProbeResult ServerTestController::probeTargetHandshakes(const Target &target,
                                                                              const HandshakeProbe &probe)
{
    const QStringList addresses = QStringList{target.address} + target.fallbacks;
    const QJsonObject params = target.obfuscation.isEmpty()
                                   ? QJsonObject()
                                   : QJsonDocument::fromJson(target.obfuscation.toUtf8()).object();
    QList<int> samples;
    for (qsizetype p = 0; p < addresses.size(); ++p) {
        const bool own = p == 0;
        const int count = own ? ownAddressSamples : 1;
        const int limitMs = own ? ownAddressLimitMs : fallbackLimitMs;
        // Samples of a silent address are dropped, so they do not count as losses of the fallback
        // that answers.
        samples.clear();
        bool answered = false;
        // All samples are taken even after an answer, as the median and jitter need several. A
        // negative time means no answer.
        for (int i = 0; i < count; ++i) {
            if (i > 0)
                QThread::msleep(sampleSpacingMs);
            const int rtt = probe(addresses.at(p), target.port, target.privateKey, target.serverPublicKey,
                                  target.psk, params, limitMs);
            samples.append(rtt);
            answered = answered || rtt >= 0;
        }
        if (answered)
            return {addresses.at(p), samples};
    }
    return {target.address, samples};
}

// This and onProbeWatchdog race for each probe; whichever comes first zeroes the token, lowers the
// count and moves the stage on, and the other returns early. Lowering it twice would let too many
// probes run.
void ServerTestController::onProbeFinished(QFutureWatcher<ProbeResult> *watcher, int index, qint64 token)
{
    // Before the check, so that the watcher of a probe the watchdog has already settled is freed
    // as well.
    watcher->deleteLater();
    if (index < 0 || index >= targets.size() || probeTokens.value(index, 0) != token)
        return;
    probeTokens.insert(index, 0);
    const ProbeResult result = watcher->result();
    --handshakesInFlight;
    handshakeStats(index, result);
    nextStage();
}

void ServerTestController::onProbeWatchdog(int index, qint64 token)
{
    if (index < 0 || index >= targets.size() || probeTokens.value(index, 0) != token)
        return;
    probeTokens.insert(index, 0);
    const Target &target = targets.at(index);
    appendLog(QStringLiteral("[SERVERTEST] watchdog: %1 (%2:%3) silent for %4 ms, counted as no answer")
                  .arg(target.label, target.address, QString::number(target.port),
                       QString::number(m_probeWatchdogMs)));
    // The slot is given back although the worker may still be blocked in its thread; its result is
    // ignored when it comes.
    --handshakesInFlight;
    handshakeStats(index, {target.address, {}});
    nextStage();
}

void ServerTestController::handshakeStats(int index, const ProbeResult &result)
{
    if (index < 0 || index >= targets.size())
        return;
    Target &target = targets[index];
    // The answering fallback replaces the target's address, so the rows, the report and the speed
    // stage's retry by address use the one that works.
    if (!result.address.isEmpty() && result.address != target.address) {
        appendLog(QStringLiteral("[SERVERTEST] fallback %1 -> %2").arg(target.address, result.address));
        target.address = result.address;
    }
    target.samples = result.samples;
    QList<int> answered;
    QStringList shown;
    // Samples 42, -1, 50 give two answers, a median of 46, a jitter of 8 (largest minus smallest)
    // and a loss of 1/3, logged as [42,x,50].
    for (const int sample : result.samples) {
        if (sample >= 0)
            answered.append(sample);
        shown << (sample >= 0 ? QString::number(sample) : QStringLiteral("x"));
    }
    target.answered = int(answered.size());
    target.rtt = answered.isEmpty() ? -1 : medianOf(answered);
    target.jitter = answered.isEmpty() ? 0
                                       : *std::max_element(answered.cbegin(), answered.cend()) -
                                             *std::min_element(answered.cbegin(), answered.cend());
    // Starting an active timer again would push its timeout back, so a steady run of results could
    // delay the update; left alone, it gathers them into one.
    if (!resultsTimer.isActive())
        resultsTimer.start();
    appendLog(QStringLiteral("[SERVERTEST] hs %1:%2 %3 samples=[%4] med=%5 jit=%6 loss=%7/%8")
                  .arg(target.address, QString::number(target.port), target.label, shown.join(QLatin1Char(',')),
                       QString::number(target.rtt), QString::number(target.jitter),
                       QString::number(result.samples.size() - target.answered),
                       QString::number(result.samples.size())));
}
