// Connects to the service's main endpoint as a replica, switches the service log on and
// waits for one answered call. Exit code 0: the replica was valid and the call answered.
#include "ipcclient.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const bool answered = IpcClient::withInterface(
        [](const IpcClient::InterfacePointer &service) {
            service->setLogsEnabled(true);
            QRemoteObjectPendingReply<bool> reply = service->flushDns();
            return reply.waitForFinished(IpcClient::replyWaitMs) && reply.returnValue();
        },
        [] { return false; });
    std::fputs(answered ? "answered\n" : "no service\n", stdout);
    return answered ? 0 : 1;
}
