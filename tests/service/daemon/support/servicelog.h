#pragma once

#include "systemstate.h"
#include "testsupport.h"

#include <QString>
#include <QStringList>

#include <optional>

// The lines the service's loggers write while this lives, read back from the log file in a
// temporary home, each as "[LEVEL] Module : text".
class ServiceLog
{
public:
    ServiceLog();
    // The machine-wide service log in that ProgramData folder instead, which the service
    // programs the test starts (the tunnel child) write to as well.
    explicit ServiceLog(const QString &programData);
    ~ServiceLog();
    ServiceLog(const ServiceLog &) = delete;
    ServiceLog &operator=(const ServiceLog &) = delete;

    QStringList lines() const;
    // The lines of one module, as "[LEVEL] text".
    QStringList lines(const QString &module) const;
    void clear();

private:
    testsupport::TemporaryHome m_home;
    std::optional<testsupport::ScopedEnvironment> m_programData;
    bool m_machineWide = false;
};
