#pragma once

// The benchmark program: each case measures a piece of the project against its floor, the
// bare work the piece cannot avoid, side by side in one run and for several sizes, so the
// ratio says how much the project adds and the sizes show how its cost grows.
//
// Adding a case: in a cases_<area>.cpp of this folder (every .cpp here is built in),
//
//     VELMORIN_BENCH_CASE(myCase, "what is measured", "what the floor is", {10, 1000})
//     {
//         // Prepare everything for one size here; it is not timed.
//         auto data = std::make_shared<Data>(size);
//         return bench::Run{
//             [data] { /* the project's code */ },
//             [data] { /* the floor */ },
//         };
//     }
//
// The body receives `int size` and returns a bench::Run. The runner times project and
// floor alternately (one warm-up each, then at least five rounds each, more while the
// case is quick) and prints their medians and the ratio. A Run may also give an
// `extra` text, read after the rounds (the longest GUI-thread stall, a count).

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTimer>

#include <functional>

namespace bench {

struct Run
{
    std::function<void()> project;
    std::function<void()> floor;
    std::function<QString()> extra = {};
    // Untimed work around each timed call: bringing a tunnel up before its teardown is
    // timed, taking it down after its start was.
    std::function<void()> beforeProject = {};
    std::function<void()> afterProject = {};
    std::function<void()> beforeFloor = {};
    std::function<void()> afterFloor = {};
    // Set when the case cannot run here (no root, a missing tool): printed in its place.
    QString skipped = {};
};

using Prepare = std::function<Run(int size)>;

struct Case
{
    const char *name;
    const char *what;
    const char *floorWhat;
    QList<int> sizes;
    Prepare prepare;
};

// Registers a case; called through VELMORIN_BENCH_CASE before main runs.
bool addCase(Case c);
const QList<Case> &cases();

// The longest gap between two ticks of a 1 ms timer on the calling thread's event loop
// while it runs: how long that thread could not answer, the user's window frozen.
class StallMeter
{
public:
    StallMeter();
    void start();
    void stop();
    // Over every start/stop span since the last reset, in milliseconds.
    double longestGapMs() const { return m_longestNs / 1e6; }
    void reset() { m_longestNs = 0; }

private:
    void tick();

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_longestNs = 0;
};

// Runs the calling thread's event loop until done() holds or timeoutMs have passed;
// false on the timeout.
bool waitUntil(const std::function<bool()> &done, int timeoutMs = 60000);

} // namespace bench

#define VELMORIN_BENCH_CASE(id, what, floorWhat, ...)                                            \
    static bench::Run id(int size);                                                            \
    static const bool id##Registered = bench::addCase({#id, what, floorWhat, __VA_ARGS__, id});  \
    static bench::Run id([[maybe_unused]] int size)
