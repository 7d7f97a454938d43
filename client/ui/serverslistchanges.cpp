/*
 * Pairs the lines of two lists by key: equal ends first, then the middle through a hash, where
 * only the longest run in unchanged order counts as staying. What is not paired becomes a removal
 * or an insertion, and paired lines with different content become changes. An early stop returns
 * with the ranges still empty, so they mean nothing unless stopped is false.
 */
#include "serverslistchanges.h"

#include <QHash>

#include <algorithm>

namespace {

// Positions (in `values`) of a longest strictly increasing subsequence, in O(n log n).
QList<qsizetype> longestIncreasingRun(const QList<int> &values)
{
    // For the values 5, 1, 4, 2 this ends as [1, 3]: the 1 at position 1 ends the best run of
    // length 1, the 2 at position 3 the best of length 2.
    QList<qsizetype> tails;        // tails[k]: where the best run of length k + 1 ends
    QList<qsizetype> previous(values.size(), -1);
    for (qsizetype i = 0; i < values.size(); ++i) {
        // The values behind tails ascend, which the binary search needs. An equal value replaces a
        // tail instead of extending the run, so the run stays strict.
        const auto at = std::lower_bound(tails.cbegin(), tails.cend(), values.at(i),
                                         [&values](qsizetype tail, int value) { return values.at(tail) < value; });
        const qsizetype length = at - tails.cbegin();
        if (length > 0)
            previous[i] = tails.at(length - 1);
        if (length == tails.size())
            tails.append(i);
        else
            tails[length] = i;
    }
    QList<qsizetype> run(tails.size());
    // Follows the links back from the end of the longest run; without values k starts at -1 and
    // the loop is skipped.
    for (qsizetype k = tails.size() - 1, i = tails.isEmpty() ? -1 : tails.last(); k >= 0; --k, i = previous.at(i))
        run[k] = i;
    return run;
}

// Runs of set flags as ranges.
QList<ServersListChanges::Range> runsOf(const QList<bool> &flags)
{
    QList<ServersListChanges::Range> runs;
    for (qsizetype i = 0; i < flags.size(); ++i) {
        if (!flags.at(i))
            continue;
        if (!runs.isEmpty() && runs.last().first + runs.last().count == i)
            ++runs.last().count;
        else
            runs.append({int(i), 1});
    }
    return runs;
}

} // namespace

ServersListChanges ServersListChanges::between(const ServersListItems &before, ServersListItems &after,
                                               const std::atomic<bool> *stop)
{
    ServersListChanges changes;
    const auto stopped = [&] {
        changes.stopped = stop && stop->load(std::memory_order_relaxed);
        return changes.stopped;
    };

    // Every line counts as removed or inserted until stays() pairs it.
    QList<bool> oldGoes(before.size(), true);
    QList<bool> newComes(after.size(), true);
    QList<bool> newChanged(after.size(), false);
    const auto stays = [&](qsizetype oldIndex, qsizetype newIndex) {
        oldGoes[oldIndex] = false;
        newComes[newIndex] = false;
        const ServersListItemPtr &was = before.at(oldIndex);
        ServersListItemPtr &is = after[newIndex];
        if (was == is || *was == *is)
            is = was;
        else
            newChanged[newIndex] = true;
    };

    // Most changes touch a few lines: the lines before and after them are the same in both
    // lists and need no look-up.
    const qsizetype common = std::min(before.size(), after.size());
    qsizetype prefix = 0;
    while (prefix < common && before.at(prefix)->key == after.at(prefix)->key) {
        stays(prefix, prefix);
        ++prefix;
    }
    qsizetype suffix = 0;
    // The bound keeps lines the prefix took from being paired again and, for two identical lists,
    // the index from falling below 0.
    while (suffix < common - prefix
           && before.at(before.size() - 1 - suffix)->key == after.at(after.size() - 1 - suffix)->key) {
        stays(before.size() - 1 - suffix, after.size() - 1 - suffix);
        ++suffix;
    }
    if (stopped())
        return changes;

    QHash<QString, int> newPosition;
    newPosition.reserve(after.size() - prefix - suffix);
    for (qsizetype i = prefix; i < after.size() - suffix; ++i)
        newPosition.insert(after.at(i)->key, int(i));

    // Old lines in between that are still there, by their place in the new list.
    QList<qsizetype> oldOfCandidate;
    QList<int> positions;
    for (qsizetype i = prefix; i < before.size() - suffix; ++i) {
        const auto found = newPosition.constFind(before.at(i)->key);
        if (found != newPosition.constEnd()) {
            oldOfCandidate.append(i);
            positions.append(*found);
        }
    }
    if (stopped())
        return changes;
    // Lines outside the run keep both flags and so move: X Y Z becoming Y Z X gives the positions
    // 2, 0, 1, Y and Z stay, and X is removed at 0 and inserted at 2.
    for (const qsizetype candidate : longestIncreasingRun(positions))
        stays(oldOfCandidate.at(candidate), positions.at(candidate));
    if (stopped())
        return changes;

    changes.removed = runsOf(oldGoes);
    // From the back, so that a removal does not shift the ranges still to come.
    std::reverse(changes.removed.begin(), changes.removed.end());
    changes.inserted = runsOf(newComes);
    changes.changed = runsOf(newChanged);
    if (changes.changed.size() > maxChangedRanges) {
        const Range &first = changes.changed.first();
        const Range &last = changes.changed.last();
        // Ranges from {3, 1} to {40, 2} become {3, 39}, since 40 + 2 - 3 = 39.
        changes.changed = {{first.first, last.first + last.count - first.first}};
    }
    return changes;
}
