/*
 * Turns the outcome of the suspend and resume calls on a handle into NTSTATUS values, while the
 * state query goes by process id through the stat fields.
 */
#include "processes/processsuspend.h"

#include "lasterror/lasterror.h"
#include "processes/procstat_linux.h"

namespace processes {

namespace {

// Reads the thread's last error, so it must run right after the call that gave `done`.
quint32 statusOf(bool done, const ProcessHandle &process)
{
    if (done)
        return statusSuccess;
    return process.isValid() && lasterror::lastError() == lasterror::errorAccessDenied
                   && (process.access() & processSuspendResume) == 0
               ? statusAccessDenied
               : statusInvalidHandle;
}

} // namespace

quint32 ntSuspendProcess(const ProcessHandle &process)
{
    return statusOf(suspendProcess(process), process);
}

quint32 ntResumeProcess(const ProcessHandle &process)
{
    return statusOf(resumeProcess(process), process);
}

bool isProcessSuspended(qint64 processId)
{
    const QList<QByteArray> fields = detail::statFields(processId);
    // A process held by a tracer shows a lowercase "t" and does not count.
    return !fields.isEmpty() && fields.at(0) == "T";
}

} // namespace processes
