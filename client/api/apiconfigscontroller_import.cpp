#include "apiconfigscontroller.h"

// Importing a service or a shared connection, and updating a stored service entry. Until
// these are built, nothing is imported or updated; the pre-connection check lets every
// entry through to the connection engine.

bool ApiConfigsController::importServiceFromGateway()
{
    return false;
}

bool ApiConfigsController::importSharedConnection(const QString &shareToken)
{
    Q_UNUSED(shareToken)
    return false;
}

bool ApiConfigsController::updateServiceFromGateway(int serverIndex, const QString &newCountryCode,
                                                    const QString &newCountryName, bool reloadServiceConfig,
                                                    bool silent)
{
    Q_UNUSED(serverIndex)
    Q_UNUSED(newCountryCode)
    Q_UNUSED(newCountryName)
    Q_UNUSED(reloadServiceConfig)
    Q_UNUSED(silent)
    return false;
}

bool ApiConfigsController::updateServiceFromTelegram(int serverIndex)
{
    Q_UNUSED(serverIndex)
    return false;
}

bool ApiConfigsController::isConfigValid()
{
    return true;
}

void ApiConfigsController::notifyConnected(int serverIndex, const QString &endpoint, int port)
{
    Q_UNUSED(serverIndex)
    Q_UNUSED(endpoint)
    Q_UNUSED(port)
}
