/*
 * Forwards the remote calls of one client to the shared IpcServer and passes that object's signals
 * back. The constructor takes over the socket and wires the signals; begin() must then run on the
 * connection's own thread, where it publishes this object over the socket. From there a slot
 * either hands a lambda to onMain(), which queues it to the server's thread and blocks until it
 * has run, or calls the server directly from this thread. The end of the socket is reported once
 * through clientLeft().
 */
#include "ipcserverconnection.h"

#include "ipcserver.h"

#include <QLocalSocket>
#include <QRemoteObjectHost>

#include <type_traits>

IpcServerConnection::IpcServerConnection(IpcServer *server, QLocalSocket *socket,
                                         const localsocket::PeerCredentials &peer)
    : m_server(server), m_peer(peer), m_socket(socket)
{
    socket->setParent(this); // moves to the connection's thread with it
    // Qt picks direct or queued delivery at each emit, so relays connected before the move still
    // arrive on the connection's thread afterwards. While a slot blocks in onMain(), relayed
    // signals wait in this thread's event queue.
    connect(server, &IpcInterfaceSource::connectionLose, this, &IpcInterfaceSource::connectionLose);
    connect(server, &IpcInterfaceSource::wakeup, this, &IpcInterfaceSource::wakeup);
    connect(server, &IpcInterfaceSource::networkChanged, this, &IpcInterfaceSource::networkChanged);
}

IpcServerConnection::~IpcServerConnection()
{
    // The host first, while the object it publishes and the client's socket still stand.
    m_host.reset();
    // The QPointer is null if the socket has already been destroyed, and deleting null does
    // nothing. Deleting the socket also takes it off this object's child list, so QObject does not
    // delete it again.
    delete m_socket.data();
}

void IpcServerConnection::begin()
{
    // Shared by the early exit below and the disconnected signal; m_left keeps the report to one.
    const auto leave = [this] {
        if (m_left)
            return;
        m_left = true;
        emit clientLeft();
    };
    // The client may have hung up between the accept and this call. Its disconnected signal has
    // then already passed unheard, so the state is checked instead, and no host is made.
    if (!m_socket || m_socket->state() == QLocalSocket::UnconnectedState) {
        leave();
        return;
    }
    // Connected before the host gets the socket, so a drop during the setup below is noticed too.
    connect(m_socket.data(), &QLocalSocket::disconnected, this, leave);
    // Made here and not in the constructor: a QObject belongs to the thread that creates it, and
    // this one has no parent to move along with.
    m_host.reset(new QRemoteObjectHost);
    m_host->addHostSideConnection(m_socket.data());
    m_host->enableRemoting(this);
}

// Must not be called on the server's own thread: a blocking queued call to the same thread would
// wait for itself forever.
template <typename Work>
auto IpcServerConnection::onMain(Work work) -> decltype(work())
{
    using Result = decltype(work());
    // Blocking on the main thread's answer is safe: the main thread never waits for this one
    // but while it ends the service, and it answers such calls meanwhile.
    if constexpr (std::is_void_v<Result>) {
        QMetaObject::invokeMethod(m_server, std::move(work), Qt::BlockingQueuedConnection);
    } else {
        // Value-initialised, so a call that could not be delivered answers false, 0 or an empty
        // list.
        Result result{};
        QMetaObject::invokeMethod(m_server, std::move(work), Qt::BlockingQueuedConnection, &result);
        return result;
    }
}

int IpcServerConnection::createPrivilegedProcess()
{
    // The peer is passed along because the work runs from the main thread's event queue, where no
    // client connection is being read that could name the caller.
    return onMain([this] { return m_server->createPrivilegedProcessFor(m_peer); });
}

int IpcServerConnection::routeAddList(const QString &gw, const QStringList &ips)
{
    // The lambda holds its own copies of the arguments; Qt's strings and lists share their data,
    // so a copy costs little.
    return onMain([this, gw, ips] { return m_server->routeAddList(gw, ips); });
}

bool IpcServerConnection::clearSavedRoutes()
{
    return onMain([this] { return m_server->clearSavedRoutes(); });
}

bool IpcServerConnection::routeDeleteList(const QString &gw, const QStringList &ip)
{
    return onMain([this, gw, ip] { return m_server->routeDeleteList(gw, ip); });
}

// The IpcServer's slots that run system programs are made for any thread.
bool IpcServerConnection::flushDns()
{
    return m_server->flushDns();
}

void IpcServerConnection::resetIpStack()
{
    onMain([this] { m_server->resetIpStack(); });
}

bool IpcServerConnection::checkAndInstallDriver()
{
    return onMain([this] { return m_server->checkAndInstallDriver(); });
}

QStringList IpcServerConnection::getTapList()
{
    return onMain([this] { return m_server->getTapList(); });
}

void IpcServerConnection::cleanUp()
{
    onMain([this] { m_server->cleanUp(); });
}

void IpcServerConnection::setLogsEnabled(bool enabled)
{
    onMain([this, enabled] { m_server->setLogsEnabled(enabled); });
}

void IpcServerConnection::clearLogs()
{
    onMain([this] { m_server->clearLogs(); });
}

bool IpcServerConnection::createTun(const QString &dev, const QString &subnet)
{
    return onMain([this, dev, subnet] { return m_server->createTun(dev, subnet); });
}

bool IpcServerConnection::deleteTun(const QString &dev)
{
    return onMain([this, dev] { return m_server->deleteTun(dev); });
}

bool IpcServerConnection::StartRoutingIpv6()
{
    // This thread waits for the server's single worker thread, behind DNS work asked for earlier
    // by other clients.
    return m_server->StartRoutingIpv6();
}

bool IpcServerConnection::StopRoutingIpv6()
{
    return m_server->StopRoutingIpv6();
}

bool IpcServerConnection::disableKillSwitch()
{
    return onMain([this] { return m_server->disableKillSwitch(); });
}

bool IpcServerConnection::disableAllTraffic()
{
    return onMain([this] { return m_server->disableAllTraffic(); });
}

bool IpcServerConnection::refreshKillSwitch(bool enabled)
{
    return onMain([this, enabled] { return m_server->refreshKillSwitch(enabled); });
}

bool IpcServerConnection::addKillSwitchAllowedRange(const QStringList &ranges)
{
    return onMain([this, ranges] { return m_server->addKillSwitchAllowedRange(ranges); });
}

bool IpcServerConnection::resetKillSwitchAllowedRange(const QStringList &ranges)
{
    return onMain([this, ranges] { return m_server->resetKillSwitchAllowedRange(ranges); });
}

bool IpcServerConnection::enablePeerTraffic(const QJsonObject &configStr)
{
    return onMain([this, configStr] { return m_server->enablePeerTraffic(configStr); });
}

bool IpcServerConnection::enableKillSwitch(const QJsonObject &excludeAddr, int vpnAdapterIndex)
{
    return onMain([this, excludeAddr, vpnAdapterIndex] { return m_server->enableKillSwitch(excludeAddr, vpnAdapterIndex); });
}

bool IpcServerConnection::updateResolvers(const QString &ifname, const QList<QHostAddress> &resolvers)
{
    // Through onMain() the main thread itself would sit waiting for the system program.
    return m_server->updateResolvers(ifname, resolvers);
}

bool IpcServerConnection::restoreResolvers()
{
    return m_server->restoreResolvers();
}

bool IpcServerConnection::xrayStart(const QString &config)
{
    // Runs on the main thread, so calls of other clients that go through onMain() wait until the
    // start returns.
    return onMain([this, config] { return m_server->xrayStart(config); });
}

bool IpcServerConnection::xrayStop()
{
    return onMain([this] { return m_server->xrayStop(); });
}

bool IpcServerConnection::startNetworkCheck(const QString &serverIpv4Gateway, const QString &deviceIpv4Address)
{
    // Start and stop both run on the main thread, so requests from two clients never overlap; they
    // take effect in the order they were queued.
    return onMain([this, serverIpv4Gateway, deviceIpv4Address] {
        return m_server->startNetworkCheck(serverIpv4Gateway, deviceIpv4Address);
    });
}

bool IpcServerConnection::stopNetworkCheck()
{
    return onMain([this] { return m_server->stopNetworkCheck(); });
}
