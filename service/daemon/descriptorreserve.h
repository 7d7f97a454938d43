#pragma once

#include "localsocket/peercheck.h"

// The service's file descriptors are what every caller's connection, endpoint, thread and
// child process is made of. Running out of them is fatal for the program (the event loop of
// the next thread it starts aborts), so whatever a caller asks for is refused while fewer than
// a reserve of descriptors are left.
namespace descriptorreserve {

// What the connections of callers leave free, for the service's own work (a tunnel's start,
// its threads and children): a connection takes two (its socket, its thread's event loop).
inline constexpr int forConnections = 64;
// What a caller's heavier work (an endpoint, a system program run) must leave: more than the
// connections leave, so that work is refused while connections still get their answers.
inline constexpr int forWork = 128;

// Whether at least reserve more descriptors can be opened before the process's limit.
bool hasSpare(int reserve);

// Refuses the next connection of a full listening socket without leaving it queued: with no
// descriptor left, accept fails and the socket stays readable for ever; a descriptor kept
// for this moment is given up, the connection accepted and closed, and the descriptor kept
// again. True when a connection was taken off the queue so; *peer says whose it was.
bool dropOneConnection(int listeningSocket, localsocket::PeerCredentials *peer);

} // namespace descriptorreserve
