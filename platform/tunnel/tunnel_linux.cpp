#include "tunnel.h"

#include "controlproxy_linux.h"
#include "interfacesection_linux.h"
#include "owglayer_linux.h"
#include "ringlogwriter_linux.h"
#include "wireguardgo_linux.h"

#include "noiseprimitives.h"
#include "wireform.h"
#include "wireparams.h"

#include "iphelper/iphelper.h"
#include "iphelper/links_linux.h"
#include "lasterror/errorcodes.h"
#include "namedpipe/namedpipe.h"
#include "servicemanager/servicemanager.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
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
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

using tunnel::ControlProxy;
using tunnel::InterfaceSection;
using tunnel::OwgLayer;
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
    socketsFailed = 8,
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
// wireguard-go binds its port once the adapter is up, a moment after it.
constexpr int listenPortTimeoutMs = 5000;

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

enum class End { stopRequested, deviceEnded, layerFailed };

// Until a stop signal, the device's end, or a failure of the owg layer (its descriptors,
// -1 without a layer).
End waitForStop(const StopSignals &stopSignals, const WireguardGo &device, int layerFailure = -1,
                int proxyFailure = -1)
{
    pollfd entries[] = {{stopSignals.fd(), POLLIN, 0}, {device.endFd(), POLLIN, 0}, {layerFailure, POLLIN, 0},
                        {proxyFailure, POLLIN, 0}};
    for (;;) {
        const int ready = poll(entries, layerFailure >= 0 ? 4 : 2, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return End::deviceEnded;
        if (entries[0].revents & POLLIN)
            return End::stopRequested;
        if (entries[1].revents)
            return End::deviceEnded;
        if (layerFailure >= 0 && (entries[2].revents || entries[3].revents))
            return End::layerFailed;
    }
}

// What the owg layer needs beside wireguard-go: the layer, the control pipe in front of
// wireguard-go's own socket, and that socket's private folder. Goes after the device.
struct OwgParts
{
    ~OwgParts()
    {
        if (proxy)
            proxy->stop();
        if (layer)
            layer->stop();
        if (deviceSocket >= 0)
            close(deviceSocket);
        if (!deviceFolder.isEmpty()) {
            unlink(devicePath.constData());
            rmdir(deviceFolder.constData());
        }
    }

    std::unique_ptr<OwgLayer> layer;
    std::unique_ptr<ControlProxy> proxy;
    QByteArray deviceFolder;
    QByteArray devicePath;
    int deviceSocket = -1;
};

// Folders of wireguard-go's own sockets are named after their tunnel, beside the pipes.
QByteArray deviceFolderPrefix(const QString &tunnelName)
{
    return QFile::encodeName(QStringLiteral("%1/.%2-owg.").arg(QLatin1String(namedpipe::wireguardSocketFolder), tunnelName));
}

// Folders an earlier run of the tunnel left when it could not end: only once this run holds
// the tunnel's pipe, so no live tunnel owns them.
void removeLeftFolders(const QString &tunnelName)
{
    const QByteArray prefix = deviceFolderPrefix(tunnelName);
    QDir folder(QLatin1String(namedpipe::wireguardSocketFolder));
    const QString namePrefix = QFile::decodeName(prefix).section(u'/', -1);
    for (const QString &entry : folder.entryList({namePrefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot))
        QDir(folder.filePath(entry)).removeRecursively();
}

// wireguard-go's own control socket, bound in a folder only root can enter; it listens
// once wireguard-go runs.
bool bindDeviceSocket(OwgParts &parts, const QString &tunnelName, QString *error)
{
    QByteArray folder = deviceFolderPrefix(tunnelName) + "XXXXXX";
    if (!mkdtemp(folder.data())) {
        *error = QStringLiteral("no folder for wireguard-go's own control socket");
        return false;
    }
    parts.deviceFolder = folder;
    parts.devicePath = folder + "/uapi.sock";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (parts.devicePath.size() >= qsizetype(sizeof address.sun_path)) {
        *error = QStringLiteral("the name of wireguard-go's own control socket is too long");
        return false;
    }
    memcpy(address.sun_path, parts.devicePath.constData(), size_t(parts.devicePath.size()));
    parts.deviceSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (parts.deviceSocket < 0 || bind(parts.deviceSocket, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        *error = QStringLiteral("wireguard-go's own control socket cannot be made");
        return false;
    }
    return true;
}

// Until wireguard-go listens on its own socket (its process serves it) or ends.
bool waitForOwnDevice(const WireguardGo &device, const QByteArray &path, ExitCode *code)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const QDeadlineTimer deadline(controlPipeTimeoutMs);
    for (;;) {
        if (device.hasEnded()) {
            *code = deviceCreationFailed;
            return false;
        }
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ucred peer{};
        socklen_t size = sizeof peer;
        const bool served = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                            && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0
                            && peer.pid == device.processId();
        if (fd >= 0)
            close(fd);
        if (served)
            return true;
        if (deadline.hasExpired()) {
            *code = pipeFailed;
            return false;
        }
        QThread::msleep(controlPipePollMs);
    }
}

// The private key over wireguard-go's own socket; it never leaves this exchange.
bool pushPrivateKeyTo(const QByteArray &path, const QByteArray &privateKey, ExitCode *code)
{
    QByteArray request = "set=1\nprivate_key=" + privateKey.toHex() + "\n\n";
    QByteArray answer;
    const bool exchanged = tunnel::exchangeWithDevice(path, request, &answer, int(answerTimeoutMs));
    noise::wipe(request);
    const bool taken = answer.startsWith("errno=0\n");
    noise::wipe(answer);
    if (!exchanged) {
        *code = pipeFailed;
        return false;
    }
    if (!taken) {
        *code = deviceConfigurationFailed;
        return false;
    }
    return true;
}

quint16 waitForListenPort(const WireguardGo &device, const QByteArray &path)
{
    const QDeadlineTimer deadline(listenPortTimeoutMs);
    for (;;) {
        if (const quint16 port = tunnel::deviceListenPort(path); port != 0 || device.hasEnded() || deadline.hasExpired())
            return port;
        QThread::msleep(controlPipePollMs);
    }
}

// What the section's owg keys make of the wire: false (with the reason, naming keys only)
// for a value the layer cannot work with. Other flaws are written to the log.
bool readWireParams(RingLogWriter &log, const InterfaceSection &section, owg::WireParams *params, QString *reason)
{
    *params = owg::WireParams::fromValues(section.owgValues);
    for (const owg::WireParams::Problem &problem : std::as_const(params->problems)) {
        if (problem.kind == owg::WireParams::Problem::Kind::outOfRange) {
            *reason = QStringLiteral("the owg key %1 is out of range").arg(problem.key);
            return false;
        }
        log.write(QStringLiteral("owg: %1 is no type range; its messages keep the standard type").arg(problem.key));
    }
    // The form outlives the loop: its tags are a member of it.
    const owg::WireForm form(*params);
    for (const auto &unknown : form.unknownTags())
        log.write(QStringLiteral("owg: a special packet names the unknown tag %1; it adds nothing").arg(unknown.first));
    return true;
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
    owg::WireParams wireParams;
    if (!readWireParams(log, section, &wireParams, &reason))
        return fail(log, configurationUnreadable, QStringLiteral("Cannot read the interface section: %1").arg(reason));
    const bool owgLayer = !wireParams.isPlain();
    if (!section.owgKeys.isEmpty()) {
        log.write(owgLayer ? QStringLiteral("owg wire form of %1: the owg layer carries the traffic")
                                 .arg(section.owgKeys.join(QLatin1String(", ")))
                           : QStringLiteral("owg keys %1 leave the wire as it is: no owg layer")
                                 .arg(section.owgKeys.join(QLatin1String(", "))));
    }

    const StopSignals stopSignals;
    if (stopSignals.fd() < 0)
        return fail(log, internalError, QStringLiteral("Cannot take the stop signals"));
    const QString pipeName = QStringLiteral("%1%2\\%3")
                                 .arg(QLatin1String(namedpipe::controlPipePrefix), QLatin1String(pipeOwner), tunnelName);
    // Goes after the device, so that wireguard-go has ended before its sockets go.
    OwgParts owg;
    if (owgLayer) {
        const QByteArray ownPublicKey = noise::X25519Key::fromPrivate(section.privateKey).publicKey();
        if (ownPublicKey.isEmpty())
            return fail(log, configurationUnreadable, QStringLiteral("Cannot read the interface section: PrivateKey is not a key"));
        owg.layer = std::make_unique<OwgLayer>(wireParams, ownPublicKey);
        QString why;
        // wireguard-go watches the tunnel's pipe: it must stand before wireguard-go starts.
        owg.proxy = std::make_unique<ControlProxy>(*owg.layer);
        if (!owg.proxy->listen(QFile::encodeName(namedpipe::socketPathOf(pipeName)), &why))
            return fail(log, pipeFailed, QStringLiteral("The control pipe cannot be made: %1").arg(why));
        removeLeftFolders(tunnelName);
        if (!bindDeviceSocket(owg, tunnelName, &why))
            return fail(log, pipeFailed, QStringLiteral("The device's own pipe cannot be made: %1").arg(why));
        owg.proxy->setDevicePath(owg.devicePath);
    }
    WireguardGo device;
    log.write(QStringLiteral("Starting wireguard-go for %1").arg(tunnelName));
    const auto copyLine = [&log](const QByteArray &line) { log.write("wireguard-go: " + line); };
    if (!device.start(tunnelName.toLocal8Bit(), copyLine, owg.deviceSocket))
        return fail(log, deviceCreationFailed, QStringLiteral("wireguard-go cannot be run"));

    ExitCode code = stopped;
    if (owgLayer) {
        close(owg.deviceSocket);
        owg.deviceSocket = -1;
        if (!waitForOwnDevice(device, owg.devicePath, &code)) {
            return fail(log, code,
                        code == deviceCreationFailed ? QStringLiteral("The device ended before its control pipe listened")
                                                     : QStringLiteral("The device's control pipe did not listen in time"));
        }
        log.write(QStringLiteral("The device listens on its control pipe"));
        if (!pushPrivateKeyTo(owg.devicePath, section.privateKey, &code)) {
            return fail(log, code,
                        code == deviceConfigurationFailed ? QStringLiteral("The device refused PrivateKey")
                                                          : QStringLiteral("PrivateKey did not reach the device"));
        }
    } else {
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

    if (owgLayer) {
        const quint16 port = waitForListenPort(device, owg.devicePath);
        if (port == 0)
            return fail(log, socketsFailed, QStringLiteral("The device has no listen port for the owg layer"));
        owg.layer->setDevicePort(port);
        QString why;
        if (!owg.layer->start(&why) || !owg.proxy->start(&why))
            return fail(log, socketsFailed, QStringLiteral("The owg layer cannot start: %1").arg(why));
        log.write(QStringLiteral("The owg layer relays the peers; the control pipe is its"));
    }
    // The tunnel is ready: the service that runs it has started.
    servicemanager::reportServiceRunning();

    const End end = owgLayer ? waitForStop(stopSignals, device, owg.layer->failureFd(), owg.proxy->failureFd())
                             : waitForStop(stopSignals, device);
    if (end == End::layerFailed) {
        const QString why = owg.layer->failure().isEmpty() ? owg.proxy->failure() : owg.layer->failure();
        return fail(log, socketsFailed, QStringLiteral("The owg layer failed: %1").arg(why));
    }
    if (end == End::deviceEnded)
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
