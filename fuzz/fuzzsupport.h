#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>

// What every target needs: a Qt application for the code under test, silence from its log
// lines (they would cost more than the code), and a judge that stops the run with a reason
// when an input was accepted with an outcome that must be refused.
namespace fuzzsupport {

inline void initialise()
{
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
    std::fprintf(stderr, "%s: accepted but wrong: %s\n", target, qPrintable(why));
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
