// The speed stage and the results as far as they stand: neither is built yet. Until then a
// pass ends after its handshakes, so that its run control, targets and log work end to end.

#include "servertestcontroller.h"

#include <QJsonArray>
#include <QJsonDocument>

void ServerTestController::startSpeedPass()
{
    m_speedIndex = int(m_targets.size());
    nextStage();
}
