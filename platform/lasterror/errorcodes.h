#pragma once

#include <QtGlobal>

// The system error codes that the platform layers return and callers compare against.
// The numbers are those of the Windows system the callers were written for, so code above
// the layers can test results exactly as the facilities document them.
namespace lasterror {

inline constexpr quint32 errorSuccess = 0;
inline constexpr quint32 errorInvalidFunction = 1;
inline constexpr quint32 errorFileNotFound = 2;
inline constexpr quint32 errorAccessDenied = 5;
inline constexpr quint32 errorInvalidHandle = 6;
inline constexpr quint32 errorNotEnoughMemory = 8;
inline constexpr quint32 errorOutOfMemory = 14;
inline constexpr quint32 errorNoMoreFiles = 18;
inline constexpr quint32 errorBadCommand = 22;
inline constexpr quint32 errorGenFailure = 31;
inline constexpr quint32 errorInvalidParameter = 87;
inline constexpr quint32 errorBrokenPipe = 109;
inline constexpr quint32 errorBufferOverflow = 111;
inline constexpr quint32 errorSemTimeout = 121;
inline constexpr quint32 errorInsufficientBuffer = 122;
inline constexpr quint32 errorInvalidName = 123;
inline constexpr quint32 errorModNotFound = 126;
inline constexpr quint32 errorProcNotFound = 127;
inline constexpr quint32 errorPipeBusy = 231;
inline constexpr quint32 errorNoData = 232;
inline constexpr quint32 waitTimeout = 258;
inline constexpr quint32 errorIoPending = 997;
inline constexpr quint32 errorBadDatabase = 1009;
inline constexpr quint32 errorInvalidServiceControl = 1052;
inline constexpr quint32 errorServiceRequestTimeout = 1053;
inline constexpr quint32 errorServiceDatabaseLocked = 1055;
inline constexpr quint32 errorServiceAlreadyRunning = 1056;
inline constexpr quint32 errorServiceDisabled = 1058;
inline constexpr quint32 errorServiceDoesNotExist = 1060;
inline constexpr quint32 errorServiceCannotAcceptControl = 1061;
inline constexpr quint32 errorServiceNotActive = 1062;
inline constexpr quint32 errorServiceSpecificError = 1066;
inline constexpr quint32 errorProcessAborted = 1067;
inline constexpr quint32 errorServiceDependencyFail = 1068;
inline constexpr quint32 errorServiceMarkedForDelete = 1072;
inline constexpr quint32 errorServiceExists = 1073;
inline constexpr quint32 errorNotFound = 1168;
inline constexpr quint32 errorCancelled = 1223;
inline constexpr quint32 errorNetworkUnreachable = 1231;
inline constexpr quint32 errorMemberInAlias = 1378;
inline constexpr quint32 errorAliasExists = 1379;
inline constexpr quint32 errorNoSuchMember = 1387;
inline constexpr quint32 errorCannotFindWndClass = 1407;
inline constexpr quint32 errorClassAlreadyExists = 1410;
inline constexpr quint32 errorObjectAlreadyExists = 5010;
inline constexpr quint32 errorInvalidState = 5023;
// The IP status codes of ICMP echo, which callers read as the last error.
inline constexpr quint32 ipDestNetUnreachable = 11002;
inline constexpr quint32 ipDestHostUnreachable = 11003;
inline constexpr quint32 ipDestProtUnreachable = 11004;
inline constexpr quint32 ipDestPortUnreachable = 11005;
inline constexpr quint32 ipRequestTimedOut = 11010;
inline constexpr quint32 ipTtlExpiredTransit = 11013;
inline constexpr quint32 ipGeneralFailure = 11050;

} // namespace lasterror
