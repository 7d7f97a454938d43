#include "netns.h"

#include "testsupport.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QProcess>

#include <atomic>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

namespace testsupport {

namespace {

std::atomic<int> g_counter{0};

struct Result
{
    int exitCode = -1;
    QByteArray output;
    QByteArray error;
};

Result run(const QString &program, const QStringList &arguments, int timeoutMs = 10000)
{
    Result result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs)) {
        result.error = process.errorString().toUtf8();
        return result;
    }
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(1000);
        result.error = "timed out";
        return result;
    }
    result.output = process.readAllStandardOutput();
    result.error = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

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
        m_name = QStringLiteral("velmorin-t%1-%2").arg(QCoreApplication::applicationPid()).arg(g_counter++);
        const Result added = run(ipTool(), {"netns", "add", m_name});
        m_valid = added.exitCode == 0;
        m_error = QString::fromUtf8(added.error).trimmed();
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
    const Result pids = run(ipTool(), {"netns", "pids", m_name});
    for (const QByteArray &pid : pids.output.split('\n'))
        if (const int id = pid.trimmed().toInt(); id > 0)
            kill(id, SIGKILL);
    run(ipTool(), {"netns", "delete", m_name});
}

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
    const QStringList full = command(program, arguments);
    const Result result = run(full.first(), full.mid(1), timeoutMs);
    if (output)
        *output = result.output;
    if (errorOutput)
        *errorOutput = result.error;
    return result.exitCode;
}

bool NetworkNamespace::ip(const QStringList &arguments, QString *error) const
{
    const Result result = run(ipTool(), QStringList{"-n", m_name} + arguments);
    if (error)
        *error = QString::fromUtf8(result.error).trimmed();
    return result.exitCode == 0;
}

QJsonArray NetworkNamespace::ipJson(const QStringList &arguments) const
{
    const Result result = run(ipTool(), QStringList{"-n", m_name, "-j"} + arguments);
    if (result.exitCode != 0)
        return QJsonArray();
    return QJsonDocument::fromJson(result.output).array();
}

} // namespace testsupport
