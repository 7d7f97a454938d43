// A stand-in for the tunnel child: started by the per-tunnel service as
// "tunnelchild tunneldaemon PATH", it reads the file PATH names and stays until it is
// ended, as the tunnel child does while its tunnel runs.
// Switches in its environment: VELMORIN_TUNNELCHILD_EXIT=<code> ends it at once with that
// code (a tunnel library that fails at its start); VELMORIN_TUNNELCHILD_REPORT=<file>
// receives what it read from PATH, so the test sees the argument led to the section;
// VELMORIN_TUNNELCHILD_LIBRARY=<name> has it load that tunnel library by name and run the
// tunnel "Velmorin" of the section with it, ending with the library's exit code.

#include <dlfcn.h>
#include <fcntl.h>
#include <stdbool.h>
#include <uchar.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int copy_file(const char *from, const char *to)
{
    const int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    char partial[256];
    snprintf(partial, sizeof partial, "%s.partial", to);
    const int out = open(partial, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        close(in);
        return -1;
    }
    char buffer[4096];
    ssize_t count;
    int result = 0;
    while ((count = read(in, buffer, sizeof buffer)) > 0) {
        if (write(out, buffer, (size_t)count) != count) {
            result = -1;
            break;
        }
    }
    if (count < 0)
        result = -1;
    close(in);
    if (close(out) != 0)
        result = -1;
    // Renamed whole, so the test never reads half of it.
    if (result == 0 && rename(partial, to) != 0)
        result = -1;
    return result;
}

// The file's text as NUL-terminated UTF-16; null when it cannot be read or is no UTF-8.
static char16_t *read_utf16(const char *path)
{
    const int in = open(path, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return NULL;
    static unsigned char text[65536];
    size_t size = 0;
    ssize_t count;
    while (size < sizeof text && (count = read(in, text + size, sizeof text - size)) > 0)
        size += (size_t)count;
    close(in);
    if (size == sizeof text)
        return NULL;
    char16_t *result = calloc(size + 1, sizeof(char16_t));
    if (!result)
        return NULL;
    size_t out = 0;
    for (size_t at = 0; at < size;) {
        unsigned int code = text[at];
        size_t length = code < 0x80 ? 1 : (code & 0xe0) == 0xc0 ? 2 : (code & 0xf0) == 0xe0 ? 3 : 0;
        if (length == 0 || at + length > size) {
            free(result);
            return NULL;
        }
        if (length > 1) {
            code &= length == 2 ? 0x1f : 0x0f;
            for (size_t i = 1; i < length; ++i)
                code = (code << 6) | (text[at + i] & 0x3f);
        }
        result[out++] = (char16_t)code;
        at += length;
    }
    return result;
}

static int run_tunnel(const char *library, const char *path)
{
    typedef bool (*service_function)(const char16_t *, const char16_t *);
    typedef unsigned int (*exit_code_function)(void);
    // The tunnel child finds the library beside itself; this stand-in lives elsewhere and
    // looks in the library's own folder first, by its path: a sanitizer's dlopen runs with
    // its interceptor's run path, not this program's.
    void *handle = NULL;
    if (!strchr(library, '/')) {
        char besideLibrary[4096];
        if (snprintf(besideLibrary, sizeof besideLibrary, "%s/%s", VELMORIN_TUNNEL_LIBRARY_DIR, library)
                < (int)sizeof besideLibrary
            && access(besideLibrary, F_OK) == 0)
            handle = dlopen(besideLibrary, RTLD_NOW);
    }
    // As the tunnel child does, 1 when the library or its function is missing.
    if (!handle)
        handle = dlopen(library, RTLD_NOW);
    if (!handle)
        return 1;
    const service_function service = (service_function)dlsym(handle, "WireGuardTunnelService");
    const exit_code_function exit_code = (exit_code_function)dlsym(handle, "WireGuardTunnelServiceExitCode");
    char16_t *config = read_utf16(path);
    if (!service || !exit_code || !config)
        return 1;
    const int result = service(config, u"Velmorin") ? 0 : (int)exit_code();
    free(config);
    return result;
}

int main(int argc, char **argv)
{
    const char *code = getenv("VELMORIN_TUNNELCHILD_EXIT");
    if (code)
        return atoi(code);
    if (argc != 3 || strcmp(argv[1], "tunneldaemon") != 0)
        return 2;
    const char *report = getenv("VELMORIN_TUNNELCHILD_REPORT");
    if (report && *report && copy_file(argv[2], report) != 0)
        return 2;
    const char *library = getenv("VELMORIN_TUNNELCHILD_LIBRARY");
    if (library && *library)
        return run_tunnel(library, argv[2]);
    for (;;)
        pause();
}
