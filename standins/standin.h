#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QThread>

// What every stand-in shares: a record of each run, for tests, in the folder the environment
// variable names (nothing is recorded without it), and an exit code a test may choose.
namespace standin {

inline constexpr char recordFolderVariable[] = "VELMORIN_STANDIN_RECORD_DIR";
// While the file this names exists, a run waits before it does anything: a program that hangs.
inline constexpr char waitFileVariable[] = "VELMORIN_STANDIN_WAIT_FILE";

// Appends the text to "<folder>/<program>-<pid>.<kind>".
inline void record(const QString &kind, const QByteArray &text)
{
    const QString folder = qEnvironmentVariable(recordFolderVariable);
    if (folder.isEmpty())
        return;
    QFile file(QDir(folder).filePath(QStringLiteral("%1-%2.%3")
                                         .arg(QCoreApplication::applicationName())
                                         .arg(QCoreApplication::applicationPid())
                                         .arg(kind)));
    if (file.open(QIODevice::WriteOnly | QIODevice::Append))
        file.write(text);
}

inline void recordArguments(const QStringList &arguments)
{
    record(QStringLiteral("args"), arguments.join('\n').toUtf8());
}

inline void waitWhileAsked()
{
    const QString file = qEnvironmentVariable(waitFileVariable);
    if (file.isEmpty())
        return;
    while (QFile::exists(file))
        QThread::msleep(20);
}

// The exit code the variable asks for, or fallback when it is unset or no number.
inline int exitCodeFrom(const char *variable, int fallback = 0)
{
    bool ok = false;
    const int code = qEnvironmentVariableIntValue(variable, &ok);
    return ok ? code : fallback;
}

} // namespace standin
