// The asynchronous form of a call: post, fallback retry and completion.

#include "gatewaycontroller_p.h"

#include "apiutils.h"

#include <QDebug>
#include <QMetaEnum>

using qelv::ErrorCode;

namespace {

// Failures of the connection itself, where the fallback host may fare better than the
// proxies.
bool isTransportFailure(const GatewayReplyOutcome &outcome)
{
    // In QNetworkReply's enum this range runs from 1 to 8, so a refused connection, an unknown
    // host, a timeout or a cancelled transfer all count, while a 404, whose error lies in the
    // 200s, does not.
    const bool transportError = (outcome.networkError >= QNetworkReply::ConnectionRefusedError
                                 && outcome.networkError <= QNetworkReply::NetworkSessionFailedError)
                                || outcome.networkError == QNetworkReply::UnknownNetworkError;
    // A 5xx status counts even though the host was reached, so a 503 leads to the fallback just as
    // a refused connection does.
    return transportError || outcome.httpStatus >= 500;
}

} // namespace

// The call object is shared by every callback of the attempt, which keeps the promise alive until
// the last step has finished it.
QFuture<GatewayResult> GatewayController::postAsync(const QString &endpointTemplate, QJsonObject apiPayload)
{
    auto call = std::make_shared<AsyncCall>();
    call->promise.start();
    QFuture<GatewayResult> future = call->promise.future();

    call->context = prepareRequest(endpointTemplate, apiPayload);
    // A failed preparation sends nothing: the future comes back already finished, with the error
    // code and empty bytes.
    if (call->context.error != ErrorCode::NoError) {
        call->promise.addResult(GatewayResult(call->context.error, QByteArray()));
        call->promise.finish();
        return future;
    }
    call->endpointTemplate = endpointTemplate;
    // The payload is moved away only after prepareRequest has used it; the fallback retry and the
    // proxy route read it from the call later.
    call->apiPayload = std::move(apiPayload);

    const QUrl url = call->context.request.url();
    const auto send = [this, call, url] {
        postPreparedAsync(call, url, [this, call](const GatewayReplyOutcome &outcome) {
            onAsyncReplyFinished(call, outcome);
        });
    };
    // With the strict kill switch on, the post waits for allowGatewayHost, which runs its callback
    // after a failed allowance too, so the call still goes on.
    if (m_isStrictKillSwitchEnabled)
        allowGatewayHost(url, send);
    else
        send();
    return future;
}

void GatewayController::postPreparedAsync(const AsyncCallPointer &call, const QUrl &url, OutcomeHandler handler)
{
    QNetworkReply *reply = postPrepared(call->context, url);
    // Qt may report SSL errors more than once for a reply, so they are added up in a list that
    // both lambdas share.
    auto sslErrors = std::make_shared<QList<QSslError>>();
    connect(reply, &QNetworkReply::sslErrors, this,
            [sslErrors](const QList<QSslError> &errors) { *sslErrors += errors; });
    m_pendingReplies.append(reply);
    // Bound to the controller, not the reply: a handler never runs on a controller that is
    // gone. The handler may finish the future, whose continuation may drop the controller,
    // so nothing here touches it afterwards.
    connect(reply, &QNetworkReply::finished, this, [this, reply, sslErrors, call, handler = std::move(handler)] {
        // The reply leaves the list before the handler runs, since the controller may be gone once
        // the handler returns.
        m_pendingReplies.removeAll(reply);
        handler(readReply(reply, *sslErrors, call->context));
    });
}

void GatewayController::onAsyncReplyFinished(const AsyncCallPointer &call, const GatewayReplyOutcome &outcome)
{
    // SSL errors end the call at once, without fallback or proxies, as does any outcome for which
    // shouldTryProxy says no.
    if (!outcome.sslErrors.isEmpty() || !shouldTryProxy(outcome.networkError, outcome.answer)) {
        completeAsync(call, outcome);
        return;
    }
    // Once a retry has made the fallback the gateway endpoint, the two are equal and this test
    // fails, so a second transport failure goes on to the proxies instead of looping.
    if (isTransportFailure(outcome) && !m_fallbackEndpoint.isEmpty() && m_fallbackEndpoint != m_gatewayEndpoint) {
        qWarning().noquote() << "[OGW] primary endpoint failed with"
                             << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(outcome.networkError)
                             << "— retrying via fallback endpoint" << m_fallbackEndpoint;
        QMetaObject::invokeMethod(this, [this, call] { retryAsyncViaFallback(call); }, Qt::QueuedConnection);
        return;
    }
    startAsyncProxyRoute(call);
}

void GatewayController::retryAsyncViaFallback(const AsyncCallPointer &call)
{
    // The switch outlasts this call: later requests of this controller start at the fallback too.
    m_gatewayEndpoint = m_fallbackEndpoint;
    clearProxyUrl();
    // The retry is a complete new call with its own promise and a freshly prepared context; only
    // its result is copied into the first promise.
    postAsync(call->endpointTemplate, call->apiPayload).then(this, [call](const GatewayResult &result) {
        const QFuture<GatewayResult> first = call->promise.future();
        if (!first.isCanceled() && !first.isFinished()) {
            call->promise.addResult(result);
            call->promise.finish();
        }
    });
}

// Bytes reach the caller only when the code is NoError and the answer was decrypted. An
// undecrypted answer without an error becomes ApiConfigDecryptionError, and every failure carries
// empty bytes.
void GatewayController::completeAsync(const AsyncCallPointer &call, const GatewayReplyOutcome &outcome)
{
    const ErrorCode code = ApiUtils::errorCodeFromReply(outcome.sslErrors, outcome.errorText, outcome.networkError,
                                                        outcome.httpStatus, outcome.answer.data);
    GatewayResult result(code, QByteArray());
    if (code == ErrorCode::NoError) {
        if (outcome.answer.isDecrypted) {
            result.second = outcome.answer.data;
        } else {
            qCritical() << "error when decrypting the request body";
            result.first = ErrorCode::ApiConfigDecryptionError;
        }
    }
    call->promise.addResult(result);
    call->promise.finish();
}
