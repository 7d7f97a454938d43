#include "pidnamespace.h"

#include <QProcessEnvironment>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

namespace {
constexpr char ownPidNamespaceMarker[] = "VELMORIN_TEST_OWN_PID_NAMESPACE";
}

int runInOwnPidNamespaceWhenAsked(const std::function<int()> &body)
{
    if (!qEnvironmentVariableIsSet(ownPidNamespaceMarker))
        return body();
    if (unshare(CLONE_NEWPID) != 0) {
        std::perror("unshare(CLONE_NEWPID)");
        return 3;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 3;
    }
    if (child == 0) {
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            std::perror("a /proc of the new PID namespace");
            std::_Exit(3);
        }
        std::exit(body());
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

bool inOwnPidNamespace()
{
    return qEnvironmentVariableIsSet(ownPidNamespaceMarker) && getpid() == 1;
}

ProgramResult rerunCurrentRowInOwnPidNamespace(int timeoutMs)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(ownPidNamespaceMarker), QStringLiteral("1"));
    QString selection = QString::fromLatin1(QTest::currentTestFunction());
    if (QTest::currentDataTag())
        selection += u':' + QString::fromLatin1(QTest::currentDataTag());
    ProgramResult result = runSelf({selection}, environment, timeoutMs);
    result.out += result.err;
    return result;
}

} // namespace testsupport
