/*
 * Gives each thread a node and a replica of the service's interface, and guards calls through
 * them. The constructor starts the connection without waiting, so callers block for the source or
 * are called back by withInterfaceAsync. Only Interface acquires a lost replica again; the other
 * calls take it as it stands. CreatePrivilegedProcess gets a process number through that replica,
 * then opens a separate node whose lifetime is tied to the returned handle.
 */
#include "ipcclient.h"

#include "ipcendpoints.h"

#include <QLocalSocket>
#include <QTimer>
#include <QtGlobal>

#include <memory>

IpcClient::IpcClient(QObject *parent) : QObject(parent)
{
    connectNode();
    acquireInterface();
}

IpcClient::~IpcClient()
{
    interfaceReplica.reset();
}

IpcClient *IpcClient::Instance()
{
    thread_local IpcClient client;
    return &client;
}

void IpcClient::connectNode()
{
    // The node keeps reconnecting by itself once asked; asking again only adds a warning.
    if (!nodeConnected)
        nodeConnected = clientNode.connectToNode(qelv::ipc::interfaceUrl());
}

void IpcClient::acquireInterface()
{
    interfaceReplica.reset(clientNode.acquire<IpcInterfaceReplica>());
}

IpcClient::InterfacePointer IpcClient::Interface()
{
    IpcClient *client = Instance();
    if (!client->interfaceReplica || !client->interfaceReplica->isReplicaValid()) {
        client->connectNode();
        client->acquireInterface();
    }
    // This copy keeps the replica alive through the wait even if the member is replaced meanwhile.
    const InterfacePointer replica = client->interfaceReplica;
    if (!replica) {
        qCritical("IpcClient::Interface(): Failed to acquire replica");
        return {};
    }
    if (!replica->waitForSource(sourceWaitMs)) {
        qCritical("IpcClient::Interface(): Failed to initialize replica");
        return {};
    }
    // This only warns: the replica is returned all the same, so a non-null result does not prove a
    // valid one.
    if (!replica->isReplicaValid())
        qWarning("IpcClient::Interface(): Replica is invalid");
    return replica;
}

void IpcClient::withInterfaceAsync(QObject *context, std::function<void(const InterfacePointer &)> action,
                                   std::function<void()> onFailure)
{
    const InterfacePointer replica = Instance()->interfaceReplica;
    // With no replica there is nothing to wait on, so onFailure runs before this call returns.
    if (!replica) {
        onFailure();
        return;
    }
    if (replica->isReplicaValid()) {
        action(replica);
        return;
    }

    // Whichever comes first, the source or the time limit, settles the wait; the waiter
    // takes the state connection and the timer with it.
    struct Wait
    {
        bool settled = false;
        InterfacePointer replica;
        std::function<void(const InterfacePointer &)> action;
        std::function<void()> onFailure;
    };
    auto wait = std::make_shared<Wait>(Wait{false, replica, std::move(action), std::move(onFailure)});
    auto *waiter = new QObject(context);
    auto settle = [wait, waiter](bool valid) {
        // The waiter lives on until the event loop deletes it, so this flag is what keeps a later
        // state change or the time limit from running a second callback.
        if (wait->settled)
            return;
        wait->settled = true;
        waiter->deleteLater();
        if (valid && wait->replica->isReplicaValid())
            wait->action(wait->replica);
        else
            wait->onFailure();
    };
    // A signature mismatch means the two sides have different interface definitions, which waiting
    // cannot mend, so it fails at once. Other states leave the wait running.
    connect(replica.data(), &QRemoteObjectReplica::stateChanged, waiter, [settle](QRemoteObjectReplica::State state) {
        if (state == QRemoteObjectReplica::Valid)
            settle(true);
        else if (state == QRemoteObjectReplica::SignatureMismatch)
            settle(false);
    });
    QTimer::singleShot(sourceWaitMs, waiter, [settle] { settle(false); });
}

void IpcClient::logServiceNotRunning()
{
    qWarning("IpcClient::withInterface(): Service is not running");
}

// Process number 3, for example, leads to the endpoint name "local:VelmorinIpcInterface_3". The
// three waits can hold the calling thread for about 61 s in all: 1000 ms for the source, then
// 30000 ms each for the reply and the new endpoint.
PrivilegedProcessHandle IpcClient::CreatePrivilegedProcess()
{
    const InterfacePointer replica = Instance()->interfaceReplica;
    if (!replica || !replica->waitForSource(sourceWaitMs) || !replica->isReplicaValid())
        return {};

    QRemoteObjectPendingReply<int> reply = replica->createPrivilegedProcess();
    // -1: the service could not listen on a new endpoint, so there is nothing to wait for.
    if (!reply.waitForFinished(replyWaitMs) || reply.returnValue() < 0) {
        qCritical("Failed to create privileged process");
        return {};
    }
    const int processNumber = reply.returnValue();

    auto *node = new QRemoteObjectNode;
    node->connectToNode(qelv::ipc::processUrl(processNumber));
    IpcProcessInterfaceReplica *processReplica = node->acquire<IpcProcessInterfaceReplica>();
    if (!processReplica) {
        node->deleteLater();
        qCritical("IpcClient::CreatePrivilegedProcess(): Failed to acquire replica");
        return {};
    }
    const PrivilegedProcessHandle handle(processReplica, [node](IpcProcessInterfaceReplica *object) {
        delete object;
        // One-way calls made just before the release (a kill, a close) still wait in the
        // socket's buffer for the event loop, and the node's deletion may come first.
        for (QLocalSocket *socket : node->findChildren<QLocalSocket *>())
            socket->flush();
        node->deleteLater();
    });

    // From here a return without the handle destroys it, and its deleter disposes of both the
    // replica and the node.
    if (!handle->waitForSource(replyWaitMs)) {
        qCritical("IpcClient::CreatePrivilegedProcess(): Failed to initialize replica");
        return {};
    }
    if (!handle->isReplicaValid()) {
        qCritical("IpcClient::CreatePrivilegedProcess(): Replica is invalid");
        return {};
    }
    return handle;
}
