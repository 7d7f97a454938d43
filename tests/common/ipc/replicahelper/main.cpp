// Connects to the service's main endpoint as a replica and waits for one answered call.
// Without arguments it switches the service log on and flushes DNS; with "process" it asks
// for a privileged process and acquires its replica. Exit code 0: the replica was valid and
// the call answered (or the process replica was valid).
#include "ipcclient.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "process") == 0) {
        const bool valid = bool(IpcClient::CreatePrivilegedProcess());
        std::fputs(valid ? "process\n" : "no process\n", stdout);
        return valid ? 0 : 1;
    }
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
