#pragma once

// Runs the outside implementations (openssl, python3) that judge the crypto wrapper.

#include <QByteArray>
#include <QProcess>
#include <QStringList>

#include "testsupport.h"

namespace outsidetools {

struct Result
{
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    bool ok() const { return exitCode == 0; }
};

inline Result run(const QString &tool, const QStringList &arguments, const QByteArray &input = {})
{
    QProcess process;
    process.start(testsupport::findTool(tool), arguments);
    Result result;
    if (!process.waitForStarted(10000)) {
        result.err = process.errorString().toUtf8();
        return result;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        result.err = "timed out";
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

inline Result openssl(const QStringList &arguments, const QByteArray &input = {})
{
    return run("openssl", arguments, input);
}

// Runs a python3 script; arguments reach it as sys.argv[1:].
inline Result python(const QByteArray &script, const QStringList &arguments = {})
{
    return run("python3", QStringList{"-c", QString::fromUtf8(script)} + arguments);
}

} // namespace outsidetools
