#pragma once

#include <QStringList>

// The tunnel child: the service program run once more by the per-tunnel service, as
// "tunneldaemon <file of the interface section>". It hands the section to the tunnel
// library, which runs the tunnel in this process until the service is stopped.
class WindowsDaemonTunnel
{
public:
    // The program's arguments after its own path; the process's exit code: 0 after the
    // tunnel ran and was stopped, 1 for a wrong argument or a missing library, and the
    // library's own code when it could not run the tunnel.
    static int run(const QStringList &arguments);
};
