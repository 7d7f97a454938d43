#pragma once

#include "poolentry.h"

#include <QList>

#include <functional>

// Ordering the addresses of a row's IP pool: each is scored from the service's node load
// and peer count and from its measured round trip, sorted into a preferred group and a
// deprioritised one, and the first address is drawn at random in proportion to its score.

// One address while it is scored; never stored.
struct ScoredPoolEntry : PoolEntry
{
    // Milliseconds; negative without a usable measurement.
    int rtt = -1;
    int effectiveWeight = 100;
    // Node utilisation 0..1; negative without a value.
    double load = -1;
    // The node's peer figure; negative without a value.
    double peers = -1;
    // Share of the pool's peers; negative when not computed.
    double share = -1;
    double score = 100;
    bool overloaded = false;
    // 0 preferred, 1 slow, 2 far, 3 overloaded.
    int band = 0;

    // Not yet measured: an entry without address weighs 100 whatever it says.
    static ScoredPoolEntry from(const PoolEntry &entry);
};

// Each call gives 64 random bits.
using PoolDraw = std::function<quint64()>;

// Scores, the overloaded flags, the peer shares and the bands, from the measured rtt,
// load and peers of every entry.
void scorePoolEntries(QList<ScoredPoolEntry> &entries);

struct PoolGroups
{
    // By score, highest first.
    QList<ScoredPoolEntry> preferred;
    // By band, lowest first, then by score, highest first.
    QList<ScoredPoolEntry> deprioritised;
};
// Groups scored entries; both sorts keep the given order among equal keys. With no entry
// of band 0 every entry is preferred.
PoolGroups groupPoolEntries(const QList<ScoredPoolEntry> &scored);

// The index in the preferred group picked by 64 random bits, in proportion to the scores.
qsizetype pickPoolEntry(const QList<ScoredPoolEntry> &preferred, quint64 bits);

// The dial order of measured entries: the pick, the rest of the preferred group, then the
// deprioritised group. The draw is asked once.
QList<PoolEntry> orderPoolEntries(QList<ScoredPoolEntry> measured, const PoolDraw &draw);
