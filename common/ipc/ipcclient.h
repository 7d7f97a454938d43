#pragma once

#include "rep_ipc_interface_replica.h"
#include "rep_ipc_process_interface_replica.h"

#include <QObject>
#include <QRemoteObjectNode>
#include <QSharedPointer>

#include <functional>
#include <type_traits>

// One privileged process replica; it also owns the node connected to the process's
// endpoint (deleted after the replica, through the event loop).
using PrivilegedProcessHandle = QSharedPointer<IpcProcessInterfaceReplica>;

// The client end of the main channel to the service. Replicas belong to the thread that
// made them, so every thread has its own IpcClient, made on first use and destroyed when
// the thread ends; it is never handed to another thread.
class IpcClient : public QObject
{
    Q_OBJECT

public:
    using InterfacePointer = QSharedPointer<IpcInterfaceReplica>;

    // How long a guarded call waits for the service to answer before it gives up.
    static constexpr int sourceWaitMs = 1000;
    // How long a reply or a new process endpoint may take.
    static constexpr int replyWaitMs = 30000;

    explicit IpcClient(QObject *parent = nullptr);
    ~IpcClient() override;

    static IpcClient *Instance();

    // The thread's replica as it stands (may be null or not valid), without reconnecting.
    static InterfacePointer currentInterface() { return Instance()->interfaceReplica; }

    // The thread's replica, acquired anew when it is missing or no longer valid (after a
    // service restart); null when the service does not answer within sourceWaitMs.
    static InterfacePointer Interface();

    // Runs action with the thread's replica when its source answers and it is valid;
    // otherwise runs onFailure and passes its result back. The replica is not re-acquired.
    template <typename Action, typename OnFailure>
    static auto withInterface(Action &&action, OnFailure &&onFailure)
        -> std::invoke_result_t<Action &, const InterfacePointer &>
    {
        const InterfacePointer replica = Instance()->interfaceReplica;
        if (replica && replica->waitForSource(sourceWaitMs) && replica->isReplicaValid())
            return std::invoke(action, replica);
        return std::invoke(onFailure);
    }

    template <typename Action>
    static auto withInterface(Action &&action) -> std::invoke_result_t<Action &, const InterfacePointer &>
    {
        using Result = std::invoke_result_t<Action &, const InterfacePointer &>;
        return withInterface(std::forward<Action>(action), []() -> Result {
            logServiceNotRunning();
            if constexpr (!std::is_void_v<Result>)
                return Result{};
        });
    }

    // As withInterface, without blocking the thread: action runs with the replica once its
    // source answers (at once when it already has), onFailure when it has not answered
    // within sourceWaitMs. Both run on the calling thread, neither after context is
    // destroyed; the default onFailure logs that the service is not running.
    static void withInterfaceAsync(QObject *context, std::function<void(const InterfacePointer &)> action,
                                   std::function<void()> onFailure = logServiceNotRunning);

    static void logServiceNotRunning();

    // Asks the service for a new privileged process and connects to its endpoint; null when
    // the service is not there, refuses, or the process object does not appear in time.
    static PrivilegedProcessHandle CreatePrivilegedProcess();

private:
    void connectNode();
    void acquireInterface();

    QRemoteObjectNode clientNode;
    InterfacePointer interfaceReplica;
    bool nodeConnected = false;
};
