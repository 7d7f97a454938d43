// The record of each attempt's outcome, for the connection report.

#include "connectioncontroller.h"

#include "serversmodel.h"
#include "settings.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Appends one JSON object for each recorded attempt to the list in the settings, drops the oldest
// entries past the limit and stores the list again as compact text. Endpoint, port and waiting
// time come from the state that the last dial left in the controller, so nothing is recorded
// before an endpoint is known.
constexpr int attemptRecordLimit = 20;

} // namespace

void ConnectionController::recordAttempt(const QString &outcome, const QString &detail)
{
    if (!m_settings || m_currentEndpoint.isEmpty())
        return;

    QJsonObject record;
    record.insert(QStringLiteral("at"), QDateTime::fromMSecsSinceEpoch(nowMs(), Qt::UTC).toString(Qt::ISODate));
    record.insert(QStringLiteral("address"), m_currentEndpoint);
    const int poolRow = m_serversModel ? currentPoolRow() : -1;
    int port = m_currentPort;
    // A port below 1 is replaced by the row's own port, but only when a model and a current row
    // exist; otherwise it is recorded as it stands.
    if (port <= 0 && poolRow >= 0)
        port = m_serversModel->serverPort(poolRow);
    record.insert(QStringLiteral("port"), port);
    if (poolRow >= 0)
        record.insert(QStringLiteral("protocol"),
                      m_serversModel->data(poolRow, ServersModel::ServiceProtocolRole).toString());
    record.insert(QStringLiteral("outcome"), outcome);
    // dialPoolAddress starts this clock, so the time runs from the dial. Without a started clock
    // the key is left out.
    if (m_attemptClock.isValid())
        record.insert(QStringLiteral("waited_ms"), m_attemptClock.elapsed());
    if (!detail.isEmpty())
        record.insert(QStringLiteral("detail"), detail);

    // Anything unreadable counts as an empty list.
    QJsonArray attempts = QJsonDocument::fromJson(m_settings->connectAttempts().toUtf8()).array();
    attempts.append(record);
    // With 20 records stored, the append makes 21 and one removal at the front brings the list
    // back to 20.
    while (attempts.size() > attemptRecordLimit)
        attempts.removeFirst();
    m_settings->setConnectAttempts(QString::fromUtf8(QJsonDocument(attempts).toJson(QJsonDocument::Compact)));
}
