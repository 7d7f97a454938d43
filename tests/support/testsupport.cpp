#include "testsupport.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace testsupport {

bool toolsRequired()
{
    return qEnvironmentVariableIsSet("VELMORIN_REQUIRE_TOOLS");
}

QString findTool(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) // sbin is not on every user's PATH
        path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/local/sbin"});
    return path;
}

bool isRoot()
{
    return geteuid() == 0;
}

ProgramResult runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                         int timeoutMs)
{
    ProgramResult result;
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(5000);
        result.err = "timed out";
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

TemporaryHome::TemporaryHome()
{
    static const char *const names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                        "XDG_STATE_HOME"};
    for (const char *name : names)
        m_saved.append({name, qgetenv(name)});
    const QString root = m_dir.path();
    const QStringList sub = {"", ".local/share", ".config", ".cache", ".local/state"};
    for (int i = 0; i < sub.size(); ++i) {
        const QString p = sub[i].isEmpty() ? root : root + "/" + sub[i];
        QDir().mkpath(p);
        qputenv(names[i], QFile::encodeName(p));
    }
    QStandardPaths::setTestModeEnabled(false);
}

TemporaryHome::~TemporaryHome()
{
    for (const auto &[name, value] : m_saved) {
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

} // namespace testsupport
