#pragma once

#include "retrytimer.h"

#include <QString>
#include <QStringList>

// A retry wait that ends only when the test says so. Each start is noted in the test's
// event list as "wait <milliseconds>", so the spacing asked for shows among the events.
class ManualRetryTimer : public RetryTimer
{
public:
    explicit ManualRetryTimer(QStringList *events) : m_events(events) {}

    void start(int milliseconds) override
    {
        m_active = true;
        m_events->append(QStringLiteral("wait %1").arg(milliseconds));
    }
    void stop() override { m_active = false; }
    bool isActive() const override { return m_active; }

    // Ends the wait as its time would.
    void fire()
    {
        m_active = false;
        emit timeout();
    }

private:
    QStringList *m_events;
    bool m_active = false;
};
