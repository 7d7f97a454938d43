#pragma once

#include <QHash>
#include <QString>

// The best latency measured for each server row, tied to the peer card the row dialled
// when it was measured. Lives in memory only; a row whose card changed reads as
// unmeasured.
class RowLatencyTable
{
public:
    static constexpr int noLatency = -2;

    // The stored latency when the row's entry belongs to cardId, else noLatency.
    int latency(int row, const QString &cardId) const;

    // Keeps the smallest success per row and card: a success replaces a failure, a
    // failure never replaces a success, another card starts afresh. Returns whether
    // the entry changed.
    bool offer(int row, const QString &cardId, int latencyMs);

    void remove(int row);
    // Returns whether anything was dropped.
    bool clear();
    bool isEmpty() const { return m_rows.isEmpty(); }

private:
    struct RowLatency
    {
        QString cardId;
        int latencyMs = noLatency;
    };

    QHash<int, RowLatency> m_rows;
};
