#pragma once

#include "testsupport.h"

#include <QString>
#include <QStringList>

// The lines the service's loggers write while this lives, read back from the log file in a
// temporary home, each as "[LEVEL] Module : text".
class ServiceLog
{
public:
    ServiceLog();
    ~ServiceLog();
    ServiceLog(const ServiceLog &) = delete;
    ServiceLog &operator=(const ServiceLog &) = delete;

    QStringList lines() const;
    // The lines of one module, as "[LEVEL] text".
    QStringList lines(const QString &module) const;
    void clear();

private:
    testsupport::TemporaryHome m_home;
};
