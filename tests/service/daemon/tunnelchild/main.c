// A stand-in for the tunnel child: started by the per-tunnel service as
// "tunnelchild tunneldaemon PATH", it reads the file PATH names and stays until it is
// ended, as the tunnel child does while its tunnel runs.
// Switches in its environment: VELMORIN_TUNNELCHILD_EXIT=<code> ends it at once with that
// code (a tunnel library that fails at its start); VELMORIN_TUNNELCHILD_REPORT=<file>
// receives what it read from PATH, so the test sees the argument led to the section.

#include <fcntl.h>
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
    for (;;)
        pause();
}
