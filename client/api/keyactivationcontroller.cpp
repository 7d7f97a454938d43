/*
 * Checks activation keys against the API host and redeems them, reporting each outcome by signal.
 * A check either stops for the user's confirmation or goes straight on to activation, depending on
 * a flag carried through its callbacks. Activation posts the key; when the reply leaves open
 * whether the key was redeemed, a second check decides the outcome instead of a second post.
 * Replies are reduced to error, status and body before they are judged, and both kinds of answer
 * go through the same parser.
 */
#include "keyactivationcontroller.h"

#include "threadnetworkmanager.h"

#include "buildconstants.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QUrl>

namespace {

// The encoded key is appended directly, so the parameter has to stay last.
const QString checkPath = QStringLiteral("/key/validate?key=");
const QString activationPath = QStringLiteral("/v1/activate");

constexpr int httpBadRequest = 400;
constexpr int httpNotFound = 404;
constexpr int httpServerError = 500;
constexpr int httpServiceUnavailable = 503;

// How a reply ended; the error text is not kept, since Qt's names the URL and so the key.
struct ReplyEnd
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    // Stays 0 when no HTTP response arrived, which onActivationFinished takes as a sign that the
    // answer may be lost.
    int status = 0;
    QByteArray answer;
};

// Empties the reply and schedules its deletion, so it is called once per reply and callers work
// with the returned copy only.
ReplyEnd takeReply(QNetworkReply *reply)
{
    reply->deleteLater();
    return {reply->error(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
}

void logFailure(const char *what, const ReplyEnd &end)
{
    // valueToKey returns null for a value without a name, hence the fallback text below. Of the
    // body only the size is logged.
    const char *name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(end.error);
    qWarning().noquote() << what << (name ? name : "unknown error") << "status:" << end.status
                         << "response:" << end.answer.size() << "bytes";
}

QNetworkRequest jsonRequest(const QUrl &url, int transferTimeoutMs)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeoutMs);
    request.setRawHeader(QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json"));
    return request;
}

} // namespace

KeyActivationController::KeyActivationController(QObject *parent)
    : QObject(parent), m_apiHost(QString::fromLatin1(qelv::build::apiHost))
{
}

QString KeyActivationController::baseUrl() const
{
    return QStringLiteral("https://") + m_apiHost;
}

// Accepts two shapes of answer: the fields under response.instance.Key, or directly under
// response. Missing fields, and text that is no JSON, give an empty id, false and 0 rather than an
// error, so callers have to check the id themselves.
KeyActivationController::KeyState KeyActivationController::readKeyState(const QByteArray &answer)
{
    const QJsonObject response = QJsonDocument::fromJson(answer).object().value(QLatin1String("response")).toObject();
    const QJsonObject key =
        response.value(QLatin1String("instance")).toObject().value(QLatin1String("Key")).toObject();
    const QJsonObject fields = key.isEmpty() ? response : key;

    KeyState state;
    state.subscriptionId = fields.value(QLatin1String("subscription_id")).toString();
    state.activated = fields.value(QLatin1String("activated")).toBool();
    // Only the exact text "lite" sets this; a missing or different kind counts as not lite.
    state.isLite = fields.value(QLatin1String("kind")).toString() == QLatin1String("lite");
    state.trafficGib = fields.value(QLatin1String("traffic_gib")).toInt();
    state.days = fields.value(QLatin1String("days")).toInt();
    return state;
}

QNetworkReply *KeyActivationController::sendCheck(const QString &code) const
{
    // Every byte but the unreserved ones is encoded, so nothing in a key can end the
    // parameter or start another.
    const QByteArray url =
        (baseUrl() + checkPath).toUtf8() + QUrl::toPercentEncoding(code);
    return qelv::threadNetworkManager()->get(jsonRequest(QUrl::fromEncoded(url, QUrl::StrictMode), m_transferTimeoutMs));
}

// A key that passes this check is redeemed without a further question.
void KeyActivationController::validateKey(const QString &code)
{
    checkKey(code, true);
}

// Here a valid key is only reported with keyConfirmationRequired; redeeming it takes a separate
// call to activateKey.
void KeyActivationController::validateExternalKey(const QString &code)
{
    checkKey(code, false);
}

void KeyActivationController::checkKey(const QString &code, bool redeemAtOnce)
{
    // A call from another thread is queued to the controller's own thread, where the request is
    // made and the signals are emitted.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, code, redeemAtOnce] { checkKey(code, redeemAtOnce); }, Qt::QueuedConnection);
        return;
    }
    QNetworkReply *reply = sendCheck(code);
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, code, redeemAtOnce] { onCheckFinished(reply, code, redeemAtOnce); });
}

void KeyActivationController::onCheckFinished(QNetworkReply *reply, const QString &code, bool redeemAtOnce)
{
    const ReplyEnd end = takeReply(reply);
    if (end.error != QNetworkReply::NoError) {
        logFailure("[KEY] validate failed:", end);
        // Status 400 alone does not mean a typo: the body has to say so as well, and any other 400
        // ends in the general connection message.
        if (end.status == httpBadRequest && end.answer.contains("Key is not valid"))
            emit keyErrorOccurred(tr("Check the key — looks like a typo"));
        else if (end.status == httpNotFound)
            emit keyErrorOccurred(tr("This key does not exist"));
        else
            emit keyErrorOccurred(tr("Connection failed, try again"));
        return;
    }

    const KeyState state = readKeyState(end.answer);
    // Tested before redeemAtOnce, so neither entry point tries to redeem a key that is already
    // activated. With a subscription id the key is reported as linked, without one as an error.
    if (state.activated) {
        if (!state.subscriptionId.isEmpty())
            emit keyAlreadyLinked(state.subscriptionId);
        else
            emit keyErrorOccurred(tr("Key is already activated"));
        return;
    }
    if (!redeemAtOnce) {
        emit keyConfirmationRequired(code, state.days, state.trafficGib, state.isLite);
        return;
    }
    // Emitted before the activation request goes out, so listeners learn the key's days and
    // traffic first; keyActivated or an error follows later.
    emit keyValidationPassed(code, state.days, state.trafficGib, state.isLite);
    activateKey(code, QString());
}

void KeyActivationController::activateKey(const QString &code)
{
    activateKey(code, QString());
}

// An empty email is sent as JSON null. If the service then answers that it needs one,
// emailRequired is emitted and the caller can call this again with the address.
void KeyActivationController::activateKey(const QString &code, const QString &email)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, code, email] { activateKey(code, email); }, Qt::QueuedConnection);
        return;
    }
    const QJsonObject body{
        {QStringLiteral("code"), code},
        {QStringLiteral("email"), email.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(email)},
        {QStringLiteral("subscription_id"), QJsonValue(QJsonValue::Null)},
    };
    QNetworkRequest request = jsonRequest(QUrl(baseUrl() + activationPath), m_transferTimeoutMs);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply =
        qelv::threadNetworkManager()->post(request, QJsonDocument(body).toJson(QJsonDocument::Indented));
    connect(reply, &QNetworkReply::finished, this, [this, reply, code] { onActivationFinished(reply, code); });
}

void KeyActivationController::onActivationFinished(QNetworkReply *reply, const QString &code)
{
    const ReplyEnd end = takeReply(reply);
    if (end.error == QNetworkReply::NoError) {
        const KeyState state = readKeyState(end.answer);
        // A successful status is not enough: without a subscription id there is nothing to report
        // as activated, and the user gets an error.
        if (!state.subscriptionId.isEmpty()) {
            emit keyActivated(state.subscriptionId);
            return;
        }
        qWarning().noquote() << "[KEY] no subscription id in activate response:" << end.answer.size() << "bytes";
        emit keyErrorOccurred(tr("Connection failed, try again"));
        return;
    }

    logFailure("[KEY] activate failed:", end);
    // The key may have been redeemed although its answer never arrived.
    const bool answerMayBeLost = end.status == 0 || end.status >= httpServerError
        || end.error == QNetworkReply::TimeoutError || end.error == QNetworkReply::OperationCanceledError;
    // The order of these tests matters. A 503 also satisfies answerMayBeLost, so it is handled
    // first, as here the key is known to be unused. A 502, a timeout or no status at all leads to
    // checkRedemption, and so does a 400 saying the key is already activated, since an earlier
    // attempt may have done that.
    if (end.status == httpServiceUnavailable)
        emit keyErrorOccurred(tr("No servers available right now. The key was not used — please contact support."));
    else if (end.status == httpBadRequest && end.answer.contains("email_required"))
        emit emailRequired();
    else if (end.status == httpNotFound)
        emit keyErrorOccurred(tr("This key does not exist"));
    else if (answerMayBeLost || (end.status == httpBadRequest && end.answer.contains("Key already activated")))
        checkRedemption(code);
    else
        emit keyErrorOccurred(tr("Connection failed, try again"));
}

// Only looks the key up and never posts it again, so this step cannot redeem anything.
void KeyActivationController::checkRedemption(const QString &code)
{
    QNetworkReply *reply = sendCheck(code);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onRedemptionCheckFinished(reply); });
}

void KeyActivationController::onRedemptionCheckFinished(QNetworkReply *reply)
{
    const ReplyEnd end = takeReply(reply);
    if (end.error == QNetworkReply::NoError) {
        const KeyState state = readKeyState(end.answer);
        // Both conditions are needed: the key must be marked as activated and name its
        // subscription. Then the lost activation is reported just like a normal one.
        if (state.activated && !state.subscriptionId.isEmpty()) {
            qWarning() << "[KEY] activate response lost, subscription already linked";
            emit keyActivated(state.subscriptionId);
            return;
        }
    }
    // Reached when the check itself failed or did not show a linked subscription. There is no
    // further retry, so each activation ends after at most one such check.
    emit keyErrorOccurred(tr("Connection failed, try again"));
}
