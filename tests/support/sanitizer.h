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

// Whether the undefined-behaviour sanitizer checks objects' vptrs. It tests that a vtable is
// readable through a pipe of its own first, so in a process left without free descriptors
// every object it checks reads as one with an invalid vptr, and the process ends there.
constexpr bool vptrCheckNeedsDescriptors()
{
#if defined(VELMORIN_SANITIZE_VPTR)
    return true;
#else
    return false;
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
