#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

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
