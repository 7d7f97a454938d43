// The speed stage and the results as far as they stand: neither is built yet. Until then a
// pass ends after its handshakes, so that its run control, targets and log work end to end.

#include "servertestcontroller.h"

#include <QJsonArray>
#include <QJsonDocument>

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
