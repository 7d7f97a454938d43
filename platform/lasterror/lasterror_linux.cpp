/*
 * Keeps one error code per thread and turns codes into the Windows message texts. Layer code
 * stores its result with setLastError, directly or through the inline fail and succeed, and a
 * caller on the same thread reads it back with lastError. The code stays until the next write, so
 * a caller that makes another layer call before logging has to keep a copy first. messageText
 * leaves the stored code alone: it looks up the code it is given in a table that is built once and
 * only read afterwards.
 */
#include "lasterror.h"

#include <QHash>

namespace lasterror {

namespace {

// Each thread has its own copy, so a failure on one thread can't replace the code another thread
// is about to log, and no lock is needed. A thread that has stored nothing yet reads 0, because
// its copy starts as errorSuccess.
thread_local quint32 threadLastError = errorSuccess;

// The table is built on the first call and not at program start, so a lookup made while other
// static objects are still being initialised finds it complete.
const QHash<quint32, QString> &messageTable()
{
    // C++ initialises a local static once even when several threads arrive together. List a code
    // only once: for a repeated key QHash keeps the later text. Each text carries its own "\r\n",
    // and a new entry needs it too, since messageText adds nothing.
    static const QHash<quint32, QString> table = {
        {errorSuccess, QStringLiteral("The operation completed successfully.\r\n")},
        {errorInvalidFunction, QStringLiteral("Incorrect function.\r\n")},
        {errorFileNotFound, QStringLiteral("The system cannot find the file specified.\r\n")},
        {errorAccessDenied, QStringLiteral("Access is denied.\r\n")},
        {errorInvalidHandle, QStringLiteral("The handle is invalid.\r\n")},
        {errorNotEnoughMemory,
         QStringLiteral("Not enough memory resources are available to process this command.\r\n")},
        {errorOutOfMemory,
         QStringLiteral("Not enough memory resources are available to complete this operation.\r\n")},
        {errorNoMoreFiles, QStringLiteral("There are no more files.\r\n")},
        {errorBadCommand, QStringLiteral("The device does not recognize the command.\r\n")},
        {errorGenFailure, QStringLiteral("A device attached to the system is not functioning.\r\n")},
        {errorInvalidParameter, QStringLiteral("The parameter is incorrect.\r\n")},
        {errorBrokenPipe, QStringLiteral("The pipe has been ended.\r\n")},
        {errorBufferOverflow, QStringLiteral("The file name is too long.\r\n")},
        {errorSemTimeout, QStringLiteral("The semaphore timeout period has expired.\r\n")},
        {errorInsufficientBuffer, QStringLiteral("The data area passed to a system call is too small.\r\n")},
        {errorInvalidName,
         QStringLiteral("The filename, directory name, or volume label syntax is incorrect.\r\n")},
        {errorModNotFound, QStringLiteral("The specified module could not be found.\r\n")},
        {errorProcNotFound, QStringLiteral("The specified procedure could not be found.\r\n")},
        {errorPipeBusy, QStringLiteral("All pipe instances are busy.\r\n")},
        {errorNoData, QStringLiteral("The pipe is being closed.\r\n")},
        {waitTimeout, QStringLiteral("The wait operation timed out.\r\n")},
        {errorIoPending, QStringLiteral("Overlapped I/O operation is in progress.\r\n")},
        {errorBadDatabase, QStringLiteral("The configuration registry database is corrupt.\r\n")},
        {errorInvalidServiceControl, QStringLiteral("The requested control is not valid for this service.\r\n")},
        {errorServiceRequestTimeout,
         QStringLiteral("The service did not respond to the start or control request in a timely fashion.\r\n")},
        {errorServiceDatabaseLocked, QStringLiteral("The service database is locked.\r\n")},
        {errorServiceAlreadyRunning, QStringLiteral("An instance of the service is already running.\r\n")},
        {errorServiceDisabled,
         QStringLiteral("The service cannot be started, either because it is disabled or because it has no "
                        "enabled devices associated with it.\r\n")},
        {errorServiceDoesNotExist,
         QStringLiteral("The specified service does not exist as an installed service.\r\n")},
        {errorServiceCannotAcceptControl,
         QStringLiteral("The service cannot accept control messages at this time.\r\n")},
        {errorServiceNotActive, QStringLiteral("The service has not been started.\r\n")},
        {errorServiceSpecificError, QStringLiteral("The service has returned a service-specific error code.\r\n")},
        {errorProcessAborted, QStringLiteral("The process terminated unexpectedly.\r\n")},
        {errorServiceDependencyFail, QStringLiteral("The dependency service or group failed to start.\r\n")},
        {errorServiceMarkedForDelete, QStringLiteral("The specified service has been marked for deletion.\r\n")},
        {errorServiceExists, QStringLiteral("The specified service already exists.\r\n")},
        {errorNotFound, QStringLiteral("Element not found.\r\n")},
        {errorCancelled, QStringLiteral("The operation was canceled by the user.\r\n")},
        {errorNetworkUnreachable,
         QStringLiteral("The network location cannot be reached. For information about network "
                        "troubleshooting, see Windows Help.\r\n")},
        {errorMemberInAlias, QStringLiteral("The specified account name is already a member of the group.\r\n")},
        {errorAliasExists, QStringLiteral("The specified local group already exists.\r\n")},
        {errorNoSuchMember,
         QStringLiteral("A member could not be added to or removed from the local group because the member does "
                        "not exist.\r\n")},
        {errorCannotFindWndClass, QStringLiteral("Cannot find window class.\r\n")},
        {errorClassAlreadyExists, QStringLiteral("Class already exists.\r\n")},
        {errorObjectAlreadyExists, QStringLiteral("The object already exists.\r\n")},
        {errorInvalidState,
         QStringLiteral("The group or resource is not in the correct state to perform the requested operation.\r\n")},
        // The system table has the socket texts under the numbers of the two unreachable codes.
        {ipDestNetUnreachable,
         QStringLiteral("This is usually a temporary error during hostname resolution and means that the local "
                        "server did not receive a response from an authoritative server.\r\n")},
        {ipDestHostUnreachable, QStringLiteral("A non-recoverable error occurred during a database lookup.\r\n")},
        {ipRequestTimedOut, QStringLiteral("Request timed out.\r\n")},
    };
    return table;
}

} // namespace

// Reading does not reset the code, so repeated calls give the same value until this thread's next
// setLastError.
quint32 lastError()
{
    return threadLastError;
}

// Success is stored like any other code: a call that ends in succeed() replaces an earlier failure
// with 0.
void setLastError(quint32 code)
{
    threadLastError = code;
}

// The code alone picks the text: 5 gives "Access is denied." and its line end, whether the
// language is the default or 1033. A code that is not in the table, such as 11013, gives an empty
// string, and value() adds no entry for it, so the shared table never changes.
QString messageText(quint32 code, quint32 languageId)
{
    Q_UNUSED(languageId)
    return messageTable().value(code);
}

} // namespace lasterror
