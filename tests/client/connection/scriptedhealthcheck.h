#pragma once

#include "healthcheckcontrollerbase.h"

#include <QString>
#include <QStringList>

#include <utility>

// A run starts when asked unless refuses is set, and ends when the test says so (finish),
// when the controller stops it, or (nothingToProbe) inside its own start, as a run over no
// row does; the results are whatever the test put in the servers model.
class ScriptedHealthCheck : public HealthCheckControllerBase
{
public:
    explicit ScriptedHealthCheck(QStringList *events) : m_events(events) {}
    void startProbe(bool force) override
    {
        m_events->append(force ? QStringLiteral("startProbe forced") : QStringLiteral("startProbe"));
        if (refuses)
            return;
        m_probing = true;
        if (nothingToProbe)
            finish();
    }
    void stopProbe() override
    {
        m_events->append(QStringLiteral("stopProbe"));
        finish();
    }
    bool probing() const override { return m_probing; }
    qint64 lastRunAtMs() const override { return lastRunAt; }

    // The run ends on its own.
    void finish()
    {
        if (!std::exchange(m_probing, false))
            return;
        emit probingFinished();
    }

    bool refuses = false;
    bool nothingToProbe = false;
    qint64 lastRunAt = 0;

private:
    QStringList *m_events;
    bool m_probing = false;
};
