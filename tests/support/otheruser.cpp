/*
 * Lets a test running as root try things as another account while the test process keeps its own
 * identity. Each such try forks a child that gives up its groups, gid and uid and answers through
 * its exit code. ReachableCopies picks its folder by asking reachableBy, while connectAsFromChild
 * hands its child to childExitCode for reaping. The group database part works in the calling
 * thread instead: enter() must succeed before setGroupMembers() changes what is read at
 * /etc/group.
 */
#include "otheruser.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QtGlobal>

#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport {

// Test found before using the ids: without such an account they stay 0, which is root.
OtherUser nobodyUser()
{
    OtherUser result;
    if (const passwd *entry = getpwnam("nobody")) {
        result.uid = entry->pw_uid;
        result.gid = entry->pw_gid;
        result.found = true;
    }
    return result;
}

bool reachableBy(const OtherUser &user, const QString &path, int mode)
{
    // Encoded before the fork, so that the child needs little more than system calls.
    const QByteArray name = QFile::encodeName(path);
    const pid_t child = fork();
    if (child == 0) {
        // The uid goes last: once it is given up, the process may no longer change its groups or
        // gid.
        if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)
            _exit(2);
        _exit(access(name.constData(), mode) == 0 ? 0 : 1);
    }
    int status = 0;
    // A failed fork, a death by signal and the codes 1 and 2 all come out as false.
    return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ReachableCopies::place(const OtherUser &user, const QStringList &files, QString *why)
{
    QStringList tried;
    for (const QString &base : {QDir::tempPath(), QStringLiteral("/tmp")}) {
        if (tried.contains(base))
            continue;
        tried << base;
        m_dir.emplace(base + QStringLiteral("/velmorin-reachable-XXXXXX"));
        // The hex digits are Qt's owner, user, group and other: 0x7755 is rwxr-xr-x, where
        // QTemporaryDir starts with access for the owner alone.
        if (!m_dir->isValid() || !QFile::setPermissions(m_dir->path(), QFile::Permissions(0x7755)))
            continue;
        // The folder's own mode is not enough, since a closed folder above it still keeps the user
        // out.
        if (reachableBy(user, m_dir->path(), X_OK))
            break;
        m_dir.reset();
    }
    if (!m_dir) {
        *why = QStringLiteral("no folder below %1 that uid %2 can reach for the copies it must run")
                   .arg(tried.join(QLatin1String(" or "))).arg(user.uid);
        return false;
    }
    for (const QString &file : files) {
        const QString copy = filePath(QFileInfo(file).fileName());
        // QFile::copy does not overwrite, so two files with the same name in different folders
        // make this fail.
        if (!QFile::copy(file, copy) || !QFile::setPermissions(copy, QFile::permissions(file) | QFile::ReadOther)) {
            *why = QStringLiteral("cannot copy %1 to %2").arg(file, copy);
            return false;
        }
    }
    return true;
}

QString ReachableCopies::filePath(const QString &name) const
{
    return m_dir ? m_dir->filePath(name) : QString();
}

pid_t connectAsFromChild(const QByteArray &path, uid_t uid, gid_t gid)
{
    const pid_t child = fork();
    if (child != 0)
        return child;
    if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
        _exit(2);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
    if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
        _exit(3);
    // The server need not send anything: its close ends the read, and so does the limit.
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char byte = 0;
    (void)!read(fd, &byte, 1);
    _exit(0);
}

int childExitCode(pid_t child, int timeoutMs)
{
    int status = -1;
    bool ended = false; // qWaitFor checks once more after success, and a child is reaped only once
    if (!QTest::qWaitFor([&] { return ended || (ended = waitpid(child, &status, WNOHANG) == child); }, timeoutMs))
        return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool OwnGroupDatabase::enter(QString *error)
{
    QFile original(QStringLiteral("/etc/group"));
    if (!m_dir.isValid() || !original.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read /etc/group or make a folder for its copy");
        return false;
    }
    m_original = original.readAll();
    // Without the newline, an added group would run on from the last entry.
    if (!m_original.isEmpty() && !m_original.endsWith('\n'))
        m_original += '\n';
    // Writes the plain copy, which must exist before it can be mounted.
    if (!setGroupMembers(QString(), {}))
        return false;
    const QByteArray copy = QFile::encodeName(m_dir.filePath(QStringLiteral("group")));
    // Private propagation comes before the bind mount, which would otherwise spread to the
    // machine's namespace if / is shared.
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
        || mount(copy.constData(), "/etc/group", nullptr, MS_BIND, nullptr) != 0) {
        *error = QStringLiteral("cannot mount a copy over /etc/group: %1").arg(qt_error_string(errno));
        return false;
    }
    return true;
}

bool OwnGroupDatabase::setGroupMembers(const QString &group, const QStringList &users)
{
    // Written in place: the mount shows this very file.
    QByteArray content = m_original;
    // Starting from the original each time replaces the previous members: users a and b in group g
    // give "g:x:64999:a,b".
    if (!users.isEmpty())
        content += group.toUtf8() + ":x:64999:" + users.join(',').toUtf8() + '\n';
    QFile file(m_dir.filePath(QStringLiteral("group")));
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

} // namespace testsupport
