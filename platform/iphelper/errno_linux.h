#pragma once

#include "lasterror/errorcodes.h"

#include <cerrno>

namespace iphelper {

// The system error code callers of the IP Helper expect for a failed kernel request.
inline quint32 errorFromErrno(int error)
{
    using namespace lasterror;
    switch (error) {
    case 0: return errorSuccess;
    case EEXIST: return errorObjectAlreadyExists;
    case ESRCH:
    case ENOENT:
    case ENODEV: return errorNotFound;
    case ENETUNREACH:
    case EHOSTUNREACH: return errorNetworkUnreachable;
    case EACCES:
    case EPERM: return errorAccessDenied;
    case EINVAL: return errorInvalidParameter;
    case ENOMEM:
    case ENOBUFS: return errorNotEnoughMemory;
    default: return errorGenFailure;
    }
}

} // namespace iphelper
