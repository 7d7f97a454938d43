#pragma once

#include "lasterror/errorcodes.h"

#include <cerrno>

namespace iphelper {

// The system error code callers of the IP Helper expect for a failed kernel request.
inline quint32 errorFromErrno(int error)
{
    using namespace lasterror;
    switch (error) {
    case 0: return ErrorSuccess;
    case EEXIST: return ErrorObjectAlreadyExists;
    case ESRCH:
    case ENOENT:
    case ENODEV: return ErrorNotFound;
    case ENETUNREACH:
    case EHOSTUNREACH: return ErrorNetworkUnreachable;
    case EACCES:
    case EPERM: return ErrorAccessDenied;
    case EINVAL: return ErrorInvalidParameter;
    case ENOMEM:
    case ENOBUFS: return ErrorNotEnoughMemory;
    default: return ErrorGenFailure;
    }
}

} // namespace iphelper
