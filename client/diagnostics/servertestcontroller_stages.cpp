// The measuring stages and the results as far as they stand: the handshake and speed stages
// and the results rows and report are not built yet. Until then a pass hands every target
// on unmeasured, so that its run control, targets and log work end to end.

#include "servertestcontroller.h"

#include <QJsonArray>
#include <QJsonDocument>

void ServerTestController::startHandshakes()
{
    m_handshakeQueue.clear();
    m_handshakesInFlight = 0;
    nextStage();
}

void ServerTestController::startSpeedPass()
{
    m_speedIndex = int(m_targets.size());
    nextStage();
}

QString ServerTestController::buildSummary() const
{
    return QStringLiteral("[SERVERTEST] --- results ---");
}

QVariantList ServerTestController::results() const
{
    return {};
}

QString ServerTestController::reportJson() const
{
    return QString::fromUtf8(QJsonDocument(QJsonArray()).toJson(QJsonDocument::Indented));
}
