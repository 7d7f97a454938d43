// What leaves the server test: one row per node for the page, the summary written to the
// log at the end of a pass, and the JSON report of every endpoint. All three are computed
// from the current targets on every call; none is kept.

#include "servertestcontroller.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>

#include <algorithm>
#include <cmath>

namespace {

// The summary counts losses against the samples a complete probe takes.
constexpr int summarySamples = 3;
constexpr double bytesPerMegabyte = 1048576.0;

const QString separator = QStringLiteral(" · ");

// Used by the summary lines only; the rows and the report handle an empty label on their own.
QString nameOf(const ServerTestController::Target &target)
{
    return target.label.isEmpty() ? target.hostname : target.label;
}

// The target with the best handshake that answered, the earlier on a tie; else the first.
int representativeOf(const QList<ServerTestController::Target> &targets, const QList<int> &members)
{
    // The members must not be empty, as the fallback reads the first. With times -1, 40, 25, 25
    // the third is chosen: -1 is no answer, and the strict comparison keeps the earlier of the
    // equal ones.
    int best = -1;
    for (const int index : members) {
        const int rtt = targets.at(index).rtt;
        if (rtt >= 0 && (best < 0 || rtt < targets.at(best).rtt))
            best = index;
    }
    return best >= 0 ? best : members.first();
}

// Keeps the order of first appearance, so the joined texts do not change from call to call while
// the targets stay the same.
void appendDistinct(QStringList &list, const QString &value)
{
    if (!value.isEmpty() && !list.contains(value))
        list.append(value);
}

// The skipped cases come first, because a target that is never probed has no meaningful time and
// would otherwise read as silent.
QString handshakeText(const ServerTestController::Target &target)
{
    if (target.proxyOnly)
        return QStringLiteral("hs skipped (proxy: speed only)");
    if (target.speedOnly)
        return QStringLiteral("hs skipped (no config)");
    if (target.rtt < 0)
        return QStringLiteral("hs no answer (0/%1)").arg(summarySamples);
    // A fallback is sampled once, so its single answer shows as loss 2/3 here, while the rows and
    // the report, which count the samples taken, show none.
    return QStringLiteral("hs %1 ms (jit %2, loss %3/%4)")
        .arg(target.rtt)
        .arg(target.jitter)
        .arg(summarySamples - target.answered)
        .arg(summarySamples);
}

// A measured rate wins over an error: when the second round fails, the first round's rate is still
// there and is printed. Rows with only an error code, such as offline ones, read as skipped.
// 5242880 bytes print as 5 MB.
QString downloadText(const ServerTestController::Target &target)
{
    if (target.mbps > 0)
        return QStringLiteral("down %1 Mbps (%2 MB, %3 s)")
            .arg(target.mbps, 0, 'f', 1)
            .arg(double(target.speedBytes) / bytesPerMegabyte, 0, 'f', 0)
            .arg(double(target.speedMs) / 1000.0, 0, 'f', 2);
    if (!target.speedError.isEmpty())
        return QStringLiteral("down: %1").arg(target.speedError);
    return QStringLiteral("down: skipped");
}

// The online flag means something only for a node the directory knows, so that is asked first.
QString statusOf(const ServerTestController::Target &target)
{
    if (!target.inDirectory)
        return QStringLiteral("unknown");
    return target.online ? QStringLiteral("Online") : QStringLiteral("Offline");
}

} // namespace

// Groups the targets by hostname. Address, times and loss of a row come from one representative,
// so they belong together, while protocols, subscriptions, rate, error code and the two flags are
// gathered from the whole group.
QVariantList ServerTestController::results() const
{
    // The hash has no stable order, so the hosts are listed apart, in the order they first appear
    // in the targets.
    QStringList hosts;
    QHash<QString, QList<int>> members;
    for (int i = 0; i < targets.size(); ++i) {
        const QString &host = targets.at(i).hostname;
        if (!members.contains(host))
            hosts.append(host);
        members[host].append(i);
    }

    QVariantList rows;
    rows.reserve(hosts.size());
    for (const QString &host : std::as_const(hosts)) {
        const QList<int> &group = members[host];
        // A reference into targets, valid because nothing here changes the list. The group has at
        // least one member, as it is created by appending to it.
        const Target &representative = targets.at(representativeOf(targets, group));
        QStringList protocols;
        QStringList subscriptions;
        double mbps = 0;
        QString errorCode;
        bool allProxy = true;
        bool done = false;
        for (const int index : group) {
            const Target &target = targets.at(index);
            // Upper-cased before comparing, so spellings that differ only in case count once.
            appendDistinct(protocols, target.protocol.toUpper());
            // With a filter set, the rows all belong to the chosen subscription and the tag would
            // only repeat it.
            if (m_subscriptionFilter.isEmpty())
                appendDistinct(subscriptions, target.subscriptionTag);
            // The best rate of the group, not the representative's: the endpoint with the fastest
            // handshake need not be the one with a measured download.
            mbps = std::max(mbps, target.mbps);
            // The first code found stays, in the order of the targets, even if another endpoint of
            // the host was measured.
            if (errorCode.isEmpty())
                errorCode = target.speedErrorCode;
            allProxy = allProxy && target.proxyOnly;
            // One probed endpoint is enough. Targets that skip the handshake never get samples, so
            // for them a measured rate counts instead.
            done = done || !target.samples.isEmpty() || (target.speedOnly && target.mbps > 0);
        }
        // An rtt of -2 means that no samples were taken, -1 that samples were taken and none was
        // answered; the two must stay distinct for the reader of the row. Loss is a count of
        // samples, not a percentage.
        rows.append(QVariantMap{
            {QStringLiteral("pool"), representative.pool},
            {QStringLiteral("label"), representative.label.isEmpty() ? host : representative.label},
            {QStringLiteral("listName"), representative.listName},
            {QStringLiteral("hostname"), host},
            {QStringLiteral("address"), representative.address},
            {QStringLiteral("port"), int(representative.port)},
            {QStringLiteral("country"), representative.country},
            {QStringLiteral("protocol"), protocols.join(separator)},
            {QStringLiteral("subscription"), subscriptions.join(separator)},
            {QStringLiteral("addresses"), qint64(group.size())},
            {QStringLiteral("rtt"), representative.samples.isEmpty() ? -2 : representative.rtt},
            {QStringLiteral("jitter"), representative.jitter},
            {QStringLiteral("loss"), qint64(representative.samples.size() - representative.answered)},
            {QStringLiteral("samples"), qint64(representative.samples.size())},
            {QStringLiteral("mbps"), mbps},
            {QStringLiteral("speedError"), representative.speedError},
            {QStringLiteral("speedErrorCode"), errorCode},
            {QStringLiteral("speedOnly"), allProxy},
            {QStringLiteral("done"), done},
        });
    }
    return rows;
}

// Unlike results(), it groups nothing: each target gives one entry, in list order, so endpoints
// that share a hostname appear separately. Consumers must expect the optional keys below to be
// absent.
QString ServerTestController::reportJson() const
{
    QJsonArray nodes;
    for (const Target &target : targets) {
        QJsonObject entry{
            {QStringLiteral("pool"), target.pool},
            {QStringLiteral("name"), target.label},
            {QStringLiteral("hostname"), target.hostname},
            {QStringLiteral("address"), target.address},
            {QStringLiteral("port"), int(target.port)},
            {QStringLiteral("protocol"), target.protocol},
            {QStringLiteral("status"), statusOf(target)},
            {QStringLiteral("proxyOnly"), target.proxyOnly},
            {QStringLiteral("handshakeMs"), target.rtt},
            {QStringLiteral("jitterMs"), target.jitter},
            {QStringLiteral("loss"),
             QStringLiteral("%1/%2").arg(target.samples.size() - target.answered).arg(target.samples.size())},
            {QStringLiteral("bench"), target.benchUrl},
        };
        if (!target.subscriptionId.isEmpty())
            entry.insert(QStringLiteral("subscription"), target.subscriptionId);
        // Left out when no transfer was measured, so that a missing rate is not read as a rate of
        // zero.
        if (target.speedMs > 0 || target.speedBytes > 0) {
            // Rounded to two decimals: 93.4567 becomes 9345.67, then 9346, then 93.46.
            entry.insert(QStringLiteral("mbps"), std::round(target.mbps * 100.0) / 100.0);
            entry.insert(QStringLiteral("bytes"), target.speedBytes);
            entry.insert(QStringLiteral("ms"), target.speedMs);
        }
        // Holds the short code, such as "dns" or "timeout", not the longer error text that the
        // rows carry under the same key.
        if (!target.speedErrorCode.isEmpty())
            entry.insert(QStringLiteral("speedError"), target.speedErrorCode);
        nodes.append(entry);
    }
    const QJsonObject report{
        {QStringLiteral("app"), QStringLiteral("Velmorin")},
        {QStringLiteral("build"), m_buildTag},
        {QStringLiteral("createdAt"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate)},
        {QStringLiteral("filters"), QJsonObject{{QStringLiteral("pool"), m_poolFilter},
                                                {QStringLiteral("protocol"), m_protocolFilter},
                                                {QStringLiteral("subscription"), m_subscriptionFilter}}},
        {QStringLiteral("targets"), int(targets.size())},
        {QStringLiteral("measured"), measuredCount()},
        {QStringLiteral("nodes"), nodes},
    };
    return QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Indented));
}

// Writes one line per target, and after each group a line with its medians. It reads the targets
// only, so it can be called at any time, also before anything was measured.
QString ServerTestController::buildSummary() const
{
    QStringList lines{QStringLiteral("[SERVERTEST] --- results ---")};
    // QMap orders the keys as the summary lists them: ascending, case-sensitive.
    QMap<QString, QList<int>> groups;
    for (int i = 0; i < targets.size(); ++i) {
        const Target &target = targets.at(i);
        // Without a filter, pools of the same name can come from several subscriptions; the tag in
        // the key keeps their medians apart. A target without a tag falls back to the pool name
        // alone.
        const bool tagged = m_subscriptionFilter.isEmpty() && !target.subscriptionTag.isEmpty();
        groups[tagged ? target.subscriptionTag + separator + target.pool : target.pool].append(i);
    }
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        const QString &key = group.key();
        QList<int> rtts;
        QList<double> rates;
        int reachable = 0;
        bool allProxy = true;
        for (const int index : group.value()) {
            const Target &target = targets.at(index);
            // All values go into one arg call, which replaces the markers in a single pass; a "%1"
            // inside a label or url is therefore not taken for a marker.
            lines.append(QStringLiteral("[SERVERTEST] %1 · %2 · %3:%4 · %5 · %6 · bench %7")
                             .arg(key, nameOf(target), target.address, QString::number(target.port),
                                  handshakeText(target), downloadText(target), target.benchUrl));
            // Only answered times are collected, since a -1 for silence would pull the median
            // down. The count of reachable targets is thus the number of values behind the median.
            if (target.rtt >= 0) {
                ++reachable;
                rtts.append(target.rtt);
            }
            if (target.mbps > 0)
                rates.append(target.mbps);
            allProxy = allProxy && target.proxyOnly;
        }
        const QString count = QString::number(group.value().size());
        // The empty case is caught here, because medianMs would return -1 and the summary would
        // print that as a time.
        const QString handshakeMedian = rtts.isEmpty() ? QStringLiteral("n/a") : QString::number(medianMs(rtts));
        const QString downloadMedian =
            rates.isEmpty() ? QStringLiteral("n/a") : QString::number(medianMbps(rates), 'f', 1);
        const QString measured = QString::number(rates.size());
        // One target with a handshake is enough for the full line; a group of proxies alone would
        // otherwise show as 0 reachable, although none was probed.
        if (allProxy)
            lines.append(
                QStringLiteral(
                    "[SERVERTEST] pool %1: proxy protocol, handshake n/a, median down %2 Mbps (speed measured %3/%4)")
                    .arg(key, downloadMedian, measured, count));
        else
            lines.append(QStringLiteral("[SERVERTEST] pool %1: reachable %2/%3, median hs %4 ms, median down %5 Mbps "
                                        "(speed measured %6/%3)")
                             .arg(key, QString::number(reachable), count, handshakeMedian, downloadMedian, measured));
    }
    return lines.join(QLatin1Char('\n'));
}

// Works on its own copy, so filtering and sorting leave the caller's list as it was. Negative
// entries are dropped first: -1, 30, 45 leaves 30 and 45, whose integer mean is 37. With nothing
// left it returns -1.
int ServerTestController::medianMs(QList<int> values)
{
    values.removeIf([](int value) { return value < 0; });
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values.at(middle);
    return (values.at(middle - 1) + values.at(middle)) / 2;
}

double ServerTestController::medianMbps(QList<double> values)
{
    // Callers pass measured rates only; an empty list has no middle to read.
    if (values.isEmpty())
        return 0;
    // Sorted first, as the rates arrive in target order. For 45.5 and 12 the two middle values are
    // the whole list and the result is 28.75.
    std::sort(values.begin(), values.end());
    const qsizetype middle = values.size() / 2;
    if (values.size() % 2 == 1)
        return values.at(middle);
    return (values.at(middle - 1) + values.at(middle)) / 2.0;
}

// Puts the targets and filters in place directly, with no directory fetch or rebuild. The signals
// come last, so that a listener reading the rows sees the new targets together with the new
// filters.
void ServerTestController::setTargetsForTesting(const QList<Target> &given, const QString &pool,
                                                const QString &protocol, const QString &subscription)
{
    targets = given;
    m_poolFilter = pool;
    m_protocolFilter = protocol;
    m_subscriptionFilter = subscription;
    emit filtersChanged();
    emit resultsChanged();
}
