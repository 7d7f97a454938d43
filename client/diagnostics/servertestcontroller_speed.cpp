// The speed stage: one transfer at a time, each node downloads its bench server's test
// files once per pass; the rate comes from the steady part of the large file.

#include "servertestcontroller.h"

#include <QDateTime>
#include <QHostAddress>
#include <QHostInfo>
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
bool isLocalAddress(QHostAddress address)
{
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

// What the text alone tells; a name is judged again by the addresses it resolves to.
bool isLocalHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
        host.endsWith(QLatin1String(".localhost"), Qt::CaseInsensitive))
        return true;
    QHostAddress address;
    return address.setAddress(host) && isLocalAddress(address);
}

bool isAddressText(const QString &host)
{
    return QHostAddress().setAddress(host);
}

// The address a lookup leads to; none when it found nothing. A name with any address in the
// user's own networks counts as local, whichever address a connection would take.
QHostAddress chosenAddress(const QHostInfo &info, bool localAllowed, bool *local)
{
    *local = false;
    const QList<QHostAddress> addresses = info.error() == QHostInfo::NoError ? info.addresses() : QList<QHostAddress>();
    if (addresses.isEmpty())
        return {};
    if (!localAllowed)
        *local = std::any_of(addresses.cbegin(), addresses.cend(), isLocalAddress);
    return addresses.first();
}

// The network layer's words for a name it cannot find, as its transfers gave them.
QString hostNotFoundText(const QString &host)
{
    return QStringLiteral("Host %1 not found").arg(host);
}

const QString localRefusal = QStringLiteral("bench url refused: a local or private host");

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

void ServerTestController::runSpeedForTesting(const QList<Target> &given)
{
    targets = given;
    handshakeQueue.clear();
    speedCache.clear();
    speedIndex = 0;
    transferBytes = 0;
    includeSpeed = true;
    running = true;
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
    while (speedIndex < targets.size()) {
        Target &target = targets[speedIndex];
        if (target.inDirectory && !target.online) {
            target.speedErrorCode = QStringLiteral("offline");
        } else if (target.benchUrl.isEmpty()) {
            target.speedErrorCode = QStringLiteral("no_test");
            appendLog(QStringLiteral("[SERVERTEST] skip row %1 (%2): no bench url for %3")
                          .arg(QString::number(target.row), target.protocol, target.address));
        } else if ((target.answered > 0 || target.speedOnly) && !target.hostname.isEmpty()) {
            const QString shortName = shortNameOf(target.hostname);
            const auto cached = speedCache.constFind(shortName);
            if (cached != speedCache.constEnd()) {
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
                    refusal = localRefusal;
                if (refusal.isEmpty()) {
                    speedStage = 0;
                    retriedByAddress = false;
                    m_retryAddress.clear();
                    target.speedRound = 0;
                    target.speedRounds.clear();
                    startDownload(speedIndex, QLatin1String(stagePaths[0]), m_speedTimeoutsMs[0]);
                    return;
                }
                target.speedError = refusal;
                target.speedErrorCode = QStringLiteral("error");
                appendLog(QStringLiteral("[SERVERTEST] speed %1 failed (error): %2").arg(shortName, refusal));
                speedCache.insert(shortName, {0, 0, 0, refusal, target.speedErrorCode});
            }
        } else if (target.answered > 0) {
            target.speedError = QStringLiteral("no node hostname");
            target.speedErrorCode = QStringLiteral("error");
        } else {
            target.speedErrorCode = QStringLiteral("no_answer");
        }
        ++speedIndex;
    }
    finishPass();
}

void ServerTestController::startDownload(int index, const QString &path, int timeoutMs)
{
    const Target &target = targets.at(index);
    const bool byAddress = retriedByAddress && !target.address.isEmpty();
    transferBytes = 0;
    rampStartMs = -1;

    // The watchdog caps the whole transfer, its lookup included; the transfer timeout only
    // catches silence.
    speedWatchdog.stop();
    speedWatchdog.setSingleShot(true);
    speedWatchdog.setInterval(timeoutMs + m_speedWatchdogExtraMs);
    disconnect(&speedWatchdog, nullptr, this, nullptr);
    connect(&speedWatchdog, &QTimer::timeout, this, &ServerTestController::onSpeedWatchdog);
    speedWatchdog.start();

    // A name is looked up here rather than by the network layer, so that the address that is
    // judged is the one connected to. A node address given as a name was looked up and
    // judged before the round moved to it.
    const QString host = byAddress ? target.address : QUrl(target.benchUrl).host();
    if (isAddressText(host)) {
        issueDownload(index, path, timeoutMs, QHostAddress());
    } else if (byAddress) {
        issueDownload(index, path, timeoutMs, m_retryAddress);
    } else {
        m_speedLookupId = QHostInfo::lookupHost(host, this, [this, index, path, timeoutMs, host](const QHostInfo &info) {
            if (info.lookupId() != m_speedLookupId)
                return;
            m_speedLookupId = -1;
            if (!running || index != speedIndex)
                return;
            bool local = false;
            const QHostAddress address = chosenAddress(info, m_localBenchHostsAllowed, &local);
            if (local) {
                speedWatchdog.stop();
                refuseLocalBench();
            } else if (address.isNull()) {
                transferEnded({true, hostNotFoundText(host), networkErrorWord(QNetworkReply::HostNotFoundError),
                               speedClock.isValid() ? speedClock.elapsed() : -1, transferBytes});
            } else {
                issueDownload(index, path, timeoutMs, address);
            }
        });
    }
}

void ServerTestController::issueDownload(int index, const QString &path, int timeoutMs, const QHostAddress &resolved)
{
    const Target &target = targets.at(index);
    const QUrl bench(target.benchUrl);
    const bool byAddress = retriedByAddress && !target.address.isEmpty();
    QString base = target.benchUrl;
    if (byAddress) {
        QUrl address;
        address.setScheme(QStringLiteral("https"));
        address.setHost(target.address);
        address.setPort(bench.port(addressRetryPort));
        base = address.toString(QUrl::FullyEncoded);
    }
    // A fresh query on every request, so that no cache on the way answers it.
    QUrl url(QStringLiteral("%1%2?cb=%3").arg(base, path, QString::number(QDateTime::currentMSecsSinceEpoch())));

    QNetworkRequest request;
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    // Compressed answers would make the counted bytes differ from the file's.
    request.setRawHeader("Accept-Encoding", "identity");
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(timeoutMs);
    // By address the bench name is still the one sent for SNI and checked in the certificate.
    if (byAddress || !resolved.isNull())
        request.setPeerVerifyName(bench.host());
    if (!resolved.isNull()) {
        // To the address that was judged, under the name the url gives: its Host header as
        // the network layer would write it. Only HTTP/1.1 sends that header as given.
        QByteArray hostHeader = QUrl::toAce(url.host());
        if (url.port() != -1)
            hostHeader += ':' + QByteArray::number(url.port());
        request.setRawHeader("Host", hostHeader);
        request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
        url.setHost(resolved.toString());
    }
    request.setUrl(url);

    speedReply = network.get(request);
    // The data is counted and dropped as it comes; a busy event loop must not let the
    // network layer queue the whole file meanwhile.
    speedReply->setReadBufferSize(speedReadBufferBytes);
    if (!(speedClock.isValid() && speedStage == 0))
        speedClock.start();

    connect(speedReply, &QIODevice::readyRead, this, &ServerTestController::onSpeedReadyRead);
    connect(speedReply, &QNetworkReply::finished, this, &ServerTestController::onDownloadFinished);
}

void ServerTestController::abortSpeedLookup()
{
    if (m_speedLookupId < 0)
        return;
    QHostInfo::abortHostLookup(m_speedLookupId);
    m_speedLookupId = -1;
}

void ServerTestController::refuseLocalBench()
{
    Target &target = targets[speedIndex];
    target.speedError = localRefusal;
    target.speedErrorCode = QStringLiteral("error");
    appendLog(QStringLiteral("[SERVERTEST] speed %1 failed (error): %2").arg(shortNameOf(target.hostname), localRefusal));
    finishSpeedTarget();
}

void ServerTestController::onSpeedReadyRead()
{
    // A reply that is no longer the current transfer (a stopped one) changes nothing.
    if (!speedReply || sender() != speedReply)
        return;
    // Thrown away as it comes: the large file never sits in memory.
    transferBytes += discardAvailable(speedReply);
    if (rampStartMs < 0 && transferBytes >= rampUpBytes && speedClock.isValid())
        rampStartMs = speedClock.elapsed();
}

void ServerTestController::onSpeedWatchdog()
{
    if (m_speedLookupId >= 0) {
        appendLog(QStringLiteral("[SERVERTEST] speed watchdog: aborting a stalled transfer"));
        abortSpeedLookup();
        // As the network layer ends an aborted transfer.
        transferEnded({true, QStringLiteral("Operation canceled"),
                       networkErrorWord(QNetworkReply::OperationCanceledError),
                       speedClock.isValid() ? speedClock.elapsed() : -1, transferBytes});
        return;
    }
    if (!speedReply)
        return;
    appendLog(QStringLiteral("[SERVERTEST] speed watchdog: aborting a stalled transfer"));
    speedReply->abort();
}

void ServerTestController::onDownloadFinished()
{
    QNetworkReply *reply = speedReply;
    if (!reply || sender() != reply)
        return;
    speedReply = nullptr;
    if (!running || speedIndex >= targets.size()) {
        reply->deleteLater();
        return;
    }

    transferBytes += discardAvailable(reply);
    const bool failed = reply->error() != QNetworkReply::NoError;
    const TransferEnd end{failed, failed ? reply->errorString() : QString(),
                          failed ? networkErrorWord(reply->error()) : QString(),
                          speedClock.isValid() ? speedClock.elapsed() : -1, transferBytes};
    reply->deleteLater();
    transferEnded(end);
}

void ServerTestController::transferEnded(const TransferEnd &end)
{
    speedWatchdog.stop();
    const Target &target = targets.at(speedIndex);
    if (!end.failed) {
        afterTransfer(end);
        return;
    }
    if (retriedByAddress || target.address.isEmpty() || (!m_localBenchHostsAllowed && isLocalHost(target.address))) {
        afterFailedTransfer(end);
        return;
    }
    if (isAddressText(target.address)) {
        retryByAddress(end, QHostAddress());
        return;
    }
    // A node address given as a name is judged by what it resolves to before the round
    // moves there; one that leads nowhere, or into the user's networks, is no retry.
    const QString name = target.address;
    const int index = speedIndex;
    m_speedLookupId = QHostInfo::lookupHost(name, this, [this, end, index](const QHostInfo &info) {
        if (info.lookupId() != m_speedLookupId)
            return;
        m_speedLookupId = -1;
        if (!running || index != speedIndex)
            return;
        speedWatchdog.stop();
        bool local = false;
        const QHostAddress address = chosenAddress(info, m_localBenchHostsAllowed, &local);
        if (local || address.isNull())
            afterFailedTransfer(end);
        else
            retryByAddress(end, address);
    });
    // The lookup is capped as a transfer is.
    speedWatchdog.setInterval(m_speedTimeoutsMs[speedStage] + m_speedWatchdogExtraMs);
    disconnect(&speedWatchdog, nullptr, this, nullptr);
    connect(&speedWatchdog, &QTimer::timeout, this, [this, end] {
        if (m_speedLookupId < 0)
            return;
        abortSpeedLookup();
        afterFailedTransfer(end);
    });
    speedWatchdog.start();
}

void ServerTestController::retryByAddress(const TransferEnd &end, const QHostAddress &resolved)
{
    const Target &target = targets.at(speedIndex);
    appendLog(QStringLiteral("[SERVERTEST] speed %1: %2, retrying by ip %3")
                  .arg(shortNameOf(target.hostname), end.errorText, target.address));
    retriedByAddress = true;
    m_retryAddress = resolved;
    startDownload(speedIndex, QLatin1String(stagePaths[speedStage]), m_speedTimeoutsMs[speedStage]);
}

void ServerTestController::afterFailedTransfer(const TransferEnd &end)
{
    Target &target = targets[speedIndex];
    const QString shortName = shortNameOf(target.hostname);
    if (speedStage == measuredStage && rampStartMs >= 0 && end.total - rampUpBytes >= minimumSteadyBytes) {
        appendLog(QStringLiteral("[SERVERTEST] speed %1: %2 after %3 ms — using the rate of what arrived")
                      .arg(shortName, end.errorText, QString::number(end.elapsed)));
        afterTransfer(end);
        return;
    }
    target.speedError = end.errorText;
    target.speedErrorCode = end.errorWord;
    appendLog(QStringLiteral("[SERVERTEST] speed %1 failed (%2): %3").arg(shortName, end.errorWord, end.errorText));
    finishSpeedTarget();
}

void ServerTestController::afterTransfer(const TransferEnd &end)
{
    Target &target = targets[speedIndex];
    const QString shortName = shortNameOf(target.hostname);
    const qint64 elapsed = end.elapsed;
    const qint64 total = end.total;
    if (speedStage < measuredStage) {
        ++speedStage;
        startDownload(speedIndex, QLatin1String(stagePaths[speedStage]), m_speedTimeoutsMs[speedStage]);
        return;
    }
    if (elapsed <= 0) {
        target.speedError = QStringLiteral("bad timing");
        target.speedErrorCode = QStringLiteral("error");
        finishSpeedTarget();
        return;
    }
    const qint64 steady = total - rampUpBytes;
    const qint64 window = rampStartMs >= 0 ? elapsed - rampStartMs : 0;
    if (rampStartMs < 0 || window < 1 || steady < minimumSteadyBytes) {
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
        speedStage = 0;
        retriedByAddress = false;
        m_retryAddress.clear();
        startDownload(speedIndex, QLatin1String(stagePaths[0]), m_speedTimeoutsMs[0]);
        return;
    }
    finishSpeedTarget();
}

void ServerTestController::finishSpeedTarget()
{
    if (speedIndex < targets.size()) {
        const Target &target = targets.at(speedIndex);
        if (!target.hostname.isEmpty() && (target.mbps > 0 || !target.speedError.isEmpty()))
            speedCache.insert(shortNameOf(target.hostname), {target.mbps, target.speedBytes, target.speedMs,
                                                               target.speedError, target.speedErrorCode});
    }
    ++speedIndex;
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
