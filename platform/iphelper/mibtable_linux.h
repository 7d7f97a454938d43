#pragma once

#include <QList>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <type_traits>

namespace iphelper::mibtable {

// A table of the IP Helper's layout (a count, then the rows) in one block that freeMibTable
// gives back; null when there is no memory. Rows are copied byte for byte, so that their
// addresses compare bytewise as they did.
template<typename Table, typename Row>
Table *allocate(const QList<Row> &rows)
{
    static_assert(std::is_trivially_copyable_v<Row>);
    const size_t size = offsetof(Table, table) + sizeof(Row) * size_t(std::max<qsizetype>(rows.size(), 1));
    auto *table = static_cast<Table *>(calloc(1, size));
    if (!table)
        return nullptr;
    table->numEntries = quint32(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i)
        memcpy(static_cast<void *>(&table->table[i]), &rows.at(i), sizeof(Row));
    return table;
}

} // namespace iphelper::mibtable
