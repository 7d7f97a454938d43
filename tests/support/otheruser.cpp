#include "otheruser.h"

#include <QtGlobal>

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace testsupport {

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
    timeval limit{10, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
    char byte = 0;
    (void)!read(fd, &byte, 1);
    _exit(0);
}

} // namespace testsupport
