#pragma once

#include <QTest>

namespace testsupport {

// The sanitizer the program was built with (the compiler says so), null in a normal build.
// Its quarantine keeps freed memory and its checks slow every step, so memory peaks and rates
// measured under it say nothing about the program.
constexpr const char *sanitizer()
{
#if defined(__SANITIZE_ADDRESS__)
    return "the address sanitizer";
#elif defined(__SANITIZE_THREAD__)
    return "the thread sanitizer";
#else
    return nullptr;
#endif
}

} // namespace testsupport

// Skips the rest of a test function that measures what a sanitizer distorts (what: that
// measure), with the reason, in a sanitizer build only.
#define VELMORIN_SKIP_UNDER_SANITIZER(what)                                                        \
    do {                                                                                           \
        if (const char *velmorinSanitizer = testsupport::sanitizer())                             \
            QSKIP(qPrintable(QStringLiteral("%1 cannot be judged under %2")                        \
                                 .arg(QLatin1String(what), QLatin1String(velmorinSanitizer))));    \
    } while (false)
