#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>
#include <memory>

class QProcess;

// Running a program with administrator rights (ShellExecuteEx with the "runas" verb,
// hidden, keeping the process handle). A caller that is root runs the program directly;
// anyone else goes through pkexec, whose prompt stands for the elevation prompt. Every call
// sets the thread's last error (lasterror.h).
namespace elevation {

// The handle of a started program (hProcess). Closing it does not end the program.
class ElevatedProcess
{
public:
    ElevatedProcess();
    ~ElevatedProcess();
    ElevatedProcess(ElevatedProcess &&other) noexcept;
    ElevatedProcess &operator=(ElevatedProcess &&other) noexcept;

    bool isValid() const;
    qint64 processId() const;

    // WaitForSingleObject: true when the program has ended within timeoutMs.
    bool wait(int timeoutMs);
    // GetExitCodeProcess: 259 while it runs; 1223 when pkexec's prompt was dismissed or
    // refused, as the elevation prompt reports it.
    quint32 exitCode() const;
    // TerminateProcess, of the program and everything it started (its process group).
    bool terminate();
    // CloseHandle.
    void close();

private:
    friend ElevatedProcess shellExecuteRunAs(const QString &program, const QString &parameters);

    std::unique_ptr<QProcess> m_process;
    bool m_throughPkexec = false;
};

// Starts program with the parameters (one command-line text, split by the usual quoting
// rules). An invalid handle with error 2 when the program cannot be started, 1223 when the
// elevation was refused.
ElevatedProcess shellExecuteRunAs(const QString &program, const QString &parameters);

// Test hooks: refuse every elevation (1223) without running anything, as a user answering
// "No" would (also while the environment variable below is "1", so that a test can start
// the built program that way); and see every run that is asked for, refused or not.
inline constexpr char refusalVariable[] = "VELMORIN_ELEVATION_REFUSED";
void simulateRefusalForTesting(bool refused);
void setRunObserverForTesting(std::function<void(const QString &program, const QString &parameters)> observer);

} // namespace elevation
