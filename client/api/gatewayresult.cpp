/*
 * Passes a gateway call's result to a callback through a future watcher, whose connection holds
 * the gateway client until the watcher is deleted.
 */
#include "gatewayresult.h"

#include <QFutureWatcher>
#include <QObject>

#include <exception>

namespace qelv::api {

void awaitGatewayResult(QObject *context, const std::shared_ptr<GatewayController> &gateway,
                        const QFuture<GatewayResult> &future, GatewayResultHandler handler)
{
    auto *watcher = new QFutureWatcher<GatewayResult>(context);
    QObject::connect(watcher, &QFutureWatcherBase::finished, context,
                     [watcher, gateway, handler = std::move(handler)] {
                         watcher->deleteLater();
                         const QFuture<GatewayResult> finished = watcher->future();
                         // A cancelled call or one without a result ends silently: the handler is
                         // not called, so callers cannot count on hearing back.
                         if (finished.isCanceled() || finished.resultCount() < 1)
                             return;
                         GatewayResult result;
                         try {
                             result = finished.result();
                         } catch (const std::exception &) {
                             return;
                         }
                         if (handler)
                             handler(result.first, result.second);
                     });
    // Set after the connection is made, so that a future that has already finished still reports.
    watcher->setFuture(future);
}

} // namespace qelv::api
