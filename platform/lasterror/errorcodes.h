#pragma once

#include <QtGlobal>

// The system error codes that the platform layers return and callers compare against.
// The numbers are those of the Windows system the callers were written for, so code above
// the layers can test results exactly as the facilities document them.
namespace lasterror {

inline constexpr quint32 ErrorSuccess = 0;
inline constexpr quint32 ErrorFileNotFound = 2;
inline constexpr quint32 ErrorAccessDenied = 5;
inline constexpr quint32 ErrorNotEnoughMemory = 8;
inline constexpr quint32 ErrorOutOfMemory = 14;
inline constexpr quint32 ErrorGenFailure = 31;
inline constexpr quint32 ErrorInvalidParameter = 87;
inline constexpr quint32 ErrorBufferOverflow = 111;
inline constexpr quint32 ErrorInsufficientBuffer = 122;
inline constexpr quint32 ErrorNoData = 232;
inline constexpr quint32 ErrorNoMoreFiles = 18;
inline constexpr quint32 ErrorNotFound = 1168;
inline constexpr quint32 ErrorNetworkUnreachable = 1231;
inline constexpr quint32 ErrorObjectAlreadyExists = 5010;

} // namespace lasterror
