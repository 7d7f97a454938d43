/*
 * Decides whether the process at the other end of a local socket may talk to this one, from the
 * ids the kernel holds for the connection. The descriptor form reads the credentials and hands
 * them to the struct form, which looks up the service group and then the user's groups. A lookup
 * that fails counts as a refusal.
 */
#include "peercheck.h"

#include <grp.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

namespace localsocket {

PeerCredentials peerCredentials(qintptr socketDescriptor)
{
    PeerCredentials peer;
    ucred credentials{};
    socklen_t length = sizeof(credentials);
    if (socketDescriptor < 0
        || getsockopt(int(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0
        || length != sizeof(credentials))
        return peer;
    peer.valid = true;
    peer.pid = credentials.pid;
    peer.uid = credentials.uid;
    peer.gid = credentials.gid;
    return peer;
}

namespace {

bool userIsInGroup(quint32 uid, quint32 primaryGid, gid_t group)
{
    if (primaryGid == group)
        return true;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd *found = nullptr;
    if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    int count = 64;
    std::vector<gid_t> groups(count);
    // With more than 64 groups the call returns -1 and puts the needed number in count, so the
    // second call has room for them.
    if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0) {
        groups.resize(count);
        if (getgrouplist(found->pw_name, found->pw_gid, groups.data(), &count) < 0)
            return false;
    }
    for (int i = 0; i < count; ++i) {
        if (groups[i] == group)
            return true;
    }
    return false;
}

} // namespace

bool isPermittedPeer(const PeerCredentials &peer)
{
    // This has to come before the root test: credentials that could not be read keep the default
    // uid 0 and would pass as root.
    if (!peer.valid)
        return false;
    if (peer.uid == 0)
        return true;
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    if (getgrnam_r(serviceGroupName, &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
        return false;
    return userIsInGroup(peer.uid, peer.gid, found->gr_gid);
}

bool isPermittedPeer(qintptr socketDescriptor, PeerCredentials *peer)
{
    const PeerCredentials credentials = peerCredentials(socketDescriptor);
    if (peer)
        *peer = credentials;
    return isPermittedPeer(credentials);
}

bool isSameUserPeer(qintptr socketDescriptor)
{
    const PeerCredentials peer = peerCredentials(socketDescriptor);
    return peer.valid && peer.uid == geteuid();
}

} // namespace localsocket
