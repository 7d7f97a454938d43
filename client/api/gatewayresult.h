#pragma once

#include "errorcodes.h"
#include "gatewaycontroller.h"

#include <QByteArray>
#include <QFuture>

#include <functional>
#include <memory>

class QObject;

namespace qelv::api {

using GatewayResultHandler = std::function<void(qelv::ErrorCode, const QByteArray &)>;

// Hands the outcome of an asynchronous gateway call to handler on context's thread. The
// answer is taken up by a watcher that context owns rather than by a continuation with
// context as its context object: Qt 6.4 asserts on a context that is gone by the time the
// answer comes. The gateway client lives until the answer was handled; with context
// destroyed first, the handler never runs and both go with it.
void awaitGatewayResult(QObject *context, const std::shared_ptr<GatewayController> &gateway,
                        const QFuture<GatewayResult> &future, GatewayResultHandler handler);

} // namespace qelv::api
