#pragma once

#include "testsupport.h"

#include <QCoreApplication>
#include <QTest>

#include <functional>

namespace testsupport {

// For main(), before any thread starts. In a child started by
// rerunCurrentRowInOwnPidNamespace, runs body as the first process of a new PID
// namespace with a /proc of its own: a scan of /proc there sees only the processes the
// test starts, and whatever is left running ends with the body. Anywhere else runs body
// as it is. Returns body's exit code.
int runInOwnPidNamespaceWhenAsked(const std::function<int()> &body);

// True in the child that runs in its own PID namespace.
bool inOwnPidNamespace();

// Runs the current test function's current row again, in a child of its own PID
// namespace (the test program must use VELMORIN_TEST_MAIN_IN_OWN_PID_NAMESPACE).
ProgramResult rerunCurrentRowInOwnPidNamespace(int timeoutMs = 180000);

} // namespace testsupport

// First thing in a test function that must run in its own PID namespace: outside it, the
// current row runs again in a child of its own namespace (root only), whose verdict is this
// row's.
#define VELMORIN_RUN_IN_OWN_PID_NAMESPACE()                                                     \
    do {                                                                                        \
        if (!testsupport::inOwnPidNamespace()) {                                                \
            VELMORIN_REQUIRE_ROOT();                                                            \
            const testsupport::ProgramResult result = testsupport::rerunCurrentRowInOwnPidNamespace(); \
            QVERIFY2(result.ok(), testsupport::failureReport(result.out).constData());         \
            return;                                                                             \
        }                                                                                       \
    } while (false)

#define VELMORIN_TEST_MAIN_IN_OWN_PID_NAMESPACE(TestObject)                                     \
    int main(int argc, char **argv)                                                             \
    {                                                                                           \
        return testsupport::runInOwnPidNamespaceWhenAsked([&] {                                 \
            QCoreApplication app(argc, argv);                                                   \
            TestObject test;                                                                    \
            QTEST_SET_MAIN_SOURCE_PATH                                                          \
            return QTest::qExec(&test, argc, argv);                                             \
        });                                                                                     \
    }
