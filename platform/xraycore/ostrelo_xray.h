#pragma once

// The outside library that runs the Xray core inside the service (ostrelo_xray.dll on
// Windows): six plain C functions. Every function that returns char * returns null on
// success or an error text that the caller releases with ostrelo_xray_free. The calls are
// serialised inside the library; the callbacks run on threads of the library's own.

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define OSTRELO_XRAY_API __attribute__((visibility("default")))

// Called for every socket the core opens, with the socket and the context given at
// installation; the result is the outcome of binding the socket.
typedef int (*ostrelo_xray_sockcallback)(uintptr_t socket, void *context);
// Called with one log line of the core (NUL-terminated UTF-8, without its line end).
typedef void (*ostrelo_xray_loghandler)(const char *line, void *context);
// Called once when a started core ends by itself (not through ostrelo_xray_stop or another
// start), with how it ended (NUL-terminated text).
typedef void (*ostrelo_xray_endhandler)(const char *reason, void *context);

OSTRELO_XRAY_API char *ostrelo_xray_setsockcallback(ostrelo_xray_sockcallback callback, void *context);
OSTRELO_XRAY_API void ostrelo_xray_setloghandler(ostrelo_xray_loghandler handler, void *context);
// Here the core is a process of its own, which can end while the service runs on: the
// service learns of it through this handler.
OSTRELO_XRAY_API void ostrelo_xray_setendhandler(ostrelo_xray_endhandler handler, void *context);
// Checks the configuration (JSON text) and keeps it for the next start; a refused one is
// not kept.
OSTRELO_XRAY_API char *ostrelo_xray_configure(const char *config);
// Starts the core with the kept configuration (a running core is replaced) and returns
// once the core reports that it runs.
OSTRELO_XRAY_API char *ostrelo_xray_start(void);
// Stops a running core; nothing to stop is no failure.
OSTRELO_XRAY_API char *ostrelo_xray_stop(void);
OSTRELO_XRAY_API void ostrelo_xray_free(char *text);

// Test hooks: how many texts were released so far, and the installed socket callback
// called for a socket of the test's own (the core's sockets live in another process
// here); -1 when none is installed.
OSTRELO_XRAY_API unsigned long ostrelo_xray_free_count_for_testing(void);
OSTRELO_XRAY_API int ostrelo_xray_call_sockcallback_for_testing(uintptr_t socket);

#ifdef __cplusplus
}
#endif
