/*
 * Creates a named network namespace with the ip tool and removes it again on destruction. Code
 * gets inside in two ways: programs are started through "ip netns exec", while runInside() moves a
 * short-lived thread of this process there. The constructor throws nothing on failure but leaves
 * m_valid false and the reason in m_error.
 */
#include "netns.h"

#include "testsupport.h"

#include <QCoreApplication>
#include <QJsonDocument>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Shared by all instances, so that namespaces living at once in this process differ in name.
std::atomic<int> g_counter{0};

QString ipTool()
{
    return findTool(QStringLiteral("ip"));
}

} // namespace

NetworkNamespace::NetworkNamespace()
{
    if (!isRoot()) {
        m_error = QStringLiteral("not running as root");
        return;
    }
    if (ipTool().isEmpty()) {
        m_error = QStringLiteral("the ip tool (iproute2) is missing");
        return;
    }
    // A name left behind by a crashed run of a process with the same id is skipped.
    for (int attempt = 0; attempt < 5 && !m_valid; ++attempt) {
        // Process 4321 tries velmorin-t4321-0 first; if adding that fails, the next attempt uses
        // velmorin-t4321-1, up to five in all.
        m_name = QStringLiteral("velmorin-t%1-%2").arg(QCoreApplication::applicationPid()).arg(g_counter++);
        const ProgramResult added = runProgram(ipTool(), {"netns", "add", m_name});
        m_valid = added.exitCode == 0;
        m_error = QString::fromUtf8(added.err).trimmed();
    }
    if (m_valid && !ip({"link", "set", "lo", "up"}, &m_error))
        m_valid = false;
    if (m_valid)
        m_error.clear();
}

NetworkNamespace::~NetworkNamespace()
{
    if (!m_valid)
        return;
    // Processes a test left inside would keep the namespace's links alive.
    const ProgramResult pids = runProgram(ipTool(), {"netns", "pids", m_name});
    // The empty piece after the last newline converts to 0 and must be skipped: kill() with 0
    // would signal this test's own process group.
    for (const QByteArray &pid : pids.out.split('\n'))
        if (const int id = pid.trimmed().toInt(); id > 0)
            kill(id, SIGKILL);
    runProgram(ipTool(), {"netns", "delete", m_name});
}

// setns() moves only the calling thread, so a thread of its own enters and then ends, and the
// caller never leaves its namespace. Joining it keeps the captured references alive and makes the
// failure text readable without a lock. An exception leaving fn would end the process. The result
// tells whether the namespace was entered, not how fn fared.
bool NetworkNamespace::runInside(const std::function<void()> &fn, QString *error) const
{
    QString failure;
    if (!m_valid) {
        failure = QStringLiteral("no namespace: ") + m_error;
    } else {
        std::thread thread([this, &fn, &failure] {
            const QByteArray path = "/run/netns/" + m_name.toUtf8();
            const int fd = open(path.constData(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 || setns(fd, CLONE_NEWNET) != 0) {
                failure = QStringLiteral("cannot enter %1: %2").arg(m_name, qt_error_string(errno));
                if (fd >= 0)
                    close(fd);
                return;
            }
            close(fd);
            fn();
        });
        thread.join();
    }
    // Written on success too, as an empty string.
    if (error)
        *error = failure;
    return failure.isEmpty();
}

QStringList NetworkNamespace::command(const QString &program, const QStringList &arguments) const
{
    return QStringList{ipTool(), "netns", "exec", m_name, program} + arguments;
}

int NetworkNamespace::execute(const QString &program, const QStringList &arguments, QByteArray *output,
                              QByteArray *errorOutput, int timeoutMs) const
{
    // The program to start is the ip tool itself; the wanted program is among its arguments.
    const QStringList full = command(program, arguments);
    const ProgramResult result = runProgram(full.first(), full.mid(1), {}, timeoutMs);
    if (output)
        *output = result.out;
    if (errorOutput)
        *errorOutput = result.err;
    return result.exitCode;
}

// Uses "ip -n", which acts on the namespace without starting another program inside. The error
// receives whatever ip wrote to stderr, even on success.
bool NetworkNamespace::ip(const QStringList &arguments, QString *error) const
{
    const ProgramResult result = runProgram(ipTool(), QStringList{"-n", m_name} + arguments);
    if (error)
        *error = QString::fromUtf8(result.err).trimmed();
    return result.exitCode == 0;
}

// Stops at the first failure; commands already run stay in effect. The error then starts with the
// failing command, and is left untouched on success.
bool NetworkNamespace::ipAll(const QList<QStringList> &commands, QString *error) const
{
    for (const QStringList &command : commands) {
        QString message;
        if (!ip(command, &message)) {
            if (error)
                *error = command.join(' ') + ": " + message;
            return false;
        }
    }
    return true;
}

// A failed command, output that is no JSON array and an empty result all give an empty array, so
// callers cannot tell them apart.
QJsonArray NetworkNamespace::ipJson(const QStringList &arguments) const
{
    const ProgramResult result = runProgram(ipTool(), QStringList{"-n", m_name, "-j"} + arguments);
    if (result.exitCode != 0)
        return QJsonArray();
    return QJsonDocument::fromJson(result.out).array();
}

} // namespace testsupport
