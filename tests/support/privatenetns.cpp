/*
 * Gives the calling thread a fresh network namespace and brings up its loopback, checking for root
 * and the ip tool first so that those failures change nothing.
 */
#include "privatenetns.h"

#include <QtGlobal>

#include <sched.h>

namespace testsupport {

bool enterPrivateNetworkNamespace(QString *error)
{
    if (!isRoot()) {
        *error = QStringLiteral("not running as root");
        return false;
    }
    const QString ip = findTool(QStringLiteral("ip"));
    if (ip.isEmpty()) {
        *error = QStringLiteral("the ip tool (iproute2) is missing");
        return false;
    }
    if (unshare(CLONE_NEWNET) != 0) {
        *error = QStringLiteral("unshare: %1").arg(qt_error_string(errno));
        return false;
    }
    // Children start from this thread, so ip sees the new namespace.
    const ProgramResult up = runProgram(ip, {"link", "set", "lo", "up"});
    // The thread has already moved by now: a failure here leaves it in the new namespace.
    if (!up.ok()) {
        *error = QString::fromUtf8(up.err).trimmed();
        return false;
    }
    return true;
}

} // namespace testsupport
