// Writes a tunnel ring log file as the tunnel library does, from a process of its own,
// on commands read from standard input, one per line; each is answered "ok" (with a
// value for "reserve") or "error", so the test knows when a change is in the file.
// The layout is spelled out here on its own: magic at 0, next index at 4, then 2048
// slots of 520 bytes at 8 + 520 * i, each a 64-bit timestamp and 512 bytes of text.
//
//   create PATH [SIZE]        a new file of SIZE bytes (the full ring when omitted), mapped
//   magic HEX                 the header's magic
//   next N                    the header's next index, as it stands (may exceed 2047)
//   range FROM TO TS          slots FROM..TO get "line <i>" with timestamp TS
//   slot I TS TEXT            slot I gets TEXT (the rest of the line) with timestamp TS
//   full I TS CHAR            slot I gets 512 CHARs, no NUL, with timestamp TS
//   patch I TEXT              TEXT and a NUL at the start of slot I, the rest left as it was
//   append TS TEXT            as the library logs a line: reserve, clear, text, timestamp
//   reserve                   reserves the next slot and clears it; answers "ok <slot>"
//   truncate SIZE             cuts the file to SIZE bytes (its mapping is kept)
//   quit

#define _GNU_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#define SLOTS 2048
#define SLOT_SIZE 520
#define TEXT_SIZE 512
#define RING_SIZE (8 + SLOTS * SLOT_SIZE)

static unsigned char *ring;
static char ring_path[4096];

static uint64_t *timestamp_of(unsigned i) { return (uint64_t *)(ring + 8 + (size_t)SLOT_SIZE * i); }
static unsigned char *text_of(unsigned i) { return ring + 16 + (size_t)SLOT_SIZE * i; }
static uint32_t *next_index(void) { return (uint32_t *)(ring + 4); }

static void write_slot(unsigned i, uint64_t ts, const char *text, size_t length)
{
    __atomic_store_n(timestamp_of(i), 0, __ATOMIC_RELEASE);
    memset(text_of(i), 0, TEXT_SIZE);
    memcpy(text_of(i), text, length > TEXT_SIZE ? TEXT_SIZE : length);
    __atomic_store_n(timestamp_of(i), ts, __ATOMIC_RELEASE);
}

static int run(char *line)
{
    char *rest = NULL;
    const char *command = strtok_r(line, " \n", &rest);
    if (!command)
        return -1;
    if (strcmp(command, "create") == 0) {
        const char *path = strtok_r(NULL, " \n", &rest);
        const char *size_text = strtok_r(NULL, " \n", &rest);
        const off_t size = size_text ? (off_t)atoll(size_text) : RING_SIZE;
        const int fd = path && strlen(path) < sizeof ring_path ? open(path, O_RDWR | O_CREAT | O_TRUNC, 0644) : -1;
        if (fd < 0 || ftruncate(fd, size) != 0)
            return -1;
        strcpy(ring_path, path);
        if (ring)
            munmap(ring, RING_SIZE);
        ring = mmap(NULL, RING_SIZE, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        close(fd);
        return ring == MAP_FAILED ? (ring = NULL, -1) : 0;
    }
    if (!ring)
        return -1;
    if (strcmp(command, "truncate") == 0)
        return truncate(ring_path, (off_t)atoll(strtok_r(NULL, " \n", &rest)));
    if (strcmp(command, "magic") == 0) {
        __atomic_store_n((uint32_t *)ring, (uint32_t)strtoul(strtok_r(NULL, " \n", &rest), NULL, 16), __ATOMIC_RELEASE);
        return 0;
    }
    if (strcmp(command, "next") == 0) {
        __atomic_store_n(next_index(), (uint32_t)strtoul(strtok_r(NULL, " \n", &rest), NULL, 10), __ATOMIC_RELEASE);
        return 0;
    }
    if (strcmp(command, "range") == 0) {
        const unsigned from = (unsigned)atoi(strtok_r(NULL, " \n", &rest));
        const unsigned to = (unsigned)atoi(strtok_r(NULL, " \n", &rest));
        const uint64_t ts = strtoull(strtok_r(NULL, " \n", &rest), NULL, 10);
        char text[32];
        for (unsigned i = from; i <= to && i < SLOTS; ++i)
            write_slot(i, ts, text, (size_t)snprintf(text, sizeof text, "line %u", i));
        return 0;
    }
    if (strcmp(command, "slot") == 0 || strcmp(command, "full") == 0) {
        const unsigned i = (unsigned)atoi(strtok_r(NULL, " \n", &rest));
        const uint64_t ts = strtoull(strtok_r(NULL, " \n", &rest), NULL, 10);
        const char *text = strtok_r(NULL, "\n", &rest);
        if (i >= SLOTS || !text)
            return -1;
        if (command[0] == 'f') {
            char filled[TEXT_SIZE];
            memset(filled, text[0], sizeof filled);
            write_slot(i, ts, filled, sizeof filled);
        } else {
            write_slot(i, ts, text, strlen(text));
        }
        return 0;
    }
    if (strcmp(command, "patch") == 0) {
        const unsigned i = (unsigned)atoi(strtok_r(NULL, " \n", &rest));
        const char *text = strtok_r(NULL, "\n", &rest);
        if (i >= SLOTS || !text || strlen(text) >= TEXT_SIZE)
            return -1;
        memcpy(text_of(i), text, strlen(text) + 1);
        return 0;
    }
    if (strcmp(command, "append") == 0) {
        const uint64_t ts = strtoull(strtok_r(NULL, " \n", &rest), NULL, 10);
        const char *text = strtok_r(NULL, "\n", &rest);
        const unsigned i = __atomic_fetch_add(next_index(), 1, __ATOMIC_ACQ_REL) % SLOTS;
        write_slot(i, ts, text ? text : "", text ? strlen(text) : 0);
        return 0;
    }
    if (strcmp(command, "reserve") == 0) {
        const unsigned i = __atomic_fetch_add(next_index(), 1, __ATOMIC_ACQ_REL) % SLOTS;
        __atomic_store_n(timestamp_of(i), 0, __ATOMIC_RELEASE);
        printf("ok %u\n", i);
        fflush(stdout);
        return 1;
    }
    return -1;
}

int main(void)
{
    char line[1024];
    while (fgets(line, sizeof line, stdin)) {
        if (strncmp(line, "quit", 4) == 0)
            return 0;
        const int result = run(line);
        if (result == 0)
            puts("ok");
        else if (result < 0)
            puts("error");
        fflush(stdout);
    }
    return 0;
}
