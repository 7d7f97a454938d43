/*
 * Keeps one latency per row index together with the card it belongs to; lookups compare the card,
 * so an outdated entry needs no removal.
 */
#include "rowlatencytable.h"

int RowLatencyTable::latency(int row, const QString &cardId) const
{
    const auto it = m_rows.constFind(row);
    if (it == m_rows.constEnd() || it->cardId != cardId)
        return noLatency;
    return it->latencyMs;
}

bool RowLatencyTable::offer(int row, const QString &cardId, int latencyMs)
{
    const auto it = m_rows.constFind(row);
    if (it != m_rows.constEnd() && it->cardId == cardId) {
        const int stored = it->latencyMs;
        // A negative value is a failure. With 80 stored, 60 replaces it, while 80 or -1 leaves it
        // alone.
        if (stored < 0 && latencyMs < 0)
            return false;
        if (stored >= 0 && (latencyMs < 0 || latencyMs >= stored))
            return false;
    }
    m_rows.insert(row, RowLatency{cardId, latencyMs});
    return true;
}

void RowLatencyTable::remove(int row)
{
    m_rows.remove(row);
}

bool RowLatencyTable::clear()
{
    if (m_rows.isEmpty())
        return false;
    m_rows.clear();
    return true;
}
