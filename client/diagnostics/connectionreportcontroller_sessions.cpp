// Connected sessions (start, one ping a minute, the record of the last one) and the
// automatic report of a failed or dropped connection.

#include "connectionreportcontroller.h"

#include "endpointprobes.h"
#include "secureqsettings.h"
#include "settings.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTimer>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const QString atKey = QStringLiteral("at");

} // namespace

// A clock set in m_clock takes the place of the system's; both give UTC, so stored and compared
// times agree.
QDateTime ConnectionReportController::now() const
{
    return m_clock ? m_clock().toUTC() : QDateTime::currentDateTimeUtc();
}

// Starts a session on the first connected call and closes it on the first disconnected one.
// Repeated calls with the same value keep the session's start and samples.
void ConnectionReportController::setConnected(bool nowConnected)
{
    // A ping still running belongs to the generation before. Its answer will be dropped by
    // onSessionSample without touching the counter, which is why samplesInFlight can go back to 0
    // here.
    ++sampleGeneration;
    samplesInFlight = 0;
    connected = nowConnected;

    // With telemetry off a running session is ended without a stored record, and no new one
    // begins.
    if (!m_settings || !m_settings->isTelemetryEnabled()) {
        if (sessionActive) {
            sessionActive = false;
            sessionTimer->stop();
        }
        return;
    }
    if (nowConnected && !sessionActive) {
        sessionActive = true;
        sessionArmed = true;
        sessionUptimeS = 0;
        connectedAt = now();
        sessionSamples.clear();
        disconnectInfo = QJsonObject();
        if (!sessionTimer) {
            sessionTimer = new QTimer(this);
            sessionTimer->setInterval(sessionSampleIntervalMs);
            connect(sessionTimer, &QTimer::timeout, this, &ConnectionReportController::sampleSession);
        }
        sessionTimer->start();
        // The first sample is taken at once, so a session shorter than one timer interval can have
        // one too.
        sampleSession();
    } else if (!nowConnected && sessionActive) {
        const QDateTime end = now();
        if (connectedAt.isValid()) {
            // Kept as a member because onConnectionStateChanged judges by it whether the session
            // lasted long enough to count as dropped. connectedAt is kept as well, so a summary
            // built after the end still describes this session.
            sessionUptimeS = connectedAt.secsTo(end);
            m_settings->setPrevSession(QJsonObject{{QStringLiteral("connected_at"), connectedAt.toString(Qt::ISODate)},
                                                   {QStringLiteral("uptime_s"), sessionUptimeS},
                                                   {QStringLiteral("endpoint"), m_settings->lastConnectedEndpoint()},
                                                   {QStringLiteral("reason"), QStringLiteral("disconnected")}});
            m_settings->store()->sync();
        }
        sessionActive = false;
        sessionTimer->stop();
        // This time fixes the uptime in buildSessionSummary; without it the uptime would go on
        // growing after the disconnect.
        disconnectInfo = QJsonObject{{atKey, end.toString(Qt::ISODate)}};
    }
}

void ConnectionReportController::sampleSession()
{
    const QString server = reportHost();
    // One ping at a time: a timer tick that finds the last one unanswered is passed over.
    if (server.isEmpty() || samplesInFlight > 0)
        return;
    const int generation = sampleGeneration;
    ++samplesInFlight;
    auto *probe = new IcmpPingProbe(this);
    connect(probe, &IcmpPingProbe::finished, this, [this, generation, probe] {
        probe->deleteLater();
        onSessionSample(generation, parsePingOutput(probe->exitStatus(), probe->output()));
    });
    if (!QHostAddress(server).isNull()) {
        probe->start(server, sessionPingLimitMs);
        return;
    }
    // The system's ping is handed addresses only; a name is looked up first, within the
    // same limit.
    const QDeadlineTimer deadline(sessionPingLimitMs);
    // The ping gets what the lookup left over: if the lookup takes a quarter of the limit, three
    // quarters remain, and at least 1 ms in any case. A failed lookup hands over an empty address,
    // so the probe still finishes and samplesInFlight comes down again.
    lookUpWithin(server, sessionPingLimitMs, [probe, deadline](const QStringList &addresses, bool) {
        probe->start(addresses.value(0), int(std::max<qint64>(1, deadline.remainingTime())));
    });
}

// Returns the round trip in whole milliseconds, -1 for a failed ping, and 0 for an answer whose
// time can't be read. "time=12,6 ms ttl=57" gives 13: the comma becomes a point and 12.6 is
// rounded.
int ConnectionReportController::parsePingOutput(QProcess::ExitStatus exitStatus, const QByteArray &output)
{
    const QString text = QString::fromLocal8Bit(output);
    // A normal exit is not enough, since ping may also exit normally after printing that the host
    // is unreachable; an echo reply is recognised by its ttl field.
    if (exitStatus != QProcess::NormalExit || !text.contains(QLatin1String("ttl="), Qt::CaseInsensitive))
        return -1;
    // The second unit is the Russian one.
    static const QRegularExpression roundTrip(QString::fromUtf8("([0-9]+(?:[.,][0-9]+)?)\\s*(?:ms|мс)"),
                                              QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = roundTrip.match(text);
    if (!match.hasMatch())
        return 0;
    const double milliseconds =
        std::round(match.captured(1).replace(QLatin1Char(','), QLatin1Char('.')).toDouble());
    // A reading no int holds is no round trip this ping could have measured: dropped as a
    // failed sample rather than converted into an arbitrary number.
    if (!std::isfinite(milliseconds) || milliseconds > double(std::numeric_limits<int>::max()))
        return -1;
    return int(milliseconds);
}

void ConnectionReportController::onSessionSample(int generation, int sample)
{
    if (generation != sampleGeneration)
        return;
    samplesInFlight = std::max(0, samplesInFlight - 1);
    sessionSamples.append(sample);
    // Keeps the newest maxSessionSamples values, dropping the oldest first.
    while (sessionSamples.size() > maxSessionSamples)
        sessionSamples.removeFirst();
}

QJsonObject ConnectionReportController::buildSessionSummary() const
{
    QJsonObject summary{{QStringLiteral("connected"), sessionActive}};
    if (connectedAt.isValid()) {
        summary.insert(QStringLiteral("connected_at"), connectedAt.toString(Qt::ISODate));
        QDateTime end = QDateTime::fromString(disconnectInfo.value(atKey).toString(), Qt::ISODate);
        // A session still running has no disconnect time, so its uptime is counted up to now.
        if (!end.isValid())
            end = now();
        summary.insert(QStringLiteral("uptime_s"), connectedAt.secsTo(end));
    }
    QList<int> good;
    int failed = 0;
    for (int sample : sessionSamples) {
        if (sample >= 0)
            good.append(sample);
        else
            ++failed;
    }
    // One failure in one or two samples would read as 100 or 50 percent loss, so the share is
    // given from three samples on: 1 failed of 4 gives 25.
    if (sessionSamples.size() > 2)
        summary.insert(QStringLiteral("loss_pct"), failed * 100.0 / sessionSamples.size());
    summary.insert(QStringLiteral("samples_ok"), qint64(good.size()));
    summary.insert(QStringLiteral("samples_failed"), failed);
    QJsonArray samples;
    for (int sample : std::as_const(good))
        samples.append(sample);
    if (!good.isEmpty()) {
        qint64 sum = 0;
        for (int sample : std::as_const(good))
            sum += sample;
        // Whole-number division drops the fraction: 10 and 11 average to 10.
        summary.insert(QStringLiteral("rtt_ms_avg"), sum / qint64(good.size()));
        QList<int> sorted = good;
        std::sort(sorted.begin(), sorted.end());
        // With 30 good samples the index is 28, the second largest; with one sample it is 0.
        // Sorting works on a copy, so "samples" keeps the order of measurement.
        const qsizetype at = std::min<qsizetype>(sorted.size() - 1, qsizetype(sorted.size() * 0.95));
        summary.insert(QStringLiteral("rtt_ms_p95"), sorted.at(at));
    }
    summary.insert(QStringLiteral("samples"), samples);
    if (!disconnectInfo.isEmpty())
        summary.insert(QStringLiteral("disconnect"), disconnectInfo);
    if (m_settings) {
        const QJsonObject lastNoData = QJsonDocument::fromJson(m_settings->lastNoData().toUtf8()).object();
        // Text that is empty or not a JSON object parses to an empty object and is left out.
        if (!lastNoData.isEmpty())
            summary.insert(QStringLiteral("last_no_data"), lastNoData);
    }
    return summary;
}

// Decides whether a state change deserves an automatic report: an error state, an attempt that
// ended with an error, or a session that dropped without the user asking.
void ConnectionReportController::onConnectionStateChanged(Vpn::ConnectionState state, qelv::ErrorCode lastError,
                                                          bool userDisconnectRequested)
{
    switch (state) {
    case Vpn::Preparing:
    case Vpn::Connecting:
    case Vpn::Reconnecting: attemptInProgress = true; return;
    case Vpn::Connected: attemptInProgress = false; return;
    default: break;
    }
    const bool disconnected = state == Vpn::Disconnected;
    const bool failedAttempt = disconnected && attemptInProgress && lastError != qelv::ErrorCode::NoError;
    // sessionUptimeS stays 0 from the start of a session until setConnected(false) writes it, so
    // that call has to come before the Disconnected state for the session's length to count here.
    const bool droppedSession = disconnected && !userDisconnectRequested && !attemptInProgress && sessionArmed
        && sessionUptimeS >= minDroppedSessionS;
    if (disconnected) {
        // Cleared even when no report follows, so a repeated Disconnected does not count the same
        // session as dropped again.
        sessionArmed = false;
        attemptInProgress = false;
    }
    if (state != Vpn::Error && !failedAttempt && !droppedSession)
        return;
    if (!m_settings || !m_settings->isTelemetryEnabled() || m_busy || m_scanning)
        return;
    startAutomaticReport(state, lastError);
}

void ConnectionReportController::startAutomaticReport(Vpn::ConnectionState state, qelv::ErrorCode lastError)
{
    const QDateTime current = now();
    const QDateTime last = QDateTime::fromString(m_settings->lastAutoReportAt(), Qt::ISODate);
    // A missing or unreadable stored time is invalid and does not hold the report back.
    if (last.isValid() && last.secsTo(current) < autoReportWindowS)
        return;
    qDebug() << "[TELEMETRY] connection failed (state" << int(state) << "error" << int(lastError)
             << "), collecting and sending auto report";
    // Stored before collecting, so further failures within the window are held back even if this
    // report does not start.
    m_settings->setLastAutoReportAt(current.toString(Qt::ISODate));
    emit lastAutoReportAtChanged();

    m_autoReportPending = true;
    collect(-1);
    // A report that did not start is not sent by a later one.
    if (!m_busy)
        m_autoReportPending = false;
}
