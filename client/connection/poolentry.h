#pragma once

#include <QString>

// One address of a row's IP pool, as the pool walk dials it.
struct PoolEntry
{
    int row = -1;
    // Empty: the row's own host.
    QString address;
    // 0 or less: the row's own port.
    int port = 0;
    int weight = 100;
};
