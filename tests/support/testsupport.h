#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

namespace testsupport {

// Under the test command (VELMORIN_REQUIRE_TOOLS set) a missing outside tool is a
// failure; elsewhere the test is skipped with the tool's name.
bool toolsRequired();
QString findTool(const QString &name);
bool isRoot();

struct ProgramResult
{
    int exitCode = -1; // -1 as well when it could not start, crashed or timed out
    QByteArray out;
    QByteArray err; // the reason when it could not start or timed out
    bool ok() const { return exitCode == 0; }
};

// Runs a program with input on its stdin and waits for it; one that runs past timeoutMs
// is killed, so no test leaves a process behind.
ProgramResult runProgram(const QString &program, const QStringList &arguments, const QByteArray &input = {},
                         int timeoutMs = 10000);
// runProgram for an outside tool, found as findTool finds it.
ProgramResult runTool(const QString &name, const QStringList &arguments, const QByteArray &input = {},
                      int timeoutMs = 10000);

// This process's environment with the session bus at socketPath, where there may be none,
// and no display a bus could be autolaunched for: a D-Bus session cannot be taken from a
// process that has used it, so cases without one run in a child started with this.
QProcessEnvironment environmentWithSessionBusAt(const QString &socketPath);

// Runs a program with the environment and waits for it, with events flowing meanwhile
// (it may talk to a server of the test); one that runs past timeoutMs is killed.
ProgramResult runProgramWithEvents(const QString &program, const QStringList &arguments,
                                   const QProcessEnvironment &environment, int timeoutMs = 20000);

// The lines of a child test run's output that tell why it failed (QtTest's "FAIL!" line
// with the "Actual", "Expected" and "Loc" lines after it), for the parent's failure message,
// which QtTest cuts short; the whole output when there are none.
QByteArray failureReport(const QByteArray &output);

// Runs this test program again as a child with the environment, as runProgramWithEvents.
ProgramResult runSelf(const QStringList &arguments, const QProcessEnvironment &environment,
                      int timeoutMs = 20000);

// Runs the current test function again in a child that reaches no session bus, with
// marker set in its environment; out holds both of the child's channels.
ProgramResult rerunCurrentTestWithoutSessionBus(const char *marker, int timeoutMs = 60000);

// The standard output, trimmed, of a tool run that ended with 0; empty otherwise.
QString toolOutput(const QString &name, const QStringList &arguments, const QByteArray &input = {});

// What secret-tool finds for one entry of a service (named as the credential store
// stores it): its standard output without the line end, or nullopt when it finds nothing.
std::optional<QByteArray> secretToolLookup(const QString &storedService, const QString &entry);

// A child's report to its parent: one JSON line on standard output, the last such line of
// what the parent reads (log lines may come before it).
int writeReport(const QJsonObject &report);
QJsonObject reportIn(const QByteArray &output);

// For test programs that run cases in children of themselves, each case a JSON object in an
// environment variable. The parent's side: its environment with the case in the variable.
QProcessEnvironment environmentWithChildInput(const char *variable, const QJsonObject &input);
// The child's side, first thing in main: when the variable is set, runs child with the case
// and ends the process with its result there (without the usual exit, which lookups the
// test's resolver still holds back would keep waiting in Qt's lookup threads).
void runChildIfAsked(const char *variable, const std::function<int(const QJsonObject &input)> &child);

// The state letter of a process in /proc (R, S, T when stopped, Z when it has ended but
// is not reaped yet), 0 when there is no such process.
char processState(qint64 processId);
bool processIsAlive(qint64 processId);
// The file name of a process's executable, from its link (not the 15-letter comm).
QString processImageName(qint64 processId);
// The lowest descriptor number a process has free, the one its next open takes; -1 when its
// table cannot be read. A limit one above it leaves the process exactly one descriptor, whatever
// gaps or inherited files its table holds.
int lowestFreeDescriptor(qint64 processId);

// A file system entry as lstat sees it (a link is not followed).
struct FileState
{
    bool exists = false;
    bool link = false;
    bool folder = false;
    bool regularFile = false;
    quint32 permissions = 0; // the mode's permission bits, 07777
    quint32 owner = 0;
};
FileState fileState(const QString &path);

// A file's identity and last change (inode, size, modification time; "missing" when there is
// none): a file rewritten in place or replaced shows here.
QString fileIdentity(const QString &path);

// Points HOME and the XDG folders of this process at a fresh temporary folder for
// the lifetime of the object, so tests never read or change the real account.
class TemporaryHome
{
public:
    TemporaryHome();
    ~TemporaryHome();
    QString path() const { return m_dir.path(); }
    bool isValid() const { return m_dir.isValid(); }

private:
    QTemporaryDir m_dir;
    QList<QPair<QByteArray, QByteArray>> m_saved;
};

} // namespace testsupport

#define VELMORIN_REQUIRE_TOOL(name)                                                             \
    do {                                                                                        \
        if (testsupport::findTool(name).isEmpty()) {                                            \
            if (testsupport::toolsRequired())                                                   \
                QFAIL(qPrintable(QStringLiteral("required tool not found: %1").arg(name)));     \
            QSKIP(qPrintable(QStringLiteral("tool not found: %1").arg(name)));                  \
        }                                                                                       \
    } while (false)

#define VELMORIN_REQUIRE_ROOT()                                                                 \
    do {                                                                                        \
        if (!testsupport::isRoot())                                                             \
            QSKIP("needs root (network namespaces); run the test command as root");            \
    } while (false)
