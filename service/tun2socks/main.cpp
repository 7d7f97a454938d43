// The tun2socks program the service starts for an Xray connection: it takes the TUN
// device to create and the local SOCKS proxy of the Xray core, creates the device,
// reports its stack ready and then carries the device's TCP and UDP, of both address
// families, through the proxy until it is told to end (see tunnel.h).
//
// It runs as root with arguments a client chose (after the service's filter), so it
// accepts exactly its two options, each once, and refuses anything else. After its ready
// report it writes nothing: nobody reads its output any more.
//
// Test switches (environment):
//   VELMORIN_TUN2SOCKS_EXIT_CODE=N        end with exit code N once the device exists,
//                                         without the ready report
//   VELMORIN_TUN2SOCKS_SPLIT_MARKERS=1    write the ready report in two writes; the second
//                                         follows once a line (or the end) arrives on stdin,
//                                         or after five seconds without one
//   VELMORIN_TUN2SOCKS_UDP_IDLE_MS=N      end an app's UDP association after N ms without a
//                                         datagram (60000 otherwise)

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "tunnel.h"

#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr std::string_view deviceOption = "-device";
constexpr std::string_view proxyOption = "-proxy";
constexpr std::string_view deviceScheme = "tun://";
// The Xray core's SOCKS inbound always listens on loopback.
constexpr std::string_view proxyPrefix = "socks5://127.0.0.1:";
constexpr const char *exitCodeSwitch = "VELMORIN_TUN2SOCKS_EXIT_CODE";
constexpr const char *splitSwitch = "VELMORIN_TUN2SOCKS_SPLIT_MARKERS";
constexpr const char *udpIdleSwitch = "VELMORIN_TUN2SOCKS_UDP_IDLE_MS";

constexpr int exitUsage = 2;
constexpr int exitDevice = 3;
constexpr int exitOutput = 4;
constexpr int exitStack = 5;

struct Options
{
    std::string device;
    std::string port;
};

int refuse(const std::string &message)
{
    std::fprintf(stderr, "tun2socks: %s\nusage: tun2socks -device tun://NAME -proxy socks5://127.0.0.1:PORT\n",
                 message.c_str());
    return exitUsage;
}

// A name the kernel takes as it stands: no "%d" pattern, no path or alias characters.
bool isDeviceName(std::string_view name)
{
    if (name.empty() || name.size() >= IFNAMSIZ || name.front() == '.')
        return false;
    for (const char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.'))
            return false;
    return true;
}

bool isPort(std::string_view text)
{
    if (text.empty() || text.size() > 5 || text.front() == '0')
        return false;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value >= 1 && value <= 65535;
}

// Fills options from argv; the message of the first refusal otherwise.
std::optional<std::string> parse(int argc, char **argv, Options &options)
{
    bool haveDevice = false;
    bool haveProxy = false;
    for (int i = 1; i < argc; i += 2) {
        const std::string_view option = argv[i];
        if (option != deviceOption && option != proxyOption)
            return "unknown argument \"" + std::string(option) + "\"";
        if (i + 1 >= argc)
            return std::string(option) + " needs a value";
        const std::string_view value = argv[i + 1];
        if (option == deviceOption) {
            if (haveDevice)
                return "-device given twice";
            if (value.substr(0, deviceScheme.size()) != deviceScheme || !isDeviceName(value.substr(deviceScheme.size())))
                return "-device takes tun://NAME with a valid interface name";
            options.device = value.substr(deviceScheme.size());
            haveDevice = true;
        } else {
            if (haveProxy)
                return "-proxy given twice";
            if (value.substr(0, proxyPrefix.size()) != proxyPrefix || !isPort(value.substr(proxyPrefix.size())))
                return "-proxy takes socks5://127.0.0.1:PORT with a port from 1 to 65535";
            options.port = value.substr(proxyPrefix.size());
            haveProxy = true;
        }
    }
    if (!haveDevice || !haveProxy)
        return std::string("both -device and -proxy are needed");
    return std::nullopt;
}

// A switch's number from minimum to maximum; none when the switch is not set.
std::optional<int> numberSwitchValue(const char *name, int minimum, int maximum, bool *invalid)
{
    const char *text = std::getenv(name);
    if (!text)
        return std::nullopt;
    const std::string_view view(text);
    int value = -1;
    const auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (view.empty() || error != std::errc() || end != view.data() + view.size() || value < minimum
        || value > maximum) {
        *invalid = true;
        return std::nullopt;
    }
    return value;
}

// The device lives as long as this descriptor: nothing is left behind when the process
// ends, however it ends.
int createTun(const std::string &name)
{
    const int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "tun2socks: cannot open /dev/net/tun: %s\n", std::strerror(errno));
        return -1;
    }
    ifreq request {};
    request.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::memcpy(request.ifr_name, name.c_str(), name.size());
    if (ioctl(fd, TUNSETIFF, &request) != 0) {
        std::fprintf(stderr, "tun2socks: cannot create %s: %s\n", name.c_str(), std::strerror(errno));
        close(fd);
        return -1;
    }

    const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    bool up = control >= 0 && ioctl(control, SIOCGIFFLAGS, &request) == 0;
    if (up) {
        request.ifr_flags |= IFF_UP;
        up = ioctl(control, SIOCSIFFLAGS, &request) == 0;
    }
    const int upError = errno;
    if (control >= 0)
        close(control);
    if (!up) {
        std::fprintf(stderr, "tun2socks: cannot bring %s up: %s\n", name.c_str(), std::strerror(upError));
        close(fd);
        return -1;
    }
    return fd;
}

bool writeAll(std::string_view text)
{
    while (!text.empty()) {
        const ssize_t written = write(STDOUT_FILENO, text.data(), text.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text.remove_prefix(size_t(written));
    }
    return true;
}

// A reader that answers each read with a line gets the two parts in two reads for sure;
// one that never writes (the service) gets the second part a few seconds later.
void waitForInputLine()
{
    constexpr int lineWaitMs = 5000;
    pollfd input{STDIN_FILENO, POLLIN, 0};
    char c = 0;
    for (;;) {
        const int ready = poll(&input, 1, lineWaitMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        const ssize_t got = read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || c == '\n')
            return;
    }
}

// Every connection holds a descriptor or two: the soft limit of 1024 would refuse them long
// before the tunnel's own limits.
void raiseDescriptorLimit()
{
    constexpr rlim_t wanted = 16384;
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
}

} // namespace

int main(int argc, char **argv)
{
    Options options;
    if (const std::optional<std::string> refusal = parse(argc, argv, options))
        return refuse(*refusal);
    bool invalidExitCode = false;
    const std::optional<int> exitCode = numberSwitchValue(exitCodeSwitch, 0, 255, &invalidExitCode);
    if (invalidExitCode)
        return refuse(std::string(exitCodeSwitch) + " takes a number from 0 to 255");
    bool invalidUdpIdle = false;
    const std::optional<int> udpIdleMs = numberSwitchValue(udpIdleSwitch, 1, 3600000, &invalidUdpIdle);
    if (invalidUdpIdle)
        return refuse(std::string(udpIdleSwitch) + " takes a number of milliseconds from 1 to 3600000");

    // Taken before the device exists, so an early end signal cannot be lost.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGTERM);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGHUP);
    sigprocmask(SIG_BLOCK, &endSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    raiseDescriptorLimit();

    const int tun = createTun(options.device);
    if (tun < 0)
        return exitDevice;
    if (exitCode) {
        close(tun);
        return *exitCode;
    }

    tun2socks::Tunnel tunnel(tun, uint16_t(std::stoi(options.port)));
    if (udpIdleMs)
        tunnel.setUdpIdleLimit(std::chrono::milliseconds(*udpIdleMs));
    std::string stackError;
    if (!tunnel.start(stackError)) {
        std::fprintf(stderr, "tun2socks: %s\n", stackError.c_str());
        close(tun);
        return exitStack;
    }

    const std::string first = "[STACK] tun://" + options.device;
    const std::string second = " <-> socks5://127.0.0.1:" + options.port + "\n";
    const char *split = std::getenv(splitSwitch);
    bool reported = false;
    if (split && std::string_view(split) == "1") {
        reported = writeAll(first);
        if (reported) {
            waitForInputLine();
            reported = writeAll(second);
        }
    } else {
        reported = writeAll(first + second);
    }
    if (!reported) {
        close(tun);
        return exitOutput;
    }

    // The tunnel goes before the device: the resets of its last connections still reach the apps.
    return tunnel.run(endSignals);
}
