#include "ipcserverendpoint.h"

#include "ipcendpoints.h"
#include "ipcserverprocess.h"
#include "peercheckedlocalserver.h"

#include <QDebug>
#include <QLocalSocket>
#include <QRemoteObjectHost>
#include <QTimer>

namespace {

// The module of the process endpoints' refusal lines.
const QString endpointLogModule = QStringLiteral("IpcServer");

} // namespace

IpcServerEndpoint::IpcServerEndpoint(int processNumber, quint32 uid, int idleLimitMs)
    : m_processNumber(processNumber),
      m_uid(uid),
      m_idleLimitMs(idleLimitMs),
      // Children, so they move to the endpoint's thread with it; the host is made there.
      m_process(new IpcServerProcess(this)),
      m_server(new PeerCheckedLocalServer(endpointLogModule, this)),
      m_idleTimer(new QTimer(this))
{
    m_server->setPermittedUid(uid);
    m_server->setConnectionLimit(1);
    m_idleTimer->setSingleShot(true);
    connect(m_idleTimer, &QTimer::timeout, this, [this] { releaseIfDone(true); });
    connect(m_server.get(), &QLocalServer::newConnection, this, &IpcServerEndpoint::onNewConnection);
    connect(m_process.get(), &IpcProcessInterfaceSource::stateChanged, this, [this](QProcess::ProcessState state) {
        if (state == QProcess::NotRunning)
            releaseIfDone(false);
    });
}

IpcServerEndpoint::~IpcServerEndpoint()
{
    // Host first, the process next, the server with the client's socket last.
    m_host.reset();
    m_process.reset();
    m_server.reset();
}

bool IpcServerEndpoint::listen()
{
    return m_server->listenOn(qelv::ipc::processSocketName(m_processNumber));
}

QString IpcServerEndpoint::errorString() const
{
    return m_server->errorString();
}

void IpcServerEndpoint::begin()
{
    m_host.reset(new QRemoteObjectHost(this));
    connect(m_host.get(), &QRemoteObjectHost::error, this,
            [](QRemoteObjectNode::ErrorCode error) { qDebug() << "QRemoteObjectHost::error" << error; });
    connect(m_host.get(), &QObject::destroyed, this, [] { qDebug() << "QRemoteObjectHost::destroyed"; });
    m_idleTimer->start(m_idleLimitMs);
    if (m_server->hasPendingConnections())
        onNewConnection();
}

void IpcServerEndpoint::kill()
{
    m_process->kill();
}

void IpcServerEndpoint::everyClientGone()
{
    releaseIfDone(true);
}

void IpcServerEndpoint::onNewConnection()
{
    if (!m_host)
        return; // taken once the endpoint runs on its thread
    qDebug() << "IpcServer new connection";
    QLocalSocket *socket = m_server->nextPendingConnection();
    if (!socket || m_done)
        return;
    m_idleTimer->stop();
    m_client = socket;
    m_hadClient = true;
    connect(socket, &QLocalSocket::disconnected, this, [this] { releaseIfDone(false); });
    m_host->addHostSideConnection(socket);
    m_host->enableRemoting(m_process.get());
}

void IpcServerEndpoint::releaseIfDone(bool clientNotExpected)
{
    if (m_done || m_process->state() != QProcess::NotRunning)
        return;
    if (m_client && m_client->state() != QLocalSocket::UnconnectedState)
        return;
    if (!m_hadClient && !clientNotExpected)
        return; // its client may still be on the way
    m_done = true;
    m_idleTimer->stop();
    // Nobody else gets in while the owner takes it down.
    m_server->close();
    emit done(m_processNumber);
}
