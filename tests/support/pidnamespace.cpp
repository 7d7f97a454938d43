#include "pidnamespace.h"

#include <QProcessEnvironment>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

namespace {
bool leakCheckOff = false;
}

// LeakSanitizer asks this at the exit check.
extern "C" int __lsan_is_turned_off()
{
    return leakCheckOff ? 1 : 0;
}
#endif

namespace testsupport {

namespace {
constexpr char ownPidNamespaceMarker[] = "VELMORIN_TEST_OWN_PID_NAMESPACE";

// LeakSanitizer stops every thread with ptrace for its check at exit, which some sandboxes
// refuse to the first process of a PID namespace: the check would then fail the test for
// what the sandbox forbids. A child tries the check first; where it cannot run, it is off.
void leaveLeaksUncheckedWhereTheyCannotBeChecked()
{
#if defined(__SANITIZE_ADDRESS__)
    const pid_t probe = fork();
    if (probe == 0) {
        // What the check finds in a copy of the process is no one's leak.
        const int quiet = open("/dev/null", O_WRONLY);
        if (quiet >= 0)
            dup2(quiet, STDERR_FILENO);
        __lsan_do_recoverable_leak_check();
        std::_Exit(0);
    }
    int status = 0;
    while (probe > 0 && waitpid(probe, &status, 0) < 0 && errno == EINTR) {
    }
    if (probe < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        leakCheckOff = true;
        std::fprintf(stderr, "LeakSanitizer cannot stop this process's threads here (ptrace is refused in "
                             "its PID namespace): its leaks are not checked\n");
    }
#endif
}
} // namespace

int runInOwnPidNamespaceWhenAsked(const std::function<int()> &body)
{
    if (!qEnvironmentVariableIsSet(ownPidNamespaceMarker))
        return body();
    // Once the new namespace's first process has ended, no process can be started in it:
    // this one goes back to starting its children in its own namespace, so that it can still
    // run programs, and LeakSanitizer its tracer at exit.
    const int ownNamespace = open("/proc/self/ns/pid", O_RDONLY | O_CLOEXEC);
    if (ownNamespace < 0 || unshare(CLONE_NEWPID) != 0) {
        std::perror("unshare(CLONE_NEWPID)");
        return 3;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 3;
    }
    if (child == 0) {
        close(ownNamespace);
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0) {
            std::perror("a /proc of the new PID namespace");
            std::_Exit(3);
        }
        leaveLeaksUncheckedWhereTheyCannotBeChecked();
        std::exit(body());
    }
    const bool backInOwnNamespace = setns(ownNamespace, CLONE_NEWPID) == 0;
    if (!backInOwnNamespace)
        std::perror("setns to the PID namespace of this process");
    close(ownNamespace);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!backInOwnNamespace)
        return 3;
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
