#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>

#include <sys/types.h>

namespace testsupport {

// The unprivileged account "nobody", outside the service's group.
struct OtherUser
{
    uid_t uid = 0;
    gid_t gid = 0;
    bool found = false;
};

OtherUser nobodyUser();

// Whether the user can reach path (search every folder above it and open it as mode asks,
// R_OK, X_OK, ...), tried by a forked child running as that user. Needs root.
bool reachableBy(const OtherUser &user, const QString &path, int mode);

// Copies of programs that a child running as another user executes. A build folder may lie
// below a folder only its owner can enter (a home of mode 0700, what mktemp -d makes), so
// the copies go to a folder of their own, below the temporary folder or else /tmp, that the
// user can reach. Needs root.
class ReachableCopies
{
public:
    // Copies each file (keeping its name and mode) beside the others; false with the reason
    // when that fails or no such folder is within the user's reach.
    bool place(const OtherUser &user, const QStringList &files, QString *why);
    QString filePath(const QString &name) const;

private:
    std::optional<QTemporaryDir> m_dir;
};

// Connects to the local socket at path from a forked child running as uid/gid, and waits
// until the server side closes the connection (or 10 s pass); the child exits 0 then, 2
// when it could not become that user and 3 when it could not connect. Needs root.
pid_t connectAsFromChild(const QByteArray &path, uid_t uid, gid_t gid);

// Waits, with events flowing, for such a child to end and reaps it: its exit code, -1 when
// it did not end normally within timeoutMs.
int childExitCode(pid_t child, int timeoutMs = 10000);

// The group database (/etc/group) of the calling thread, and of the processes it starts
// afterwards, made a copy of its own in a mount namespace of its own, so a test can put
// users into a group (the service's) without touching the machine's. Call enter() once,
// from initTestCase on the test's main thread; needs root.
class OwnGroupDatabase
{
public:
    bool enter(QString *error);
    // The copy with one more group holding these users (no such group when empty).
    bool setGroupMembers(const QString &group, const QStringList &users);

private:
    QTemporaryDir m_dir;
    QByteArray m_original;
};

} // namespace testsupport
