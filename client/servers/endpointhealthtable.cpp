/*
 * Keeps one measurement per "host:port" text in a hash, where a new one replaces the old.
 * Freshness is not stored but worked out from the caller's time whenever a record is built.
 * Questions about a whole host scan all entries for keys that begin with it. toJson and merge
 * carry the table through a stored text, and the age filter is applied on the way back in.
 */
#include "endpointhealthtable.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <cmath>

namespace {

// These names are part of the stored form. If "at" were renamed, merge would read the time of
// older texts as 0 and drop their entries.
const QString rttKey = QStringLiteral("rtt");
const QString atKey = QStringLiteral("at");

// JSON numbers are doubles; truncate toward zero, and read a value no epoch time can
// have as 0 instead of overflowing the conversion.
qint64 epochMsFromJson(const QJsonValue &value)
{
    if (!value.isDouble())
        return 0;
    const double number = value.toDouble();
    // The bound lies a little below 2^63, about 9.22e18, so whatever passes fits the cast.
    if (!std::isfinite(number) || std::fabs(number) >= 9.0e18)
        return 0;
    return static_cast<qint64>(number);
}

} // namespace

QString EndpointHealthTable::key(const QString &host, int port)
{
    return host + QLatin1Char(':') + QString::number(port);
}

bool EndpointHealthTable::isKeyOfHost(const QString &key, const QString &host)
{
    // The colon test keeps hosts with a common beginning apart: for host "a", the key "ab:443" has
    // 'b' at position 1 and is refused. The size test comes first so that at() stays in range.
    return key.size() > host.size() && key.startsWith(host) && key.at(host.size()) == QLatin1Char(':');
}

bool EndpointHealthTable::store(const QString &host, int port, int rttMs, int attempts, qint64 nowMs)
{
    if (host.isEmpty() || port < 1)
        return false;
    // A negative time is stored like any other and replaces an earlier success, which is how an
    // endpoint becomes unreachable. An attempt count below 1 is raised to 1.
    m_entries.insert(key(host, port), Entry{rttMs, nowMs, attempts > 1 ? attempts : 1});
    return true;
}

std::optional<EndpointHealthTable::Entry> EndpointHealthTable::find(const QString &host, int port) const
{
    const auto it = m_entries.constFind(key(host, port));
    if (it == m_entries.constEnd())
        return std::nullopt;
    return *it;
}

QVariantMap EndpointHealthTable::record(const std::optional<Entry> &entry, qint64 nowMs)
{
    QVariantMap result;
    if (!entry) {
        result.insert(QStringLiteral("rtt"), noRtt);
        result.insert(QStringLiteral("state"), QStringLiteral("unknown"));
        // An age of -1 sets a missing entry apart from one stored just now, whose age is 0.
        result.insert(QStringLiteral("ageSec"), -1);
        return result;
    }

    // An answer of 40 ms stored 301000 ms ago is past the limit of 300000, so it gives state
    // "unknown", "rtt" -2, "rttLast" 40 and "ageSec" 301.
    const bool fresh = isFresh(*entry, nowMs);
    QString state = QStringLiteral("unknown");
    if (fresh)
        state = entry->rtt >= 0 ? QStringLiteral("ok") : QStringLiteral("unreachable");
    result.insert(QStringLiteral("state"), state);
    result.insert(QStringLiteral("rtt"), fresh ? entry->rtt : noRtt);
    result.insert(QStringLiteral("rttLast"), entry->rtt);
    // Integer division truncates toward zero, so an entry stamped a little in the future
    // (the clock was set back) still reads 0 seconds old.
    result.insert(QStringLiteral("ageSec"), static_cast<int>((nowMs - entry->at) / 1000));
    result.insert(QStringLiteral("attempts"), entry->attempts);
    return result;
}

std::optional<EndpointHealthTable::Entry> EndpointHealthTable::latestOfHost(const QString &host) const
{
    std::optional<Entry> latest;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
        // Of two entries with the same time, the one met first stays, and the hash gives no fixed
        // order.
        if (isKeyOfHost(it.key(), host) && (!latest || it->at > latest->at))
            latest = *it;
    }
    return latest;
}

int EndpointHealthTable::livePort(const QString &host, int currentPort) const
{
    if (host.isEmpty())
        return 0;
    if (currentPort > 0) {
        const std::optional<Entry> current = find(host, currentPort);
        if (current && current->rtt >= 0)
            return 0;
    }

    int bestPort = 0;
    int bestRtt = 0;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it) {
        if (!isKeyOfHost(it.key(), host) || it->rtt < 0)
            continue;
        bool ok = false;
        // Keys restored by merge are not checked, so the part after the host and its colon may be
        // no port number; such entries are passed over.
        const int port = it.key().mid(host.size() + 1).toInt(&ok, 10);
        if (!ok || port <= 0)
            continue;
        // 0 can mark "none yet" because real ports are above 0. With 443 at 80 ms and 8443 at 35
        // ms, the result is 8443.
        if (bestPort == 0 || it->rtt < bestRtt) {
            bestPort = port;
            bestRtt = it->rtt;
        }
    }
    return bestPort;
}

bool EndpointHealthTable::remove(const QString &host, int port)
{
    return m_entries.remove(key(host, port)) > 0;
}

QByteArray EndpointHealthTable::toJson() const
{
    QJsonObject object;
    for (auto it = m_entries.constBegin(); it != m_entries.constEnd(); ++it)
        object.insert(it.key(), QJsonObject{{rttKey, it->rtt}, {atKey, it->at}});
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

void EndpointHealthTable::merge(const QByteArray &json, qint64 nowMs)
{
    const QJsonObject stored = QJsonDocument::fromJson(json).object();
    for (auto it = stored.constBegin(); it != stored.constEnd(); ++it) {
        if (!it->isObject())
            continue;
        const QJsonObject member = it->toObject();
        const qint64 at = epochMsFromJson(member.value(atKey));
        // A missing or unreadable time has become 0 and is dropped here. An entry exactly
        // freshForMs old is kept, in line with isFresh.
        if (at <= 0 || nowMs - at > freshForMs)
            continue;
        // A missing, non-numeric or fractional "rtt" becomes -1, meaning no answer. The number of
        // attempts is not in the text, so it starts again at 1.
        m_entries.insert(it.key(), Entry{member.value(rttKey).toInt(-1), at, 1});
    }
}
