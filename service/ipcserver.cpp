#include "ipcserver.h"

#include "ipcendpoints.h"
#include "ipcserverprocess.h"
#include "killswitch.h"
#include "logger.h"
#include "peercheckedlocalserver.h"
#include "router.h"
#include "xray.h"

#include <QDebug>
#include <QHostAddress>
#include <QLocalSocket>
#include <QPointer>
#include <QRemoteObjectHost>

namespace {

// The module of the process endpoints' refusal lines.
const QString endpointLogModule = QStringLiteral("IpcServer");

// Owned by a descriptor, which may go while one of the object's own signals is handled.
template <typename T>
QSharedPointer<T> owned(T *object)
{
    return QSharedPointer<T>(object, &QObject::deleteLater);
}

} // namespace

IpcServer::IpcServer(QObject *parent) : IpcInterfaceSource(parent)
{
    qRegisterMetaType<QList<QHostAddress>>();
    connect(&m_pingHelper, &PingHelper::connectionLose, this, &IpcInterfaceSource::connectionLose);
    // A core that fails under a tunnel loses the client its connection as well.
    Xray::setCoreEndedHandler([server = QPointer<IpcServer>(this)] {
        if (server)
            emit server->connectionLose();
    });
}

IpcServer::~IpcServer() = default;

int IpcServer::createPrivilegedProcess()
{
    const int processNumber = ++m_localpid;

    // Only the one who asks may use the endpoint.
    const localsocket::PeerCredentials caller = PeerCheckedLocalServer::currentCaller();
    if (!caller.valid) {
        qWarning() << "IpcServer cannot tell who asked for process" << processNumber << "- refused";
        return -1;
    }

    ProcessDescriptor descriptor;
    descriptor.serverNode = owned(new QRemoteObjectHost(this));
    descriptor.ipcProcess = owned(new IpcServerProcess(this));
    descriptor.localServer = owned(new PeerCheckedLocalServer(endpointLogModule, this));
    PeerCheckedLocalServer *server = descriptor.localServer.data();
    server->setPermittedUid(caller.uid);
    server->setConnectionLimit(1);
    if (!server->listenOn(qelv::ipc::processSocketName(processNumber))) {
        qDebug() << QStringLiteral("Unable to start the server: %1.").arg(server->errorString());
        return -1;
    }

    connect(server, &QLocalServer::newConnection, this, [this, processNumber] { onProcessConnection(processNumber); });
    QRemoteObjectHost *host = descriptor.serverNode.data();
    connect(host, &QRemoteObjectHost::error, this,
            [](QRemoteObjectNode::ErrorCode error) { qDebug() << "QRemoteObjectHost::error" << error; });
    connect(host, &QObject::destroyed, this, [] { qDebug() << "QRemoteObjectHost::destroyed"; });
    connect(descriptor.ipcProcess.data(), &IpcProcessInterfaceSource::stateChanged, this,
            [this, processNumber](QProcess::ProcessState state) {
                if (state == QProcess::NotRunning)
                    releaseEndpointIfDone(processNumber);
            });

    m_processes.insert(processNumber, descriptor);
    return processNumber;
}

void IpcServer::onProcessConnection(int processNumber)
{
    qDebug() << "IpcServer new connection";
    const auto entry = m_processes.find(processNumber);
    if (entry == m_processes.end() || !entry->serverNode)
        return;
    QLocalSocket *socket = entry->localServer->nextPendingConnection();
    if (!socket)
        return;
    entry->client = socket;
    entry->hadClient = true;
    connect(socket, &QLocalSocket::disconnected, this, [this, processNumber] { releaseEndpointIfDone(processNumber); });
    entry->serverNode->addHostSideConnection(socket);
    entry->serverNode->enableRemoting(entry->ipcProcess.data());
}

void IpcServer::releaseEndpointIfDone(int processNumber, bool everyClientGone)
{
    const auto entry = m_processes.find(processNumber);
    if (entry == m_processes.end())
        return;
    if (entry->ipcProcess && entry->ipcProcess->state() != QProcess::NotRunning)
        return;
    if (entry->client && entry->client->state() != QLocalSocket::UnconnectedState)
        return;
    if (!entry->hadClient && !everyClientGone)
        return; // its client may still be on the way
    // Host first, the process next, the server with the client's socket last.
    ProcessDescriptor descriptor = entry.value();
    m_processes.erase(entry);
    descriptor.serverNode.reset();
    descriptor.ipcProcess.reset();
    descriptor.localServer.reset();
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

bool IpcServer::flushDns()
{
    return Router::flushDns();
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
    m_tunName = dev;
    return Router::createTun(dev, subnet);
}

bool IpcServer::deleteTun(const QString &)
{
    return true;
}

bool IpcServer::StartRoutingIpv6()
{
    return Router::StartRoutingIpv6();
}

bool IpcServer::StopRoutingIpv6()
{
    return Router::StopRoutingIpv6();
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
    return Router::updateResolvers(ifname, resolvers);
}

bool IpcServer::restoreResolvers()
{
    return Router::restoreResolvers();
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
    return true;
}

bool IpcServer::stopNetworkCheck()
{
    m_pingHelper.stop();
    return true;
}

void IpcServer::resetNetworkState()
{
    disableKillSwitch();
    StartRoutingIpv6();
    restoreResolvers();
    clearSavedRoutes();
    flushDns();
    if (!m_tunName.isEmpty()) {
        deleteTun(m_tunName);
        m_tunName.clear();
    }
    xrayStop();
    for (const ProcessDescriptor &descriptor : std::as_const(m_processes)) {
        if (descriptor.ipcProcess)
            descriptor.ipcProcess->kill();
    }
    // Every client has gone: endpoints whose process is not running go now, the others as
    // their process ends.
    for (const int processNumber : m_processes.keys())
        releaseEndpointIfDone(processNumber, true);
}
