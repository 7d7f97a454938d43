#pragma once

#include <QObject>
#include <QtGlobal>

// What automatic server selection asks of the health checks: a run over every server row,
// its end, and when the last one started. The results land in the servers model. The
// controller lives above this folder and implements these; the connection controller
// holds it without owning it. GUI thread only.
class HealthCheckControllerBase : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~HealthCheckControllerBase() override = default;

    // Starts a run over every row; refused while one is being started or a tunnel is up,
    // and without force at most once per 30 s. A run with nothing to probe ends at once.
    virtual void startProbe(bool force) = 0;
    // Ends a run: pending probes dropped, probingFinished emitted when it was probing.
    virtual void stopProbe() = 0;
    virtual bool probing() const = 0;
    // Milliseconds since the epoch when the last run started; 0 before the first.
    virtual qint64 lastRunAtMs() const = 0;

signals:
    void probingFinished();
};
