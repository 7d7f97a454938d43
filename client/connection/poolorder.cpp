/*
 * Turns the measured addresses of a pool into the order in which they are dialled. Scoring takes
 * two passes, because peer shares and round-trip bands compare an entry with figures from the
 * whole pool. The bands then split the entries into two groups, a weighted random draw takes one
 * from the preferred group, and the others follow by rank.
 */
#include "poolorder.h"

#include <QDebug>

#include <algorithm>
#include <climits>

namespace {

constexpr int defaultWeight = 100;
// A node this busy goes behind every other one.
constexpr double overloadedLoad = 0.6;
// However busy a node is, it keeps some chance.
constexpr double minimumLoadFactor = 0.15;
constexpr double minimumPeerFactor = 0.1;
constexpr double maximumPeerFactor = 2.0;
constexpr double minimumScore = 1.0;
// Round trips this much above the best one are slow; far ones are also above the floor.
constexpr int slowMarginMs = 40;
constexpr int farMarginMs = 150;
constexpr int farFloorMs = 200;

} // namespace

ScoredPoolEntry ScoredPoolEntry::from(const PoolEntry &entry)
{
    ScoredPoolEntry scored;
    // Copies the base part alone, so rtt, load, peers and share keep their negative defaults,
    // which the scoring reads as not known.
    static_cast<PoolEntry &>(scored) = entry;
    scored.effectiveWeight = entry.address.isEmpty() ? defaultWeight : entry.weight;
    scored.score = scored.effectiveWeight;
    return scored;
}

void scorePoolEntries(QList<ScoredPoolEntry> &entries)
{
    double peerSum = 0;
    int peerNodeCount = 0;
    int bestRtt = INT_MAX;
    for (const ScoredPoolEntry &entry : entries) {
        if (entry.peers >= 0) {
            peerSum += entry.peers;
            ++peerNodeCount;
        }
        if (entry.rtt >= 0)
            bestRtt = std::min(bestRtt, entry.rtt);
    }
    // A share needs two nodes to compare: with one, the divisor 1 - 1/n below would be 0, and with
    // a sum of 0 the share itself would divide by 0.
    const bool peersCount = peerNodeCount >= 2 && peerSum > 0;

    for (ScoredPoolEntry &entry : entries) {
        if (peersCount && entry.peers >= 0)
            entry.share = entry.peers / peerSum;
        entry.overloaded = entry.load >= overloadedLoad;

        // A weight of 0 or less counts as 100 here, while effectiveWeight keeps the given value.
        const double weight = entry.effectiveWeight > 0 ? entry.effectiveWeight : defaultWeight;
        const double loadFactor = entry.load >= 0 ? std::max(minimumLoadFactor, 1 - entry.load) : 1;
        double peerFactor = 1;
        // An even share gives 1, a smaller one more. Two nodes with 30 and 10 peers hold 0.75 and
        // 0.25, which makes 0.25 / 0.5 = 0.5 and 0.75 / 0.5 = 1.5.
        if (peersCount && entry.peers >= 0)
            peerFactor = std::clamp((1 - entry.peers / peerSum) / (1 - 1.0 / peerNodeCount), minimumPeerFactor,
                                    maximumPeerFactor);
        entry.score = std::max(peerFactor * loadFactor * weight, minimumScore);

        const bool measured = entry.rtt >= 0 && bestRtt != INT_MAX;
        // With a best of 30 ms, 71 is slow, and so is 190, which is past 180 but not above the
        // floor of 200; 201 is far. An entry without a round trip is neither.
        const bool far = measured && entry.rtt > bestRtt + farMarginMs && entry.rtt > farFloorMs;
        const bool slow = measured && entry.rtt > bestRtt + slowMarginMs;
        entry.band = entry.overloaded ? 3 : far ? 2 : slow ? 1 : 0;
    }
}

PoolGroups groupPoolEntries(const QList<ScoredPoolEntry> &scored)
{
    PoolGroups groups;
    for (const ScoredPoolEntry &entry : scored)
        (entry.band == 0 ? groups.preferred : groups.deprioritised).append(entry);
    if (groups.preferred.isEmpty())
        std::swap(groups.preferred, groups.deprioritised);

    // After a swap this holds slow, far and overloaded entries ranked by score alone, so an
    // overloaded 80 comes before a slow 50.
    std::stable_sort(groups.preferred.begin(), groups.preferred.end(),
                     [](const ScoredPoolEntry &a, const ScoredPoolEntry &b) { return a.score > b.score; });
    std::stable_sort(groups.deprioritised.begin(), groups.deprioritised.end(),
                     [](const ScoredPoolEntry &a, const ScoredPoolEntry &b) {
                         return a.band != b.band ? a.band < b.band : a.score > b.score;
                     });
    return groups;
}

qsizetype pickPoolEntry(const QList<ScoredPoolEntry> &preferred, quint64 bits)
{
    double total = 0;
    for (const ScoredPoolEntry &entry : preferred)
        total += entry.score;
    // An empty list gives -1, so callers must rule it out before using the index.
    const qsizetype last = preferred.size() - 1;
    if (total <= 0)
        return last;

    // The top 53 bits as a fraction in [0, 1): every double of that range equally likely.
    double x = double(bits >> 11) * 0x1.0p-53 * total;
    // Scores of 100 and 50 share the range 0 to 150: an x of 120 falls to 20, then to -30, and
    // picks index 1.
    for (qsizetype i = 0; i < preferred.size(); ++i) {
        x -= preferred.at(i).score;
        if (x < 0)
            return i;
    }
    // Rounding kept x from going below 0.
    return last;
}

QList<PoolEntry> orderPoolEntries(QList<ScoredPoolEntry> measured, const PoolDraw &draw)
{
    scorePoolEntries(measured);
    PoolGroups groups = groupPoolEntries(measured);
    if (groups.preferred.isEmpty())
        return {};

    // Every score is at least 1, so the draw always decides.
    const ScoredPoolEntry picked = groups.preferred.takeAt(pickPoolEntry(groups.preferred, draw()));
    qDebug().noquote() << "[IPPOOL] pick" << (picked.address.isEmpty() ? QStringLiteral("hostName") : picked.address)
                       << "weight" << picked.effectiveWeight << "weightEff" << picked.score << "load" << picked.load
                       << "peers" << picked.peers << "share" << picked.share << "rtt" << picked.rtt
                       << QStringLiteral("(band %1 of %2, weighted random)")
                              .arg(groups.preferred.size() + 1)
                              .arg(measured.size());

    QList<PoolEntry> order{picked};
    for (const ScoredPoolEntry &entry : std::as_const(groups.preferred))
        order.append(entry);
    for (const ScoredPoolEntry &entry : std::as_const(groups.deprioritised))
        order.append(entry);
    return order;
}
