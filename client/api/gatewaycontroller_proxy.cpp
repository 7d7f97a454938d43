// The proxy route: relays in front of the gateway, named by storage lists. The lists are
// empty in this build, so the route finds no proxy: the blocking form keeps the direct
// attempt's outcome and the asynchronous form ends with the "empty proxy url" outcome.

#include "gatewaycontroller_p.h"

void GatewayController::retryViaProxies(const QString &, const QString &, const QString &, const ProxySend &,
                                        const ProxyAccept &)
{
}

void GatewayController::startAsyncProxyRoute(const AsyncCallPointer &call)
{
    postViaProxyAsync(call, QString());
}

void GatewayController::postViaProxyAsync(const AsyncCallPointer &call, const QString &proxyUrl)
{
    if (proxyUrl.isEmpty()) {
        GatewayReplyOutcome outcome;
        outcome.networkError = QNetworkReply::InternalServerError;
        outcome.errorText = QStringLiteral("empty proxy url");
        completeAsync(call, outcome);
        return;
    }
    postPreparedAsync(call, QUrl(requestUrl(call->endpointTemplate, proxyUrl)),
                      [this, call](const GatewayReplyOutcome &outcome) { completeAsync(call, outcome); });
}
