/*
 * Carries out the service's privileged requests, passing most of them straight to Router,
 * KillSwitch, Xray, Logger or the ping helper. Work that goes through runSystemWork() takes turns
 * on a single pool thread while the caller waits. Process endpoints each live on a thread of their
 * own: createPrivilegedProcessFor() starts one, its done() signal leads to onEndpointDone(), and
 * endEndpoint() deletes it and ends the thread. m_processes holds the endpoints still in use,
 * m_threads also those threads that are still winding down.
 */
#include "ipcserver.h"

#include "ipcserverendpoint.h"
#include "killswitch.h"
#include "logger.h"
#include "peercheckedlocalserver.h"
#include "router.h"
#include "xray.h"

#include <QDebug>
#include <QDir>
#include <QHostAddress>
#include <QPointer>
#include <QThread>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace {

// The module of the process endpoints' refusal lines.
const QString endpointLogModule = QStringLiteral("IpcServer");

} // namespace

IpcServer::IpcServer(QObject *parent) : IpcInterfaceSource(parent)
{
    qRegisterMetaType<QList<QHostAddress>>();
    connect(&m_pingHelper, &PingHelper::connectionLose, this, &IpcInterfaceSource::connectionLose);
    // A core that fails under a tunnel loses the client its connection as well.
    Xray::setCoreEndedHandler([server = QPointer<IpcServer>(this)] {
        // The handler is held outside this object and may be called after the server is gone; the
        // pointer is null by then.
        if (server)
            emit server->connectionLose();
    });
    // One thread means one piece of work at a time, in the order it was queued.
    m_systemWork.setMaxThreadCount(1);
    m_systemWork.setExpiryTimeout(-1); // a flush on connect should not wait for a new thread
}

IpcServer::~IpcServer()
{
    // These threads have no deleteLater() connection, which only onEndpointDone() makes, so the
    // loop below deletes them itself.
    for (const ProcessDescriptor &descriptor : std::as_const(m_processes)) {
        descriptor.endpoint->disconnect(this);
        endEndpoint(descriptor);
    }
    m_processes.clear();
    // Each ends once its process is gone, which its end waits for with a limit.
    for (const QPointer<QThread> &thread : std::as_const(m_threads)) {
        if (!thread)
            continue;
        // Destroying a QThread that still runs aborts the program, so the wait must come first.
        // Threads already deleted show up as null and are skipped.
        thread->wait();
        delete thread.data();
    }
}

int IpcServer::endpointThreadCountForTesting() const
{
    int running = 0;
    for (const QPointer<QThread> &thread : m_threads)
        running += thread && !thread->isFinished() ? 1 : 0;
    return running;
}

int IpcServer::createPrivilegedProcess()
{
    // Only the one who asks may use the endpoint.
    return createPrivilegedProcessFor(PeerCheckedLocalServer::currentCaller());
}

int IpcServer::createPrivilegedProcessFor(const localsocket::PeerCredentials &caller)
{
    // The number advances even when the request is then refused, so refusals leave gaps and no
    // number is handed out twice.
    const int processNumber = ++m_localpid;
    if (!caller.valid) {
        qWarning() << "IpcServer cannot tell who asked for process" << processNumber << "- refused";
        return -1;
    }
    // The limit counts endpoints per user ID, not per connection. An endpoint stops counting once
    // onEndpointDone() has removed it.
    qsizetype held = 0;
    for (const ProcessDescriptor &descriptor : std::as_const(m_processes))
        held += descriptor.uid == caller.uid ? 1 : 0;
    if (held >= endpointsPerCaller) {
        PeerCheckedLocalServer::logRefusal(endpointLogModule, "Refused a process endpoint, the caller holds the most it may:",
                                           caller);
        return -1;
    }
    if (!descriptorreserve::hasSpare(descriptorReserve)) {
        PeerCheckedLocalServer::logRefusal(endpointLogModule, "Refused a process endpoint, too few file descriptors left:",
                                           caller);
        return -1;
    }

    // No parent, because moveToThread() refuses an object that has one.
    auto *endpoint = new IpcServerEndpoint(processNumber, caller.uid, m_idleLimitMs);
    // Listening starts before the number is returned, so the client can connect as soon as it has
    // it. No thread exists yet, so a plain delete is enough on failure.
    if (!endpoint->listen()) {
        qDebug() << QStringLiteral("Unable to start the server: %1.").arg(endpoint->errorString());
        delete endpoint;
        return -1;
    }
    ProcessDescriptor descriptor;
    descriptor.thread = new QThread;
    descriptor.thread->setObjectName(QStringLiteral("IpcServer process %1").arg(processNumber));
    descriptor.endpoint = endpoint;
    descriptor.uid = caller.uid;
    endpoint->moveToThread(descriptor.thread);
    // Connected before the thread starts, so that an early done() is not missed. Being queued, it
    // runs onEndpointDone() on the server's thread rather than the endpoint's.
    connect(endpoint, &IpcServerEndpoint::done, this, &IpcServer::onEndpointDone, Qt::QueuedConnection);
    // Drops entries whose thread has been deleted; otherwise the list would grow with each
    // process.
    m_threads.removeAll(nullptr);
    m_threads.append(descriptor.thread);
    descriptor.thread->start();
    // Queued to the endpoint, so begin() runs on the new thread once its event loop is up.
    QMetaObject::invokeMethod(endpoint, &IpcServerEndpoint::begin, Qt::QueuedConnection);

    m_processes.insert(processNumber, descriptor);
    return processNumber;
}

void IpcServer::onEndpointDone(int processNumber)
{
    const auto entry = m_processes.find(processNumber);
    if (entry == m_processes.end())
        return;
    // Copied, since erasing the entry would leave a reference dangling.
    const ProcessDescriptor descriptor = entry.value();
    m_processes.erase(entry);
    // Must be connected before endEndpoint() asks the thread to quit, or finished() could pass
    // unnoticed and the thread object would remain.
    connect(descriptor.thread, &QThread::finished, descriptor.thread, &QObject::deleteLater);
    endEndpoint(descriptor);
}

void IpcServer::endEndpoint(const ProcessDescriptor &descriptor)
{
    // On its own thread, which ends with it.
    IpcServerEndpoint *endpoint = descriptor.endpoint;
    // An endpoint must be destroyed on the thread it lives on. Being queued, the deletion runs
    // after calls already posted to the endpoint, such as begin(); callers must not use the
    // endpoint afterwards.
    QMetaObject::invokeMethod(
        endpoint,
        [endpoint] {
            delete endpoint;
            QThread::currentThread()->quit();
        },
        Qt::QueuedConnection);
}

int IpcServer::routeAddList(const QString &gw, const QStringList &ips)
{
    return Router::routeAddList(gw, ips);
}

bool IpcServer::clearSavedRoutes()
{
    return Router::clearSavedRoutes();
}

bool IpcServer::routeDeleteList(const QString &gw, const QStringList &ip)
{
    return Router::routeDeleteList(gw, ip) != 0;
}

// Blocks the caller until the work has run and returns its result, or false without running it
// when descriptors are short. The work must not call runSystemWork() itself: the single thread
// would wait for itself forever.
template <typename Work>
bool IpcServer::runSystemWork(Work work)
{
    // A thread and a child's pipes are descriptors too.
    if (!descriptorreserve::hasSpare(descriptorReserve)) {
        qWarning() << "IpcServer runs no system program, too few file descriptors left";
        return false;
    }
    // Not a QFuture: waiting on one runs work not yet begun on the waiting thread, past the
    // work queued before it. Nor a std::future, whose wait the thread sanitizer cannot see
    // in libstdc++; a plain mutex and condition it can.
    struct Outcome
    {
        std::mutex mutex;
        std::condition_variable finished;
        bool done = false;
        bool result = false;
    };
    // Shared, so that the mutex outlives the worker's unlock even if the waiting caller has
    // already returned.
    const auto outcome = std::make_shared<Outcome>();
    m_systemWork.start([outcome, work = std::move(work)]() mutable {
        // Runs without the lock, which guards only the handover of the result.
        const bool result = work();
        const std::lock_guard lock(outcome->mutex);
        outcome->result = result;
        outcome->done = true;
        outcome->finished.notify_one();
    });
    std::unique_lock lock(outcome->mutex);
    // The condition covers work that finished before the wait began, as well as spurious wake-ups.
    outcome->finished.wait(lock, [&] { return outcome->done; });
    return outcome->result;
}

bool IpcServer::flushDns()
{
    return runSystemWork([] { return Router::flushDns(); });
}

void IpcServer::resetIpStack()
{
    Router::resetIpStack();
}

bool IpcServer::checkAndInstallDriver()
{
    return true;
}

QStringList IpcServer::getTapList()
{
    return {};
}

void IpcServer::cleanUp()
{
    Logger::deInit();
    Logger::cleanUp();
}

void IpcServer::setLogsEnabled(bool enabled)
{
    if (enabled)
        Logger::init(true);
    else
        Logger::deInit();
}

void IpcServer::clearLogs()
{
    Logger::clearLogs(true);
}

bool IpcServer::createTun(const QString &dev, const QString &subnet)
{
    // Kept for resetNetworkState(), and set even when creating the device fails.
    m_tunName = dev;
    return Router::createTun(dev, subnet);
}

bool IpcServer::deleteTun(const QString &)
{
    return true;
}

bool IpcServer::StartRoutingIpv6()
{
    return runSystemWork([] { return Router::StartRoutingIpv6(); });
}

bool IpcServer::StopRoutingIpv6()
{
    return runSystemWork([] { return Router::StopRoutingIpv6(); });
}

bool IpcServer::disableKillSwitch()
{
    return KillSwitch::instance()->disableKillSwitch();
}

bool IpcServer::disableAllTraffic()
{
    return KillSwitch::instance()->disableAllTraffic();
}

bool IpcServer::refreshKillSwitch(bool enabled)
{
    return KillSwitch::instance()->refreshKillSwitch(enabled);
}

bool IpcServer::addKillSwitchAllowedRange(const QStringList &ranges)
{
    return KillSwitch::instance()->addAllowedRange(ranges);
}

bool IpcServer::resetKillSwitchAllowedRange(const QStringList &ranges)
{
    return KillSwitch::instance()->resetAllowedRange(ranges);
}

bool IpcServer::enablePeerTraffic(const QJsonObject &configStr)
{
    return KillSwitch::instance()->enablePeerTraffic(configStr);
}

bool IpcServer::enableKillSwitch(const QJsonObject &excludeAddr, int vpnAdapterIndex)
{
    return KillSwitch::instance()->enableKillSwitch(excludeAddr, vpnAdapterIndex);
}

bool IpcServer::updateResolvers(const QString &ifname, const QList<QHostAddress> &resolvers)
{
    return runSystemWork([ifname, resolvers] { return Router::updateResolvers(ifname, resolvers); });
}

bool IpcServer::restoreResolvers()
{
    // Uses the same queue as updateResolvers() and flushDns(), so resolver changes and flushes
    // never overlap.
    return runSystemWork([] { return Router::restoreResolvers(); });
}

bool IpcServer::xrayStart(const QString &config)
{
    return Xray::startXray(config);
}

bool IpcServer::xrayStop()
{
    return Xray::stopXray();
}

bool IpcServer::startNetworkCheck(const QString &serverIpv4Gateway, const QString &deviceIpv4Address)
{
    m_pingHelper.start(serverIpv4Gateway, deviceIpv4Address);
    // Says only that the check was started; a lost connection is reported later through
    // connectionLose().
    return true;
}

bool IpcServer::stopNetworkCheck()
{
    m_pingHelper.stop();
    return true;
}

// Returns the machine to its state without a tunnel. Results are ignored on purpose of going on: a
// step that fails does not keep the later ones from running.
void IpcServer::resetNetworkState()
{
    disableKillSwitch();
    StartRoutingIpv6();
    restoreResolvers();
    clearSavedRoutes();
    // After restoreResolvers(), so that answers cached from the tunnel's resolvers are dropped
    // once the earlier resolvers are back.
    flushDns();
    if (!m_tunName.isEmpty()) {
        deleteTun(m_tunName);
        m_tunName.clear();
    }
    xrayStop();
    for (const ProcessDescriptor &descriptor : std::as_const(m_processes)) {
        // Both calls are only posted, kill() first, and run in that order on the endpoint's
        // thread. The entries stay in m_processes until each endpoint reports done(), so the loop
        // does not change the map it walks.
        QMetaObject::invokeMethod(descriptor.endpoint, &IpcServerEndpoint::kill, Qt::QueuedConnection);
        // Every client has gone: endpoints whose process is not running go now, the others as
        // their process ends.
        QMetaObject::invokeMethod(descriptor.endpoint, &IpcServerEndpoint::everyClientGone, Qt::QueuedConnection);
    }
}
