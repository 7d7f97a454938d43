// Reports, scans and the user's feedback on their way to the service's report endpoints,
// and the queue of feedback that could not be sent yet.

#include "connectionreportcontroller.h"

#include "gatewaycontroller.h"
#include "gatewayresult.h"
#include "serversmodel.h"
#include "settings.h"
#include "secureqsettings.h"

#include <QJsonDocument>
#include <QLocale>
#include <QSysInfo>
#include <QUuid>
#include <QtDebug>

namespace {

// The %1 is not filled in here; both paths go to postAsync() with the placeholder still in them.
const QString reportPath = QStringLiteral("%1v1/report/block");
const QString scanPath = QStringLiteral("%1v1/report/scan");
constexpr int requestTimeoutMs = 45000;
// The bound itself passes: 399 is not a failure, 400 is the first status that is.
constexpr int failingStatus = 399;

// One name for inserting and removing the auth data, so storedForm() strips exactly what the
// senders put in.
const QString authDataKey = QStringLiteral("auth_data");

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// An answer that is not a JSON object gives an empty object. failedStatusOf() then finds no status
// and returns 0, so a request that ended without an error and with such an answer counts as
// accepted.
QJsonObject answerObject(const QByteArray &answer)
{
    return QJsonDocument::fromJson(answer).object();
}

// A status above 399 in the answer, or 0.
int failedStatusOf(const QJsonObject &answer)
{
    if (!answer.contains(QLatin1String("status")))
        return 0;
    const int status = answer.value(QLatin1String("status")).toInt();
    return status > failingStatus ? status : 0;
}

// The form a feedback envelope is stored in: the auth data is put back when it is sent.
QJsonObject storedForm(QJsonObject envelope)
{
    envelope.remove(authDataKey);
    return envelope;
}

} // namespace

// Reads m_settings without a check, so send() and sendFeedback() test it before any path leads
// here. Each request gets a controller of its own, built from the settings of that moment.
std::shared_ptr<GatewayController> ConnectionReportController::makeGateway() const
{
    return std::make_shared<GatewayController>(m_settings->getGatewayEndpoint(false), m_settings->isDevGatewayEnv(false),
                                               requestTimeoutMs, m_settings->isStrictKillSwitchEnabled(), nullptr,
                                               m_settings->getFallbackGatewayEndpoint(false));
}

// Looks first in the apiConfig of the processed server, then in the stored entry of the same row.
// An empty result means there is nothing to identify the subscription with, and both senders
// refuse to go on.
QJsonObject ConnectionReportController::subscriptionAuthData() const
{
    if (!m_servers)
        return {};
    const int row = m_servers->getProcessedServerIndex();
    QJsonObject auth = m_servers->getServerData(row, QStringLiteral("apiConfig")).toJsonObject().value(authDataKey).toObject();
    const QJsonObject entry = storedEntry(row);
    if (auth.isEmpty())
        auth = entry.value(authDataKey).toObject();
    // An id already present is left alone. Otherwise peerSubscriptionId is taken, and failing that
    // the api_key, provided it parses as a non-null UUID. If neither fits, the auth data goes out
    // without an id.
    if (!auth.contains(QLatin1String("id"))) {
        QString id = entry.value(QLatin1String("peerSubscriptionId")).toString();
        if (id.isEmpty()) {
            const QString apiKey = auth.value(QLatin1String("api_key")).toString();
            if (!QUuid::fromString(apiKey).isNull())
                id = apiKey;
        }
        if (!id.isEmpty())
            auth.insert(QStringLiteral("id"), id);
    }
    return auth;
}

void ConnectionReportController::send()
{
    if (m_sendState == QLatin1String("sending"))
        return;
    // Reports and scans need telemetry to be switched on; sendFeedback() has no such condition, as
    // there the user writes the message on purpose.
    if (!m_settings || !m_settings->isTelemetryEnabled()) {
        setSendState(QStringLiteral("error"), QStringLiteral("telemetry is disabled"));
        return;
    }
    const QJsonObject auth = subscriptionAuthData();
    if (auth.isEmpty()) {
        setSendState(QStringLiteral("error"), QStringLiteral("no subscription auth data"));
        return;
    }
    // An id that is already set is kept, so sending again after a failure carries the same
    // report_id.
    if (m_reportId.isEmpty())
        m_reportId = newId();
    QJsonObject envelope{{authDataKey, auth},
                         {QStringLiteral("report_id"), m_reportId},
                         {QStringLiteral("app"), QJsonObject{{QStringLiteral("version"), appVersion()},
                                                             {QStringLiteral("platform"), QSysInfo::productType()},
                                                             {QStringLiteral("os"), QSysInfo::productVersion()}}}};
    // A scan takes precedence: while m_scan is filled, the report is not sent by this call, even
    // if there is one.
    if (!m_scan.isEmpty()) {
        envelope.insert(QStringLiteral("scan_id"), m_scanId);
        envelope.insert(QStringLiteral("scan"), m_scan);
        sendPayload(scanPath, envelope);
        return;
    }
    if (m_report.isEmpty()) {
        setSendState(QStringLiteral("error"), QStringLiteral("nothing to send"));
        return;
    }
    envelope.insert(QStringLiteral("report"), m_report);
    sendPayload(reportPath, envelope);
}

void ConnectionReportController::sendPayload(const QString &path, const QJsonObject &payload)
{
    // Set before the post, because this state is what makes a second send() return early while the
    // request runs.
    setSendState(QStringLiteral("sending"), QString());
    const std::shared_ptr<GatewayController> gateway = makeGateway();
    qelv::api::awaitGatewayResult(this, gateway, gateway->postAsync(path, payload),
                                  [this](qelv::ErrorCode error, const QByteArray &answer) {
                                      onSendFinished(error, answer);
                                  });
}

void ConnectionReportController::onSendFinished(qelv::ErrorCode error, const QByteArray &answer)
{
    if (error != qelv::ErrorCode::NoError) {
        setSendState(QStringLiteral("error"), QStringLiteral("request failed (%1)").arg(int(error)));
        return;
    }
    // The request itself can succeed while the answer's body carries a failure, so the status
    // inside it is checked as well. For example, a body with status 403 ends as "http 403".
    if (const int status = failedStatusOf(answerObject(answer))) {
        setSendState(QStringLiteral("error"), QStringLiteral("http %1").arg(status));
        return;
    }
    setSendState(QStringLiteral("sent"), QStringLiteral("report accepted"));
}

void ConnectionReportController::sendFeedback(const QString &message, bool attachReport)
{
    if (!m_settings || m_feedbackState == QLatin1String("sending"))
        return;
    // Trimming comes before cutting, so leading blanks do not use up the allowed length. The text
    // may end up empty, which is accepted if a report is to be attached.
    const QString text = message.trimmed().left(maxFeedbackLength);
    if (text.isEmpty() && !attachReport) {
        qWarning() << "[FEEDBACK] refused: empty text";
        setFeedbackState(QStringLiteral("error"), tr("Type a message first"));
        return;
    }
    const QJsonObject auth = subscriptionAuthData();
    if (auth.isEmpty()) {
        qWarning() << "[FEEDBACK] refused: no auth data";
        setFeedbackState(QStringLiteral("error"), tr("Sign in to your subscription to send feedback"));
        return;
    }
    qWarning() << "[FEEDBACK] sending, auth keys:" << auth.keys() << "text len" << text.size();

    const QJsonObject feedback{{QStringLiteral("feedback_id"), newId()},
                               {QStringLiteral("message"), text},
                               {QStringLiteral("lang"), QLocale(m_settings->getAppLanguage()).name().left(2)},
                               {QStringLiteral("attach_report"), attachReport}};
    // The report_id is fresh for each feedback and not the m_reportId that send() uses. Without a
    // wish to attach, or without a finished report, the short header stands in for the report.
    const QJsonObject envelope{{authDataKey, auth},
                               {QStringLiteral("report_id"), newId()},
                               {QStringLiteral("report"),
                                attachReport && !m_report.isEmpty() ? m_report : buildReportHeader()},
                               {QStringLiteral("feedback"), feedback}};
    setFeedbackState(QStringLiteral("sending"), QString());

    // The oldest queued envelope not already on its way goes along; it stays queued until
    // it has been delivered, so a program that ends meanwhile loses nothing.
    for (const QJsonValue &value : m_settings->pendingFeedback()) {
        // Entries are compared without auth data, the same form m_feedbackInFlight holds. The list
        // is needed because a queued envelope can still be on its way after the newer feedback has
        // finished and the state allows another sendFeedback().
        const QJsonObject queued = storedForm(value.toObject());
        if (queued.isEmpty() || m_feedbackInFlight.contains(queued))
            continue;
        // The envelope gets the auth data of now, not that of the time it was written.
        QJsonObject withAuth = queued;
        withAuth.insert(authDataKey, auth);
        m_feedbackInFlight.append(queued);
        postFeedbackPayload(withAuth, true);
        break;
    }
    postFeedbackPayload(envelope, false);
}

// The payload travels into the callback so that a failed envelope can be put back into the queue;
// queued tells whether it came from there or was just written by the user.
void ConnectionReportController::postFeedbackPayload(const QJsonObject &payload, bool queued)
{
    const std::shared_ptr<GatewayController> gateway = makeGateway();
    qelv::api::awaitGatewayResult(this, gateway, gateway->postAsync(reportPath, payload),
                                  [this, payload, queued](qelv::ErrorCode error, const QByteArray &answer) {
                                      onFeedbackFinished(error, answer, payload, queued);
                                  });
}

void ConnectionReportController::onFeedbackFinished(qelv::ErrorCode error, const QByteArray &answer,
                                                    const QJsonObject &envelope, bool queued)
{
    const QJsonObject stored = storedForm(envelope);
    // Read again here rather than carried over from sendFeedback(), since the other request may
    // have changed the queue in the meantime. Changes to this array last only once
    // storeFeedbackQueue() is called.
    QJsonArray queue = m_settings->pendingFeedback();
    if (queued) {
        m_feedbackInFlight.removeOne(stored);
        for (qsizetype i = 0; i < queue.size(); ++i) {
            // Matched by content, because positions may have shifted while the request ran.
            if (storedForm(queue.at(i).toObject()) == stored) {
                queue.removeAt(i);
                break;
            }
        }
    }

    if (error != qelv::ErrorCode::NoError) {
        qWarning() << "[FEEDBACK] transport error" << int(error) << answer.size();
        // A failed envelope goes to the end. With A and B queued, a failure of A leaves B, A, so
        // the next feedback takes B along first.
        queue.append(stored);
        storeFeedbackQueue(queue);
        if (!queued)
            setFeedbackState(QStringLiteral("queued"), tr("No connection — we'll send it later"));
        return;
    }
    // Answered: the gateway has it, whatever it said, and a second post would say the same.
    if (queued)
        storeFeedbackQueue(queue);
    const QJsonObject object = answerObject(answer);
    qWarning() << "[FEEDBACK] answer" << answer.size();
    // The visible state belongs to the message the user has just sent; the outcome of an older
    // envelope must not overwrite it.
    if (queued)
        return;
    if (const int status = failedStatusOf(object)) {
        const QString reason = object.value(QLatin1String("message")).toString();
        if (reason.isEmpty())
            setFeedbackState(QStringLiteral("error"), tr("Send failed (http %1)").arg(status));
        else
            setFeedbackState(QStringLiteral("error"), tr("Send failed: %1").arg(reason));
        return;
    }
    setFeedbackState(QStringLiteral("sent"), tr("Thanks — we got your message"));
}

// Cuts the queue to maxPendingFeedback from the front, strips auth data and writes it out. Two
// entries over the limit means the first two go.
void ConnectionReportController::storeFeedbackQueue(QJsonArray queue)
{
    const qsizetype dropped = queue.size() - maxPendingFeedback;
    if (dropped > 0)
        qWarning() << "[FEEDBACK] queue full, oldest dropped:" << dropped;
    while (queue.size() > maxPendingFeedback)
        queue.removeFirst();
    // Also envelopes an older client stored whole lose their auth data here.
    for (qsizetype i = 0; i < queue.size(); ++i)
        if (queue.at(i).isObject())
            queue.replace(i, storedForm(queue.at(i).toObject()));
    // Synced at once, so that the stored queue does not wait for a later write.
    m_settings->setPendingFeedback(queue);
    m_settings->store()->sync();
}
