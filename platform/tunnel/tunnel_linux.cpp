#include "tunnel.h"

#include "interfacesection_linux.h"
#include "ringlogwriter_linux.h"
#include "wireguardgo_linux.h"

#include "iphelper/iphelper.h"
#include "iphelper/links_linux.h"
#include "lasterror/errorcodes.h"
#include "namedpipe/namedpipe.h"
#include "servicemanager/servicemanager.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QThread>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using tunnel::InterfaceSection;
using tunnel::RingLogWriter;
using tunnel::WireguardGo;

// The service-specific exit codes of a tunnel service.
enum ExitCode : unsigned int {
    stopped = 0,
    ringLogUnavailable = 1,
    configurationUnreadable = 2,
    deviceCreationFailed = 3,
    pipeFailed = 4,
    deviceConfigurationFailed = 7,
    interfaceSettingsFailed = 9,
    internalError = 15,
};

std::atomic<unsigned int> g_exitCode{stopped};

// The pipe of every tunnel of this library is named after the tunnel below this folder.
constexpr char pipeOwner[] = "QELVWireG";

// wireguard-go creates its adapter and listens within milliseconds; this is for a loaded machine.
constexpr int controlPipeTimeoutMs = 10000;
constexpr unsigned long controlPipePollMs = 2;
constexpr quint32 answerTimeoutMs = 5000;
constexpr qsizetype answerLimit = 64 * 1024;

bool fail(ExitCode code)
{
    g_exitCode = code;
    return false;
}

// The last line of a tunnel that could not run: what went wrong and the code it ends with.
bool fail(RingLogWriter &log, ExitCode code, const QString &reason)
{
    log.write(QStringLiteral("%1; the tunnel service ends with code %2").arg(reason).arg(unsigned(code)));
    return fail(code);
}

// The stop signals of a service, taken from the calling thread while this lives and read
// from a descriptor instead.
class StopSignals
{
public:
    StopSignals()
    {
        sigemptyset(&m_signals);
        sigaddset(&m_signals, SIGTERM);
        sigaddset(&m_signals, SIGINT);
        if (pthread_sigmask(SIG_BLOCK, &m_signals, &m_previous) != 0)
            return;
        m_blocked = true;
        m_fd = signalfd(-1, &m_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    }
    ~StopSignals()
    {
        if (m_fd >= 0) {
            signalfd_siginfo info;
            while (read(m_fd, &info, sizeof info) == ssize_t(sizeof info)) {
            }
            close(m_fd);
        }
        if (m_blocked)
            pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
    }
    StopSignals(const StopSignals &) = delete;
    StopSignals &operator=(const StopSignals &) = delete;

    int fd() const { return m_fd; }

private:
    sigset_t m_signals;
    sigset_t m_previous;
    bool m_blocked = false;
    int m_fd = -1;
};

// A name the kernel takes for a link and that makes a socket file name of its own.
bool isUsableName(const QString &name)
{
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    return form.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

// A connection to the control socket of this process's own wireguard-go, once it listens;
// an invalid handle, with the reason in *code, when it ended or did not listen in time.
namedpipe::PipeHandle connectToDevice(const WireguardGo &device, const QString &pipeName, ExitCode *code)
{
    const QDeadlineTimer deadline(controlPipeTimeoutMs);
    for (;;) {
        if (device.hasEnded()) {
            *code = deviceCreationFailed;
            return {};
        }
        namedpipe::PipeHandle pipe = namedpipe::createFile(pipeName, namedpipe::fileFlagOverlapped);
        qint64 server = 0;
        // A socket left by an earlier tunnel of that name is not this one's.
        if (pipe && namedpipe::getNamedPipeServerProcessId(pipe, &server) && server == device.processId())
            return pipe;
        if (deadline.hasExpired()) {
            *code = pipeFailed;
            return {};
        }
        QThread::msleep(controlPipePollMs);
    }
}

// Hands the private key to the device; it never leaves this exchange.
bool pushPrivateKey(const namedpipe::PipeHandle &pipe, const QByteArray &privateKey, ExitCode *code)
{
    QByteArray request = "set=1\nprivate_key=" + privateKey.toHex() + "\n\n";
    quint32 written = 0;
    const bool sent = namedpipe::writeFile(pipe, request, &written, answerTimeoutMs);
    request.fill('\0');
    if (!sent) {
        *code = pipeFailed;
        return false;
    }
    QByteArray answer;
    const QDeadlineTimer deadline{qint64(answerTimeoutMs)};
    while (!answer.contains("\n\n")) {
        char block[512];
        quint32 read = 0;
        if (answer.size() > answerLimit
            || !namedpipe::readFile(pipe, block, sizeof block, &read, quint32(qMax<qint64>(deadline.remainingTime(), 1)))) {
            *code = pipeFailed;
            return false;
        }
        answer.append(block, read);
    }
    if (!answer.startsWith("errno=0\n")) {
        *code = deviceConfigurationFailed;
        return false;
    }
    return true;
}

iphelper::MibUnicastIpAddressRow addressRow(quint64 luid, const tunnel::InterfaceAddress &address)
{
    iphelper::MibUnicastIpAddressRow row;
    iphelper::initializeUnicastIpAddressEntry(&row);
    row.interfaceLuid = luid;
    row.onLinkPrefixLength = quint8(address.prefixLength);
    if (address.address.protocol() == QAbstractSocket::IPv4Protocol) {
        row.address.ipv4.sin_family = AF_INET;
        row.address.ipv4.sin_addr.s_addr = htonl(address.address.toIPv4Address());
    } else {
        row.address.ipv6.sin6_family = AF_INET6;
        const Q_IPV6ADDR bytes = address.address.toIPv6Address();
        memcpy(&row.address.ipv6.sin6_addr, bytes.c, sizeof bytes.c);
    }
    return row;
}

// MTU and addresses, then the adapter up: once it is up the tunnel is ready.
bool configureInterface(const QString &name, const InterfaceSection &section)
{
    quint64 luid = 0;
    quint32 index = 0;
    if (iphelper::convertInterfaceAliasToLuid(name, &luid) != lasterror::errorSuccess
        || iphelper::convertInterfaceLuidToIndex(luid, &index) != lasterror::errorSuccess)
        return false;
    if (section.mtu != 0) {
        iphelper::MibIpInterfaceRow row;
        iphelper::initializeIpInterfaceEntry(&row);
        row.family = iphelper::afInet;
        row.interfaceLuid = luid;
        if (iphelper::getIpInterfaceEntry(&row) != lasterror::errorSuccess)
            return false;
        row.nlMtu = quint32(section.mtu);
        if (iphelper::setIpInterfaceEntry(&row) != lasterror::errorSuccess)
            return false;
    }
    for (const tunnel::InterfaceAddress &address : section.addresses) {
        const iphelper::MibUnicastIpAddressRow row = addressRow(luid, address);
        const quint32 result = iphelper::createUnicastIpAddressEntry(&row);
        if (result != lasterror::errorSuccess && result != lasterror::errorObjectAlreadyExists)
            return false;
    }
    return iphelper::links::changeLink(index, 0, true) == 0;
}

// Until a stop signal (true) or the device's end (false).
bool waitForStop(const StopSignals &stopSignals, const WireguardGo &device)
{
    pollfd entries[] = {{stopSignals.fd(), POLLIN, 0}, {device.endFd(), POLLIN, 0}};
    for (;;) {
        const int ready = poll(entries, 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return false;
        if (entries[0].revents & POLLIN)
            return true;
        if (entries[1].revents)
            return false;
    }
}

} // namespace

bool WireGuardTunnelService(const char16_t *config, const char16_t *name)
{
    g_exitCode = stopped;
    RingLogWriter log;
    if (!log.open())
        return fail(ringLogUnavailable);
    if (!config || !name)
        return fail(log, configurationUnreadable, QStringLiteral("No configuration or tunnel name was given"));
    const QString tunnelName = QString::fromUtf16(name);
    if (!isUsableName(tunnelName))
        return fail(log, configurationUnreadable, QStringLiteral("The tunnel name is not usable as an adapter name"));
    log.write(QStringLiteral("Starting the tunnel %1").arg(tunnelName));
    InterfaceSection section;
    QString reason; // names keys, never values
    if (!tunnel::parseInterfaceSection(QString::fromUtf16(config), &section, &reason))
        return fail(log, configurationUnreadable, QStringLiteral("Cannot read the interface section: %1").arg(reason));
    log.write(QStringLiteral("Interface section read: %1 address(es), MTU %2")
                  .arg(section.addresses.size())
                  .arg(section.mtu == 0 ? QStringLiteral("unchanged") : QString::number(section.mtu)));
    if (!section.recorded.isEmpty()) {
        // wireguard-go takes none of these; its control pipe refuses keys it does not know.
        QStringList keys;
        for (const tunnel::RecordedSetting &setting : std::as_const(section.recorded))
            keys << setting.key;
        log.write(QStringLiteral("Recorded, not applied: %1").arg(keys.join(QLatin1String(", "))));
    }

    const StopSignals stopSignals;
    if (stopSignals.fd() < 0)
        return fail(log, internalError, QStringLiteral("Cannot take the stop signals"));
    WireguardGo device;
    log.write(QStringLiteral("Starting wireguard-go for %1").arg(tunnelName));
    const auto copyLine = [&log](const QByteArray &line) { log.write("wireguard-go: " + line); };
    if (!device.start(tunnelName.toLocal8Bit(), copyLine))
        return fail(log, deviceCreationFailed, QStringLiteral("wireguard-go cannot be run"));

    ExitCode code = stopped;
    const QString pipeName = QStringLiteral("%1%2\\%3")
                                 .arg(QLatin1String(namedpipe::controlPipePrefix), QLatin1String(pipeOwner), tunnelName);
    {
        const namedpipe::PipeHandle pipe = connectToDevice(device, pipeName, &code);
        if (!pipe) {
            return fail(log, code,
                        code == deviceCreationFailed ? QStringLiteral("The device ended before its control pipe listened")
                                                     : QStringLiteral("The device's control pipe did not listen in time"));
        }
        log.write(QStringLiteral("The device listens on its control pipe"));
        if (!pushPrivateKey(pipe, section.privateKey, &code)) {
            return fail(log, code,
                        code == deviceConfigurationFailed ? QStringLiteral("The device refused PrivateKey")
                                                          : QStringLiteral("PrivateKey did not reach the device"));
        }
    }
    section.privateKey.fill('\0');
    log.write(QStringLiteral("The device took PrivateKey"));
    if (!configureInterface(tunnelName, section))
        return fail(log, interfaceSettingsFailed, QStringLiteral("Cannot set Address and MTU on the adapter"));
    log.write(QStringLiteral("Address and MTU set; the adapter is up"));
    // The tunnel is ready: the service that runs it has started.
    servicemanager::reportServiceRunning();

    if (!waitForStop(stopSignals, device))
        return fail(log, deviceCreationFailed, QStringLiteral("The device ended while the tunnel ran"));
    log.write(QStringLiteral("Stop requested; taking the tunnel down"));
    device.stop();
    log.write(QStringLiteral("The tunnel service stopped"));
    return true;
}

unsigned int WireGuardTunnelServiceExitCode(void)
{
    return g_exitCode;
}
