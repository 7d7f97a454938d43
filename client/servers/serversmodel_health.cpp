/*
 * Passes latency measurements of rows to m_rowLatency and tells the list to redraw only the
 * latency role, and only when that store reports a change.
 */
#include "serversmodel.h"

void ServersModel::setHealthResult(int serverIndex, int latencyMs)
{
    setHealthResult(serverIndex, latencyMs, QString());
}

void ServersModel::setHealthResult(int serverIndex, int latencyMs, const QString &cardId)
{
    if (!isRow(serverIndex))
        return;
    const QString rowCard = rowAt(serverIndex).value(QLatin1String("peerCardId")).toString();
    // A null card id, as the shorter overload passes, means the row's current card. An empty but
    // non-null id is compared as given, so it matches only rows without a card.
    const QString card = cardId.isNull() ? rowCard : cardId;
    // A measurement of a card the row no longer dials says nothing about the row.
    if (card != rowCard)
        return;
    if (m_rowLatency.offer(serverIndex, card, latencyMs))
        emit dataChanged(index(serverIndex, 0), index(serverIndex, 0), {HealthLatencyRole});
}

void ServersModel::clearHealthResults()
{
    if (m_rowLatency.clear() && !m_rows.isEmpty())
        emit dataChanged(index(0, 0), index(m_rows.size() - 1, 0), {HealthLatencyRole});
}
