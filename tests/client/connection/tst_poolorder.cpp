// The dial order of a row's pool addresses: scores from load, peers and weight, bands from
// round trips, the two stable sorts and the weighted draw of the first address.

#include "messagelog.h"
#include "poolorder.h"

#include <QHash>
#include <QRandomGenerator64>
#include <QTest>

#include <cmath>

namespace {

// One address as a row describes it. A load, peer count or round trip of -1 means that nothing was
// measured, which differs from 0: a peer count of 0 earns the peer factor 2 in one of the rows
// below.
struct Measure
{
    const char *address;
    int weight;
    double load;
    double peers;
    int rtt;
};

// Keeps the order of the rows, which the checks by index in scoresAndBands rely on. Every entry
// gets port 443, the value that order() looks for afterwards.
QList<ScoredPoolEntry> measured(const QList<Measure> &measures)
{
    QList<ScoredPoolEntry> entries;
    for (const Measure &m : measures) {
        ScoredPoolEntry entry = ScoredPoolEntry::from(PoolEntry{1, QLatin1String(m.address), 443, m.weight});
        entry.load = m.load;
        entry.peers = m.peers;
        entry.rtt = m.rtt;
        entries.append(entry);
    }
    return entries;
}

// An entry without an address becomes "(host)", so that it stays visible when a failed comparison
// prints the list.
QStringList addresses(const QList<PoolEntry> &entries)
{
    QStringList result;
    for (const PoolEntry &entry : entries)
        result << (entry.address.isEmpty() ? QStringLiteral("(host)") : entry.address);
    return result;
}

// The 64 random bits whose top 53 bits give this fraction of [0, 1).
quint64 bitsOfFraction(double fraction)
{
    // The fraction must be below 1. 0.5 becomes 2^52 and, shifted, 2^63, but 1.0 would become 2^53
    // and be shifted out of the 64 bits, leaving 0: the lowest draw instead of the highest.
    return quint64(std::ldexp(fraction, 53)) << 11;
}

// The three addresses of the worked example: A busy enough to matter, B overloaded, C far.
const QList<Measure> workedExample = {
    {"A", 100, 0.2, 10, 30},
    {"B", 100, 0.7, 30, 60},
    {"C", 50, -1, -1, 250},
};

} // namespace

class TestPoolOrder : public QObject
{
    Q_OBJECT

private slots:
    void scoresAndBands_data();
    void scoresAndBands();
    void order_data();
    void order();
    void equalScoresGiveEqualOdds();
};

void TestPoolOrder::scoresAndBands_data()
{
    QTest::addColumn<QList<Measure>>("measures");
    QTest::addColumn<QList<double>>("scores");
    QTest::addColumn<QList<int>>("bands");
    QTest::addColumn<QList<double>>("shares");

    // Shares are parts of the measured peers only: 10 and 30 of 40 give 0.25 and 0.75, and twice
    // what is left gives the factors 1.5 and 0.5. C has no figure, so its share stays -1 and its
    // score is its plain weight.
    QTest::newRow("worked example: A 1.5 x 0.8 x 100, B 0.5 x 0.3 x 100 overloaded, C its weight and far")
        << workedExample << QList<double>{120, 15, 50} << QList<int>{0, 3, 2} << QList<double>{0.25, 0.75, -1};
    // With a best of 30, 70 is still in band 0 and 71 is already in band 1.
    QTest::newRow("190 ms against a best of 30 is slow, not far (not above 200)")
        << QList<Measure>{{"A", 100, -1, -1, 30}, {"B", 100, -1, -1, 190}, {"C", 100, -1, -1, 70},
                          {"D", 100, -1, -1, 71}}
        << QList<double>{100, 100, 100, 100} << QList<int>{0, 1, 0, 1} << QList<double>{-1, -1, -1, -1};
    // The 900 ms are the only figure, so there is no faster one to call them slow against.
    QTest::newRow("no round trip measured: no band")
        << QList<Measure>{{"A", 100, -1, -1, -1}, {"B", 100, -1, -1, 900}} << QList<double>{100, 100}
        << QList<int>{0, 0} << QList<double>{-1, -1};
    // A peer share needs two figures to compare. Taken alone, the 50 peers would be the whole sum,
    // a share of 1, and the node would lose score just for being the one that reports.
    QTest::newRow("one node with a peer figure: no peer factor; a full node keeps 0.15 of its weight")
        << QList<Measure>{{"A", 100, 1.0, 50, -1}, {"B", 100, -1, -1, -1}} << QList<double>{15, 100}
        << QList<int>{3, 0} << QList<double>{-1, -1};
    // A share of 1 leaves a factor of 0, which is held at 0.1, so B scores 10. C's weight of 1
    // times a load factor below 1 is raised to 1.
    QTest::newRow("peer factor 2 for an empty node of two, at least 0.1 for a full one; scores at least 1")
        << QList<Measure>{{"A", 100, -1, 0, -1}, {"B", 100, -1, 99, -1}, {"C", 1, 0.99, -1, -1}}
        << QList<double>{200, 10, 1} << QList<int>{0, 0, 3} << QList<double>{0, 1, -1};
    QTest::newRow("an address of no weight weighs 100, one without address 100 whatever it says")
        << QList<Measure>{{"A", 0, -1, -1, -1}, {"", 7, -1, -1, -1}} << QList<double>{100, 100} << QList<int>{0, 0}
        << QList<double>{-1, -1};
}

void TestPoolOrder::scoresAndBands()
{
    QFETCH(QList<Measure>, measures);
    QFETCH(QList<double>, scores);
    QFETCH(QList<int>, bands);
    QFETCH(QList<double>, shares);

    QList<ScoredPoolEntry> entries = measured(measures);
    scorePoolEntries(entries);
    // Has to stop the test before the loop reads the expected values by index.
    QCOMPARE(entries.size(), scores.size());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QVERIFY2(qFuzzyCompare(entries.at(i).score, scores.at(i)),
                 qPrintable(QStringLiteral("entry %1 scored %2").arg(i).arg(entries.at(i).score)));
        QCOMPARE(entries.at(i).band, bands.at(i));
        QCOMPARE(entries.at(i).overloaded, bands.at(i) == 3);
        // qFuzzyCompare is of no use when a value is 0, and shares can be 0 or -1. Adding 2 moves
        // them to 2 and 1; adding 1 would only move the problem to -1.
        QVERIFY(qFuzzyCompare(entries.at(i).share + 2, shares.at(i) + 2));
    }
}

void TestPoolOrder::order_data()
{
    QTest::addColumn<QList<Measure>>("measures");
    QTest::addColumn<double>("fraction");
    QTest::addColumn<QStringList>("expected");

    // Even x = 0.99 x 120 = 118.8 stays inside A's 120, because the scores of the other two bands
    // take no part in the draw.
    QTest::newRow("worked example: A alone is preferred, then C (far) before B (overloaded)")
        << workedExample << 0.99 << QStringList{"A", "C", "B"};
    // Sorted by score the ranges end at 60, 90 and 100, so 65 falls into the second. The picked
    // entry moves to the front and the others stay in score order.
    QTest::newRow("scores 60, 30, 10 and the fraction 0.65: x = 65 picks the second")
        << QList<Measure>{{"ten", 10, -1, -1, -1}, {"sixty", 60, -1, -1, -1}, {"thirty", 30, -1, -1, -1}} << 0.65
        << QStringList{"thirty", "sixty", "ten"};
    QTest::newRow("the fraction 0 picks the highest score")
        << QList<Measure>{{"ten", 10, -1, -1, -1}, {"sixty", 60, -1, -1, -1}, {"thirty", 30, -1, -1, -1}} << 0.0
        << QStringList{"sixty", "thirty", "ten"};
    // 1 - 2^-53 is the largest fraction that 53 bits can give: x stays just below 100, past 60 and
    // 90.
    QTest::newRow("the largest fraction picks the last")
        << QList<Measure>{{"ten", 10, -1, -1, -1}, {"sixty", 60, -1, -1, -1}, {"thirty", 30, -1, -1, -1}}
        << (1.0 - std::ldexp(1.0, -53)) << QStringList{"ten", "sixty", "thirty"};
    QTest::newRow("equal scores keep their order")
        << QList<Measure>{{"a", 50, -1, -1, -1}, {"b", 50, -1, -1, -1}, {"c", 50, -1, -1, -1}} << 0.0
        << QStringList{"a", "b", "c"};
    // The load leaves b 40, c 20 and a 15, the last by the floor of 0.15. x = 0.6 x 75 = 45 is
    // past b's 40 and falls to c.
    QTest::newRow("every entry overloaded: all preferred, the draw over all of them")
        << QList<Measure>{{"a", 100, 0.9, -1, -1}, {"b", 100, 0.6, -1, -1}, {"c", 100, 0.8, -1, -1}} << 0.6
        << QStringList{"c", "b", "a"};
    // The band outranks the score: "slow" with 10 comes before "far-high" with 90, and
    // "overloaded" comes last although its round trip equals the best.
    QTest::newRow("deprioritised by band, then by score")
        << QList<Measure>{{"best", 100, -1, -1, 20},  {"overloaded", 100, 0.7, -1, 20},
                          {"far-low", 10, -1, -1, 400}, {"slow", 10, -1, -1, 100},
                          {"far-high", 90, -1, -1, 300}}
        << 0.5 << QStringList{"best", "slow", "far-high", "far-low", "overloaded"};
}

void TestPoolOrder::order()
{
    QFETCH(QList<Measure>, measures);
    QFETCH(double, fraction);
    QFETCH(QStringList, expected);

    int draws = 0;
    // Counting the calls shows that one order takes exactly one random number, even when a single
    // entry is preferred and the result is already fixed.
    const QList<PoolEntry> order = orderPoolEntries(measured(measures), [&] {
        ++draws;
        return bitsOfFraction(fraction);
    });
    QCOMPARE(addresses(order), expected);
    QCOMPARE(draws, 1);
    // The entries come back as they went in.
    for (const PoolEntry &entry : order)
        QCOMPARE(entry.port, 443);
}

// Four addresses brought down to the floor score of 1 each: over many draws from a seeded
// generator each comes first about a quarter of the time.
void TestPoolOrder::equalScoresGiveEqualOdds()
{
    const QList<ScoredPoolEntry> entries =
        measured({{"a", 1, -1, -1, -1}, {"b", 1, -1, -1, -1}, {"c", 1, -1, -1, -1}, {"d", 1, -1, -1, -1}});
    // The fixed seed makes the counts the same on each run, so the limit below cannot fail by
    // chance now and then.
    QRandomGenerator64 generator(20261219);
    const int rounds = 40000;
    QHash<QString, int> first;
    // Each order logs its pick.
    const testsupport::MessageLog quiet;
    for (int i = 0; i < rounds; ++i)
        ++first[orderPoolEntries(entries, [&] { return generator.generate(); }).constFirst().address];

    // A chi-square of 3 degrees of freedom above 16.27 has odds below 1 in 1000.
    double chiSquare = 0;
    const double expected = rounds / 4.0;
    for (const char *address : {"a", "b", "c", "d"}) {
        // An address that never came first is missing from the hash and counts as 0, which alone
        // adds 10000 to the sum.
        const int seen = first.value(QLatin1String(address));
        // With 10000 expected for each, counts of 10100, 9900, 10000 and 10000 give 1 + 1 + 0 + 0
        // = 2.
        chiSquare += (seen - expected) * (seen - expected) / expected;
    }
    QVERIFY2(chiSquare < 16.27, qPrintable(QStringLiteral("chi-square %1").arg(chiSquare)));
}

QTEST_GUILESS_MAIN(TestPoolOrder)
#include "tst_poolorder.moc"
