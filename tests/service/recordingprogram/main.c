// A stand-in for the programs the service starts for the client (tun2socks, the WireGuard
// service helper, certutil): it writes the arguments it got to standard output in one
// write, one per line behind "arg: ", and then stays until it is ended.
// Switches in its environment: VELMORIN_RECORDING_FLOOD=<bytes> writes that much more
// output first; VELMORIN_RECORDING_EXIT=<code> ends it with that code instead of staying.

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int write_all(const char *data, size_t size)
{
    while (size) {
        const ssize_t written = write(STDOUT_FILENO, data, size);
        if (written <= 0)
            return -1;
        data += written;
        size -= (size_t)written;
    }
    return 0;
}

int main(int argc, char **argv)
{
    size_t size = 64;
    for (int i = 1; i < argc; ++i)
        size += strlen(argv[i]) + 6;
    char *report = malloc(size);
    if (!report)
        return 70;
    size_t length = (size_t)snprintf(report, size, "recorded %d arguments\n", argc - 1);
    for (int i = 1; i < argc; ++i)
        length += (size_t)snprintf(report + length, size - length, "arg: %s\n", argv[i]);
    if (write_all(report, length) != 0)
        return 71;
    free(report);

    const char *flood = getenv("VELMORIN_RECORDING_FLOOD");
    if (flood) {
        static char chunk[65536];
        memset(chunk, 'x', sizeof chunk);
        for (long long left = atoll(flood); left > 0; left -= (long long)sizeof chunk) {
            if (write_all(chunk, left < (long long)sizeof chunk ? (size_t)left : sizeof chunk) != 0)
                return 72;
        }
        static const char end[] = "\nflood end\n";
        if (write_all(end, sizeof end - 1) != 0)
            return 73;
    }
    const char *code = getenv("VELMORIN_RECORDING_EXIT");
    if (code)
        return atoi(code);
    for (;;)
        pause();
}
