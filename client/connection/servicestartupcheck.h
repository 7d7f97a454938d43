#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

// What the service manager knows of a service; zero values when it could not be read.
struct ServiceStatus
{
    bool exists = false;
    quint32 currentState = 0;
    quint32 processId = 0;
};

// Makes sure the service process runs before a connection: waits out or stops a wedged
// service, installs it from the client's folder and starts it, each step elevated, and
// polls for its process. Blocks the calling thread; true when the process runs at the end.
bool ensureVelmorinServiceRunning();

ServiceStatus queryServiceStatus(const QString &serviceName);

// Whether a process of the service program runs as the service: not its tunnel child, which
// runs the same program with the first argument "tunneldaemon" and may outlive a service
// that was killed.
bool velmorinServiceProcessRuns();

// Runs the program elevated and waits for it; true only when it ends in time with exit
// code 0. A program still running at the limit is ended, with everything it started.
bool runElevatedAndWait(const QString &program, const QString &arguments);

// The system's service control program.
QString systemScExePath();

// Test hooks: the client's folder where the service program is looked for, the sleep
// between polls (the milliseconds asked for are passed), and the limit of an elevated run.
// Empty, null and 0 restore the defaults.
void setServiceProgramFolderForTesting(const QString &folder);
void setSleepForTesting(std::function<void(int milliseconds)> sleep);
void setElevatedRunLimitForTesting(int milliseconds);
