#pragma once

#include "servicemanager/servicemanager.h"

#include <QString>

// A look at the services of the registry a test uses, with every right (such tests run as
// root). Header only: the tests that include it link the service manager layer.
namespace testsupport::services {

inline servicemanager::ServiceManagerHandle manager()
{
    return servicemanager::openSCManager(servicemanager::scManagerAllAccess);
}

// An invalid handle, with the manager's error as the last error, when there is no such service.
inline servicemanager::ServiceHandle openAll(const QString &name)
{
    return servicemanager::openService(manager(), name, servicemanager::serviceAllAccess);
}

// Zeroed when the service cannot be read.
inline servicemanager::ServiceStatusProcess statusOf(const QString &name)
{
    servicemanager::ServiceStatusProcess status;
    servicemanager::queryServiceStatusEx(openAll(name), &status);
    return status;
}

} // namespace testsupport::services
