#pragma once

#include "connectiontimers.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <functional>

// Waits that end only when the test says so; each one asked for is noted as "after <ms>".
class ManualConnectionTimers : public ConnectionTimers
{
public:
    explicit ManualConnectionTimers(QStringList *events) : m_events(events) {}

    void singleShot(int milliseconds, std::function<void()> work) override
    {
        m_events->append(QStringLiteral("after %1").arg(milliseconds));
        m_pending.append({milliseconds, std::move(work)});
    }
    void startRepeating(int milliseconds) override
    {
        m_events->append(QStringLiteral("every %1").arg(milliseconds));
        m_repeatingMs = milliseconds;
    }
    void stopRepeating() override { m_repeatingMs = 0; }
    bool isRepeating() const override { return m_repeatingMs > 0; }
    int repeatingMs() const { return m_repeatingMs; }

    // Ends the earliest wait of that length as its time would; false when there is none.
    bool fire(int milliseconds)
    {
        for (qsizetype i = 0; i < m_pending.size(); ++i) {
            if (m_pending.at(i).first != milliseconds)
                continue;
            const std::function<void()> work = m_pending.takeAt(i).second;
            work();
            return true;
        }
        return false;
    }
    // One period of the repeating wait, when it runs.
    bool fireRepeating()
    {
        if (m_repeatingMs <= 0)
            return false;
        emit repeatingTimeout();
        return true;
    }

private:
    QStringList *m_events;
    QList<QPair<int, std::function<void()>>> m_pending;
    int m_repeatingMs = 0;
};
