// The watch over a connection that is up: byte counts and speeds, confirmation by received
// bytes, the liveness probes with their restart budget, and the post-connect check.

#include "connectioncontroller.h"

#include "buildconstants.h"
#include "settings.h"

#include <QDateTime>
#include <QHostInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <limits>

namespace {

// More sent than this with nothing received looks like a one-way tunnel.
constexpr quint64 oneWaySentBytes = 20000;
// Over a longer gap the average would say little about the present speed, so such a report leaves
// the shown speeds as they are.
constexpr qint64 longestSpeedIntervalMs = 5000;
// Rates above 10 GiB/s come from a counter that was reset, not from traffic.
constexpr quint64 largestCredibleRate = 10737418240ULL;

constexpr quint16 livenessPort = 443;
constexpr int livenessProbeLimitMs = 4000;
// These limits work together: nine failed probes in a row make one series, a series may cost one
// restart, and three restarts are allowed per ten-minute window.
constexpr int failuresPerSeries = 9;
constexpr int restartsPerWindow = 3;
constexpr qint64 restartWindowMs = 600000;

constexpr int postConnectCheckMs = 30000;

// Bytes per second over the interval; above largestCredibleRate for a rate that large.
quint64 rateOf(quint64 bytes, qint64 intervalMs)
{
    // The interval must be at least 1, which onBytesChanged checks before calling; zero would
    // divide by zero.
    const auto interval = quint64(intervalMs);
    // Multiplying first keeps the precision but could overflow, so such a count returns the
    // largest value, which the caller then discards as not credible. In the normal case 262144
    // bytes in 2000 ms give 131072 bytes per second.
    if (bytes > std::numeric_limits<quint64>::max() / 1000)
        return std::numeric_limits<quint64>::max();
    return bytes * 1000 / interval;
}

} // namespace

// ---- Byte reports ------------------------------------------------------------------

void ConnectionController::onBytesChanged(quint64 receivedBytes, quint64 sentBytes)
{
    // The arguments are amounts since the last report, not totals, so they are added up here and
    // the sums mirrored into the settings.
    m_rxBytes += receivedBytes;
    m_txBytes += sentBytes;
    if (m_settings) {
        m_settings->rxBytesTotal = m_rxBytes;
        m_settings->txBytesTotal = m_txBytes;
    }
    // Sent bytes are enough for this flag, so it does not prove that anything came back; the
    // confirmation further down looks at received bytes alone.
    if (receivedBytes != 0 || sentBytes != 0)
        m_trafficSeen = true;

    // The report is queued so that it runs after this byte report has been dealt with. Several may
    // be queued before the first runs; reportNoData lets one through.
    if (m_postConnectCheckArmed && m_isConnected && m_txBytes > oneWaySentBytes && m_rxBytes == 0)
        QMetaObject::invokeMethod(this, [this] { reportNoData(QStringLiteral("one-way")); }, Qt::QueuedConnection);

    if (m_isConnected) {
        // Each call moves the time mark, even if the interval is then rejected, so the next rate
        // covers just the time since this report.
        const qint64 interval = speedInterval();
        if (interval >= 1 && interval <= longestSpeedIntervalMs) {
            const quint64 download = rateOf(receivedBytes, interval);
            const quint64 upload = rateOf(sentBytes, interval);
            if (download <= largestCredibleRate && upload <= largestCredibleRate) {
                const QString downloadText = formatSpeed(download);
                const QString uploadText = formatSpeed(upload);
                // Comparing the formatted texts saves signals for changes nobody would see: 1024
                // and 1030 bytes per second both read "1.0 KB/s".
                if (downloadText != m_downloadSpeed || uploadText != m_uploadSpeed) {
                    m_downloadSpeed = downloadText;
                    m_uploadSpeed = uploadText;
                    emit speedChanged();
                }
            }
        }
    }

    // Only received bytes prove the path: a tunnel that merely sends may go nowhere.
    if (receivedBytes == 0)
        return;
    if (m_autoMode == 0 && m_awaitingPoolTraffic) {
        qDebug().noquote() << "[IPPOOL] traffic confirmed on row" << currentPoolRow();
        // Received bytes settle the walk: the remaining addresses are dropped and the no-traffic
        // timer stops, so it cannot take down a working tunnel.
        clearPool();
    } else if (m_autoMode == 2 && m_autoAwaitingTraffic) {
        // The row is read for the log before acceptAutoWinner empties the candidate list.
        const int row = m_autoCandidateIndex >= 0 && m_autoCandidateIndex < m_autoCandidates.size()
                            ? m_autoCandidates.at(m_autoCandidateIndex).row
                            : -1;
        qDebug().noquote() << "[AUTO] traffic confirmed on row" << row;
        acceptAutoWinner();
    }
}

// Returns the milliseconds since the previous call, and 0 on the first one, which the caller skips
// because there is nothing to measure against yet.
qint64 ConnectionController::speedInterval()
{
    if (m_speedClockForTesting) {
        const qint64 now = m_speedClockForTesting();
        const qint64 interval = m_speedMarkMs < 0 ? 0 : now - m_speedMarkMs;
        m_speedMarkMs = now;
        return interval;
    }
    if (!m_speedClock.isValid()) {
        m_speedClock.start();
        return 0;
    }
    // restart() reads the elapsed time and begins anew in one step, so no time is lost between two
    // reports.
    return m_speedClock.restart();
}

// Units change at 1024 and 1048576: 1023 reads "1023 B/s", 1024 reads "1.0 KB/s" and 1048576 reads
// "1.0 MB/s". Rounding to one decimal makes 1048575 read "1024.0 KB/s".
QString ConnectionController::formatSpeed(quint64 bytesPerSecond)
{
    if (bytesPerSecond <= 1023)
        return QStringLiteral("%1 B/s").arg(bytesPerSecond);
    if (bytesPerSecond <= 1048575)
        return QStringLiteral("%1 KB/s").arg(QString::number(double(bytesPerSecond) / 1024.0, 'f', 1));
    return QStringLiteral("%1 MB/s").arg(QString::number(double(bytesPerSecond) / 1048576.0, 'f', 1));
}

// ---- Liveness ----------------------------------------------------------------------

namespace {

// A TLS 1.2 ClientHello without extensions, offering the common AES-GCM suites: any TLS
// server answers it, with its hello or an alert.
QByteArray livenessHello()
{
    const QByteArray suites = QByteArray::fromHex("c02fc02bc030c02c009c009d");
    QByteArray body = QByteArray::fromHex("0303");
    body += QByteArray(32, '\x5a'); // client random
    body += char(0);                // no session id
    // Lengths are written high byte first and taken from the finished part, so the message is
    // built from the inside out. The 12 bytes of suites make a body of 51, a handshake of 55 and a
    // record of 60 bytes; a changed suite list adjusts them by itself.
    body += char(suites.size() >> 8);
    body += char(suites.size() & 0xff);
    body += suites;
    body += QByteArray::fromHex("0100"); // null compression only
    QByteArray handshake = QByteArray::fromHex("01");
    handshake += char(0);
    handshake += char(body.size() >> 8);
    handshake += char(body.size() & 0xff);
    handshake += body;
    QByteArray record = QByteArray::fromHex("160301");
    record += char(handshake.size() >> 8);
    record += char(handshake.size() & 0xff);
    return record + handshake;
}

} // namespace

QList<std::pair<QHostAddress, quint16>> ConnectionController::livenessTargets() const
{
    // A list set by a test wins even when it is empty, and an empty list makes probeLiveness
    // return without probing.
    if (m_livenessTargetsForTesting)
        return *m_livenessTargetsForTesting;
    // Literal addresses need no name lookup, so a DNS failure alone does not count as a dead
    // tunnel.
    static const QList<std::pair<QHostAddress, quint16>> publicResolvers = {
        {QHostAddress(QStringLiteral("1.1.1.1")), livenessPort},
        {QHostAddress(QStringLiteral("8.8.8.8")), livenessPort},
        {QHostAddress(QStringLiteral("1.0.0.1")), livenessPort},
        {QHostAddress(QStringLiteral("9.9.9.9")), livenessPort},
    };
    return publicResolvers;
}

void ConnectionController::probeLiveness()
{
    // The pending socket doubles as a lock: one probe runs at a time, and a timer tick during a
    // slow probe is skipped.
    if (!m_isConnected || m_pingSocket)
        return;
    const QList<std::pair<QHostAddress, quint16>> targets = livenessTargets();
    if (targets.isEmpty())
        return;
    const auto &[address, port] = targets.at(m_pingTargetIndex % targets.size());

    auto *socket = new QTcpSocket(this);
    // An application-wide proxy would otherwise answer for the target, and the probe would measure
    // the proxy instead of the tunnel.
    socket->setProxy(QNetworkProxy::NoProxy);
    m_pingSocket = socket;
    m_pingClock.start();

    const int targetCount = int(targets.size());
    // Every outcome of the probe ends here, and the first one counts. Once the pointer is cleared,
    // a later error or time-out of the same socket no longer matches it and returns.
    const auto finish = [this, socket, targetCount](bool passed) {
        if (m_pingSocket != socket)
            return;
        const qint64 roundTripMs = m_pingClock.elapsed();
        m_pingSocket = nullptr;
        // The handlers are detached before abort(), so closing the socket cannot report a second
        // result. Deletion is deferred because this often runs inside one of the socket's own
        // signals.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
        // A result that arrives after the tunnel went down says nothing about it, so neither the
        // failures nor the ping change.
        if (!m_isConnected)
            return;
        if (!passed) {
            // A target that answers keeps being used; one that does not gives way to the next.
            m_pingTargetIndex = (m_pingTargetIndex + 1) % targetCount;
            onLivenessFailure();
            return;
        }
        // One passed probe wipes the series: eight failures and a success count as none. The state
        // text is restored only if it had been changed to report the loss.
        if (m_livenessFailures != 0 || m_noInternet) {
            m_livenessFailures = 0;
            if (m_noInternet) {
                m_noInternet = false;
                setStateText(QT_TR_NOOP("Connected"));
                emit connectionStateChanged();
                qDebug().noquote() << "[LIVENESS] tunnel is passing traffic again";
            }
        }
        // A round trip below one millisecond is shown as 1. Where an answer is required, the time
        // includes the target's reply to the hello, not just the connect.
        const QString ping = QString::number(std::max<qint64>(1, roundTripMs));
        if (ping != m_ping) {
            m_ping = ping;
            emit pingChanged();
        }
    };
    // Through an Xray tunnel every connect is taken locally (tun2socks and the core accept it
    // before the server is asked), so a connect proves nothing there: the target has to
    // answer. It is sent a TLS hello, which a server on its port 443 answers at once.
    const int container = defaultContainerOf(attemptRow());
    const bool answerNeeded =
        container == int(qelv::DockerContainer::Xray) || container == int(qelv::DockerContainer::SSXray);
    if (answerNeeded) {
        connect(socket, &QTcpSocket::connected, this, [socket] { socket->write(livenessHello()); });
        connect(socket, &QTcpSocket::readyRead, this, [finish] { finish(true); });
    } else {
        connect(socket, &QTcpSocket::connected, this, [finish] { finish(true); });
    }
    connect(socket, &QTcpSocket::errorOccurred, this, [finish] { finish(false); });
    // The socket is the timer's context, so the time-out vanishes with it. A plain probe has
    // passed once connected, but where an answer is needed a silent connection still fails after 4
    // seconds.
    QTimer::singleShot(livenessProbeLimitMs, socket, [socket, finish, answerNeeded] {
        if (answerNeeded || socket->state() != QAbstractSocket::ConnectedState)
            finish(false);
    });
    // Connecting comes last, when all handlers are in place, so no early result is missed.
    socket->connectToHost(address, port);
}

void ConnectionController::onLivenessFailure()
{
    // The user's close is on its way to the tunnel: a restart now would undo it.
    if (m_userDisconnectRequested)
        return;
    // Failures 1 to 8 only count; the ninth acts and starts a new series.
    if (++m_livenessFailures < failuresPerSeries)
        return;
    m_livenessFailures = 0;
    const qint64 now = nowMs();
    // The window opens with the first finished series and does not slide. After restarts at
    // minutes 0, 3 and 6, a series at minute 8 gets none, while one at minute 11 opens a new
    // window with three more.
    if (m_livenessWindowStartMs == 0 || now - m_livenessWindowStartMs > restartWindowMs) {
        m_livenessWindowStartMs = now;
        m_livenessRestarts = 0;
    }

    const bool reconnect = m_settings && m_settings->isReconnectUntilCancelled();
    if (reconnect && m_livenessRestarts < restartsPerWindow) {
        ++m_livenessRestarts;
        // Set for a restart too, so that the next passed probe changes the text back to
        // "Connected".
        m_noInternet = true;
        setStateText(QT_TR_NOOP("Reconnecting…"));
        emit connectionStateChanged();
        qWarning().noquote() << "[LIVENESS] tunnel is not passing traffic — restarting"
                             << "(attempt" << m_livenessRestarts << "of" << restartsPerWindow << ")";
        // The same address again at first; from the second restart on another of the pool.
        if (m_livenessRestarts >= 2 && !m_poolEntries.isEmpty() && dialNextPoolAddress())
            return;
        // Reached on the first restart, and on later ones when the pool has no further address to
        // offer.
        dialPoolAddress(attemptRow(), m_currentEndpoint, m_currentPort);
        return;
    }

    if (!m_noInternet) {
        if (reconnect)
            qWarning().noquote() << "[LIVENESS] tunnel dead, auto-restart budget exhausted" << m_livenessRestarts
                                 << "in 10 min";
        else
            qWarning().noquote() << "[LIVENESS] no traffic through the tunnel — reporting 'no internet'";
    }
    // Still connected: the tunnel is up, only nothing passes it.
    m_noInternet = true;
    setStateText(QT_TR_NOOP("Connected — no internet"));
    emit connectionStateChanged();
}

// ---- Post-connect check ------------------------------------------------------------

void ConnectionController::startPostConnectCheck()
{
    if (!m_settings || !m_settings->isPostConnectCheck())
        return;
    // The counts start from zero so that the one-way test, much sent and nothing received, judges
    // this connection and not an earlier one.
    m_rxBytes = 0;
    m_txBytes = 0;
    m_noDataReported = false;
    m_postConnectCheckArmed = true;
    // The timer is created once and reused, so its signal is connected a single time; a new start
    // replaces a check that is still running.
    if (!m_postConnectTimer) {
        m_postConnectTimer = new QTimer(this);
        m_postConnectTimer->setObjectName(QStringLiteral("postConnectTimer"));
        m_postConnectTimer->setSingleShot(true);
        connect(m_postConnectTimer, &QTimer::timeout, this, &ConnectionController::onPostConnectCheckTimeout);
    }
    m_postConnectTimer->start(postConnectCheckMs);

    // The API host is "host" or "host:port"; only the name is looked up, through the tunnel.
    const QString hostAndPort = m_apiHost.isEmpty() ? QString::fromLatin1(qelv::build::apiHost) : m_apiHost;
    // Parsing the value as a URL splits off the port: "host:8443" gives "host".
    const QString host = QUrl(QStringLiteral("https://") + hostAndPort).host();
    QHostInfo::lookupHost(host, this, &ConnectionController::onPostConnectLookupFinished);
}

void ConnectionController::onPostConnectLookupFinished(const QHostInfo &info)
{
    // The lookup may end after the connection closed or the check was settled, and its answer then
    // no longer matters.
    if (!m_isConnected || !m_postConnectCheckArmed)
        return;
    if (info.error() != QHostInfo::NoError) {
        reportNoData(QStringLiteral("dns"));
        return;
    }
    // Traffic seen so far may be sent bytes only, so the check stays armed and the byte counts
    // decide.
    if (m_trafficSeen)
        return;
    // The answer came through the tunnel: it counts as received traffic.
    m_postConnectCheckArmed = false;
    m_trafficSeen = true;
    m_postConnectTimer->stop();
    qDebug().noquote() << "[TUNNEL] confirmed with data on" << m_currentEndpoint << m_currentPort;
    m_isConnected = true;
    m_isConnectionInProgress = false;
    setStateText(QT_TR_NOOP("Connected"));
    emit connectionStateChanged();
}

void ConnectionController::onPostConnectCheckTimeout()
{
    if (!m_postConnectCheckArmed || !m_isConnected)
        return;
    // At the deadline, 25000 bytes sent with none received is reported, while 5000 sent is too
    // little to judge and just ends the check.
    if (m_txBytes <= oneWaySentBytes || m_rxBytes != 0)
        m_postConnectCheckArmed = false;
    else
        reportNoData(QStringLiteral("one-way"));
}

// Called for a failed lookup, from the byte counts and from the deadline. Whichever comes first
// writes the report, and the others are ignored until startPostConnectCheck arms a new check.
void ConnectionController::reportNoData(const QString &reason)
{
    if (m_noDataReported)
        return;
    m_noDataReported = true;
    m_postConnectCheckArmed = false;
    if (m_postConnectTimer)
        m_postConnectTimer->stop();
    qWarning().noquote() << "[NODATA] suspected one-way traffic on" << m_currentEndpoint << m_currentPort
                         << "reason:" << reason << "rx:" << m_rxBytes << "tx:" << m_txBytes;
    if (!m_settings)
        return;
    // The byte counts are converted because QJsonValue takes signed 64-bit integers but no
    // unsigned ones. Without settings the log line above is the only trace.
    const QJsonObject record{
        {QStringLiteral("at"), QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC).toString(Qt::ISODate)},
        {QStringLiteral("address"), m_currentEndpoint},
        {QStringLiteral("port"), m_currentPort},
        {QStringLiteral("reason"), reason},
        {QStringLiteral("rx_bytes"), qint64(m_rxBytes)},
        {QStringLiteral("tx_bytes"), qint64(m_txBytes)},
    };
    m_settings->setLastNoData(QString::fromUtf8(QJsonDocument(record).toJson(QJsonDocument::Compact)));
}

// ---- Test hooks --------------------------------------------------------------------

void ConnectionController::setLivenessTargetsForTesting(const QList<std::pair<QHostAddress, quint16>> &targets)
{
    m_livenessTargetsForTesting = targets;
    // Back to the first entry, so a test knows which target the next probe uses.
    m_pingTargetIndex = 0;
}

void ConnectionController::setLivenessPeriodForTesting(int milliseconds)
{
    if (m_pingTimer)
        m_pingTimer->setInterval(milliseconds);
}

bool ConnectionController::livenessProbePendingForTesting() const
{
    return m_pingSocket != nullptr;
}

// Despite the parameter's name the function gives a running time, not an interval: readings of
// 1000 and then 1500 yield 0 and then 500. Setting it forgets the old mark, so the next reading is
// a first one again.
void ConnectionController::setSpeedClockForTesting(std::function<qint64()> elapsedMs)
{
    m_speedClockForTesting = std::move(elapsedMs);
    m_speedMarkMs = -1;
}

void ConnectionController::setApiHostForTesting(const QString &hostAndPort)
{
    // An empty value brings back the built-in host; either takes effect with the next post-connect
    // check.
    m_apiHost = hostAndPort;
}
