#pragma once

#include "gatewaycontroller.h"
#include "peerscontroller.h"
#include "settings.h"

#include <QFutureWatcher>
#include <QObject>
#include <QSharedPointer>
#include <QString>
#include <QThreadPool>
#include <QtConcurrent>

#include <type_traits>
#include <utility>

// How every peers API operation of the import controller runs: a task on the global
// thread pool with a gateway client and a peers client of its own, and a handler on the
// owner's thread that runs only while the owner lives.
namespace qelv::peers {

// What a task's gateway client is made with, read from the settings on the GUI thread:
// a task then needs nothing of the settings object, so the facade is never released (and
// destroyed) on a pool thread.
struct GatewayAccess
{
    QString endpoint;
    bool isDevEnvironment = false;
    // With the strict kill switch the gateway client asks the service to let the
    // gateway's address through before each request.
    bool isStrictKillSwitchEnabled = false;

    static GatewayAccess of(const Settings &settings)
    {
        return {settings.getGatewayEndpoint(false), settings.isDevGatewayEnv(false),
                settings.isStrictKillSwitchEnabled()};
    }
};

inline constexpr int peersRequestTimeoutMs = 45000;

// The platform the client is made for, as the service knows it from prepare calls: what
// Qt names the product type there.
inline const QString clientPlatform = QStringLiteral("windows");

// Runs work with clients made on the calling pool thread (whose network manager is that
// thread's own); both are gone when it returns.
template <typename Work>
auto withPeersClient(const GatewayAccess &access, Work &&work)
{
    const auto gateway = QSharedPointer<GatewayController>::create(access.endpoint, access.isDevEnvironment,
                                                                   peersRequestTimeoutMs,
                                                                   access.isStrictKillSwitchEnabled, nullptr, QString());
    PeersController peers(gateway.get());
    return std::forward<Work>(work)(peers);
}

// Starts task on the global pool; handler gets its result on the owner's thread. The
// watcher is the owner's child: when the owner goes first, no handler runs and the
// task's result is dropped (the task itself runs to its end).
template <typename Task, typename Handler>
void startPeersTask(QObject *owner, Task &&task, Handler &&handler)
{
    using Result = std::invoke_result_t<std::decay_t<Task>>;
    auto *watcher = new QFutureWatcher<Result>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner,
                     [watcher, handler = std::forward<Handler>(handler)]() mutable {
                         const Result result = watcher->result();
                         watcher->deleteLater();
                         handler(result);
                     });
    watcher->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), std::forward<Task>(task)));
}

} // namespace qelv::peers
