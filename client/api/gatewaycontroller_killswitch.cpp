// With the strict kill switch on, the service must let the gateway's address through
// before a request can leave.

#include "gatewaycontroller.h"

#include "ipcclient.h"
#include "networkutilities.h"

#include <QEventLoop>
#include <QRemoteObjectPendingCallWatcher>
#include <QTimer>

namespace {

// How long the service may take to answer the allowance.
constexpr int allowanceReplyWaitMs = 1000;

// Calls done once, after the service's answer or after 1000 ms, whichever comes first.
void askForAllowance(QObject *context, const IpcClient::InterfacePointer &replica, const QString &address,
                     const std::function<void()> &done)
{
    auto *watcher = new QRemoteObjectPendingCallWatcher(replica->addKillSwitchAllowedRange(QStringList{address}), context);
    // The flag is shared because settle is copied into two lambdas, and the later one must see
    // that the earlier has run.
    auto settled = std::make_shared<bool>(false);
    auto settle = [watcher, settled, replica, done](bool answered) {
        if (*settled)
            return;
        *settled = true;
        // On a timeout the first operand is false, so the unfinished call's result is never read.
        const bool allowed = answered && watcher->error() == QRemoteObjectPendingCall::NoError
                             && watcher->returnValue().toBool();
        watcher->deleteLater();
        if (!allowed)
            qWarning("GatewayController::prepareRequest(): Failed to execute remote addKillSwitchAllowedRange call");
        done();
    };
    // Both connections have the watcher as context, so deleting it also drops the one that has not
    // fired.
    QObject::connect(watcher, &QRemoteObjectPendingCallWatcher::finished, watcher, [settle] { settle(true); });
    QTimer::singleShot(allowanceReplyWaitMs, watcher, [settle] { settle(false); });
}

} // namespace

// Resolves the host and then asks the service. An unresolved host or a missing service still leads
// to done, so callers learn that the step is over, not that it succeeded.
void GatewayController::allowGatewayHost(const QUrl &url, std::function<void()> done)
{
    NetworkUtilities::resolveHostAddress(url.host(QUrl::FullyDecoded), this, [this, done](const QString &address) {
        if (address.isEmpty()) {
            done();
            return;
        }
        IpcClient::withInterfaceAsync(
            this,
            [this, address, done](const IpcClient::InterfacePointer &replica) {
                askForAllowance(this, replica, address, done);
            },
            [done] {
                IpcClient::logServiceNotRunning();
                done();
            });
    });
}

void GatewayController::waitForGatewayHostAllowance(const QUrl &url)
{
    QEventLoop loop;
    bool finished = false;
    allowGatewayHost(url, [&] {
        finished = true;
        loop.quit();
    });
    // The callback may run before the loop starts, and a quit() given then would be lost and
    // exec() would not return; the flag covers that case.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}
