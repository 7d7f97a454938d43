#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include <unistd.h>

// What every target needs: a Qt application for the code under test, silence from its log
// lines (they would cost more than the code; scripts/fuzz closes the standard output and
// error of the code under test), and a judge that stops the run with a reason when an input
// was accepted with an outcome that must be refused.
namespace fuzzsupport {

// The standard error as it was at the start, for the judge's reason.
inline int &judgeOutput()
{
    static int descriptor = 2;
    return descriptor;
}

inline void initialise()
{
    judgeOutput() = dup(2);
    static int argc = 1;
    static char name[] = "velmorin-fuzz";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *application = nullptr;
    if (!application)
        application = new QCoreApplication(argc, argv);
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
}

[[noreturn]] inline void judgeFailed(const char *target, const QString &why)
{
    const QByteArray line = QByteArray(target) + ": accepted but wrong: " + why.toUtf8() + '\n';
    if (write(judgeOutput(), line.constData(), size_t(line.size())) < 0)
        std::perror("judge");
    std::abort();
}

inline QByteArray bytesOf(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}

} // namespace fuzzsupport

#define VELMORIN_JUDGE(target, condition, why)                                                  \
    do {                                                                                        \
        if (!(condition))                                                                       \
            fuzzsupport::judgeFailed(target, why);                                              \
    } while (false)
