#pragma once

#include <QString>

// One candidate row of automatic server selection.
struct AutoCandidate
{
    // The row when the list was built; found again by identity before each dial, since the
    // server list may have changed meanwhile.
    int row = -1;
    // Service preference 0-6, lower is better.
    int tier = 6;
    // Milliseconds of the row's last health probe; -1 probe failed, -2 no result.
    int latency = -2;
    // The row's selection identity; empty for rows without one.
    QString identity;
};
