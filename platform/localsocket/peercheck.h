#pragma once

#include <QString>
#include <QtGlobal>

// Who is at the other end of an accepted local socket. Every local server of the service
// keeps a socket any local user can open, so each accepted connection is checked here:
// root and members of the service's group are let in, anyone else is not.
namespace localsocket {

// The group whose members may talk to the service; the service's install step creates it
// and adds the installing user.
inline constexpr char serviceGroupName[] = "velmorin";

struct PeerCredentials
{
    bool valid = false;
    qint64 pid = -1;
    quint32 uid = 0;
    quint32 gid = 0;
};

// The kernel's record of the connecting process (SO_PEERCRED) of a connected socket.
PeerCredentials peerCredentials(qintptr socketDescriptor);

// Root, or a user whose primary or configured groups hold the service group. The groups
// come from the user database rather than the peer process, so a user added at install
// time is let in without logging in again.
bool isPermittedPeer(const PeerCredentials &peer);

// The check of an accepted socket in one call; *peer (when given) receives the credentials
// for the caller's log line.
bool isPermittedPeer(qintptr socketDescriptor, PeerCredentials *peer = nullptr);

// Whether the other end of a connected socket runs as the same user as this process (for a
// client's socket: whether the listening program does).
bool isSameUserPeer(qintptr socketDescriptor);

} // namespace localsocket
