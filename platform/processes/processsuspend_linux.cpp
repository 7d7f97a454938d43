#include "processes/processsuspend.h"

#include <QByteArray>
#include <QFile>

#include <cerrno>

#include <signal.h>

namespace processes {

namespace {

quint32 sendSignal(qint64 processId, int signal)
{
    // 0 and negative ids name process groups for kill(): never a single process.
    if (processId <= 0)
        return statusInvalidCid;
    if (kill(pid_t(processId), signal) == 0)
        return statusSuccess;
    return errno == EPERM ? statusAccessDenied : statusInvalidCid;
}

} // namespace

quint32 ntSuspendProcess(qint64 processId)
{
    return sendSignal(processId, SIGSTOP);
}

quint32 ntResumeProcess(qint64 processId)
{
    return sendSignal(processId, SIGCONT);
}

bool isProcessSuspended(qint64 processId)
{
    if (processId <= 0)
        return false;
    QFile file(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return false;
    // "pid (name) state ...": the name may hold spaces and parentheses.
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')');
    return close >= 0 && close + 2 < stat.size() && stat.at(close + 2) == 'T';
}

} // namespace processes
