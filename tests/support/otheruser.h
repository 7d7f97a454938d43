#pragma once

#include <QByteArray>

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

} // namespace testsupport
