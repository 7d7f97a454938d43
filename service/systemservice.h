#pragma once

#include "qtservice/qtservice.h"

#include <QCoreApplication>

#include <memory>

class LocalServer;

// The service program under the service manager: the framework installs it with "-i"
// and otherwise runs the service's root object until the manager stops it.
class SystemService : public QtService<QCoreApplication>
{
public:
    SystemService(int argc, char **argv);
    ~SystemService() override;

    // The install step's second half: the group whose members may talk to the service
    // exists, and the user who asked for the install (SUDO_USER, or PKEXEC_UID under
    // pkexec) is in it. False, with its log line, when either could not be done.
    static bool ensureServiceGroup();

protected:
    void start() override;
    void stop() override;

private:
    std::unique_ptr<LocalServer> m_localServer;
};
