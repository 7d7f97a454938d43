// The speed stage: one transfer at a time, each node downloads its bench server's test
// files once per pass; the rate comes from the steady part of the large file.

#include "servertestcontroller.h"

#include <QDateTime>
#include <QHostAddress>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

namespace {

// The files of one round, by stage: a tiny one, a medium one, then the measured one.
const char *const stagePaths[] = {"/speedtest/ping.txt", "/speedtest/1mb.test", "/speedtest/10mb.test"};
constexpr int measuredStage = 2;
// Bench servers answer by address on this port when their url names none.
constexpr int addressRetryPort = 19443;
// The first bytes of the measured file fill the connection's window and are not counted;
// at least the second amount must follow them for a rate.
constexpr qint64 rampUpBytes = 524288;
constexpr qint64 minimumSteadyBytes = 262144;
// What the network layer may hold of a download before it waits for the stage to read.
constexpr qint64 speedReadBufferBytes = 1 << 20;
constexpr double secondRoundMbps = 5.0;
constexpr int maxRounds = 2;

QString shortNameOf(const QString &hostname)
{
    return hostname.section(QLatin1Char('.'), 0, 0);
}

// The user's own machine and networks: a bench url from the service or the directory must
// not make the client reach into them.
bool isLocalHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return true;
    QHostAddress address;
    if (!address.setAddress(host))
        return false;
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    if (mapped)
        address = QHostAddress(v4);
    if (address.isLoopback() || address.isLinkLocal() || address.isSiteLocal() || address.isUniqueLocalUnicast() ||
        address.isMulticast() || address.isBroadcast() || address == QHostAddress(QHostAddress::AnyIPv6))
        return true;
    static const char *const localRanges[] = {"0.0.0.0/8",      "10.0.0.0/8",     "100.64.0.0/10",
                                              "127.0.0.0/8",    "169.254.0.0/16", "172.16.0.0/12",
                                              "192.168.0.0/16", "fc00::/7",       "fe80::/10"};
    return std::any_of(std::begin(localRanges), std::end(localRanges), [&address](const char *range) {
        return address.isInSubnet(QHostAddress::parseSubnet(QLatin1String(range)));
    });
}

double medianOf(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values.at(middle);
    return (values.at(middle - 1) + values.at(middle)) / 2;
}

qint64 discardAvailable(QIODevice *device)
{
    qint64 total = 0;
    while (device->bytesAvailable() > 0) {
        const qint64 skipped = device->skip(device->bytesAvailable());
        if (skipped <= 0)
            break;
        total += skipped;
    }
    return total;
}

} // namespace

void ServerTestController::runSpeedForTesting(const QList<Target> &targets)
{
    m_targets = targets;
    m_handshakeQueue.clear();
    m_speedCache.clear();
    m_speedIndex = 0;
    m_transferBytes = 0;
    m_includeSpeed = true;
    m_running = true;
    m_status.clear();
    emit runningChanged();
    nextStage();
}

void ServerTestController::setSpeedTimeoutsForTesting(int pingMs, int smallMs, int largeMs, int watchdogExtraMs)
{
    m_speedTimeoutsMs = {pingMs, smallMs, largeMs};
    m_speedWatchdogExtraMs = watchdogExtraMs;
}

void ServerTestController::startSpeedPass()
{
    while (m_speedIndex < m_targets.size()) {
        Target &target = m_targets[m_speedIndex];
        if (target.inDirectory && !target.online) {
            target.speedErrorCode = QStringLiteral("offline");
        } else if (target.benchUrl.isEmpty()) {
            target.speedErrorCode = QStringLiteral("no_test");
            appendLog(QStringLiteral("[SERVERTEST] skip row %1 (%2): no bench url for %3")
                          .arg(QString::number(target.row), target.protocol, target.address));
        } else if ((target.answered > 0 || target.speedOnly) && !target.hostname.isEmpty()) {
            const QString shortName = shortNameOf(target.hostname);
            const auto cached = m_speedCache.constFind(shortName);
            if (cached != m_speedCache.constEnd()) {
                target.mbps = cached->mbps;
                target.speedBytes = cached->bytes;
                target.speedMs = cached->ms;
                target.speedError = cached->error;
                target.speedErrorCode = cached->errorCode;
            } else {
                // Bench urls come from the service and its directory: only over TLS, and
                // never into the user's own networks.
                const QUrl bench(target.benchUrl);
                QString refusal;
                if (bench.scheme() != QLatin1String("https") || bench.host().isEmpty())
                    refusal = QStringLiteral("bench url refused: not an https url");
                else if (!m_localBenchHostsAllowed && isLocalHost(bench.host()))
                    refusal = QStringLiteral("bench url refused: a local or private host");
                if (refusal.isEmpty()) {
                    m_speedStage = 0;
                    m_retriedByAddress = false;
                    target.speedRound = 0;
                    target.speedRounds.clear();
                    startDownload(m_speedIndex, QLatin1String(stagePaths[0]), m_speedTimeoutsMs[0]);
                    return;
                }
                target.speedError = refusal;
                target.speedErrorCode = QStringLiteral("error");
                appendLog(QStringLiteral("[SERVERTEST] speed %1 failed (error): %2").arg(shortName, refusal));
                m_speedCache.insert(shortName, {0, 0, 0, refusal, target.speedErrorCode});
            }
        } else if (target.answered > 0) {
            target.speedError = QStringLiteral("no node hostname");
            target.speedErrorCode = QStringLiteral("error");
        } else {
            target.speedErrorCode = QStringLiteral("no_answer");
        }
        ++m_speedIndex;
    }
    finishPass();
}

void ServerTestController::startDownload(int index, const QString &path, int timeoutMs)
{
    const Target &target = m_targets.at(index);
    const QUrl bench(target.benchUrl);
    const bool byAddress = m_retriedByAddress && !target.address.isEmpty();
    QString base = target.benchUrl;
    if (byAddress) {
        QUrl address;
        address.setScheme(QStringLiteral("https"));
        address.setHost(target.address);
        address.setPort(bench.port(addressRetryPort));
        base = address.toString(QUrl::FullyEncoded);
    }
    // A fresh query on every request, so that no cache on the way answers it.
    const QUrl url(QStringLiteral("%1%2?cb=%3").arg(base, path, QString::number(QDateTime::currentMSecsSinceEpoch())));

    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::UserAgentHeader, m_userAgent);
    // Compressed answers would make the counted bytes differ from the file's.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(timeoutMs);
    // By address the bench name is still the one sent for SNI and checked in the certificate.
    if (byAddress)
        request.setPeerVerifyName(bench.host());

    m_transferBytes = 0;
    m_rampStartMs = -1;
    m_speedReply = m_network.get(request);
    // The data is counted and dropped as it comes; a busy event loop must not let the
    // network layer queue the whole file meanwhile.
    m_speedReply->setReadBufferSize(speedReadBufferBytes);
    if (!(m_speedClock.isValid() && m_speedStage == 0))
        m_speedClock.start();

    // The watchdog caps the whole transfer; the transfer timeout only catches silence.
    m_speedWatchdog.stop();
    m_speedWatchdog.setSingleShot(true);
    m_speedWatchdog.setInterval(timeoutMs + m_speedWatchdogExtraMs);
    disconnect(&m_speedWatchdog, nullptr, this, nullptr);
    connect(&m_speedWatchdog, &QTimer::timeout, this, &ServerTestController::onSpeedWatchdog);
    m_speedWatchdog.start();

    connect(m_speedReply, &QIODevice::readyRead, this, &ServerTestController::onSpeedReadyRead);
    connect(m_speedReply, &QNetworkReply::finished, this, &ServerTestController::onDownloadFinished);
}

void ServerTestController::onSpeedReadyRead()
{
    // A reply that is no longer the current transfer (a stopped one) changes nothing.
    if (!m_speedReply || sender() != m_speedReply)
        return;
    // Thrown away as it comes: the large file never sits in memory.
    m_transferBytes += discardAvailable(m_speedReply);
    if (m_rampStartMs < 0 && m_transferBytes >= rampUpBytes && m_speedClock.isValid())
        m_rampStartMs = m_speedClock.elapsed();
}

void ServerTestController::onSpeedWatchdog()
{
    if (!m_speedReply)
        return;
    appendLog(QStringLiteral("[SERVERTEST] speed watchdog: aborting a stalled transfer"));
    m_speedReply->abort();
}

void ServerTestController::onDownloadFinished()
{
    QNetworkReply *reply = m_speedReply;
    if (!reply || sender() != reply)
        return;
    m_speedReply = nullptr;
    if (!m_running || m_speedIndex >= m_targets.size()) {
        reply->deleteLater();
        return;
    }

    m_transferBytes += discardAvailable(reply);
    m_speedWatchdog.stop();
    const qint64 elapsed = m_speedClock.isValid() ? m_speedClock.elapsed() : -1;
    const bool failed = reply->error() != QNetworkReply::NoError;
    const QString errorText = failed ? reply->errorString() : QString();
    const QString errorWord = failed ? networkErrorWord(reply->error()) : QString();
    const qint64 total = m_transferBytes;
    reply->deleteLater();

    Target &target = m_targets[m_speedIndex];
    const QString shortName = shortNameOf(target.hostname);

    if (failed) {
        if (!m_retriedByAddress && !target.address.isEmpty() &&
            (m_localBenchHostsAllowed || !isLocalHost(target.address))) {
            appendLog(QStringLiteral("[SERVERTEST] speed %1: %2, retrying by ip %3")
                          .arg(shortName, errorText, target.address));
            m_retriedByAddress = true;
            startDownload(m_speedIndex, QLatin1String(stagePaths[m_speedStage]), m_speedTimeoutsMs[m_speedStage]);
            return;
        }
        if (m_speedStage == measuredStage && m_rampStartMs >= 0 && total - rampUpBytes >= minimumSteadyBytes) {
            appendLog(QStringLiteral("[SERVERTEST] speed %1: %2 after %3 ms — using the rate of what arrived")
                          .arg(shortName, errorText, QString::number(elapsed)));
        } else {
            target.speedError = errorText;
            target.speedErrorCode = errorWord;
            appendLog(QStringLiteral("[SERVERTEST] speed %1 failed (%2): %3").arg(shortName, errorWord, errorText));
            finishSpeedTarget();
            return;
        }
    }

    if (m_speedStage < measuredStage) {
        ++m_speedStage;
        startDownload(m_speedIndex, QLatin1String(stagePaths[m_speedStage]), m_speedTimeoutsMs[m_speedStage]);
        return;
    }
    if (elapsed <= 0) {
        target.speedError = QStringLiteral("bad timing");
        target.speedErrorCode = QStringLiteral("error");
        finishSpeedTarget();
        return;
    }
    const qint64 steady = total - rampUpBytes;
    const qint64 window = m_rampStartMs >= 0 ? elapsed - m_rampStartMs : 0;
    if (m_rampStartMs < 0 || window < 1 || steady < minimumSteadyBytes) {
        target.speedError = QStringLiteral("too slow to measure");
        target.speedErrorCode = QStringLiteral("timeout");
        appendLog(QStringLiteral("[SERVERTEST] speed %1: %2 bytes in %3 ms, no steady-state sample")
                      .arg(shortName, QString::number(total), QString::number(elapsed)));
        finishSpeedTarget();
        return;
    }

    const double rate = double(steady) * 8 / (double(window) * 1000);
    target.speedRounds.append(rate);
    target.mbps = medianOf(target.speedRounds);
    target.speedBytes = steady;
    target.speedMs = window;
    appendLog(QStringLiteral("[SERVERTEST] speed %1 round %2: %3 MB in %4 ms after ramp-up = %5 Mbps (rounds: %6)")
                  .arg(shortName, QString::number(target.speedRound + 1),
                       QString::number(double(steady) / 1048576, 'f', 1), QString::number(window),
                       QString::number(rate, 'f', 1), QString::number(target.speedRounds.size())));
    emit resultsChanged();
    if (target.mbps >= secondRoundMbps && target.speedRound + 1 < maxRounds) {
        ++target.speedRound;
        m_speedStage = 0;
        m_retriedByAddress = false;
        startDownload(m_speedIndex, QLatin1String(stagePaths[0]), m_speedTimeoutsMs[0]);
        return;
    }
    finishSpeedTarget();
}

void ServerTestController::finishSpeedTarget()
{
    if (m_speedIndex < m_targets.size()) {
        const Target &target = m_targets.at(m_speedIndex);
        if (!target.hostname.isEmpty() && (target.mbps > 0 || !target.speedError.isEmpty()))
            m_speedCache.insert(shortNameOf(target.hostname), {target.mbps, target.speedBytes, target.speedMs,
                                                               target.speedError, target.speedErrorCode});
    }
    ++m_speedIndex;
    nextStage();
}

QString ServerTestController::networkErrorWord(QNetworkReply::NetworkError error)
{
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("refused");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("dns");
    case QNetworkReply::TimeoutError:
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("timeout");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("tls");
    case QNetworkReply::ContentAccessDenied:
        return QStringLiteral("403");
    case QNetworkReply::ContentNotFoundError:
        return QStringLiteral("404");
    default:
        return QStringLiteral("error");
    }
}
