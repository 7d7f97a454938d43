// The Xray core library over Debian's v2ray: the core runs as a v2ray child process that
// reads its configuration from standard input, so the configuration (with its keys)
// never appears on a command line, in an environment or in a file.

#define _GNU_SOURCE

#include "ostrelo_xray.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#ifndef OSTRELO_XRAY_V2RAY
#define OSTRELO_XRAY_V2RAY "/usr/bin/v2ray"
#endif

enum {
    testLimitMs = 10000,  // one "v2ray -test"
    startLimitMs = 10000, // until the core says it started
    stopLimitMs = 5000,   // from SIGTERM to SIGKILL
    drainLimitMs = 1000,  // the rest of the output after the core has ended
    lineLimit = 16384,     // longer output lines reach the handler in pieces
    tailLimit = 4096,      // output kept for an error text
};

// Serialises the six calls.
static pthread_mutex_t state_lock = PTHREAD_MUTEX_INITIALIZER;
static char *configuration;
static ostrelo_xray_sockcallback sock_callback;
static void *sock_context;

static pthread_mutex_t handler_lock = PTHREAD_MUTEX_INITIALIZER;
static ostrelo_xray_loghandler log_handler;
static void *log_context;
static ostrelo_xray_endhandler end_handler;
static void *end_context;

static atomic_ulong free_count;

// The running core. The reader thread owns the output pipe; the fields under core_lock
// are what it reports back.
static struct {
    int running;
    pid_t pid;
    int pidfd;
    int output;
    int quit[2];
    pthread_t reader;

    pthread_mutex_t lock;
    pthread_cond_t changed;
    int started;
    int ended;
    int announced; // the start has reported the core running: its own end is news
    int stopping;  // the end is asked for
    char tail[tailLimit];
    size_t tail_length;
} core = {.pid = -1, .pidfd = -1, .output = -1, .quit = {-1, -1},
          .lock = PTHREAD_MUTEX_INITIALIZER, .changed = PTHREAD_COND_INITIALIZER};

static char *error_text(const char *format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    char *text = NULL;
    if (vasprintf(&text, format, arguments) < 0)
        text = strdup("out of memory");
    va_end(arguments);
    return text;
}

static void close_fd(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

static struct timespec deadline_after(int ms)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    now.tv_sec += ms / 1000;
    now.tv_nsec += (long)(ms % 1000) * 1000000L;
    if (now.tv_nsec >= 1000000000L) {
        now.tv_sec += 1;
        now.tv_nsec -= 1000000000L;
    }
    return now;
}

static int remaining_ms(const struct timespec *deadline)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long ms = (long long)(deadline->tv_sec - now.tv_sec) * 1000 + (deadline->tv_nsec - now.tv_nsec) / 1000000;
    return ms < 0 ? 0 : (int)ms;
}

static void keep_tail(char *tail, size_t *length, const char *data, size_t size)
{
    if (size >= tailLimit) {
        memcpy(tail, data + size - tailLimit, tailLimit);
        *length = tailLimit;
        return;
    }
    if (*length + size > tailLimit) {
        const size_t drop = *length + size - tailLimit;
        memmove(tail, tail + drop, *length - drop);
        *length -= drop;
    }
    memcpy(tail + *length, data, size);
    *length += size;
}

// The line of v2ray's output that says what went wrong: a panic, else the last line
// that reports a failure, else the last line.
static void failure_line(const char *tail, size_t length, char *line, size_t size)
{
    const char *best = NULL, *last = NULL;
    size_t best_length = 0, last_length = 0;
    int best_is_panic = 0;
    for (size_t start = 0; start < length;) {
        const char *end = memchr(tail + start, '\n', length - start);
        size_t line_length = end ? (size_t)(end - (tail + start)) : length - start;
        const char *text = tail + start;
        start += line_length + 1;
        while (line_length && (text[line_length - 1] == '\r' || text[line_length - 1] == ' '))
            --line_length;
        if (!line_length)
            continue;
        last = text;
        last_length = line_length;
        const int panic = line_length >= 7 && memcmp(text, "panic: ", 7) == 0;
        if (best_is_panic)
            continue;
        if (panic || memmem(text, line_length, "failed", 6)) {
            best = text;
            best_length = line_length;
            best_is_panic = panic;
        }
    }
    if (!best) {
        best = last;
        best_length = last_length;
    }
    if (best_length >= size)
        best_length = size - 1;
    if (best)
        memcpy(line, best, best_length);
    line[best ? best_length : 0] = '\0';
}

static void describe_status(int status, char *text, size_t size)
{
    if (WIFEXITED(status))
        snprintf(text, size, "exit code %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(text, size, "ended by signal %d", WTERMSIG(status));
    else
        snprintf(text, size, "status %d", status);
}

// Starts v2ray with its standard input and both output channels on pipes. The child
// gets a fixed small environment, the root folder as its working folder and no other
// descriptor of ours.
static char *spawn_v2ray(char *const argv[], pid_t *pid, int *input, int *output)
{
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0)
        return error_text("cannot make a pipe: %s", strerror(errno));
    if (pipe2(out, O_CLOEXEC) != 0) {
        const int error = errno;
        close(in[0]);
        close(in[1]);
        return error_text("cannot make a pipe: %s", strerror(error));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    posix_spawn_file_actions_addchdir_np(&actions, "/");

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    static char *const environment[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", NULL};
    const int result = posix_spawn(pid, OSTRELO_XRAY_V2RAY, &actions, &attributes, argv, environment);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(in[0]);
    close(out[1]);
    if (result != 0) {
        close(in[1]);
        close(out[0]);
        return error_text("cannot start %s: %s", OSTRELO_XRAY_V2RAY, strerror(result));
    }
    *input = in[1];
    *output = out[0];
    return NULL;
}

static int open_pidfd(pid_t pid)
{
    return (int)syscall(SYS_pidfd_open, pid, 0);
}

// Waits until the child ends or the deadline passes; then kills it. Reaps it either way.
static int reap_child(pid_t pid, int pidfd, const struct timespec *deadline, int *status)
{
    int ended = 0;
    if (pidfd >= 0) {
        struct pollfd ready = {pidfd, POLLIN, 0};
        int result;
        do
            result = poll(&ready, 1, remaining_ms(deadline));
        while (result < 0 && errno == EINTR);
        ended = result > 0;
    } else {
        // Without pidfds (old kernels) the end is polled for.
        for (;;) {
            const pid_t done = waitpid(pid, status, WNOHANG);
            if (done == pid)
                return 1;
            if (done < 0 || !remaining_ms(deadline))
                break;
            const struct timespec pause = {0, 10 * 1000000L};
            nanosleep(&pause, NULL);
        }
    }
    if (!ended)
        kill(pid, SIGKILL);
    while (waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
    return ended;
}

static void block_sigpipe(sigset_t *previous)
{
    sigset_t pipe_signal;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, previous);
}

// A write to a core that has already ended raises SIGPIPE on this thread; it is taken
// here instead of ending the service.
static void unblock_sigpipe(const sigset_t *previous, int raised)
{
    if (raised) {
        sigset_t pipe_signal;
        sigemptyset(&pipe_signal);
        sigaddset(&pipe_signal, SIGPIPE);
        const struct timespec now = {0, 0};
        sigtimedwait(&pipe_signal, NULL, &now);
    }
    pthread_sigmask(SIG_SETMASK, previous, NULL);
}

// Feeds data to input and collects output until the output ends or the deadline passes;
// input is closed once written. Returns 0 when the output ended in time.
static int exchange(int input, int output, const char *data, size_t size, const struct timespec *deadline,
                    char *tail, size_t *tail_length)
{
    sigset_t previous;
    block_sigpipe(&previous);
    int raised = 0;
    fcntl(input, F_SETFL, fcntl(input, F_GETFL) | O_NONBLOCK);
    if (!size)
        close_fd(&input);
    int ended = 0;
    while (!ended) {
        struct pollfd fds[2] = {{output, POLLIN, 0}, {input, POLLOUT, 0}};
        const int count = input >= 0 ? 2 : 1;
        const int wait = remaining_ms(deadline);
        if (!wait)
            break;
        const int result = poll(fds, count, wait);
        if (result < 0 && errno == EINTR)
            continue;
        if (result <= 0)
            break;
        if (count == 2 && fds[1].revents) {
            const ssize_t written = write(input, data, size);
            if (written > 0) {
                data += written;
                size -= (size_t)written;
            } else if (written < 0 && errno != EAGAIN && errno != EINTR) {
                raised = errno == EPIPE;
                size = 0;
            }
            if (!size)
                close_fd(&input);
        }
        if (fds[0].revents) {
            char buffer[4096];
            const ssize_t got = read(output, buffer, sizeof buffer);
            if (got > 0)
                keep_tail(tail, tail_length, buffer, (size_t)got);
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                ended = 1;
        }
    }
    close_fd(&input);
    unblock_sigpipe(&previous, raised);
    return ended ? 0 : -1;
}

static int write_all(int fd, const char *data, size_t size, const struct timespec *deadline)
{
    sigset_t previous;
    block_sigpipe(&previous);
    int raised = 0, failed = 0;
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    while (size && !failed) {
        const ssize_t written = write(fd, data, size);
        if (written > 0) {
            data += written;
            size -= (size_t)written;
        } else if (written < 0 && errno == EAGAIN) {
            struct pollfd ready = {fd, POLLOUT, 0};
            if (poll(&ready, 1, remaining_ms(deadline)) == 0)
                failed = ETIMEDOUT;
        } else if (written < 0 && errno != EINTR) {
            raised = errno == EPIPE;
            failed = errno;
        }
    }
    unblock_sigpipe(&previous, raised);
    return failed;
}

static void deliver_line(char *line, size_t length)
{
    while (length && line[length - 1] == '\r')
        --length;
    line[length] = '\0';
    pthread_mutex_lock(&handler_lock);
    if (log_handler)
        log_handler(line, log_context);
    pthread_mutex_unlock(&handler_lock);

    // The core's own announcement that every inbound listens.
    static const char announcement[] = " started";
    const size_t size = sizeof announcement - 1;
    if (length >= size && memcmp(line + length - size, announcement, size) == 0) {
        pthread_mutex_lock(&core.lock);
        core.started = 1;
        pthread_cond_broadcast(&core.changed);
        pthread_mutex_unlock(&core.lock);
    }
}

// How the core ended, read without reaping it (a stop or the next start reaps it).
static void describe_end(char *text, size_t size)
{
    siginfo_t info;
    memset(&info, 0, sizeof info);
    int done = -1;
    if (core.pidfd >= 0) {
        // Its output ends with it; its exit status may follow a moment later.
        struct pollfd ready = {core.pidfd, POLLIN, 0};
        if (poll(&ready, 1, drainLimitMs) > 0)
            done = waitid(P_PIDFD, (id_t)core.pidfd, &info, WEXITED | WNOHANG | WNOWAIT);
    }
    if (done != 0 || info.si_pid == 0)
        snprintf(text, size, "the core's output ended");
    else if (info.si_code == CLD_EXITED)
        snprintf(text, size, "the core ended with exit code %d", info.si_status);
    else
        snprintf(text, size, "the core was ended by signal %d", info.si_status);
}

static void report_end(void)
{
    char reason[128];
    describe_end(reason, sizeof reason);
    pthread_mutex_lock(&handler_lock);
    if (end_handler)
        end_handler(reason, end_context);
    pthread_mutex_unlock(&handler_lock);
}

static void *read_core_output(void *unused)
{
    (void)unused;
    char line[lineLimit + 1];
    size_t length = 0;
    char buffer[4096];
    for (;;) {
        struct pollfd fds[2] = {{core.output, POLLIN, 0}, {core.quit[0], POLLIN, 0}};
        const int result = poll(fds, 2, -1);
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0 || fds[1].revents)
            break;
        const ssize_t got = read(core.output, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (got <= 0)
            break;
        pthread_mutex_lock(&core.lock);
        keep_tail(core.tail, &core.tail_length, buffer, (size_t)got);
        pthread_mutex_unlock(&core.lock);
        for (ssize_t i = 0; i < got; ++i) {
            if (buffer[i] == '\n') {
                deliver_line(line, length);
                length = 0;
                continue;
            }
            if (length == lineLimit) {
                deliver_line(line, length);
                length = 0;
            }
            line[length++] = buffer[i];
        }
    }
    if (length)
        deliver_line(line, length);
    pthread_mutex_lock(&core.lock);
    core.ended = 1;
    const int unasked = core.announced && !core.stopping;
    pthread_cond_broadcast(&core.changed);
    pthread_mutex_unlock(&core.lock);
    if (unasked)
        report_end();
    return NULL;
}

// Waits under core.lock until the reader has reported what is asked for or the deadline.
static void wait_for_reader(int *field, const struct timespec *deadline)
{
    pthread_mutex_lock(&core.lock);
    while (!*field && !core.ended) {
        if (pthread_cond_clockwait(&core.changed, &core.lock, CLOCK_MONOTONIC, deadline) == ETIMEDOUT)
            break;
    }
    pthread_mutex_unlock(&core.lock);
}

// Ends the core (SIGTERM, then SIGKILL), reaps it and ends the reader once the output
// is drained. State lock held.
static int end_core(int *status)
{
    if (core.pid <= 0)
        return 0;
    pthread_mutex_lock(&core.lock);
    core.stopping = 1;
    pthread_mutex_unlock(&core.lock);
    if (core.pidfd >= 0)
        syscall(SYS_pidfd_send_signal, core.pidfd, SIGTERM, NULL, 0);
    else
        kill(core.pid, SIGTERM);
    struct timespec deadline = deadline_after(stopLimitMs);
    const int ended = reap_child(core.pid, core.pidfd, &deadline, status);

    deadline = deadline_after(drainLimitMs);
    wait_for_reader(&core.ended, &deadline);
    // A process the core left behind may still hold the output open.
    const char quit = 1;
    if (write(core.quit[1], &quit, 1) < 0) {
    }
    pthread_join(core.reader, NULL);

    close_fd(&core.pidfd);
    close_fd(&core.output);
    close_fd(&core.quit[0]);
    close_fd(&core.quit[1]);
    core.pid = -1;
    core.running = 0;
    return ended;
}

char *ostrelo_xray_setsockcallback(ostrelo_xray_sockcallback callback, void *context)
{
    pthread_mutex_lock(&state_lock);
    sock_callback = callback;
    sock_context = context;
    pthread_mutex_unlock(&state_lock);
    return NULL;
}

void ostrelo_xray_setloghandler(ostrelo_xray_loghandler handler, void *context)
{
    pthread_mutex_lock(&handler_lock);
    log_handler = handler;
    log_context = context;
    pthread_mutex_unlock(&handler_lock);
}

void ostrelo_xray_setendhandler(ostrelo_xray_endhandler handler, void *context)
{
    pthread_mutex_lock(&handler_lock);
    end_handler = handler;
    end_context = context;
    pthread_mutex_unlock(&handler_lock);
}

char *ostrelo_xray_configure(const char *config)
{
    if (!config)
        return error_text("no configuration given");
    pthread_mutex_lock(&state_lock);
    free(configuration);
    configuration = NULL;

    char *const argv[] = {"v2ray", "-test", "-config", "stdin:", NULL};
    pid_t pid;
    int input, output;
    char *error = spawn_v2ray(argv, &pid, &input, &output);
    if (error) {
        pthread_mutex_unlock(&state_lock);
        return error;
    }
    const int pidfd = open_pidfd(pid);
    const struct timespec deadline = deadline_after(testLimitMs);
    char tail[tailLimit];
    size_t tail_length = 0;
    const int output_ended = exchange(input, output, config, strlen(config), &deadline, tail, &tail_length) == 0;
    close(output);
    int status = 0;
    const int in_time = reap_child(pid, pidfd, &deadline, &status) && output_ended;
    if (pidfd >= 0)
        close(pidfd);

    if (!in_time) {
        error = error_text("the configuration test did not end within %d ms", testLimitMs);
    } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        char line[1024], how[64];
        failure_line(tail, tail_length, line, sizeof line);
        describe_status(status, how, sizeof how);
        error = error_text("%s (%s)", line[0] ? line : "the configuration test failed", how);
    } else {
        configuration = strdup(config);
        if (!configuration)
            error = error_text("out of memory");
    }
    pthread_mutex_unlock(&state_lock);
    return error;
}

char *ostrelo_xray_start(void)
{
    pthread_mutex_lock(&state_lock);
    if (!configuration) {
        pthread_mutex_unlock(&state_lock);
        return error_text("no configuration: configure the core first");
    }
    int status = 0;
    if (core.running)
        end_core(&status);

    char *const argv[] = {"v2ray", "-config", "stdin:", NULL};
    int input;
    char *error = spawn_v2ray(argv, &core.pid, &input, &core.output);
    if (error) {
        core.pid = -1;
        pthread_mutex_unlock(&state_lock);
        return error;
    }
    core.pidfd = open_pidfd(core.pid);
    core.started = 0;
    core.ended = 0;
    core.announced = 0;
    core.stopping = 0;
    core.tail_length = 0;
    if (pipe2(core.quit, O_CLOEXEC) != 0 || pthread_create(&core.reader, NULL, read_core_output, NULL) != 0) {
        const int failure = errno;
        close(input);
        close_fd(&core.quit[0]);
        close_fd(&core.quit[1]);
        kill(core.pid, SIGKILL);
        while (waitpid(core.pid, &status, 0) < 0 && errno == EINTR) {
        }
        close_fd(&core.pidfd);
        close_fd(&core.output);
        core.pid = -1;
        pthread_mutex_unlock(&state_lock);
        return error_text("cannot watch the core: %s", strerror(failure));
    }

    struct timespec deadline = deadline_after(startLimitMs);
    const int write_error = write_all(input, configuration, strlen(configuration), &deadline);
    close(input);
    if (write_error == 0)
        wait_for_reader(&core.started, &deadline);

    pthread_mutex_lock(&core.lock);
    const int ended = core.ended;
    char tail[tailLimit];
    const size_t tail_length = core.tail_length;
    memcpy(tail, core.tail, tail_length);
    // A core that neither ended nor announced itself runs with its log level set below
    // the announcement. From here its end is the reader's to report: both are decided
    // under the lock, so an end just now is either this start's failure or a report.
    const int running = write_error == 0 && !ended;
    core.announced = running;
    pthread_mutex_unlock(&core.lock);

    if (running) {
        core.running = 1;
        pthread_mutex_unlock(&state_lock);
        return NULL;
    }
    end_core(&status);
    char line[1024], how[64];
    failure_line(tail, tail_length, line, sizeof line);
    describe_status(status, how, sizeof how);
    error = error_text("the core ended at its start: %s (%s)", line[0] ? line : "no output", how);
    pthread_mutex_unlock(&state_lock);
    return error;
}

char *ostrelo_xray_stop(void)
{
    pthread_mutex_lock(&state_lock);
    char *error = NULL;
    if (core.running) {
        const pid_t pid = core.pid;
        int status = 0;
        if (!end_core(&status))
            error = error_text("the core (pid %d) did not end within %d ms and was killed", (int)pid, stopLimitMs);
    }
    pthread_mutex_unlock(&state_lock);
    return error;
}

void ostrelo_xray_free(char *text)
{
    if (!text)
        return;
    free(text);
    atomic_fetch_add(&free_count, 1);
}

unsigned long ostrelo_xray_free_count_for_testing(void)
{
    return atomic_load(&free_count);
}

int ostrelo_xray_call_sockcallback_for_testing(uintptr_t socket)
{
    pthread_mutex_lock(&state_lock);
    const ostrelo_xray_sockcallback callback = sock_callback;
    void *const context = sock_context;
    pthread_mutex_unlock(&state_lock);
    return callback ? callback(socket, context) : -1;
}

// A service that ends without stopping the core does not leave it running.
__attribute__((destructor)) static void end_core_at_exit(void)
{
    if (core.running && core.pid > 0)
        kill(core.pid, SIGTERM);
}
