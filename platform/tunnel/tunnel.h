#pragma once

// The outside tunnel library (tunnel.dll on Windows), loaded by name by the tunnel child.
// Here it runs wireguard-go for the tunnel's adapter in the calling process's network
// namespace; the adapter's control socket is the tunnel's control pipe
// (namedpipe/namedpipe.h). When the section's owg keys change the wire, an owg layer stands
// between wireguard-go and the servers and the control pipe is the library's, in front of
// wireguard-go's own (owglayer_linux.h, controlproxy_linux.h). Each step, each failure and
// wireguard-go's own output are lines of the tunnel's ring log (ringlog.h). The keys of the
// section that neither has a setting for (DNS, Table, the owg keys beyond the wire form) are
// recorded there by name, not applied.

#include <stdbool.h>
#include <uchar.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TUNNEL_API __attribute__((visibility("default")))

// Runs the tunnel of the interface section `config` (UTF-16, NUL-terminated) as this
// process's service, with the adapter and control pipe named `name`, and returns when the
// service ends: true after a stop request (SIGTERM or SIGINT), false when the tunnel could
// not come up or failed while it ran. Call it from the process's only thread: the stop
// signals are taken while it runs.
TUNNEL_API bool WireGuardTunnelService(const char16_t *config, const char16_t *name);

// Why the last call ended, the code a Windows service reports as its service-specific exit
// code (0 after a stop request; 1 the ring log cannot be opened, 2 a section that cannot be
// read, 3 the adapter, 4 the control pipe, 7 the device configuration, 8 the owg layer's
// sockets, 9 the interface settings, 15 an internal error). The tunnel child ends
// with it, since the service manager here takes a service's code from its process's exit.
TUNNEL_API unsigned int WireGuardTunnelServiceExitCode(void);

#ifdef __cplusplus
}
#endif
