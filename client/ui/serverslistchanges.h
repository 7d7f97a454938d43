#pragma once

#include "serverslistlayout.h"

#include <QList>

#include <atomic>

// What turns one list of lines into the next, as a list model announces it: lines removed,
// lines inserted, and lines that stayed but show something else. The lines that stay are
// the longest run of lines that keep their order, so a group that moves is taken out and
// put in again, and everything else keeps its delegates.
class ServersListChanges
{
public:
    struct Range
    {
        int first = 0;
        int count = 0;
        bool operator==(const Range &other) const = default;
    };

    // Removals from the last to the first, positions in the list before them; then
    // insertions from the first to the last, positions in the new list; then changes,
    // positions in the new list. Applied in that order they turn the old list into the new.
    QList<Range> removed;
    QList<Range> inserted;
    QList<Range> changed;
    // Incomplete: the work was stopped.
    bool stopped = false;

    // More separate changed runs than this are announced as one range over them all.
    static constexpr int maxChangedRanges = 16;

    // A line of `after` that stays unchanged is replaced by the same line of `before`, so
    // that the lines nothing touched stay the objects the view already has.
    static ServersListChanges between(const ServersListItems &before, ServersListItems &after,
                                      const std::atomic<bool> *stop = nullptr);

    bool isEmpty() const { return removed.isEmpty() && inserted.isEmpty() && changed.isEmpty(); }
};
