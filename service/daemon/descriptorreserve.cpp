/*
 * Measures how close the process is to its descriptor limit and keeps one descriptor on /dev/null
 * to give up when the limit is hit. hasSpare also creates that spare on its first call, so it
 * should run before descriptors get scarce. dropOneConnection trades the spare for one accepted
 * connection under a mutex.
 */
#include "descriptorreserve.h"

#include <mutex>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace descriptorreserve {

namespace {

// The open descriptors, read from /proc (its listing takes one itself); -1 when unknown.
long openDescriptors()
{
    DIR *folder = opendir("/proc/self/fd");
    if (!folder)
        return -1;
    long count = 0;
    while (const dirent *entry = readdir(folder)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    closedir(folder);
    // With 0, 1 and 2 open, the listing also shows the stream's own descriptor: 4 - 1 = 3.
    return count - 1;
}

struct Kept
{
    std::mutex mutex;
    int descriptor = -1;
};

Kept &kept()
{
    static Kept *const instance = [] {
        auto *made = new Kept;
        made->descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
        return made;
    }();
    return *instance;
}

} // namespace

bool hasSpare(int reserve)
{
    kept(); // made while descriptors are plentiful
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    if (limit.rlim_cur == RLIM_INFINITY)
        return true;
    const long used = openDescriptors();
    // With a limit of 1024 and a reserve of 64, 959 used passes and 960 does not. The sign test
    // comes first because -1 would wrap when cast.
    return used >= 0 && rlim_t(used) + rlim_t(reserve) < limit.rlim_cur;
}

bool dropOneConnection(int listeningSocket, localsocket::PeerCredentials *peer)
{
    Kept &spare = kept();
    std::lock_guard lock(spare.mutex);
    if (spare.descriptor >= 0) {
        close(spare.descriptor);
        spare.descriptor = -1;
    }
    const int connection = accept4(listeningSocket, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) {
        *peer = localsocket::peerCredentials(connection);
        close(connection);
    }
    spare.descriptor = open("/dev/null", O_RDONLY | O_CLOEXEC);
    return connection >= 0;
}

} // namespace descriptorreserve
