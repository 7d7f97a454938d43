#pragma once

#include "testsupport.h"

#include <QString>

namespace testsupport {

// Moves the calling thread into a new network namespace of its own, with its loopback up;
// every thread and child process it starts afterwards is in it too. For tests whose code
// changes the namespace it runs in without naming one (an nftables table, routes): nothing
// they do reaches the machine's own, and parallel runs never meet. The namespace goes when
// the process ends. Call it once, from initTestCase. Needs root; false with the reason.
bool enterPrivateNetworkNamespace(QString *error);

} // namespace testsupport

// Enters a private namespace, or fails (as root under the test command) or skips the test.
#define VELMORIN_ENTER_PRIVATE_NETNS()                                                          \
    do {                                                                                        \
        QString netnsFailure_;                                                                  \
        if (!testsupport::enterPrivateNetworkNamespace(&netnsFailure_)) {                       \
            const QString reason = QStringLiteral("cannot enter a network namespace of its own: %1") \
                                       .arg(netnsFailure_);                                     \
            if (testsupport::toolsRequired() && testsupport::isRoot())                          \
                QFAIL(qPrintable(reason));                                                      \
            QSKIP(qPrintable(reason + QStringLiteral(" (needs root and iproute2)")));          \
        }                                                                                       \
    } while (false)
